// Importing received supplier invoices one or all at a time, and their import marks, through the
// database module's ERP connection against a real database.
#include "sync/supplier_invoice_import.h"

#include <gtest/gtest.h>

#include "support/dm_fixture.h"

using invoice_import::Invoice;
using invoice_import::SupplierInvoiceImport;
using platform::pg::Value;

namespace {

// A minimal UBL invoice with an issue date, a supplier name and a tax-inclusive total. Its number
// is the placeholder NR, which stored() swaps for "F" plus the message id, so each stored invoice
// carries its own number.
const char* const kInvoice =
    R"(<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2" xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"><cbc:ID>NR</cbc:ID><cbc:IssueDate>2024-03-01</cbc:IssueDate><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode><cac:AccountingSupplierParty><cac:Party><cac:PartyLegalEntity><cbc:RegistrationName>Furnizor SRL</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty><cac:LegalMonetaryTotal><cbc:TaxInclusiveAmount currencyID="RON">119</cbc:TaxInclusiveAmount></cac:LegalMonetaryTotal></Invoice>)";

// Members are built in declaration order, so db must stay above work: work takes *db.dm in its
// initializer and would otherwise bind to a fixture not yet constructed.
struct ImportTest : ::testing::Test {
    testsupport::DmFixture db{false};
    SupplierInvoiceImport work{*db.dm};

    // The user set here is the one documents() expects as the issuer of every imported document,
    // as in "F1/" followed by this name.
    ImportTest() { db.dm->glUser = "ana.popescu"; }

    // A received invoice stored in both message tables; its number is "F" + id. An empty xml
    // stores one the database cannot import.
    Invoice stored(const std::string& id, bool readable = true) {
        // The readable guard must come before the replace: "<Invoice/>" holds no NR, so find would
        // return npos and std::string::replace would throw std::out_of_range.
        std::string xml = readable ? kInvoice : "<Invoice/>";
        if (readable) xml.replace(xml.find("NR"), 2, "F" + id);
        // The creation key is "2024030110" followed by the id padded to two digits, so id "1"
        // gives "202403011001" and id "12" gives "202403011012". The invoice carries that key, the
        // id and the number "F" + id.
        const Invoice invoice{"2024030110" + std::string(id.size() < 2 ? "0" : "") + id, id,
                              "F" + id};
        // Both tables get the same key and message type, so marks() can read a row from each; only
        // anaf_e_fact_msg_toate then receives the XML and the number.
        for (const char* table : {"anaf_e_fact_msg_toate", "anaf_e_fact_furn_msg"})
            db.erp.exec(
                std::string("INSERT INTO ") + table +
                    " (msg_data_creare, msg_id, msg_tip) VALUES ($1, $2, 'FACTURA PRIMITA')",
                {Value(invoice.msgDataCreare), Value(id)});
        db.erp.exec(
            "UPDATE anaf_e_fact_msg_toate SET msg_factura_xml = $2, nr_doc_xml = $3 WHERE msg_id = "
            "$1",
            {Value(id), Value(xml), Value(invoice.nrDocXml)});
        // dataDocXml, imported and hasErpDocument are left at their defaults; the tests set them
        // on the returned copy to steer the import.
        return invoice;
    }
    // "imported" or "-", then the error or "-", in anaf_e_fact_msg_toate then anaf_e_fact_furn_msg.
    std::string marks(const std::string& id) {
        // Each table adds "imported" or "-" and then "error" or "-", joined by " | ". For example,
        // "imported - | - -" means only anaf_e_fact_msg_toate has an import date and neither table
        // has an error.
        std::string both;
        for (const char* table : {"anaf_e_fact_msg_toate", "anaf_e_fact_furn_msg"})
            both += (both.empty() ? "" : " | ") +
                    db.erp.scalar(std::string("SELECT CASE WHEN data_ins_qor IS NULL THEN '-' ELSE "
                                              "'imported' END || ' ' || CASE WHEN err_ins_qor IS "
                                              "NULL THEN '-' ELSE 'error' END FROM ") +
                                      table + " WHERE msg_id = $1",
                                  {Value(id)});
        return both;
    }
    // string_agg returns NULL over no rows, so coalesce turns an empty doc table into "-".
    // Otherwise the entries are number/issuer pairs sorted by supplier number.
    std::string documents() {
        return db.erp.scalar(
            "SELECT coalesce(string_agg(nr_doc_furnizor || '/' || emitent, ',' ORDER BY "
            "nr_doc_furnizor), '-') FROM "
            "doc");
    }
};

// Records the message ids in the order importing() is called and checks that number is the 1-based
// position of the call and never exceeds count; events counts the processEvents() calls.
struct Recorder : invoice_import::ImportProgress {
    std::vector<std::string> importing_;
    int events = 0;
    void importing(const Invoice& invoice, int number, int count) override {
        importing_.push_back(invoice.msgId);
        EXPECT_EQ(number, static_cast<int>(importing_.size()));
        EXPECT_GE(count, number);
    }
    void processEvents() override { ++events; }
};

}  // namespace

