// tarvelo-sync: the SPV retrieval run without a window, for a nightly job; one company, or the
// companies of a list.
// Summary log on standard output, detailed log on standard error; on a terminal, a one-line
// progress at the bottom of standard error (never in a redirected log, nor for a list).

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_login.h"
#include "cli/company_run.h"
#include "cli/company_runner.h"
#include "cli/night_report.h"
#include "data/central_budget.h"
#include "data/u_dmCon.h"
#include "platform/pg/connection.h"
#include "platform/time/clock.h"
#include "sync/spv_retrieval_run.h"

namespace {

class StreamLog : public retrieval::RunLog {
  public:
    explicit StreamLog(bool showProgress) : showProgress_(showProgress) {}
    ~StreamLog() override {
        if (!shown_.empty()) std::cerr << '\n' << std::flush;
    }
    void summary(const std::string& line) override {
        clearLine();
        std::cout << line << std::endl;
        redraw();
    }
    void detail(const std::string& line) override {
        clearLine();
        std::cerr << line << std::endl;
        redraw();
    }
    void progress(const retrieval::Progress& p) override {
        if (!showProgress_) return;
        shown_ = retrieval::progressText(p);
        redraw();
    }

  private:
    // The progress line stays below the log lines: it is wiped before each of them and drawn
    // again after.
    void clearLine() {
        if (!shown_.empty()) std::cerr << "\r\033[K" << std::flush;
    }
    void redraw() {
        if (!shown_.empty()) std::cerr << "\r\033[K" << shown_ << std::flush;
    }
    bool showProgress_;
    std::string shown_;
};

void usage() {
    std::cerr
        << "Usage: tarvelo-sync [--mode=certificate|oauth] SERVER DATABASE PORT OPERATOR PASSWORD\n"
           "       tarvelo-sync [--mode=certificate|oauth] --companies FILE [--parallel N]\n"
           "                    [--report DIR]\n"
           "  Fetches every new SPV message of the last 60 days into the ERP database.\n"
           "  PASSWORD \"-\" reads the operator's password from TARVELO_OPERATOR_PASSWORD.\n"
           "  --mode forces the access mode; by default it follows the operator's mapping.\n"
           "  --companies runs the companies of FILE, one a line: SERVER DATABASE PORT OPERATOR\n"
           "  [PASSWORD] (\"-\" or none: TARVELO_OPERATOR_PASSWORD); N at a time (default 2);\n"
           "  every line is prefixed by the company's database. --report writes\n"
           "  DIR/tarvelo-sync-YYYY-MM-DD.html and .xlsx.\n"
           "  TARVELO_ANAF_CALLS_PER_MINUTE paces the calls to ANAF (default 900);\n"
           "  TARVELO_ANAF_BUDGET=central takes them from one budget in the central database,\n"
           "  shared by every process that uses it.\n"
           "Exit: 0 done (messages postponed to the next day or expired at ANAF are named in the\n"
           "  summary, not failures); 1 the run stopped with an error; 2 bad arguments, login\n"
           "  refused, or the access has no rights in SPV for the company's tax id; 3 done, but\n"
           "  some messages could not be fetched; 4 another run is in progress. For a list: 0\n"
           "  when every company ended 0, else the first other status in the list's order.\n";
}

// --companies FILE [--parallel N] [--report DIR], each also as --name=value.
struct ListOptions {
    bool given = false;
    std::string file, reportDir;
    int parallel = 2;
};

// False when an option lacks its value, N is not a whole number of at least 1, or positional
// arguments stand beside --companies.
bool splitListOptions(std::vector<std::string>& rest, ListOptions& o) {
    std::vector<std::string> positional;
    bool parallelGiven = false, reportGiven = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        std::string name = rest[i], value;
        const bool known = name.rfind("--companies", 0) == 0 || name.rfind("--parallel", 0) == 0 ||
                           name.rfind("--report", 0) == 0;
        if (!known) {
            positional.push_back(name);
            continue;
        }
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (i + 1 < rest.size()) {
            value = rest[++i];
        } else {
            return false;
        }
        if (value.empty()) return false;
        if (name == "--companies") {
            o.given = true;
            o.file = value;
        } else if (name == "--parallel") {
            if (!cli::isPort(value) || std::stoi(value) < 1) return false;
            o.parallel = std::stoi(value);
            parallelGiven = true;
        } else if (name == "--report") {
            o.reportDir = value;
            reportGiven = true;
        } else {
            return false;
        }
    }
    rest = positional;
    if (!o.given) return !parallelGiven && !reportGiven;
    return positional.empty();
}

