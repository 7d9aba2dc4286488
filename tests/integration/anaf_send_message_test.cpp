// A message to SPV about an uploaded invoice, in both access modes, over real HTTPS against the
// stand-in: the request on the wire, the answer returned whatever its status, the message filed
// in the mailbox, and the failures that stop the operation before any request.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"

using testsupport::errorOf;
using testsupport::RetrievalFixture;

namespace {

using Operation = AnafReply (TfProcAnaf::*)(const std::string&, const std::string&,
                                            const std::string&, const std::string&);

// One access mode: `name` labels failures, `call` is the member function under test, and `role` is
// what the request log must show ("cert" sends a client certificate, "api" a bearer token).
struct Mode {
    const char* name;
    Operation call;
    const char* role;
};
const Mode kModes[] = {
    {"Upload_eFactTrimiteMesaj", &TfProcAnaf::Upload_eFactTrimiteMesaj, "cert"},
    {"Upload_eFactTrimiteMesajApi", &TfProcAnaf::Upload_eFactTrimiteMesajApi, "api"}};

const char* const kIndex = "5000100001";  // an invoice the demo database uploaded
// The line break, angle brackets and ampersand make the XML the database builds escape the text,
// checked below as &lt;stornati&gt;.
const std::string kText = "Cantitatea livrata difera.\r\nVa rugam <stornati> & refaceti.";

}  // namespace

TEST(AnafSendMessage, EachModeUploadsTheDatabasesXmlAsRaspAndTheMailboxFilesIt) {
    RetrievalFixture f;
    // The database builds the message XML for the same index and text; the request body each mode
    // sends must equal it byte for byte.
    const std::string xml = f.db.erp.scalar(
        "SELECT pxmltrimitemesaj FROM o_gen_xml_efact_trimite_mesaj($1, $2)", {kIndex, kText});
    ASSERT_NE(xml.find("&lt;stornati&gt;"), std::string::npos);
    for (const auto& mode : kModes) {
        // The log is cleared per mode so requests() holds only this call.
        f.standin.clearLog();
        const AnafReply reply = (f.anaf.get()->*mode.call)("prod", "41801234", kIndex, kText);
        EXPECT_EQ(reply.statusCode, 200) << mode.name;
        std::smatch index;
        // The index_incarcare the upload returns is captured so the filed message can be found
        // below by its id_solicitare.
        ASSERT_TRUE(std::regex_search(
            reply.content, index, std::regex("ExecutionStatus=\"0\" index_incarcare=\"(\\d+)\"")))
            << mode.name << ": " << reply.content;

        const auto requests = f.standin.requests();
        ASSERT_EQ(requests.size(), 1u) << mode.name;
        const auto& r = requests[0];
        EXPECT_EQ(r["method"], "POST") << mode.name;
        EXPECT_EQ(r["role"], mode.role) << mode.name;
        EXPECT_EQ(r["target"], "/prod/FCTEL/rest/upload?standard=RASP&cif=41801234") << mode.name;
        EXPECT_EQ(r["body"], xml) << mode.name;
        // A prefix match, so a charset parameter after the media type still passes.
        EXPECT_EQ(std::string(r["headers"]["Content-Type"]).rfind("application/xml", 0), 0u)
            << mode.name;
        EXPECT_EQ(r["headers"]["Accept"], "application/xml") << mode.name;
        if (std::string(mode.role) == "api") {
            EXPECT_EQ(r["headers"]["Authorization"], "Bearer demo-access-token");
        } else {
            EXPECT_FALSE(r["headers"].contains("Authorization"));
            EXPECT_EQ(r["client_cert_serial"], "7A3F0001");
        }

        // SPV files the message as one the company sent about the invoice.
        const auto list =
            nlohmann::json::parse(f.anaf->GetListaMesajeApi("prod", "1", "41801234").content);
        int filed = 0;
        for (const auto& m : list["mesaje"])
            if (m["id_solicitare"] == index[1].str()) {
                EXPECT_EQ(m["tip"], "MESAJ CUMPARATOR TRANSMIS") << mode.name;
                EXPECT_NE(std::string(m["detalii"]).find(kIndex), std::string::npos);
                ++filed;
            }
        // Each upload must file exactly one message with its index.
        EXPECT_EQ(filed, 1) << mode.name;
    }
    // Nothing of the answer is stored.
    EXPECT_EQ(f.count(), "0");
}

// The faults are set on the /test/ path only, so a pass also shows the "test" environment is
// routed there.
TEST(AnafSendMessage, AnyStatusIsReturnedAndTheTestEnvironmentHasItsOwnPath) {
    RetrievalFixture f;
    const struct {
        int status;
        const char* body;
    } answers[] = {{429, R"({"Errors":[{"errorMessage":"Limita de apeluri a fost depasita"}]})"},
                   {403, "Forbidden"},
                   {500, "<eroare>interna</eroare>"}};
    for (const auto& mode : kModes)
        for (const auto& a : answers) {
            // Set before every call so each mode meets each status.
            f.standin.fault({{"path", "/test/FCTEL/rest/upload"},
                             {"status", a.status},
                             {"body", a.body},
                             {"contentType", "text/plain"}});
            AnafReply reply;
            // No exception for any status: errorOf reports kNoError, and the status and body come
            // back unchanged in the reply.
            EXPECT_EQ(errorOf([&] {
                          reply = (f.anaf.get()->*mode.call)("test", "41801234", kIndex, kText);
                      }),
                      testsupport::kNoError)
                << mode.name << " " << a.status;
            EXPECT_EQ(reply.statusCode, a.status) << mode.name;
            EXPECT_EQ(reply.content, a.body) << mode.name;
            EXPECT_EQ(f.standin.lastRequest()["target"],
                      "/test/FCTEL/rest/upload?standard=RASP&cif=41801234");
        }
}

TEST(AnafSendMessage, FailuresOfTheTokenAndTheDatabaseComeBeforeAnyRequest) {
    RetrievalFixture f;
    const std::string noAccess =
        "Userul \"ion.ionescu\", nu are drepturi de acces la serviciul = \"eFact\" (tabela "
        "oauth2_client_serviciu_em)";
    const struct {
        const char* user;
        Operation call;
        const char* index;
        std::string text;
        std::string error;
    } cases[] = {
        // the token is read first: the unknown index is never looked at
        {"ion.ionescu", &TfProcAnaf::Upload_eFactTrimiteMesajApi, "999", kText, noAccess},
        {"ana.popescu", &TfProcAnaf::Upload_eFactTrimiteMesajApi, "999", kText,
         "Indexul de incarcare 999 nu exista"},
        {"ana.popescu", &TfProcAnaf::Upload_eFactTrimiteMesaj, "999", kText,
         "Indexul de incarcare 999 nu exista"},
        // an empty text still goes to the database, whose answer is the refusal
        {"ana.popescu", &TfProcAnaf::Upload_eFactTrimiteMesaj, kIndex, "", "Mesajul este gol"},
    };
    for (const auto& c : cases) {
        f.standin.clearLog();
        // The operator decides which eFact token is read, which is why ion.ionescu fails before
        // the index is checked.
        f.db.dm->glUser = c.user;
        const std::string error =
            errorOf([&] { (f.anaf.get()->*c.call)("prod", "41801234", c.index, c.text); });
        EXPECT_NE(error.find(c.error), std::string::npos)
            << c.user << " " << c.index << ": " << error;
        // Each failure must stop before the HTTP stage, so the log stays empty after clearLog.
        EXPECT_TRUE(f.standin.requests().empty()) << c.user << " " << c.index;
    }
}
