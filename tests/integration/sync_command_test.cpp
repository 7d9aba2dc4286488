// tarvelo-sync as a process: the login, both logs on their streams, the exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "data/oauth_token_life.h"
#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"

using testsupport::RetrievalFixture;

namespace {

using Outcome = testsupport::ProcessOutcome;

// Runs the built program with the given arguments and returns its exit code, together with its
// standard output and standard error captured separately.
Outcome runSync(const std::vector<std::string>& args) {
    return testsupport::runProgram("tarvelo-sync", args);
}

// Runs the command with standard error on a pseudo-terminal, as in an operator's shell; returns
// what the terminal received.
Outcome runSyncOnTerminal(const std::vector<std::string>& args) {
    int master = -1, slave = -1;
    Outcome o;
    // When no pseudo-terminal can be opened, the default Outcome is returned with nothing
    // captured.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return o;
    const pid_t child = testsupport::startProgram("tarvelo-sync", args, -1, slave);
    // The parent's copy of the slave end is closed so that, once the child exits, no slave end
    // stays open and read on the master ends the loop instead of blocking.
    close(slave);
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) o.err.append(buf, static_cast<size_t>(n));
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal reports -1.
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

}  // namespace

TEST(SyncCommand, FetchesWithTheOperatorsModeAndReportsOnBothStreams) {
    RetrievalFixture f;
    const auto address = testsupport::sandboxAddress();
    // These are set before each launch so the child inherits the sandbox's central database
    // address.
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
    // The fifth argument of this command line is the password; later steps rewrite it by that
    // position.
    auto args = f.db.commandLine("ana.popescu", "demo123");

    const Outcome first = runSync(args);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("Nr. mesaje preluate = 60"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(" - Gata"), std::string::npos);
    EXPECT_NE(first.err.find(" - get mesaj in toate incep"),
              std::string::npos);  // the detailed log
    EXPECT_EQ(first.out.find(" - analiza pagina incep"), std::string::npos);
    // standard error is a file here, as in a cron log: no progress line in it
    EXPECT_EQ(first.err.find("Pagina "), std::string::npos) << first.err;
    EXPECT_EQ(first.err.find('\r'), std::string::npos);
    EXPECT_EQ(f.count(), "60");
    // Requests to the time service are left aside; every other request must use the role of the
    // operator's mode.
    for (const auto& r : f.standin.requests())
        if (r["role"] != "timeapi") {
            EXPECT_EQ(r["role"], "api");  // the operator's eFact mapping
        }

    // forced certificate mode, password from the environment
    f.standin.addMessages(2);
    f.standin.clearLog();
    setenv("TARVELO_OPERATOR_PASSWORD", "demo123", 1);
    // The password is replaced before the mode flag is inserted at the front. The insert shifts
    // every argument by one, so args[4] would afterwards be the user.
    args[4] = "-";
    args.insert(args.begin(), "--mode=certificate");
    const Outcome second = runSync(args);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("Nr. mesaje preluate = 2"), std::string::npos) << second.out;
    for (const auto& r : f.standin.requests())
        if (r["role"] != "timeapi") {
            EXPECT_EQ(r["role"], "cert");
        }

    // a list failure: non-zero with the error's text
    f.standin.fault({{"path", "/prod/FCTEL/rest/listaMesajePaginatieFactura"},
                     {"eroare", "Serviciu indisponibil"}});
    const Outcome failed = runSync(args);
    // Exit code 1 marks a failure during the fetch, distinct from the 2 of a refused login or a
    // wrong argument count below.
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("(GetListaMesajeCuPag) Eroare=Serviciu indisponibil"),
              std::string::npos)
        << failed.err;
    // the summary, which a nightly job mails, says why too
    EXPECT_NE(failed.out.find("(GetListaMesajeCuPag) Eroare=Serviciu indisponibil"),
              std::string::npos)
        << failed.out;

    // a refused login
    const Outcome refused = runSync(f.db.commandLine("ana.popescu", "gresit"));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("User, password eronate."), std::string::npos);
    EXPECT_EQ(runSync({"doar", "trei", "argumente"}).exitCode, 2);
}

TEST(SyncCommand, TheSummaryWarnsOfTheOperatorsTokensEndingWithinTwoWeeks) {
    RetrievalFixture f;
    const auto address = testsupport::sandboxAddress();
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
    const auto now = std::chrono::system_clock::now();
    // Builds a JWT payload holding only the exp claim, as seconds since the epoch of the given
    // time.
    const auto exp = [](std::chrono::system_clock::time_point t) {
        return R"({"exp":)" +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count()) +
               "}";
    };
    // Ten days ahead falls within the two-week window, so the refresh token of the operator's
    // client must be reported with its date and the days left.
    const auto soon = now + std::chrono::days(10);
    f.db.erp.exec("UPDATE oauth2_client SET rt = $1 WHERE cid = 'tarvelo-demo-client'",
                  {platform::pg::Value(testsupport::jwtWithPayload(exp(soon)))});
    // another operator's ended token is not this operator's concern
    f.db.erp.exec(
        "UPDATE oauth2_client SET at = $1 WHERE cid = 'tarvelo-demo-etransp'",
        {platform::pg::Value(testsupport::jwtWithPayload(exp(now - std::chrono::days(1))))});

    const Outcome o = runSync(f.db.commandLine("ana.popescu", "demo123"));
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("\nTokenul de reinnoire (refresh) al clientului OAuth tarvelo-demo-client"
                         " expira la " +
                         oauth_tokens::isoDate(soon) + " (peste 10 zile).\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("tarvelo-demo-etransp"), std::string::npos) << o.out;
}

