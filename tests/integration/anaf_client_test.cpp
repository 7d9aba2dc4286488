// The ANAF client over real HTTPS against the stand-in: certificate choice, bearer tokens, token
// operations, lists, downloads, PDF and time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/memtable/mem_table.h"
#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"

using testsupport::RetrievalFixture;
namespace fs = std::filesystem;

using testsupport::openSslDate;

namespace {

// Midnight of today in local time, shifted by whole days and formatted for OpenSSL. For example,
// stamp(-10) is local midnight ten days ago.
std::string stamp(int daysFromNow) {
    using namespace std::chrono;
    return openSslDate(floor<days>(platform::time::localNow()) + days{daysFromNow});
}

std::string lastSerial(const RetrievalFixture& f) {
    const auto r = f.standin.requests();
    return r.empty() ? "" : std::string(r.back()["client_cert_serial"]);
}

// One certificate-mode list call over the last 60 days (24 * 60 hours) for cif 41801234, page 1.
// It returns the status and, if asked, the body.
int listOnce(RetrievalFixture& f, std::string* content = nullptr) {
    const auto now = platform::time::localNow();
    const AnafReply reply = f.anaf->GetListaMesajeCuPag("prod", now - std::chrono::hours(24 * 60),
                                                        now, "41801234", "1");
    if (content) *content = reply.content;
    return reply.statusCode;
}

}  // namespace

// The certificate presented is the first one in store order that is valid now and registered
// exactly once.
TEST(AnafCertificate, TheFirstRegisteredCertificateValidTodayInStoreOrderIsPresented) {
    using namespace std::chrono;
    // "Later today" needs some of today left: close to midnight, wait for the new day.
    auto midnight = floor<days>(platform::time::localNow()) + days{1};
    // With under three minutes left, the test sleeps until two seconds past midnight and
    // recomputes, so both times below fall today.
    if (midnight - platform::time::localNow() < minutes{3}) {
        std::this_thread::sleep_until(system_clock::now() +
                                      (midnight - platform::time::localNow()) + seconds{2});
        midnight = floor<days>(platform::time::localNow()) + days{1};
    }
    // For example, with 4 hours left, d- expires in 2 hours, so it is still valid. b- starts in 3
    // hours, so it is not yet valid. Both times are today.
    const auto left = midnight - platform::time::localNow();
    const auto endsToday = platform::time::localNow() + left / 2;  // still valid now
    const auto beginsLaterToday = platform::time::localNow() + left * 3 / 4;
    RetrievalFixture f;
    const std::string store =
        std::string(TARVELO_BINARY_DIR) + "/store-" + std::to_string(getpid());
    fs::remove_all(store);
    using testsupport::makeClientCertificate;
    // a-: registered twice (ambiguous); b-: begins later today; c-: not registered;
    // d-: ends later today (valid); e-: valid, registered, but after d- in store order
    makeClientCertificate(store, "a-twice", "7A3F0A01", stamp(-10), stamp(300));
    makeClientCertificate(store, "b-later-today", "7A3F0A02", openSslDate(beginsLaterToday),
                          stamp(300));
    makeClientCertificate(store, "c-unregistered", "7A3F0A03", stamp(-10), stamp(300));
    makeClientCertificate(store, "d-ends-today", "7A3F0A04", stamp(-10), openSslDate(endsToday));
    makeClientCertificate(store, "e-valid", "7A3F0A05", stamp(-10), stamp(300));
    // 7A3F0A01 is inserted twice and 7A3F0A03 not at all.
    f.db.erp.exec(
        "INSERT INTO digital_certif (serial_no) VALUES ('7A3F0A01'), ('7A3F0A01'), ('7A3F0A02'),"
        " ('7A3F0A04'), ('7A3F0A05')");
    setenv("TARVELO_CERT_DIR", store.c_str(), 1);
    // a- is ambiguous, b- has not started and c- is unregistered, so d- is presented.
    EXPECT_EQ(listOnce(f), 200);
    EXPECT_EQ(lastSerial(f), "7A3F0A04");

    // With d- gone, e- is the first certificate that qualifies.
    fs::remove(store + "/d-ends-today.pem");
    EXPECT_EQ(listOnce(f), 200);
    EXPECT_EQ(lastSerial(f), "7A3F0A05");

    // a file that is not a certificate is skipped, not fatal
    std::ofstream(store + "/0-broken.pem") << "not a certificate";
    EXPECT_EQ(listOnce(f), 200);

    fs::remove(store + "/e-valid.pem");
    // Once e- is gone, no certificate qualifies and the call throws this exact message.
    try {
        listOnce(f);
        FAIL() << "a request went out without a valid certificate";
    } catch (const AnafError& e) {
        EXPECT_STREQ(e.what(), "Nu exista nici un certificat valid");
    }
    // A folder that does not exist also throws.
    setenv("TARVELO_CERT_DIR", (store + "/missing").c_str(), 1);
    EXPECT_THROW(listOnce(f), AnafError);
    fs::remove_all(store);
}

