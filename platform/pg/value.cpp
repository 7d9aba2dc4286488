/*
 * Implements the conversions behind `Value` and the PostgreSQL text forms of dates and timestamps.
 * `parseDate` reads the fixed "YYYY-MM-DD" prefix, and `parseTimestamp` reuses it before reading
 * the time and fraction from fixed offsets. Each `as*` accessor tests the variant's alternatives
 * in turn and falls back to parsing when the value holds text. Dates cross into timestamps by
 * reading `sys_days` day counts as `local_days`, so no time zone is ever applied.
 */
#include "platform/pg/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform::pg {
namespace {

// Merges several lambdas into one visitor for `std::visit`, each lambda serving one alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Reads exactly `len` characters as an int and fails unless all of them are consumed, so "2x" or a
// field past the end of the text is rejected.
bool readInt(const std::string& text, size_t pos, size_t len, int& out) {
    if (pos + len > text.size()) return false;
    const char* begin = text.data() + pos;
    auto [ptr, ec] = std::from_chars(begin, begin + len, out);
    return ec == std::errc() && ptr == begin + len;
}

}  // namespace

// `from_chars` ignores the locale, so "8492.22" reads the same under a decimal comma. A leading
// '+' is dropped because `from_chars` does not accept one.
std::optional<double> parseNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // A value beyond double's range still reads, as the infinity or the zero it is nearest to.
    if (ec == std::errc::result_out_of_range && ptr == end) {
        // Only reached when `from_chars` consumed the whole text, so `text` is not empty here.
        const bool negative = text.front() == '-';
        const size_t e = text.find_first_of("eE");
        // A negative exponent means underflow, as in "1e-400" giving 0.0. Without an exponent, an
        // integer part made only of '-' and '0' means underflow, as in "0.000…1" with hundreds of
        // zeros. Anything else overflows, as in "1e400" giving HUGE_VAL.
        const bool tiny =
            e != std::string_view::npos
                ? text.substr(e + 1).starts_with('-')
                : text.substr(0, text.find('.')).find_first_not_of("-0") == std::string_view::npos;
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return v;
}

// Nothing is checked here; an impossible date such as 2023-02-30 is only caught where a caller
// tests `ok()`.
Date makeDate(int year, unsigned month, unsigned day) {
    return Date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
}

Timestamp makeTimestamp(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    // The day count since the epoch is reused as a local day, then the time is added. Fields are
    // not range-checked, so hour 25 lands on the next day.
    return local_days{sys_days{makeDate(year, month, day)}.time_since_epoch()} + hours{hour} +
           minutes{minute} + seconds{second};
}

std::string formatDate(const Date& d) {
    // Ten characters are needed for the usual year; the rest leaves room for a sign or a
    // five-digit year.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

std::string formatTimestamp(const Timestamp& t) {
    using namespace std::chrono;
    // `floor` rounds toward the earlier midnight, so a time before the epoch still gets a
    // non-negative time of day.
    const auto day = floor<days>(t);
    const hh_mm_ss<microseconds> tod{t - day};
    char buf[48];
    // The fraction is always printed with six digits, e.g. "2024-03-01 14:05:00.000000".
    std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d.%06lld",
                  formatDate(year_month_day{sys_days{day.time_since_epoch()}}).c_str(),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()),
                  static_cast<long long>(tod.subseconds().count()));
    return buf;
}

Date parseDate(const std::string& text) {
    int y = 0, m = 0, d = 0;
    // Only the first ten characters are examined, which lets `parseTimestamp` pass its whole text
    // here.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !readInt(text, 0, 4, y) ||
        !readInt(text, 5, 2, m) || !readInt(text, 8, 2, d))
        throw std::invalid_argument("'" + text + "' is not a valid date");
    Date date = makeDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    // `ok()` rejects month 13 or 30 February even though each field read as a number.
    if (!date.ok()) throw std::invalid_argument("'" + text + "' is not a valid date");
    return date;
}

Timestamp parseTimestamp(const std::string& text) {
    using namespace std::chrono;
    const Date date = parseDate(text);
    int h = 0, mi = 0, s = 0;
    // Accepts a space or 'T' between the date and the time, as in "2024-03-01T14:05:00".
    if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T') || !readInt(text, 11, 2, h) ||
        !readInt(text, 14, 2, mi) || !readInt(text, 17, 2, s))
        throw std::invalid_argument("'" + text + "' is not a valid timestamp");
    long long micros = 0;
    size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        int digits = 0;
        // Digits beyond the sixth are consumed but dropped, truncating to microseconds rather than
        // rounding.
        for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            if (digits < 6) {
                micros = micros * 10 + (text[pos] - '0');
                ++digits;
            }
        }
        // Pads a short fraction to microseconds: ".5" reads as 5 after one digit, then is
        // multiplied by 10 five times to give 500000.
        for (; digits < 6; ++digits) micros *= 10;
    }
    return local_days{sys_days{date}.time_since_epoch()} + hours{h} + minutes{mi} + seconds{s} +
           microseconds{micros};
}

