/*
 * Checks a detached XML signature over a message archive without touching the network.
 * `sealedParts` opens the zip and sorts its entries by root element, and `checkArchive` turns the
 * creation text into an instant before handing both parts to `checkSeal`. `checkSeal` parses the
 * signature with libxml2 and compares the single Reference's digest with the document's stored
 * bytes. It then verifies SignatureValue over the canonical SignedInfo with the first KeyInfo
 * certificate, and checks that certificate's organisation, its validity at the instant and, when
 * `Trust` holds a store, its chain. Decoded certificates are kept in a process-wide map behind a
 * mutex, and failures come back as a `Result` except in `canonicalSignedInfo` and the `Trust`
 * loaders, which throw.
 */
#include "anaf/anaf_seal.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <span>
#include <vector>

#include "platform/zip/zip_reader.h"

namespace anaf::seal {
namespace {

// Elements are matched by this namespace URI, never by prefix, so any prefix bound to it counts.
constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";

// ---- small owners of library objects ----

struct XmlDocFree {
    // Deleters for `std::unique_ptr`, so each library object is released by its own free function
    // on every return path.
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
    // Frees every certificate in the stack as well as the stack itself, which is why `checkSeal`
    // takes an extra reference before pushing one.
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

std::string textOf(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// The text a library owns and hands over.
std::string taken(xmlChar* text) {
    // Copies first, then frees with `xmlFree`, because the libxml2 getters passed in here hand
    // ownership to the caller; null gives "".
    std::string out = textOf(text);
    xmlFree(text);
    return out;
}

bool isDsig(const xmlNode* n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, xml(kDsig)) &&
           xmlStrEqual(n->name, xml(name));
}

// The children of `parent` named `name` in the xmldsig namespace.
std::vector<xmlNode*> children(const xmlNode* parent, const char* name) {
    std::vector<xmlNode*> out;
    // A null parent yields no children, so chained lookups such as `children(child(root,
    // "KeyInfo"), ...)` simply find nothing.
    if (!parent) return out;
    for (xmlNode* c = parent->children; c; c = c->next)
        if (isDsig(c, name)) out.push_back(c);
    return out;
}

// Only the first matching child is used; any later ones are ignored.
xmlNode* child(const xmlNode* parent, const char* name) {
    const auto all = children(parent, name);
    return all.empty() ? nullptr : all.front();
}

// A missing attribute and an empty one both give "", which is why `checkSeal` also asks
// `xmlHasProp` for URI.
std::string attribute(xmlNode* n, const char* name) {
    return n ? taken(xmlGetNoNsProp(n, xml(name))) : std::string();
}

std::string content(xmlNode* n) { return n ? taken(xmlNodeGetContent(n)) : std::string(); }

// Base64 as XML carries it: line breaks and blanks between the characters are skipped.
std::optional<std::string> base64Decode(const std::string& text) {
    // Only the standard alphabet is accepted; '-' and '_' map to -1 and make the whole text fail.
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0, padding = 0;
    // Each character adds 6 bits and every fourth emits 3 bytes. Example "TWE=": T=19, W=22, E=4
    // give bits 79236 with count 3 and padding 1, so rest is 3, 3+1 is 4, the low 2 bits are 0,
    // and the output is bytes 77 and 97.
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = value(c);
        // A data character after any '=' is refused, so padding can only come at the end.
        if (v < 0 || padding) return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(v);
        if (++count % 4 == 0) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
        }
    }
    const int rest = count % 4;
    // A single leftover character cannot form a byte. Padding must complete the last group: "=="
    // after 2 characters, "=" after 3, and none after a full group. Text with no padding at all is
    // accepted.
    if (rest == 1 || padding > 2 || (padding && rest + padding != 4)) return std::nullopt;
    // The bits past the last byte must be zero: otherwise two texts would read as the same bytes.
    if ((rest == 2 && (bits & 0xF)) || (rest == 3 && (bits & 0x3))) return std::nullopt;
    // Two leftover characters hold 12 bits and give one byte; three hold 18 bits and give two.
    if (rest == 2) out += static_cast<char>((bits >> 4) & 0xFF);
    if (rest == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    }
    return out;
}

// An unknown URI yields null, and the caller then reports that URI.
const EVP_MD* digestMethod(const std::string& uri) {
    if (uri == "http://www.w3.org/2001/04/xmlenc#sha256") return EVP_sha256();
    if (uri == "http://www.w3.org/2001/04/xmlenc#sha512") return EVP_sha512();
    if (uri == "http://www.w3.org/2000/09/xmldsig#sha1") return EVP_sha1();
    return nullptr;
}

// Only RSA URIs are mapped; the result is the hash, and the certificate's key decides the rest of
// the verification.
const EVP_MD* signatureMethod(const std::string& uri) {
    if (uri == "http://www.w3.org/2000/09/xmldsig#rsa-sha1") return EVP_sha1();
    if (uri == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256") return EVP_sha256();
    if (uri == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512") return EVP_sha512();
    return nullptr;
}

struct C14nMethod {
    int mode;
    int withComments;
};
// Six URIs are known, each canonicalisation mode with and without comments; any other text yields
// nothing.
std::optional<C14nMethod> c14nMethod(const std::string& uri) {
    if (uri == "http://www.w3.org/TR/2001/REC-xml-c14n-20010315")
        return C14nMethod{XML_C14N_1_0, 0};
    if (uri == "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments")
        return C14nMethod{XML_C14N_1_0, 1};
    if (uri == "http://www.w3.org/2001/10/xml-exc-c14n#")
        return C14nMethod{XML_C14N_EXCLUSIVE_1_0, 0};
    if (uri == "http://www.w3.org/2001/10/xml-exc-c14n#WithComments")
        return C14nMethod{XML_C14N_EXCLUSIVE_1_0, 1};
    if (uri == "http://www.w3.org/2006/12/xml-c14n11") return C14nMethod{XML_C14N_1_1, 0};
    if (uri == "http://www.w3.org/2006/12/xml-c14n11#WithComments")
        return C14nMethod{XML_C14N_1_1, 1};
    return std::nullopt;
}

// The subset of the document that is `top` and everything inside it: an attribute or a
// namespace node belongs to the element it is given with.
int insideTop(void* top, xmlNodePtr node, xmlNodePtr parent) {
    // libxml2 asks this for each node. Attributes and namespace nodes are judged by the element
    // they come with, so an attribute of SignedInfo is kept and a sibling element of SignedInfo is
    // dropped.
    const xmlNode* n = node;
    if (!n || n->type == XML_NAMESPACE_DECL || n->type == XML_ATTRIBUTE_NODE) n = parent;
    for (; n; n = n->parent)
        if (n == top) return 1;
    return 0;
}

// Returning the full length tells libxml2 that every byte was taken.
int appendOutput(void* context, const char* buffer, int len) {
    static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(len));
    return len;
}

std::string canonical(xmlDoc* doc, xmlNode* element, const C14nMethod& method) {
    std::string out;
    // No encoder is given, so the canonical bytes land in `out` unchanged.
    xmlOutputBuffer* buffer = xmlOutputBufferCreateIO(appendOutput, nullptr, &out, nullptr);
    if (!buffer) throw std::runtime_error("memorie insuficienta pentru forma canonica");
    const int written =
        xmlC14NExecute(doc, insideTop, element, method.mode, nullptr, method.withComments, buffer);
    // The buffer is closed before the result is checked, so it is released on both paths and its
    // last bytes reach `out`.
    xmlOutputBufferClose(buffer);
    if (written < 0) throw std::runtime_error("forma canonica a SignedInfo nu a putut fi scrisa");
    return out;
}

using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// A document parsed without the network and without messages on the console.
XmlDoc parse(const std::string& text) {
    // A function-local static runs `xmlInitParser` once, even when the first calls come from
    // several threads.
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
    // `xmlReadMemory` takes an int length, so larger texts give null and read as unparseable.
    if (text.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    // NONET keeps the parser from fetching external entities or DTDs, and the two quiet flags keep
    // messages off the console.
    return XmlDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "semnatura.xml",
                                nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

std::string opensslError() {
    // The oldest queued error is reported and the whole queue is cleared, so later OpenSSL calls
    // start from an empty queue.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "eroare necunoscuta";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

std::string utcText(const ASN1_TIME* t) {
    struct tm tm {};
    // Gives "?" when the time cannot be converted; this text is used only inside reasons.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

std::string utcText(std::time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

std::string organisationOf(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    // Only the first organisation (O) entry of the subject counts; without one the result is "",
    // which never matches `kOrganisation`.
    const int index = subject ? X509_NAME_get_index_by_NID(subject, NID_organizationName, -1) : -1;
    if (index < 0) return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    // A negative length means the conversion failed and nothing was allocated; otherwise the
    // buffer is freed after copying.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return {};
    std::string out(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return out;
}

Result invalid(std::string reason) { return {Verdict::Invalid, std::move(reason)}; }

// A certificate and its public key as decoded once: ANAF seals every archive of about two years
// with the same certificate, and decoding it (the key above all) costs more than the rest of the
// check.
struct Decoded {
    X509Ptr certificate;
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
};
// Caches decoded certificates keyed by their DER bytes. The lock is held only for the lookup and
// the insert, so two threads may decode the same bytes at once.
std::shared_ptr<const Decoded> decode(const std::string& der) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Decoded>> known;
    {
        std::lock_guard lock(mutex);
        if (const auto found = known.find(der); found != known.end()) return found->second;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    auto decoded = std::make_shared<Decoded>();
    // On a parse failure the certificate stays null, and the function returns null below.
    decoded->certificate.reset(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    // The key may stay null when it cannot be extracted; `checkSeal` then counts the signature as
    // not verified.
    if (decoded->certificate) decoded->key.reset(X509_get_pubkey(decoded->certificate.get()));
    // Clears whatever the decoding queued so it cannot show up in a later `opensslError` text.
    ERR_clear_error();
    // Failures are never stored, so the same bad bytes are decoded again on the next call.
    if (!decoded->certificate) return nullptr;
    std::lock_guard lock(mutex);
    // Past 64 distinct certificates the map starts over; callers still holding entries keep them
    // alive through `shared_ptr`.
    if (known.size() >= 64) known.clear();  // a bound, not a policy
    // If another thread stored the same bytes meanwhile, `emplace` keeps that entry and this
    // caller still returns its own copy.
    known.emplace(der, decoded);
    return decoded;
}

// The local-name of a root element pugixml read, and the namespace its prefix stands for.
bool rootIsSignature(const pugi::xml_node& root) {
    // Example: "ds:Signature" gives local "Signature" and looks for xmlns:ds on the root, while
    // "Signature" alone looks for xmlns.
    const std::string name = root.name();
    const auto colon = name.find(':');
    const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    if (local != "Signature") return false;
    const std::string declaration =
        colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    // Only a declaration on the root itself counts, since nothing encloses the root.
    return std::string(root.attribute(declaration.c_str()).value()) == kDsig;
}

// Whether the entry is XML, and whether its root is the signature. Only the root's start tag
// counts here: a document broken further on is still told by its root, and its check says why.
enum class Kind { NotXml, Document, Signature };
Kind kindOf(const std::string& bytes) {
    pugi::xml_document doc;
    // The parse status is ignored; whatever root element was read decides the kind.
    doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_minimal);
    const pugi::xml_node root = doc.document_element();
    if (!root) return Kind::NotXml;
    return rootIsSignature(root) ? Kind::Signature : Kind::Document;
}

// The entries of a message archive told apart by their root element. Either may be missing.
struct Entries {
    std::optional<std::string> document;   // raw bytes, as stored
    std::optional<std::string> signature;  // raw bytes
    int notXml = 0;                        // entries without a root element
};

// Raises platform::zip::Error when the bytes are not a readable archive.
Entries entriesOf(const std::string& zip) {
    // The span points into `zip`, which outlives the archive because both live only for this call.
    platform::zip::Archive archive(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(zip.data()), zip.size()));
    Entries entries;
    for (const auto& name : archive.entryNames()) {
        const auto raw = archive.read(name);
        std::string bytes(raw.begin(), raw.end());
        switch (kindOf(bytes)) {
            case Kind::Signature:
                // Only the first signature and the first document are kept; any later entries of
                // the same kind are dropped silently.
                if (!entries.signature) entries.signature = std::move(bytes);
                break;
            case Kind::Document:
                if (!entries.document) entries.document = std::move(bytes);
                break;
            case Kind::NotXml:
                ++entries.notXml;
                break;
        }
    }
    return entries;
}

}  // namespace

// `Absent`, and any value outside the four listed, falls through to "absent".
const char* code(Verdict verdict) {
    switch (verdict) {
        case Verdict::Valid:
            return "valid";
        case Verdict::ValidChainNotChecked:
            return "valid-lant-neverificat";
        case Verdict::Invalid:
            return "invalid";
        case Verdict::Absent:
            break;
    }
    return "absent";
}

// The inverse of `code`: each of the four texts maps back to its verdict, and any other text gives
// nothing.
std::optional<Verdict> verdictOf(const std::string& text) {
    for (Verdict v :
         {Verdict::Valid, Verdict::ValidChainNotChecked, Verdict::Invalid, Verdict::Absent})
        if (text == code(v)) return v;
    return std::nullopt;
}

Trust Trust::fromEnvironment() {
    // An empty variable counts as unset, giving a `Trust` with no store.
    const char* path = std::getenv(kTrustVariable);
    if (!path || !*path) return {};
    return fromPemFile(path);
}

Trust Trust::fromPemFile(const std::string& path) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
    if (!bio)
        throw TrustError(std::string("Fisierul ") + kTrustVariable + " " + path +
                         " nu poate fi citit: " + opensslError());
    Trust trust;
    // The store is shared through `shared_ptr` with `X509_STORE_free`, so copies of a `Trust`
    // share one store.
    trust.store_.reset(X509_STORE_new(), X509_STORE_free);
    int count = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // The store keeps its own reference to the certificate, so this one can be freed at once.
        X509_STORE_add_cert(trust.store_.get(), cert);
        X509_free(cert);
        ++count;
    }
    ERR_clear_error();  // the end of the file reads as an error
    if (count == 0)
        throw TrustError(std::string("Fisierul ") + kTrustVariable + " " + path +
                         " nu contine niciun certificat PEM.");
    return trust;
}

std::string canonicalSignedInfo(const std::string& signature) {
    // Same parse and method lookup as `checkSeal`, but failures throw instead of becoming a
    // `Result`.
    const XmlDoc doc = parse(signature);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!isDsig(root, "Signature")) throw std::runtime_error("documentul nu este o semnatura");
    xmlNode* signedInfo = child(root, "SignedInfo");
    if (!signedInfo) throw std::runtime_error("semnatura nu are SignedInfo");
    const auto method =
        c14nMethod(attribute(child(signedInfo, "CanonicalizationMethod"), "Algorithm"));
    if (!method) throw std::runtime_error("metoda de canonizare necunoscuta");
    return canonical(doc.get(), signedInfo, *method);
}

Result checkSeal(const std::string& document, const std::string& signature, std::time_t at,
                 const Trust& trust) {
    auto unreadable = [](const std::string& what) {
        return invalid("semnatura nu poate fi citita: " + what);
    };
    // An unparseable signature is `Invalid`, but well-formed XML whose root is not the xmldsig
    // Signature is `Absent`.
    const XmlDoc doc = parse(signature);
    if (!doc) return unreadable("nu este un XML bine format");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!isDsig(root, "Signature")) return {Verdict::Absent, "arhiva nu contine semnatura ANAF"};

    xmlNode* signedInfo = child(root, "SignedInfo");
    if (!signedInfo) return unreadable("lipseste SignedInfo");
    const std::string c14nUri = attribute(child(signedInfo, "CanonicalizationMethod"), "Algorithm");
    const auto method = c14nMethod(c14nUri);
    if (!method) return unreadable("metoda de canonizare necunoscuta (" + c14nUri + ")");
    const std::string signatureUri = attribute(child(signedInfo, "SignatureMethod"), "Algorithm");
    const EVP_MD* signatureMd = signatureMethod(signatureUri);
    if (!signatureMd) return unreadable("algoritm de semnare necunoscut (" + signatureUri + ")");
    // Exactly one Reference is required; none, or two or more, is refused with the count in the
    // reason.
    const auto references = children(signedInfo, "Reference");
    if (references.size() != 1)
        return unreadable("semnatura are " + std::to_string(references.size()) +
                          " referinte in loc de una");
    xmlNode* reference = references.front();
    // Detached: the reference is the other entry of the archive, taken byte for byte.
    if (!xmlHasProp(reference, xml("URI")) || !attribute(reference, "URI").empty())
        return unreadable("referinta nu este URI=\"\" (" + attribute(reference, "URI") + ")");
    // Any Transforms element is refused, so the digest always covers the document's bytes
    // untouched.
    if (child(reference, "Transforms")) return unreadable("referinta are transformari");
    const std::string digestUri = attribute(child(reference, "DigestMethod"), "Algorithm");
    const EVP_MD* digestMd = digestMethod(digestUri);
    if (!digestMd) return unreadable("algoritm de amprenta necunoscut (" + digestUri + ")");
    // A digest that decodes to zero bytes is refused like a malformed one.
    const auto expectedDigest = base64Decode(content(child(reference, "DigestValue")));
    if (!expectedDigest || expectedDigest->empty()) return unreadable("DigestValue nu este base64");
    const auto signatureValue = base64Decode(content(child(root, "SignatureValue")));
    if (!signatureValue || signatureValue->empty())
        return unreadable("SignatureValue lipseste sau nu este base64");
    std::vector<std::shared_ptr<const Decoded>> certificates;
    // Collects certificates across every X509Data. The first is the signer, and the rest are
    // offered only as intermediates for the chain.
    for (xmlNode* data : children(child(root, "KeyInfo"), "X509Data"))
        for (xmlNode* c : children(data, "X509Certificate")) {
            const auto der = base64Decode(content(c));
            if (!der) return unreadable("X509Certificate nu este base64");
            auto cert = decode(*der);
            if (!cert) return unreadable("X509Certificate nu este un certificat");
            certificates.push_back(std::move(cert));
        }
    if (certificates.empty()) return unreadable("lipseste certificatul (KeyInfo/X509Data)");

    // The digest of the document's bytes as the archive holds them.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The digest covers the document exactly as stored in the archive, with no parsing or
    // canonicalisation.
    if (EVP_Digest(document.data(), document.size(), digest, &digestLength, digestMd, nullptr) != 1)
        return invalid("amprenta facturii nu a putut fi calculata: " + opensslError());
    if (expectedDigest->size() != digestLength ||
        std::memcmp(expectedDigest->data(), digest, digestLength) != 0)
        return invalid("amprenta facturii nu corespunde cu DigestValue din semnatura");

    // The signature over the canonical SignedInfo, with the certificate's key.
    X509* cert = certificates.front()->certificate.get();
    EVP_PKEY* key = certificates.front()->key.get();
    std::string signedBytes;
    try {
        // Canonicalisation errors become `Invalid` here rather than escaping as exceptions.
        signedBytes = canonical(doc.get(), signedInfo, *method);
    } catch (const std::exception& e) {
        return unreadable(e.what());
    }
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // Short-circuits to false when the key or context is missing, or when either OpenSSL call
    // fails, so each of these reads as a signature mismatch.
    const bool verified =
        key && context &&
        EVP_DigestVerifyInit(context.get(), nullptr, signatureMd, nullptr, key) == 1 &&
        EVP_DigestVerify(
            context.get(), reinterpret_cast<const unsigned char*>(signatureValue->data()),
            signatureValue->size(), reinterpret_cast<const unsigned char*>(signedBytes.data()),
            signedBytes.size()) == 1;
    // Clears the queue whatever the outcome, since a failed verification leaves errors behind.
    ERR_clear_error();
    if (!verified)
        return invalid("semnatura (SignatureValue) nu corespunde cu SignedInfo si certificatul");

    const std::string organisation = organisationOf(cert);
    // An exact byte comparison of the UTF-8 organisation name.
    if (organisation != kOrganisation)
        return invalid(std::string("certificatul semnaturii nu este emis pentru ") + kOrganisation +
                       " (O=" + organisation + ")");

    // Archives outlive the certificate that sealed them: what counts is the day of the message.
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    std::time_t moment = at;
    // `X509_cmp_time` returns 0 on a conversion error, so an unreadable bound is refused as well
    // as a message dated before notBefore or after notAfter.
    if (X509_cmp_time(notBefore, &moment) >= 0 || X509_cmp_time(notAfter, &moment) <= 0)
        return invalid("certificatul semnaturii nu era valabil la data mesajului (" + utcText(at) +
                       "): valabil de la " + utcText(notBefore) + " pana la " + utcText(notAfter));

    // Without a trust file every earlier check has passed, and the verdict records that the chain
    // was skipped.
    if (!trust.configured())
        return {Verdict::ValidChainNotChecked,
                std::string(kTrustVariable) +
                    " nu este setat: lantul certificatului nu a fost "
                    "verificat"};
    const std::unique_ptr<X509_STORE_CTX, StoreCtxFree> chain(X509_STORE_CTX_new());
    const std::unique_ptr<STACK_OF(X509), StackFree> others(sk_X509_new_null());
    // Starts at index 1 because the signer is passed separately as the certificate to verify.
    for (size_t i = 1; i < certificates.size(); ++i) {
        // The extra reference balances `sk_X509_pop_free` in `StackFree`, which would otherwise
        // free certificates still held in the cache.
        X509_up_ref(certificates[i]->certificate.get());
        sk_X509_push(others.get(), certificates[i]->certificate.get());
    }
    if (!chain || X509_STORE_CTX_init(chain.get(), trust.store_.get(), cert, others.get()) != 1)
        return invalid("lantul certificatului nu a putut fi verificat: " + opensslError());
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(chain.get());
    // The chain is judged at the message's time, so certificates that have expired since then
    // still pass.
    X509_VERIFY_PARAM_set_time(param, at);
    // The trust file may hold the issuing authority alone, without its root.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // The verification error is read before the queue is cleared, and its text goes into the
    // reason.
    if (X509_verify_cert(chain.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(chain.get());
        ERR_clear_error();
        return invalid(std::string("lantul certificatului nu duce la autoritatea din ") +
                       kTrustVariable + ": " + X509_verify_cert_error_string(error));
    }
    return {Verdict::Valid, {}};
}

// Example: "202407151030" is first read as 10:30 UTC. Less 2 hours gives 08:30 UTC, which falls
// between the two last Sundays, so the result is 07:30 UTC.
std::optional<std::time_t> creationInstant(const std::string& creation) {
    // Exactly twelve digits are required; signs, spaces and separators are all refused.
    if (creation.size() != 12 || creation.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    auto part = [&](size_t from, size_t length) {
        return std::atoi(creation.substr(from, length).c_str());
    };
    struct tm tm {};
    tm.tm_year = part(0, 4) - 1900;
    tm.tm_mon = part(4, 2) - 1;
    tm.tm_mday = part(6, 2);
    tm.tm_hour = part(8, 2);
    tm.tm_min = part(10, 2);
    // Each field is checked only against its broad range, so day 31 passes for any month.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59)
        return std::nullopt;
    // The fields are read as if they were UTC, and Bucharest's offset is subtracted afterwards.
    const std::time_t asUtc = timegm(&tm);
    // Bucharest: UTC+2, and UTC+3 from the last Sunday of March to the last Sunday of October,
    // changing at 01:00 UTC, as the whole European Union does.
    auto lastSunday = [&](int month) {
        // Starts from day 31 of March (2) or October (9) at 01:00 UTC, both months having 31 days,
        // and steps back by the weekday. In 2024, March 31 is itself a Sunday, so it is kept.
        struct tm day {};
        day.tm_year = tm.tm_year;
        day.tm_mon = month;
        day.tm_mday = 31;
        day.tm_hour = 1;
        std::time_t t = timegm(&day);
        struct tm back {};
        gmtime_r(&t, &back);
        return t - static_cast<std::time_t>(back.tm_wday) * 86400;
    };
    const std::time_t winter = asUtc - 2 * 3600;
    // The interval is half-open: the instant the clocks change in March is already summer time,
    // and the one in October is winter time again.
    const bool summer = winter >= lastSunday(2) && winter < lastSunday(9);
    return summer ? asUtc - 3 * 3600 : winter;
}

std::variant<SealedParts, Result> sealedParts(const std::string& zip) {
    // An empty archive is `Absent` before any zip parsing is tried.
    if (zip.empty()) return Result{Verdict::Absent, "mesajul nu are arhiva"};
    Entries entries;
    try {
        entries = entriesOf(zip);
    } catch (const platform::zip::Error& e) {
        return invalid(std::string("arhiva nu poate fi citita: ") + e.what());
    }
    // An entry that is not XML at all may be a signature broken from its first bytes.
    if (!entries.signature && entries.notXml > 0)
        return invalid("arhiva contine o intrare care nu este XML in locul semnaturii");
    // Reached only when every entry is XML, so a missing signature here is `Absent` and is decided
    // before the document is looked for.
    if (!entries.signature) return Result{Verdict::Absent, "arhiva nu contine semnatura ANAF"};
    // A signature with nothing to sign is `Invalid`, not `Absent`.
    if (!entries.document) return invalid("arhiva nu contine documentul semnat");
    return SealedParts{std::move(*entries.document), std::move(*entries.signature)};
}

Result checkArchive(const std::string& zip, const std::string& creation, const Trust& trust) {
    // Checked before the date, so a message without an archive stays `Absent` even when its
    // creation text is malformed.
    if (zip.empty()) return {Verdict::Absent, "mesajul nu are arhiva"};
    const auto at = creationInstant(creation);
    if (!at) return invalid("data mesajului nu este in forma AAAALLZZOOMM: " + creation);
    const auto parts = sealedParts(zip);
    // When the archive yields a verdict instead of parts, that verdict is returned unchanged.
    if (const auto* verdict = std::get_if<Result>(&parts)) return *verdict;
    const auto& sealed = std::get<SealedParts>(parts);
    return checkSeal(sealed.document, sealed.signature, *at, trust);
}

}  // namespace anaf::seal
