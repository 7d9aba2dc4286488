// The night's report: the page as a browser opens it, and the workbook read back.
#include "cli/night_report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <regex>

#include "support/test_helpers.h"

namespace fs = std::filesystem;
using testsupport::zipEntry;

namespace {

// Three companies. The first ends with code 3 after starting at 0, so only "qor_gama" counts as
// ending with 0. The second has markup in its name and no fiscal code or access mode. Messages
// listed total 60 + 0 + 5 = 65, and 75 seconds should show as 0:01:15.
std::vector<cli::CompanyOutcome> night() {
    const auto start = std::chrono::system_clock::now();
    cli::CompanyOutcome good{.database = "qor_alfa",
                             .fiscalCode = "41801234",
                             .accessMode = "OAuth",
                             .exitCode = 0,
                             .start = start,
                             .duration = std::chrono::seconds(75)};
    good.counts = {.listed = 60, .held = 10, .fetched = 48, .failed = 2};
    good.failures = {"3001: (GetMesajToateApi) StatusCode=500", "3002: <ZIP> & \"stricat\""};
    good.exitCode = 3;
    cli::CompanyOutcome refused{.database = "qor_<b>beta</b>", .exitCode = 2, .start = start};
    refused.failures = {"User, password eronate."};
    cli::CompanyOutcome quiet{.database = "qor_gama",
                              .fiscalCode = "1234567",
                              .accessMode = "certificat",
                              .exitCode = 0,
                              .start = start};
    quiet.counts = {.listed = 5, .held = 5};
    return {good, refused, quiet};
}

// Each PATH directory is tried in order, first for "chromium" and then for "chromium-browser", and
// the first executable found wins. Looping while at <= size also tries an empty last segment.
// /usr/bin is used when PATH is unset, and an empty result makes the test skip.
std::string chromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin";
        for (size_t at = 0; at <= dirs.size();) {
            const size_t end = std::min(dirs.find(':', at), dirs.size());
            const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            at = end + 1;
        }
    }
    return {};
}

