/*
 * Builds the night report from the company outcomes twice: as an HTML string saved with
 * replaceFile, and as an xlsx workbook that libxlsxwriter writes into a PendingFile, committed
 * only after workbook_close succeeds. Both take their totals block from totalsOf and totalLines,
 * and their company table from kCaptions and rowOf, so captions and cells must stay in the same
 * order. Cells that carry a number are right-aligned in HTML and written as numbers in the
 * workbook. writeNightReport makes the directory, names both files by the local date of the start,
 * and writes the HTML first.
 */
#include "cli/night_report.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "platform/files/replace_file.h"

namespace cli {

namespace {

// Uses the local time zone. strftime returns 0 when the text would not fit in 64 bytes, and then
// the result is an empty string.
std::string localText(platform::time::SystemTime t, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char buf[64];
    return std::strftime(buf, sizeof buf, format, &tm) ? buf : "";
}

// Truncates to whole seconds, and hours do not wrap at a day: 90061000 ms gives 25:01:01.
std::string durationText(std::chrono::milliseconds d) {
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

// Text cut to the characters a workbook cell holds, never inside a UTF-8 sequence.
std::string clipped(const std::string& text) {
    // 32767 is the most characters an xlsx cell holds.
    constexpr size_t kMaxCellChars = 32767;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so chars counts code points. The
        // cut falls at the lead byte of character 32768, which keeps every earlier sequence whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++chars > kMaxCellChars) return text.substr(0, i);
    }
    return text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    // Newlines only between lines. They become <br> in the HTML and separate lines in the wrapped
    // workbook cell.
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

// The columns of both files, in order; numbers stay numbers in the workbook.
struct Cell {
    std::string text;
    // Set only for numeric columns; text still holds the decimal form that the HTML prints.
    std::optional<long long> number;
};
const std::vector<std::string> kCaptions = {"Baza de date",   "Cod fiscal",    "Mod de acces",
                                            "Mesaje listate", "Preluate acum", "Deja in baza",
                                            "Esuate",         "Motive",        "Cod de iesire",
                                            "Inceput",        "Durata"};

// Eleven cells matching the eleven captions in order. The workbook widens column 7 because it
// holds the joined failure reasons.
std::vector<Cell> rowOf(const CompanyOutcome& c) {
    const auto n = [](long long v) { return Cell{std::to_string(v), v}; };
    return {{c.database, {}},
            {c.fiscalCode, {}},
            {c.accessMode, {}},
            n(c.counts.listed),
            n(c.counts.fetched),
            n(c.counts.held),
            n(c.counts.failed),
            {joined(c.failures), {}},
            n(c.exitCode),
            {localText(c.start, "%Y-%m-%d %H:%M:%S"), {}},
            {durationText(c.duration), {}}};
}

struct Totals {
    long long companies = 0, ended0 = 0, listed = 0, fetched = 0, held = 0, failed = 0;
};
Totals totalsOf(const std::vector<CompanyOutcome>& companies) {
    Totals t;
    for (const auto& c : companies) {
        ++t.companies;
        // Only ended0 is counted; totalLines derives the other status count as companies minus
        // ended0, so 5 companies with 3 ended 0 give 2.
        t.ended0 += c.exitCode == 0 ? 1 : 0;
        t.listed += c.counts.listed;
        t.fetched += c.counts.fetched;
        t.held += c.counts.held;
        t.failed += c.counts.failed;
    }
    return t;
}
std::vector<std::pair<std::string, long long>> totalLines(const Totals& t) {
    return {{"Firme", t.companies},
            {"Firme terminate cu cod 0", t.ended0},
            {"Firme terminate cu alt cod", t.companies - t.ended0},
            {"Mesaje listate", t.listed},
            {"Preluate acum", t.fetched},
            {"Deja in baza", t.held},
            {"Esuate", t.failed}};
}

// Replaces the five characters special in HTML text and attributes, so database names and failure
// reasons cannot alter the markup. Newline becomes <br>.
std::string escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\n':
                out += "<br>";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

std::string title(platform::time::SystemTime started) {
    return "Tarvelo - preluarea mesajelor SPV din " + localText(started, "%Y-%m-%d %H:%M");
}

}  // namespace

std::string nightReportHtml(platform::time::SystemTime started,
                            const std::vector<CompanyOutcome>& companies) {
    // The style gives right alignment to number cells (td.n) and a shaded background to rows of
    // class rau.
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"ro\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        escaped(title(started)) +
        "</title>\n<style>\n"
        "body{font-family:sans-serif;font-size:14px;margin:1.5em}\n"
        "table{border-collapse:collapse;margin-bottom:1.5em}\n"
        "th,td{border:1px solid #999;padding:3px 8px;text-align:left;vertical-align:top}\n"
        "th{background:#eee}\ntd.n{text-align:right}\ntr.rau td{background:#fde8e8}\n"
        "</style>\n</head>\n<body>\n<h1>" +
        escaped(title(started)) + "</h1>\n<table id=\"totaluri\">\n";
    for (const auto& [caption, value] : totalLines(totalsOf(companies)))
        h += "<tr><th>" + escaped(caption) + "</th><td class=\"n\">" + std::to_string(value) +
             "</td></tr>\n";
    h += "</table>\n<table id=\"firme\">\n<thead><tr>";
    for (const auto& c : kCaptions) h += "<th>" + escaped(c) + "</th>";
    h += "</tr></thead>\n<tbody>\n";
    for (const auto& company : companies) {
        // A company with a non-zero exit code gets a shaded row.
        h += company.exitCode == 0 ? "<tr>" : "<tr class=\"rau\">";
        for (const auto& cell : rowOf(company))
            h += (cell.number ? "<td class=\"n\">" : "<td>") + escaped(cell.text) + "</td>";
        h += "</tr>\n";
    }
    return h + "</tbody>\n</table>\n</body>\n</html>\n";
}

void writeNightReportXlsx(const std::filesystem::path& file, platform::time::SystemTime started,
                          const std::vector<CompanyOutcome>& companies) {
    const auto failed = [&](const std::string& why) {
        return std::runtime_error("Fisierul " + file.string() + " nu poate fi scris: " + why);
    };
    // Held in an optional so it can be built inside the try, with its error reworded, and still be
    // used after it.
    std::optional<platform::files::PendingFile> pending;
    try {
        pending.emplace(file);
    } catch (const platform::files::WriteError& e) {
        throw failed(e.what());
    }
    // The workbook is written to the pending path; the named file is committed only at the end,
    // after workbook_close succeeded.
    lxw_workbook* book = workbook_new(pending->path().c_str());
    if (!book) throw failed("nu poate fi creat");
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Raport");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* wrap = workbook_add_format(book);
    format_set_text_wrap(wrap);
    format_set_align(wrap, LXW_ALIGN_VERTICAL_TOP);

    // Layout: title in row 0, seven total lines in rows 1 to 7, row 8 left blank, captions in row
    // 9, and companies from row 10.
    lxw_row_t row = 0;
    worksheet_write_string(sheet, row++, 0, title(started).c_str(), bold);
    for (const auto& [caption, value] : totalLines(totalsOf(companies))) {
        worksheet_write_string(sheet, row, 0, caption.c_str(), bold);
        worksheet_write_number(sheet, row++, 1, static_cast<double>(value), nullptr);
    }
    ++row;
    for (lxw_col_t col = 0; col < kCaptions.size(); ++col)
        worksheet_write_string(sheet, row, col, kCaptions[col].c_str(), bold);
    ++row;
    for (const auto& company : companies) {
        const auto cells = rowOf(company);
        for (lxw_col_t col = 0; col < cells.size(); ++col) {
            if (cells[col].number)
                worksheet_write_number(sheet, row, col, static_cast<double>(*cells[col].number),
                                       nullptr);
            else
                worksheet_write_string(sheet, row, col, clipped(cells[col].text).c_str(), wrap);
        }
        ++row;
    }
    worksheet_set_column(sheet, 0, 0, 24, nullptr);
    worksheet_set_column(sheet, 7, 7, 60, nullptr);
    // workbook_close writes the file and frees the workbook; its error code is turned into text by
    // lxw_strerror.
    if (const lxw_error e = workbook_close(book); e != LXW_NO_ERROR) throw failed(lxw_strerror(e));
    try {
        pending->commit();
    } catch (const platform::files::WriteError& e) {
        throw failed(e.what());
    }
}

NightReportFiles writeNightReport(const std::filesystem::path& dir,
                                  platform::time::SystemTime started,
                                  const std::vector<CompanyOutcome>& companies) {
    std::error_code ec;
    // The error_code form turns a failure into the message naming the directory; a directory that
    // already exists is not an error.
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("Dosarul " + dir.string() + " nu poate fi creat: " + ec.message());
    // Files are named by the local date of the start, so a second run started on the same date
    // replaces that date's files.
    const std::string stem = "tarvelo-sync-" + localText(started, "%Y-%m-%d");
    NightReportFiles files{dir / (stem + ".html"), dir / (stem + ".xlsx")};
    try {
        platform::files::replaceFile(files.html, nightReportHtml(started, companies));
    } catch (const platform::files::WriteError& e) {
        throw std::runtime_error("Fisierul " + files.html.string() +
                                 " nu poate fi scris: " + e.what());
    }
    // Written after the HTML, so if the workbook fails the HTML page is already saved.
    writeNightReportXlsx(files.xlsx, started, companies);
    return files;
}

}  // namespace cli
