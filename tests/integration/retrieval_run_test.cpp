// The SPV retrieval run end to end: the real client over HTTPS against the stand-in, the real
// database, in both access modes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/zip/zip_reader.h"
#include "support/retrieval_fixture.h"

using testsupport::CollectingLog;
using testsupport::RetrievalFixture;

namespace {

// Returns the page numbers asked of the paginated list endpoint, in request order. Each page
// number is everything after "pagina=" to the end of the target, so "…&pagina=2" yields "2". List
// requests without that parameter, and requests to other paths, are left out.
std::vector<std::string> listPages(const nlohmann::json& requests) {
    std::vector<std::string> pages;
    for (const auto& r : requests) {
        const std::string target = r["target"];
        const auto at = target.find("pagina=");
        if (target.find("listaMesajePaginatieFactura") != std::string::npos &&
            at != std::string::npos)
            pages.push_back(target.substr(at + 7));
    }
    return pages;
}

// Counts the requests whose path contains "/descarcare"; each comparison adds 0 or 1. It reads
// "path", not "target", so the query string plays no part.
int downloads(const nlohmann::json& requests) {
    int n = 0;
    for (const auto& r : requests)
        n += std::string(r["path"]).find("/descarcare") != std::string::npos;
    return n;
}

}  // namespace

// The parameter is the access mode. True runs with OAuth, where each request carries a bearer
// token; false runs with the client certificate.
class RetrievalRunBothModes : public ::testing::TestWithParam<bool> {};