TEST(AnafOAuth, RequestsCarryTheStoredTokenAndAnUnmappedUserFailsBeforeAnyRequest) {
    RetrievalFixture f;
    int status = 0;
    const auto now = platform::time::localNow();
    f.anaf->GetListaMesajeCuPagApi("prod", now - std::chrono::hours(1), now, "41801234", "1");
    EXPECT_EQ(f.standin.lastRequest()["headers"]["Authorization"], "Bearer demo-access-token");

    f.db.erp.exec("UPDATE oauth2_client SET at = NULL WHERE cid = 'tarvelo-demo-client'");
    status =
        f.anaf->GetListaMesajeCuPagApi("prod", now - std::chrono::hours(1), now, "41801234", "1")
            .statusCode;
    EXPECT_EQ(status, 401);
    EXPECT_EQ(f.standin.lastRequest()["headers"]["Authorization"],
              "Bearer");  // the server trims the blank

    // A token containing CR LF makes the call throw AnafError.
    f.db.erp.exec(
        "UPDATE oauth2_client SET at = E'tok\\r\\nX-Injected: 1' WHERE cid = "
        "'tarvelo-demo-client'");
    EXPECT_THROW(f.anaf->GetListaMesajeCuPagApi("prod", now, now, "41801234", "1"), AnafError);

    f.standin.clearLog();
    // This user has no access to the eFact service. The error comes before any request, since the
    // log cleared above stays empty.
    f.db.dm->glUser = "ion.ionescu";
    try {
        f.anaf->GetMesajToateApi({"prod", {"1", "2", "", "", "", ""}, ""});
        FAIL() << "no error";
    } catch (const AnafError& e) {
        EXPECT_STREQ(e.what(),
                     "Userul \"ion.ionescu\", nu are drepturi de acces la serviciul = \"eFact\" "
                     "(tabela oauth2_client_serviciu_em)");
    }
    EXPECT_TRUE(f.standin.requests().empty());
}

