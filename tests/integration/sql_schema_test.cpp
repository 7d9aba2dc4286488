// The ERP and central definitions: minimal rows, the views over the messages, the owner of it all.
#include <gtest/gtest.h>

#include "platform/pg/value.h"
#include "support/test_database.h"

using platform::pg::Value;
using testsupport::TestDatabase;

// The same six rows are expected from both message views: each message in anaf_e_fact_msg_toate
// appears once, with its document where one is found and '-' where none is.
TEST(SqlViews, EachMessageHasOneRowWithTheDocumentItBelongsTo) {
    // The second argument asks for the demo rows. Per the trailing comment, these give sale
    // documents TDD00001.. uploaded under indexes 5000100001.., which is where the expected FC
    // TDD00001 and FC TDD00002 come from.
    TestDatabase db(TestDatabase::Kind::Erp, true);  // demo: TDD00001.. uploaded as 5000100001..
    // the index of TDD00001 uploaded a second time under an older document: the newest one wins
    db.exec(
        "INSERT INTO doc (data_doc, tip_doc, nr_doc) VALUES ('2020-01-01', 'FC', 'OLD1'), "
        "('2024-03-01', 'FF', 'F-9')");
    // Index 5000100001 now belongs to two anaf_e_fact rows, the demo TDD00001 and OLD1 dated
    // 2020-01-01. Message 1 must still give one row naming TDD00001, so the newer document is
    // chosen and the message is not duplicated.
    db.exec(
        "INSERT INTO anaf_e_fact (data_doc, tip_doc, nr_doc, index_incarcare) VALUES "
        "('2020-01-01', 'FC', 'OLD1', '5000100001')");
    // Message 1 matches a sale by index. Message 2 does too. Message 3 is a received invoice whose
    // index equals a sale's and must not take it. Message 4 is received and linked only through
    // anaf_e_fact_msg_doc. Message 5 has an index nothing holds. Message 6 has a NULL index.
    db.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_index_incarcare) "
        "VALUES"
        " ('202403051000', '1', 'FACTURA TRIMISA', '5000100001'),"
        " ('202403051001', '2', 'ERORI FACTURA', '5000100002'),"
        " ('202403051002', '3', 'FACTURA PRIMITA', '5000100003'),"  // same index as a sale: not its
                                                                    // document
        " ('202403051003', '4', 'FACTURA PRIMITA', '777'),"
        " ('202403051004', '5', 'MESAJ CUMPARATOR PRIMIT', '999'),"
        " ('202403051005', '6', 'FACTURA TRIMISA', NULL)");
    // message 4 was imported as F-9
    db.exec(
        "INSERT INTO anaf_e_fact_msg_doc (msg_data_creare, msg_id, data_doc, tip_doc, nr_doc)"
        " VALUES ('202403051003', '4', '2024-03-01', 'FF', 'F-9')");
    // Each expected cell is type and number joined by a space, with the date appended only for FF,
    // so message 4 reads "FF F-9 2024-03-01".
    const std::vector<std::vector<std::string>> expected = {
        {"1", "FC TDD00001"},       {"2", "FC TDD00002"}, {"3", "-"},
        {"4", "FF F-9 2024-03-01"}, {"5", "-"},           {"6", "-"}};
    // One query is run against both views, so the plain and the extended view must agree on the
    // document of every message.
    for (const char* view : {"view_anaf_e_fact_msg_toate", "view_anaf_e_fact_msg_toate_extins"}) {
        // The concatenation is NULL when either tip_doc_qor or nr_doc_qor is NULL, and coalesce
        // turns that into '-'. The CASE then adds '' for a NULL type, so an unmatched message
        // reads exactly '-'.
        const auto rows =
            db.rows(std::string("SELECT msg_id, coalesce(tip_doc_qor || ' ' || nr_doc_qor, '-') ||"
                                " CASE WHEN tip_doc_qor = 'FF' THEN ' ' || data_doc_qor ELSE '' END"
                                " FROM ") +
                    view + " ORDER BY msg_id");
        // Streaming the view name makes a failure say which of the two views disagreed.
        EXPECT_EQ(rows, expected) << view;
    }
    // Joining back to doc on date, type and number counts messages whose document is a real doc
    // row. That is messages 1, 2 and 4, hence 3, and OLD1 is not among them.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM view_anaf_e_fact_msg_toate v JOIN doc d"
                        " ON d.data_doc = v.data_doc_qor AND d.tip_doc = v.tip_doc_qor AND "
                        "d.nr_doc = v.nr_doc_qor"),
              "3");
    // a purchase document deleted in the ERP no longer counts as the import of its message
    db.exec("DELETE FROM doc WHERE nr_doc = 'F-9'");
    // The link row for message 4 in anaf_e_fact_msg_doc is still there after the delete, yet the
    // view must show '-'. Its match therefore depends on the doc row existing.
    EXPECT_EQ(
        db.scalar(
            "SELECT coalesce(nr_doc_qor, '-') FROM view_anaf_e_fact_msg_toate WHERE msg_id = '4'"),
        "-");
}

