/*
 * Turns an e-invoice XML into a PDF through ANAF's transform service, stores the PDF in the user's
 * data folder, and reads the current Bucharest time from two public time services.
 * Transformare_xml_eFact_pdf and its Api twin both call transform. transform checks that the index
 * is a plain file name, maps the document type to the service's kind and sends the request built
 * by transformareRequest. It accepts only a 200 PDF answer and writes it through replaceFile. The
 * time getters call readTime, which reads the named member with parseIso8601. A failed read leaves
 * the caller's value as it was.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "anaf/anaf_request.h"
#include "anaf/u_fProcAnaf.h"
#include "platform/files/replace_file.h"
#include "platform/json/bounded_parse.h"
#include "platform/time/local_text.h"

namespace {

// HOME is used when it is set and non-empty, otherwise the home directory in the password entry of
// the real user. When neither is found the result is empty text, and commonDataFolder then yields
// a path starting at "/.local".
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// Replaces the file only once the new bytes are whole on disk: a viewer never sees half a file, a
// full disk keeps the earlier one, and a link planted under the target's name is replaced, never
// followed.
void replaceFile(const std::string& path, const std::string& bytes, const std::string& operation) {
    try {
        // The mode 0600 gives the file to its owner alone. A WriteError comes back as an AnafError
        // naming the operation and the path.
        platform::files::replaceFile(path, bytes, 0600);
    } catch (const platform::files::WriteError& e) {
        throw AnafError("(" + operation + ") EROARE - nu se poate scrie fisierul " + path + ": " +
                        e.what());
    }
}

}  // namespace

// The folder is chosen in this order: TARVELO_COMMON_DATA_DIR exactly as given (any non-empty
// text, even a relative one), then XDG_DATA_HOME only when it is absolute, then the home folder.
std::string TfProcAnaf::commonDataFolder() {
    if (const char* dir = std::getenv("TARVELO_COMMON_DATA_DIR"); dir && *dir) return dir;
    // The user's own data folder, not a folder every local account can write to: a shared one
    // would let another account read the invoices or plant files under the names we write.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::string(data) + "/tarvelo/pdf";
    return homeFolder() + "/.local/share/tarvelo/pdf";
}

// Both modes post the XML as plain text to prod/FCTEL/rest/transformare/ followed by the kind. The
// public one adds "/DA" to the path and carries no token; the API one carries the bearer token
// instead.
platform::http::Request TfProcAnaf::transformareRequest(bool api, const std::string& kind,
                                                        const std::string& pXml,
                                                        const std::string& token) const {
    const std::string resource = "prod/FCTEL/rest/transformare/" + kind;
    if (!api)
        return anaf::RestRequest::post(AnafPublicBaseUrl, resource + "/DA")
            .body(pXml, "text/plain")
            .build();
    return anaf::RestRequest::post(AnafApiBaseUrl, resource)
        .bearer(token)
        .body(pXml, "text/plain")
        .build();
}

void TfProcAnaf::transform(bool api, const std::string& operation, const std::string& pXml,
                           const std::string& pIndexIncarcare, const std::string& pTipDocXml,
                           std::string& pFisier) {
    // pFisier is emptied first, so any failure below leaves it empty rather than holding an
    // earlier path.
    pFisier.clear();
    // The index names a file: a path separator or a parent step would write outside the folder.
    if (pIndexIncarcare.find('/') != std::string::npos ||
        pIndexIncarcare.find('\\') != std::string::npos ||
        pIndexIncarcare.find("..") != std::string::npos ||
        pIndexIncarcare.find('\0') != std::string::npos)
        throw AnafError(
            "(" + operation +
            ") EROARE - index de incarcare nepermis in numele fisierului: " + pIndexIncarcare);
    // Any document type other than these two leaves kind empty, and the request is still sent.
    const std::string kind = pTipDocXml == "Invoice"      ? "FACT1"
                             : pTipDocXml == "CreditNote" ? "FCN"
                                                          : "";
    // The token is asked for only in API mode, after the name check, so a refused index never
    // reaches eFactToken.
    const AnafReply reply =
        send(transformareRequest(api, kind, pXml, api ? eFactToken() : std::string()));
    if (reply.statusCode != 200)
        throw AnafReplyError(transformareErrText(operation, reply.statusCode, reply.content),
                             reply);
    // The content type must match exactly: a type with parameters appended is refused as well.
    if (reply.contentType != "application/pdf")
        throw AnafReplyError("(" + operation + ") EROARE - content=" + reply.content, reply);
    const std::filesystem::path folder(commonDataFolder());
    std::error_code ec;
    // Failures here are not reported: if the folders cannot be made, the write below fails and
    // reports it instead.
    std::filesystem::create_directories(folder.parent_path(), ec);
    ::mkdir(folder.c_str(), 0700);  // only the user reads the invoices; an existing folder stays
    // With index "123" the file is the folder followed by "/123.pdf"; an existing file of that
    // name is replaced.
    const std::string path = (folder / (pIndexIncarcare + ".pdf")).string();
    replaceFile(path, reply.content, operation);
    pFisier = path;
}

void TfProcAnaf::Transformare_xml_eFact_pdf(const std::string& pXml,
                                            const std::string& pIndexIncarcare,
                                            const std::string& pTipDocXml, std::string& pFisier) {
    transform(false, "Transformare_xml_eFact_pdf", pXml, pIndexIncarcare, pTipDocXml, pFisier);
}

void TfProcAnaf::Transformare_xml_eFact_pdfApi(const std::string& pXml,
                                               const std::string& pIndexIncarcare,
                                               const std::string& pTipDocXml,
                                               std::string& pFisier) {
    transform(true, "Transformare_xml_eFact_pdfApi", pXml, pIndexIncarcare, pTipDocXml, pFisier);
}

namespace {

// Exactly `count` decimal digits at `pos` (no sign, no blank), moved past on success.
bool readDigits(const std::string& s, size_t& pos, int count, int& out) {
    // Fails without moving pos when fewer than count characters remain or when any of them is not
    // a digit; out is written only on success. For example, "0042-" read at 0 with count 4 gives
    // 42 and leaves pos at 4.
    if (pos + static_cast<size_t>(count) > s.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = s[pos + static_cast<size_t>(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += static_cast<size_t>(count);
    out = value;
    return true;
}

// Consumes one expected character. At the end of the text, or on any other character, it fails and
// leaves pos where it was.
bool skip(const std::string& s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

// Accepts four-digit year, month and day joined by '-', then a T, t or space, then hh:mm:ss. An
// optional fraction may follow after '.' or ',', and after that an optional Z or offset. Anything
// else, including trailing text, gives nullopt.
std::optional<platform::time::LocalDateTime> parseIso8601(const std::string& text) {
    using namespace std::chrono;
    size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!readDigits(text, pos, 4, y) || !skip(text, pos, '-') || !readDigits(text, pos, 2, mo) ||
        !skip(text, pos, '-') || !readDigits(text, pos, 2, d))
        return std::nullopt;
    if (!skip(text, pos, 'T') && !skip(text, pos, 't') && !skip(text, pos, ' '))
        return std::nullopt;
    if (!readDigits(text, pos, 2, h) || !skip(text, pos, ':') || !readDigits(text, pos, 2, mi) ||
        !skip(text, pos, ':') || !readDigits(text, pos, 2, s))
        return std::nullopt;
    // year_month_day::ok rejects impossible months and days, such as the 30th of February, so only
    // the time fields need range checks here.
    const year_month_day ymd{year{y} / mo / d};
    // 60 is a leap second; it reads as the first second of the next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;

    // The fraction is scaled to microseconds: ".5" becomes 500000, and ".1234567" keeps its first
    // six digits, 123456. A separator followed by no digit fails.
    long long micros = 0;
    if (skip(text, pos, '.') || skip(text, pos, ',')) {
        int digits = 0;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits)
            if (digits < 6)
                micros = micros * 10 + (text[pos] - '0');  // finer than a microsecond: cut
        if (digits == 0) return std::nullopt;
        for (int i = digits; i < 6; ++i) micros *= 10;
    }
    const platform::time::LocalDateTime value =
        local_days{ymd} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros};
    if (pos == text.size()) return value;  // no zone: the wall-clock value as written
    // Z is treated as no offset: the value is returned unchanged, the same as for text with no
    // zone.
    if ((text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) return value;

    // An offset: +hh, +hh:mm or +hhmm (or -), converted to UTC.
    const char sign = text[pos++];
    if (sign != '+' && sign != '-') return std::nullopt;
    int oh = 0, om = 0;
    if (!readDigits(text, pos, 2, oh)) return std::nullopt;
    // After hh there is either nothing, or an optional colon followed by exactly two minute
    // digits. "+0230" and "+02:30" both give 2 h 30 min, while "+02:3" and "+023" fail.
    if (pos < text.size()) {
        skip(text, pos, ':');
        if (!readDigits(text, pos, 2, om)) return std::nullopt;
    }
    if (pos != text.size() || oh > 23 || om > 59) return std::nullopt;
    const auto offset = hours{oh} + minutes{om};
    // A positive offset is subtracted and a negative one is added: 10:00:00+02:00 gives 08:00:00,
    // and 10:00:00-01:30 gives 11:30:00.
    return sign == '+' ? value - offset : value + offset;
}

// Returns false and leaves out untouched on a non-200 status, an answer that is not a JSON object,
// a member that is missing, not a string or empty, or text that parseIso8601 refuses.
bool TfProcAnaf::readTime(const std::string& url, const char* member,
                          platform::time::LocalDateTime& out) {
    const AnafReply reply = send(anaf::RestRequest::get(url).build());
    if (reply.statusCode != 200) return false;
    const auto json = platform::json::parseBounded(reply.content);
    if (json.is_discarded() || !json.is_object()) return false;
    const auto it = json.find(member);
    if (it == json.end() || !it->is_string() || it->get<std::string>().empty()) return false;
    const auto value = parseIso8601(it->get<std::string>());
    if (!value) return false;
    out = *value;
    return true;
}

// The result of readTime is dropped, so on any failure pDateTime keeps the value the caller passed
// in.
void TfProcAnaf::GetDateTime_Timeapi(platform::time::LocalDateTime& pDateTime) {
    readTime(TimeApiBaseUrl + "/api/Time/current/zone?timeZone=Europe/Bucharest", "dateTime",
             pDateTime);
}

void TfProcAnaf::GetDateTime_Worldtimeapi(platform::time::LocalDateTime& pDateTime) {
    // The message is sent only when the read succeeded and an onMessage handler is set. The value
    // is shown after fromLocal turns it into system time.
    if (readTime(WorldTimeApiBaseUrl + "/api/timezone/Europe/Bucharest", "datetime", pDateTime) &&
        onMessage) {
        const auto asSystem = platform::time::fromLocal(pDateTime);
        onMessage("worldtimeapi = " + platform::time::shortDateLongTime(asSystem));
    }
}
