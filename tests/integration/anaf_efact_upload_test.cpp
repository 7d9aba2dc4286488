// The company's invoices at ANAF over real HTTPS against the stand-in, in both access modes: the
// upload and its record in anaf_e_fact, the status query, the validation, and the taxpayer
// lookup.
#include <gtest/gtest.h>

#include <functional>

#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"

using platform::pg::Date;
using platform::pg::Value;
using testsupport::errorOf;
using testsupport::kNoError;
using testsupport::RetrievalFixture;

namespace {

// The tax id that every upload target carries in its cif parameter.
const std::string kCif = "41801234";

// Points the taxpayer lookup at the standin's contribuabili role, so GetInfAnaf requests are
// logged with the others.
struct UploadFixture : RetrievalFixture {
    UploadFixture() { db.dm->glUrlAnafContribuabili = standin.url("contribuabili"); }

    // The document date of invoice nr, which every upload, status and validation call needs beside
    // the number.
    Date dateOf(const std::string& nr) {
        return platform::pg::parseDate(db.erp.scalar(
            "SELECT data_doc FROM doc WHERE tip_doc = 'FC' AND nr_doc = $1", {Value(nr)}));
    }
    // Runs the same generator the upload uses, so the body that was sent can be compared byte for
    // byte.
    std::string xmlOf(const std::string& nr) {
        return db.erp.scalar("SELECT pxmlef FROM o_gen_xml_efactura($1, 'FC', $2)",
                             {Value(dateOf(nr)), Value(nr)});
    }
    // data_incarcare | index_incarcare | err_incarcare | stare, "<null>" for null; "no row".
    std::string row(const std::string& nr) {
        // The anaf_e_fact columns for invoice nr, or "no row" when the invoice has no record.
        const auto rows = db.erp.rows(
            "SELECT data_incarcare, index_incarcare, err_incarcare, stare FROM anaf_e_fact"
            " WHERE tip_doc = 'FC' AND nr_doc = $1",
            {Value(nr)});
        if (rows.empty()) return "no row";
        const auto& r = rows[0];
        return r[0] + " | " + r[1] + " | " + r[2] + " | " + r[3];
    }
    // api picks the OAuth or certificate upload. As the target table below shows, persJuridica
    // false switches to uploadb2c and externa adds extern=DA. The methods take externa before
    // persJuridica.
    AnafReply upload(bool api, const std::string& urlMod, const std::string& nr,
                     bool persJuridica = true, bool externa = false) {
        return api ? anaf->Upload_eFactApi(urlMod, kCif, dateOf(nr), "FC", nr, externa,
                                           persJuridica)
                   : anaf->Upload_eFact(urlMod, kCif, dateOf(nr), "FC", nr, externa, persJuridica);
    }
    AnafReply stare(bool api, const std::string& urlMod, const std::string& nr) {
        return api ? anaf->GetStare_eFactApi(urlMod, dateOf(nr), "FC", nr)
                   : anaf->GetStare_eFact(urlMod, dateOf(nr), "FC", nr);
    }
    TfProcAnaf::Validare validare(bool api, const std::string& urlMod, const std::string& nr) {
        return api ? anaf->Validare_xml_eFactApi(urlMod, dateOf(nr), "FC", nr)
                   : anaf->Validare_xml_eFact(urlMod, dateOf(nr), "FC", nr);
    }
    // Expects exactly one logged request. With none it returns an empty object, so the checks that
    // follow fail instead of crashing.
    nlohmann::json onlyRequest() {
        const auto log = standin.requests();
        EXPECT_EQ(log.size(), 1u);
        return log.empty() ? nlohmann::json::object() : log.back();
    }
};

const char* modeName(bool api) { return api ? "OAuth" : "certificate"; }

}  // namespace