TEST_F(ImportTest, ImportOneCallsTheFunctionUnlessMarkedAndLetsItsErrorsThrough) {
    auto good = stored("1");
    good.hasErpDocument = true;  // does not stop the import of the current invoice
    work.importOne(good);
    // One document was created, numbered from the stored XML and issued by the fixture's user, and
    // both tables got an import date with no error.
    EXPECT_EQ(documents(), "F1/ana.popescu");
    EXPECT_EQ(marks("1"), "imported - | imported -");

    // the function records a failure of its own in the row and raises nothing
    const auto unreadable = stored("2", false);
    work.importOne(unreadable);
    // importOne returned normally, yet both rows now carry an error and no import date.
    EXPECT_EQ(marks("2"), "- error | - error");

    // marked as the list showed it: refused before anything is called
    auto marked = stored("3");
    // Setting imported on the copy alone brings the refusal, since the rows themselves are
    // unmarked; marks("3") then confirms nothing was written.
    marked.imported = true;
    try {
        work.importOne(marked);
        FAIL() << "a marked invoice was imported";
    } catch (const invoice_import::Refused& e) {
        EXPECT_STREQ(e.what(), "Factura este deja importata/marcata in QOR.");
    }
    EXPECT_EQ(marks("3"), "- - | - -");

    // an error the function raises comes back with the database's text
    const Invoice gone{"202403019999", "99", "F99"};
    try {
        work.importOne(gone);
        FAIL() << "a missing message was imported";
    } catch (const invoice_import::Refused&) {
        FAIL() << "the database's error was taken for a refusal";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Mesajul 202403019999 / 99 nu exista"),
                  std::string::npos)
            << e.what();
    }
    // Neither the two failures nor the refusal created a document.
    EXPECT_EQ(documents(), "F1/ana.popescu");
}

