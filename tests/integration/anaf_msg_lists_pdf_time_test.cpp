// Message lists on the wire, the PDF transformation into the user's folder and the two time
// services, over real HTTPS against the stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/time/local_text.h"
#include "support/retrieval_fixture.h"
#include "support/small_file_system.h"
#include "support/test_helpers.h"

using platform::time::LocalDateTime;
using testsupport::RetrievalFixture;
using namespace std::chrono;
namespace fs = std::filesystem;

using testsupport::errorOf;
using testsupport::readFile;

namespace {

// Builds a local wall-clock value from calendar parts; us defaults to 0 for whole seconds.
LocalDateTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
    return LocalDateTime{local_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} +
           microseconds{us};
}

// Sets or unsets an environment variable for a scope and restores the earlier state when
// destroyed. Nested guards on one name unwind correctly because destructors run in reverse order.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // had_ tells an unset variable apart from an empty one, so the destructor can unset or
        // restore as needed.
        if (const char* old = std::getenv(name)) previous_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        // tzset makes the C library's local-time conversions pick up the new TZ, both here and
        // when it is restored.
        if (name_ == "TZ") tzset();
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), previous_.c_str(), 1);
        else
            unsetenv(name_.c_str());
        if (name_ == "TZ") tzset();
    }

  private:
    std::string name_, previous_;
    bool had_ = false;
};