TEST(AnafEfactUpload, GoesOutAsWrittenAndOnlyProdRecordsTheAnswer) {
    UploadFixture f;
    // Each row pairs mode, b2c, extern and environment with the exact target expected. Together
    // the rows cover both modes in both environments.
    const struct {
        bool api, persJuridica, externa;
        const char* urlMod;
        const char* target;
    } cases[] = {
        {false, true, false, "prod", "/prod/FCTEL/rest/upload?standard=UBL&cif=41801234"},
        {true, false, true, "prod",
         "/prod/FCTEL/rest/uploadb2c?standard=UBL&cif=41801234&extern=DA"},
        {false, false, true, "test",
         "/test/FCTEL/rest/uploadb2c?standard=UBL&cif=41801234&extern=DA"},
        {true, true, false, "test", "/test/FCTEL/rest/upload?standard=UBL&cif=41801234"},
    };
    // Generated once before the loop, since the invoice does not change between cases.
    const std::string xml = f.xmlOf("TDD00007");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(modeName(c.api)) + " " + c.target);
        // Each case starts without a record, so "no row" in the test environment shows that
        // nothing was written.
        f.db.erp.exec("DELETE FROM anaf_e_fact WHERE nr_doc = 'TDD00007'");
        f.standin.clearLog();
        const AnafReply reply = f.upload(c.api, c.urlMod, "TDD00007", c.persJuridica, c.externa);
        const auto r = f.onlyRequest();
        EXPECT_EQ(r["method"], "POST");
        // OAuth uploads go to the api host with a bearer token. Certificate uploads go to the cert
        // host with the client certificate 7A3F0001 and no bearer.
        EXPECT_EQ(r["role"], c.api ? "api" : "cert");
        EXPECT_EQ(r["target"], c.target);
        EXPECT_EQ(r["body"], xml);
        EXPECT_EQ(r["headers"].value("Content-Type", ""), "application/xml; charset=UTF-8");
        EXPECT_EQ(r["headers"].value("Accept", ""), "application/xml");
        if (c.api) {
            EXPECT_EQ(r["headers"].value("Authorization", ""), "Bearer demo-access-token");
        } else {
            EXPECT_FALSE(r["headers"].contains("Authorization"));
            EXPECT_EQ(r["client_cert_serial"], "7A3F0001");
        }
        EXPECT_EQ(reply.statusCode, 200);
        EXPECT_EQ(reply.statusText, "OK");
        // Parses the XML answer into the response time and the upload index. The index must be
        // present for the status query that follows.
        const auto answer = TfProcAnaf::readEfactAnswer("t", reply);
        ASSERT_FALSE(answer.indexIncarcare.empty()) << reply.content;
        // The test environment records nothing.
        if (std::string(c.urlMod) == "test") {
            EXPECT_EQ(f.row("TDD00007"), "no row");
            continue;
        }
        // Production stores the answer's time and index, with err_incarcare and stare still null.
        EXPECT_EQ(f.row("TDD00007"),
                  answer.dateResponse + " | " + answer.indexIncarcare + " | <null> | <null>");

        // the state of that upload, read back with the stored index
        f.standin.clearLog();
        // Uses the index stored by the upload, as the stareMesaj target shows.
        const AnafReply state = f.stare(c.api, "prod", "TDD00007");
        const auto s = f.onlyRequest();
        EXPECT_EQ(s["role"], c.api ? "api" : "cert");
        EXPECT_EQ(s["target"], "/prod/FCTEL/rest/stareMesaj?id_incarcare=" + answer.indexIncarcare);
        if (c.api) {
            EXPECT_EQ(s["headers"].value("Accept", ""), "application/xml");
            EXPECT_EQ(s["headers"].value("Authorization", ""), "Bearer demo-access-token");
        } else {
            // value() gives "" both when User-Agent is absent and when it is empty, so no
            // non-empty User-Agent is sent.
            EXPECT_EQ(s["headers"].value("User-Agent", ""), "");
        }
        EXPECT_EQ(state.statusCode, 200);
        // A production status query fills stare, here with "ok".
        EXPECT_EQ(f.row("TDD00007"),
                  answer.dateResponse + " | " + answer.indexIncarcare + " | <null> | ok");
    }

    // a status query in "test" sends the stored index there and writes nothing
    f.db.erp.exec("UPDATE anaf_e_fact SET stare = 'vechi' WHERE nr_doc = 'TDD00001'");
    f.standin.clearLog();
    for (bool api : {false, true}) {
        // Each status query in test is answered with "nok". Only the stored 'vechi' state may
        // remain afterwards.
        f.standin.outcome({{"call", "FCTEL/stareMesaj"}, {"stare", "nok"}});
        EXPECT_EQ(f.stare(api, "test", "TDD00001").statusCode, 200);
    }
    for (const auto& r : f.standin.requests()) EXPECT_EQ(r["path"], "/test/FCTEL/rest/stareMesaj");
    EXPECT_EQ(f.standin.requests().size(), 2u);
    // The index 5000100001 and the 'vechi' state are untouched by both test-environment queries.
    EXPECT_NE(f.row("TDD00001").find(" | 5000100001 | <null> | vechi"), std::string::npos)
        << f.row("TDD00001");
}

