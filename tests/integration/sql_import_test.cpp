// Storing downloaded messages and importing received invoices into the ERP's purchase documents.
#include <gtest/gtest.h>

#include "platform/pg/value.h"
#include "support/test_data.h"
#include "support/test_database.h"
#include "support/ubl_invoice.h"

using platform::pg::Value;
using testsupport::TestDatabase;

namespace {

// An EUR credit note of two lines at 19% and 9%, with escaped text in the supplier and item names.
// It is booked at 59.50 + 0.01 rounding = 59.51. Other tests change pieces of it through
// replaced().
const char* const kCreditNote =
    R"(<CreditNote xmlns="urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2"
  xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"
  xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
 <cbc:ID>CN 5</cbc:ID><cbc:IssueDate>2024-03-06</cbc:IssueDate><cbc:CreditNoteTypeCode>381</cbc:CreditNoteTypeCode>
 <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>
 <cac:AccountingSupplierParty><cac:Party><cac:PartyTaxScheme><cbc:CompanyID>RO123</cbc:CompanyID></cac:PartyTaxScheme>
  <cac:PartyLegalEntity><cbc:RegistrationName>Furnizor &amp; Fiii SRL</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty>
 <cac:LegalMonetaryTotal><cbc:TaxInclusiveAmount currencyID="EUR">59.50</cbc:TaxInclusiveAmount>
  <cbc:PayableRoundingAmount currencyID="EUR">0.01</cbc:PayableRoundingAmount></cac:LegalMonetaryTotal>
 <cac:CreditNoteLine><cbc:ID>1</cbc:ID><cbc:CreditedQuantity unitCode="KGM">2.5</cbc:CreditedQuantity>
  <cac:Item><cbc:Name>Ciment &lt;vrac&gt;</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent></cac:ClassifiedTaxCategory></cac:Item>
  <cac:Price><cbc:PriceAmount currencyID="EUR">10</cbc:PriceAmount></cac:Price></cac:CreditNoteLine>
 <cac:CreditNoteLine><cbc:ID>2</cbc:ID><cbc:CreditedQuantity unitCode="H87">1</cbc:CreditedQuantity>
  <cac:Item><cbc:Name>Palet</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>9</cbc:Percent></cac:ClassifiedTaxCategory></cac:Item>
  <cac:Price><cbc:PriceAmount currencyID="EUR">25</cbc:PriceAmount></cac:Price></cac:CreditNoteLine>
</CreditNote>)";

// Replaces only the first occurrence. It throws if the text is absent, so a case whose edit misses
// fails at once instead of quietly testing the unedited fixture.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    if (at == std::string::npos) throw std::logic_error("fixture lacks " + from);
    return s.replace(at, from.size(), to);
}

// The import marks of a message: "imported" or "-", then the error or "-".
std::string marks(TestDatabase& db, const std::string& table, const std::string& id) {
    // A NULL import time reads '-'. Any time reads 'imported', whether it came from an import or
    // from a mark.
    return db.scalar(
        "SELECT CASE WHEN data_ins_qor IS NULL THEN '-' ELSE 'imported' END || ' ' ||"
        " coalesce(err_ins_qor, '-') FROM " +
            table + " WHERE msg_id = $1",
        {Value(id)});
}

// Imports one message from the main message table, as the fixed issuer user. That name is later
// found in doc.emitent.
void importFromAll(TestDatabase& db, const std::string& dataCreare, const std::string& id) {
    db.exec(
        "SELECT o_efact_furn_ins_qor_unu_msg_toate(pemitent => 'ana.popescu', pmsgdatacreare => "
        "$1, pmsgid => $2)",
        {Value(dataCreare), Value(id)});
}

}  // namespace

