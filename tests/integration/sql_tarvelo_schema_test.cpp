// Tarvelo's schema: the sandbox's databases come with it, upgrade-db makes it on a database
// without it and changes nothing the second time, the ERP's own tables stay as they were, and a
// program that finds the schema too old says which command to run.
#include <gtest/gtest.h>

#include <thread>

#include "data/tarvelo_schema.h"
#include "support/dm_fixture.h"
#include "support/test_helpers.h"

using testsupport::TestDatabase;

namespace {

// Every column of every table and view outside the schema tarvelo, and every function.
std::string erpObjects(TestDatabase& db) {
    // One line per column or function is collected, sorted, so two snapshots compare as plain
    // strings and a failure prints the difference.
    std::string all;
    // Columns appear as schema.table.column:type and functions as schema.name. ORDER BY 1 sorts
    // both kinds together, so a dropped column, a changed type or a new function changes the text.
    for (const auto& r : db.rows(
             "SELECT table_schema || '.' || table_name || '.' || column_name || ':' || data_type "
             "  FROM information_schema.columns WHERE table_schema NOT IN ('tarvelo', "
             "'pg_catalog', 'information_schema') "
             "UNION ALL SELECT n.nspname || '.' || p.proname FROM pg_proc p JOIN pg_namespace n "
             "ON n.oid = p.pronamespace WHERE n.nspname NOT IN ('tarvelo', 'pg_catalog', "
             "'information_schema') ORDER BY 1"))
        all += r[0] + "\n";
    return all;
}

// This reads the newest version from the last script, which holds only because scripts() is in
// ascending order, as the first test checks.
int lastScript() { return data::schema::scripts().back().number; }

}  // namespace

TEST(TarveloSchema, ScriptsAreNumberedInOrderAndTheSandboxHasThemAll) {
    const auto& scripts = data::schema::scripts();
    ASSERT_FALSE(scripts.empty());
    // Numbers must strictly increase, so a duplicate or a swapped pair fails.
    for (size_t i = 1; i < scripts.size(); ++i) EXPECT_LT(scripts[i - 1].number, scripts[i].number);
    TestDatabase db;
    // A fresh test database must already stand at the last version, be reported older than nothing
    // (an empty string) and need no script from upgrade.
    EXPECT_EQ(data::schema::currentVersion(db.connection()), lastScript());
    EXPECT_EQ(data::schema::olderThan(db.connection(), data::schema::kLedgerVersion), "");
    EXPECT_TRUE(data::schema::upgrade(db.connection()).empty());
}

TEST(TarveloSchema, UpgradeMakesTheSchemaOnceAndLeavesTheErpsTablesAlone) {
    TestDatabase db;
    // CASCADE removes the schema with everything in it while the ERP's tables stay. The snapshot
    // taken next is what the upgrade must leave unchanged.
    db.exec("DROP SCHEMA tarvelo CASCADE");
    const std::string before = erpObjects(db);
    // With no schema at all, the version reads as 0.
    EXPECT_EQ(data::schema::currentVersion(db.connection()), 0);
    const std::string older =
        data::schema::olderThan(db.connection(), data::schema::kLedgerVersion);
    // The message must name the version found and the command that brings the database up to date.
    EXPECT_NE(older.find("versiunea 0"), std::string::npos) << older;
    EXPECT_NE(older.find("rulati tarvelo-anaf upgrade-db"), std::string::npos) << older;
    // require throws SchemaTooOld in the case where olderThan only returns the text.
    EXPECT_THROW(data::schema::require(db.connection(), data::schema::kLedgerVersion),
                 data::schema::SchemaTooOld);

    // two upgrades at once: each script is applied by one of them
    std::vector<std::string> a, b;
    // The pointer lets the thread copy db's settings into a connection of its own, so the two
    // upgrades run in separate sessions at the same time.
    TestDatabase* shared = &db;
    std::thread other([&] {
        platform::pg::Connection c;
        c.settings() = shared->settings();
        b = data::schema::upgrade(c);
    });
    // Each call returns the scripts it applied. Their sizes must add up to the number of scripts,
    // and versiune_schema must end with a single row.
    a = data::schema::upgrade(db.connection());
    other.join();
    EXPECT_EQ(a.size() + b.size(), data::schema::scripts().size());
    EXPECT_EQ(data::schema::currentVersion(db.connection()), lastScript());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM tarvelo.versiune_schema"), "1");
    EXPECT_EQ(erpObjects(db), before);
    // Once the last version is reached, another upgrade applies nothing.
    EXPECT_TRUE(data::schema::upgrade(db.connection()).empty());
}

