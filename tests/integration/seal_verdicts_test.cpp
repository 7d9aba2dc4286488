// ANAF's seal as the programs keep it: the nightly retrieval checks each new supplier invoice
// offline without a call to ANAF, tarvelo-anaf verify prints and stores each verdict (offline and
// through ANAF's validation in both access modes), and the import refuses an invoice whose seal
// failed until the operator marks it "verificat manual".
#include <gtest/gtest.h>

#include <map>

#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"
#include "support/zip_builder.h"
#include "sync/legacy_supplier_invoices.h"
#include "sync/supplier_invoice_import.h"

using platform::pg::Value;
using testsupport::CollectingLog;
using testsupport::RetrievalFixture;

namespace {

// Starts with no messages and uses the erp database as the central one. The trust setting and the
// operator password are removed from the environment. The destructor removes the trust setting
// again, because the verify cases set it.
struct SealFixture : RetrievalFixture {
    SealFixture() : RetrievalFixture({.messages = 0}) {
        unsetenv("TARVELO_ANAF_SEAL_CA");
        testsupport::useAsCentralDatabase(db.central);
        unsetenv("TARVELO_OPERATOR_PASSWORD");
    }
    ~SealFixture() { unsetenv("TARVELO_ANAF_SEAL_CA"); }

    // Two new received invoices retrieved: the first download sealed as `seal` says ("byte",
    // "key"...); answers {the wrongly sealed id, the well sealed id}.
    std::pair<std::string, std::string> retrieve(const std::string& seal) {
        // Adds two messages and makes the first download's seal fail in the way `seal` names. It
        // then runs an OAuth retrieval and keeps the summary lines. The wrongly sealed id is taken
        // as the one row whose verdict is 'invalid', and the other added id counts as well sealed.
        const auto added = standin.addMessages(2);
        standin.outcome({{"call", "FCTEL/descarcare"}, {"seal", seal}});
        CollectingLog log;
        EXPECT_EQ(run(true, log), 2);
        lines = log.summaryLines;
        const std::string bad =
            db.erp.scalar("SELECT id FROM tarvelo.sigilii_mesaje WHERE verdict = 'invalid'");
        const std::string first = added[0]["id"], second = added[1]["id"];
        return {bad, bad == first ? second : first};
    }
    // Maps each message id to "verdict motiv" for one check mode. An empty reason leaves a
    // trailing space, so a valid seal reads "valid ".
    std::map<std::string, std::string> verdicts(const std::string& mode = "offline") {
        std::map<std::string, std::string> out;
        for (const auto& r : db.erp.rows(
                 "SELECT id, verdict || ' ' || coalesce(motiv, '') FROM tarvelo.sigilii_mesaje "
                 "WHERE mod_verificare = $1",
                 {Value(mode)}))
            out[r[0]] = r[1];
        return out;
    }
    // Builds the command line in this order: the options in `before`, the database login for
    // ana.popescu, then `args`. It runs tarvelo-anaf with them and returns its outcome.
    testsupport::ProcessOutcome command(const std::vector<std::string>& before,
                                        const std::vector<std::string>& args) {
        std::vector<std::string> all = before;
        for (const auto& a : db.commandLine("ana.popescu", "demo123")) all.push_back(a);
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::runProgram("tarvelo-anaf", all);
    }
    std::vector<std::string> lines;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// The retrieval's offline check stores one verdict per new invoice. The wrongly sealed one is
// invalid because its digest does not match. The other is valid with its chain unchecked, since no
// trust file is set. The summary counts both, and no request goes to a validation path.
TEST(SealVerdicts, TheRetrievalChecksEachNewInvoiceOfflineWithoutACall) {
    SealFixture f;
    const auto [bad, good] = f.retrieve("byte");
    const auto offline = f.verdicts();
    ASSERT_EQ(offline.size(), 2u);
    EXPECT_TRUE(contains(offline.at(bad), "invalid amprenta facturii nu corespunde"))
        << offline.at(bad);
    EXPECT_TRUE(contains(offline.at(good), "valid-lant-neverificat TARVELO_ANAF_SEAL_CA"))
        << offline.at(good);
    EXPECT_TRUE(CollectingLog::has(f.lines, "Sigiliul ANAF al mesajului " + bad));
    EXPECT_TRUE(CollectingLog::has(f.lines,
                                   "Sigilii ANAF verificate 2: valide 1, invalide 1, "
                                   "absente 0"));
    for (const auto& r : f.standin.requests())
        EXPECT_EQ(r["path"].get<std::string>().find("/validate"), std::string::npos);
}

TEST(SealVerdicts, VerifyPrintsAndKeepsEachVerdictOfflineAndOnline) {
    SealFixture f;
    const auto [bad, good] = f.retrieve("key");
    // a third invoice whose archive lost its signature entry
    const std::string bare = f.standin.addMessages(1)[0]["id"];
    CollectingLog log;
    f.run(true, log);
    const std::string invoiceOnly = f.db.erp.scalar(
        "SELECT msg_factura_xml FROM anaf_e_fact_msg_toate WHERE msg_id = $1", {Value(bare)});
    f.db.erp.exec("UPDATE anaf_e_fact_msg_toate SET msg_zip = $2 WHERE msg_id = $1",
                  {Value(bare), Value(testsupport::makeZip({{"factura.xml", invoiceOnly}}))});
    const std::string trust = f.standin.certsDir() + "/seal-ca.pem";

    struct Case {
        const char* trustFile;  // TARVELO_ANAF_SEAL_CA, or none
        std::vector<std::string> before, args;
        int exit;
        std::string out;  // the start of it
    };
    // The exit code is 0 for a valid seal, 1 for invalid or absent, and 2 for an unknown id, a
    // non-numeric id, a missing id, or the --offline flag. Offline results depend on whether the
    // trust file is set. The --online cases ask ANAF in the mode that "before" names.
    const std::vector<Case> cases = {
        {nullptr,
         {},
         {"verify", good},
         0,
         "sigiliu=valid-lant-neverificat\nmotiv=TARVELO_ANAF_SEAL_CA nu este setat"},
        {trust.c_str(), {}, {"verify", good}, 0, "sigiliu=valid\nmotiv=\n"},
        {trust.c_str(),
         {},
         {"verify", bad},
         1,
         "sigiliu=invalid\nmotiv=semnatura (SignatureValue) nu corespunde"},
        {trust.c_str(),
         {},
         {"verify", bare},
         1,
         "sigiliu=absent\nmotiv=arhiva nu contine semnatura ANAF"},
        {nullptr, {"--mode=oauth"}, {"verify", good, "--online"}, 0, "sigiliu=valid\nmotiv=\n"},
        {nullptr,
         {"--mode=certificate"},
         {"verify", bad, "--online"},
         1,
         "sigiliu=invalid\nmotiv=ANAF: Fișierele încărcate NU au putut fi validate cu succes"},
        {nullptr, {}, {"verify", "3999999999"}, 2, ""},
        {nullptr, {}, {"verify", "abc"}, 2, ""},
        {nullptr, {}, {"verify"}, 2, ""},
        {nullptr, {}, {"verify", good, "--offline"}, 2, ""},
    };
    for (const auto& c : cases) {
        if (c.trustFile)
            setenv("TARVELO_ANAF_SEAL_CA", c.trustFile, 1);
        else
            unsetenv("TARVELO_ANAF_SEAL_CA");
        f.standin.clearLog();
        const auto o = f.command(c.before, c.args);
        // Labels failures with the command and the id when both are present.
        const std::string what = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : "verify";
        EXPECT_EQ(o.exitCode, c.exit) << what << "\n" << o.out << o.err;
        // Only the start of the output is compared, as long as the expected text.
        EXPECT_EQ(o.out.substr(0, c.out.size()), c.out) << what << "\n" << o.out << o.err;
        const bool online = c.args.size() > 2 && c.args[2] == "--online";
        if (!online) continue;
        // ANAF's endpoint in the run's access mode: the API host with the token, or the public
        // host without authentication
        const auto request = f.standin.lastRequest();
        EXPECT_EQ(request["path"], "/api/validate/signature");
        // Every --online case names its mode first in "before", so before[0] exists here. In OAuth
        // mode the request carries an Authorization header; in certificate mode it goes to the
        // public host without one.
        const bool api = c.before[0] == "--mode=oauth";
        EXPECT_EQ(request["role"], api ? "api" : "public");
        EXPECT_EQ(request["headers"].contains("Authorization"), api) << request.dump();
    }
    // Online verdicts are kept under their own mode, beside the offline ones.
    EXPECT_TRUE(contains(f.verdicts("online").at(good), "valid"));
    EXPECT_TRUE(contains(f.verdicts("online").at(bad), "invalid ANAF:"));
    EXPECT_EQ(f.verdicts().at(bare), "absent arhiva nu contine semnatura ANAF");
}

// An expired signing certificate fails the seal. importOne throws Refused and imports nothing.
// importAll skips the failed invoice, lists and counts it, and imports the other. After the
// operator's mark, the refused one imports.
TEST(SealVerdicts, TheImportRefusesAFailedSealUntilItIsMarkedVerificatManual) {
    SealFixture f;
    const auto [bad, good] = f.retrieve("expired");
    f.db.dm->glUser = "ana.popescu";
    auto invoice = [&](const std::string& id) {
        return invoice_import::Invoice{
            f.db.erp.scalar("SELECT msg_data_creare FROM anaf_e_fact_msg_toate WHERE msg_id = $1",
                            {Value(id)}),
            id, "F" + id};
    };
    // An invoice counts as imported once the ERP insert left either a date or an error on its row.
    auto imported = [&](const std::string& id) {
        return f.db.erp.scalar(
                   "SELECT count(*) FROM anaf_e_fact_msg_toate WHERE msg_id = $1 AND "
                   "(data_ins_qor IS NOT NULL OR err_ins_qor IS NOT NULL)",
                   {Value(id)}) == "1";
    };
    invoice_import::SupplierInvoiceImport work(*f.db.dm);
    try {
        work.importOne(invoice(bad));
        ADD_FAILURE() << "imported an invoice whose seal failed";
    } catch (const invoice_import::Refused& e) {
        EXPECT_TRUE(contains(e.what(),
                             "Factura nu se importa: sigiliul ANAF este invalid "
                             "(certificatul semnaturii nu era valabil"))
            << e.what();
    }
    EXPECT_FALSE(imported(bad));

    // import all skips it and counts it; the other one goes to the ERP
    struct Quiet : invoice_import::ImportProgress {
    } quiet;
    const auto summary = work.importAll({invoice(bad), invoice(good)}, quiet);
    ASSERT_EQ(summary.sealFailed.size(), 1u);
    EXPECT_EQ(summary.sealFailed[0].invoice.msgId, bad);
    EXPECT_TRUE(contains(summary.text(), "Sarite, sigiliul ANAF nu a trecut verificarea: 1"))
        << summary.text();
    EXPECT_FALSE(imported(bad));
    EXPECT_TRUE(imported(good));

    // the operator's mark lets it through, and the screens' column says so
    work.markSealChecked(invoice(bad));
    EXPECT_EQ(f.db.erp.scalar("SELECT operator FROM tarvelo.sigilii_verificate_manual WHERE id = "
                              "$1",
                              {Value(bad)}),
              "ana.popescu");
    EXPECT_EQ(f.db.erp.scalar("SELECT tarvelo.sigiliu_anaf(msg_data_creare, msg_id) FROM "
                              "anaf_e_fact_msg_toate WHERE msg_id = $1",
                              {Value(bad)}),
              "verificat manual (invalid)");
    EXPECT_NO_THROW(work.importOne(invoice(bad)));
    EXPECT_TRUE(imported(bad));

    // an invoice never checked (stored before seals were kept) is checked at its import
    f.db.erp.exec("DELETE FROM tarvelo.sigilii_mesaje");
    EXPECT_EQ(work.sealRefusal(invoice(good)), "");
    EXPECT_EQ(
        f.db.erp.scalar("SELECT verdict FROM tarvelo.sigilii_mesaje WHERE id = $1", {Value(good)}),
        "valid-lant-neverificat");
}

// The older screens import from their own table of received invoices: the same seal stops the
// import of one and is skipped by the import of all, its refusal kept in the row.
TEST(SealVerdicts, TheOlderScreensImportStopsAtAFailedSealToo) {
    SealFixture f;
    const auto [bad, good] = f.retrieve("key");
    f.db.dm->glUser = "ana.popescu";
    // Returns the insert date, the insert error (both empty when null), and the count of documents
    // whose source ends in "/<id>".
    auto row = [&](const std::string& id) {
        return f.db.erp
            .rows(
                "SELECT coalesce(data_ins_qor::text, ''), coalesce(err_ins_qor, ''),"
                " (SELECT count(*) FROM doc WHERE sursa LIKE '%/' || $1) FROM anaf_e_fact_furn_msg"
                " WHERE msg_id = $1",
                {Value(id)})
            .at(0);
    };
    legacy_invoices::SupplierInvoices work(*f.db.dm, *f.anaf, legacy_invoices::AccessMode::OAuth);
    work.importAll();
    EXPECT_EQ(row(bad)[0], "");
    EXPECT_TRUE(contains(row(bad)[1], "Factura nu se importa: sigiliul ANAF este invalid"))
        << row(bad)[1];
    EXPECT_EQ(row(bad)[2], "0");
    EXPECT_NE(row(good)[0], "");
    EXPECT_EQ(row(good)[2], "1");

    // one invoice, its seal never checked before: checked from this table's archive, and kept
    f.db.erp.exec("DELETE FROM tarvelo.sigilii_mesaje");
    f.db.erp.exec("UPDATE anaf_e_fact_furn_msg SET err_ins_qor = NULL");
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    // The search spans from two days ago to tomorrow, so the invoices just retrieved are in the
    // dataset. locate finds the failed one by creation date and id, and its record number is what
    // importOne takes.
    work.search(std::chrono::year_month_day(today - std::chrono::days(2)),
                std::chrono::year_month_day(today + std::chrono::days(1)));
    ASSERT_TRUE(f.db.dm->dsAnafFurnMsg.locate(
        {Value(f.db.erp.scalar("SELECT msg_data_creare FROM anaf_e_fact_furn_msg WHERE msg_id = $1",
                               {Value(bad)})),
         Value(bad)}));
    const int at = f.db.dm->dsAnafFurnMsg.recNo();
    work.importOne(at);
    EXPECT_TRUE(contains(row(bad)[1], "sigiliul ANAF este invalid")) << row(bad)[1];
    EXPECT_EQ(row(bad)[2], "0");
    EXPECT_EQ(f.verdicts().at(bad).substr(0, 8), "invalid ");

    // marked "verificat manual" on the import screen, it goes in
    data::SealVerdicts(f.db.dm->conQor)
        .markManual(f.db.erp.scalar("SELECT msg_data_creare FROM anaf_e_fact_furn_msg WHERE "
                                    "msg_id = $1",
                                    {Value(bad)}),
                    bad, "ana.popescu");
    work.importOne(at);
    EXPECT_NE(row(bad)[0], "");
    EXPECT_EQ(row(bad)[2], "1");
}
