// tarvelo-sync --companies: each company's run as a run of its own, side by side, with its lines
// prefixed, the exit status of the list, and the report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/standin_process.h"
#include "support/test_database.h"
#include "support/test_helpers.h"

namespace fs = std::filesystem;
using testsupport::TestDatabase;

namespace {

struct Night {
    Night() {
        standin.exportEnvironment();
        const auto address = testsupport::sandboxAddress();
        setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
        setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
        setenv("TARVELO_OPERATOR_PASSWORD", "demo123", 1);
        // The directory is emptied and recreated, so files from an earlier process with the same
        // id cannot linger.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Night() { fs::remove_all(dir); }

    // A line of the list for `db`; PASSWORD left out when empty.
    static std::string line(const TestDatabase& db, const std::string& password) {
        const auto s = db.settings();
        return s.host + " " + s.database + " " + std::to_string(s.port) + " ana.popescu" +
               (password.empty() ? "" : " " + password);
    }
    // The list is written with owner-only permissions by default, because it holds passwords and
    // the command refuses a list that others can read.
    fs::path list(const std::string& text,
                  fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        const fs::path file = dir / "firme.txt";
        std::ofstream(file) << text;
        fs::permissions(file, perms);
        return file;
    }
    static std::string count(TestDatabase& db) {
        return db.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate");
    }

    testsupport::StandinProcess standin;
    // The process id keeps concurrent runs of this binary from sharing one directory.
    fs::path dir = fs::temp_directory_path() / ("tarvelo-night-" + std::to_string(getpid()));
};

// Splits on newlines and drops the line breaks; a trailing newline adds no empty line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(SyncCompanies, EachCompanyRunsAsItsOwnAndTheListEndsWithTheFirstFailure) {
    Night n;
    TestDatabase alfa(TestDatabase::Kind::Erp, true), beta(TestDatabase::Kind::Erp, true),
        gama(TestDatabase::Kind::Erp, true);
    // another run holds beta's lock: beta ends 4, before gama's refused login (2) in the list
    beta.exec("SELECT pg_advisory_lock(1413567062, hashtext('41801234'))");
    // The list mixes a comment line and a blank line, which must be skipped, with a line that has
    // no password and one with a wrong password.
    const fs::path file =
        n.list("# firmele din noaptea aceasta\n" + Night::line(alfa, "demo123") + "\n\n" +
               Night::line(beta, "") + "\n" + Night::line(gama, "gresit") + "\n");

    const auto o = testsupport::runProgram(
        "tarvelo-sync",
        {"--companies", file.string(), "--parallel", "2", "--report", (n.dir / "raport").string()});
    // The list's status is that of its first failing company in list order, beta's 4, even though
    // gama fails later with 2.
    EXPECT_EQ(o.exitCode, 4) << o.out << o.err;
    EXPECT_EQ(Night::count(alfa), "60");
    EXPECT_EQ(Night::count(beta), "0");
    EXPECT_EQ(Night::count(gama), "0");

    // every line names its company's database first
    for (const auto& [stream, text] : {std::pair{"out", o.out}, std::pair{"err", o.err}})
        for (const auto& l : linesOf(text)) {
            if (l.rfind("Raport: ", 0) == 0) continue;
            EXPECT_TRUE(l.rfind(alfa.name() + ": ", 0) == 0 ||
                        l.rfind(beta.name() + ": ", 0) == 0 || l.rfind(gama.name() + ": ", 0) == 0)
                << stream << ": " << l;
        }
    EXPECT_TRUE(has(o.out, alfa.name() + ": Nr. mesaje preluate = 60\n")) << o.out;
    EXPECT_TRUE(has(o.out, alfa.name() + ": Mesaje listate 60, deja in baza 0, preluate 60"));
    EXPECT_TRUE(has(o.err, alfa.name() + ": ") && has(o.err, " - get mesaj in toate incep"));
    EXPECT_TRUE(has(o.out, alfa.name() + ": Cod de iesire 0\n"));
    EXPECT_TRUE(has(o.out, beta.name() + ": Cod de iesire 4\n")) << o.out;
    EXPECT_TRUE(has(o.err, gama.name() + ": User, password eronate.\n")) << o.err;
    EXPECT_TRUE(has(o.out, gama.name() + ": Cod de iesire 2\n"));
    // Neither password given in the list appears in any output.
    EXPECT_FALSE(has(o.out + o.err, "demo123") || has(o.out + o.err, "gresit"));

