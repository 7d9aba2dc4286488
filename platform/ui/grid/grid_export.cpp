/*
 * Writes the grid's shown columns and rows, in the order the grid shows them, into a one-sheet
 * xlsx workbook through libxlsxwriter. exportGridToXlsx opens a pending file beside the target,
 * and SheetWriter builds the workbook into it. writeSheet fills the sheet with a bold caption row,
 * the data rows, group headers and subtotals when the grid is grouped, and a final sum row. Only
 * after close() succeeds is the pending file committed over the target. Every library error
 * becomes a runtime_error naming the target file.
 */
#include "platform/ui/grid/grid_export.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QTableView>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/files/replace_file.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"

namespace platform::ui {
namespace {

constexpr size_t kMaxCellChars = 32767;  // the most a spreadsheet cell holds

// Converts a zero-based column to its letters in bijective base 26. For example, 0 gives A, 25
// gives Z, and 26 gives c=27: 'A', then c=1: 'A', so "AA". 27 gives "AB".
std::string columnLetters(int column) {
    std::string s;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// Text cut to the characters a cell can hold, never inside a UTF-8 sequence.
std::string_view clipped(std::string_view text) {
    // Counts characters, not bytes, so the cut only happens past the character limit.
    if (text.size() <= kMaxCellChars) return text;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are skipped, so chars counts lead bytes only. At the lead byte of the
        // first character beyond the limit, the text is cut just before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++chars > kMaxCellChars) return text.substr(0, i);
    }
    return text;
}

// Removes the file unless the export got to the end.
class SheetWriter {
  public:
    // Every cell format is made here, before any cell is written. A failure to create the workbook
    // or the sheet throws at once.
    SheetWriter(const std::string& path, const std::string& target) : target_(target) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;  // rows go to a temporary file as they are written
        book_ = workbook_new_opt(path.c_str(), &options);
        if (!book_) fail("nu poate fi creat");
        sheet_ = workbook_add_worksheet(book_, nullptr);
        if (!sheet_) fail("nu poate fi creat (fisierul temporar)");
        bold_ = workbook_add_format(book_);
        format_set_bold(bold_);
        date_ = numberFormat("dd.mm.yyyy");
        dateTime_ = numberFormat("dd.mm.yyyy hh:mm:ss");
        money_ = numberFormat("#,##0.00");
        groupRow_ = workbook_add_format(book_);
        format_set_bold(groupRow_);
        format_set_bg_color(groupRow_, 0xF1EFE2);
        footer_ = numberFormat("#,##0.00");
        format_set_bold(footer_);
        format_set_bg_color(footer_, 0xFFFFE1);
        format_set_font_color(footer_, 0x000080);
    }
    ~SheetWriter() {
        if (book_) workbook_close(book_);  // only after a failure: frees what the library holds
    }

    lxw_worksheet* sheet() const { return sheet_; }
    lxw_format* bold() const { return bold_; }
    lxw_format* groupRow() const { return groupRow_; }
    lxw_format* footer() const { return footer_; }
    // A sum in one of several currencies: the number with its currency's code in its format.
    lxw_format* footerIn(const std::string& currency) {
        // Only ASCII letters and digits of the currency are kept, so no character can break out of
        // the quoted format. A currency with none left uses the plain footer format.
        std::string code;
        for (const char c : currency)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                code.push_back(c);
        if (code.empty()) return footer_;
        // One format per code, made on first use. For example, "EUR" gives the pattern #,##0.00
        // "EUR" once and reuses it afterwards.
        auto& f = footerIn_[code];
        if (!f) {
            f = numberFormat(("#,##0.00 \"" + code + "\"").c_str());
            format_set_bold(f);
            format_set_bg_color(f, 0xFFFFE1);
            format_set_font_color(f, 0x000080);
        }
        return f;
    }

