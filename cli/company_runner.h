#pragma once
// Many companies in one tarvelo-sync: each company's retrieval runs exactly as a run of its own,
// a few at a time in threads of this process, so that they share the process's pacing of calls
// to ANAF (one application's budget). Every line a company writes is prefixed by its database.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/company_list.h"
#include "cli/company_run.h"

namespace cli {

// Decides whether this process runs a company of the list: every company, or, when several
// processes share one list, those it claims; `done` is told when a claimed company's run ended.
using CompanyClaim = std::function<bool(const CompanyLine&)>;
bool takeEveryCompany(const CompanyLine&);

struct CompaniesOptions {
    std::string mode;  // --mode's value, for every company
    int parallel = 2;  // companies at a time
    CompanyClaim claim = takeEveryCompany;
    std::function<void(const CompanyLine&)> done;
};

// Runs the companies of the list, `parallel` at a time, the summary lines to `out` and the
// detailed ones to `err`, each prefixed with "DATABASE: ". One company's failure never stops
// another's. Returns the outcomes of the companies taken, in the order of the list.
std::vector<CompanyOutcome> runCompanies(const std::vector<CompanyLine>& companies,
                                         const CompaniesOptions& options, std::ostream& out,
                                         std::ostream& err);

// 0 when every company ended 0, else the first non-zero status in the order of the list.
int companiesExitCode(const std::vector<CompanyOutcome>& outcomes);

}  // namespace cli