// Returns a fresh, empty per-process directory; remove_all first clears anything a previous run
// left behind.
std::string scratch(const std::string& name) {
    const std::string dir =
        std::string(TARVELO_BINARY_DIR) + "/" + name + "-" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(AnafMsgLists, EachListRequestGoesOutAsWrittenAndAnyStatusIsReturned) {
    // The zone is fixed so the millisecond bounds in the targets come out the same on any machine.
    ScopedEnv zone("TZ", "Europe/Bucharest");
    RetrievalFixture f;
    const LocalDateTime start = at(2024, 3, 1, 0, 0, 0);
    // Local midnight in a UTC+2 zone gives startTime 1709244000000. The end adds 86399 s, giving
    // 1709330399000; the 0.9 s fraction adds nothing.
    const LocalDateTime end = at(2024, 3, 1, 23, 59, 59, 900000);  // the fraction is dropped
    int status = 0;
    std::string text = "stale", content = "stale";
    // The reply is copied out so each case can check what the call returned; the "stale" presets
    // show that the call overwrote them.
    const auto take = [&](const AnafReply& reply) {
        status = reply.statusCode;
        text = reply.statusText;
        content = reply.content;
    };
    const struct {
        const char* name;
        std::function<void()> call;
        const char* role;
        const char* target;
    } cases[] = {
        {"GetListaMesaje", [&] { take(f.anaf->GetListaMesaje("prod", "60", "41801234")); }, "cert",
         "/prod/FCTEL/rest/listaMesajeFactura?zile=60&cif=41801234"},
        {"GetListaMesajeApi", [&] { take(f.anaf->GetListaMesajeApi("prod", "3", "41801234")); },
         "api", "/prod/FCTEL/rest/listaMesajeFactura?zile=3&cif=41801234"},
        {"GetListaMesajeCuPag",
         [&] { take(f.anaf->GetListaMesajeCuPag("prod", start, end, "41801234", "2")); }, "cert",
         "/prod/FCTEL/rest/"
         "listaMesajePaginatieFactura?startTime=1709244000000&endTime=1709330399000&cif=41801234&"
         "pagina=2"},
        {"GetListaMesajeCuPagApi",
         [&] { take(f.anaf->GetListaMesajeCuPagApi("test", start, end, "41801234", "1")); }, "api",
         "/test/FCTEL/rest/"
         "listaMesajePaginatieFactura?startTime=1709244000000&endTime=1709330399000&cif=41801234&"
         "pagina=1"},
    };
    for (const auto& c : cases) {
        f.standin.clearLog();
        EXPECT_EQ(errorOf(c.call), testsupport::kNoError) << c.name;
        const auto requests = f.standin.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const auto& r = requests[0];
        EXPECT_EQ(r["method"], "GET") << c.name;
        EXPECT_EQ(r["role"], c.role) << c.name;
        EXPECT_EQ(r["target"], c.target) << c.name;
        // Api requests carry the bearer token and accept JSON. Certificate requests carry no
        // Authorization header and no User-Agent, and present the client certificate serial
        // instead.
        if (std::string(c.role) == "api") {
            EXPECT_EQ(r["headers"]["Authorization"], "Bearer demo-access-token") << c.name;
            EXPECT_EQ(r["headers"]["Accept"], "application/json") << c.name;
        } else {
            EXPECT_FALSE(r["headers"].contains("Authorization")) << c.name;
            EXPECT_EQ(r["headers"].value("User-Agent", ""), "") << c.name;
            EXPECT_EQ(r["client_cert_serial"], "7A3F0001") << c.name;
        }

        // 404 and an error answer come back through the out-parameters, never raised
        f.standin.fault({{"path", "/"}, {"status", 404}, {"body", "lipsa"}});
        EXPECT_EQ(errorOf(c.call), testsupport::kNoError) << c.name;
        EXPECT_EQ(status, 404) << c.name;
        EXPECT_EQ(text, "Not Found") << c.name;
        EXPECT_EQ(content, "lipsa") << c.name;
        // An "eroare" answer still comes with status 200 and the message in the content.
        f.standin.fault({{"path", "/"}, {"eroare", "Nu exista mesaje in intervalul selectat"}});
        EXPECT_EQ(errorOf(c.call), testsupport::kNoError) << c.name;
        EXPECT_EQ(status, 200) << c.name;
        EXPECT_NE(content.find("Nu exista mesaje in intervalul selectat"), std::string::npos)
            << c.name;
    }
    // a real page reads back into rows
    take(f.anaf->GetListaMesajeCuPagApi("prod", platform::time::localNow() - hours(24 * 60),
                                        platform::time::localNow(), "41801234", "1"));
    ASSERT_EQ(status, 200);
    platform::memtable::MemTable ds({{"data_creare", 50},
                                     {"cif", 50},
                                     {"id_solicitare", 50},
                                     {"detalii", 1000},
                                     {"tip", 50},
                                     {"id", 50}});
    // The column sizes give ListaMesajeToDs room for each member it copies from the JSON list.
    TfProcAnaf::ListaMesajeToDs(content, "Toate", ds);
    EXPECT_EQ(ds.rowCount(), 60);
}

TEST(AnafMsgPdf, RendersIntoTheUsersOwnFolderReplacingTheFileNeverFollowingALink) {
    RetrievalFixture f;
    const std::string home = scratch("pdf-home");
    // With the common data folder unset, the PDF folder is built under XDG_DATA_HOME as
    // tarvelo/pdf.
    ScopedEnv common("TARVELO_COMMON_DATA_DIR", nullptr);
    ScopedEnv data("XDG_DATA_HOME", home.c_str());
    const std::string folder = home + "/tarvelo/pdf";
    std::string file = "stale";

    // The diacritics check that the body is sent byte for byte.
    const std::string xml = "<Invoice>Țară și preț</Invoice>";
    f.anaf->Transformare_xml_eFact_pdf(xml, "7001", "Invoice", file);
    EXPECT_EQ(file, folder + "/7001.pdf");
    EXPECT_EQ(readFile(file).rfind("%PDF-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The folder is created with owner-only permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto request = f.standin.lastRequest();
    EXPECT_EQ(request["role"], "public");
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["body"], xml);
    // Only the start is checked, so a charset suffix is allowed.
    EXPECT_EQ(std::string(request["headers"]["Content-Type"]).rfind("text/plain", 0), 0u);
    EXPECT_FALSE(request["headers"].contains("Authorization"));

    // A link planted under the name is replaced; what it pointed to stays as it was.
    const std::string victim = home + "/victim.txt";
    std::ofstream(victim) << "nu se atinge";
    // A symlink pointing outside is planted at the name the next rendering will write.
    fs::create_symlink(victim, folder + "/7002.pdf");
    f.anaf->Transformare_xml_eFact_pdfApi(xml, "7002", "CreditNote", file);
    // "CreditNote" selects the FCN segment of the transformation target.
    EXPECT_EQ(f.standin.lastRequest()["target"], "/prod/FCTEL/rest/transformare/FCN");
    EXPECT_EQ(readFile(victim), "nu se atinge");
    // The link is replaced by a regular file, and the file it pointed to keeps its text.
    EXPECT_FALSE(fs::is_symlink(folder + "/7002.pdf"));
    EXPECT_EQ(readFile(folder + "/7002.pdf").rfind("%PDF-", 0), 0u);

    // An empty index names ".pdf"; nothing else is left in the folder.
    f.anaf->Transformare_xml_eFact_pdf(xml, "", "Invoice", file);
    EXPECT_EQ(file, folder + "/.pdf");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the three PDFs are listed, so no temporary file is left in the folder.
    EXPECT_EQ(names, (std::vector<std::string>{".pdf", "7001.pdf", "7002.pdf"}));
    fs::remove_all(home);
}

TEST(AnafMsgPdf, FailuresRaiseTheirTextAndReturnNoFile) {
    RetrievalFixture f;
    const std::string folder = scratch("pdf-fail");
    // The common data folder takes precedence here, so PDFs go directly into the scratch folder.
    ScopedEnv common("TARVELO_COMMON_DATA_DIR", folder.c_str());
    std::string file;
    // The inner lambda copies api, index and kind because it outlives this call, and references to
    // the parameters would dangle. file is reset each run, so an empty result proves the failure
    // cleared it.
    const auto render = [&](bool api, const std::string& index, const std::string& kind) {
        return [&, api, index, kind] {
            file = "stale";
            if (api)
                f.anaf->Transformare_xml_eFact_pdfApi("<Invoice/>", index, kind, file);
            else
                f.anaf->Transformare_xml_eFact_pdf("<Invoice/>", index, kind, file);
        };
    };
    const std::string transform = "/prod/FCTEL/rest/transformare";

    // A non-200 status fails the certificate variant, with the status and body quoted in the
    // error.
    f.standin.fault({{"path", transform}, {"status", 500}, {"body", "eroare interna"}});
    EXPECT_EQ(errorOf(render(false, "1", "Invoice")),
              "(Transformare_xml_eFact_pdf) EROARE - XML-ul nu s-a putut transforma in PDF. "
              "StatusCode =  500, "
              "content = eroare interna");
    EXPECT_EQ(file, "");
    // A 200 answer that isn't a PDF fails too; the Api variant quotes only the content.
    f.standin.fault(
        {{"path", transform}, {"status", 200}, {"contentType", "text/xml"}, {"body", "<Eroare/>"}});
    EXPECT_EQ(errorOf(render(true, "1", "Invoice")),
              "(Transformare_xml_eFact_pdfApi) EROARE - content=<Eroare/>");
    EXPECT_EQ(file, "");

    // A kind other than the two goes out with an empty path segment.
    f.standin.fault({{"path", transform}, {"status", 404}, {"body", ""}});
    EXPECT_EQ(errorOf(render(false, "1", "invoice")),
              "(Transformare_xml_eFact_pdf) EROARE - XML-ul nu s-a putut transforma in PDF. "
              "StatusCode =  404, "
              "content = ");
    EXPECT_EQ(f.standin.lastRequest()["target"], "/prod/FCTEL/rest/transformare//DA");

    // An index that would name a file outside the folder, or a user without a token: no request.
    f.standin.clearLog();
    // Parent traversal, an absolute path, a backslash and an embedded NUL are each rejected. The
    // NUL survives only because the string is built with an explicit length of 6.
    for (const std::string& bad :
         std::vector<std::string>{"../7001", "/tmp/7001", "a\\b", std::string("7001\0x", 6)})
        EXPECT_EQ(errorOf(render(false, bad, "Invoice"))
                      .rfind("(Transformare_xml_eFact_pdf) EROARE - index", 0),
                  0u)
            << bad;
    // A user with no service mapping can't get a token, so the Api variant fails before sending.
    f.db.dm->glUser = "ion.ionescu";
    EXPECT_EQ(errorOf(render(true, "1", "Invoice")),
              "Userul \"ion.ionescu\", nu are drepturi de acces la serviciul = \"eFact\" "
              "(tabela oauth2_client_serviciu_em)");
    EXPECT_TRUE(f.standin.requests().empty());
    // None of the rejected calls created anything in the folder.
    EXPECT_TRUE(fs::is_empty(folder));

    // A folder that cannot be made: the error, no file name.
    std::ofstream(folder + "/not-a-folder") << "x";
    // This second guard on the same name is undone first, then the outer one restores the original
    // value.
    ScopedEnv blocked("TARVELO_COMMON_DATA_DIR", (folder + "/not-a-folder/pdf").c_str());
    const std::string error = errorOf(render(false, "1", "Invoice"));
    EXPECT_EQ(error.rfind("(Transformare_xml_eFact_pdf) EROARE - nu se poate scrie fisierul ", 0),
              0u)
        << error;
    EXPECT_EQ(file, "");
    fs::remove_all(folder);
}

TEST(AnafMsgPdf, ARenderingOnAFullDiskKeepsTheEarlierFileAndGivesTheReason) {
    testsupport::SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "a small file system needs root to mount; skipped";
    RetrievalFixture f;
    ScopedEnv common("TARVELO_COMMON_DATA_DIR", disk.root().c_str());
    const auto target = disk.root() / "1.pdf";
    std::ofstream(target) << "earlier";
    // No free space is left, so the PDF can't be written at all.
    disk.fillLeaving(0);
    std::string file = "stale";
    EXPECT_EQ(
        errorOf([&] { f.anaf->Transformare_xml_eFact_pdf("<Invoice/>", "1", "Invoice", file); }),
        "(Transformare_xml_eFact_pdf) EROARE - nu se poate scrie fisierul " + target.string() +
            ": No space left on device");
    EXPECT_EQ(file, "");
    // The earlier PDF keeps its contents, and no other name is left on the disk.
    EXPECT_EQ(testsupport::readFile(target), "earlier");
    EXPECT_EQ(disk.otherNames(), "1.pdf");
}

TEST(AnafMsgTime, OnlyAGoodAnswerChangesTheValue) {
    RetrievalFixture f;
    const LocalDateTime kept = at(2000, 1, 1, 0, 0, 0);
    LocalDateTime t = kept;
    // The first call gets the service's real answer, so it must land within five seconds of now.
    f.anaf->GetDateTime_Timeapi(t);
    EXPECT_LT(abs(t - platform::time::localNow()), seconds(5));
    EXPECT_EQ(f.standin.lastRequest()["target"],
              "/api/Time/current/zone?timeZone=Europe/Bucharest");

    // Only a 200 answer with a string dateTime in ISO form changes the value. Seven fraction
    // digits are truncated to microseconds (.1234567 gives 123456), and an offset is subtracted,
    // so 12:00+02:00 gives 10:00.
    const struct {
        const char* body;
        int status;
        LocalDateTime expected;
    } cases[] = {
        {R"({"dateTime":"2024-03-01T12:00:00.1234567","timeZone":"Europe/Bucharest"})", 200,
         at(2024, 3, 1, 12, 0, 0, 123456)},
        {R"({"dateTime":"2024-03-01T12:00:00+02:00"})", 200, at(2024, 3, 1, 10, 0, 0)},
        {R"({"dateTime":"2024-03-01T12:00:00"})", 404, kept},
        {R"({"dateTime":"2024-03-01T12:00:00"})", 500, kept},
        {R"({"datetime":"2024-03-01T12:00:00"})", 200, kept},  // the other service's member
        {R"({"dateTime":""})", 200, kept},
        {R"({"dateTime":20240301120000})", 200, kept},
        {R"({"dateTime":"01.03.2024 12:00"})", 200, kept},
        {R"(["2024-03-01T12:00:00"])", 200, kept},
        {"nu este json", 200, kept},
    };
    for (const auto& c : cases) {
        f.standin.fault({{"path", "/api/Time"}, {"status", c.status}, {"body", c.body}});
        t = kept;
        // None of the bad answers raises; they leave the preset value unchanged.
        EXPECT_EQ(errorOf([&] { f.anaf->GetDateTime_Timeapi(t); }), testsupport::kNoError)
            << c.body;
        EXPECT_EQ(t, c.expected) << c.body << " " << c.status;
    }
    // only a transport failure raises, and the value stays; a kept connection dropped without
    // an answer is tried once more on a new one, so the answer is dropped twice
    f.standin.fault({{"path", "/api/Time"}, {"drop", true}, {"times", 2}});
    t = kept;
    EXPECT_NE(errorOf([&] { f.anaf->GetDateTime_Timeapi(t); }), testsupport::kNoError);
    EXPECT_EQ(t, kept);
}

TEST(AnafMsgTime, TheSecondServiceReportsItsValueThroughTheApplicationsHook) {
    RetrievalFixture f;
    std::vector<std::string> shown;
    // The hook collects each text the service reports, so the test can count them.
    f.anaf->onMessage = [&](const std::string& s) { shown.push_back(s); };
    LocalDateTime t{};

    f.standin.fault({{"path", "/api/timezone"},
                     {"status", 200},
                     {"body", R"({"datetime":"2024-03-01T12:00:00.5+02:00"})"}});
    f.anaf->GetDateTime_Worldtimeapi(t);
    // The half second becomes 500000 µs, and the +02:00 offset turns 12:00 into 10:00.
    EXPECT_EQ(t, at(2024, 3, 1, 10, 0, 0, 500000));
    EXPECT_EQ(f.standin.lastRequest()["target"], "/api/timezone/Europe/Bucharest");
    EXPECT_EQ(f.standin.lastRequest()["role"], "worldtimeapi");
    // The reported text is built from the value just stored.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"worldtimeapi = " + platform::time::shortDateLongTime(
                                                                platform::time::fromLocal(t))}));

    // a bad answer: no value, no message
    f.standin.fault({{"path", "/api/timezone"},
                     {"status", 200},
                     {"body", R"({"dateTime":"2024-03-01T12:00:00"})"}});
    // This service reads "datetime"; the other service's "dateTime" member is rejected, so t keeps
    // its last value.
    f.anaf->GetDateTime_Worldtimeapi(t);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(t, at(2024, 3, 1, 10, 0, 0, 500000));

    // without a hook the value is still read; the service's offset makes it UTC
    f.anaf->onMessage = nullptr;
    // No fault is set, so the real answer is read; without a hook nothing is reported.
    f.anaf->GetDateTime_Worldtimeapi(t);
    // The expected value is the current UTC time as a LocalDateTime, because the service's offset
    // is subtracted from its local time.
    const LocalDateTime utcNow{
        duration_cast<microseconds>(platform::time::now().time_since_epoch())};
    EXPECT_LT(abs(t - utcNow), seconds(5));
}