// Each message is stored once: 45 messages in pages of 20 are listed as pages 1, 2 and 3 (20, 20
// and 5). A second run lists the same three pages but downloads nothing. After three messages are
// added, only those three are fetched, for 48 rows in all.
TEST_P(RetrievalRunBothModes, StoresEveryMessageOnceAndASecondRunFetchesOnlyNewOnes) {
    const bool api = GetParam();
    testsupport::StandinOptions options;
    options.messages = 45;
    options.pageSize = 20;  // three pages
    RetrievalFixture f(options);
    CollectingLog log;
    EXPECT_EQ(f.run(api, log), 45);
    EXPECT_EQ(f.count(), "45");
    EXPECT_EQ(listPages(f.standin.requests()), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(CollectingLog::has(log.summaryLines, "Nr. mesaje preluate = 45"));
    EXPECT_NE(log.summaryLines.back().find(" - Gata"), std::string::npos);
    // Every request except those to the time service must use the chosen mode's role and
    // credential. In OAuth mode that is the bearer token; in certificate mode it is the client
    // certificate's serial.
    for (const auto& r : f.standin.requests()) {
        const std::string role = r["role"];
        if (role == "timeapi") continue;
        EXPECT_EQ(role, api ? "api" : "cert");
        if (api)
            EXPECT_EQ(r["headers"]["Authorization"], "Bearer demo-access-token");
        else
            EXPECT_EQ(r["client_cert_serial"], "7A3F0001");
    }

    // byte-identical archive and both XML texts
    const auto rows = f.db.erp.rows(
        "SELECT msg_id, msg_index_incarcare, encode(msg_zip, 'hex'), msg_factura_xml, "
        "msg_semnatura_xml"
        " FROM anaf_e_fact_msg_toate ORDER BY msg_id LIMIT 1");
    // ASSERT ends the test here, because everything below indexes rows[0].
    ASSERT_EQ(rows.size(), 1u) << "nothing stored";
    const auto& row = rows[0];
    // Each mode writes its own file under the build directory, so the two parameter runs never
    // read each other's download.
    const std::string file =
        std::string(TARVELO_BINARY_DIR) + "/retrieval-zip-" + (api ? "api" : "cert") + ".zip";
    f.anaf->GetMesajToate({"test", {row[0], row[1], "", "", "", ""}, file});
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string hex;
    // Hex-encodes the served bytes as lowercase, high nibble first, to match PostgreSQL's
    // encode(…, 'hex'). For example, byte 0x5A becomes "5a".
    for (unsigned char c : bytes.str()) {
        static const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // The comparison goes through EXPECT_TRUE, so a mismatch reports only the message below and
    // not two whole hex strings.
    EXPECT_TRUE(row[2] == hex) << "stored archive differs from the one served";
    const std::string zip = bytes.str();
    // The archive holds the invoice as "<index>.xml" and ANAF's signature as
    // "semnatura_<index>.xml". Each is compared with the text stored for it.
    platform::zip::Archive archive(
        {reinterpret_cast<const unsigned char*>(zip.data()), zip.size()});
    EXPECT_EQ(row[3], archive.readText(row[1] + ".xml"));
    EXPECT_EQ(row[4], archive.readText("semnatura_" + row[1] + ".xml"));

    // derived values and the older tables
    EXPECT_EQ(f.count("msg_tip = 'FACTURA PRIMITA' AND type_code_doc_xml IS NULL"), "0");
    // Every received invoice must also reach the older table anaf_e_fact_furn_msg, one row each.
    EXPECT_EQ(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"),
              f.count("msg_tip = 'FACTURA PRIMITA'"));

    // a second run downloads nothing
    f.standin.clearLog();
    CollectingLog second;
    EXPECT_EQ(f.run(api, second), 0);
    EXPECT_EQ(downloads(f.standin.requests()), 0);
    // Each of the three pages logs " - nr. msj noi = 0". The listing still walks all the pages
    // even when nothing is new.
    int zeroPages = 0;
    for (const auto& l : second.detailLines)
        zeroPages += l.find(" - nr. msj noi = 0") != std::string::npos;
    EXPECT_EQ(zeroPages, 3);
    EXPECT_TRUE(CollectingLog::has(second.summaryLines, "Nu sunt mesaje noi de preluat."));
    EXPECT_TRUE(CollectingLog::has(second.detailLines, "Nu sunt mesaje noi de preluat."));

    // messages that appear between two runs are the only ones fetched
    f.standin.addMessages(3);
    f.standin.clearLog();
    CollectingLog third;
    EXPECT_EQ(f.run(api, third), 3);
    EXPECT_EQ(downloads(f.standin.requests()), 3);
    EXPECT_EQ(f.count(), "48");
}

// The parameter value names each instance: false gives "Certificate", true gives "OAuth".
INSTANTIATE_TEST_SUITE_P(AccessModes, RetrievalRunBothModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OAuth" : "Certificate"; });

// Several downloads on the wire at once (each worker on a connection of its own) store exactly
// what one download at a time stores, the certificate presented on every connection.
TEST_P(RetrievalRunBothModes, OverlappingDownloadsStoreWhatOneAtATimeStores) {
    const bool api = GetParam();
    testsupport::StandinOptions options;
    options.messages = 30;
    options.pageSize = 20;
    RetrievalFixture f(options);
    // Rows are ordered by creation date and id, with md5 digests of the archive and both XML
    // texts. This lets two runs be compared row for row, whatever order their inserts landed in.
    auto snapshot = [&] {
        return f.db.erp.rows(
            "SELECT msg_data_creare, msg_id, msg_tip, md5(msg_zip), md5(msg_factura_xml), "
            "md5(msg_semnatura_xml) FROM anaf_e_fact_msg_toate ORDER BY 1, 2");
    };
    std::map<std::string, std::vector<std::vector<std::string>>> stored;
    std::map<std::string, std::set<std::string>> connections;
    // Runs with four workers first, then one. Before each pass the tables are emptied so that pass
    // fetches all 30 messages again; the worker setting is removed after the loop.
    for (const char* parallel : {"4", "1"}) {
        setenv("TARVELO_ANAF_PARALLEL", parallel, 1);
        f.db.erp.exec(
            "DELETE FROM anaf_e_fact_msg; DELETE FROM anaf_e_fact_furn_msg;"
            " DELETE FROM anaf_e_fact_msg_toate; DELETE FROM tarvelo.registru_mesaje");
        f.standin.clearLog();
        // answers slow enough that the downloads asked ahead are on the wire together
        f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"delayMs", 60}, {"times", 30}});
        CollectingLog log;
        EXPECT_EQ(f.run(api, log), 30) << parallel;
        stored[parallel] = snapshot();
        // Collects the distinct connection ids that carried downloads in each pass; their count is
        // the number of connections used. In certificate mode every download must present the same
        // certificate.
        for (const auto& r : f.standin.requests()) {
            if (std::string(r["path"]).find("/descarcare") == std::string::npos) continue;
            connections[parallel].insert(to_string(r["connection"]));
            if (!api) {
                EXPECT_EQ(r["client_cert_serial"], "7A3F0001");
            }
        }
    }
    unsetenv("TARVELO_ANAF_PARALLEL");
    EXPECT_EQ(stored["4"].size(), 30u);
    EXPECT_EQ(stored["4"], stored["1"]);
    // One worker keeps all 30 downloads on a single connection. Four workers must use at least
    // two.
    EXPECT_EQ(connections["1"].size(), 1u);
    EXPECT_GE(connections["4"].size(), 2u);
    // each fetching thread keeps its connection from page to page (a second one where the
    // certificate was first asked for during a handshake)
    EXPECT_LE(connections["4"].size(), api ? 4u : 8u);
}

