// erp_upgrade.sql on a database already in use: the reader's verdict kept with every stored
// message, for rows written before the upgrade as for rows written after it, and through a
// backup and restore.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/pg/value.h"
#include "support/test_data.h"
#include "support/test_database.h"

using platform::pg::Value;
using testsupport::TestDatabase;

namespace {

// Rows whose kept verdict differs from what the reader says now; none when all agree.
std::string disagreeing(TestDatabase& db) {
    return db.scalar(
        "SELECT count(*) FROM anaf_e_fact_msg_toate t"
        " WHERE t.err_xml IS DISTINCT FROM (SELECT x.err_xml FROM "
        "o_e_fact_read_xml(t.msg_factura_xml) x)");
}

void insertMessages(TestDatabase& db, const std::string& prefix) {
    const std::string invoice = testsupport::sample("eInvoice_ex.xml");
    std::string badDate = invoice;
    badDate.replace(badDate.find("<cbc:IssueDate>") + 15, 10, "2024-02-30");
    const std::vector<std::pair<std::string, Value>> rows = {{"good", Value(invoice)},
                                                             {"missing", Value()},
                                                             {"broken", Value("<Invoice><cbc:ID>")},
                                                             {"order", Value("<Order/>")},
                                                             {"date", Value(badDate)}};
    for (const auto& [id, xml] : rows)
        db.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, "
            "msg_factura_xml) VALUES ('202403051000', $1, 'FACTURA PRIMITA', $2)",
            {Value(prefix + id), xml});
}

std::string verdict(TestDatabase& db, const std::string& id) {
    return db.scalar("SELECT coalesce(err_xml, '-') FROM anaf_e_fact_msg_toate WHERE msg_id = $1",
                     {Value(id)});
}

}  // namespace

TEST(SqlUpgrade, KeepsTheReadersVerdictForOldAndNewRows) {
    TestDatabase db;
    // as a database made before the upgrade existed
    db.exec("ALTER TABLE anaf_e_fact_msg_toate DROP COLUMN err_xml");
    db.exec("DROP FUNCTION o_e_fact_err_xml(text)");
    insertMessages(db, "old-");

    db.runFile("erp/sql/erp_upgrade.sql");
    db.runFile("erp/sql/erp_upgrade.sql");  // a second time changes nothing
    insertMessages(db, "new-");
    EXPECT_EQ(disagreeing(db), "0");
    for (const std::string prefix : {"old-", "new-"}) {
        EXPECT_EQ(verdict(db, prefix + "good"), "-");
        EXPECT_EQ(verdict(db, prefix + "missing"), "XML lipsa");
        EXPECT_EQ(verdict(db, prefix + "order"),
                  "Documentul nu este o factura UBL (element radacina Order)");
        EXPECT_EQ(verdict(db, prefix + "date"), "IssueDate invalid: 2024-02-30");
    }
    // the operator's remark and the import marks are written without touching the verdict
    db.exec("UPDATE anaf_e_fact_msg_toate SET obs_msg = 'vazut', data_ins_qor = now()");
    EXPECT_EQ(disagreeing(db), "0");
}

// A backup restored as pg_dump writes it runs with an empty search path; the kept verdict must
// still be computed for every row it loads.
TEST(SqlUpgrade, ABackupRestoresWithTheVerdicts) {
    TestDatabase source;
    insertMessages(source, "");
    TestDatabase target;
    // an empty database to restore into: the copy of the sandbox's template has Tarvelo's schema
    target.exec("DROP SCHEMA public CASCADE; CREATE SCHEMA public; DROP SCHEMA tarvelo CASCADE");
    const auto address = testsupport::sandboxAddress();
    setenv("PGPASSWORD", testsupport::databasePassword().c_str(), 1);
    const std::string connect =
        " -h " + address.host + " -p " + std::to_string(address.port) + " -U qor ";
    const std::string command = "pg_dump --no-owner" + connect + source.name() +
                                " | psql -X -q -v ON_ERROR_STOP=1" + connect + target.name() +
                                " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(target.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"), "5");
    EXPECT_EQ(disagreeing(target), "0");
    EXPECT_EQ(verdict(target, "missing"), "XML lipsa");
    EXPECT_EQ(target.scalar("SELECT versiune FROM tarvelo.versiune_schema"),
              source.scalar("SELECT versiune FROM tarvelo.versiune_schema"));
}