TEST(AnafTokens, RefreshRenewalGenerationAndTheTestCall) {
    RetrievalFixture f;
    f.db.central.exec("UPDATE oauth2_api_anaf_qor SET cbu = $1",
                      {platform::pg::Value(f.standin.url("callback") + "/callback")});
    const int status = f.anaf->RefreshTokenAnaf("ana.popescu", "eFact").statusCode;
    EXPECT_EQ(status, 200);
    const auto tokens =
        f.db.erp.rows("SELECT at, rt FROM oauth2_client WHERE cid = 'tarvelo-demo-client'")[0];
    // Two dots mean three JWT parts.
    EXPECT_EQ(std::count(tokens[0].begin(), tokens[0].end(), '.'), 2) << tokens[0];  // a JWT
    const auto form = f.standin.lastRequest();
    EXPECT_EQ(form["body"],
              "response_type=token&client_id=tarvelo-demo-client&client_secret=demo-client-secret&"
              "refresh_token=demo-refresh-token&grant_type=refresh_token");

    // 200 without a refresh token: the message, nothing written
    f.standin.fault(
        {{"path", "/anaf-oauth2/v1/token"}, {"status", 200}, {"body", R"({"access_token":"x"})"}});
    try {
        f.anaf->RefreshTokenAnaf("ana.popescu", "eFact");
        FAIL() << "no error";
    } catch (const AnafError& e) {
        EXPECT_STREQ(e.what(),
                     "(RefreshTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit RefreshToken");
    }
    EXPECT_EQ(f.db.erp.scalar("SELECT at FROM oauth2_client WHERE cid = 'tarvelo-demo-client'"),
              tokens[0]);

    // the whole authorization-code flow stores a new pair through renewal
    std::string at, rt;
    // Runs the full flow, returns the new pair through `at` and `rt`, and stores the same pair.
    f.anaf->ReinnoireTokenAnaf("ana.popescu", "eFact", at, rt);
    EXPECT_FALSE(at.empty());
    EXPECT_EQ(f.db.erp.scalar(
                  "SELECT at || '/' || rt FROM oauth2_client WHERE cid = 'tarvelo-demo-client'"),
              at + "/" + rt);
    // the new token is accepted by the API host
    f.anaf->TestOAuthAnaf("eFact");
    EXPECT_EQ(f.standin.lastRequest()["target"], "/TestOauth/jaxrs/hello?name=Test%20Hello%20App!");

    // an empty code: no tokens, no error, nothing written
    f.standin.fault({{"path", "/callback"}, {"status", 200}, {"body", "OK"}});
    f.standin.fault({{"path", "/callback"}, {"status", 200}, {"body", R"({"code":""})"}});
    f.anaf->ReinnoireTokenAnaf("ana.popescu", "eFact", at, rt);
    EXPECT_TRUE(at.empty() && rt.empty());

    // callback service down
    f.standin.fault({{"path", "/callback"}, {"status", 503}, {"body", "jos"}});
    try {
        f.anaf->GenerareTokenAnaf("c", "s", at, rt);
        FAIL() << "no error";
    } catch (const AnafError& e) {
        EXPECT_STREQ(e.what(),
                     "(GenerareTokenAnaf) - EROARE - Nu functioneaza CallBack URL. Status Code = "
                     "503, content = jos");
    }
    // no secret: the message before any request
    f.db.erp.exec("UPDATE oauth2_client SET cs = NULL");
    f.standin.clearLog();
    try {
        f.anaf->ReinnoireTokenAnaf("ana.popescu", "eFact", at, rt);
        FAIL() << "no error";
    } catch (const AnafError& e) {
        EXPECT_STREQ(e.what(),
                     "(ReinnoireTokenAnaf) - Nu aveti completat Client Secret in tabela "
                     "\"oauth2_client\". ");
    }
    EXPECT_TRUE(f.standin.requests().empty());
    f.standin.fault({{"path", "/TestOauth"}, {"status", 403}, {"body", "nu"}});
    EXPECT_THROW(f.anaf->TestOAuthAnaf("eFact"), AnafError);
}

TEST(AnafLists, PagedListWireAndListParsing) {
    // Under Bucharest time, 2024-03-01 00:00 is 22:00 UTC on 29 February, which is 1709244000 s.
    // One day later is 1709330400 s, the endTime below.
    setenv("TZ", "Europe/Bucharest", 1);
    tzset();
    EXPECT_EQ(TfProcAnaf::epochMillisText(std::chrono::local_days{std::chrono::year{2024} / 3 / 1}),
              "1709244000000");
    RetrievalFixture f;
    const platform::time::LocalDateTime start =
        std::chrono::local_days{std::chrono::year{2024} / 3 / 1};
    f.anaf->GetListaMesajeCuPag("prod", start, start + std::chrono::hours(24), "41801234", "1");
    EXPECT_EQ(f.standin.lastRequest()["target"],
              "/prod/FCTEL/rest/"
              "listaMesajePaginatieFactura?startTime=1709244000000&endTime=1709330400000&cif="
              "41801234&pagina=1");
    f.standin.fault({{"path", "/prod/FCTEL"}, {"status", 404}, {"body", "lipsa"}});
    // In the API variant a 404 is returned rather than thrown, with its status text and body kept.
    const AnafReply notFound =
        f.anaf->GetListaMesajeCuPagApi("prod", start, start, "41801234", "1");
    EXPECT_EQ(notFound.statusCode, 404);
    EXPECT_EQ(notFound.statusText, "Not Found");
    EXPECT_EQ(notFound.content, "lipsa");
    // Restores the default zone so later tests use the machine's.
    unsetenv("TZ");
    tzset();

    using platform::memtable::MemTable;
    // Three messages. The second has a lower-case tip and a numeric id.
    const std::string page =
        R"({"mesaje":[{"data_creare":"1","cif":"2","id_solicitare":"3","detalii":"d","tip":"FACTURA PRIMITA","id":"9"},
        {"data_creare":"1","cif":"2","id_solicitare":"3","detalii":"d","tip":"factura primita","id":10},
        {"data_creare":"1","cif":"2","id_solicitare":"3","detalii":"d","tip":"ERORI FACTURA","id":"11"}]})";
    struct Case {
        std::string text, filter;
        int rows;
        std::string error;
    };
    // 'toate' matches nothing while 'Toate' keeps all three rows, and Furn and Client split the
    // page 1 and 2. "eroare" wins over Errors, and the first errorMessage is used. In the last
    // case the first message is added before the second one throws, so one row stays.
    const std::vector<Case> cases = {
        {page, "Furn", 1, ""},
        {page, "Client", 2, ""},
        {page, "Toate", 3, ""},
        {page, "toate", 0, ""},
        {R"({"mesaje":[]})", "Toate", 0, ""},
        {R"({"eroare":"Nu exista mesaje","Errors":[{"errorMessage":"x"}]})", "Toate", 0,
         "Nu exista mesaje"},
        {R"({"Errors":[{"errorMessage":"Token expirat"},{"errorMessage":"b"}]})", "Toate", 0,
         "Token expirat"},
        {R"({"Errors":[],"mesaje":[]})", "Toate", 0, ""},
        {"nu json", "Toate", 0, "(ListaMesajeToDs) Raspunsul ANAF nu este un obiect JSON."},
        {R"({"titlu":"x"})", "Toate", 0,
         "(ListaMesajeToDs) Raspunsul ANAF nu contine lista \"mesaje\"."},
        {R"({"mesaje":[{"data_creare":"1","cif":"2","id_solicitare":"3","detalii":"d","tip":"T","id":"1"},{"tip":"T"}]})",
         "Toate", 1, "(ListaMesajeToDs) Mesajul din lista nu are campul \"data_creare\"."},
    };
    for (const auto& c : cases) {
        MemTable ds({{"data_creare", 50},
                     {"cif", 50},
                     {"id_solicitare", 50},
                     {"detalii", 1000},
                     {"tip", 50},
                     {"id", 50}});
        std::string error;
        try {
            TfProcAnaf::ListaMesajeToDs(c.text, c.filter, ds);
        } catch (const AnafError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.text << " / " << c.filter;
        EXPECT_EQ(ds.rowCount(), c.rows) << c.text << " / " << c.filter;
    }
    MemTable twice({{"data_creare", 50},
                    {"cif", 50},
                    {"id_solicitare", 50},
                    {"detalii", 1000},
                    {"tip", 50},
                    {"id", 50}});
    // A second parse appends instead of replacing: 6 rows. The numeric id 10 is read as the text
    // "10".
    TfProcAnaf::ListaMesajeToDs(page, "Toate", twice);
    TfProcAnaf::ListaMesajeToDs(page, "Toate", twice);
    EXPECT_EQ(twice.rowCount(), 6);
    EXPECT_EQ(twice.value(1, "id"), "10");
}

