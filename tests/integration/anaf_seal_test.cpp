// ANAF's seal, checked offline on archives the stand-in sealed as ANAF does: each verdict, and a
// byte changed in the invoice, in SignedInfo or in the signature value makes it invalid.
#include "anaf/anaf_seal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/zip/zip_reader.h"
#include "support/standin_process.h"
#include "support/zip_builder.h"

using anaf::seal::Verdict;
using testsupport::StandinProcess;

namespace {

// One downloaded message: `creation` is the message's data_creare text, later passed to
// checkArchive as the message date, and `zip` is the raw archive body exactly as received.
struct Downloaded {
    std::string creation, zip;
};

// A new received invoice, downloaded as any client would; `seal` asks the stand-in to seal it
// wrongly ("byte", "key", "expired", "organisation").
Downloaded download(const StandinProcess& s, const std::string& seal = {}) {
    // addMessages(1) files one new received message and its first entry supplies both the id used
    // in the download URL and the creation time.
    const auto entry = s.addMessages(1)[0];
    // The wrong seal is requested before the GET so that the archive this call returns is sealed
    // that way; an empty `seal` leaves the normal seal.
    if (!seal.empty()) s.outcome({{"call", "FCTEL/descarcare"}, {"seal", seal}});
    const auto answer = testsupport::wireCall(
        s, {s.url("api") + "/prod/FCTEL/rest/descarcare?id=" + entry["id"].get<std::string>(),
            "GET",
            {},
            {"Authorization: Bearer demo-access-token"}});
    // EXPECT rather than ASSERT here, because gtest's ASSERT macros return void and cannot be used
    // in a function that returns a Downloaded; a wrong status is recorded and the body is still
    // returned.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, "application/zip");
    return {entry["data_creare"].get<std::string>(), answer.body};
}

// makeZip yields bytes; they are copied into a std::string so a rebuilt archive has the same type
// as a downloaded body and can go straight to checkArchive.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto bytes = testsupport::makeZip(entries);
    return {bytes.begin(), bytes.end()};
}

// The archive's two entries, in the order stored.
std::vector<std::pair<std::string, std::string>> entriesOf(const std::string& zip) {
    // The reader takes unsigned bytes, so the string's storage is viewed through a span without
    // copying; `zip` must outlive `archive`.
    platform::zip::Archive archive(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(zip.data()), zip.size()));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : archive.entryNames()) {
        const auto bytes = archive.read(name);
        out.emplace_back(name, std::string(bytes.begin(), bytes.end()));
    }
    return out;
}

// The archive with `change` applied to the entry whose name starts with `prefix`.
std::string changed(const std::string& zip, const std::string& prefix,
                    const std::function<void(std::string&)>& change) {
    // Every entry is read out and the archive rebuilt; entries whose names do not start with
    // `prefix` keep their bytes, and all that do are changed.
    auto entries = entriesOf(zip);
    for (auto& [name, bytes] : entries)
        if (name.rfind(prefix, 0) == 0) change(bytes);
    return zipOf(entries);
}

// Replaces only the first occurrence; if `from` is absent the ASSERT fails the test and returns
// from this helper with `text` unchanged.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

}  // namespace