TEST(SqlImport, CreatesThePurchaseDocumentOnceWithItsLinesAndLink) {
    TestDatabase db;
    const std::string invoice = testsupport::sample("eInvoice_ex.xml");
    // The invoice and the credit note are stored in the main message table.
    db.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_factura_xml) "
        "VALUES"
        " ('202403051000', '7', 'FACTURA PRIMITA', $1), ('202403061000', '8', 'FACTURA PRIMITA', "
        "$2)",
        {Value(invoice), Value(kCreditNote)});
    // The same invoice, under the same key, is also stored in the legacy table, so the import has
    // to mark both tables.
    db.exec(
        "INSERT INTO anaf_e_fact_furn_msg (msg_data_creare, msg_id, msg_tip, msg_xml)"
        " VALUES ('202403051000', '7', 'FACTURA PRIMITA', $1)",
        {Value(invoice)});
    // Imported first, the invoice takes number 1.
    importFromAll(db, "202403051000", "7");
    importFromAll(db, "202403061000", "8");

    // numbered from the ERP's register; the supplier's number and what is payable are booked
    EXPECT_EQ(db.rows("SELECT tip_doc || ' ' || nr_doc || ' ' || data_doc || ' ' || val_mon || ' ' "
                      "|| moneda || ' ' || partener || ' ' || coalesce(cod_fiscal_partener, '-') ||"
                      " ' ' || nr_doc_furnizor || ' ' || emitent FROM doc ORDER BY tip_doc"),
              (std::vector<std::vector<std::string>>{
                  {"FF 1 2022-05-31 41340576.71 RON Seller SRL RO1234567890 6422451356 "
                   "ana.popescu"},
                  {"FFR 2 2024-03-06 59.51 EUR Furnizor & Fiii SRL RO123 CN 5 ana.popescu"}}));
    // Booked line count equals the number of InvoiceLine elements in the sample, whatever that
    // number is.
    EXPECT_EQ(
        db.scalar("SELECT count(*) FROM doc_linii WHERE tip_doc = 'FF'"),
        db.scalar("SELECT cardinality(xpath('//*[local-name()=''InvoiceLine'']', o_xml_parse($1)))",
                  {Value(invoice)}));
    // The float8 casts drop trailing zeros, so 2.5, 10 and 19 compare without scale. The item name
    // is stored unescaped.
    EXPECT_EQ(db.scalar("SELECT string_agg(nr_linie || ':' || articol || ':' || um || ':' || "
                        "cantitate::float8 || ':' ||"
                        " pret::float8 || ':' || cota_tva::float8, ',' ORDER BY nr_linie) FROM "
                        "doc_linii WHERE tip_doc = 'FFR'"),
              "1:Ciment <vrac>:KGM:2.5:10:19,2:Palet:H87:1:25:9");
    // both message tables carry the mark; the views find the document through the link
    EXPECT_EQ(marks(db, "anaf_e_fact_msg_toate", "7"), "imported -");
    // The row in the legacy table was never imported from directly, yet it carries the mark as
    // well.
    EXPECT_EQ(marks(db, "anaf_e_fact_furn_msg", "7"), "imported -");
    // The view joins each message to its document through anaf_e_fact_msg_doc.
    EXPECT_EQ(db.scalar("SELECT string_agg(msg_id || ' ' || tip_doc_qor || ' ' || nr_doc_qor || ' "
                        "' || data_doc_qor, ','"
                        " ORDER BY msg_id) FROM view_anaf_e_fact_msg_toate"),
              "7 FF 1 2022-05-31,8 FFR 2 2024-03-06");

    // again, from either table: nothing new, the mark stays and the reason is given
    importFromAll(db, "202403051000", "7");
    // The legacy function with positional arguments, on the same key.
    db.exec("SELECT o_efact_furn_ins_qor_unu('ana.popescu', '202403051000', '7')");
    // Neither repeated import added a document.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM doc"), "2");
    // The import time is kept. The error names the earlier document with its date written
    // DD.MM.YYYY.
    EXPECT_EQ(marks(db, "anaf_e_fact_msg_toate", "7"),
              "imported Factura este deja importata in QOR: FF 1 din 31.05.2022");
}

