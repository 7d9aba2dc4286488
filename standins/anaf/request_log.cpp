/*
 * Records each request as one JSON entry in an array, numbering it under the mutex so seq follows
 * the array's order, and dumps or clears that array. The helpers test whether a body is UTF-8 and
 * encode or decode base64, which the log uses for bodies that are not.
 */
#include "request_log.h"

#include <chrono>
#include <ctime>

namespace standin {
namespace {

std::string isoNow() {
    const auto now = std::chrono::system_clock::now();
    const auto t = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the current second, printed as three digits after the whole seconds,
    // with a Z for UTC.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03lldZ", buf, static_cast<long long>(ms));
    return out;
}

}  // namespace

bool isUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, 11110xxx four; anything else, such as a lone continuation byte, is not UTF-8.
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
        // A sequence cut off by the end of the text also fails.
        if (len == 0 || i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        // Lead bytes 0xC0 and 0xC1 could only encode values below 0x80.
        if (len == 2 && c < 0xC2) return false;  // overlong
        i += len;
    }
    return true;
}

std::string base64Encode(const std::string& bytes) {
    static const char* const alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes make one 24-bit value, split into four 6-bit indexes; missing bytes at the
        // end count as zero and their places are written as '='. Example: "ab" gives "YWI=".
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

std::string base64Decode(const std::string& text) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        // Decoding stops at the first '='; any other character outside the alphabet, whitespace
        // included, makes the result empty.
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            return {};
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Each character adds six bits; a byte is written once eight are buffered, and bits left
        // over at the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

void RequestLog::record(const std::string& role, const httplib::Request& req,
                        const std::string& clientCertSerial, std::uint64_t connection,
                        std::uint64_t connectionRequest) {
    nlohmann::json headers = nlohmann::json::object();
    // The address and port entries that httplib puts among the headers are left out, so only
    // headers the client sent are kept.
    for (const auto& [name, value] : req.headers)
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
            name != "LOCAL_PORT")
            headers[name] = value;
    const auto q = req.target.find('?');
    nlohmann::json entry = {{"role", role},
                            {"method", req.method},
                            {"target", req.target},
                            {"path", req.path},
                            {"query", q == std::string::npos ? "" : req.target.substr(q + 1)},
                            {"headers", headers},
                            {"body", req.body},
                            {"client_cert_serial", clientCertSerial},
                            {"connection", connection},
                            {"connection_request", connectionRequest},
                            {"time", isoNow()}};
    // The body is kept as text either way; the base64 copy keeps the exact bytes that dump would
    // replace.
    if (!isUtf8(req.body)) entry["body_base64"] = base64Encode(req.body);
    std::lock_guard lock(mutex_);
    entry["seq"] = ++seq_;
    entries_.push_back(std::move(entry));
}

std::string RequestLog::dump() const {
    std::lock_guard lock(mutex_);
    // Bytes that are not UTF-8 (in a body, a header, a path) show as U+FFFD here; the raw
    // body is in "body_base64".
    return entries_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    // seq_ is not reset, so numbering continues after a clear.
    entries_ = nlohmann::json::array();
}

}  // namespace standin
