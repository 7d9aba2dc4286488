/*
 * Formats single cells for display, search and sums, so the model, the filter and the export show
 * the same values. regionalFormat() reads separators and date and time patterns from the process's
 * locale and caches them per thread. appendMoney, appendDate and appendDateTime ask it on every
 * call. appendDisplayText picks a form from the column's format and the value's kind, and falls
 * back to the raw text. appendSearchText folds that display text and adds plain number forms, and
 * containsFolded searches folded text.
 */
#include "platform/ui/grid/grid_format.h"

#include <langinfo.h>

#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform::ui {

namespace {

using Format = GridColumn::Format;

// Writes the absolute value and puts the sign before the padding, so `width` counts digits only: 7
// with width 2 gives "07", and -44 with width 4 gives "-0044".
void appendDigits(std::string& out, long long value, int width) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
    if (value < 0) out.push_back('-');
    for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out.push_back('0');
    out.append(buf, end);
}

// Text on one line, as a cell shows it: line breaks and tabs become spaces.
void appendOneLine(std::string& out, std::string_view text) {
    // Only the appended part is scanned. A CR LF pair loses its LF before the CR is replaced, so
    // "a\r\nb" becomes "a b" and not "a  b".
    const size_t at = out.size();
    out += text;
    for (size_t i = at; i < out.size(); ++i) {
        char& c = out[i];
        if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') out.erase(i + 1, 1);
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
}

// In-memory text comes first. Byte values get a fixed placeholder instead of their contents, and
// every other kind uses the value's own asString().
void appendRaw(std::string& out, CellRef cell) {
    if (cell.text) {
        appendOneLine(out, *cell.text);
    } else if (const auto* s = std::get_if<std::string>(&cell.value->raw())) {
        appendOneLine(out, *s);  // no copy through asString() for the common case
    } else if (std::holds_alternative<platform::pg::Bytes>(cell.value->raw())) {
        out += "(binar)";
    } else {
        out += cell.value->asString();
    }
}

// The whole text must be one number in C notation: "12 ", "" and "8,5" give none, whatever the
// locale.
std::optional<double> parseWholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A null name counts as plain, and "C.UTF-8" matches through its "C." prefix.
bool isPlainC(const char* name) {
    return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

// localeconv() and nl_langinfo() read the global locale, so this runs after the names were
// checked. For plain C the defaults stay. A pattern equal to the built-in form is left empty, so
// formatting avoids strftime.
RegionalFormat readRegionalFormat(const char* numeric, const char* time) {
    RegionalFormat f;
    if (!isPlainC(numeric)) {
        const std::lconv* l = std::localeconv();
        if (l->decimal_point && *l->decimal_point) f.decimalPoint = l->decimal_point;
        // '#,##0.00' is always grouped: a locale that names no separator gets the other mark.
        if (l->thousands_sep && *l->thousands_sep && f.decimalPoint != l->thousands_sep)
            f.groupSeparator = l->thousands_sep;
        else
            f.groupSeparator = f.decimalPoint == "," ? "." : ",";
    }
    if (!isPlainC(time)) {
        std::string date = nl_langinfo(D_FMT);
        // The search resumes at the replaced spot, which now holds "%Y" and is not found again:
        // "%d/%m/%y" becomes "%d/%m/%Y".
        for (size_t at = date.find("%y"); at != std::string::npos; at = date.find("%y", at))
            date[at + 1] = 'Y';
        std::string clock = nl_langinfo(T_FMT);
        // The built-in form is the same text, written without strftime.
        if (date != "%d.%m.%Y" || (clock != "%T" && clock != "%H:%M:%S")) {
            f.datePattern = date.empty() ? "%d.%m.%Y" : date;
            f.timePattern = clock.empty() ? "%H:%M:%S" : clock;
        }
    }
    return f;
}

// If the result does not fit in the buffer, strftime returns 0 and nothing is appended.
void appendTime(std::string& out, const std::string& pattern, const std::tm& tm) {
    char buf[160];
    const size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &tm);
    out.append(buf, n);
}

// Fields follow the C convention (year from 1900, month from 0). The weekday is computed so that
// patterns naming the day work, and tm_isdst -1 marks daylight time as unknown.
std::tm tmOf(const platform::pg::Date& date) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    tm.tm_wday = static_cast<int>(std::chrono::weekday(std::chrono::sys_days{date}).c_encoding());
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace

// The returned reference stays valid on its thread, but its contents change when the locale's
// names change.
const RegionalFormat& regionalFormat() {
    // Asked per cell: the locale's names are compared, its tables read only when they changed.
    thread_local std::string numericName, timeName;
    thread_local RegionalFormat format;
    thread_local bool read = false;
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    const char* time = std::setlocale(LC_TIME, nullptr);
    if (read && numericName == (numeric ? numeric : "") && timeName == (time ? time : ""))
        return format;
    format = readRegionalFormat(numeric, time);
    numericName = numeric ? numeric : "";
    timeName = time ? time : "";
    read = true;
    return format;
}

// Fixed notation with two decimals always contains a '.', so `point` is valid. The 400-byte buffer
// holds the longest finite double in that form. Example: 1234567.891 gives "1234567.89";
// separators go before index 1 and 4, giving "1,234,567.89", or "1.234.567,89" with Romanian
// separators. For -0.001 the text "-0.00" has only zeros, so the sign is dropped.
void appendMoney(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "NaN" : (value < 0 ? "-INF" : "INF");
        return;
    }
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    std::string_view s(buf, static_cast<size_t>(end - buf));
    const bool negative = s.front() == '-';
    if (negative) s.remove_prefix(1);
    const size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    if (negative && s.find_first_not_of("0.") != std::string_view::npos)
        out.push_back('-');  // never "-0.00"
    const RegionalFormat& f = regionalFormat();
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += f.groupSeparator;
        out.push_back(whole[i]);
    }
    out += f.decimalPoint;
    out += s.substr(point + 1);
}

