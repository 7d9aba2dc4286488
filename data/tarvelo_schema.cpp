/*
 * Reads and raises the version of the tarvelo schema in a database. currentVersion checks that the
 * version table exists before it reads the table. upgrade takes each script in turn and opens a
 * transaction of its own for it. Inside that transaction it takes an advisory lock, reads the
 * version again under the lock, and runs the script only when its number is higher. It then writes
 * that number into the version row and commits. olderThan and require compare the version with a
 * needed one and turn a shortfall into text or into a SchemaTooOld exception.
 */
#include "data/tarvelo_schema.h"

#include <libpq-fe.h>

#include "platform/pg/connection.h"

namespace data::schema {
namespace {

// Upgrades of one database wait for each other (the retrieval's run lock uses another key).
constexpr const char* kSqlUpgradeLock = "SELECT pg_advisory_xact_lock(1413567063, 0)";

constexpr const char* kSqlHasSchema = "SELECT to_regclass('tarvelo.versiune_schema') IS NOT NULL";
constexpr const char* kSqlVersion = "SELECT versiune FROM tarvelo.versiune_schema";

constexpr const char* kSqlSetVersion =
    "UPDATE tarvelo.versiune_schema SET versiune = $1, actualizat = now()";

}  // namespace

int currentVersion(platform::pg::Connection& connection) {
    // Asked first so that a database without the schema fails no statement (nor a transaction).
    auto has = connection.execParams(kSqlHasSchema, {});
    // to_regclass gives NULL for a missing table, so the test yields "f" and the database counts
    // as version 0; libpq renders booleans as "t" or "f".
    if (std::string(PQgetvalue(has.get(), 0, 0)) != "t") return 0;
    auto r = connection.execParams(kSqlVersion, {});
    // An empty version table or a NULL version also counts as 0, so every script would be applied.
    if (PQntuples(r.get()) != 1 || PQgetisnull(r.get(), 0, 0)) return 0;
    return std::stoi(PQgetvalue(r.get(), 0, 0));
}

std::vector<std::string> upgrade(platform::pg::Connection& connection) {
    return upgrade(connection, scripts());
}

std::vector<std::string> upgrade(platform::pg::Connection& connection,
                                 const std::vector<Script>& scripts) {
    std::vector<std::string> applied;
    for (const Script& script : scripts) {
        connection.execScript("BEGIN");
        try {
            // The lock is scoped to the transaction, so the COMMIT or ROLLBACK of this script
            // releases it; a second upgrade blocks here until then.
            connection.execParams(kSqlUpgradeLock, {});
            // Reading after the lock lets a waiting run see the committed number: if both runs
            // began at version 2, the second sees 3 once the first has applied script 3, and skips
            // it.
            if (currentVersion(connection) >= script.number) {
                connection.execScript("ROLLBACK");
                continue;
            }
            connection.execScript(script.sql);
            connection.execParams(kSqlSetVersion, {script.number});
            connection.execScript("COMMIT");
        } catch (const std::exception& e) {
            try {
                // A lost connection cannot roll back, and an error of the rollback itself is
                // swallowed, so the error raised is always the script's.
                if (connection.isConnected()) connection.execScript("ROLLBACK");
            } catch (const std::exception&) {
            }
            throw std::runtime_error("(upgrade-db) Scriptul " + std::string(script.name) +
                                     " nu a putut fi aplicat: " + e.what());
        }
        applied.emplace_back(script.name);
    }
    return applied;
}

std::string olderThan(platform::pg::Connection& connection, int needed) {
    const int version = currentVersion(connection);
    if (version >= needed) return {};
    return "Schema tarvelo din baza de date are versiunea " + std::to_string(version) +
           ", programul are nevoie de versiunea " + std::to_string(needed) +
           ": rulati tarvelo-anaf upgrade-db.";
}

void require(platform::pg::Connection& connection, int needed) {
    if (auto text = olderThan(connection, needed); !text.empty()) throw SchemaTooOld(text);
}

}  // namespace data::schema