// Each failure overwrites the previous upload's record, except an answer that is not XML. For 403
// and 429, OAuth mode raises while certificate mode records.
TEST(AnafEfactUpload, RefusalsAndFailedCallsAreRecordedOverTheEarlierUpload) {
    UploadFixture f;
    for (bool api : {false, true}) {
        SCOPED_TRACE(modeName(api));
        // Resets the record to a known earlier upload before each mode.
        f.db.erp.exec(
            "UPDATE anaf_e_fact SET data_incarcare = '202401011000', index_incarcare = '1',"
            " err_incarcare = NULL WHERE nr_doc = 'TDD00001'");

        // 200 with Errors and no index: ANAF's reason and an index nobody can query
        f.standin.outcome({{"call", "FCTEL/upload"},
                           {"result", "refused"},
                           {"errorMessage", "Fisierul nu respecta structura"}});
        // A 200 carrying errors and no index stores ANAF's message and a null index. A later
        // status query therefore has nothing to send.
        const AnafReply refused = f.upload(api, "prod", "TDD00001");
        EXPECT_EQ(refused.statusCode, 200);
        const auto answer = TfProcAnaf::readEfactAnswer("t", refused);
        EXPECT_EQ(answer.indexIncarcare, "");
        EXPECT_EQ(f.row("TDD00001"),
                  answer.dateResponse + " | <null> | Fisierul nu respecta structura | ok");
        f.standin.clearLog();
        // The empty index is caught before any request.
        EXPECT_EQ(errorOf([&] { f.stare(api, "prod", "TDD00001"); }),
                  api ? "(GetStare_eFactApi) IndexIncarcare este necompletat."
                      : "(GetStare_eFact) IndexIncarcare este necompletat.");
        EXPECT_TRUE(f.standin.requests().empty());

        // any other status: the whole HTTP answer, with no time and no index
        f.standin.fault(
            {{"path", "/prod/FCTEL/rest/upload"}, {"status", 500}, {"body", "eroare interna"}});
        // A status other than 200 replaces time and index with null and stores the whole answer as
        // errHttpAnaf text.
        EXPECT_EQ(f.upload(api, "prod", "TDD00001").statusCode, 500);
        EXPECT_EQ(f.row("TDD00001"),
                  "<null> | <null> | errHttpAnaf: StatusCode=500, StatusText=Internal Server "
                  "Error, content=eroare interna | ok");

        // an answer that is not XML raises after the call and writes nothing
        f.standin.fault({{"path", "/prod/FCTEL/rest/upload"},
                         {"body", "{\"nu\":\"xml\"}"},
                         {"contentType", "application/json"}});
        // A non-XML answer raises AnafReplyError carrying the full reply, and the record stays as
        // it was.
        const std::string before = f.row("TDD00001");
        try {
            f.upload(api, "prod", "TDD00001");
            ADD_FAILURE() << "no error";
        } catch (const AnafReplyError& e) {
            EXPECT_EQ(
                std::string(e.what()).rfind(api ? "(Upload_eFactApi) " : "(Upload_eFact) ", 0), 0u)
                << e.what();
            EXPECT_EQ(e.reply().statusCode, 200);
            EXPECT_EQ(e.reply().content, "{\"nu\":\"xml\"}");
        }
        EXPECT_EQ(f.row("TDD00001"), before);
    }

    // 403 and 429: the OAuth upload raises and records nothing, the certificate upload records
    for (int status : {403, 429}) {
        SCOPED_TRACE(status);
        f.standin.fault({{"path", "/prod/FCTEL/rest/upload"}, {"status", status}});
        const std::string before = f.row("TDD00002");
        // The OAuth upload raises its own message for 403 and for 429 and writes nothing.
        EXPECT_EQ(errorOf([&] { f.upload(true, "prod", "TDD00002"); }),
                  status == 403 ? "(Upload_eFactApi) Eroare : Apelul nu a fost autorizat de catre "
                                  "ANAF"
                                : "(Upload_eFactApi) Eroare : S-a depasit limita maxima de 100 de "
                                  "apeluri pe minut, stabilita de catre ANAF. Reluati "
                                  "transmiterea.");
        EXPECT_EQ(f.row("TDD00002"), before);
        f.standin.fault({{"path", "/prod/FCTEL/rest/upload"}, {"status", status}});
        // The certificate upload returns the same status and records it as errHttpAnaf text.
        EXPECT_EQ(f.upload(false, "prod", "TDD00002").statusCode, status);
        EXPECT_NE(f.row("TDD00002").find("errHttpAnaf: StatusCode=" + std::to_string(status)),
                  std::string::npos);
    }

    // an invoice the ERP does not have: the generator's error, nothing sent
    f.standin.clearLog();
    for (bool api : {false, true}) {
        // The invoice generator fails for an unknown number, so nothing is sent and no row is
        // created in either mode.
        const std::string error = errorOf([&] {
            api ? f.anaf->Upload_eFactApi("prod", kCif, f.dateOf("TDD00001"), "FC", "NUEXISTA",
                                          false, true)
                : f.anaf->Upload_eFact("prod", kCif, f.dateOf("TDD00001"), "FC", "NUEXISTA", false,
                                       true);
        });
        EXPECT_NE(error.find("Documentul FC NUEXISTA din"), std::string::npos) << error;
    }
    EXPECT_TRUE(f.standin.requests().empty());
    EXPECT_EQ(f.row("NUEXISTA"), "no row");
}