    // the report: a row per company, saying how each ended
    const fs::path report = n.dir / "raport";
    // The report directory holds exactly two files: an HTML page named with the run's date and a
    // spreadsheet with the same stem.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(report)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(files[0].string(), std::regex(R"(tarvelo-sync-\d{4}-\d\d-\d\d\.html)")));
    EXPECT_EQ(files[1].stem(), files[0].stem());
    EXPECT_EQ(files[1].extension(), ".xlsx");
    EXPECT_TRUE(has(o.out, "Raport: " + (report / files[0]).string()));
    const std::string page = testsupport::readFile(report / files[0]);
    // alfa's row gives the database name, the fiscal code and the login kind, then its counts, an
    // empty error cell and exit code 0.
    EXPECT_TRUE(has(page, "<tr><td>" + alfa.name() +
                              "</td><td>41801234</td><td>OAuth</td><td class=\"n\">60</td>"
                              "<td class=\"n\">60</td><td class=\"n\">0</td><td class=\"n\">0</td>"
                              "<td></td><td class=\"n\">0</td>"))
        << page;
    // A failed company's row carries the "rau" class, and the exit code and login error show in
    // their own cells.
    EXPECT_TRUE(has(page, "<tr class=\"rau\"><td>" + beta.name() + "</td>"));
    EXPECT_TRUE(has(page, "</td><td class=\"n\">4</td>"));
    EXPECT_TRUE(has(page, "<td>User, password eronate.</td><td class=\"n\">2</td>")) << page;
}

TEST(SyncCompanies, OneCompanysFailureDoesNotStopTheOthers) {
    Night n;
    TestDatabase alfa(TestDatabase::Kind::Erp, true), beta(TestDatabase::Kind::Erp, true),
        gama(TestDatabase::Kind::Erp, true);
    // beta's ERP has no company code: refused before any call; alfa and gama still run, side by
    // side, both presenting the store's certificate
    beta.exec("UPDATE eu SET cod_cci = ''");
    // alfa's password is "-", and the flags are given in their "=" forms.
    const fs::path file = n.list(Night::line(beta, "demo123") + "\n" + Night::line(alfa, "-") +
                                 "\n" + Night::line(gama, "demo123"));
    const auto o = testsupport::runProgram(
        "tarvelo-sync", {"--mode=certificate", "--companies=" + file.string(), "--parallel=2"});
    // beta's refusal sets the list status to 2, yet alfa and gama, listed after it, still fetch
    // all 60 messages.
    EXPECT_EQ(o.exitCode, 2) << o.out << o.err;
    EXPECT_TRUE(has(o.err, beta.name() + ": Codul fiscal al firmei (tabela eu) lipseste.\n"))
        << o.err;
    EXPECT_EQ(Night::count(alfa), "60");
    EXPECT_EQ(Night::count(gama), "60");
    // The certificate mode given on the command line applies to every company's run.
    for (const auto& r : n.standin.requests())
        if (r["role"] != "timeapi") {
            EXPECT_EQ(r["role"], "cert");  // --mode holds for every company
        }
}

TEST(SyncCompanies, RefusesABadCommandLineOrListBeforeAnyCall) {
    Night n;
    TestDatabase alfa(TestDatabase::Kind::Erp, true);
    const auto good = n.list(Night::line(alfa, "demo123"));
    const std::string goodFile = good.string();
    const auto s = alfa.settings();
    // The single-company arguments, used to show that --report needs a list.
    const std::vector<std::string> single = {s.host, s.database, std::to_string(s.port),
                                             "ana.popescu", "demo123"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        fs::perms perms;
        std::string said;
    } cases[] = {
        {"positional arguments beside the list",
         {"--companies", goodFile, s.host, s.database, std::to_string(s.port), "ana.popescu",
          "demo123"},
         fs::perms::owner_read | fs::perms::owner_write,
         "Usage: tarvelo-sync"},
        {"no file", {"--companies"}, fs::perms::owner_read, "Usage: tarvelo-sync"},
        {"parallel 0",
         {"--companies", goodFile, "--parallel", "0"},
         fs::perms::owner_read,
         "Usage: tarvelo-sync"},
        {"parallel not a number",
         {"--companies", goodFile, "--parallel=doi"},
         fs::perms::owner_read,
         "Usage: tarvelo-sync"},
        {"a report without a list",
         [&] {
             auto a = single;
             a.insert(a.begin(), {"--report", n.dir.string()});
             return a;
         }(),
         fs::perms::owner_read, "Usage: tarvelo-sync"},
        {"a password others may read",
         {"--companies", goodFile},
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
         "u=rw (0600)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(good, c.perms);
        n.standin.clearLog();
        const auto o = testsupport::runProgram("tarvelo-sync", c.args);
        EXPECT_EQ(o.exitCode, 2) << o.out << o.err;
        EXPECT_TRUE(has(o.err, c.said)) << o.err;
        EXPECT_EQ(n.standin.requests().size(), 0u);
    }
    // No case fetched anything into alfa.
    EXPECT_EQ(Night::count(alfa), "0");
}