// Each case imports a message that must fail, then checks that it is left unmarked with the given
// reason.
TEST(SqlImport, RecordsWhyItCannotImportAndLeavesNothingBehind) {
    TestDatabase db;
    // xml is a Value so that case 1 can pass SQL NULL.
    struct Case {
        std::string id, tip;
        Value xml;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"1", "FACTURA PRIMITA", Value(), "Mesajul nu contine XML-ul facturii"},
        {"2", "FACTURA PRIMITA", Value("stricat <"),
         "XML-ul facturii nu poate fi citit: XML invalid (nu este un document XML bine format)"},
        {"3", "FACTURA PRIMITA", Value(replaced(kCreditNote, "2024-03-06", "06.03.2024")),
         "XML-ul facturii nu poate fi citit: IssueDate invalid: 06.03.2024"},
        {"4", "FACTURA PRIMITA",
         Value(replaced(kCreditNote,
                        "<cbc:RegistrationName>Furnizor &amp; Fiii SRL</cbc:RegistrationName>",
                        "")),
         "Furnizorul nu este precizat in XML"},
        {"5", "FACTURA PRIMITA", Value(replaced(kCreditNote, ">25<", ">25,00<")),
         "Linia 2 a facturii are cantitate, pret sau cota TVA invalide"},
        {"6", "FACTURA TRIMISA", Value(kCreditNote),
         "Mesajul nu este o factura primita (FACTURA TRIMISA)"},
    };
    for (const auto& c : cases) {
        // Keys are twelve characters, for example "202403071001", one per case.
        const std::string key = "20240307100" + c.id;
        db.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_factura_xml)"
            " VALUES ($1, $2, $3, $4)",
            {Value(key), Value(c.id), Value(c.tip), c.xml});
        importFromAll(db, key, c.id);
        // A leading '-' means no import time was set.
        EXPECT_EQ(marks(db, "anaf_e_fact_msg_toate", c.id), "- " + c.error) << c.id;
    }
    // the failing credit note got as far as its partner and first line before its second line
    // failed
    EXPECT_EQ(
        db.scalar("SELECT (SELECT count(*) FROM doc) + (SELECT count(*) FROM doc_linii) +"
                  " (SELECT count(*) FROM partener) + (SELECT count(*) FROM anaf_e_fact_msg_doc)"),
        "0");
    // an unknown key is the caller's mistake, not an import failure
    EXPECT_THROW(importFromAll(db, "202001010000", "nimic"), platform::pg::Error);
}

