#pragma once
// A one-sheet .xlsx workbook written as a stream: rows go out in order, deflated straight into
// the ZIP container as they are written, so memory stays flat however many rows there are. It
// knows the few cell styles the grid export needs and nothing more.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

class XlsxWriter {
  public:
    enum Style : int { Plain = 0, Bold, Date, DateTime, Money, GroupRow, Footer };

    // Creates the file (replacing one of that name); `target` names the file in error texts.
    XlsxWriter(const std::string& path, const std::string& target);
    ~XlsxWriter();  // without close(): the file is left incomplete, for the caller to remove
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    // Before the first row: column widths in pixels (as the screen shows them) and the rows
    // that stay in view when scrolling.
    void setColumnPixels(int column, int pixels);
    void freezeRows(int rows);

    // Cells, row by row and left to right within a row (rows and columns from 0).
    void text(std::uint32_t row, int column, std::string_view value, Style style = Plain);
    void number(std::uint32_t row, int column, double value, Style style = Plain);
    void boolean(std::uint32_t row, int column, bool value);
    void blank(std::uint32_t row, int column, Style style);
    // `formula` without the leading '='; `cached` is what a reader shows before recalculating.
    void formula(std::uint32_t row, int column, std::string_view formula, double cached,
                 Style style);

    // Ends the sheet, writes the rest of the workbook and closes the file; raises on failure.
    void close();

  private:
    void startSheet();
    void startCell(std::uint32_t row, int column, Style style, const char* type);
    void flushSheet(bool last);
    void beginEntry(const std::string& name);
    void entryData(const char* data, size_t size, bool last);
    void endEntry();
    void wholeEntry(const std::string& name, const std::string& content);
    void put(const void* data, size_t size);
    [[noreturn]] void fail(const std::string& what) const;

    struct Entry {
        std::string name;
        std::uint32_t crc = 0, compressed = 0, size = 0, offset = 0;
    };
    std::string target_;
    std::FILE* file_ = nullptr;
    std::uint64_t written_ = 0;
    std::vector<Entry> entries_;
    void* stream_ = nullptr;  // z_stream of the entry being written
    std::vector<unsigned char> out_;
    std::string sheet_;  // sheet XML not yet deflated
    std::vector<std::pair<int, int>> widths_;
    int frozenRows_ = 0;
    bool sheetStarted_ = false;
    std::int64_t row_ = -1;  // the row open in the sheet XML
};

}  // namespace platform::ui
