#pragma once
// Tarvelo's own tables in the central database (schema tarvelo of `qor_gen`, made by the numbered
// scripts of erp/sql/tarvelo-central, built into the programs): the budget of ANAF calls shared by
// every retrieval process of every machine, and the claims of companies of a list shared by
// several machines.

#include <chrono>
#include <string>
#include <vector>

#include "data/tarvelo_schema.h"
#include "platform/pg/connection.h"

namespace data::central {

// Every script of the central database, in the order of its number.
const std::vector<schema::Script>& scripts();

// TARVELO_ANAF_BUDGET: "central" answers true; unset or empty false (each process paces itself);
// any other value raises with the text that says so.
bool centralBudgetChosen();

// When TARVELO_ANAF_BUDGET=central: connects to the central database of `settings` (the module's
// conQorGen settings), applies its scripts where missing, and from then on every call of the
// process takes its turn from the central budget. Raises with the line that stops the run when the
// database cannot be reached or its tables cannot be made; nothing falls back to pacing alone.
// Answers whether the central budget is in use.
bool useBudgetFromEnvironment(const platform::pg::ConnectionSettings& settings);

// A company of a list that several machines share is taken by one process a night (a night runs
// from noon to noon, on the database server's clock). True when this process takes it now: nobody
// took it tonight, or whoever took it has neither ended it nor taken it again within `timeout`
// (its process died). A claim being taken by another process at the same moment is skipped, not
// waited for.
bool claimCompany(platform::pg::Connection& central, const std::string& company,
                  const std::string& process, std::chrono::seconds timeout);
// The company's run of tonight ended (whatever its exit status): nobody takes it again tonight.
void companyDone(platform::pg::Connection& central, const std::string& company,
                 const std::string& process);

}  // namespace data::central