std::string Value::asString() const {
    return std::visit(Overloaded{[](std::monostate) { return std::string(); },
                                 [](const std::string& s) { return s; },
                                 [](std::int64_t v) { return std::to_string(v); },
                                 [](bool v) { return std::string(v ? "true" : "false"); },
                                 [](double v) {
                                     char buf[64];
                                     // `to_chars` without a precision writes the shortest text
                                     // that reads back to the same double, e.g. 0.1 gives "0.1",
                                     // independent of the locale.
                                     auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
                                     return std::string(buf, ptr);
                                 },
                                 [](const Date& d) { return formatDate(d); },
                                 [](const Timestamp& t) { return formatTimestamp(t); },
                                 [](const Bytes& b) { return std::string(b.begin(), b.end()); }},
                      data_);
}

// A double is truncated toward zero (2.9 gives 2) and a bool gives 1 or 0. Text must be wholly an
// integer, so "12.0" or " 12" throws. Date, timestamp and bytes values throw.
std::int64_t Value::asInt64() const {
    if (auto p = std::get_if<std::int64_t>(&data_)) return *p;
    if (auto p = std::get_if<double>(&data_)) return static_cast<std::int64_t>(*p);
    if (auto p = std::get_if<bool>(&data_)) return *p ? 1 : 0;
    if (auto p = std::get_if<std::string>(&data_)) {
        std::int64_t v = 0;
        auto [ptr, ec] = std::from_chars(p->data(), p->data() + p->size(), v);
        if (ec != std::errc() || ptr != p->data() + p->size())
            throw std::invalid_argument("'" + *p + "' is not a valid integer value");
        return v;
    }
    if (isNull()) return 0;
    throw std::invalid_argument("value is not a number");
}

// A bool is not among the accepted alternatives here and throws, unlike `asInt64`. Text goes
// through `parseNumber`, so "NaN" and "-1e3" read.
double Value::asDouble() const {
    if (auto p = std::get_if<double>(&data_)) return *p;
    if (auto p = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*p);
    if (auto p = std::get_if<std::string>(&data_)) {
        if (const auto v = parseNumber(*p)) return *v;
        throw std::invalid_argument("'" + *p + "' is not a valid floating point value");
    }
    if (isNull()) return 0.0;
    throw std::invalid_argument("value is not a number");
}

// Text is true only as "t", "true" or "1"; "f", "yes" and every other text read false. A double,
// even 1.0, reads false, as do NULL, dates and bytes.
bool Value::asBool() const {
    if (auto p = std::get_if<bool>(&data_)) return *p;
    if (auto p = std::get_if<std::int64_t>(&data_)) return *p != 0;
    if (auto p = std::get_if<std::string>(&data_)) return *p == "t" || *p == "true" || *p == "1";
    return false;
}

// A timestamp is floored to its day; text that is not a date throws from `parseDate`; NULL and
// other kinds give nothing.
std::optional<Date> Value::asDate() const {
    if (auto p = std::get_if<Date>(&data_)) return *p;
    if (auto p = std::get_if<Timestamp>(&data_))
        return Date{
            std::chrono::sys_days{std::chrono::floor<std::chrono::days>(*p).time_since_epoch()}};
    if (auto p = std::get_if<std::string>(&data_)) return parseDate(*p);
    return std::nullopt;
}

// A date becomes its midnight. Text must carry a time, so "2024-03-01" throws from
// `parseTimestamp`.
std::optional<Timestamp> Value::asTimestamp() const {
    if (auto p = std::get_if<Timestamp>(&data_)) return *p;
    if (auto p = std::get_if<Date>(&data_))
        return std::chrono::local_days{std::chrono::sys_days{*p}.time_since_epoch()};
    if (auto p = std::get_if<std::string>(&data_)) return parseTimestamp(*p);
    return std::nullopt;
}

// Text is copied character by character as bytes; any other kind, NULL included, gives an empty
// vector.
Bytes Value::asBytes() const {
    if (auto p = std::get_if<Bytes>(&data_)) return *p;
    if (auto p = std::get_if<std::string>(&data_)) return Bytes(p->begin(), p->end());
    return {};
}

}  // namespace platform::pg
