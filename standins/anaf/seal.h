#pragma once
// ANAF's seal on the archives it serves: a detached XML signature of the message entry's bytes
// (SHA-256 digest, SignedInfo in inclusive C14N 1.0 signed with RSA-SHA1, the signing certificate
// in KeyInfo), made with the certificates tools/make-test-certs writes. A test may have one
// archive sealed wrongly, and anyone may ask whether a document and a signature belong together.

#include <openssl/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace standin {

enum class SealKind {
    Good,
    ChangedByte,  // a byte of the document changed after sealing
    OtherKey,     // signed with a key that is not the certificate's
    Expired,      // signed with a certificate that had ended years before
    Foreign,      // signed with a certificate of another organisation
};
// "byte", "key", "expired", "organisation"; Good for anything else.
SealKind sealKindOf(const std::string& name);

class Sealer {
  public:
    // Reads DIR/seal.pem, DIR/seal-expired.pem, DIR/seal-foreign.pem and DIR/seal-other.pem;
    // throws when one is missing.
    explicit Sealer(const std::string& certsDir);
    ~Sealer();
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;

    // The signature entry of `document`; ChangedByte changes a digit of `document` afterwards.
    std::string seal(std::string& document, SealKind kind = SealKind::Good) const;
    // Whether `signature` is this seal of `document`, as the validation endpoint answers.
    bool sealed(const std::string& document, const std::string& signature) const;

  private:
    struct Identity;
    std::string sign(const std::string& document, const Identity& certificate, EVP_PKEY* key) const;
    std::unique_ptr<Identity> good_, expired_, foreign_;
    EVP_PKEY* otherKey_ = nullptr;
    // The good seal of each document digest: an RSA signature costs about a millisecond, and the
    // same archive is served again and again.
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string> goodSeals_;
};

}  // namespace standin
