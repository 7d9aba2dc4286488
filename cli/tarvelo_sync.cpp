// tarvelo-sync: the SPV retrieval run without a window, for a nightly job.
// Summary log on standard output, detailed log on standard error; on a terminal, a one-line
// progress at the bottom of standard error (never in a redirected log).

#include <unistd.h>

#include <clocale>
#include <iostream>
#include <memory>
#include <string>

#include "anaf/u_fProcAnaf.h"
#include "cli/cli_login.h"
#include "data/central_budget.h"
#include "data/oauth_token_life.h"
#include "data/u_dmCon.h"
#include "sync/spv_retrieval_run.h"

namespace {

constexpr int kExitNotFetched = 3;  // the run ended, but some messages could not be fetched
constexpr int kExitInProgress = 4;  // another run for the company was in progress; nothing done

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

// The operator's OAuth tokens that end within two weeks, where the nightly mail shows them; a
// database that cannot say is no reason to fail the run.
void warnOfEndingTokens(TdmCon& dm, StreamLog& log) {
    try {
        const auto lives = oauth_tokens::readTokenLives(dm.conQor, dm.glUser);
        for (const auto& warning : oauth_tokens::tokenWarnings(lives, platform::time::now()))
            log.summary(warning.text);
    } catch (const std::exception& e) {
        log.detail(e.what());
    }
}

void usage() {
    std::cerr
        << "Usage: tarvelo-sync [--mode=certificate|oauth] SERVER DATABASE PORT OPERATOR PASSWORD\n"
           "  Fetches every new SPV message of the last 60 days into the ERP database.\n"
           "  PASSWORD \"-\" reads the operator's password from TARVELO_OPERATOR_PASSWORD.\n"
           "  --mode forces the access mode; by default it follows the operator's mapping.\n"
           "  TARVELO_ANAF_CALLS_PER_MINUTE paces the calls to ANAF (default 900);\n"
           "  TARVELO_ANAF_BUDGET=central takes them from one budget in the central database,\n"
           "  shared by every process that uses it.\n"
           "Exit: 0 done (messages postponed to the next day or expired at ANAF are named in the\n"
           "  summary, not failures); 1 the run stopped with an error; 2 bad arguments, login\n"
           "  refused, or the access has no rights in SPV for the company's tax id; 3 done, but\n"
           "  some messages could not be fetched; 4 another run is in progress.\n";
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    const cli::CommonOptions options = cli::splitCommonOptions(argc, argv);
    if (options.help) {
        usage();
        return 0;
    }
    if (options.rest.size() != 5 || !cli::validMode(options) || !cli::isPort(options.rest[2])) {
        usage();
        return cli::kExitRefused;
    }

    auto dm = std::make_unique<TdmCon>();
    auto anaf = std::make_unique<TfProcAnaf>(*dm);
    fProcAnaf = anaf.get();

    // A budget shared through the central database, or none at all: never pacing alone instead.
    try {
        auto central = dm->conQorGen.settings();
        central.applicationName = data::applicationTitle();
        data::central::useBudgetFromEnvironment(central);
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        std::cerr << e.what() << std::endl;
        return cli::kExitFailed;
    }

    try {
        cli::login(*dm, options.rest, options.mode);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return cli::kExitRefused;
    }
    if (dm->glEuCuiNum.empty()) {
        std::cerr << "Codul fiscal al firmei (tabela eu) lipseste." << std::endl;
        return cli::kExitRefused;
    }

    StreamLog log(isatty(STDERR_FILENO) == 1);
    retrieval::SpvRetrievalRun run(*dm, *anaf, log, {.emptyPeriodIsNothingNew = true});
    int exitCode = 0;
    try {
        run.run();
        exitCode = run.notFetched() > 0 ? kExitNotFetched : 0;
    } catch (const retrieval::RunInProgress& e) {
        log.summary(e.what());
        log.detail(e.what());
        exitCode = kExitInProgress;
    } catch (const retrieval::NoSpvRights& e) {
        log.summary(e.what());
        log.detail(e.what());
        exitCode = cli::kExitRefused;
    } catch (const std::exception& e) {
        // the summary is what a nightly job mails: the reason belongs there too
        log.summary(e.what());
        log.detail(e.what());
        exitCode = cli::kExitFailed;
    }
    warnOfEndingTokens(*dm, log);
    return exitCode;
}
