/*
 * Keeps the retrieval programs' state in the central database. It reads the TARVELO_ANAF_BUDGET
 * choice, brings the schema up to date, and installs the central call budget for the whole
 * process. It also keeps one claim row per night and company, so that each company of a shared
 * list is run by one process. A claim is first tried as an insert that only the night's first
 * process wins, then as a takeover of an unfinished claim older than the timeout. companyDone
 * stamps the end time, after which the row no longer qualifies for takeover.
 */
#include "data/central_budget.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "platform/http/central_call_budget.h"

namespace data::central {
namespace {

// Server time minus 12 hours, taken as a date, so one night runs from noon to noon: 03:00 on day D
// gives D-1, and 13:00 on D gives D.
constexpr const char* kSqlNight = "(clock_timestamp() - interval '12 hours')::date";

// When the night's row for the company already exists, ON CONFLICT DO NOTHING returns no row, so
// only the inserting process sees one tuple.
const std::string kSqlClaimNew = std::string(R"(
INSERT INTO tarvelo.firme_preluate (noapte, firma, proces)
VALUES ()") + kSqlNight + R"(, $1, $2)
ON CONFLICT (noapte, firma) DO NOTHING
RETURNING true)";

// A claim left by a dead process; another process taking it at this moment holds its row lock.
const std::string kSqlClaimAgain = std::string(R"(
UPDATE tarvelo.firme_preluate f
   SET proces = $2, preluata = clock_timestamp()
  FROM (SELECT noapte, firma FROM tarvelo.firme_preluate
         WHERE noapte = )") + kSqlNight +
                                   R"( AND firma = $1 AND terminata IS NULL
           AND preluata < clock_timestamp() - $3::bigint * interval '1 second'
           FOR UPDATE SKIP LOCKED) vechi
 WHERE f.noapte = vechi.noapte AND f.firma = vechi.firma
RETURNING true)";

// Matches only the calling process's claim; if another process took the company over, nothing is
// updated.
const std::string kSqlDone = std::string(R"(
UPDATE tarvelo.firme_preluate SET terminata = clock_timestamp()
 WHERE noapte = )") + kSqlNight +
                             R"( AND firma = $1 AND proces = $2)";

}  // namespace

// Unset or empty means false; any other value than exactly "central", such as "Central", raises.
bool centralBudgetChosen() {
    const char* value = std::getenv("TARVELO_ANAF_BUDGET");
    if (!value || !*value) return false;
    if (std::string(value) == "central") return true;
    throw std::runtime_error("TARVELO_ANAF_BUDGET=" + std::string(value) +
                             " nu este o valoare cunoscuta: central, sau nesetat pentru ca "
                             "fiecare proces sa isi numere singur apelurile.");
}

// The schema upgrade runs on its own connection first; useCallBudget is reached only when it
// succeeded.
bool useBudgetFromEnvironment(const platform::pg::ConnectionSettings& settings) {
    if (!centralBudgetChosen()) return false;
    try {
        platform::pg::Connection connection;
        connection.settings() = settings;
        schema::upgrade(connection, scripts());
    } catch (const std::exception& e) {
        throw std::runtime_error(platform::http::centralBudgetUnreachable(e.what()));
    }
    platform::http::useCallBudget(std::make_shared<platform::http::CentralCallBudget>(settings));
    return true;
}

bool claimCompany(platform::pg::Connection& central, const std::string& company,
                  const std::string& process, std::chrono::seconds timeout) {
    // The insert is tried first. When it returns no row, the timeout is passed in seconds: 6 hours
    // gives 21600, and only an unfinished claim taken longer ago than that is taken over.
    if (PQntuples(central.execParams(kSqlClaimNew, {company, process}).get()) == 1) return true;
    const auto again = central.execParams(
        kSqlClaimAgain, {company, process, static_cast<std::int64_t>(timeout.count())});
    return PQntuples(again.get()) == 1;
}

void companyDone(platform::pg::Connection& central, const std::string& company,
                 const std::string& process) {
    central.execParams(kSqlDone, {company, process});
}

}  // namespace data::central