// Checks which invoices count as already imported and which number each new one gets.
TEST(SqlImport, KnowsAnInvoiceBySupplierNumberAndDateNotByTheErpNumber) {
    TestDatabase db;
    // a purchase document typed in by hand holds number 2 of that day: the register passes it over
    db.exec("INSERT INTO doc (data_doc, tip_doc, nr_doc) VALUES ('2024-03-05', 'FF', '2')");
    // Builds an invoice from its supplier, VAT id, number and date. The date defaults to 5 March,
    // the day of the hand-typed document.
    const auto invoice = [](std::string supplier, std::string vatId, std::string id,
                            std::string date = "2024-03-05") {
        testsupport::UblInvoice i;
        i.supplier = std::move(supplier);
        i.supplierVatId = std::move(vatId);
        i.id = std::move(id);
        i.issueDate = std::move(date);
        return i.xml();
    };
    struct Case {
        std::string xml, outcome;
    };
    const std::string again = "- Factura este deja importata in QOR: ";
    // The numbers run FF 1, then 3 to 8, because 2 is taken. A repeat matches a fiscal code
    // written with or without "RO" and spaces. With no code, it matches a name that differs in
    // case, spaces or punctuation. The supplier numbers ending -1 and -2 share their first 15
    // characters, so the match must use the whole number.
    const std::vector<Case> cases = {
        {invoice("Alfa SRL", "RO111", "1"), "FF 1"},
        {invoice("Beta SRL", "RO222", "1"), "FF 3"},  // another supplier's invoice 1 that day
        {invoice("Alfa SRL", "RO111", "1", "2024-03-06"), "FF 4"},    // another day
        {invoice("Alfa SRL", "RO111", "ABCDEFGHIJKLMNO-1"), "FF 5"},  // alike in 15 characters
        {invoice("Alfa SRL", "RO111", "ABCDEFGHIJKLMNO-2"), "FF 6"},
        {invoice("Gama PFA", "", "1"), "FF 7"},  // no fiscal code: known by name
        {invoice("Delta PFA", "", "1"), "FF 8"},
        // delivered again, the code and the name written otherwise
        {invoice("ALFA S.R.L.", "RO 111", "1"), again + "FF 1 din 05.03.2024"},
        {invoice("Beta SRL", "222", "1"), again + "FF 3 din 05.03.2024"},
        {invoice(" gama pfa", "", "1"), again + "FF 7 din 05.03.2024"},
        {invoice("Alfa SRL", "RO111", "ABCDEFGHIJKLMNO-2"), again + "FF 6 din 05.03.2024"},
    };
    // Keys run from "202403061010" for n = 0 to "202403061020" for n = 10, so each message has its
    // own key.
    for (size_t n = 0; n < cases.size(); ++n) {
        const std::string key = "2024030610" + std::to_string(10 + n), id = std::to_string(n);
        db.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_factura_xml)"
            " VALUES ($1, $2, 'FACTURA PRIMITA', $3)",
            {Value(key), Value(id), Value(cases[n].xml)});
        importFromAll(db, key, id);
        // Expected outcomes that start with '-' are refusals and are read from the marks. Any
        // other outcome is read through the view, as the number of the linked document.
        const std::string outcome =
            cases[n].outcome.front() == '-'
                ? marks(db, "anaf_e_fact_msg_toate", id)
                : db.scalar(
                      "SELECT coalesce(tip_doc_qor || ' ' || nr_doc_qor, '-')"
                      " FROM view_anaf_e_fact_msg_toate WHERE msg_id = $1",
                      {Value(id)});
        // n is streamed so that a failure names its case.
        EXPECT_EQ(outcome, cases[n].outcome) << n;
    }
    // the supplier's whole number and fiscal code stay on the document
    EXPECT_EQ(db.scalar("SELECT nr_doc_furnizor || ' ' || cod_fiscal_partener || ' ' || partener"
                        " FROM doc WHERE tip_doc = 'FF' AND nr_doc = '6'"),
              "ABCDEFGHIJKLMNO-2 RO111 Alfa SRL");
}