// The claims of one process on the companies of a shared list, on a central connection of its
// own. A company is named by its server, port and database; a claim left by a process that died
// is taken again after TARVELO_COMPANY_CLAIM_HOURS (default 6), longer than a company's run.
class CentralClaims {
  public:
    CentralClaims() {
        central_.settings() = data::centralSettings();
        central_.connect();
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        process_ = std::string(host) + "/" + std::to_string(getpid());
        if (const char* hours = std::getenv("TARVELO_COMPANY_CLAIM_HOURS"))
            if (const int h = std::atoi(hours); h > 0) timeout_ = std::chrono::hours(h);
    }
    bool claim(const cli::CompanyLine& c) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return data::central::claimCompany(central_, name(c), process_, timeout_);
    }
    void done(const cli::CompanyLine& c) {
        const std::lock_guard<std::mutex> lock(mutex_);
        data::central::companyDone(central_, name(c), process_);
    }

  private:
    static std::string name(const cli::CompanyLine& c) {
        return c.args[0] + ":" + c.args[2] + "/" + c.args[1];
    }
    std::mutex mutex_;
    platform::pg::Connection central_;
    std::string process_;
    std::chrono::seconds timeout_ = std::chrono::hours(6);
};

int runList(const cli::CommonOptions& options, const ListOptions& list) {
    std::vector<cli::CompanyLine> companies;
    try {
        companies = cli::readCompanyList(list.file);
    } catch (const cli::CompanyListError& e) {
        std::cerr << e.what() << std::endl;
        return cli::kExitRefused;
    }
    const auto started = platform::time::now();
    cli::CompaniesOptions run{.mode = options.mode, .parallel = list.parallel};
    // With the central budget, processes given the same list (on one machine or several) claim
    // each company once a night through the central database.
    std::unique_ptr<CentralClaims> claims;
    if (data::central::centralBudgetChosen()) {
        try {
            claims = std::make_unique<CentralClaims>();
        } catch (const std::exception& e) {
            std::cout << e.what() << std::endl;
            std::cerr << e.what() << std::endl;
            return cli::kExitFailed;
        }
        run.claim = [&](const cli::CompanyLine& c) { return claims->claim(c); };
        run.done = [&](const cli::CompanyLine& c) { claims->done(c); };
    }
    const auto outcomes = cli::runCompanies(companies, run, std::cout, std::cerr);
    int exitCode = cli::companiesExitCode(outcomes);
    if (!list.reportDir.empty()) {
        try {
            const auto files = cli::writeNightReport(list.reportDir, started, outcomes);
            std::cout << "Raport: " << files.html.string() << ", " << files.xlsx.string()
                      << std::endl;
        } catch (const std::exception& e) {
            std::cout << e.what() << std::endl;
            std::cerr << e.what() << std::endl;
            if (exitCode == 0) exitCode = cli::kExitFailed;
        }
    }
    return exitCode;
}

// A budget shared through the central database when TARVELO_ANAF_BUDGET asks for it, or none
// at all: never pacing alone instead. 0, or the exit code of a run that cannot start.
int useBudget() {
    try {
        data::central::useBudgetFromEnvironment(data::centralSettings());
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        std::cerr << e.what() << std::endl;
        return cli::kExitFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    cli::CommonOptions options = cli::splitCommonOptions(argc, argv);
    if (options.help) {
        usage();
        return 0;
    }
    ListOptions list;
    if (!splitListOptions(options.rest, list) || !cli::validMode(options)) {
        usage();
        return cli::kExitRefused;
    }
    // One budget for every company of the process, installed before any of them runs.
    if (const int refused = useBudget(); refused != 0) return refused;
    if (list.given) return runList(options, list);
    if (options.rest.size() != 5 || !cli::isPort(options.rest[2])) {
        usage();
        return cli::kExitRefused;
    }
    StreamLog log(isatty(STDERR_FILENO) == 1);
    return cli::runCompany(options.rest, options.mode, log).exitCode;
}