// Oldest invoice first whatever the order given, so the ERP's numbers follow the dates; one
// summary at the end; a raised error ends the walk there.
TEST_F(ImportTest, ImportAllGoesByInvoiceDateAndSumsUpHowEachWent) {
    using platform::pg::makeDate;
    // Dates: b and e on 1 March, d on 2 March, a on 5 March, gone on 9 March, c and g undated. b
    // is marked, c has an ERP document, d is unreadable and gone has no rows.
    auto a = stored("1");
    a.dataDocXml = makeDate(2024, 3, 5);
    auto b = stored("2");
    b.imported = true;  // marked when the list was read
    b.dataDocXml = makeDate(2024, 3, 1);
    auto c = stored("3");
    c.hasErpDocument = true;
    auto d = stored("4", false);  // recorded failure: the walk goes on
    d.dataDocXml = makeDate(2024, 3, 2);
    auto e = stored("5");
    e.dataDocXml = makeDate(2024, 3, 1);
    const auto g = stored("7");                 // no date: after every dated invoice
    Invoice gone{"202403019999", "99", "F99"};  // deleted since the list was read
    gone.dataDocXml = makeDate(2024, 3, 9);

    Recorder progress;
    const auto summary = work.importAll({a, b, c, d, e, g, gone}, progress);
    // Only e, d, a and gone reach importing(), in date order. b and c are skipped before import,
    // and g, which sorts after every dated invoice, is never reached once gone raises.
    EXPECT_EQ(progress.importing_, (std::vector<std::string>{"5", "4", "1", "99"}));
    EXPECT_EQ(progress.events, 3);
    // Ordered by the ERP number, the documents read F5 then F1, so e, dated earlier, got the lower
    // number.
    EXPECT_EQ(
        db.erp.scalar("SELECT string_agg(nr_doc_furnizor, ',' ORDER BY nr_doc::int) FROM doc"),
        "F5,F1");
    // The counts trace as follows: imported e and a; already done b and c; refused d with its
    // recorded reason and gone with the raised error; not tried g.
    EXPECT_EQ(summary.imported, 2);
    EXPECT_EQ(summary.alreadyDone, 2);
    ASSERT_EQ(summary.refused.size(), 2u);
    EXPECT_EQ(summary.refused[0].invoice.msgId, "4");
    EXPECT_NE(summary.refused[0].reason.find("nu poate fi citit"), std::string::npos)
        << summary.refused[0].reason;
    EXPECT_EQ(summary.refused[1].invoice.msgId, "99");
    EXPECT_NE(summary.stoppedBy.find("nu exista"), std::string::npos) << summary.stoppedBy;
    EXPECT_EQ(summary.notTried, 1);
    EXPECT_EQ(marks("2"), "- - | - -");
    EXPECT_EQ(marks("3"), "- - | - -");
    EXPECT_EQ(marks("4"), "- error | - error");
    EXPECT_EQ(marks("7"), "- - | - -");  // after the error: not tried
    // A refused line shows the number and the invoice date as dd.mm.yyyy, so d's 2 March date
    // appears as 02.03.2024.
    const std::string text = summary.text();
    for (const std::string& line : std::vector<std::string>{
             "Import oprit.", "\nImportate: 2", "\nDeja importate sau marcate: 2", "\nRefuzate: 2",
             "\n  F4 (02.03.2024): " + summary.refused[0].reason, "neincercate: 1"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;

    Recorder again;
    // A walk that finishes opens with "Import terminat." With nothing refused or left over, its
    // text has no refused entries and no untried count.
    const auto rest = work.importAll({g}, again);
    EXPECT_EQ(rest.imported, 1);
    EXPECT_TRUE(rest.stoppedBy.empty());
    EXPECT_EQ(rest.text(),
              "Import terminat.\nImportate: 1\nDeja importate sau marcate: 0\nRefuzate: 0");
    // An empty list imports nothing and raises nothing.
    EXPECT_EQ(work.importAll({}, again).imported, 0);
    EXPECT_EQ(marks("7"), "imported - | imported -");
}

// The cases show the noun form chosen by count. 1 is singular, 0 and 2 to 19 take the plain
// plural, and from 20 "de" is added unless the last two digits are 1 to 19, so 101 has no "de"
// while 120 and 200 do. The second argument is the total shown after "din".
TEST(ImportAllQuestion, CountsTheInvoicesShownAsRomanianSaysIt) {
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "1 factura"},        {5, "5 facturi"},        {19, "19 facturi"},
        {20, "20 de facturi"},   {38, "38 de facturi"},   {101, "101 facturi"},
        {120, "120 de facturi"}, {200, "200 de facturi"}, {0, "0 facturi"}};
    for (const auto& [count, words] : cases)
        EXPECT_EQ(invoice_import::importAllQuestion(count, 299),
                  "Se importa " + words +
                      " afisate (din 299), in ordinea datei facturii. Sunteti sigur ca doriti "
                      "importul tuturor facturilor?");
}