TEST(AnafDownload, FamiliesStoreWhatTheyShouldAndFailClearly) {
    RetrievalFixture f;
    const auto added = f.standin.addMessages(2);
    const std::string id1 = added[0]["id"], index1 = added[0]["id_solicitare"];
    const std::string id2 = added[1]["id"], index2 = added[1]["id_solicitare"];
    f.standin.clearLog();
    int status = 0;
    std::string text, err;
    // Downloads message id1 by certificate or by API, and keeps the status, the status text and
    // the insert error.
    auto toate = [&](bool api, const std::string& mod, const std::string& file = "") {
        const SpvMessage m{id1, index1, "41801234", "d", "FACTURA PRIMITA", "202401010000"};
        const GetMesajResult r =
            api ? f.anaf->GetMesajToateApi({mod, m, file}) : f.anaf->GetMesajToate({mod, m, file});
        status = r.statusCode;
        text = r.statusText;
        err = r.errLaINS;
    };
    // Fails if the call returns normally; otherwise compares the exception text exactly.
    auto expectError = [&](const std::function<void()>& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << message;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    // "test" with three entries and a file: only the file
    const std::string file =
        std::string(TARVELO_BINARY_DIR) + "/download-" + std::to_string(getpid()) + ".zip";
    // In "test" mode with a file name, the zip is only written to that file; the table stays at 0.
    f.standin.fault({{"path", "/test/FCTEL/rest/descarcare"}, {"zip", "three"}});
    toate(false, "test", file);
    EXPECT_EQ(status, 200);
    EXPECT_GT(fs::file_size(file), 100u);
    EXPECT_EQ(f.count(), "0");
    fs::remove(file);

    toate(false, "prod");
    EXPECT_EQ(err, "");
    EXPECT_EQ(f.count(), "1");
    // The same message again returns 200. The database's duplicate-key text comes back in
    // errLaINS, and the count stays 1.
    toate(true, "prod");  // the same message again: one row, the database's duplicate-key text
    EXPECT_EQ(status, 200);
    EXPECT_NE(err.find("duplicate key value violates unique constraint"), std::string::npos);
    EXPECT_EQ(f.count(), "1");

    // Empties the table so the failures below are measured from 0.
    f.db.erp.exec("DELETE FROM anaf_e_fact_msg_toate");
    // A zip holding one file is refused, because two are required.
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"zip", "one"}});
    expectError(
        [&] { toate(false, "prod"); },
        "Eroare in procedura GetMesajToate, fisierul zip trebuie sa aiba 2 fisiere. Nr. Fisiere=1");
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"},
                     {"status", 200},
                     {"body", R"({"eroare":"limita"})"}});
    expectError([&] { toate(false, "prod"); }, R"((GetMesajToate) Content = {"eroare":"limita"})");
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"},
                     {"status", 200},
                     {"contentType", "text/html"},
                     {"body", "<p>"}});
    expectError([&] { toate(true, "prod"); },
                "(GetMesajToateApi) ContentType necunoscut. ContentType= text/html");
    // A corrupt zip throws and stores nothing.
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"zip", "corrupt"}});
    EXPECT_THROW(toate(false, "prod"), AnafError);
    EXPECT_EQ(f.count(), "0");

    // 403 and 429: returned in certificate mode, raised in OAuth mode and by GetMesaj
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 429}, {"body", "{}"}});
    toate(false, "prod");
    EXPECT_EQ(status, 429);
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 403}, {"body", "{}"}});
    expectError([&] { toate(true, "prod"); },
                "(GetMesajToateApi) Eroare : Apelul nu a fost autorizat de catre ANAF");
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 429}, {"body", "{}"}});
    expectError(
        [&] {
            f.anaf->GetMesaj({"prod", {id1, index1, "", "", "", ""}, ""});
        },
        "(GetMesaj) Eroare : S-a depasit limita maxima de 100 de apeluri pe minut, "
        "stabilita de catre ANAF. "
        "Reluati descarcarea.");

    // a failing stored function leaves the row and an empty error
    f.db.erp.exec(
        "CREATE OR REPLACE FUNCTION o_anaf_e_fact_msg_ins(pidmesaj text, pindexincarcare text, "
        "pmesaj text,"
        " pmesajdetalii text, pmesajtip text, pmesajsemnatura text, pmesajdata text, pmesajzip "
        "bytea)"
        " RETURNS void LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'stricat'; END $$");
    toate(false, "prod");
    EXPECT_EQ(err, "");
    EXPECT_EQ(f.count(), "1");

    // empty id: before any request (after the token in OAuth mode)
    f.standin.clearLog();
    expectError(
        [&] {
            f.anaf->GetMesajToateApi({"prod", {"", "1", "", "", "", ""}, ""});
        },
        "Id mesaj este null (trebuie sa aveti mesaje in tabela \"Lista Mesaje\").");
    EXPECT_TRUE(f.standin.requests().empty());

    // supplier family: only on request, duplicate into errLaINS
    const SpvMessage supplier{id2, index2, "41801234", "d", "FACTURA PRIMITA", "202401010001"};
    // With `false` nothing is stored. With `true` the first download stores one row, and the
    // repeat reports the duplicate key in errLaINS.
    f.anaf->GetMesajFurn({"prod", supplier, ""}, false);
    EXPECT_EQ(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"), "0");
    err = f.anaf->GetMesajFurnApi({"prod", supplier, ""}, true).errLaINS;
    EXPECT_EQ(err, "");
    err = f.anaf->GetMesajFurn({"prod", supplier, ""}, true).errLaINS;
    EXPECT_NE(err.find("duplicate key"), std::string::npos);
    EXPECT_EQ(
        f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg WHERE msg_xml IS NOT NULL"),
        "1");
}

