/*
 * Streams a one-sheet xlsx workbook to a file as a ZIP archive. Cells are appended as XML to the
 * sheet_ buffer in row order, and each time the buffer passes a chunk size it is deflated into the
 * open ZIP entry. close() finishes the sheet entry, then writes the fixed content-type, relation,
 * workbook and style parts as whole entries, then the central directory and end record. Each
 * entry's CRC, sizes and offset are kept in entries_: the local header carries zeros, and a data
 * descriptor after the data holds the real values. setColumnPixels() and freezeRows() must come
 * before the first cell, because startSheet() reads them only once.
 */
#include "platform/ui/grid/xlsx_writer.h"

#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace platform::ui {
namespace {

// Fast deflate: the sheet is large and repetitive, so the file is only a little bigger than at
// the default level, and written several times faster.
constexpr int kLevel = Z_BEST_SPEED;
// text() and number() flush the sheet buffer once it reaches 256 KiB. The constructor reserves
// this plus 4096 bytes, so a cell written just past the mark normally does not reallocate.
constexpr size_t kSheetChunk = 1 << 18;

// Casts the opaque stream_ pointer back to the z_stream that beginEntry() allocated.
z_stream* zs(void* p) { return static_cast<z_stream*>(p); }

// ZIP numbers are little-endian, so the low byte goes first: 20 is written as 0x14 0x00.
void le16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& s, std::uint32_t v) {
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

// 1980-01-01 00:00, the earliest time a ZIP entry can carry; the workbook needs none.
constexpr unsigned kDosTime = 0, kDosDate = (0 << 9) | (1 << 5) | 1;
// Bit 3 (0x0008) says the CRC and sizes follow the data in a descriptor, and bit 11 (0x0800) marks
// names as UTF-8. In kDosDate the year sits in bits 9–15 counted from 1980, the month in bits 5–8
// and the day in bits 0–4.
constexpr unsigned kFlags = 0x0808;  // sizes after the data; names in UTF-8

// Builds the letters as a base-26 number with no zero digit, last letter first, then appends them
// reversed. For zero-based column 27: c=28 gives 'B', then c=1 gives 'A', so the result is "AB".
void appendColumn(std::string& s, int column) {
    char letters[4];
    int n = 0;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n) s += letters[--n];
}

// std::to_chars writes the shortest text that reads back as the same double, and it always uses
// '.' whatever the locale.
void appendNumber(std::string& s, double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    s.append(buffer, r.ptr);
}

void appendUnsigned(std::string& s, std::uint64_t v) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    s.append(buffer, r.ptr);
}

// XML text: the markup characters escaped, and the control characters XML cannot hold written
// the way spreadsheet programs read them back (_x0001_).
void appendEscaped(std::string& s, std::string_view text) {
    // `from` marks the start of the run of bytes not yet copied, so unchanged text is appended in
    // one piece between escapes. Bytes of 0x80 and above pass through, which keeps UTF-8 sequences
    // intact.
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* with = nullptr;
        char control[8];
        switch (c) {
            case '&':
                with = "&amp;";
                break;
            case '<':
                with = "&lt;";
                break;
            case '>':
                with = "&gt;";
                break;
            case '"':
                with = "&quot;";
                break;
            default:
                // Tab and newline stay as they are; any other byte below 0x20, such as carriage
                // return, becomes "_x000D_".
                if (c < 0x20 && c != '\t' && c != '\n') {
                    std::snprintf(control, sizeof control, "_x%04X_", c);
                    with = control;
                }
        }
        if (!with) continue;
        s.append(text.data() + from, i - from);
        s += with;
        from = i + 1;
    }
    // Copies the tail after the last escape, or the whole text when nothing was escaped.
    s.append(text.data() + from, text.size() - from);
}

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Declares the types of the five parts close() writes; the part names must match the entry names
// used there.
std::string contentTypes() {
    return std::string(kDeclaration) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "</Types>";
}

std::string packageRelations() {
    return std::string(kDeclaration) +
           "<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "officeDocument\" Target=\"xl/workbook.xml\"/>"
           "</Relationships>";
}

// References the sheet by rId1 of workbookRelations(). fullCalcOnLoad asks the reading program to
// recalculate formulas when it opens the file.
std::string workbook() {
    return std::string(kDeclaration) + "<workbook xmlns=\"" + kMain +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<bookViews><workbookView/></bookViews>"
           "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
           "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
}

std::string workbookRelations() {
    // rId1 points at the sheet and rId2 at the styles; the sheet's id must match the r:id in
    // workbook().
    const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    return std::string(kDeclaration) +
           "<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" +
           base +
           "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
           base + "styles\" Target=\"styles.xml\"/></Relationships>";
}