// Two faults are queued on the list endpoint. The first list answer reports 3 pages and the next
// reports 2. The run ends after page 2, storing 40 (2 × 20) of the 45 messages.
TEST(RetrievalRun, APageThatReportsFewerPagesEndsTheRunThere) {
    testsupport::StandinOptions options;
    options.messages = 45;
    options.pageSize = 20;
    RetrievalFixture f(options);
    f.standin.fault({{"path", "/prod/FCTEL/rest/listaMesajePaginatieFactura"}, {"pages", 3}});
    f.standin.fault({{"path", "/prod/FCTEL/rest/listaMesajePaginatieFactura"}, {"pages", 2}});
    CollectingLog log;
    EXPECT_EQ(f.run(false, log), 40);
    EXPECT_EQ(listPages(f.standin.requests()), (std::vector<std::string>{"1", "2"}));
}

TEST(RetrievalRun, AFailedDownloadIsLoggedAndTheRunGoesOn) {
    RetrievalFixture f;
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 404}, {"body", "{}"}});
    CollectingLog log;
    EXPECT_EQ(f.run(false, log), 59);
    EXPECT_TRUE(CollectingLog::has(log.summaryLines, "(GetMesajToate) StatusCode=404"));
    EXPECT_TRUE(CollectingLog::has(log.summaryLines, "(GetMesajToate) StatusText=Not Found"));
    EXPECT_TRUE(CollectingLog::has(log.detailLines, "(GetMesajToate) StatusCode=404"));

    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 429}, {"body", "{}"}});
    CollectingLog oauth;
    EXPECT_EQ(f.run(true, oauth), 0);  // the one left is refused
    EXPECT_TRUE(CollectingLog::has(oauth.summaryLines,
                                   "(GetMesajToateApi) Eroare =(GetMesajToateApi) Eroare : S-a "
                                   "depasit limita maxima de 100 de apeluri pe "
                                   "minut, stabilita de catre ANAF. Reluati descarcarea."));
    EXPECT_EQ(f.count(), "59");
    // offered again by the next run
    CollectingLog last;
    EXPECT_EQ(f.run(true, last), 1);
}

// With the time service dropped, the listing's endTime must be about one minute before the local
// clock. The clock is read before the run, and a 3-second tolerance covers the run's own time.
TEST(RetrievalRun, WithoutTheTimeServiceThePeriodEndsAMinuteBeforeTheClock) {
    RetrievalFixture f;
    f.standin.fault({{"path", "/api/Time"}, {"drop", true}});
    CollectingLog log;
    const auto before = std::chrono::system_clock::now();
    f.run(false, log);
    EXPECT_TRUE(CollectingLog::has(log.detailLines, "Eroare preluare DateTime API. Err = "));
    for (const auto& r : f.standin.requests()) {
        const std::string target = r["target"];
        const auto at = target.find("endTime=");
        if (at == std::string::npos) continue;
        // endTime is read as milliseconds since the epoch. std::stoll stops at the first
        // non-digit, so any parameters after it are ignored.
        const long long endMs = std::stoll(target.substr(at + 8));
        const long long nowMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch())
                .count();
        EXPECT_NEAR(static_cast<double>(nowMs - endMs), 60000.0, 3000.0);
    }
}