// A nightly run on a Romanian server: the same messages and values stored as anywhere, and the
// summary's time stamps in the desk's own date format.
TEST(SyncCommand, RunsWholeOnARomanianDesk) {
    RetrievalFixture f;
    const auto address = testsupport::sandboxAddress();
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
    {
        // The scoped check only confirms the locale is installed and is released before the run;
        // the child gets the locale through LC_ALL instead.
        testsupport::ScopedLocale check(testsupport::kRomanianDesk);
        ASSERT_TRUE(check.active())
            << "tools/install-deps generates " << testsupport::kRomanianDesk;
    }
    // LC_ALL is saved so the later tests run under the environment they started with.
    const std::string before = getenv("LC_ALL") ? getenv("LC_ALL") : "";
    setenv("LC_ALL", testsupport::kRomanianDesk, 1);
    const Outcome o = runSync(f.db.commandLine("ana.popescu", "demo123"));
    setenv("LC_ALL", before.c_str(), 1);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(f.count(), "60");
    // Without multiline mode, ^ anchors at the start of the output, so the summary's first line
    // must open with a dd.mm.yyyy hh:mm:ss time stamp.
    EXPECT_TRUE(std::regex_search(o.out, std::regex(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d - )")))
        << o.out;
    // the amounts the closing statements read from the XML carry their decimals
    EXPECT_NE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"
                              " WHERE val_cu_tva_mon_xml <> round(val_cu_tva_mon_xml)"),
              "0");
    // The number of stored totals with a fraction must equal the number of rows whose XML amount
    // text does not end in ".00".
    EXPECT_EQ(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"
                              " WHERE val_cu_tva_mon_xml <> round(val_cu_tva_mon_xml)"),
              f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"
                              " WHERE val_cu_tva_mon_xml IS NOT NULL"
                              " AND (xpath('string(//*[local-name()=''TaxInclusiveAmount''])',"
                              " msg_factura_xml::xml))[1]::text !~ '\\.00$'"));
}

TEST(SyncCommand, RefusesBadArgumentsAndACompanyWithoutFiscalCodeBeforeAnyCall) {
    RetrievalFixture f;
    const auto address = testsupport::sandboxAddress();
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
    const auto good = f.db.commandLine("ana.popescu", "demo123");
    // Both helpers copy the good command line: one replaces the port in the third position, the
    // other prepends a mode flag.
    auto withPort = [&](const std::string& port) {
        auto a = good;
        a[2] = port;
        return a;
    };
    auto withMode = [&](const std::string& mode) {
        auto a = good;
        a.insert(a.begin(), mode);
        return a;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
    } refused[] = {
        {"empty mode", withMode("--mode=")},
        {"unknown mode", withMode("--mode=api")},
        {"port with a leading blank", withPort(" " + good[2])},
        {"port with a trailing blank", withPort(good[2] + " ")},
        {"port with a sign", withPort("+" + good[2])},
        {"four arguments", {good[0], good[1], good[2], good[3]}},
    };
    // Every refused case must exit with 2 and print the usage text.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const Outcome o = runSync(c.args);
        EXPECT_EQ(o.exitCode, 2) << o.out << o.err;
        EXPECT_NE(o.err.find("Usage: tarvelo-sync"), std::string::npos) << o.err;
    }

    // an ERP whose company has no fiscal code would ask ANAF for the mailbox of nobody
    f.db.erp.exec("UPDATE eu SET cod_cci = ''");
    const Outcome noCode = runSync(good);
    EXPECT_EQ(noCode.exitCode, 2);
    EXPECT_NE(noCode.err.find("Codul fiscal al firmei (tabela eu) lipseste."), std::string::npos)
        << noCode.err;
    EXPECT_TRUE(f.standin.requests().empty());
}

TEST(SyncCommand, ShowsItsProgressLineOnlyOnATerminal) {
    testsupport::StandinOptions options;
    options.messages = 30;
    options.pageSize = 10;
    // Thirty messages in pages of ten give three pages, which the progress lines count.
    RetrievalFixture f(options);
    const auto address = testsupport::sandboxAddress();
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
    const Outcome shown = runSyncOnTerminal(f.db.commandLine("ana.popescu", "demo123"));
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    // On a terminal, each progress line starts with a carriage return and the erase-to-end-of-line
    // escape, so every update overwrites the previous one in place.
    EXPECT_NE(shown.err.find("\r\033[KPagina 1 din 3, mesaje 1 din 30"), std::string::npos)
        << shown.err;
    // The last update reports the third page, all 30 messages and no time remaining.
    EXPECT_NE(shown.err.find("Pagina 3 din 3, mesaje 30 din 30, timp ramas 0:00:00"),
              std::string::npos);
    // the detailed log is still whole
    EXPECT_NE(shown.err.find(" - get mesaj in toate sfarsit"), std::string::npos);
    EXPECT_EQ(f.count(), "30");
}
