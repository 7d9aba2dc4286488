// Two tarvelo-sync processes of two companies against one stand-in that limits the calls of the
// whole application, as ANAF does: with TARVELO_ANAF_BUDGET=central they take their calls from
// one budget and are never refused; each pacing itself alone, their two bursts pass the limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/dm_fixture.h"
#include "support/standin_process.h"
#include "support/test_helpers.h"

using testsupport::DmFixture;
using testsupport::StandinProcess;

namespace {

struct Ended {
    int exitCode = -1;
    std::string out;
};

// tarvelo-sync runs at once, one per command line; each one's exit status and summary.
std::vector<Ended> runTogether(const std::vector<std::vector<std::string>>& commandLines) {
    std::vector<std::pair<int, std::string>> started;
    for (const auto& args : commandLines) {
        char path[] = "/tmp/tarvelo-sync-out.XXXXXX";
        const int fd = mkstemp(path);
        started.emplace_back(testsupport::startProgram("tarvelo-sync", args, fd, -1), path);
        close(fd);
    }
    std::vector<Ended> ended;
    for (const auto& [pid, path] : started) {
        int status = 0;
        waitpid(pid, &status, 0);
        Ended e;
        e.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        e.out = testsupport::readFile(path);
        unlink(path.c_str());
        ended.push_back(e);
    }
    return ended;
}

// Each company's run of its own, all at once.
std::vector<Ended> runCompaniesTogether(const std::vector<const DmFixture*>& companies) {
    std::vector<std::vector<std::string>> commandLines;
    for (const DmFixture* company : companies)
        commandLines.push_back(company->commandLine("ana.popescu", "demo123"));
    return runTogether(commandLines);
}

// The central database of `company` as every process's, its budget chosen, at `callsPerMinute`;
// the tests' own settings (no budget, no pacing) back when it goes, also after a failed check.
struct CentralBudgetSetting {
    CentralBudgetSetting(const DmFixture& company, const char* callsPerMinute) {
        testsupport::useAsCentralDatabase(company.central);
        setenv("TARVELO_ANAF_CALLS_PER_MINUTE", callsPerMinute, 1);
        setenv("TARVELO_ANAF_BUDGET", "central", 1);
    }
    ~CentralBudgetSetting() {
        unsetenv("TARVELO_ANAF_BUDGET");
        unsetenv("TARVELO_CENTRAL_DB_NAME");
        setenv("TARVELO_ANAF_CALLS_PER_MINUTE", "0", 1);
    }
};

std::string stored(DmFixture& company) {
    return company.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate");
}

}  // namespace

// At 600 calls a minute each process may send a burst of 60, then one call every 100 ms. The
// stand-in allows 100 calls in any 3 seconds: one budget sends at most 60 + 30 in them, two
// budgets send their two bursts of 60 at once.
TEST(SyncSharedBudget, TwoProcessesOfTwoCompaniesShareOneBudgetAndAreNeverRefused) {
    testsupport::StandinOptions options;
    options.messages = 70;
    options.rateLimit = "100/3";
    StandinProcess standin(options);
    standin.exportEnvironment();
    DmFixture first, second;
    CentralBudgetSetting budget(first, "600");

    for (const Ended& e : runCompaniesTogether({&first, &second})) {
        EXPECT_EQ(e.exitCode, 0) << e.out;
        EXPECT_NE(e.out.find("Nr. mesaje preluate = 70"), std::string::npos) << e.out;
    }
    EXPECT_EQ(stored(first), "70");
    EXPECT_EQ(stored(second), "70");
    const auto counts = standin.rateLimit();
    EXPECT_EQ(counts["refused"], 0);
    EXPECT_GE(counts["served"], 2 * 71);

    // the same night with each process pacing itself alone
    unsetenv("TARVELO_ANAF_BUDGET");
    standin.addMessages(70);
    standin.setRateLimit(100, 3);
    runCompaniesTogether({&first, &second});
    EXPECT_GT(standin.rateLimit()["refused"], 0);

    // a central database that does not answer: the run stops before any call to ANAF
    setenv("TARVELO_ANAF_BUDGET", "central", 1);
    setenv("TARVELO_CENTRAL_DB_PORT", "1", 1);
    standin.clearLog();
    const Ended stopped = runCompaniesTogether({&first}).front();
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_NE(stopped.out.find("TARVELO_ANAF_BUDGET=central"), std::string::npos) << stopped.out;
    EXPECT_TRUE(standin.requests().empty());
}

