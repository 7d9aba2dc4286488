// tarvelo-sync with the message ledger: a mailbox with expired and over-limit messages ends 0
// with them named and the completeness line right, a company without rights ends 2 at the first
// page, and a run killed in the middle of a page leaves the ledger true to what is stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"

using testsupport::RetrievalFixture;

namespace {

// Every tarvelo program started after this call uses the sandbox as its central database.
void pointAtCentral() {
    const auto address = testsupport::sandboxAddress();
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
}

}  // namespace

// The 5 messages plus the 2 added make the 7 that the summary lists.
TEST(SyncLedger, ExpiredAndOverLimitMessagesEndTheRunWellAndAreNamed) {
    RetrievalFixture f({.messages = 5});
    pointAtCentral();
    const auto added = f.standin.addMessages(2);
    const std::string expired = added[0]["id"], limited = added[1]["id"];
    // One message is expired, and the other has already spent 10 downloads. The first run
    // therefore fetches 5, postpones 1 and counts 1 expired, yet still ends with 0.
    f.standin.expireMessage(expired);
    f.standin.spendDownloads(limited, 10);
    const auto args = f.db.commandLine("ana.popescu", "demo123");

    const auto first = testsupport::runProgram("tarvelo-sync", args);
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("Mesaje listate 7, deja in baza 0, preluate 5, esuate 0, amanate 1, "
                             "expirate 1\n"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Mesajul " + expired + " "), std::string::npos);
    EXPECT_NE(first.out.find("Mesajul " + limited + " "), std::string::npos);

    // The second run finds the 5 already stored and fetches nothing. The postponed and expired
    // messages are counted again.
    const auto second = testsupport::runProgram("tarvelo-sync", args);
    EXPECT_EQ(second.exitCode, 0) << second.out;
    EXPECT_NE(second.out.find("Mesaje listate 7, deja in baza 5, preluate 0, esuate 0, amanate 1, "
                              "expirate 1\n"),
              std::string::npos)
        << second.out;

    // a download that fails is still a failure (exit 3), the others are not
    f.standin.addMessages(1);
    // The new message's download gets a 404, so the run counts 8 listed and 1 failed. The failure
    // alone makes it end with 3.
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 404}, {"body", "{}"}});
    const auto third = testsupport::runProgram("tarvelo-sync", args);
    EXPECT_EQ(third.exitCode, 3);
    EXPECT_NE(third.out.find("Mesaje listate 8, deja in baza 5, preluate 0, esuate 1, amanate 1, "
                             "expirate 1\n"),
              std::string::npos)
        << third.out;

    // The ledger subcommand takes the same login arguments and prints one tab-separated line per
    // message.
    const auto ledger = testsupport::runProgram("tarvelo-anaf", [&] {
        auto a = args;
        a.push_back("ledger");
        return a;
    }());
    EXPECT_EQ(ledger.exitCode, 0) << ledger.err;
    EXPECT_NE(ledger.out.find(expired + "\tFACTURA PRIMITA\t"), std::string::npos) << ledger.out;
    // the refused attempt counts: ANAF answered it
    EXPECT_NE(ledger.out.find("\texpired\t1\t"), std::string::npos) << ledger.out;
    EXPECT_NE(ledger.out.find(limited + "\tFACTURA PRIMITA\t"), std::string::npos);
    EXPECT_NE(ledger.out.find("\tlimit\t10\t"), std::string::npos);
    EXPECT_NE(ledger.out.find("\tfailed\t1\t"), std::string::npos);
}

TEST(SyncLedger, AFirstPageWithoutRightsEndsWithTwoNamingTheTaxIdAndTheCertificate) {
    RetrievalFixture f({.messages = 3});
    pointAtCentral();
    f.db.erp.exec("UPDATE eu SET cod_cci = 'RO12345678'");
    auto args = f.db.commandLine("ana.popescu", "demo123");
    args.insert(args.begin(), "--mode=certificate");
    const auto o = testsupport::runProgram("tarvelo-sync", args);
    EXPECT_EQ(o.exitCode, 2) << o.out << o.err;
    EXPECT_NE(o.out.find("Nu aveti drept in SPV pentru CIF=12345678"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("certificatul digital seria "), std::string::npos) << o.out;
    for (const auto& r : f.standin.requests())
        EXPECT_EQ(std::string(r["path"]).find("/descarcare"), std::string::npos);
}

TEST(SyncLedger, ARunKilledInTheMiddleOfAPageLeavesTheLedgerTrueToWhatIsStored) {
    RetrievalFixture f({.messages = 40});
    pointAtCentral();
    const auto args = f.db.commandLine("ana.popescu", "demo123");
    // Delays each of the 40 downloads by 100 ms so the kill lands partway through.
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"delayMs", 100}, {"times", 1000}});
    const pid_t run = testsupport::startProgram("tarvelo-sync", args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls the stored count every 20 ms until at least 8 are stored or 60 seconds have passed.
    while (std::stoi(f.count()) < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(run, SIGKILL);
    int status = 0;
    waitpid(run, &status, 0);
    const int held = std::stoi(f.count());
    ASSERT_GE(held, 8);
    // A held count below 40 proves the kill came before the run finished.
    ASSERT_LT(held, 40) << "the run ended before it was killed";

    // the page was recorded whole before its downloads; nothing is stored that the ERP lacks,
    // and every download that reached ANAF is counted
    EXPECT_EQ(f.db.erp.scalar("SELECT count(*) FROM tarvelo.registru_mesaje"), "40");
    // No ledger row marked stored may lack the matching stored message.
    EXPECT_EQ(f.db.erp.scalar("SELECT count(*) FROM tarvelo.registru_mesaje r WHERE stare = "
                              "'stored' AND NOT EXISTS (SELECT 1 FROM anaf_e_fact_msg_toate t "
                              "WHERE t.msg_id = r.id AND t.msg_data_creare = r.data_creare)"),
              "0");
    // Every stored message must show at least one download counted for the day.
    EXPECT_EQ(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate t JOIN "
                              "tarvelo.registru_mesaje r ON r.id = t.msg_id AND r.data_creare = "
                              "t.msg_data_creare WHERE r.descarcari_azi < 1"),
              "0");
    auto ledgerArgs = args;
    ledgerArgs.push_back("ledger");
    const auto left = testsupport::runProgram("tarvelo-anaf", ledgerArgs);
    EXPECT_EQ(left.exitCode, 0);
    // The ledger prints one more line than the messages still unstored. For example, if held is
    // 12, it prints 1 + 28 = 29 lines.
    EXPECT_EQ(std::count(left.out.begin(), left.out.end(), '\n'), 1 + 40 - held) << left.out;

    // the next run fetches the rest and leaves every row stored
    f.standin.clearFaults();
    // Reports held messages as already in the database and fetches exactly 40 − held, all without
    // failures.
    const auto rest = testsupport::runProgram("tarvelo-sync", args);
    EXPECT_EQ(rest.exitCode, 0) << rest.out;
    EXPECT_NE(
        rest.out.find("Mesaje listate 40, deja in baza " + std::to_string(held) + ", preluate " +
                      std::to_string(40 - held) + ", esuate 0, amanate 0, expirate 0\n"),
        std::string::npos)
        << rest.out;
    EXPECT_EQ(f.db.erp.scalar("SELECT count(*) FROM tarvelo.registru_mesaje WHERE stare = "
                              "'stored'"),
              "40");
}
