#include "platform/ui/grid/grid_export.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "platform/ui/grid/xlsx_writer.h"

namespace platform::ui {
namespace {

using Style = XlsxWriter::Style;

constexpr size_t kMaxCellChars = 32767;  // the most a spreadsheet cell holds

std::string columnLetters(int column) {
    std::string s;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// Text cut to the characters a cell can hold, never inside a UTF-8 sequence.
std::string_view clipped(std::string_view text) {
    if (text.size() <= kMaxCellChars) return text;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++chars > kMaxCellChars) return text.substr(0, i);
    }
    return text;
}

// Removes the file unless the export got to the end.
struct PartialFile {
    std::string path;
    bool keep = false;
    ~PartialFile() {
        if (!keep && !path.empty()) std::remove(path.c_str());
    }
};

// Days of the spreadsheet calendar: day 1 is 1900-01-01, counting the 29 February 1900 that
// spreadsheet programs keep for compatibility (so every date from March 1900 on is right).
double spreadsheetDay(platform::pg::Date d) {
    using namespace std::chrono;
    const int days = (sys_days{d} - sys_days{year{1899} / December / 30}).count();
    return days < 61 ? days - 1 : days;
}

class SheetWriter {
  public:
    using Style = XlsxWriter::Style;
    SheetWriter(const std::string& path, const std::string& target) : book_(path, target) {}

    XlsxWriter& book() { return book_; }

    void text(std::uint32_t row, int col, const std::string& value, Style style) {
        book_.text(row, static_cast<int>(col), clipped(value), style);
    }
    void number(std::uint32_t row, int col, double value, Style style) {
        book_.number(row, static_cast<int>(col), value, style);
    }
    void blank(std::uint32_t row, int col, Style style) {
        book_.blank(row, static_cast<int>(col), style);
    }
    void formula(std::uint32_t row, int col, const std::string& formula, double cached,
                 Style style) {
        book_.formula(row, static_cast<int>(col), formula, cached, style);
    }

    // One cell of the grid: dates and times as dates, numbers as numbers, the rest as text.
    void cell(std::uint32_t row, int col, CellRef cell, const GridColumn& column) {
        using Format = GridColumn::Format;
        if (cell.isNull()) return;
        if (cell.text) {
            const auto n = column.format == Format::Number ? numberOf(cell) : std::nullopt;
            if (n) return number(row, col, *n, Style::Money);
            return text(row, col, *cell.text, Style::Plain);
        }
        const auto& raw = cell.value->raw();
        if (const auto* d = std::get_if<platform::pg::Date>(&raw)) {
            if (static_cast<int>(d->year()) < 1900)
                return text(row, col, displayText(cell, column.format), Style::Plain);
            return number(row, col, spreadsheetDay(*d),
                          column.format == Format::DateTime ? Style::DateTime : Style::Date);
        }
        if (const auto* ts = std::get_if<platform::pg::Timestamp>(&raw)) {
            const auto day = std::chrono::floor<std::chrono::days>(*ts);
            const platform::pg::Date d{day};
            if (static_cast<int>(d.year()) < 1900)
                return text(row, col, displayText(cell, column.format), Style::Plain);
            const double fraction =
                std::chrono::duration<double, std::ratio<86400>>(*ts - day).count();
            return number(row, col, spreadsheetDay(d) + fraction,
                          column.format == Format::Date ? Style::Date : Style::DateTime);
        }
        if (const auto* b = std::get_if<bool>(&raw))
            return book_.boolean(row, static_cast<int>(col), *b);
        if (std::holds_alternative<double>(raw) || std::holds_alternative<std::int64_t>(raw))
            return number(row, col, *numberOf(cell),
                          column.format == Format::Number ? Style::Money : Style::Plain);
        if (const auto* s = std::get_if<std::string>(&raw)) {
            const auto n = column.format == Format::Number ? numberOf(cell) : std::nullopt;
            if (n) return number(row, col, *n, Style::Money);
            return text(row, col, *s, Style::Plain);
        }
        text(row, col, displayText(cell, column.format), Style::Plain);
    }

    void close() { book_.close(); }