// In the order of XlsxWriter::Style. Money is the built-in format 4, "#,##0.00".
std::string styles() {
    // The shared tail closes each font, so each of the three fonts is just its opening tag plus
    // optional bold or color, followed by this text.
    const std::string font = "<sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>";
    auto solid = [](const char* rgb) {
        return std::string("<fill><patternFill patternType=\"solid\"><fgColor rgb=\"") + rgb +
               "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
    };
    // The apply flags are added only for non-zero ids, so an entry that uses defaults stays plain.
    auto xf = [](int format, int fontId, int fill) {
        std::string s = "<xf numFmtId=\"" + std::to_string(format) + "\" fontId=\"" +
                        std::to_string(fontId) + "\" fillId=\"" + std::to_string(fill) +
                        "\" borderId=\"0\" xfId=\"0\"";
        if (format) s += " applyNumberFormat=\"1\"";
        if (fontId) s += " applyFont=\"1\"";
        if (fill) s += " applyFill=\"1\"";
        return s + "/>";
    };
    // Fills 0 and 1 are the two reserved patterns, so the solid fills are ids 2 and 3. The seven
    // cellXfs, in index order, are plain, bold, date (164), date-time (165), money (4), bold on
    // fill 2, and navy bold money on fill 3. The index is the number startCell() writes as s.
    return std::string(kDeclaration) + "<styleSheet xmlns=\"" + kMain +
           "\"><numFmts count=\"2\">"
           "<numFmt numFmtId=\"164\" formatCode=\"dd.mm.yyyy\"/>"
           "<numFmt numFmtId=\"165\" formatCode=\"dd.mm.yyyy hh:mm:ss\"/></numFmts>"
           "<fonts count=\"3\"><font>" +
           font + "<font><b/>" + font + "<font><b/><color rgb=\"FF000080\"/>" + font +
           "</fonts><fills count=\"4\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill>" +
           solid("FFF1EFE2") + solid("FFFFFFE1") +
           "</fills><borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/>"
           "</border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" "
           "fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"7\">" +
           xf(0, 0, 0) + xf(0, 1, 0) + xf(164, 0, 0) + xf(165, 0, 0) + xf(4, 0, 0) + xf(0, 1, 2) +
           xf(4, 2, 3) +
           "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/>"
           "</styleSheet>";
}

}  // namespace

// Opens the file or throws. The stdio buffer is 64 KiB and out_, the deflate output buffer, is 128
// KiB.
XlsxWriter::XlsxWriter(const std::string& path, const std::string& target) : target_(target) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) fail(std::string("nu poate fi scris: ") + std::strerror(errno));
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    out_.resize(1 << 17);
    sheet_.reserve(kSheetChunk + 4096);
}

// Cleans up after an exception leaves an entry or the file open. close() sets file_ to null before
// it closes the file, so the file is never closed twice.
XlsxWriter::~XlsxWriter() {
    if (stream_) {
        deflateEnd(zs(stream_));
        delete zs(stream_);
    }
    if (file_) std::fclose(file_);
}

// Widths are only recorded here; startSheet() writes them when the first cell arrives.
void XlsxWriter::setColumnPixels(int column, int pixels) { widths_.emplace_back(column, pixels); }

void XlsxWriter::freezeRows(int rows) { frozenRows_ = rows; }

// Runs lazily, from the first cell or from close(), and opens the sheet entry before any XML is
// appended.
void XlsxWriter::startSheet() {
    beginEntry("xl/worksheets/sheet1.xml");
    sheet_ += kDeclaration;
    sheet_ += std::string("<worksheet xmlns=\"") + kMain +
              "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
              "relationships\"><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">";
    // Freezing rows above the first scrolling cell: with frozenRows_ = 1, topLeftCell is "A2".
    if (frozenRows_ > 0) {
        std::string topLeft = "A";
        appendUnsigned(topLeft, static_cast<std::uint64_t>(frozenRows_) + 1);
        sheet_ += "<pane ySplit=\"" + std::to_string(frozenRows_) + "\" topLeftCell=\"" + topLeft +
                  "\" activePane=\"bottomLeft\" state=\"frozen\"/><selection "
                  "pane=\"bottomLeft\"/>";
    }
    sheet_ += "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    if (!widths_.empty()) {
        sheet_ += "<cols>";
        for (const auto& [column, pixels] : widths_) {
            // Character widths of the default font: 7 pixels a digit, 5 of padding.
            const double width = pixels <= 12 ? pixels / 12.0 : (pixels - 5) / 7.0;
            sheet_ += "<col min=\"" + std::to_string(column + 1) + "\" max=\"" +
                      std::to_string(column + 1) + "\" width=\"";
            appendNumber(sheet_, std::round(width * 256) / 256);
            sheet_ += "\" customWidth=\"1\"/>";
        }
        sheet_ += "</cols>";
    }
    sheet_ += "<sheetData>";
    sheetStarted_ = true;
}

