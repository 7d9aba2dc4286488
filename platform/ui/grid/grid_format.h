#pragma once
// How a grid shows a cell: the display formats of its columns, the folded text its filter row
// searches, and the number a footer adds up. Pure functions over one cell, so the model, the
// filter and the export agree on every value. Numbers and dates follow the user's regional
// settings: the process's locale (LC_NUMERIC, LC_TIME), as the application sets it at start.

#include <optional>
#include <string>
#include <string_view>

#include "platform/pg/value.h"
#include "platform/ui/grid/grid_column.h"

class QFontMetrics;

namespace platform::ui {

// One cell of a grid's source: a typed value of a query, or the text of an in-memory table.
struct CellRef {
    const platform::pg::Value* value = nullptr;
    const std::string* text = nullptr;

    bool isNull() const { return value ? value->isNull() : text == nullptr; }
};

// The display text of a cell (UTF-8) on one line, appended to `out` so a caller can reuse one
// buffer.
void appendDisplayText(std::string& out, CellRef cell, GridColumn::Format format);
std::string displayText(CellRef cell, GridColumn::Format format);

// How the process's locale writes numbers and dates. The C locale has no regional preference: it
// writes '#,##0.00' with ',' and '.' and dates as 'dd.MM.yyyy hh:mm:ss'.
struct RegionalFormat {
    std::string decimalPoint = ".";
    std::string groupSeparator = ",";
    // strftime patterns of the short date and the long time; empty: 'dd.MM.yyyy', 'hh:mm:ss'.
    // A two-digit year is widened to four: a list of invoices spans centuries' ends too.
    std::string datePattern;
    std::string timePattern;
};
// Of the locale now in force; read again when the process's locale changes.
const RegionalFormat& regionalFormat();

// '#,##0.00': grouped thousands and two decimals, in the user's separators.
void appendMoney(std::string& out, double value);
QString money(double value);

// The user's short date, and short date with long time.
void appendDate(std::string& out, const platform::pg::Date& date);
void appendDateTime(std::string& out, const platform::pg::Timestamp& time);

// A number as shown in `width` pixels: whole when it fits, else "…" alone (nothing when not even
// that fits). Never a part of it: cut at either end, a number reads as another one. Of sums in
// several currencies ("1,00 RON; 2,00 EUR"), the first whole ones that fit, then "; …".
QString fittedNumber(const QString& text, const QFontMetrics& metrics, int width);

// The form the filter row compares: lower case, and the Romanian letters with diacritics folded
// to their base letters (ă, â to a, î to i, ș and the older ş to s, ț and ţ to t), so that "timis"
// finds "Timiș". Appended to `out`; ASCII text never leaves the buffer.
void appendFolded(std::string& out, std::string_view text);
std::string folded(std::string_view text);
bool isAscii(std::string_view text);

// What the filter row searches in a cell, folded: the display text, and for a number column also
// the number without thousands separators, with a comma and with a point before its decimals, so
// that "8492,22", "8492.22" and the shown "8.492,22" all find it. The forms are kept apart by line
// breaks, which a typed filter never holds.
void appendSearchText(std::string& out, CellRef cell, GridColumn::Format format);

// Whether folded `haystack` contains a needle already folded, for text too long to keep a folded
// copy of.
bool containsFolded(std::string_view haystack, std::string_view foldedNeedle);

// The number a cell adds to a sum: numeric kinds, and text that is wholly a number; else none.
std::optional<double> numberOf(CellRef cell);

}  // namespace platform::ui