  private:
    XlsxWriter book_;
};

void writeSheet(SheetWriter& w, const DataGrid& grid) {
    const auto& model = grid.model();
    const std::vector<int> columns = grid.visibleColumns();
    const auto width = static_cast<int>(columns.size());
    for (int c = 0; c < width; ++c)
        w.book().setColumnPixels(c, std::max(40, grid.view()->columnWidth(columns[c])));
    w.book().freezeRows(1);
    for (int c = 0; c < width; ++c)
        w.text(0, c, model.columns()[static_cast<size_t>(columns[c])].caption.toStdString(),
               Style::Bold);
    auto dataRow = [&](std::uint32_t row, int source) {
        for (int c = 0; c < width; ++c)
            w.cell(row, c, model.cell(source, columns[c]),
                   model.columns()[static_cast<size_t>(columns[c])]);
    };
    // A sum over a range of the sheet, with the grid's own result as the cached value.
    auto sums = [&](std::uint32_t row, const char* function, std::uint32_t first,
                    std::uint32_t last, auto&& value, bool fillRest) {
        for (int c = 0; c < width; ++c) {
            const int logical = columns[c];
            if (!model.columns()[static_cast<size_t>(logical)].footerSum) {
                if (fillRest) w.blank(row, c, Style::Footer);
                continue;
            }
            const std::string letters = columnLetters(static_cast<int>(c));
            if (last < first) {
                w.number(row, c, 0, Style::Footer);
                continue;
            }
            w.formula(row, c,
                      std::string(function) + letters + std::to_string(first + 1) + ":" + letters +
                          std::to_string(last + 1) + ")",
                      value(logical), Style::Footer);
        }
    };

    std::uint32_t row = 1;
    const auto& layout = grid.groupLayout();
    const bool grouped = !grid.groupColumns().empty();
    if (!grouped) {
        for (int source : grid.rowsInViewOrder()) dataRow(row++, source);
    } else {
        std::vector<std::uint32_t> headerRow(layout.groups.size(), 0);
        for (const auto& e : layout.entries) {
            switch (e.kind) {
                case GridLayoutEntry::Kind::Data:
                    dataRow(row, e.index);
                    break;
                case GridLayoutEntry::Kind::GroupHeader: {
                    const auto& g = layout.groups[static_cast<size_t>(e.index)];
                    headerRow[static_cast<size_t>(e.index)] = row;
                    w.text(row, 0,
                           (QString(g.level * 4, QLatin1Char(' ')) + layout.headerText(e.index))
                               .toStdString(),
                           Style::GroupRow);
                    for (int c = 1; c < width; ++c) w.blank(row, c, Style::GroupRow);
                    break;
                }
                case GridLayoutEntry::Kind::GroupFooter: {
                    const auto& g = layout.groups[static_cast<size_t>(e.index)];
                    // SUBTOTAL leaves out the subtotals of the groups inside this one.
                    sums(
                        row, "SUBTOTAL(9,", headerRow[static_cast<size_t>(e.index)] + 1, row - 1,
                        [&](int logical) { return g.sums[static_cast<size_t>(logical)]; }, true);
                    break;
                }
            }
            ++row;
        }
    }
    const bool anySum = std::any_of(columns.begin(), columns.end(), [&](int c) {
        return model.columns()[static_cast<size_t>(c)].footerSum;
    });
    if (anySum)
        sums(
            row, grouped ? "SUBTOTAL(9," : "SUM(", 1, row - 1,
            [&](int logical) {
                return grid.footerSum(model.columns()[static_cast<size_t>(logical)].field);
            },
            false);
}

}  // namespace

QString exportGridToXlsx(const DataGrid& grid, const QString& requested) {
    const QString path = withExtension(requested, QStringLiteral("xlsx"));
    const QFileInfo target(path);
    const std::string targetName = path.toStdString();
    // A hidden name beside the target, renamed over it only once the workbook is complete.
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".XXXXXX"));
    temp.setAutoRemove(false);
    if (!temp.open())
        throw std::runtime_error("Fisierul " + targetName +
                                 " nu poate fi scris: " + temp.errorString().toStdString());
    PartialFile partial{QFile::encodeName(temp.fileName()).toStdString()};
    temp.close();

    SheetWriter writer(partial.path, targetName);
    writeSheet(writer, grid);
    writer.close();

    QFile written(QString::fromStdString(partial.path));
    if (written.open(QIODevice::ReadOnly)) {
        // On disk before it takes the target's name, so a crash cannot leave an empty file there.
        written.flush();
        ::fsync(written.handle());
        written.close();
    }
    std::error_code ec;
    std::filesystem::rename(partial.path, QFile::encodeName(path).toStdString(), ec);
    if (ec)
        throw std::runtime_error("Fisierul " + targetName + " nu poate fi scris: " + ec.message());
    partial.keep = true;
    return path;
}

}  // namespace platform::ui
