// tarvelo-sync as a process against the stand-in's faults and a real database: whatever a fault
// does to one run, the next clean run leaves every message of the mailbox stored exactly once,
// with the archive's bytes as served.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/time/clock.h"
#include "support/retrieval_fixture.h"

using testsupport::RetrievalFixture;
using testsupport::StandinProcess;

namespace {

const std::string kList = "/prod/FCTEL/rest/listaMesajePaginatieFactura";
const std::string kDownload = "/prod/FCTEL/rest/descarcare";

// The result of one finished run. exitCode keeps its -1 when waitpid reports a signal instead of a
// normal exit, and signal stays 0 when the process exited normally.
struct Outcome {
    int exitCode = -1;  // -1: ended by a signal
    int signal = 0;
    std::string out, err;
};

// Reads a whole output file byte for byte. SyncProcess::wait calls it only after the process has
// ended, so the file is complete.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One tarvelo-sync started in the background, its streams in files.
class SyncProcess {
  public:
    // The constructor only starts the process. The caller must call wait() exactly once to reap
    // it, collect its output and delete the two files.
    SyncProcess(const std::vector<std::string>& args, const std::string& stallSeconds) {
        // The counter and the pid together make every file name distinct within one test. The
        // second process of TwoRunsAtOnce therefore never writes into the first one's files.
        static int serial = 0;
        const std::string base = std::string(TARVELO_BINARY_DIR) + "/fault-matrix-" +
                                 std::to_string(getpid()) + "-" + std::to_string(++serial);
        outFile_ = base + ".out";
        errFile_ = base + ".err";
        const std::string exe = std::string(TARVELO_BINARY_DIR) + "/bin/tarvelo-sync";
        pid_ = fork();
        if (pid_ == 0) {
            // Both streams are redirected before exec in the child. If redirection or exec fails,
            // the child ends with 127, so the parent sees that as the exit code rather than a
            // hang.
            if (!freopen(outFile_.c_str(), "w", stdout) || !freopen(errFile_.c_str(), "w", stderr))
                _exit(127);
            // An empty value leaves the variable as inherited. The test unsets it at the start, so
            // clean runs have no stall limit set.
            if (!stallSeconds.empty())
                setenv("TARVELO_HTTP_STALL_SECONDS", stallSeconds.c_str(), 1);
            // argv[0] is the executable's path, followed by the case's arguments and the null
            // terminator that execv needs.
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    // A SIGKILL gives the program no chance to clean up. wait() is still needed afterwards to reap
    // the process and read its files.
    void kill() const { ::kill(pid_, SIGKILL); }
    // Blocks until the child ends. WIFEXITED and WIFSIGNALED decide which of exitCode and signal
    // gets set. The output files are read and then removed.
    Outcome wait() {
        Outcome o;
        int status = 0;
        waitpid(pid_, &status, 0);
        if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
        o.out = slurp(outFile_);
        o.err = slurp(errFile_);
        std::remove(outFile_.c_str());
        std::remove(errFile_.c_str());
        return o;
    }

  private:
    pid_t pid_ = -1;
    std::string outFile_, errFile_;
};

int downloads(const StandinProcess& standin) {
    int n = 0;
    for (const auto& r : standin.requests()) n += r["path"] == kDownload;
    return n;
}

// Polls every 50 ms for at most 60 seconds and returns without failing on timeout. A slow run is
// then killed or cut later than intended rather than reported here.
void waitForDownloads(const StandinProcess& standin, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (downloads(standin) < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Counts the lines that contain part. For example, "a\nx(GetMesajToate y\nb" with part
// "(GetMesajToate" gives 1.
int linesWith(const std::string& text, const std::string& part) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
}

// Chooses what the loop does between starting the faulted run and collecting its outcome.
enum class Action {
    None,
    KillMidPage,    // SIGKILL once a few downloads have gone out
    DatabaseLost,   // the run's database connection ends once a few downloads have gone out
    TwoRunsAtOnce,  // a second process started right after the first
};

// Cases that give only a name, faults and an exit code take the defaults: oauth mode, no action,
// no stall setting and no extra check.
struct Case {
    std::string name;
    std::vector<nlohmann::json> faults;
    // The loop compares the exit code only when this value is 0 or more.
    int exitCode;  // of the faulted run; -1 for a killed one
    std::string mode = "oauth";
    Action action = Action::None;
    std::string stallSeconds;  // TARVELO_HTTP_STALL_SECONDS of the faulted run
    std::function<void(const Outcome&, const StandinProcess&)> check;
};

// Each helper sets "path" on its own copy of the fault, leaving the caller's JSON untouched.
nlohmann::json onDownload(nlohmann::json fault) {
    fault["path"] = kDownload;
    return fault;
}
nlohmann::json onList(nlohmann::json fault) {
    fault["path"] = kList;
    return fault;
}
nlohmann::json onTime(nlohmann::json fault) {
    fault["path"] = "/api/Time";
    return fault;
}
// Delays each download by 250 ms for up to 1000 downloads. This keeps a run alive long enough for
// the kill, the cut database connection or the second start to land in the middle of it.
const nlohmann::json kSlowDownloads = onDownload({{"delayMs", 250}, {"times", 1000}});

// Checks that the summary line reports exactly count messages not fetched, and that stderr
// contains the text ", id mesaj = 30000000".
void expectNotFetched(const Outcome& o, int count) {
    EXPECT_NE(o.out.find("Nr. mesaje nepreluate (erori) = " + std::to_string(count)),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.err.find(", id mesaj = 30000000"), std::string::npos) << o.err;
}

}  // namespace

TEST(SyncFaultMatrix, AfterEveryFaultACleanRunStoresEachMessageOnceWithItsBytes) {
    testsupport::StandinOptions options;
    options.messages = 12;
    options.pageSize = 5;  // three pages
    RetrievalFixture f(options);
    // Every program started below inherits these variables, so each one uses the sandbox as its
    // central database.
    const auto address = testsupport::sandboxAddress();
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
    // Clears any stall limit from the environment so that only a case's own stallSeconds sets one.
    unsetenv("TARVELO_HTTP_STALL_SECONDS");
    // Every run reuses these login arguments, with the case's --mode flag placed in front.
    const auto login = f.db.commandLine("ana.popescu", "demo123");

    // The mailbox as the stand-in serves it: every message and its archive's bytes.
    std::map<std::string, std::string> served;  // "data_creare/id" -> archive bytes
    {
        using namespace std::chrono;
        // The window reaches 60 days back plus one minute, up to now. pages starts at 1 and is
        // replaced by the first reply's numar_total_pagini, so with 3 pages the loop runs pages 1,
        // 2 and 3.
        const auto now = platform::time::localNow();
        const auto start = now - hours(24 * 60) + minutes(1);
        for (int page = 1, pages = 1; page <= pages; ++page) {
            const AnafReply r = f.anaf->GetListaMesajeCuPagApi("prod", start, now, "41801234",
                                                               std::to_string(page));
            const auto json = nlohmann::json::parse(r.content);
            pages = json["numar_total_pagini"].get<int>();
            for (const auto& m : json["mesaje"]) {
                const SpvMessage message{m["id"],      m["id_solicitare"], m["cif"],
                                         m["detalii"], m["tip"],           m["data_creare"]};
                // The key uses the same creation/id form as the SQL expression msg_data_creare ||
                // '/' || msg_id below, so stored rows can be looked up directly.
                served[message.creation + "/" + message.id] =
                    f.anaf->FetchSpvArchive(SpvFamily::Toate, true, {"test", message, ""})
                        .archive.zip;
            }
        }
    }
    // Twelve distinct keys means no two messages share a creation/id pair, so the map holds the
    // whole mailbox.
    ASSERT_EQ(served.size(), 12u);

    const std::vector<Case> cases = {
        {"download refused (403) every time stops the run after a few",
         {onDownload({{"status", 403}, {"times", 1000}})},
         1,
         "oauth",
         Action::None,
         {},
         [](const Outcome& o, const StandinProcess& s) {
             // Exactly 3 download requests: the run gives up after the third refusal instead of
             // trying all 12.
             EXPECT_EQ(downloads(s), 3);
             EXPECT_NE(o.out.find("Descarcarea a fost oprita"), std::string::npos) << o.out;
         }},
        {"download refused (403) once, certificate mode",
         {onDownload({{"status", 403}})},
         3,
         "certificate",
         Action::None,
         {},
         [](const Outcome& o, const StandinProcess&) { expectNotFetched(o, 1); }},
        {"download 429 twice",
         {onDownload({{"status", 429}, {"times", 2}})},
         3,
         "oauth",
         Action::None,
         {},
         [](const Outcome& o, const StandinProcess&) { expectNotFetched(o, 2); }},
        {"download 500", {onDownload({{"status", 500}, {"body", "eroare interna"}})}, 3},
        {"download JSON eroare with 200", {onDownload({{"eroare", "Nu aveti drept"}})}, 3},
        {"download HTML with 200",
         {onDownload({{"contentType", "text/html"}, {"body", "<html>mentenanta</html>"}})},
         3},
        {"ZIP with 1 entry", {onDownload({{"zip", "one"}})}, 3},
        {"ZIP with 3 entries", {onDownload({{"zip", "three"}})}, 3},
        {"corrupt ZIP", {onDownload({{"zip", "corrupt"}})}, 3},
        {"truncated ZIP",
         {onDownload({{"contentType", "application/zip"},
                      {"body", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10)}})},
         3},
        {"oversized answer",
         {onDownload({{"gzipBytes", 300000000}, {"contentType", "application/zip"}})},
         3},
        // the client sends a request again once when a kept connection turns out closed
        {"dropped connection on a download", {onDownload({{"drop", true}, {"times", 2}})}, 3},
        {"download stalls past the stall limit",
         {onDownload({{"delayMs", 4000}})},
         3,
         "oauth",
         Action::None,
         "1"},
        {"list 500", {onList({{"status", 500}, {"body", "boom"}})}, 1},
        {"list HTML", {onList({{"contentType", "text/html"}, {"body", "<html></html>"}})}, 1},
        {"list without numar_total_pagini", {onList({{"body", R"({"mesaje":[]})"}})}, 1},
        {"list without mesaje", {onList({{"body", R"({"numar_total_pagini":1})"}})}, 1},
        {"list whose mesaje is not an array",
         {onList({{"body", R"({"mesaje":{},"numar_total_pagini":1})"}})},
         1},
        {"page count changing between pages", {onList({{"pages", 2}})}, 0},
        {"empty period is a run with nothing new",
         {onList({{"eroare", "Nu exista mesaje in intervalul selectat"}})},
         0,
         "oauth",
         Action::None,
         {},
         [](const Outcome& o, const StandinProcess&) {
             // An "empty period" answer counts as a run with nothing new, which is why this case
             // expects exit 0.
             EXPECT_NE(o.out.find("Nu sunt mesaje noi de preluat."), std::string::npos) << o.out;
             // stderr must still show the insert procedure being reached.
             EXPECT_NE(o.err.find(" - PgSQL_InsAnafEfactMsg"), std::string::npos) << o.err;
         }},
        {"time service down", {onTime({{"drop", true}})}, 0},
        {"time service answering garbage",
         {onTime({{"contentType", "text/plain"}, {"body", "garbage"}})},
         0},
        {"SIGKILL mid-page", {kSlowDownloads}, -1, "oauth", Action::KillMidPage},
        {"database lost mid-run",
         {kSlowDownloads},
         1,
         "certificate",
         Action::DatabaseLost,
         {},
         [](const Outcome& o, const StandinProcess& s) {
             // one message, and not one download more
             EXPECT_LE(downloads(s), 4);
             // No line of output names (GetMesajToate after the database connection is lost.
             EXPECT_EQ(linesWith(o.out, "(GetMesajToate"), 0) << o.out;
         }},
        {"two runs at once", {kSlowDownloads}, 0, "oauth", Action::TwoRunsAtOnce},
    };

    // every case with downloads overlapping (the default) and one at a time
    for (const Case& c : cases)
        for (const char* parallel : {"4", "1"}) {
            // Each case runs twice, first with 4 downloads at once and then with 1, and the trace
            // names which pass failed.
            SCOPED_TRACE(c.name + std::string(", downloads at once: ") + parallel);
            setenv("TARVELO_ANAF_PARALLEL", parallel, 1);
            // Empties the message tables and the ledger so that every case starts from nothing.
            // The clean run must then store all 12 messages itself.
            f.db.erp.exec(
                "DELETE FROM anaf_e_fact_msg; DELETE FROM anaf_e_fact_furn_msg;"
                " DELETE FROM anaf_e_fact_msg_toate; DELETE FROM tarvelo.registru_mesaje");
            // Every case fetches the whole mailbox again: each starts a day of its own, with none
            // of ANAF's 10 downloads a message spent.
            for (const auto& entry : served)
                f.standin.spendDownloads(entry.first.substr(entry.first.find('/') + 1), 0);
            // Faults and the log are cleared before this case's faults are added, so no earlier
            // case's faults or requests leak in.
            f.standin.clearFaults();
            f.standin.clearLog();
            for (const auto& fault : c.faults) f.standin.fault(fault);

            auto args = login;
            // The mode flag goes first, ahead of the login arguments.
            args.insert(args.begin(), "--mode=" + c.mode);
            SyncProcess run(args, c.stallSeconds);
            Outcome faulted;
            switch (c.action) {
                case Action::None:
                    faulted = run.wait();
                    break;
                case Action::KillMidPage:
                    // Kills the run once 3 downloads are seen, while it is still inside a page of
                    // 5.
                    waitForDownloads(f.standin, 3);
                    run.kill();
                    faulted = run.wait();
                    EXPECT_EQ(faulted.signal, SIGKILL);
                    break;
                case Action::DatabaseLost:
                    // After 2 downloads, ends every connection to the ERP database whose
                    // application_name is 'Tarvelo', sparing the test's own connection.
                    waitForDownloads(f.standin, 2);
                    f.db.erp.exec(
                        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                        " WHERE datname = $1 AND application_name = 'Tarvelo' AND pid <> "
                        "pg_backend_pid()",
                        {f.db.erp.name()});
                    faulted = run.wait();
                    break;
                case Action::TwoRunsAtOnce: {
                    // The second run starts only after the first has made at least one download.
                    // The second must stop with exit 4 and "este in curs", while the first still
                    // makes all 12 downloads by itself.
                    waitForDownloads(f.standin, 1);
                    SyncProcess second(args, c.stallSeconds);
                    const Outcome other = second.wait();
                    faulted = run.wait();
                    EXPECT_EQ(other.exitCode, 4) << other.out << other.err;
                    EXPECT_NE(other.out.find("este in curs"), std::string::npos) << other.out;
                    EXPECT_EQ(downloads(f.standin), 12);
                    break;
                }
            }
            // A killed run has no exit code, so cases with -1 skip this comparison.
            if (c.exitCode >= 0) {
                EXPECT_EQ(faulted.exitCode, c.exitCode) << faulted.out << faulted.err;
            }
            if (c.check) c.check(faulted, f.standin);

            f.standin.clearFaults();
            // The clean run has no faults and no stall limit, and it must end with exit 0 whatever
            // the faulted run left behind.
            const Outcome clean = SyncProcess(args, {}).wait();
            EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;

            const auto rows = f.db.erp.rows(
                "SELECT msg_data_creare || '/' || msg_id, encode(msg_zip, 'hex')"
                " FROM anaf_e_fact_msg_toate");
            // Three checks together prove the stored set equals the served set exactly: the row
            // count matches, every key is in served, and each key is seen once.
            EXPECT_EQ(rows.size(), served.size());
            std::map<std::string, int> seen;
            for (const auto& row : rows) {
                ++seen[row[0]];
                const auto it = served.find(row[0]);
                if (it == served.end()) {
                    ADD_FAILURE() << "a message the mailbox does not hold: " << row[0];
                    continue;
                }
                // Lower-case hex to match encode(..., 'hex'). For example, the byte 0x4B becomes
                // "4" then "b".
                std::string hex;
                for (unsigned char ch : it->second) {
                    static const char* digits = "0123456789abcdef";
                    hex += digits[ch >> 4];
                    hex += digits[ch & 15];
                }
                EXPECT_TRUE(row[1] == hex) << "archive differs from the one served: " << row[0];
            }
            // A key stored twice shows up here even when the row count happens to match.
            for (const auto& [key, times] : seen) EXPECT_EQ(times, 1) << key;
        }
    // Removes the setting so that later tests in the same process do not inherit it.
    unsetenv("TARVELO_ANAF_PARALLEL");
}