TEST(TarveloSchema, UpgradeDbAndLedgerCommands) {
    testsupport::DmFixture f;
    const auto address = testsupport::sandboxAddress();
    // The program is pointed at the sandbox for its central database through these variables
    // before any command runs.
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
    // Each command starts from the fixture's command line with its credentials, and the extra
    // words are appended.
    auto command = [&](std::vector<std::string> rest) {
        auto args = f.commandLine("ana.popescu", "demo123");
        args.insert(args.end(), rest.begin(), rest.end());
        return testsupport::runProgram("tarvelo-anaf", args);
    };
    f.erp.exec("DROP SCHEMA tarvelo CASCADE");
    const auto tooOld = command({"ledger"});
    // A schema that is too old gives exit code 2, the upgrade hint on stderr and nothing on
    // stdout.
    EXPECT_EQ(tooOld.exitCode, 2);
    EXPECT_NE(tooOld.err.find("rulati tarvelo-anaf upgrade-db"), std::string::npos) << tooOld.err;
    EXPECT_EQ(tooOld.out, "");

    const auto upgraded = command({"upgrade-db"});
    EXPECT_EQ(upgraded.exitCode, 0) << upgraded.err;
    // upgrade-db prints one "Aplicat" line per script applied. The second run must print none, and
    // an extra argument is refused with code 2.
    EXPECT_NE(upgraded.out.find("Aplicat 001_schema_version_and_ledger.sql"), std::string::npos)
        << upgraded.out;
    EXPECT_EQ(data::schema::currentVersion(f.erp.connection()), lastScript());
    const auto again = command({"upgrade-db"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out.find("Aplicat"), std::string::npos) << again.out;
    EXPECT_EQ(command({"upgrade-db", "in-plus"}).exitCode, 2);

    // the rows left to fetch, of the last DAYS days; a row whose message the ERP holds is not one
    f.erp.exec(R"SQL(
INSERT INTO tarvelo.registru_mesaje (data_creare, id, tip, stare, ultima_eroare, zi_descarcari,
                                     descarcari_azi) VALUES
  (to_char(now() AT TIME ZONE 'Europe/Bucharest' - interval '2 days', 'YYYYMMDDHH24MI'), '11',
   'FACTURA PRIMITA', 'limit', 'S-au facut deja 10 descarcari', (now() AT TIME ZONE
   'Europe/Bucharest')::date, 10),
  (to_char(now() AT TIME ZONE 'Europe/Bucharest' - interval '20 days', 'YYYYMMDDHH24MI'), '12',
   'ERORI FACTURA', 'failed', E'linia 1\tcu tab\nlinia 2', NULL, 0),
  (to_char(now() AT TIME ZONE 'Europe/Bucharest' - interval '3 days', 'YYYYMMDDHH24MI'), '13',
   'FACTURA TRIMISA', 'stored', NULL, NULL, 1),
  (to_char(now() AT TIME ZONE 'Europe/Bucharest' - interval '70 days', 'YYYYMMDDHH24MI'), '14',
   'FACTURA PRIMITA', 'expired', 'trecut', NULL, 0),
  (to_char(now() AT TIME ZONE 'Europe/Bucharest' - interval '1 days', 'YYYYMMDDHH24MI'), '15',
   'FACTURA PRIMITA', 'listed', NULL, current_date - 3, 4))SQL");
    // Message 15 is copied into the ERP's own message table, so the ledger must leave it out
    // although it is still marked listed.
    f.erp.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip) SELECT data_creare, "
        "id, tip FROM tarvelo.registru_mesaje WHERE id = '15'");
    // The default window expects message 12 (20 days old) and message 11 (2 days old), oldest
    // first. It leaves out 13, which is stored, 14, which is 70 days old and expired, and 15,
    // which the ERP holds.
    const auto all = command({"ledger"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    const std::string header = "id\ttip\tdata_creare\tstare\tdescarcari_azi\tultima_eroare\n";
    auto created = [&](const char* id) {
        return f.erp.scalar("SELECT data_creare FROM tarvelo.registru_mesaje WHERE id = $1", {id});
    };
    // The tab and newline in message 12's error come out as spaces, so each row stays one line of
    // tab-separated columns under the header.
    EXPECT_EQ(all.out, header + "12\tERORI FACTURA\t" + created("12") +
                           "\tfailed\t0\tlinia 1 cu tab linia 2\n11\tFACTURA PRIMITA\t" +
                           created("11") + "\tlimit\t10\tS-au facut deja 10 descarcari\n");
    // A window of 7 days drops message 12, created 20 days ago, and leaves only 11.
    const auto recent = command({"ledger", "7"});
    EXPECT_EQ(recent.exitCode, 0);
    EXPECT_EQ(recent.out, header + "11\tFACTURA PRIMITA\t" + created("11") +
                              "\tlimit\t10\tS-au facut deja 10 descarcari\n");
    // A day count that is not a number is refused with exit code 2.
    EXPECT_EQ(command({"ledger", "zero"}).exitCode, 2);
}