// Each case sets a fixed import time of 2 March on both tables, then attempts the import again.
// Afterwards, both tables must still hold that time and the new error. Only the error's first
// c.error.size() characters are compared, so the date suffix is ignored.
TEST(SqlImport, AFailedImportKeepsTheDateOfAnEarlierImportOrMark) {
    TestDatabase db;
    testsupport::UblInvoice first, second;
    first.id = "A-1";
    second.id = "A-2";
    struct Case {
        std::string id, how;
        bool importedFirst;
        std::string xml, error;
    };
    // imported, then imported again from either table; only marked, then failing
    const std::vector<Case> cases = {
        {"1", "msg_toate", true, first.xml(), "Factura este deja importata in QOR: FF 1"},
        {"2", "furn", true, second.xml(), "Factura este deja importata in QOR: FF 2"},
        {"3", "msg_toate", false, "rupt", "XML-ul facturii nu poate fi citit"},
    };
    for (const auto& c : cases) {
        // Keys are "202403011001" to "202403011003".
        const std::string key = "20240301100" + c.id;
        // The message goes into both tables under the same key, so that either import path reaches
        // it.
        for (const char* table : {"anaf_e_fact_msg_toate", "anaf_e_fact_furn_msg"})
            db.exec(std::string("INSERT INTO ") + table +
                        " (msg_data_creare, msg_id, msg_tip) VALUES ($1, $2, 'FACTURA PRIMITA')",
                    {Value(key), Value(c.id)});
        db.exec("UPDATE anaf_e_fact_msg_toate SET msg_factura_xml = $2 WHERE msg_id = $1",
                {Value(c.id), Value(c.xml)});
        db.exec("UPDATE anaf_e_fact_furn_msg SET msg_xml = $2 WHERE msg_id = $1",
                {Value(c.id), Value(c.xml)});
        // Cases 1 and 2 create their documents here, before being marked. Case 3 never gets a
        // document.
        if (c.importedFirst) importFromAll(db, key, c.id);
        // Overwrites any time a real import just set, so that only a kept time can match the
        // expected 2024-03-02.
        for (const char* table : {"anaf_e_fact_msg_toate", "anaf_e_fact_furn_msg"})
            db.exec(std::string("UPDATE ") + table +
                        " SET data_ins_qor = '2024-03-02 10:00', err_ins_qor = NULL"
                        " WHERE msg_id = $1",
                    {Value(c.id)});
        // Case 2 repeats through the legacy function, the others through the main table.
        if (c.how == "furn")
            db.exec("SELECT o_efact_furn_ins_qor_unu('ana.popescu', $1, $2)",
                    {Value(key), Value(c.id)});
        else
            importFromAll(db, key, c.id);
        // The expected error appears in both tables, whichever table the repeat came from.
        for (const char* table : {"anaf_e_fact_msg_toate", "anaf_e_fact_furn_msg"})
            EXPECT_EQ(db.scalar(std::string("SELECT data_ins_qor || ' ' || left(err_ins_qor, ") +
                                    std::to_string(c.error.size()) + ") FROM " + table +
                                    " WHERE msg_id = $1",
                                {Value(c.id)}),
                      "2024-03-02 10:00:00 " + c.error)
                << c.id << " " << table;
    }
}

// With no VAT id, a registration id of digits, optionally preceded by "RO", becomes the fiscal
// code as written. A trade-register number leaves the code NULL on both the document and the
// partner.
TEST(SqlImport, TakesTheSuppliersFiscalCodeFromItsVatIdElseAFiscalRegistrationId) {
    TestDatabase db;
    struct Case {
        std::string vatId, registrationId, fiscalCode;
    };
    const std::vector<Case> cases = {
        {"RO111", "J40/1234/2015", "RO111"},
        {"", "22334455", "22334455"},
        {"", "RO 33445566", "RO 33445566"},
        {"", "J40/5678/2016", "-"},  // a trade register number is no fiscal code
    };
    // Each case gets its own supplier name, so the join finds only that case's document and
    // partner.
    for (size_t n = 0; n < cases.size(); ++n) {
        testsupport::UblInvoice invoice;
        invoice.supplier = "Furnizor " + std::to_string(n);
        invoice.supplierVatId = cases[n].vatId;
        invoice.supplierRegistrationId = cases[n].registrationId;
        const std::string key = "20240301100" + std::to_string(n), id = std::to_string(n);
        db.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_factura_xml)"
            " VALUES ($1, $2, 'FACTURA PRIMITA', $3)",
            {Value(key), Value(id), Value(invoice.xml())});
        importFromAll(db, key, id);
        // The document and the partner must hold the same code.
        EXPECT_EQ(db.scalar("SELECT coalesce(d.cod_fiscal_partener, '-') || ' ' ||"
                            " coalesce(p.cod_fiscal, '-') FROM doc d JOIN partener p USING "
                            "(partener) WHERE partener = $1",
                            {Value(invoice.supplier)}),
                  cases[n].fiscalCode + " " + cases[n].fiscalCode)
            << n;
    }
}

