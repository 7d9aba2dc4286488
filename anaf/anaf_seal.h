#pragma once
// ANAF's seal on a downloaded message, checked offline. Every archive SPV serves holds the
// message's XML and a detached XML signature over it: a <Signature> of the xmldsig namespace
// whose only Reference (URI "", no transforms) carries the SHA-256 of the message entry's bytes
// as stored, whose SignedInfo is canonicalised (inclusive C14N 1.0) and signed with RSA-SHA1, and
// whose KeyInfo carries the signing certificate of the Ministry of Public Finance.
// A general XMLDSig library reads URI "" as "this document", so the check is done here: the
// digest of the bytes, the signature over SignedInfo, the certificate's organisation, its
// validity on the message's creation date and, when a trust file is given, its chain.
// OpenSSL does the cryptography, libxml2 the canonicalisation; nothing here touches the network
// or the database.

#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

struct x509_store_st;

namespace anaf::seal {

enum class Verdict {
    Valid,                 // every check passed, the chain up to the trust file included
    ValidChainNotChecked,  // every check passed; no trust file, so the chain was not checked
    Invalid,               // a check failed: the reason says which
    Absent,                // the archive holds no signature
};

// The verdict as the programs print and store it: "valid", "valid-lant-neverificat",
// "invalid", "absent".
const char* code(Verdict verdict);
std::optional<Verdict> verdictOf(const std::string& code);
inline bool passed(Verdict v) { return v == Verdict::Valid || v == Verdict::ValidChainNotChecked; }

struct Result {
    Verdict verdict = Verdict::Absent;
    std::string reason;  // why, for every verdict but Valid
};

inline constexpr const char* kOrganisation = "Ministerul Finantelor Publice";
// The trust file: a PEM of the certification authority that issues ANAF's seal certificates,
// with its chain.
inline constexpr const char* kTrustVariable = "TARVELO_ANAF_SEAL_CA";

class TrustError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The certificates a seal's chain must lead to; none when no trust file is configured.
class Trust {
  public:
    Trust() = default;  // none: chains are not checked
    // The file named by TARVELO_ANAF_SEAL_CA, or none when it is unset or empty. A file that
    // cannot be read or holds no certificate raises TrustError naming it.
    static Trust fromEnvironment();
    static Trust fromPemFile(const std::string& path);
    bool configured() const { return store_ != nullptr; }

  private:
    friend Result checkSeal(const std::string&, const std::string&, std::time_t, const Trust&);
    std::shared_ptr<x509_store_st> store_;
};

// A document and its signature found in a message archive, ready for a check of the seal. The
// two entries are told apart by their root element (their names vary): the signature is the
// entry whose root is xmldsig's Signature, the document the other XML entry.
struct SealedParts {
    std::string document, signature;
};
// The archive's document and signature; or, where there are none to check, the archive's
// verdict: Absent for no archive or no signature, Invalid for an archive that cannot be read,
// an entry that is no XML where the signature should be, or a signature without its document.
std::variant<SealedParts, Result> sealedParts(const std::string& zip);

// The seal of `document` by `signature`, the certificate's validity taken at `at`.
Result checkSeal(const std::string& document, const std::string& signature, std::time_t at,
                 const Trust& trust);
// The seal of a stored message: its archive's bytes and its creation time as SPV lists it
// (YYYYMMDDHHMI, Bucharest time). An archive without a signature is Absent, one that cannot be
// read Invalid.
Result checkArchive(const std::string& zip, const std::string& creation, const Trust& trust);
// The instant of a creation time YYYYMMDDHHMI in Bucharest time; nothing for another text.
std::optional<std::time_t> creationInstant(const std::string& creation);

// The canonical form of the signature's SignedInfo under the method it names (what its
// SignatureValue signs); raises std::runtime_error when there is none.
std::string canonicalSignedInfo(const std::string& signature);

}  // namespace anaf::seal
