// tarvelo-sync: the SPV retrieval run without a window, for a nightly job.
// Summary log on standard output, detailed log on standard error.

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"
#include "data/u_login.h"
#include "sync/spv_retrieval_run.h"

namespace {

constexpr int kExitStopped = 1;     // the run started and stopped with an error
constexpr int kExitLogin = 2;       // bad arguments or the login failed
constexpr int kExitNotFetched = 3;  // the run ended, but some messages could not be fetched
constexpr int kExitInProgress = 4;  // another run for the company was in progress; nothing done

class StreamLog : public retrieval::RunLog {
  public:
    void summary(const std::string& line) override { std::cout << line << std::endl; }
    void detail(const std::string& line) override { std::cerr << line << std::endl; }
};

// A port is written in digits alone: " 5432" or "5432 " is a typing slip, not a port.
bool isPort(const std::string& text) {
    return !text.empty() && text.size() <= 5 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

void usage() {
    std::cerr
        << "Usage: tarvelo-sync [--mode=certificate|oauth] SERVER DATABASE PORT OPERATOR PASSWORD\n"
           "  Fetches every new SPV message of the last 60 days into the ERP database.\n"
           "  PASSWORD \"-\" reads the operator's password from TARVELO_OPERATOR_PASSWORD.\n"
           "  --mode forces the access mode; by default it follows the operator's mapping.\n"
           "Exit: 0 done; 1 the run stopped with an error; 2 bad arguments or login refused;\n"
           "  3 done, but some messages could not be fetched; 4 another run is in progress.\n";
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args;
    std::optional<std::string> mode;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage();
            return 0;
        }
        if (a.rfind("--mode=", 0) == 0)
            mode = a.substr(7);
        else
            args.push_back(a);
    }
    if (args.size() != 5 || (mode && *mode != "certificate" && *mode != "oauth") ||
        !isPort(args[2])) {
        usage();
        return kExitLogin;
    }
    if (args[4] == "-") {
        const char* p = std::getenv("TARVELO_OPERATOR_PASSWORD");
        args[4] = p ? p : "";
    }

    auto dm = std::make_unique<TdmCon>();
    auto anaf = std::make_unique<TfProcAnaf>(*dm);
    fProcAnaf = anaf.get();

    try {
        data::fillGlobalsFromCommandLine(*dm, args);
        data::configureErpConnection(*dm);
        data::checkOperator(*dm);
        data::readTaxpayerServiceAddress(*dm);
        data::readCompanyCode(*dm);
        data::readAccessMode(*dm);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return kExitLogin;
    }
    if (dm->glEuCuiNum.empty()) {
        std::cerr << "Codul fiscal al firmei (tabela eu) lipseste." << std::endl;
        return kExitLogin;
    }
    if (mode == "certificate") dm->glUseAnafAPI = false;
    if (mode == "oauth") dm->glUseAnafAPI = true;

    StreamLog log;
    retrieval::SpvRetrievalRun run(*dm, *anaf, log, {.emptyPeriodIsNothingNew = true});
    try {
        run.run();
    } catch (const retrieval::RunInProgress& e) {
        log.summary(e.what());
        log.detail(e.what());
        return kExitInProgress;
    } catch (const std::exception& e) {
        // the summary is what a nightly job mails: the reason belongs there too
        log.summary(e.what());
        log.detail(e.what());
        return kExitStopped;
    }
    return run.notFetched() > 0 ? kExitNotFetched : 0;
}