// Rows must arrive in ascending order, because any change of row closes the open <row>; row_ is -1
// before the first cell. Leaves the <c> tag open so that the caller can end it with '>' or '/>'.
void XlsxWriter::startCell(std::uint32_t row, int column, Style style, const char* type) {
    if (!sheetStarted_) startSheet();
    if (static_cast<std::int64_t>(row) != row_) {
        if (row_ >= 0) sheet_ += "</row>";
        row_ = row;
        sheet_ += "<row r=\"";
        appendUnsigned(sheet_, static_cast<std::uint64_t>(row) + 1);
        sheet_ += "\">";
    }
    sheet_ += "<c r=\"";
    appendColumn(sheet_, column);
    appendUnsigned(sheet_, static_cast<std::uint64_t>(row) + 1);
    sheet_ += '"';
    // A style is written as one digit, its index into cellXfs.
    if (style != Plain) {
        sheet_ += " s=\"";
        sheet_ += static_cast<char>('0' + style);
        sheet_ += '"';
    }
    if (type) {
        sheet_ += " t=\"";
        sheet_ += type;
        sheet_ += '"';
    }
}

void XlsxWriter::text(std::uint32_t row, int column, std::string_view value, Style style) {
    // Uses an inline string, so the package needs no shared-strings part.
    startCell(row, column, style, "inlineStr");
    // Leading or trailing spaces, tabs or newlines would be trimmed on reading without
    // xml:space="preserve".
    const bool keepSpaces =
        !value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '\n' ||
                           value.back() == '\n' || value.front() == '\t' || value.back() == '\t');
    sheet_ += keepSpaces ? "><is><t xml:space=\"preserve\">" : "><is><t>";
    appendEscaped(sheet_, value);
    sheet_ += "</t></is></c>";
    if (sheet_.size() >= kSheetChunk) flushSheet(false);
}

void XlsxWriter::number(std::uint32_t row, int column, double value, Style style) {
    // XML numbers cannot hold NaN or infinity, so such a value becomes an empty cell with the same
    // style.
    if (!std::isfinite(value)) return blank(row, column, style);
    startCell(row, column, style, nullptr);
    sheet_ += "><v>";
    appendNumber(sheet_, value);
    sheet_ += "</v></c>";
    if (sheet_.size() >= kSheetChunk) flushSheet(false);
}

// Like blank() and formula(), this does not flush; the buffer grows until the next text(),
// number() or close().
void XlsxWriter::boolean(std::uint32_t row, int column, bool value) {
    startCell(row, column, Plain, "b");
    sheet_ += value ? "><v>1</v></c>" : "><v>0</v></c>";
}

void XlsxWriter::blank(std::uint32_t row, int column, Style style) {
    startCell(row, column, style, nullptr);
    sheet_ += "/>";
}

void XlsxWriter::formula(std::uint32_t row, int column, std::string_view formula, double cached,
                         Style style) {
    startCell(row, column, style, nullptr);
    sheet_ += "><f>";
    appendEscaped(sheet_, formula);
    sheet_ += "</f><v>";
    // A non-finite cached result is stored as 0 so that the value stays a valid number.
    appendNumber(sheet_, std::isfinite(cached) ? cached : 0.0);
    sheet_ += "</v></c>";
}

// Passes the buffer to the current entry's deflate stream; last=true finishes the stream.
void XlsxWriter::flushSheet(bool last) {
    entryData(sheet_.data(), sheet_.size(), last);
    sheet_.clear();
}

