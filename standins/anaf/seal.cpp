/*
 * Builds and checks detached XML signatures. Sealer loads four PEM files once. sign hashes a
 * document with SHA-256, signs the canonical SignedInfo holding that digest with RSA-SHA1, and
 * adds the signer's certificate. seal picks the certificate and key for a SealKind, and sealed
 * re-signs the document to compare. Seals made with the good certificate and key are cached by
 * digest under mutex_.
 */
#include "seal.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace standin {
namespace {

constexpr const char* kNs = "http://www.w3.org/2000/09/xmldsig#";

// EVP_EncodeBlock writes 4 characters for each started 3 bytes plus a NUL, hence the +1. It
// returns the length without the NUL: a 32-byte digest gives 44 characters.
std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Lines of 76 characters, as signatures in the wild carry long base64 values.
std::string wrapped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\n";
    return out;
}

// SignedInfo as the signature carries it (empty elements closed in place, the namespace
// inherited from Signature) or in its canonical form, which is what is signed.
std::string signedInfo(const std::string& digest, bool canonical) {
    // The signed bytes are the canonical text, so any change to the other parts must be made to
    // both forms alike.
    auto empty = [&](const std::string& name, const std::string& attributes) {
        return "<" + name + " " + attributes + (canonical ? "></" + name + ">" : "/>") + "\n";
    };
    return std::string("<SignedInfo") + (canonical ? std::string(" xmlns=\"") + kNs + "\"" : "") +
           ">\n" +
           empty("CanonicalizationMethod",
                 "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"") +
           empty("SignatureMethod", "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"") +
           "<Reference URI=\"\">\n" +
           empty("DigestMethod", "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"") +
           "<DigestValue>" + digest + "</DigestValue>\n</Reference>\n</SignedInfo>";
}

EVP_PKEY* readKey(const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key) throw std::runtime_error("no key in " + path + " (run tools/make-test-certs)");
    return key;
}

}  // namespace

// Holds the certificate as base64 of its DER bytes, ready for X509Certificate, and the private key
// read from the same file. The destructor frees the key; copying is deleted so it is freed once.
struct Sealer::Identity {
    std::string certificateBase64;
    EVP_PKEY* key = nullptr;
    explicit Identity(const std::string& path) {
        BIO* bio = BIO_new_file(path.c_str(), "r");
        X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (!cert)
            throw std::runtime_error("no certificate in " + path + " (run tools/make-test-certs)");
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert, &der);
        X509_free(cert);
        if (length <= 0) throw std::runtime_error("cannot encode the certificate of " + path);
        certificateBase64 = base64(der, static_cast<std::size_t>(length));
        OPENSSL_free(der);
        key = readKey(path);
    }
    ~Identity() { EVP_PKEY_free(key); }
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;
};

SealKind sealKindOf(const std::string& name) {
    if (name == "byte") return SealKind::ChangedByte;
    if (name == "key") return SealKind::OtherKey;
    if (name == "expired") return SealKind::Expired;
    if (name == "organisation") return SealKind::Foreign;
    return SealKind::Good;
}

// Any missing file throws here. Only the key of seal-other.pem is read, because OtherKey signs
// with the good certificate.
Sealer::Sealer(const std::string& certsDir)
    : good_(std::make_unique<Identity>(certsDir + "/seal.pem")),
      expired_(std::make_unique<Identity>(certsDir + "/seal-expired.pem")),
      foreign_(std::make_unique<Identity>(certsDir + "/seal-foreign.pem")),
      otherKey_(readKey(certsDir + "/seal-other.pem")) {}

Sealer::~Sealer() { EVP_PKEY_free(otherKey_); }

std::string Sealer::sign(const std::string& document, const Identity& certificate,
                         EVP_PKEY* key) const {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(document.data()), document.size(), digest);
    const std::string digestText = base64(digest, sizeof digest);
    // Only the good certificate with the good key is cached. OtherKey uses the good certificate
    // with another key, so it is signed afresh each time.
    const bool good = &certificate == good_.get() && key == good_->key;
    if (good) {
        // The lock is released while signing, so two threads may sign the same digest at once.
        // emplace then keeps the first entry.
        std::lock_guard lock(mutex_);
        if (const auto found = goodSeals_.find(digestText); found != goodSeals_.end())
            return found->second;
    }
    const std::string canonical = signedInfo(digestText, true);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    std::string value;
    // The first EVP_DigestSign only reports the maximum size; the second writes the signature and
    // may shrink length, hence the second resize. Any failure leaves value empty, which throws.
    if (context && EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key) == 1 &&
        EVP_DigestSign(context, nullptr, &length,
                       reinterpret_cast<const unsigned char*>(canonical.data()),
                       canonical.size()) == 1) {
        value.resize(length);
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(value.data()), &length,
                           reinterpret_cast<const unsigned char*>(canonical.data()),
                           canonical.size()) != 1)
            length = 0;
        value.resize(length);
    }
    EVP_MD_CTX_free(context);
    if (value.empty()) throw std::runtime_error("the seal could not be signed");
    std::string signature =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Signature xmlns=\"") + kNs +
        "\">\n" + signedInfo(digestText, false) + "\n<SignatureValue>\n" +
        wrapped(base64(reinterpret_cast<const unsigned char*>(value.data()), value.size())) +
        "</SignatureValue>\n<KeyInfo>\n<X509Data>\n<X509Certificate>" +
        certificate.certificateBase64 +
        "</X509Certificate>\n</X509Data>\n</KeyInfo>\n</Signature>\n";
    if (good) {
        std::lock_guard lock(mutex_);
        // Reaching 200000 entries empties the whole cache at once.
        if (goodSeals_.size() >= 200000) goodSeals_.clear();  // a bound, not a policy
        goodSeals_.emplace(digestText, signature);
    }
    return signature;
}

std::string Sealer::seal(std::string& document, SealKind kind) const {
    switch (kind) {
        case SealKind::OtherKey:
            return sign(document, *good_, otherKey_);
        case SealKind::Expired:
            return sign(document, *expired_, expired_->key);
        case SealKind::Foreign:
            return sign(document, *foreign_, foreign_->key);
        // The signature is taken before the change, so it fits the original bytes. The first digit
        // at or after the middle is bumped: '9' becomes '8', any other goes up by one. With no
        // digit there, the document is returned unchanged.
        case SealKind::ChangedByte: {
            std::string signature = sign(document, *good_, good_->key);
            // a digit of the second half: the document stays well-formed, its bytes do not
            for (std::size_t i = document.size() / 2; i < document.size(); ++i)
                if (document[i] >= '0' && document[i] <= '9') {
                    document[i] = document[i] == '9' ? '8' : static_cast<char>(document[i] + 1);
                    break;
                }
            return signature;
        }
        case SealKind::Good:
            break;
    }
    return sign(document, *good_, good_->key);
}

// RSA with PKCS#1 v1.5 padding signs the same bytes the same way: the stand-in's own seal of the
// document is the only signature it takes for valid.
bool Sealer::sealed(const std::string& document, const std::string& signature) const {
    // Whole texts are compared, so a signature that differs only in whitespace or line wrapping is
    // not taken as sealed.
    return !signature.empty() && sign(document, *good_, good_->key) == signature;
}

}  // namespace standin
