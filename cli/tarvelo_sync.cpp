// tarvelo-sync: the SPV retrieval run without a window, for a nightly job; one company, or the
// companies of a list.
// Summary log on standard output, detailed log on standard error; on a terminal, a one-line
// progress at the bottom of standard error (never in a redirected log, nor for a list).

#include <unistd.h>

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_login.h"
#include "cli/company_run.h"
#include "cli/company_runner.h"
#include "cli/night_report.h"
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

int runList(const cli::CommonOptions& options, const ListOptions& list) {
    std::vector<cli::CompanyLine> companies;
    try {
        companies = cli::readCompanyList(list.file);
    } catch (const cli::CompanyListError& e) {
        std::cerr << e.what() << std::endl;
        return cli::kExitRefused;
    }
    const auto started = platform::time::now();
    const auto outcomes = cli::runCompanies(
        companies, {.mode = options.mode, .parallel = list.parallel}, std::cout, std::cerr);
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
    if (list.given) return runList(options, list);
    if (options.rest.size() != 5 || !cli::isPort(options.rest[2])) {
        usage();
        return cli::kExitRefused;
    }
    StreamLog log(isatty(STDERR_FILENO) == 1);
    return cli::runCompany(options.rest, options.mode, log).exitCode;
}