// A status query needs a recorded upload. A 200 is stored as it came, and only OAuth mode keeps
// ANAF's error text when no state is given. Other statuses write nothing, and only OAuth mode
// raises for 403 and 429.
TEST(AnafEfactUpload, StatusQueryRulesOfEachMode) {
    UploadFixture f;
    for (bool api : {false, true}) {
        SCOPED_TRACE(modeName(api));
        const std::string op = api ? "(GetStare_eFactApi)" : "(GetStare_eFact)";
        f.standin.clearLog();
        // TDD00008 has no recorded upload, so the query raises before any request.
        EXPECT_EQ(errorOf([&] { f.stare(api, "prod", "TDD00008"); }),
                  op + " Factura netransmisa la ANAF. ");
        EXPECT_TRUE(f.standin.requests().empty());

        // a state still in progress is stored as it came
        f.standin.outcome({{"call", "FCTEL/stareMesaj"}, {"stare", "in prelucrare"}});
        f.stare(api, "prod", "TDD00003");
        // The text after the last "| " is the stare column.
        EXPECT_EQ(f.row("TDD00003").substr(f.row("TDD00003").rfind("| ")), "| in prelucrare");

        // no state, only ANAF's error: OAuth keeps the error, certificate mode the empty state
        f.standin.outcome(
            {{"call", "FCTEL/stareMesaj"}, {"errorMessage", "Nu aveti dreptul de interogare"}});
        f.stare(api, "prod", "TDD00003");
        EXPECT_EQ(f.row("TDD00003").substr(f.row("TDD00003").rfind("| ")),
                  api ? "| Nu aveti dreptul de interogare" : "| ");

        // another status writes nothing
        f.db.erp.exec("UPDATE anaf_e_fact SET stare = 'ok' WHERE nr_doc = 'TDD00003'");
        // stare was set to 'ok' just before. A 500 must leave it unchanged.
        f.standin.fault({{"path", "/prod/FCTEL/rest/stareMesaj"}, {"status", 500}});
        EXPECT_EQ(f.stare(api, "prod", "TDD00003").statusCode, 500);
        EXPECT_EQ(f.row("TDD00003").substr(f.row("TDD00003").rfind("| ")), "| ok");
    }

    // 403 and 429 raise only in OAuth mode, with the status query's own texts
    const struct {
        int status;
        const char* message;
    } denied[] = {
        {403, "(GetStare_eFactApi) Eroare : Apelul nu a fost autorizat de catre ANAF."},
        {429,
         "(GetStare_eFactApi) Eroare : S-a depasit limita maxima de 100 de apeluri pe minut, "
         "stabilita de catre ANAF. Reluati preluarea starii."},
    };
    // For the same status, OAuth mode raises and certificate mode returns the status code.
    for (const auto& d : denied) {
        f.standin.fault({{"path", "/prod/FCTEL/rest/stareMesaj"}, {"status", d.status}});
        EXPECT_EQ(errorOf([&] { f.stare(true, "prod", "TDD00003"); }), d.message);
        f.standin.fault({{"path", "/prod/FCTEL/rest/stareMesaj"}, {"status", d.status}});
        EXPECT_EQ(f.stare(false, "prod", "TDD00003").statusCode, d.status);
    }
    EXPECT_EQ(f.row("TDD00003").substr(f.row("TDD00003").rfind("| ")), "| ok");
}

