#pragma once
// One company's retrieval as tarvelo-sync runs it: the login, the run, the warnings of ending
// tokens, and what became of it, for the exit status and the night's report.

#include <chrono>
#include <string>
#include <vector>

#include "sync/spv_retrieval_run.h"

namespace cli {

inline constexpr int kExitNotFetched = 3;  // the run ended, but some messages could not be fetched
inline constexpr int kExitInProgress = 4;  // another run for the company was in progress

struct CompanyOutcome {
    std::string database;
    std::string fiscalCode;  // empty when the login did not get that far
    std::string accessMode;  // "certificat" or "OAuth"; empty before the login ends
    retrieval::Completeness counts;
    // Each message that could not be stored, "id: reason", and the run's own error when it
    // stopped or was refused.
    std::vector<std::string> failures;
    int exitCode = 0;
    std::chrono::system_clock::time_point start;
    std::chrono::milliseconds duration{0};
};

// Logs in on SERVER DATABASE PORT OPERATOR PASSWORD (PASSWORD "-" reads
// TARVELO_OPERATOR_PASSWORD) with --mode's value, runs the retrieval into `log` and warns of the
// operator's tokens ending soon. A refused login is written to the detailed log. Everything the
// company needs (database module, ANAF client) is its own, made and ended here, so that several
// companies may run at once in threads of one process.
CompanyOutcome runCompany(const std::vector<std::string>& serverDatabasePortOperatorPassword,
                          const std::string& mode, retrieval::RunLog& log);

}  // namespace cli
