// Benchmark, not a test: a night's retrieval as the internet and ANAF's limit shape it. The
// stand-in answers every call LATENCY ms late and lets through at most B calls a minute for the
// whole application (429 beyond); tarvelo-sync is paced at the rate whose opening burst stays
// within B (TARVELO_ANAF_CALLS_PER_MINUTE = B * 10 / 11, as 900 is for ANAF's 1,000), so a run
// cannot take less than about calls / B.
//   - wan: one company with MESSAGES new messages, tarvelo-sync as the crontab runs it;
//   - companies: COMPANIES companies of MESSAGES each, one ERP database apiece, fetched by two
//     `tarvelo-sync --companies` processes at once on two parts of the list (two machines, as far
//     as ANAF can tell), their calls taken from one budget in the central database. The first
//     part holds FIRST companies (half, unless given): with unequal parts, the process left alone
//     takes the whole budget, so the whole still ends in about calls / B.
// Each round prints its time against calls / B, the calls refused, whether every message was
// stored once, and the peak memory of each process.
// Needs the sandbox PostgreSQL (PGHOST/PGPORT or build/test-pg) and the test certificates
// (build/test-certs); tools/bench starts both.
//
//   build/bin/night_bench wan [MESSAGES [B [LATENCY]]]                defaults 10000 1200 80
//   build/bin/night_bench companies [COMPANIES [MESSAGES [B [LATENCY [FIRST]]]]]
//                                                             defaults 50 200 1200 80 COMPANIES/2
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/dm_fixture.h"
#include "support/standin_process.h"
#include "support/test_database.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::TestDatabase;

struct Round {
    int budgetPerMinute = 1200;  // B, the stand-in's limit for the whole application
    int latencyMs = 80;
    int clientPerMinute() const { return budgetPerMinute * 10 / 11; }
};

struct Ended {
    int exitCode = -1;
    double seconds = 0, peakMiB = 0;
    std::string outPath;
};