// Acceptance is read from a fixed slice of the answer. In {"stare":"ok"…, characters two to
// thirteen are "stare":"ok"; a blank after "{" shifts the slice, so it no longer matches.
TEST(AnafEfactUpload, ValidationReadsOnlyCharactersTwoToThirteen) {
    UploadFixture f;
    const std::string xml = f.xmlOf("TDD00004");
    for (bool api : {false, true}) {
        SCOPED_TRACE(modeName(api));
        const std::string op = api ? "(Validare_xml_eFactApi)" : "(Validare_xml_eFact)";
        f.standin.clearLog();
        // Certificate-mode validation goes to the public host with no certificate or bearer. OAuth
        // mode goes to the api host with a bearer and Accept: application/json.
        auto v = f.validare(api, "prod", "TDD00004");
        EXPECT_TRUE(v.validat) << v.err;
        EXPECT_EQ(v.err, "");
        const auto r = f.onlyRequest();
        EXPECT_EQ(r["role"], api ? "api" : "public");
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["target"], "/prod/FCTEL/rest/validare/FACT1");
        EXPECT_EQ(r["body"], xml);
        // Only the start is checked, leaving room for parameters such as a charset.
        EXPECT_EQ(r["headers"].value("Content-Type", "").rfind("text/plain", 0), 0u);
        if (api) {
            EXPECT_EQ(r["headers"].value("Authorization", ""), "Bearer demo-access-token");
            EXPECT_EQ(r["headers"].value("Accept", ""), "application/json");
        } else {
            EXPECT_FALSE(r["headers"].contains("Authorization"));
        }

        // the same acceptance with a blank after "{" is a refusal carrying the whole answer
        f.standin.outcome({{"call", "FCTEL/validare"}, {"result", "ok"}, {"blank", true}});
        // The answer still means acceptance, but the shifted slice makes it a refusal whose err
        // carries the whole content.
        v = f.validare(api, "prod", "TDD00004");
        EXPECT_FALSE(v.validat);
        EXPECT_EQ(v.err, op + " EROARE la validare: " + v.reply.content);
        EXPECT_EQ(v.reply.content.rfind("{ \"stare\":\"ok\"", 0), 0u) << v.reply.content;

        f.standin.outcome({{"call", "FCTEL/validare"},
                           {"result", "nok"},
                           {"messages", {"E: [BR-02] lipseste numarul"}}});
        // In test the request goes to the /test path, and the answer's messages end up in err.
        v = f.validare(api, "test", "TDD00004");
        EXPECT_FALSE(v.validat);
        EXPECT_NE(v.err.find("E: [BR-02] lipseste numarul"), std::string::npos) << v.err;
        EXPECT_EQ(f.standin.lastRequest()["path"], "/test/FCTEL/rest/validare/FACT1");

        // any other status, 403 included, comes back in err, never raised
        for (int status : {500, 403}) {
            // Unlike upload and status, validation never raises for a status: 500 and 403 both
            // come back in err.
            f.standin.fault(
                {{"path", "/prod/FCTEL/rest/validare"}, {"status", status}, {"body", "refuz"}});
            v = f.validare(api, "prod", "TDD00004");
            EXPECT_FALSE(v.validat);
            EXPECT_EQ(
                v.err,
                op + " EROARE HttpAnaf la validare: StatusCode=" + std::to_string(status) +
                    ", statusText=" + (status == 500 ? "Internal Server Error" : "Forbidden") +
                    ", content=refuz");
        }
    }
    EXPECT_EQ(f.row("TDD00007"), "no row");  // validation records nothing
}