// The sheet entry must be finished before wholeEntry() starts, since only one deflate stream
// exists at a time and entries are written one after another.
void XlsxWriter::close() {
    if (!sheetStarted_) startSheet();
    if (row_ >= 0) sheet_ += "</row>";
    sheet_ +=
        "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
        "header=\"0.3\" footer=\"0.3\"/></worksheet>";
    flushSheet(true);
    endEntry();
    wholeEntry("[Content_Types].xml", contentTypes());
    wholeEntry("_rels/.rels", packageRelations());
    wholeEntry("xl/workbook.xml", workbook());
    wholeEntry("xl/_rels/workbook.xml.rels", workbookRelations());
    wholeEntry("xl/styles.xml", styles());

    std::string directory;
    // One central directory record per entry, repeating the local header's flags and method with
    // the real CRC, sizes and local-header offset.
    for (const auto& e : entries_) {
        le32(directory, 0x02014b50);
        le16(directory, 20);  // made by: version 2.0
        le16(directory, 20);  // needed to extract
        le16(directory, kFlags);
        le16(directory, Z_DEFLATED);
        le16(directory, kDosTime);
        le16(directory, kDosDate);
        le32(directory, e.crc);
        le32(directory, e.compressed);
        le32(directory, e.size);
        le16(directory, static_cast<unsigned>(e.name.size()));
        le16(directory, 0);  // extra field
        le16(directory, 0);  // comment
        le16(directory, 0);  // disk
        le16(directory, 0);  // internal attributes
        le32(directory, 0);  // external attributes
        le32(directory, e.offset);
        directory += e.name;
    }
    // The directory starts where the data ended; this offset goes into the end record.
    const auto start = written_;
    // End-of-central-directory record: disk numbers 0, entry count twice, directory size and
    // offset, comment length 0.
    std::string end;
    le32(end, 0x06054b50);
    le16(end, 0);
    le16(end, 0);
    le16(end, static_cast<unsigned>(entries_.size()));
    le16(end, static_cast<unsigned>(entries_.size()));
    le32(end, static_cast<std::uint32_t>(directory.size()));
    le32(end, static_cast<std::uint32_t>(start));
    le16(end, 0);
    put(directory.data(), directory.size());
    put(end.data(), end.size());
    if (start > 0xFFFFFFFFu) fail("nu poate fi scris: prea mare pentru formatul xlsx");
    std::FILE* f = file_;
    file_ = nullptr;
    // errno is saved right after fflush because fclose may change it; the message reports the
    // errno of whichever step failed.
    const bool flushed = std::fflush(f) == 0;
    const int error = errno;
    if (std::fclose(f) != 0 || !flushed)
        fail(std::string("nu poate fi scris: ") + std::strerror(flushed ? errno : error));
}

void XlsxWriter::beginEntry(const std::string& name) {
    if (written_ > 0xFFFFFFFFu) fail("nu poate fi scris: prea mare pentru formatul xlsx");
    // Records the offset of the local header before writing it; the central directory points here.
    entries_.push_back({name, 0, 0, 0, static_cast<std::uint32_t>(written_)});
    std::string header;
    le32(header, 0x04034b50);
    le16(header, 20);
    le16(header, kFlags);
    le16(header, Z_DEFLATED);
    le16(header, kDosTime);
    le16(header, kDosDate);
    le32(header, 0);  // crc, sizes: in the descriptor after the data
    le32(header, 0);
    le32(header, 0);
    le16(header, static_cast<unsigned>(name.size()));
    le16(header, 0);
    header += name;
    put(header.data(), header.size());
    auto* z = new z_stream{};
    // Negative window bits make zlib write raw deflate data with no zlib header or trailer, which
    // is the form ZIP stores.
    if (deflateInit2(z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        fail("nu poate fi scris: zlib");
    }
    stream_ = z;
}

void XlsxWriter::entryData(const char* data, size_t size, bool last) {
    auto& e = entries_.back();
    auto* z = zs(stream_);
    // The CRC and the uncompressed size build up across calls, since the sheet arrives in chunks.
    e.crc = static_cast<std::uint32_t>(
        crc32(e.crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
    const std::uint64_t total = static_cast<std::uint64_t>(e.size) + size;
    if (total > 0xFFFFFFFFu) fail("nu poate fi scris: prea mare pentru formatul xlsx");
    e.size = static_cast<std::uint32_t>(total);
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z->avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    // Drains deflate through out_. The loop repeats while out_ came back full, since more output
    // may be pending, and, when finishing, until deflate reports the end of the stream.
    do {
        z->next_out = out_.data();
        z->avail_out = static_cast<uInt>(out_.size());
        rc = deflate(z, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) fail("nu poate fi scris: zlib");
        const size_t produced = out_.size() - z->avail_out;
        put(out_.data(), produced);
        e.compressed += static_cast<std::uint32_t>(produced);
    } while (z->avail_out == 0 || (last && rc != Z_STREAM_END));
}

// Frees the stream, then writes the descriptor (signature, CRC, compressed size, size) that flag
// bit 3 promises.
void XlsxWriter::endEntry() {
    deflateEnd(zs(stream_));
    delete zs(stream_);
    stream_ = nullptr;
    const auto& e = entries_.back();
    std::string descriptor;
    le32(descriptor, 0x08074b50);
    le32(descriptor, e.crc);
    le32(descriptor, e.compressed);
    le32(descriptor, e.size);
    put(descriptor.data(), descriptor.size());
}

void XlsxWriter::wholeEntry(const std::string& name, const std::string& content) {
    beginEntry(name);
    entryData(content.data(), content.size(), true);
    endEntry();
}

// written_ counts every byte written, and it supplies the entry and directory offsets.
void XlsxWriter::put(const void* data, size_t size) {
    if (size && std::fwrite(data, 1, size, file_) != size)
        fail(std::string("nu poate fi scris: ") + std::strerror(errno));
    written_ += size;
}

// Every error is thrown as a runtime_error whose message names target_.
void XlsxWriter::fail(const std::string& what) const {
    throw std::runtime_error("Fisierul " + target_ + " " + what);
}

}  // namespace platform::ui
