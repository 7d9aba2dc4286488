/*
 * Runs one company's retrieval from login to outcome for tarvelo-sync. runCompany builds its own
 * TdmCon and TfProcAnaf, logs in, and refuses a company without a tax id. It then runs retrieve
 * and warns of ending tokens. Every path ends through finish, which stamps the exit code and the
 * elapsed time. FailureKeepingLog sits between the run and the caller's log so that each failed
 * message's reason also lands in outcome.failures.
 */
#include "cli/company_run.h"

#include <exception>
#include <memory>

#include "anaf/u_fProcAnaf.h"
#include "cli/cli_login.h"
#include "data/oauth_token_life.h"
#include "data/u_dmCon.h"
#include "platform/time/clock.h"

namespace cli {

namespace {

// Passes everything on and keeps each failed message's reason for the outcome.
class FailureKeepingLog : public retrieval::RunLog {
  public:
    // Holds references to the caller's log and to the outcome's failure list. Both must outlive
    // it; here both outlive the retrieve call that makes it.
    FailureKeepingLog(retrieval::RunLog& inner, std::vector<std::string>& failures)
        : inner_(inner), failures_(failures) {}
    void summary(const std::string& line) override { inner_.summary(line); }
    void detail(const std::string& line) override { inner_.detail(line); }
    void clearSummary() override { inner_.clearSummary(); }
    void processEvents() override { inner_.processEvents(); }
    void progress(const retrieval::Progress& p) override { inner_.progress(p); }
    bool stopRequested() override { return inner_.stopRequested(); }
    void messageFailed(const std::string& id, const std::string& reason) override {
        failures_.push_back(id + ": " + reason);
        inner_.messageFailed(id, reason);
    }

  private:
    retrieval::RunLog& inner_;
    std::vector<std::string>& failures_;
};

// The operator's OAuth tokens that end within two weeks, where the nightly mail shows them; a
// database that cannot say is no reason to fail the run.
void warnOfEndingTokens(TdmCon& dm, retrieval::RunLog& log) {
    // Token warnings are advisory. A failure to read token lives goes only to the detailed log and
    // never changes the exit code.
    try {
        const auto lives = oauth_tokens::readTokenLives(dm.conQor, dm.glUser);
        for (const auto& warning : oauth_tokens::tokenWarnings(lives, platform::time::now()))
            log.summary(warning.text);
    } catch (const std::exception& e) {
        log.detail(e.what());
    }
}

int retrieve(TdmCon& dm, TfProcAnaf& anaf, CompanyOutcome& outcome, retrieval::RunLog& log) {
    FailureKeepingLog keeping(log, outcome.failures);
    retrieval::SpvRetrievalRun run(dm, anaf, keeping, {.emptyPeriodIsNothingNew = true});
    int exitCode = 0;
    // Records a run that ended in an exception: the reason goes to both logs and to failures, and
    // the exit code is chosen by the exception's kind.
    const auto ended = [&](const std::exception& e, int code) {
        // the summary is what a nightly job mails: the reason belongs there too
        log.summary(e.what());
        log.detail(e.what());
        outcome.failures.push_back(e.what());
        exitCode = code;
    };
    try {
        run.run();
        // A run that finished but left messages unfetched exits with kExitNotFetched rather than
        // 0.
        exitCode = run.notFetched() > 0 ? kExitNotFetched : 0;
    } catch (const retrieval::RunInProgress& e) {
        ended(e, kExitInProgress);
    } catch (const retrieval::NoSpvRights& e) {
        ended(e, kExitRefused);
    } catch (const std::exception& e) {
        ended(e, kExitFailed);
    }
    // Read after the try, so the counts are reported even when the run stopped with an exception.
    outcome.counts = run.completeness();
    return exitCode;
}

}  // namespace

CompanyOutcome runCompany(const std::vector<std::string>& args, const std::string& mode,
                          retrieval::RunLog& log) {
    CompanyOutcome outcome;
    // Taken from the arguments, so the report can name the database even when the login fails.
    outcome.database = args.size() > 1 ? args[1] : std::string();
    outcome.start = platform::time::now();
    // A steady clock times the duration, so wall-clock changes cannot distort it. start keeps the
    // wall time for the report.
    const auto began = std::chrono::steady_clock::now();
    const auto finish = [&](int exitCode) {
        outcome.exitCode = exitCode;
        outcome.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        return outcome;
    };

    auto dm = std::make_unique<TdmCon>();
    // The client is given *dm. dm is declared first, so it is destroyed last and outlives the
    // client.
    auto anaf = std::make_unique<TfProcAnaf>(*dm);
    try {
        login(*dm, args, mode);
    } catch (const std::exception& e) {
        log.detail(e.what());
        outcome.failures.push_back(e.what());
        return finish(kExitRefused);
    }
    outcome.fiscalCode = dm->glEuCuiNum;
    outcome.accessMode = dm->glUseAnafAPI ? "OAuth" : "certificat";
    if (dm->glEuCuiNum.empty()) {
        const std::string text = "Codul fiscal al firmei (tabela eu) lipseste.";
        log.detail(text);
        outcome.failures.push_back(text);
        return finish(kExitRefused);
    }
    const int exitCode = retrieve(*dm, *anaf, outcome, log);
    // Runs after retrieval whatever its exit code, but not after a refused login or a missing tax
    // id.
    warnOfEndingTokens(*dm, log);
    return finish(exitCode);
}

}  // namespace cli