// tarvelo-sync processes started together, each with its arguments; each one's exit status, time
// and peak memory as it ends. Their output goes to files under `dir`, kept for a failed round.
std::vector<Ended> runTogether(const std::vector<std::vector<std::string>>& commandLines,
                               const std::string& dir) {
    std::fflush(stdout);
    const auto t0 = Clock::now();
    std::map<pid_t, size_t> running;
    std::vector<Ended> ended(commandLines.size());
    for (size_t i = 0; i < commandLines.size(); ++i) {
        std::vector<std::string> all{std::string(TARVELO_BINARY_DIR) + "/bin/tarvelo-sync"};
        all.insert(all.end(), commandLines[i].begin(), commandLines[i].end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ended[i].outPath = dir + "/tarvelo-sync-" + std::to_string(i + 1) + ".out";
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(ended[i].outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        running[pid] = i;
    }
    while (!running.empty()) {
        int status = 0;
        rusage usage{};
        const pid_t pid = wait4(-1, &status, 0, &usage);
        if (pid < 0) break;
        const auto it = running.find(pid);
        if (it == running.end()) continue;
        Ended& e = ended[it->second];
        e.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        e.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        e.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
        running.erase(it);
    }
    return ended;
}

std::string tail(const std::string& path, size_t bytes = 3000) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// Messages stored, and how many distinct ones: equal when none was stored twice.
std::pair<long, long> storedOnce(TestDatabase& erp) {
    const auto row =
        erp.rows("SELECT count(*), count(DISTINCT msg_id) FROM anaf_e_fact_msg_toate").front();
    return {std::stol(row[0]), std::stol(row[1])};
}

// The figures every round prints: the time against the budget's, and what the stand-in refused.
bool printBudget(const testsupport::StandinProcess& standin, const Round& round, double seconds) {
    const auto counts = standin.rateLimit();
    const long served = counts["served"].get<long>(), refused = counts["refused"].get<long>();
    const double budgetSeconds = 60.0 * static_cast<double>(served) / round.budgetPerMinute;
    std::printf("  calls to ANAF %ld, answered 429: %ld\n", served, refused);
    std::printf(
        "  whole run %.1f s; the budget alone allows %ld calls in %.1f s: %.3f times that (goal: "
        "at most 1.1)\n",
        seconds, served, budgetSeconds, seconds / budgetSeconds);
    return refused == 0;
}

std::string makeDir() {
    std::string dir = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    dir += "/night-bench.XXXXXX";
    if (!mkdtemp(dir.data())) throw std::runtime_error("cannot make a folder under " + dir);
    return dir;
}

void useStandin(const testsupport::StandinProcess& standin, const Round& round) {
    standin.exportEnvironment();
    setenv("TARVELO_ANAF_CALLS_PER_MINUTE", std::to_string(round.clientPerMinute()).c_str(), 1);
}

int wan(int messages, const Round& round) {
    std::printf(
        "WAN round: %d new messages, every answer %d ms late, at most %d calls a minute at the "
        "stand-in, tarvelo-sync paced at %d a minute\n",
        messages, round.latencyMs, round.budgetPerMinute, round.clientPerMinute());
    testsupport::StandinOptions options;
    options.messages = messages;
    options.latencyMs = round.latencyMs;
    options.rateLimit = std::to_string(round.budgetPerMinute) + "/60";
    testsupport::StandinProcess standin(options);
    useStandin(standin, round);
    testsupport::DmFixture company;  // OAuth mode: the demo operator's mapping
    testsupport::useAsCentralDatabase(company.central);
    const std::string dir = makeDir();

    const Ended run = runTogether({company.commandLine("ana.popescu", "demo123")}, dir).front();
    const auto [stored, distinct] = storedOnce(company.erp);
    std::printf(
        "  tarvelo-sync exit %d, %ld messages stored (%ld distinct), peak memory %.1f MiB\n",
        run.exitCode, stored, distinct, run.peakMiB);
    const bool withinBudget = printBudget(standin, round, run.seconds);
    if (run.exitCode != 0 || stored != messages || distinct != messages || !withinBudget) {
        std::fprintf(stderr, "WAN round failed; tarvelo-sync's output ends:\n%s\n",
                     tail(run.outPath).c_str());
        return 1;
    }
    std::filesystem::remove_all(dir);
    return 0;
}

// A list of companies as `tarvelo-sync --companies` reads it, readable by its owner only.
std::string writeList(const std::string& path,
                      const std::vector<std::unique_ptr<TestDatabase>>& erps, size_t from,
                      size_t to) {
    std::string text = "# SERVER DATABASE PORT OPERATOR PASSWORD\n";
    for (size_t i = from; i < to; ++i) {
        const auto s = erps[i]->settings();
        text += s.host + " " + s.database + " " + std::to_string(s.port) + " ana.popescu demo123\n";
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write " + path);
    close(fd);
    return path;
}

int companies(int count, int messages, int firstPart, const Round& round) {
    std::printf(
        "Many companies round: %d companies of %d new messages, two tarvelo-sync --companies "
        "processes on lists of %d and %d of them, one budget in the central database; every "
        "answer %d ms late, at most %d calls a minute at the stand-in, paced at %d a minute\n",
        count, messages, firstPart, count - firstPart, round.latencyMs, round.budgetPerMinute,
        round.clientPerMinute());
    testsupport::StandinOptions options;
    options.messages = 0;
    options.latencyMs = round.latencyMs;
    options.rateLimit = std::to_string(round.budgetPerMinute) + "/60";
    testsupport::StandinProcess standin(options);
    useStandin(standin, round);

    // Each company its ERP database and its fiscal code, and its messages at the stand-in: mostly
    // supplier invoices, as an accounting firm's clients get them.
    auto t0 = Clock::now();
    TestDatabase central(TestDatabase::Kind::Central, true);
    std::vector<std::unique_ptr<TestDatabase>> erps;
    for (int i = 0; i < count; ++i) {
        erps.push_back(std::make_unique<TestDatabase>(TestDatabase::Kind::Erp, true));
        const std::string cif = std::to_string(30000000 + 1000 * i + 17);
        erps.back()->exec("UPDATE eu SET cod_cci = 'RO' || $1", {platform::pg::Value(cif)});
        const int sent = messages / 5, errors = messages / 20, notes = messages / 20;
        standin.addMessages(messages - sent - errors - notes, "FACTURA PRIMITA", cif);
        standin.addMessages(sent, "FACTURA TRIMISA", cif);
        standin.addMessages(errors, "ERORI FACTURA", cif);
        standin.addMessages(notes, "MESAJ CUMPARATOR PRIMIT", cif);
    }
    std::printf("  (%d ERP databases and their messages made in %.0f s)\n", count,
                std::chrono::duration<double>(Clock::now() - t0).count());
    testsupport::useAsCentralDatabase(central);
    setenv("TARVELO_ANAF_BUDGET", "central", 1);

    const std::string dir = makeDir();
    const size_t split = static_cast<size_t>(firstPart);
    const auto first = writeList(dir + "/first-part", erps, 0, split);
    const auto second = writeList(dir + "/second-part", erps, split, erps.size());
    t0 = Clock::now();
    const auto ended = runTogether({{"--companies", first}, {"--companies", second}}, dir);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    bool ok = true;
    for (size_t i = 0; i < ended.size(); ++i) {
        std::printf("  process %zu: exit %d after %.1f s, peak memory %.1f MiB\n", i + 1,
                    ended[i].exitCode, ended[i].seconds, ended[i].peakMiB);
        if (ended[i].exitCode != 0) {
            std::fprintf(stderr, "process %zu's output ends:\n%s\n", i + 1,
                         tail(ended[i].outPath).c_str());
            ok = false;
        }
    }
    int complete = 0;
    for (auto& erp : erps) {
        const auto [stored, distinct] = storedOnce(*erp);
        complete += stored == messages && distinct == messages;
    }
    std::printf("  companies with every message stored once: %d of %d\n", complete, count);
    ok = printBudget(standin, round, seconds) && ok && complete == count;
    unsetenv("TARVELO_ANAF_BUDGET");
    if (!ok) {
        std::fprintf(stderr, "Many companies round failed; the outputs are in %s\n", dir.c_str());
        return 1;
    }
    std::filesystem::remove_all(dir);
    return 0;
}

int number(int argc, char* argv[], int at, int fallback) {
    return argc > at ? std::atoi(argv[at]) : fallback;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string round = argc > 1 ? argv[1] : "";
    Round r;
    if (round == "wan") {
        const int messages = number(argc, argv, 2, 10000);
        r.budgetPerMinute = number(argc, argv, 3, r.budgetPerMinute);
        r.latencyMs = number(argc, argv, 4, r.latencyMs);
        if (messages > 0 && r.budgetPerMinute >= 11 && r.latencyMs >= 0) return wan(messages, r);
    } else if (round == "companies") {
        const int count = number(argc, argv, 2, 50), messages = number(argc, argv, 3, 200);
        r.budgetPerMinute = number(argc, argv, 4, r.budgetPerMinute);
        r.latencyMs = number(argc, argv, 5, r.latencyMs);
        const int first = number(argc, argv, 6, count / 2);
        if (count >= 2 && messages >= 20 && r.budgetPerMinute >= 11 && r.latencyMs >= 0 &&
            first >= 1 && first < count)
            return companies(count, messages, first, r);
    }
    std::fprintf(stderr,
                 "usage: %s wan [MESSAGES [B [LATENCY_MS]]]\n"
                 "       %s companies [COMPANIES [MESSAGES [B [LATENCY_MS [FIRST]]]]]\n",
                 argv[0], argv[0]);
    return 2;
}