TEST(AnafSeal, EachVerdictFromTheStandinsArchives) {
    StandinProcess s;
    // Three trust settings: the seal's own authority, a certificate from another chain, and a
    // default-constructed Trust with no file, which yields ValidChainNotChecked.
    const auto trust = anaf::seal::Trust::fromPemFile(s.certsDir() + "/seal-ca.pem");
    const auto foreignTrust = anaf::seal::Trust::fromPemFile(s.certsDir() + "/server.pem");
    const anaf::seal::Trust none;
    // The good download's creation time is used for every case below, including the wrongly sealed
    // downloads, whose own creation times are dropped.
    const Downloaded good = download(s);

    struct Case {
        const char* what;
        std::string zip;
        const anaf::seal::Trust& trust;
        Verdict verdict;
        // An empty reason matches any result, since find("") returns 0.
        std::string reason;  // a part of it
    };
    const std::vector<Case> cases = {
        {"sealed, chain up to the trust file", good.zip, trust, Verdict::Valid, ""},
        {"sealed, no trust file", good.zip, none, Verdict::ValidChainNotChecked,
         "TARVELO_ANAF_SEAL_CA nu este setat"},
        {"sealed, another authority trusted", good.zip, foreignTrust, Verdict::Invalid,
         "lantul certificatului nu duce la autoritatea din TARVELO_ANAF_SEAL_CA"},
        {"a byte changed after sealing", download(s, "byte").zip, trust, Verdict::Invalid,
         "amprenta facturii nu corespunde"},
        {"signed with another key", download(s, "key").zip, trust, Verdict::Invalid,
         "semnatura (SignatureValue) nu corespunde"},
        {"certificate expired before the message", download(s, "expired").zip, trust,
         Verdict::Invalid, "nu era valabil la data mesajului"},
        {"certificate of another organisation", download(s, "organisation").zip, trust,
         Verdict::Invalid, "nu este emis pentru Ministerul Finantelor Publice (O=Alta"},
        {"no signature entry",
         changed(good.zip, "semnatura_",
                 [](std::string& b) { b = "<?xml version=\"1.0\"?><nota>fara semnatura</nota>"; }),
         trust, Verdict::Absent, "nu contine semnatura"},
        {"a digit of the invoice changed",
         changed(good.zip, "5",
                 [](std::string& b) {
                     // Locates the PayableAmount element and the first digit after its start tag's
                     // '>'; that digit becomes '2' if it was '1' and '1' otherwise, so "150.00"
                     // becomes "250.00".
                     const auto at = b.find("<cbc:PayableAmount");
                     ASSERT_NE(at, std::string::npos);
                     const auto digit = b.find_first_of("0123456789", b.find('>', at));
                     b[digit] = b[digit] == '1' ? '2' : '1';
                 }),
         trust, Verdict::Invalid, "amprenta facturii nu corespunde"},
        {"a line break in SignedInfo made a blank",
         changed(good.zip, "semnatura_",
                 [](std::string& b) { replaceOnce(b, "\n<SignatureMethod", " <SignatureMethod"); }),
         trust, Verdict::Invalid, "semnatura (SignatureValue) nu corespunde"},
        {"a letter of the signature value changed",
         changed(good.zip, "semnatura_",
                 [](std::string& b) {
                     // "<SignatureValue>" is 16 characters long, so +20 is the fifth character of
                     // the value; it is swapped between 'A' and 'B' so it always differs.
                     const auto at = b.find("<SignatureValue>") + 20;
                     b[at] = b[at] == 'A' ? 'B' : 'A';
                 }),
         trust, Verdict::Invalid, "semnatura (SignatureValue) nu corespunde"},
        {"the invoice's own bytes under other names, signature first",
         [&] {
             // The same two payloads are renamed and stored signature first, so a Valid result
             // shows the archive is judged by its contents, not by entry names or order.
             auto e = entriesOf(good.zip);
             return zipOf({{"sig.xml", e[1].second}, {"factura.xml", e[0].second}});
         }(),
         trust, Verdict::Valid, ""},
    };
    for (const auto& c : cases) {
        const auto result = anaf::seal::checkArchive(c.zip, good.creation, c.trust);
        // Both sides are compared as code strings, so a failure prints readable verdict codes next
        // to the case and the actual reason.
        EXPECT_EQ(anaf::seal::code(result.verdict), std::string(anaf::seal::code(c.verdict)))
            << c.what << ": " << result.reason;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos)
            << c.what << ": " << result.reason;
    }
    // the certificate is judged on the message's day, not today's: a message of 2018 predates it
    const auto old = anaf::seal::checkArchive(good.zip, "201806011200", trust);
    EXPECT_EQ(old.verdict, Verdict::Invalid);
    EXPECT_NE(old.reason.find("nu era valabil la data mesajului (2018-06-01 09:00 UTC)"),
              std::string::npos)
        << old.reason;
}

// The expected form shows the rules: the namespaces declared on Signature are copied onto
// SignedInfo ahead of its own attributes, single quotes become double, extra spaces inside the tag
// are dropped, empty-element tags become start/end pairs, and the line break inside SignedInfo is
// kept.
TEST(AnafSeal, SignedInfoIsCanonicalWithTheInheritedNamespace) {
    const std::string signature =
        "<?xml version=\"1.0\"?>\n<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" "
        "xmlns:x=\"urn:x\"><!-- c --><SignedInfo   Id='a'><CanonicalizationMethod "
        "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n<Reference URI=\"\"/>"
        "</SignedInfo><SignatureValue>AA==</SignatureValue></Signature>";
    EXPECT_EQ(anaf::seal::canonicalSignedInfo(signature),
              "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:x=\"urn:x\" "
              "Id=\"a\"><CanonicalizationMethod "
              "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></"
              "CanonicalizationMethod>\n<Reference URI=\"\"></Reference></SignedInfo>");
}