TEST(AnafCompanyInfo, BodyIsBuiltExactlyAndTheAnswerComesBackUntouched) {
    UploadFixture f;
    const Date march5 = platform::pg::makeDate(2025, 3, 5);
    // Clears the log first, so onlyRequest sees only this lookup.
    const auto lookup = [&](const std::string& cui) {
        f.standin.clearLog();
        return f.anaf->GetInfAnaf(cui, march5);
    };

    const AnafReply found = lookup("123");
    auto r = f.onlyRequest();
    EXPECT_EQ(r["role"], "contribuabili");
    EXPECT_EQ(r["method"], "POST");
    // The tax id is inserted unquoted as a JSON number, and the date is written as YYYY-MM-DD.
    EXPECT_EQ(r["body"], "[{\"cui\":123, \"data\":\"2025-03-05\"}]");
    EXPECT_EQ(r["headers"].value("Content-Type", ""), "application/json");
    EXPECT_FALSE(r["headers"].contains("User-Agent"));  // the lookup leaves it alone
    EXPECT_EQ(found.statusCode, 200);
    EXPECT_EQ(found.content.rfind("{\"cod\":200", 0), 0u) << found.content;

    // Ten digits are still accepted.
    const AnafReply ten = lookup("4180123400");
    EXPECT_EQ(f.onlyRequest()["body"], "[{\"cui\":4180123400, \"data\":\"2025-03-05\"}]");
    EXPECT_EQ(ten.statusCode, 200);

    f.standin.clearLog();
    // Eleven digits are refused before any request.
    EXPECT_EQ(errorOf([&] { f.anaf->GetInfAnaf("41801234001", march5); }),
              "cod fiscal mai mare de 10 cifre 41801234001");
    EXPECT_TRUE(f.standin.requests().empty());

    // an empty tax id passes and goes out as it stands; the refusal is returned, not raised
    AnafReply empty;
    // An empty tax id leaves "cui": with no value, which is not valid JSON. The server's 400 is
    // returned to the caller rather than raised.
    EXPECT_EQ(errorOf([&] { empty = lookup(""); }), kNoError);
    EXPECT_EQ(f.onlyRequest()["body"], "[{\"cui\":, \"data\":\"2025-03-05\"}]");
    EXPECT_EQ(empty.statusCode, 400);
    EXPECT_NE(empty.content.find("\"cod\":400"), std::string::npos) << empty.content;

    // GetInfDocAnaf sends nothing and leaves the status code
    f.standin.clearLog();
    // Status code 77, with non-empty text and content, so that the call below can be seen clearing
    // some fields and keeping others.
    AnafReply kept{77, "vechi", "vechi", "text/plain"};
    // GetInfDocAnaf sends nothing. It clears the status text and content and keeps the status
    // code.
    f.anaf->GetInfDocAnaf("123", march5, kept);
    EXPECT_EQ(kept.statusCode, 77);
    EXPECT_EQ(kept.statusText, "");
    EXPECT_EQ(kept.content, "");
    EXPECT_TRUE(f.standin.requests().empty());
}