// An error field in the list answer throws its text, prefixed with the caller's name. The last
// detail line marks the end of page 1, and nothing is stored. The API variant then throws on a 200
// whose body is not JSON, and on a 500 with its status and body.
TEST(RetrievalRun, AListErrorEndsTheRunWithItsTextAndSkipsTheRest) {
    RetrievalFixture f;
    f.standin.fault(
        {{"path", "/prod/FCTEL/rest/listaMesajePaginatieFactura"}, {"eroare", "Nu aveti drept"}});
    CollectingLog log;
    try {
        f.run(false, log);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "(GetListaMesajeCuPag) Eroare=Nu aveti drept");
    }
    EXPECT_NE(log.detailLines.back().find(" - pagina 1, sfarsit"), std::string::npos);
    EXPECT_EQ(f.count(), "0");

    f.standin.fault({{"path", "/prod/FCTEL/rest/listaMesajePaginatieFactura"},
                     {"status", 200},
                     {"body", "nu json"}});
    EXPECT_THROW(f.run(true, log), std::runtime_error);
    f.standin.fault({{"path", "/prod/FCTEL/rest/listaMesajePaginatieFactura"},
                     {"status", 500},
                     {"body", "boom"}});
    try {
        f.run(true, log);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "(GetListaMesajeCuPagApi) StatusCode= 500. Eroare = boom");
    }
}

// A trigger refuses two of the six inserts. The check_violation is logged with its message id and
// counted as not fetched. The unique_violation is neither logged nor counted as an error. The
// result is 6 − 2 = 4 fetched and 1 not fetched.
TEST(RetrievalRun, AnInsertTheDatabaseRefusesIsLoggedWithTheMessageAndCountedAsNotFetched) {
    testsupport::StandinOptions options;
    options.messages = 6;
    RetrievalFixture f(options);
    // One message refused for a reason of the database's own, one refused as already stored (what
    // a concurrent run causes): only the first is an error.
    f.db.erp.exec(R"SQL(
CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.msg_id = '3000000001' THEN
        RAISE check_violation USING MESSAGE = 'valoare refuzata de test';
    ELSIF NEW.msg_id = '3000000002' THEN
        RAISE unique_violation USING MESSAGE = 'cheie existenta';
    END IF;
    RETURN NEW;
END $$;
CREATE TRIGGER test_refuse BEFORE INSERT ON anaf_e_fact_msg_toate
    FOR EACH ROW EXECUTE FUNCTION test_refuse())SQL");
    CollectingLog log;
    // The run is built directly, not through f.run, so notFetched() can be read afterwards. The
    // data module's API flag is set before run() is called.
    retrieval::SpvRetrievalRun run(*f.db.dm, *f.anaf, log);
    f.db.dm->glUseAnafAPI = true;
    EXPECT_EQ(run.run(), 4);
    EXPECT_EQ(run.notFetched(), 1);
    EXPECT_TRUE(CollectingLog::has(log.summaryLines, "valoare refuzata de test"));
    EXPECT_TRUE(
        CollectingLog::has(log.detailLines, "valoare refuzata de test, id mesaj = 3000000001"));
    EXPECT_FALSE(CollectingLog::has(log.summaryLines, "cheie existenta"));
    EXPECT_FALSE(CollectingLog::has(log.detailLines, "cheie existenta"));
    EXPECT_TRUE(CollectingLog::has(log.summaryLines, "Nr. mesaje nepreluate (erori) = 1"));
}

// ANAF blocks a client that goes on calling with a refused token or certificate.
TEST_P(RetrievalRunBothModes, DownloadsRefusedForAccessStopTheRunAfterAFew) {
    // Every download is answered 403, up to 100 times. The run must stop with "Descarcarea a fost
    // oprita" after exactly kRefusalsThatStopTheRun downloads, having stored nothing.
    const bool api = GetParam();
    RetrievalFixture f;
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 403}, {"times", 100}});
    CollectingLog log;
    try {
        f.run(api, log);
        FAIL() << "the run went on";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Descarcarea a fost oprita"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(downloads(f.standin.requests()), retrieval::kRefusalsThatStopTheRun);
    EXPECT_EQ(f.count(), "0");

    // a refusal between good downloads does not add up
    f.standin.clearFaults();
    f.standin.clearLog();
    // The faults are queued in order: two 401s, one good answer (a 1 ms delay), then two 403s. The
    // good download between them resets the count of refusals. All 60 are downloaded and 60 − 4 =
    // 56 are stored.
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 401}, {"times", 2}});
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"delayMs", 1}});  // a good one
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 403}, {"times", 2}});
    CollectingLog again;
    EXPECT_EQ(f.run(api, again), 56);
    EXPECT_EQ(downloads(f.standin.requests()), 60);
}