TEST_F(ImportTest, MarksOfTheLegacyScreensComeOverWhereNoneIsSet) {
    stored("1");
    stored("2");
    stored("3");
    // Invoices 1 and 2 get a mark in anaf_e_fact_furn_msg only; invoice 2 also has a later mark of
    // its own in anaf_e_fact_msg_toate.
    db.erp.exec(
        "UPDATE anaf_e_fact_furn_msg SET data_ins_qor = '2024-03-02 12:00' WHERE msg_id IN ('1', "
        "'2')");
    db.erp.exec(
        "UPDATE anaf_e_fact_msg_toate SET data_ins_qor = '2024-03-05 08:00' WHERE msg_id = '2'");
    work.copyMarksFromSupplierTable();
    // Only an empty mark is filled: 1 takes the supplier table's time, 2 keeps its own 5 March
    // time, and 3, unmarked in both tables, stays "-".
    EXPECT_EQ(db.erp.rows("SELECT msg_id, coalesce(data_ins_qor::text, '-') FROM "
                          "anaf_e_fact_msg_toate ORDER BY msg_id"),
              (std::vector<std::vector<std::string>>{
                  {"1", "2024-03-02 12:00:00"}, {"2", "2024-03-05 08:00:00"}, {"3", "-"}}));
}

TEST_F(ImportTest, MarkAndUnmarkKeepBothTablesInStepWithTheServerClock) {
    auto invoice = stored("1");
    // The stale error is set in anaf_e_fact_msg_toate only; unmark clears it even though the
    // invoice was never marked.
    db.erp.exec("UPDATE anaf_e_fact_msg_toate SET err_ins_qor = 'vechi' WHERE msg_id = '1'");
    work.unmark(invoice);  // unmarked already: clears the error, nothing else
    EXPECT_EQ(marks("1"), "- - | - -");

    work.mark(invoice);
    EXPECT_EQ(marks("1"), "imported - | imported -");
    // Both rows are joined on their shared key. Each time must fall between one minute before the
    // transaction's start and the current server clock, which shows the mark comes from the
    // database's clock.
    EXPECT_EQ(
        db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate t JOIN anaf_e_fact_furn_msg "
                      "f USING (msg_data_creare, msg_id) WHERE t.data_ins_qor BETWEEN "
                      "now() - interval '1 minute' AND clock_timestamp() AND f.data_ins_qor "
                      "BETWEEN now() - interval '1 minute' AND clock_timestamp()"),
        "1");
    EXPECT_EQ(documents(), "-");  // marking imports nothing

    // With imported set, mark refuses, while unmark still clears the marks in both tables.
    invoice.imported = true;
    EXPECT_THROW(work.mark(invoice), invoice_import::Refused);
    work.unmark(invoice);
    EXPECT_EQ(marks("1"), "- - | - -");
}

TEST_F(ImportTest, AFailedUpdateNamesTheInvoiceAndKeepsTheFirstTableDone) {
    const auto invoice = stored("1");
    // The trigger makes every update of anaf_e_fact_furn_msg fail, so only the second table's
    // write raises.
    db.erp.exec(
        "CREATE FUNCTION refuz() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
        "'tabela blocata'; END $$");
    db.erp.exec(
        "CREATE TRIGGER refuz BEFORE UPDATE ON anaf_e_fact_furn_msg FOR EACH ROW EXECUTE FUNCTION "
        "refuz()");
    // Each case runs against the state the previous one left. mark writes anaf_e_fact_msg_toate,
    // which stays marked when the second table fails; unmark then clears that first table before
    // failing the same way.
    const struct {
        bool on;
        const char* prefix;
        const char* after;
    } cases[] = {{true, "EROARE marcare factura nr. F1 = ", "imported - | - -"},
                 {false, "EROARE demarcare factura nr. F1 = ", "- - | - -"}};
    for (const auto& c : cases) {
        try {
            c.on ? work.mark(invoice) : work.unmark(invoice);
            ADD_FAILURE() << c.prefix << "not raised";
        } catch (const std::exception& e) {
            const std::string text = e.what();
            // rfind from position 0 can only match at the start, so this checks that the message
            // opens with the prefix naming invoice F1, with the database's text following.
            EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
            EXPECT_NE(text.find("tabela blocata"), std::string::npos) << text;
        }
        EXPECT_EQ(marks("1"), c.after) << c.prefix;
    }
}
