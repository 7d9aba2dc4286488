#pragma once
// The schema `tarvelo`: Tarvelo's own tables in the company's ERP database, made and upgraded by
// the numbered scripts of erp/sql/tarvelo (NNN_what.sql), which are built into the programs. The
// row of tarvelo.versiune_schema holds the number of the last script applied; a database without
// the schema is at version 0.

#include <stdexcept>
#include <string>
#include <vector>

namespace platform::pg {
class Connection;
}

namespace data::schema {

struct Script {
    int number;        // NNN of the file name
    const char* name;  // the file name, "001_schema_version_and_ledger.sql"
    const char* sql;
};

// Every script, in the order of its number (generated from erp/sql/tarvelo).
const std::vector<Script>& scripts();

// The version each part of the program needs.
inline constexpr int kLedgerVersion = 1;           // tarvelo.registru_mesaje
inline constexpr int kTokensVersion = 2;           // tarvelo.oauth_token_dates
inline constexpr int kDeletedMessagesVersion = 3;  // tarvelo.mesaje_sterse
inline constexpr int kSentMessagesVersion = 3;     // tarvelo.mesaje_trimise
inline constexpr int kSealVersion = 4;  // tarvelo.sigilii_mesaje, ANAF's seal on each message

// The database's version: the version row, or 0 without the schema.
int currentVersion(platform::pg::Connection& connection);

// Applies, in order, each script numbered above the database's version, each in a transaction of
// its own that also sets the version row; a second upgrade running at the same time waits and
// then skips what the first applied. Returns the names of the scripts applied (none when the
// database was up to date). A failing script is rolled back and raised, naming it; the scripts
// before it stay applied.
std::vector<std::string> upgrade(platform::pg::Connection& connection);
// The same with another database's scripts (the central database's, data/central_budget.h).
std::vector<std::string> upgrade(platform::pg::Connection& connection,
                                 const std::vector<Script>& scripts);

// The database's schema is older than a part of the program needs: what to run is in the text.
class SchemaTooOld : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Empty when the database has at least version `needed`; else the text that says so and which
// command brings it up to date.
std::string olderThan(platform::pg::Connection& connection, int needed);
// Raises SchemaTooOld with that text.
void require(platform::pg::Connection& connection, int needed);

}  // namespace data::schema