// The central database goes away in the middle of a run: the run stops at the next call with the
// budget's line, exit 1, and sends nothing more unpaced.
TEST(SyncSharedBudget, ACentralDatabaseLostDuringTheRunStopsIt) {
    testsupport::StandinOptions options;
    options.messages = 40;
    StandinProcess standin(options);
    standin.exportEnvironment();
    DmFixture company;
    CentralBudgetSetting budget(company, "60");  // a burst of 6, then one a second

    char path[] = "/tmp/tarvelo-sync-out.XXXXXX";
    const int fd = mkstemp(path);
    const int pid = testsupport::startProgram(
        "tarvelo-sync", company.commandLine("ana.popescu", "demo123"), fd, -1);
    close(fd);
    const auto downloads = [&] {
        int n = 0;
        for (const auto& r : standin.requests())
            n += r["path"].get<std::string>().find("/descarcare") != std::string::npos;
        return n;
    };
    for (int i = 0; i < 300 && downloads() < 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(downloads(), 8);
    company.central.exec("ALTER DATABASE \"" + company.central.name() + "\" CONNECTION LIMIT 0");
    company.central.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
        " WHERE datname = current_database() AND pid <> pg_backend_pid()");
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string out = testsupport::readFile(path);
    unlink(path);
    company.central.exec("ALTER DATABASE \"" + company.central.name() + "\" CONNECTION LIMIT -1");

    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << out;
    EXPECT_NE(out.find("TARVELO_ANAF_BUDGET=central"), std::string::npos) << out;
    EXPECT_LT(downloads(), 40);
    EXPECT_LT(std::stoi(company.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate")), 40);
}

// Two processes given the same list (two machines, as far as the list goes) with the central
// budget: each company is claimed once a night, so every one runs in exactly one of them.
TEST(SyncSharedBudget, ProcessesSharingAListRunEachCompanyOnce) {
    testsupport::StandinOptions options;
    options.messages = 20;
    StandinProcess standin(options);
    standin.exportEnvironment();
    DmFixture first, second, third;
    CentralBudgetSetting budget(first, "0");

    char listPath[] = "/tmp/tarvelo-firme.XXXXXX";
    const int listFd = mkstemp(listPath);  // 0600: it holds passwords
    std::string list;
    for (const DmFixture* company : {&first, &second, &third}) {
        const auto line = company->commandLine("ana.popescu", "demo123");
        for (const auto& field : line) list += field + " ";
        list += "\n";
    }
    ASSERT_EQ(write(listFd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    close(listFd);

    // two machines, as far as the list goes
    const std::vector<std::string> args{"--companies", listPath, "--parallel", "1"};
    std::string outs;
    for (const Ended& e : runTogether({args, args})) {
        EXPECT_EQ(e.exitCode, 0) << e.out;
        outs += e.out;
    }
    unlink(listPath);
    for (DmFixture* company : {&first, &second, &third}) {
        EXPECT_EQ(stored(*company), "20");
        const std::string ended = company->erp.name() + ": Cod de iesire 0";
        const auto at = outs.find(ended);
        ASSERT_NE(at, std::string::npos) << outs;
        EXPECT_EQ(outs.find(ended, at + 1), std::string::npos) << "run twice:\n" << outs;
    }
    EXPECT_EQ(standin.requests().size(), 3u * (1 + 1 + 20)) << "time, list and downloads each";
}