TEST(AnafSeal, CreationTimeIsBucharestTime) {
    // Each case is local Bucharest time; the third is 02:59 on the day clocks change, still at the
    // winter offset +2, so 00:59 UTC.
    const std::pair<const char*, std::time_t> cases[] = {
        {"202601151200", 1768471200},  // 2026-01-15 10:00 UTC, winter (+2)
        {"202607151200", 1784106000},  // 2026-07-15 09:00 UTC, summer (+3)
        {"202603290259", 1774745940},  // before the change at 01:00 UTC: 00:59 UTC
    };
    for (const auto& [text, instant] : cases)
        EXPECT_EQ(anaf::seal::creationInstant(text), std::optional<std::time_t>(instant)) << text;
    // Rejected are empty text, too few digits (10 of 12), a non-digit and month 13; each yields
    // nullopt.
    for (const char* bad : {"", "2026011512", "20260115120a", "202613151200"})
        EXPECT_FALSE(anaf::seal::creationInstant(bad)) << bad;
}

// Every byte of the invoice, of SignedInfo and of the signature value changed in turn: each
// archive is invalid, never valid and never taken for one without a signature.
TEST(AnafSeal, AnyChangedByteOfTheInvoiceSignedInfoOrSignatureValueIsInvalid) {
    StandinProcess s;
    const auto trust = anaf::seal::Trust::fromPemFile(s.certsDir() + "/seal-ca.pem");
    const Downloaded good = download(s);
    const auto entries = entriesOf(good.zip);
    ASSERT_EQ(entries.size(), 2u);
    // The stored order of the two entries is not fixed, so the signature is recognised by its name
    // prefix.
    const bool signatureFirst = entries[0].first.rfind("semnatura_", 0) == 0;
    const auto& invoice = entries[signatureFirst ? 1 : 0];
    const auto& signature = entries[signatureFirst ? 0 : 1];
    // Returns the half-open range from the start of `open` to just past `close`, tags included;
    // `close` is searched from `open` onward.
    auto between = [&](const std::string& open, const std::string& close) {
        const auto from = signature.second.find(open);
        const auto to = signature.second.find(close, from);
        EXPECT_NE(from, std::string::npos);
        EXPECT_NE(to, std::string::npos);
        return std::pair{from, to + close.size()};
    };
    struct Part {
        const char* what;
        bool inSignature;
        std::pair<size_t, size_t> range;
    };
    const Part parts[] = {
        {"the invoice", false, {0, invoice.second.size()}},
        {"SignedInfo", true, between("<SignedInfo>", "</SignedInfo>")},
        {"the signature value", true, between("<SignatureValue>", "</SignatureValue>")},
    };
    // The unmodified archive must be Valid first; otherwise every flipped byte being Invalid would
    // prove nothing.
    ASSERT_EQ(anaf::seal::checkArchive(good.zip, good.creation, trust).verdict, Verdict::Valid);
    for (const auto& part : parts) {
        int notInvalid = 0;
        for (size_t i = part.range.first; i < part.range.second; ++i) {
            // Fresh copies each time, so every rebuilt archive differs from the good one in
            // exactly one byte.
            std::string changedInvoice = invoice.second, changedSignature = signature.second;
            std::string& bytes = part.inSignature ? changedSignature : changedInvoice;
            // XOR with 0x01 always changes the byte, e.g. 'A' (0x41) becomes '@' (0x40) and '1'
            // becomes '0'.
            bytes[i] = static_cast<char>(bytes[i] ^ 0x01);
            const auto result = anaf::seal::checkArchive(
                zipOf({{invoice.first, changedInvoice}, {signature.first, changedSignature}}),
                good.creation, trust);
            // Only the first three failures per part are reported to keep the output short; the
            // counter still counts all of them for the check below.
            if (result.verdict != Verdict::Invalid && ++notInvalid <= 3)
                ADD_FAILURE() << part.what << ", byte " << i << " ('" << bytes[i]
                              << "'): " << anaf::seal::code(result.verdict) << " " << result.reason;
        }
        EXPECT_EQ(notInvalid, 0) << part.what;
    }
}