// Each insert names only a few columns, so every other column must be nullable or have a default.
// digital_certif receives the serial 'AB' twice, so that column must accept duplicates.
TEST(SqlTables, AcceptRowsGivingOnlyTheListedColumns) {
    TestDatabase db;
    db.exec(R"SQL(
        INSERT INTO emitent (emitent, operator_parola) VALUES ('x', 'y');
        INSERT INTO eu (cod_cci) VALUES ('RO 1');
        INSERT INTO oauth2_client (cid) VALUES ('c');
        INSERT INTO oauth2_client_serviciu_em (cid) VALUES ('c');
        INSERT INTO digital_certif (serial_no) VALUES ('AB'), ('AB');
        INSERT INTO anaf_e_fact (data_doc, tip_doc, nr_doc) VALUES ('2024-01-01', 'FC', '1');
        INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id) VALUES ('202401010000', '1');
        INSERT INTO anaf_e_fact_furn_msg (msg_data_creare, msg_id) VALUES ('202401010000', '1');
        INSERT INTO anaf_e_fact_msg (id_mesaj) VALUES ('1');
        INSERT INTO doc (data_doc, tip_doc, nr_doc) VALUES ('2024-01-01', 'FC', '1');
        INSERT INTO doc_linii (data_doc, tip_doc, nr_doc, nr_linie) VALUES ('2024-01-01', 'FC', '1', 1);
        INSERT INTO partener (partener) VALUES ('p');
        INSERT INTO anaf_e_transp_actiuni (data_doc, tip_doc, nr_doc, scv, actiune) VALUES ('2024-01-01', 'FC', '1', 1, 'a');
        INSERT INTO anaf_inf_cui (data_interogare, cui) VALUES ('2024-01-01', '1');
    )SQL");
    // cand was not given in the insert, so it must be filled by a default. 't' is how PostgreSQL
    // prints true as text.
    EXPECT_EQ(db.scalar("SELECT cand IS NOT NULL FROM anaf_e_transp_actiuni"), "t");
    // The extended view must show the one message inserted with only its key, although nearly all
    // its other columns are null.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM view_anaf_e_fact_msg_toate_extins"), "1");

    // The central database's tables are held to the same rule in a second database of kind
    // Central.
    TestDatabase central(TestDatabase::Kind::Central);
    central.exec(R"SQL(
        INSERT INTO servicii_web_anaf (serviciu_web) VALUES ('s');
        INSERT INTO oauth2_api_anaf_qor (cid) VALUES ('c');
        INSERT INTO e_transp_ptf (cod_ptf) VALUES ('1');
        INSERT INTO e_transp_birou_vamal (cod_birou_vamal) VALUES ('B');
        INSERT INTO e_transp_tip_confirm (cod_tip_confirm) VALUES ('10');
    )SQL");
    // The count reads back one table of the central batch to show the inserts were applied.
    EXPECT_EQ(central.scalar("SELECT count(*) FROM e_transp_ptf"), "1");
}

// cui 1 holds an HTML body instead of JSON. It must still come out as a row with every derived
// column '-', rather than making the whole query fail.
TEST(SqlViews, TaxpayerAnswerReadsWhenItIsJsonAndStaysHarmlessWhenNot) {
    TestDatabase db;
    // date_generale.cui is a number here, while the row's cui column is text. statusInactivi holds
    // a string where the other status fields hold booleans.
    const std::string answer =
        R"({"cod":200,"found":[{"date_generale":{"cui":41801234,"stare_inregistrare":"INREGISTRAT",
        "statusRO_e_Factura":true},"inregistrare_scop_Tva":{"scpTVA":true},"inregistrare_RTVAI":{"statusTvaIncasare":false},
        "stare_inactiv":{"statusInactivi":"nu stiu"}}],"notFound":[]})";
    // The answer is bound as $1, so its quotes and braces need no escaping inside the SQL.
    db.exec(
        "INSERT INTO anaf_inf_cui (data_interogare, cui, raspuns_anaf) VALUES"
        " ('2024-03-01', '41801234', $1), ('2024-03-01', '1', '<html>502</html>')",
        {Value(answer)});
    // Rows are ordered by cui as text, so '1' comes before '41801234'. The '-' expected for
    // inactivat shows that a field which is not a boolean blanks only its own column, while the
    // others are still read.
    EXPECT_EQ(
        db.rows("SELECT cui, coalesce(cui_anaf, '-'), coalesce(stare_inregistrare, '-'), "
                "coalesce(platitor_tva::text, '-'),"
                " coalesce(tva_la_incasare::text, '-'), coalesce(inactivat::text, '-'),"
                " coalesce(inrolat_registru_efact::text, '-') FROM view_anaf_inf_cui ORDER BY cui"),
        (std::vector<std::vector<std::string>>{
            {"1", "-", "-", "-", "-", "-", "-"},
            {"41801234", "41801234", "INREGISTRAT", "true", "false", "-", "true"}}));
}

// For both kinds of database the connected account must not be a superuser but may create
// databases, printed as "false true".
TEST(SqlSandbox, AccountQorOwnsEveryObjectAndIsNoSuperuser) {
    for (const auto kind : {TestDatabase::Kind::Erp, TestDatabase::Kind::Central}) {
        TestDatabase db(kind);
        EXPECT_EQ(db.scalar("SELECT rolsuper::text || ' ' || rolcreatedb::text FROM pg_roles WHERE "
                            "rolname = current_user"),
                  "false true");
        // pg_class covers tables, views, indexes and sequences, so any such object in public owned
        // by a role other than qor makes this count non-zero.
        EXPECT_EQ(
            db.scalar(
                "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                " WHERE n.nspname = 'public' AND pg_get_userbyid(c.relowner) <> 'qor'"),
            "0");
        // Functions live in pg_proc rather than pg_class, so their owners are checked separately.
        EXPECT_EQ(
            db.scalar("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace"
                      " WHERE n.nspname = 'public' AND pg_get_userbyid(p.proowner) <> 'qor'"),
            "0");
        // Without this check, an empty public schema would pass both ownership counts above
        // trivially; relkind 'r' counts ordinary tables.
        EXPECT_NE(
            db.scalar(
                "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                " WHERE n.nspname = 'public' AND c.relkind = 'r'"),
            "0");
    }
}