TEST(AnafPdfAndTime, RendersIntoTheCommonFolderAndReadsTheTime) {
    RetrievalFixture f;
    const std::string folder =
        std::string(TARVELO_BINARY_DIR) + "/common-" + std::to_string(getpid());
    // The PDF is written to the folder named by this variable.
    setenv("TARVELO_COMMON_DATA_DIR", folder.c_str(), 1);
    std::string file;
    // CreditNote is sent to FCN/DA, and the file is named after the index: 5001.pdf.
    f.anaf->Transformare_xml_eFact_pdf("<Invoice/>", "5001", "CreditNote", file);
    EXPECT_EQ(file, folder + "/5001.pdf");
    EXPECT_EQ(f.standin.lastRequest()["path"], "/prod/FCTEL/rest/transformare/FCN/DA");
    const auto first = fs::last_write_time(file);
    f.anaf->Transformare_xml_eFact_pdfApi("<Invoice/>", "5001", "Invoice", file);
    EXPECT_EQ(f.standin.lastRequest()["path"], "/prod/FCTEL/rest/transformare/FACT1");
    // The API call rewrites the same file, so the folder still holds one file.
    EXPECT_GE(fs::last_write_time(file), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    std::ifstream pdf(file, std::ios::binary);
    // The first five bytes must be the PDF signature.
    std::string head(5, '\0');
    pdf.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");

    // A 200 reply carrying this JSON throws, and `file` is cleared.
    f.standin.fault({{"path", "/prod/FCTEL/rest/transformare"},
                     {"status", 200},
                     {"body", R"({"stare":"nok"})"}});
    try {
        f.anaf->Transformare_xml_eFact_pdf("<Invoice/>", "5002", "Invoice", file);
        FAIL() << "no error";
    } catch (const AnafError& e) {
        EXPECT_STREQ(e.what(), R"((Transformare_xml_eFact_pdf) EROARE - content={"stare":"nok"})");
    }
    EXPECT_TRUE(file.empty());
    // An index with a path separator or ".." throws instead of naming a file outside the folder.
    for (const std::string bad : {"../evil", "a/b", "..", "x\\y"})
        EXPECT_THROW(f.anaf->Transformare_xml_eFact_pdf("<Invoice/>", bad, "Invoice", file),
                     AnafError)
            << bad;
    fs::remove_all(folder);

    platform::time::LocalDateTime t{};
    f.anaf->GetDateTime_Timeapi(t);
    // Must be within five seconds of the local clock.
    EXPECT_LT(std::chrono::abs(t - platform::time::localNow()), std::chrono::seconds(5));
    const platform::time::LocalDateTime kept{};
    // Each bad reply leaves `t` as it was: a 500, a reply without dateTime, and a month of 13.
    for (const nlohmann::json& fault :
         {nlohmann::json{{"path", "/api/Time"}, {"status", 500}, {"body", "x"}},
          nlohmann::json{{"path", "/api/Time"}, {"status", 200}, {"body", R"({"time":"x"})"}},
          nlohmann::json{{"path", "/api/Time"},
                         {"status", 200},
                         {"body", R"({"dateTime":"2024-13-01T00:00:00"})"}}}) {
        f.standin.fault(fault);
        t = kept;
        f.anaf->GetDateTime_Timeapi(t);
        EXPECT_EQ(t, kept) << fault.dump();
    }
    std::string shown;
    // The callback gets the result as text starting with "worldtimeapi = ".
    f.anaf->onMessage = [&](const std::string& s) { shown = s; };
    f.anaf->GetDateTime_Worldtimeapi(t);
    EXPECT_EQ(shown.rfind("worldtimeapi = ", 0), 0u);
}

TEST(Iso8601, ReadsValuesWithAndWithoutZoneAndFraction) {
    using namespace std::chrono;
    // 2024-03-05 at the given time, with optional microseconds.
    const auto at = [](int h, int m, int s, int us = 0) {
        return platform::time::LocalDateTime{local_days{year{2024} / 3 / 5}} + hours{h} +
               minutes{m} + seconds{s} + microseconds{us};
    };
    // Seven fractional digits are cut to microseconds: .1234567 becomes 123456.
    EXPECT_EQ(parseIso8601("2024-03-05T14:27:33.1234567"), at(14, 27, 33, 123456));
    EXPECT_EQ(parseIso8601("2024-03-05T14:27:33"), at(14, 27, 33));
    EXPECT_EQ(parseIso8601("2024-03-05T14:27:33Z"), at(14, 27, 33));
    // The offset is removed: 14:27:33.5 at +02:00 is 12:27:33.5, and 01:00 at -0130 is 02:30. A
    // time with no zone or with Z is taken as is.
    EXPECT_EQ(parseIso8601("2024-03-05T14:27:33.5+02:00"), at(12, 27, 33, 500000));
    EXPECT_EQ(parseIso8601("2024-03-05T01:00:00-0130"), at(2, 30, 0));
    // An empty string, a date alone, 30 February, a malformed zone and a day-first format all give
    // no value.
    for (const char* bad :
         {"", "2024-03-05", "2024-02-30T00:00:00", "2024-03-05T14:27:33+xx", "05.03.2024 14:27"})
        EXPECT_FALSE(parseIso8601(bad).has_value()) << bad;
}
