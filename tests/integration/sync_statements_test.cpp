// The statements after the downloads: derived invoice values and the copies into the older tables.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/test_data.h"
#include "support/test_database.h"
#include "support/ubl_invoice.h"
#include "sync/retrieval_statements.h"

using platform::pg::Value;
using testsupport::TestDatabase;

namespace {

// One pass runs the two derive statements and then the two copy statements, always in that order;
// the copy test calls it twice in a row to show that a pass never copies anything twice.
void runAll(TestDatabase& db) {
    for (const char* sql : {retrieval::kSqlUpdDataNumarXml1, retrieval::kSqlUpdDataNumarXml2,
                            retrieval::kSqlInsAnafFurnMsg, retrieval::kSqlInsAnafEfactMsg})
        db.exec(sql);
}

}  // namespace

// Rows 1 to 3 share one invoice XML but differ in msg_tip, so their results show that the message
// type alone decides whether values are derived and which party becomes the partner.
TEST(RetrievalStatements, DeriveInvoiceValuesOnceAndOnlyForInvoices) {
    TestDatabase db;
    const std::string invoice = testsupport::sample("eInvoice_ex.xml");
    // The built invoice has total 119.01 and payment rounding -0.01; row 6 expects the two values
    // in separate columns, not summed.
    testsupport::UblInvoice rounded;
    rounded.total = "119.01";
    rounded.rounding = "-0.01";
    db.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_factura_xml) "
        "VALUES"
        " ('202403010000', '1', 'FACTURA PRIMITA', $1),"
        " ('202403010001', '2', 'FACTURA TRIMISA', $1),"
        " ('202403010002', '3', 'ERORI FACTURA', $1),"
        " ('202403010003', '4', 'FACTURA PRIMITA', NULL),"
        " ('202403010004', '5', 'FACTURA PRIMITA', '<Invoice/>'),"
        " ('202403010005', '6', 'FACTURA PRIMITA', $2)",
        {Value(invoice), Value(rounded.xml())});
    db.exec(retrieval::kSqlUpdDataNumarXml1);
    db.exec(retrieval::kSqlUpdDataNumarXml2);
    // coalesce turns each NULL into '-', so an untouched column reads '-' and each row compares as
    // a plain vector of strings.
    const auto rows = db.rows(
        "SELECT msg_id, coalesce(data_doc_xml::text, '-'), coalesce(nr_doc_xml, '-'), "
        "coalesce(type_code_doc_xml, '-'),"
        " coalesce(partener_xml, '-'), coalesce(val_cu_tva_mon_xml::text, '-'),"
        " coalesce(val_rotunjire_plata_xml::text, '-') FROM anaf_e_fact_msg_toate ORDER BY msg_id");
    // supplier for a received invoice, buyer for a sent one
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "2022-05-31", "6422451356", "380",
                                                 "Seller SRL", "41340576.71", "-"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "2022-05-31", "6422451356", "380",
                                                 "Buyer SRL", "41340576.71", "-"}));
    // The error report carries a valid invoice XML yet gets no derived values.
    EXPECT_EQ(rows[2], (std::vector<std::string>{"3", "-", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(rows[3], (std::vector<std::string>{"4", "-", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(rows[4][3], "-");  // nothing readable: read again next time, never a failure
    // the payment rounding comes over with the total: the analysis adds the two
    EXPECT_EQ(rows[5], (std::vector<std::string>{"6", "2024-03-05", "1", "380", "Furnizor SRL",
                                                 "119.01", "-0.01"}));

    // values already filled are never recomputed
    db.exec(
        "UPDATE anaf_e_fact_msg_toate SET partener_xml = 'corectat manual', type_code_doc_xml = "
        "'389' WHERE msg_id = '1'");
    // This second pass comes after a manual edit; joining the two columns into one string shows
    // that both edited values survived.
    db.exec(retrieval::kSqlUpdDataNumarXml1);
    db.exec(retrieval::kSqlUpdDataNumarXml2);
    EXPECT_EQ(db.scalar("SELECT partener_xml || type_code_doc_xml FROM anaf_e_fact_msg_toate WHERE "
                        "msg_id = '1'"),
              "corectat manual389");
}

// Message 1 already has a zip and an insert time; only this received invoice reaches
// anaf_e_fact_furn_msg. Messages 4 and 5 never reach anaf_e_fact_msg.
TEST(RetrievalStatements, CopyNewMessagesIntoTheOlderTablesOnce) {
    TestDatabase db(TestDatabase::Kind::Erp, true);
    const std::string invoice = testsupport::sample("eInvoice_ex.xml");
    db.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_factura_xml, "
        "msg_index_incarcare,"
        " msg_zip, data_ins_qor, err_ins_qor) VALUES"
        " ('202403010000', '1', 'FACTURA PRIMITA', $1, '77', '\\x504b', '2024-03-02 10:00', NULL),"
        " ('202403010001', '2', 'FACTURA TRIMISA', $1, '5000100001', NULL, NULL, NULL),"
        " ('202403010002', '3', 'ERORI FACTURA', NULL, '5000100002', NULL, NULL, NULL),"
        " ('202403010003', '4', 'FACTURA TRIMISA', $1, '123', NULL, NULL, NULL),"
        " ('202403010004', '5', 'MESAJ CUMPARATOR PRIMIT', NULL, '5000100003', NULL, NULL, NULL)",
        {Value(invoice)});
    runAll(db);
    runAll(db);  // a second run copies nothing again
    // string_agg over every row gives one entry, so exactly one row was copied, with its XML, its
    // time and the bytea '\x504b' shown in hex as 504b.
    EXPECT_EQ(db.scalar("SELECT string_agg(msg_id || ':' || (msg_xml IS NOT NULL) || ':' || "
                        "data_ins_qor || ':' ||"
                        " encode(msg_zip, 'hex'), ',') FROM anaf_e_fact_furn_msg"),
              "1:true:2024-03-02 10:00:00:504b");
    // supplier invoices created in the same minute as one copied already, or as each other, are
    // other messages: each is copied
    db.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_factura_xml)"
        " VALUES ('202403010000', '6', 'FACTURA PRIMITA', $1),"
        " ('202403010009', '7', 'FACTURA PRIMITA', $1), ('202403010009', '8', 'FACTURA PRIMITA', "
        "$1)",
        {Value(invoice)});
    // Messages 6 to 8 repeat creation minutes; the expected list holds all four, so a shared
    // minute does not stop a copy.
    runAll(db);
    EXPECT_EQ(db.scalar("SELECT string_agg(msg_data_creare || '/' || msg_id, ',' ORDER BY msg_id)"
                        " FROM anaf_e_fact_furn_msg"),
              "202403010000/1,202403010000/6,202403010009/7,202403010009/8");
    // sent invoices and error reports with an ERP document; the one without (index 123) never
    EXPECT_EQ(db.scalar("SELECT string_agg(id_mesaj || ':' || nr_doc || ':' || mesaj_tip, ',' "
                        "ORDER BY id_mesaj)"
                        " FROM anaf_e_fact_msg"),
              "2:TDD00001:FACTURA TRIMISA,3:TDD00002:ERORI FACTURA");
}