QString money(double value) {
    std::string s;
    appendMoney(s, value);
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// strftime is used only for years after 0. Otherwise the fixed form is written, so year 5, 3
// January gives "03.01.0005".
void appendDate(std::string& out, const platform::pg::Date& date) {
    const RegionalFormat& f = regionalFormat();
    if (!f.datePattern.empty() && static_cast<int>(date.year()) > 0)
        return appendTime(out, f.datePattern, tmOf(date));
    appendDigits(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('.');
    appendDigits(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('.');
    appendDigits(out, static_cast<int>(date.year()), 4);
}

// Flooring to whole days keeps the time of day non-negative before 1970: one second before the
// epoch gives 31.12.1969 and 23:59:59. Fractions of a second are cut, not rounded.
void appendDateTime(std::string& out, const platform::pg::Timestamp& time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    appendDate(out, platform::pg::Date{day});
    const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::seconds>(time - day));
    out.push_back(' ');
    const RegionalFormat& f = regionalFormat();
    if (!f.timePattern.empty()) {
        std::tm tm = tmOf(platform::pg::Date{day});
        tm.tm_hour = static_cast<int>(clock.hours().count());
        tm.tm_min = static_cast<int>(clock.minutes().count());
        tm.tm_sec = static_cast<int>(clock.seconds().count());
        return appendTime(out, f.timePattern, tm);
    }
    appendDigits(out, clock.hours().count(), 2);
    out.push_back(':');
    appendDigits(out, clock.minutes().count(), 2);
    out.push_back(':');
    appendDigits(out, clock.seconds().count(), 2);
}

// Date columns also take timestamps, cut to their day. DateTime columns take dates at midnight.
// Number columns format any value numberOf accepts, numeric text included. Auto formats only dates
// and timestamps, so numbers stay in their raw form.
void appendDisplayText(std::string& out, CellRef cell, Format format) {
    if (cell.isNull()) return;
    if (cell.text || format == Format::Text) return appendRaw(out, cell);
    const auto& v = *cell.value;
    const auto* date = std::get_if<platform::pg::Date>(&v.raw());
    const auto* time = std::get_if<platform::pg::Timestamp>(&v.raw());
    switch (format) {
        case Format::Date:
            if (date) return appendDate(out, *date);
            if (time)
                return appendDate(out,
                                  platform::pg::Date{std::chrono::floor<std::chrono::days>(*time)});
            break;
        case Format::DateTime:
            if (time) return appendDateTime(out, *time);
            if (date)
                return appendDateTime(out, platform::pg::Timestamp{std::chrono::local_days{*date}});
            break;
        case Format::Number:
            if (const auto n = numberOf(cell)) return appendMoney(out, *n);
            break;
        case Format::Auto:
            if (date) return appendDate(out, *date);
            if (time) return appendDateTime(out, *time);
            break;
        case Format::Text:
            break;
    }
    appendRaw(out, cell);
}

std::string displayText(CellRef cell, Format format) {
    std::string s;
    appendDisplayText(s, cell, format);
    return s;
}

// Bytes of 0x80 and above belong to multi-byte UTF-8 sequences.
bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The base letter of a lower-case Romanian letter with a diacritic; 0 for any other character.
char16_t romanianBase(char16_t c) {
    switch (c) {
        case u'\u0103':  // ă
        case u'\u00E2':  // â
            return u'a';
        case u'\u00EE':  // î
            return u'i';
        case u'\u0219':  // ș
        case u'\u015F':  // ş
            return u's';
        case u'\u021B':  // ț
        case u'\u0163':  // ţ
            return u't';
        default:
            return 0;
    }
}

// Marks that text written decomposed puts after the base letter: breve, circumflex, comma below,
// cedilla.
bool isRomanianMark(char16_t c) {
    return c == u'\u0306' || c == u'\u0302' || c == u'\u0326' || c == u'\u0327';
}

}  // namespace

// ASCII text is lower-cased byte by byte in place. Other text goes through QString::toLower()
// first, so "Ș" becomes "ș" and then "s". In the same pass, decomposed marks are dropped and the
// remaining characters are compacted toward the front. Example: "Timiș" gives "timis", and "s"
// followed by a combining comma below gives "s".
void appendFolded(std::string& out, std::string_view text) {
    if (isAscii(text)) {
        const size_t at = out.size();
        out += text;
        for (size_t i = at; i < out.size(); ++i) out[i] = lowerAscii(out[i]);
        return;
    }
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    qsizetype kept = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (isRomanianMark(c)) continue;
        const char16_t base = romanianBase(c);
        s[kept++] = base ? QChar(base) : s[i];
    }
    s.truncate(kept);
    out += s.toStdString();
}

