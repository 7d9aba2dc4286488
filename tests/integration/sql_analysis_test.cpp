// The comparison of received invoices with the ERP documents their import booked.
#include <gtest/gtest.h>

#include "platform/pg/value.h"
#include "support/test_database.h"
#include "support/ubl_invoice.h"

using platform::pg::Date;
using platform::pg::Value;
using testsupport::TestDatabase;

namespace {

// The analysis screen's statement, with the screen's parameters in their order.
const char* const kAnalysis =
    "SELECT * FROM view_anaf_e_fact_analiza"
    " WHERE data_doc_xml BETWEEN $1 AND $2 AND msg_tip = $3"
    " ORDER BY data_doc_xml, nr_doc_xml, msg_data_creare DESC";

// Inserts one downloaded message into the message table. The upload index is '9' followed by the
// id, so "a1" is listed as "9a1". The type defaults to a received invoice, which is the type the
// analysis query filters on through $3.
void receive(TestDatabase& db, const std::string& dataCreare, const std::string& id,
             const testsupport::UblInvoice& invoice, const std::string& tip = "FACTURA PRIMITA") {
    db.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_index_incarcare,"
        " msg_factura_xml) VALUES ($1, $2, $3, '9' || $2, $4)",
        {Value(dataCreare), Value(id), Value(tip), Value(invoice.xml())});
}

// Builds an invoice from only the fields the comparison reads. An empty rounding leaves
// val_rotunjire_plata_xml NULL after extraction, which is why those rows show '-' in that column.
testsupport::UblInvoice invoice(const std::string& supplier, const std::string& vatId,
                                const std::string& id, const std::string& date,
                                const std::string& currency, const std::string& total,
                                const std::string& rounding) {
    testsupport::UblInvoice i;
    i.supplier = supplier;
    i.supplierVatId = vatId;
    i.id = id;
    i.issueDate = date;
    i.currency = currency;
    i.total = total;
    i.rounding = rounding;
    return i;
}

}  // namespace