// The legacy batch imports every row of the legacy table that has no import time, and records a
// reason on each one that fails.
TEST(SqlImport, LegacyTableImportsAllPendingMarksAndKeepsGoingPastFailures) {
    TestDatabase db;
    const std::string invoice = testsupport::sample("eInvoice_ex.xml");
    db.exec(
        "INSERT INTO anaf_e_fact_furn_msg (msg_data_creare, msg_id, msg_tip, msg_xml, "
        "data_ins_qor) VALUES"
        " ('202403051000', 'a', 'FACTURA PRIMITA', 'rupt', NULL),"
        " ('202403051001', 'b', 'FACTURA PRIMITA', $1, NULL),"
        " ('202403051002', 'c', 'FACTURA PRIMITA', $2, '2024-03-01 10:00'),"
        " ('202403051003', 'd', 'FACTURA PRIMITA', NULL, NULL)",
        {Value(invoice), Value(kCreditNote)});
    // Row a fails, yet b is still imported. Row c already has a time and is skipped, and row d has
    // no XML.
    db.exec("SELECT o_efact_furn_ins_qor_tot(pemitent => 'ion.ionescu')");
    EXPECT_EQ(
        db.scalar(
            "SELECT string_agg(tip_doc || ' ' || nr_doc_furnizor || ' ' || emitent, ',') FROM doc"),
        "FF 6422451356 ion.ionescu");  // c was marked already: left alone
    // Only the first 40 characters are compared, because the parser's detail follows them.
    EXPECT_EQ(marks(db, "anaf_e_fact_furn_msg", "a").substr(0, 40),
              "- XML-ul facturii nu poate fi citit: XML");
    EXPECT_EQ(marks(db, "anaf_e_fact_furn_msg", "b"), "imported -");
    EXPECT_EQ(marks(db, "anaf_e_fact_furn_msg", "d"), "- Mesajul nu contine XML-ul facturii");

    // marking clears the error and sets the time; an unknown key raises
    db.exec(
        "SELECT o_efact_furn_marcheaza_ins_qor(pmsgdatacreare => '202403051003', pmsgid => 'd')");
    // The mark sets a time and clears the earlier error.
    EXPECT_EQ(marks(db, "anaf_e_fact_furn_msg", "d"), "imported -");
    // An unknown key raises an error for the mark, and for the legacy single import below.
    EXPECT_THROW(db.exec("SELECT o_efact_furn_marcheaza_ins_qor('202001010000', 'x')"),
                 platform::pg::Error);
    EXPECT_THROW(db.exec("SELECT o_efact_furn_ins_qor_unu('u', '202001010000', 'x')"),
                 platform::pg::Error);
}

TEST(SqlStoreMessage, KeepsAnswersToOwnUploadsOncePerUploadRecord) {
    // The demo upload records on the ERP database are what the indexes 5000100001 to 5000100006
    // refer to.
    TestDatabase db(TestDatabase::Kind::Erp, true);  // demo uploads 5000100001.. 5000100006
    // Stores one downloaded message under the given id, upload index and type. The other arguments
    // are fixed, including the zip bytes, which must come back unchanged through encode().
    const auto store = [&](const char* id, const char* index, const char* tip) {
        db.exec(
            "SELECT o_anaf_e_fact_msg_ins(pidmesaj => $1, pindexincarcare => $2, pmesaj => "
            "'<Invoice/>',"
            " pmesajdetalii => 'd', pmesajtip => $3, pmesajsemnatura => '<Signature/>',"
            " pmesajdata => '202403011000', pmesajzip => '\\x504b0304'::bytea)",
            {Value(id), Value(index), Value(tip)});
    };
    // Only messages 1 and 2 are kept, each once. Each has a type that answers an upload and an
    // index with an upload record; the record gives nr_doc TDD00001 or TDD00002.
    store("1", "5000100001", "FACTURA TRIMISA");
    store("1", "5000100001", "FACTURA TRIMISA");  // downloaded twice
    store("2", "5000100002", "ERORI FACTURA");
    store("3", "5000100003", "FACTURA PRIMITA");  // imported through its own functions instead
    store("4", "9999999999", "ERORI FACTURA");    // no upload record of ours
    // buyer messages about our uploads are no answers to them
    store("5", "5000100004", "MESAJ CUMPARATOR PRIMIT");
    store("6", "5000100005", "MESAJ CUMPARATOR TRANSMIS");
    store("7", "5000100006", "TIP NECUNOSCUT");
    EXPECT_EQ(db.scalar("SELECT string_agg(id_mesaj || ' ' || nr_doc || ' ' || mesaj_tip || ' ' || "
                        "index_incarcare || ' ' ||"
                        " encode(mesaj_zip, 'hex'), ',' ORDER BY id_mesaj) FROM anaf_e_fact_msg"),
              "1 TDD00001 FACTURA TRIMISA 5000100001 504b0304,2 TDD00002 ERORI FACTURA 5000100002 "
              "504b0304");
    // An empty message id raises an error.
    EXPECT_THROW(store("", "5000100001", "FACTURA TRIMISA"), platform::pg::Error);
}