    void text(lxw_row_t row, lxw_col_t col, const std::string& value, lxw_format* format) {
        const std::string_view cut = clipped(value);
        // The clipped text is copied, so that c_str() ends exactly at the cut.
        const std::string shorter = cut.size() < value.size() ? std::string(cut) : std::string();
        check(worksheet_write_string(
            sheet_, row, col, cut.size() < value.size() ? shorter.c_str() : value.c_str(), format));
    }
    void number(lxw_row_t row, lxw_col_t col, double value, lxw_format* format) {
        check(worksheet_write_number(sheet_, row, col, value, format));
    }
    void blank(lxw_row_t row, lxw_col_t col, lxw_format* format) {
        check(worksheet_write_blank(sheet_, row, col, format));
    }
    void formula(lxw_row_t row, lxw_col_t col, const std::string& formula, double cached,
                 lxw_format* format) {
        check(worksheet_write_formula_num(sheet_, row, col, formula.c_str(), format, cached));
    }

    // One cell of the grid: dates and times as dates, numbers as numbers, the rest as text.
    void cell(lxw_row_t row, lxw_col_t col, CellRef cell, const GridColumn& column) {
        using Format = GridColumn::Format;
        // Null cells are left without any cell at all.
        if (cell.isNull()) return;
        if (cell.text) {
            // A cell given as text is written as a number only for Number columns, and only when
            // numberOf can read it.
            const auto n = column.format == Format::Number ? numberOf(cell) : std::nullopt;
            if (n) return number(row, col, *n, money_);
            return text(row, col, *cell.text, nullptr);
        }
        const auto& raw = cell.value->raw();
        if (const auto* d = std::get_if<platform::pg::Date>(&raw)) {
            // Years before 1900 cannot be spreadsheet dates, so such values go out as the grid's
            // display text.
            if (static_cast<int>(d->year()) < 1900)
                return text(row, col, displayText(cell, column.format), nullptr);
            lxw_datetime t{static_cast<int>(d->year()),
                           static_cast<int>(static_cast<unsigned>(d->month())),
                           static_cast<int>(static_cast<unsigned>(d->day())),
                           0,
                           0,
                           0};
            return check(worksheet_write_datetime(
                sheet_, row, col, &t, column.format == Format::DateTime ? dateTime_ : date_));
        }
        if (const auto* ts = std::get_if<platform::pg::Timestamp>(&raw)) {
            const auto day = std::chrono::floor<std::chrono::days>(*ts);
            const platform::pg::Date d{day};
            if (static_cast<int>(d.year()) < 1900)
                return text(row, col, displayText(cell, column.format), nullptr);
            // The time of day is the remainder after the day. Its sub-second count is divided by
            // 1e6 into fractions of a second.
            const std::chrono::hh_mm_ss clock(*ts - day);
            lxw_datetime t{static_cast<int>(d.year()),
                           static_cast<int>(static_cast<unsigned>(d.month())),
                           static_cast<int>(static_cast<unsigned>(d.day())),
                           static_cast<int>(clock.hours().count()),
                           static_cast<int>(clock.minutes().count()),
                           static_cast<double>(clock.seconds().count()) +
                               static_cast<double>(clock.subseconds().count()) / 1e6};
            return check(worksheet_write_datetime(
                sheet_, row, col, &t, column.format == Format::Date ? date_ : dateTime_));
        }
        if (const auto* b = std::get_if<bool>(&raw))
            return check(worksheet_write_boolean(sheet_, row, col, *b, nullptr));
        // Integers and doubles are written as numbers. The money format applies only to Number
        // columns.
        if (std::holds_alternative<double>(raw) || std::holds_alternative<std::int64_t>(raw))
            return number(row, col, *numberOf(cell),
                          column.format == Format::Number ? money_ : nullptr);
        if (const auto* s = std::get_if<std::string>(&raw)) {
            const auto n = column.format == Format::Number ? numberOf(cell) : std::nullopt;
            if (n) return number(row, col, *n, money_);
            return text(row, col, *s, nullptr);
        }
        // Any remaining kind goes out as the grid's display text.
        text(row, col, displayText(cell, column.format), nullptr);
    }

    void close() {
        // errno is reset, so only an error raised by the close is appended to the message.
        errno = 0;
        const lxw_error rc = workbook_close(book_);
        // Nulled before any throw, so the destructor does not close the workbook a second time.
        book_ = nullptr;
        if (rc != LXW_NO_ERROR) {
            const int system = errno;
            fail(std::string("nu poate fi scris: ") + lxw_strerror(rc) +
                 (system ? std::string(" (") + std::strerror(system) + ")" : ""));
        }
    }