TEST(SqlAnalysis, ListsInvoicesOfThePeriodNextToWhatTheErpBooked) {
    TestDatabase db;
    // The booked value is the total plus the rounding: 119.01 + (-0.01) = 119.00, and for b1 50.00
    // + 0.01 = 50.01. Both give a difference of 0.00.
    receive(db, "202403051000", "a1",
            invoice("Alfa SRL", "RO111", "1", "2024-03-05", "RON", "119.01", "-0.01"));
    receive(db, "202403051001", "b1",  // another supplier's invoice 1 of the same day
            invoice("Beta SRL", "RO222", "1", "2024-03-05", "EUR", "50.00", "0.01"));
    receive(db, "202403061000", "c1",
            invoice("Gama SRL", "RO333", "7", "2024-03-06", "RON", "200.00", ""));
    // c2 carries the same supplier, number and date as c1, so its import is refused. It has no
    // linked document, and every ERP column reads '-'.
    receive(db, "202403071000", "c2",  // the same invoice delivered again
            invoice("Gama SRL", "RO333", "7", "2024-03-06", "RON", "200.00", ""));
    // Its document date, 4 March, lies before the period's first day, so the BETWEEN on
    // data_doc_xml drops it although it was delivered on the 8th.
    receive(db, "202403081000", "d1",  // delivered in the period, dated before it
            invoice("Delta SRL", "RO444", "9", "2024-03-04", "RON", "10.00", ""));
    // A sent invoice. It is excluded by the msg_tip parameter and is never imported.
    receive(db, "202403081001", "e1",
            invoice("Noi SRL", "RO555", "3", "2024-03-05", "RON", "10.00", ""), "FACTURA TRIMISA");
    receive(db, "202403091000", "f1",  // never imported
            invoice("Alfa SRL", "RO111", "2", "2024-03-09", "RON", "119.00", ""));
    // the values the retrieval reads out of the XML
    db.exec(
        "UPDATE anaf_e_fact_msg_toate t SET (data_doc_xml, nr_doc_xml, type_code_doc_xml,"
        " partener_xml, val_cu_tva_mon_xml, val_rotunjire_plata_xml) ="
        " (SELECT x.data_doc_xml, x.nr_doc_xml, x.type_code_doc_xml, x.partener_xml,"
        " x.val_cu_tva_mon_xml, x.val_rotunjire_plata_xml"
        " FROM o_e_fact_read_xml(t.msg_factura_xml) x)");
    // Imports in this order, so a1, b1 and c1 take FF 1, FF 2 and FF 3 as the expected rows show.
    // c2 follows c1 and is refused. e1 and f1 are left out.
    for (const char* id : {"a1", "b1", "c1", "c2", "d1"})
        db.exec(
            "SELECT o_efact_furn_ins_qor_unu_msg_toate('ana.popescu', msg_data_creare, msg_id)"
            " FROM anaf_e_fact_msg_toate WHERE msg_id = $1",
            {Value(id)});
    // ASSERT stops the test here if the duplicate was booked, because every later expectation
    // counts on c2 having no document.
    ASSERT_EQ(db.scalar("SELECT coalesce(err_ins_qor, '-') FROM anaf_e_fact_msg_toate"
                        " WHERE msg_id = 'c2'"),
              "Factura este deja importata in QOR: FF 3 din 06.03.2024");

    // Each row of the screen's query is wrapped as a subquery and joined into one '|' string.
    // concat_ws skips NULL arguments, so each column that can be NULL is coalesced to '-' to keep
    // its position. The ORDER BY puts b1 (created at 1001) before a1 (1000) on 5 March, and c2
    // before c1.
    const auto listed = db.rows(
        "SELECT concat_ws('|', coalesce(data_doc_xml::text, '-'), nr_doc_xml, partener_xml,"
        " msg_index_incarcare, msg_data_creare, val_cu_tva_mon_xml,"
        " coalesce(val_rotunjire_plata_xml::text, '-'), coalesce(val_mon::text, '-'),"
        " coalesce(moneda, '-'), coalesce(dif::text, '-'), coalesce(data_doc_qor::text, '-'),"
        " coalesce(tip_doc_qor, '-'), coalesce(nr_doc_qor, '-')) FROM (" +
            std::string(kAnalysis) + ") a",
        {Value(Date{std::chrono::year{2024}, std::chrono::March, std::chrono::day{5}}),
         Value(Date{std::chrono::year{2024}, std::chrono::March, std::chrono::day{9}}),
         Value("FACTURA PRIMITA")});
    // both ends of the period count; what an import booked differs by nothing from the invoice,
    // with a payment rounding in RON or in EUR, or without one
    EXPECT_EQ(listed,
              (std::vector<std::vector<std::string>>{
                  {"2024-03-05|1|Beta SRL|9b1|202403051001|50.00|0.01|50.01|EUR|0.00|2024-03-05|"
                   "FF|2"},
                  {"2024-03-05|1|Alfa SRL|9a1|202403051000|119.01|-0.01|119.00|RON|0.00|2024-03-"
                   "05|FF|1"},
                  {"2024-03-06|7|Gama SRL|9c2|202403071000|200.00|-|-|-|-|-|-|-"},
                  {"2024-03-06|7|Gama SRL|9c1|202403061000|200.00|-|200.00|RON|0.00|2024-03-06|"
                   "FF|3"},
                  {"2024-03-09|2|Alfa SRL|9f1|202403091000|119.00|-|-|-|-|-|-|-"}}));

    // booked for less than the invoice asks: a positive difference
    db.exec("UPDATE doc SET val_mon = 45.01 WHERE nr_doc = '2'");
    // dif is what the invoice asks minus what was booked: 50.00 + 0.01 = 50.01, and 50.01 − 45.01
    // = 5.00.
    EXPECT_EQ(db.scalar("SELECT dif FROM view_anaf_e_fact_analiza WHERE msg_id = 'b1'"), "5.00");
    // the screen's columns, with the types it reads; one row for every message
    EXPECT_EQ(db.scalar("SELECT string_agg(attname || ':' || format_type(atttypid, atttypmod), ','"
                        " ORDER BY attnum) FROM pg_attribute WHERE attrelid ="
                        " 'view_anaf_e_fact_analiza'::regclass AND attnum > 0"),
              "data_doc_qor:date,tip_doc_qor:character varying(7),nr_doc_qor:character "
              "varying(15),data_doc_xml:date,nr_doc_xml:text,partener_xml:text,val_cu_tva_mon_xml:"
              "numeric,val_rotunjire_plata_xml:numeric,msg_index_incarcare:text,msg_data_creare:"
              "text,val_mon:numeric,moneda:character varying(3),partener:character varying(100),"
              "msg_tip:text,msg_id:text,dif:numeric");
    // The view itself has no period or type filter. The seven inserted messages a1, b1, c1, c2,
    // d1, e1 and f1 each give one row, including the sent one and the refused duplicate.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM view_anaf_e_fact_analiza"), "7");
}