// The purchase document falls due when the invoice says: its DueDate, else the payment means'
// PaymentDueDate (the only one a credit note has); none, or no real date, leaves it empty.
TEST(SqlImport, BooksTheInvoicesDueDate) {
    TestDatabase db;
    const std::string invoice = testsupport::sample("eInvoice_ex.xml");
    // The sample's DueDate equals its issue date, 2022-05-31. Moving it to 30 June shows the due
    // date comes from DueDate, not from the document date.
    const std::string dueInvoice =
        replaced(invoice, "<cbc:DueDate>2022-05-31", "<cbc:DueDate>2022-06-30");
    // A PaymentMeans block with a due date, inserted just before LegalMonetaryTotal.
    const std::string means =
        "<cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>"
        "<cbc:PaymentDueDate>2024-04-05</cbc:PaymentDueDate></cac:PaymentMeans>"
        "<cac:LegalMonetaryTotal>";
    struct Case {
        std::string xml, due;
    };
    // DueDate wins over PaymentDueDate when both are present. 2024-02-30 is no real date, so it
    // leaves the due date empty while the import still succeeds.
    const std::vector<Case> cases = {
        {dueInvoice, "2022-06-30"},
        {replaced(kCreditNote, "<cac:LegalMonetaryTotal>", means), "2024-04-05"},
        {replaced(replaced(kCreditNote, "<cac:LegalMonetaryTotal>", means), "<cac:PaymentMeans>",
                  "<cbc:DueDate>2024-04-01</cbc:DueDate><cac:PaymentMeans>"),
         "2024-04-01"},
        {kCreditNote, "-"},
        {replaced(kCreditNote, "<cac:LegalMonetaryTotal>",
                  replaced(means, "2024-04-05", "2024-02-30")),
         "-"},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const std::string key = "20240301100" + std::to_string(n), id = std::to_string(n);
        // one supplier's invoice booked once: each case its own number
        const std::string xml = replaced(cases[n].xml, "<cbc:ID>", "<cbc:ID>" + id + "-");
        db.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_factura_xml)"
            " VALUES ($1, $2, 'FACTURA PRIMITA', $3)",
            {Value(key), Value(id), Value(xml)});
        importFromAll(db, key, id);
        EXPECT_EQ(marks(db, "anaf_e_fact_msg_toate", id), "imported -") << n;
        // The document is found through the link table, by the message id.
        EXPECT_EQ(db.scalar("SELECT coalesce(d.data_scadenta::text, '-') FROM doc d"
                            " JOIN anaf_e_fact_msg_doc k USING (data_doc, tip_doc, nr_doc)"
                            " WHERE k.msg_id = $1",
                            {Value(id)}),
                  cases[n].due)
            << n;
    }
}