// Runs the browser headless on the page with `args`; returns its standard output.
std::string browse(const std::string& browser, const fs::path& profile,
                   std::vector<std::string> args, const fs::path& page) {
    // Arguments and paths are joined without quoting, so they must not contain spaces. Standard
    // error is discarded, and a failed popen yields an empty string.
    std::string cmd =
        browser + " --headless --no-sandbox --disable-gpu --user-data-dir=" + profile.string();
    for (const auto& a : args) cmd += " " + a;
    cmd += " file://" + page.string() + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The first worksheet's cells by reference ("A1"), shared strings resolved.
std::map<std::string, std::string> sheetCells(const fs::path& xlsx) {
    // Elements are matched by local-name() so the workbook's namespaces do not matter. A cell
    // whose type is "s" holds an index into the shared strings, and each string is taken from the
    // first t element of its entry. at() throws on an index past the end.
    pugi::xml_document strings, sheet;
    strings.load_string(zipEntry(xlsx, "xl/sharedStrings.xml").c_str());
    sheet.load_string(zipEntry(xlsx, "xl/worksheets/sheet1.xml").c_str());
    std::vector<std::string> shared;
    for (auto si : strings.select_nodes("//*[local-name()='si']"))
        shared.push_back(si.node().select_node(".//*[local-name()='t']").node().text().get());
    std::map<std::string, std::string> cells;
    for (auto c : sheet.select_nodes("//*[local-name()='c']")) {
        const std::string v = c.node().child_value("v");
        if (v.empty()) continue;  // a blank cell reads as none
        cells[c.node().attribute("r").value()] =
            std::string(c.node().attribute("t").value()) == "s" ? shared.at(std::stoul(v)) : v;
    }
    return cells;
}

// The name includes the process id, so parallel runs do not collide. The folder is cleared on
// creation, in case an earlier run with the same id left it behind, and removed on destruction.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("tarvelo-report-" + std::to_string(getpid()));
    TempDir() { fs::remove_all(path); }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(NightReport, ThePageOpensInABrowserWithARowPerCompany) {
    const std::string browser = chromium();
    if (browser.empty()) GTEST_SKIP() << "chromium is not installed (tools/install-deps adds it)";
    TempDir dir;
    const auto companies = night();
    // The expected file name uses the local calendar date of the start time, formatted the same
    // way below.
    const auto files = cli::writeNightReport(dir.path / "raport", companies[0].start, companies);
    char date[16];
    const std::time_t t = std::chrono::system_clock::to_time_t(companies[0].start);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    EXPECT_EQ(files.html, dir.path / "raport" / ("tarvelo-sync-" + std::string(date) + ".html"));

    // self-contained: nothing fetched from elsewhere, no scripts
    const std::string page = testsupport::readFile(files.html);
    // The page must stand alone: no scripts, stylesheets, links or imports to anything outside it.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(<script|<link|src=|href=|@import)")));

    const std::string dom = browse(browser, dir.path / "profil", {"--dump-dom"}, files.html);
    // the browser's own tree: the totals' table has gained a tbody of its own
    const auto body = dom.find("<tbody>", dom.find("id=\"firme\"")),
               end = dom.find("</tbody>", body);
    // Without the companies' tbody the substrings below would be meaningless, so the test stops
    // here.
    ASSERT_NE(body, std::string::npos) << dom;
    const std::string rows = dom.substr(body, end - body);
    // "[ >]" after "<tr" keeps tags that only begin with "tr" from being counted. Three rows means
    // exactly one per company.
    const std::regex row("<tr[ >]");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(rows.begin(), rows.end(), row), std::sregex_iterator()),
        3)
        << rows;
    // text from the data stays text: no element made of a database's name or a reason
    EXPECT_EQ(rows.find("<b>"), std::string::npos) << rows;
    EXPECT_NE(rows.find("qor_&lt;b&gt;beta&lt;/b&gt;"), std::string::npos) << rows;
    EXPECT_NE(rows.find("3002: &lt;ZIP&gt; &amp; \"stricat\""), std::string::npos) << rows;
    // the totals come before the table of companies
    EXPECT_LT(dom.find("id=\"totaluri\""), dom.find("id=\"firme\""));
    EXPECT_TRUE(std::regex_search(dom, std::regex(R"(Mesaje listate</th><td class="n">65<)")))
        << dom;
    // The counts follow the order listed, fetched, held, failed, which is the same order as
    // columns D to G in the workbook.
    EXPECT_TRUE(
        std::regex_search(rows, std::regex("<td>qor_alfa</td><td>41801234</td><td>OAuth</td>"
                                           "<td class=\"n\">60</td><td class=\"n\">48</td>"
                                           "<td class=\"n\">10</td><td class=\"n\">2</td>")))
        << rows;
    EXPECT_NE(rows.find("<td>0:01:15</td>"), std::string::npos) << rows;
}

TEST(NightReport, TheWorkbookHoldsTheSameTable) {
    TempDir dir;
    const auto companies = night();
    const auto files = cli::writeNightReport(dir.path, companies[0].start, companies);
    const auto cells = sheetCells(files.xlsx);
    const auto at = [&](const std::string& ref) {
        const auto i = cells.find(ref);
        return i == cells.end() ? std::string("<none>") : i->second;
    };
    // the title, the totals (seven lines), a blank line, the captions, a row per company
    EXPECT_EQ(at("A2"), "Firme");
    EXPECT_EQ(at("B2"), "3");
    EXPECT_EQ(at("A3"), "Firme terminate cu cod 0");
    EXPECT_EQ(at("B3"), "1");
    EXPECT_EQ(at("B5"), "65");
    EXPECT_EQ(at("A10"), "Baza de date");
    EXPECT_EQ(at("H10"), "Motive");
    const struct {
        int row;
        std::vector<std::string> values;  // A to I
    } rows[] = {
        {11,
         {"qor_alfa", "41801234", "OAuth", "60", "48", "10", "2",
          "3001: (GetMesajToateApi) StatusCode=500\n3002: <ZIP> & \"stricat\"", "3"}},
        {12,
         {"qor_<b>beta</b>", "<none>", "<none>", "0", "0", "0", "0", "User, password eronate.",
          "2"}},
        {13, {"qor_gama", "1234567", "certificat", "5", "0", "5", "0", "<none>", "0"}},
    };
    for (const auto& r : rows)
        for (size_t col = 0; col < r.values.size(); ++col) {
            const std::string ref =
                std::string(1, static_cast<char>('A' + col)) + std::to_string(r.row);
            EXPECT_EQ(at(ref), r.values[col]) << ref;
        }
    // Nothing follows the last company row.
    EXPECT_EQ(at("A14"), "<none>");
}