std::string folded(std::string_view text) {
    std::string s;
    appendFolded(s, text);
    return s;
}

// Example, under Romanian separators: 8492.22 yields "8.492,22", then "\n8492.22\n8492,22".
// Non-finite numbers get only the display text.
void appendSearchText(std::string& out, CellRef cell, Format format) {
    std::string shown;
    appendDisplayText(shown, cell, format);
    appendFolded(out, shown);
    if (format != Format::Number) return;
    const auto n = numberOf(cell);
    if (!n || !std::isfinite(*n)) return;
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *n, std::chars_format::fixed, 2);
    std::string plain(buf, end);
    if (plain.find_first_not_of("-0.") == std::string::npos && plain.front() == '-')
        plain.erase(0, 1);  // as shown: never "-0.00"
    out.push_back('\n');
    out += plain;
    std::replace(plain.begin(), plain.end(), '.', ',');
    out.push_back('\n');
    out += plain;
}

// The needle must already be folded, so a needle with capitals never matches ASCII text. Non-ASCII
// text is folded whole first, because folding changes its byte lengths. ASCII text is compared
// byte-wise without a copy.
bool containsFolded(std::string_view haystack, std::string_view foldedNeedle) {
    if (foldedNeedle.empty()) return true;
    if (!isAscii(haystack)) return folded(haystack).find(foldedNeedle) != std::string::npos;
    // Byte-wise: ASCII text folds to its lower case.
    if (haystack.size() < foldedNeedle.size()) return false;
    for (size_t i = 0; i + foldedNeedle.size() <= haystack.size(); ++i) {
        if (lowerAscii(haystack[i]) != foldedNeedle[0]) continue;
        size_t k = 1;
        while (k < foldedNeedle.size() && lowerAscii(haystack[i + k]) == foldedNeedle[k]) ++k;
        if (k == foldedNeedle.size()) return true;
    }
    return false;
}

// Integers above 2^53 are rounded in the conversion to double. Dates, timestamps and bytes count
// as no number.
std::optional<double> numberOf(CellRef cell) {
    if (cell.isNull()) return std::nullopt;
    if (cell.text) return parseWholeNumber(*cell.text);
    const auto& raw = cell.value->raw();
    if (const auto* d = std::get_if<double>(&raw)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&raw)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&raw)) return parseWholeNumber(*s);
    return std::nullopt;
}

// Cuts are tried from the last "; " backward, so the longest run of whole parts that fits wins.
// For "1,00 RON; 2,00 EUR; 3,00 USD" the tries are "1,00 RON; 2,00 EUR; …", then "1,00 RON; …". A
// joint at position 0 is never cut.
QString fittedNumber(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString mark(QChar(0x2026));
    // Sums in several currencies: as many whole ones as fit.
    const QString joint = QStringLiteral("; ");
    for (qsizetype cut = text.lastIndexOf(joint); cut > 0; cut = text.lastIndexOf(joint, cut - 1)) {
        const QString shorter = text.left(cut) + joint + mark;
        if (metrics.horizontalAdvance(shorter) <= width) return shorter;
    }
    return metrics.horizontalAdvance(mark) <= width ? mark : QString();
}

}  // namespace platform::ui