  private:
    lxw_format* numberFormat(const char* pattern) {
        lxw_format* f = workbook_add_format(book_);
        format_set_num_format(f, pattern);
        return f;
    }
    void check(lxw_error rc) {
        if (rc != LXW_NO_ERROR) fail(std::string("nu poate fi scris: ") + lxw_strerror(rc));
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("Fisierul " + target_ + " " + what);
    }

    std::string target_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format *bold_, *date_, *dateTime_, *money_, *groupRow_, *footer_;
    std::map<std::string, lxw_format*> footerIn_;
};

void writeSheet(SheetWriter& w, const DataGrid& grid) {
    const auto& model = grid.model();
    const std::vector<int> columns = grid.visibleColumns();
    const auto width = static_cast<lxw_col_t>(columns.size());
    auto* sheet = w.sheet();
    for (lxw_col_t c = 0; c < width; ++c) {
        const int logical = columns[c];
        w.text(0, c, model.columns()[static_cast<size_t>(logical)].caption.toStdString(), w.bold());
        // Each sheet column takes the grid column's pixel width, but never less than 40.
        worksheet_set_column_pixels(sheet, c, c, std::max(40, grid.view()->columnWidth(logical)),
                                    nullptr);
    }
    // Freezes the caption row so it stays in view while scrolling.
    worksheet_freeze_panes(sheet, 1, 0);
    auto dataRow = [&](lxw_row_t row, int source) {
        for (lxw_col_t c = 0; c < width; ++c)
            w.cell(row, c, model.cell(source, columns[c]),
                   model.columns()[static_cast<size_t>(columns[c])]);
    };
    // A money column (kept per currency, credit notes reversed) cannot be summed by a formula
    // over its cells: its sums are written as the grid made them, one row per currency.
    auto isMoney = [&](int logical) {
        const auto& c = model.columns()[static_cast<size_t>(logical)];
        return !c.currencyField.empty() || !c.typeCodeField.empty();
    };
    // The sum rows of a range; other columns a sum over the range of the sheet, with the grid's
    // own result as the cached value. Returns the rows written.
    auto sums = [&](lxw_row_t row, const char* function, lxw_row_t first, lxw_row_t last,
                    auto&& sumsOf, lxw_format* rest) -> lxw_row_t {
        // At least one line. A money sum column in several currencies needs one line per currency,
        // so the count is the largest such number. For example, totals in RON and EUR give two
        // lines.
        lxw_row_t lines = 1;
        for (const int logical : columns)
            if (model.columns()[static_cast<size_t>(logical)].footerSum && isMoney(logical))
                lines = std::max(lines, static_cast<lxw_row_t>(sumsOf(logical).parts().size()));
        for (lxw_row_t line = 0; line < lines; ++line) {
            for (lxw_col_t c = 0; c < width; ++c) {
                const int logical = columns[c];
                const bool sum = model.columns()[static_cast<size_t>(logical)].footerSum;
                if (sum && isMoney(logical)) {
                    const MoneySums& s = sumsOf(logical);
                    const auto one = s.single();
                    const auto parts = s.parts();
                    // A single total goes on the first line in the plain footer format. Several
                    // currencies each get a line with their code in the format. Lines beyond a
                    // column's totals are blanked with `rest`.
                    if (one && line == 0)
                        w.number(row + line, c, *one, w.footer());
                    else if (!one && line < parts.size())
                        w.number(row + line, c, parts[line].total,
                                 w.footerIn(parts[line].currency));
                    else if (rest)
                        w.blank(row + line, c, rest);
                    continue;
                }
                // Columns without a sum, and every line after the first, are blanked with `rest`;
                // with nullptr they are left without a cell.
                if (!sum || line > 0) {
                    if (rest) w.blank(row + line, c, rest);
                    continue;
                }
                const std::string letters = columnLetters(static_cast<int>(c));
                // An empty range, for example a group with no rows, gets 0 instead of a formula.
                if (last < first) {
                    w.number(row, c, 0, w.footer());
                    continue;
                }
                // first and last are zero-based sheet rows, hence +1. For example, column C over
                // rows 2 to 6 with "SUBTOTAL(9," gives =SUBTOTAL(9,C3:C7), cached with the grid's
                // own sum.
                w.formula(row, c,
                          std::string("=") + function + letters + std::to_string(first + 1) + ":" +
                              letters + std::to_string(last + 1) + ")",
                          sumsOf(logical).single().value_or(0), w.footer());
            }
        }
        return lines;
    };

    // Sheet row 0 holds the captions.
    lxw_row_t row = 1;
    const auto& layout = grid.groupLayout();
    const bool grouped = !grid.groupColumns().empty();
    if (!grouped) {
        for (int source : grid.rowsInViewOrder()) dataRow(row++, source);
    } else {
        // Records each group's header row so its footer knows where its range starts.
        std::vector<lxw_row_t> headerRow(layout.groups.size(), 0);
        for (const auto& e : layout.entries) {
            switch (e.kind) {
                case GridLayoutEntry::Kind::Data:
                    dataRow(row, e.index);
                    break;
                case GridLayoutEntry::Kind::GroupHeader: {
                    const auto& g = layout.groups[static_cast<size_t>(e.index)];
                    headerRow[static_cast<size_t>(e.index)] = row;
                    // The header text is indented four spaces per nesting level and placed in the
                    // first column. The other columns are blanked in the group-row format.
                    w.text(row, 0,
                           (QString(g.level * 4, QLatin1Char(' ')) + layout.headerText(e.index))
                               .toStdString(),
                           w.groupRow());
                    for (lxw_col_t c = 1; c < width; ++c) w.blank(row, c, w.groupRow());
                    break;
                }
                case GridLayoutEntry::Kind::GroupFooter: {
                    const auto& g = layout.groups[static_cast<size_t>(e.index)];
                    // SUBTOTAL leaves out the subtotals of the groups inside this one.
                    row += sums(
                               row, "SUBTOTAL(9,", headerRow[static_cast<size_t>(e.index)] + 1,
                               row - 1,
                               [&](int logical) -> const MoneySums& {
                                   return g.sums[static_cast<size_t>(logical)];
                               },
                               w.footer()) -
                           1;
                    break;
                }
            }
            ++row;
        }
    }
    const bool anySum = std::any_of(columns.begin(), columns.end(), [&](int c) {
        return model.columns()[static_cast<size_t>(c)].footerSum;
    });
    // The grand total spans every data row. When grouped, SUBTOTAL skips the group subtotals
    // inside that range, so they are not counted twice.
    if (anySum)
        sums(
            row, grouped ? "SUBTOTAL(9," : "SUM(", 1, row - 1,
            [&](int logical) -> const MoneySums& {
                return grid.footerSums(model.columns()[static_cast<size_t>(logical)].field);
            },
            nullptr);
}

}  // namespace

QString exportGridToXlsx(const DataGrid& grid, const QString& requested) {
    // The returned path carries the xlsx extension, even when the requested name lacked it.
    const QString path = withExtension(requested, QStringLiteral("xlsx"));
    const std::string targetName = path.toStdString();
    // A hidden name beside the target, renamed over it only once the workbook is whole on disk.
    std::optional<platform::files::PendingFile> partial;
    try {
        // The name is encoded for the local file system before it is handed on.
        partial.emplace(QFile::encodeName(path).toStdString());
    } catch (const platform::files::WriteError& e) {
        throw std::runtime_error("Fisierul " + targetName + " nu poate fi scris: " + e.what());
    }
    // If writing throws, the workbook is closed by the destructor and commit() is never reached.
    SheetWriter writer(partial->path().string(), targetName);
    writeSheet(writer, grid);
    // The workbook must be closed, and so fully on disk, before the pending file replaces the
    // target.
    writer.close();
    try {
        partial->commit();
    } catch (const platform::files::WriteError& e) {
        throw std::runtime_error("Fisierul " + targetName + " nu poate fi scris: " + e.what());
    }
    return path;
}

}  // namespace platform::ui
