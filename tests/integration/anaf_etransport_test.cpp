// The e-Transport operations over real HTTPS against the stand-in, journalling into a real ERP
// database: the requests of both twins, every journalled column, what ANAF may leave out.
#include <gtest/gtest.h>

#include <functional>

#include "data/u_dmProcAnaf.h"
#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"

using platform::pg::Date;
using platform::time::LocalDateTime;
using testsupport::errorOf;
using testsupport::kNoError;
using namespace std::chrono;

namespace {

// The path every upload mode must POST to, whichever credential is used; the first argument of
// each call ("prod" here) becomes the first path segment, as the list test shows with "test".
const char* const kUploadTarget = "/prod/ETRANSPORT/ws/v1/upload/ETRANSP/41801234/2";
// The six columns last() returns, in this order: actiune, err_incarcare, index_incarcare, uit,
// whether XML was stored ("t"/"f"), and data_incarcare to the second. coalesce turns NULL into
// "<null>" so an absent value can never be mistaken for an empty text. The tests index rows by
// these positions, e.g. row[2] is the index and row[4] the XML flag.
const char* const kColumns =
    "actiune, coalesce(err_incarcare, '<null>'), coalesce(index_incarcare, '<null>'), "
    "coalesce(uit, '<null>'), xml_e_transp IS NOT NULL, to_char(data_incarcare, "
    "'YYYYMMDDHH24MISS')";

// Members db, anaf and standin come from RetrievalFixture; this fixture adds the journal module
// and the document date that every call names.
struct ETransp : testsupport::RetrievalFixture {
    // The journal is built on the same dm module and attached before any call; a client with no
    // attached journal refuses every journalling operation, as the test with a bare TfProcAnaf
    // shows.
    ETransp() : journal(*db.dm) {
        anaf->attachJournal(journal);
        // The date is read from the seeded document TDD00001 so that every call names a document
        // the database really has.
        date = platform::pg::parseDate(
            db.erp.scalar("SELECT data_doc FROM doc WHERE nr_doc = 'TDD00001'"));
    }
    // count() returns the text Postgres gives, so tests compare it with "3", "8" and the like, not
    // with numbers.
    std::string count() { return db.erp.scalar("SELECT count(*) FROM anaf_e_transp_actiuni"); }
    // The columns of the last journal row, as kColumns lists them.
    std::vector<std::string> last() {
        // The newest row is the one with the highest id, which holds only while ids grow with each
        // insert.
        const auto rows = db.erp.rows(std::string("SELECT ") + kColumns +
                                      " FROM anaf_e_transp_actiuni ORDER BY id DESC LIMIT 1");
        // An empty vector on an empty table lets the following EXPECT_EQ fail with a readable
        // comparison instead of indexing past the end.
        return rows.empty() ? std::vector<std::string>{} : rows[0];
    }
    // Checks that exactly one request reached standin since the last clearLog, then returns it.
    nlohmann::json onlyRequest() {
        const auto log = standin.requests();
        EXPECT_EQ(log.size(), 1u) << log.dump();
        // An empty log yields an empty object, so later field checks fail as expectations rather
        // than indexing an empty array.
        return log.empty() ? nlohmann::json::object() : log[0];
    }
    // api picks the twin; both take the same arguments. An empty uit journals a notification and a
    // non-empty one a correction, e.g. "UIT-VECHI" gives "corectie" in the refusal test.
    AnafReply upload(bool api, const std::string& uit = {}) {
        return api ? anaf->Upload_eTranspApi("prod", "41801234", date, "FC", "TDD00001", 1, uit)
                   : anaf->Upload_eTransp("prod", "41801234", date, "FC", "TDD00001", 1, uit);
    }
    // A notification ANAF accepted, its UIT journalled.
    std::string notified(bool api) {
        // notified() is the common first step of the action tests: one accepted upload whose UIT
        // the later deletion, confirmation and vehicle change refer to.
        const AnafReply r = upload(api);
        EXPECT_EQ(r.statusCode, 200) << r.content;
        // json::at throws when UIT is absent, so a missing UIT stops the test here.
        return nlohmann::json::parse(r.content).at("UIT").get<std::string>();
    }

    // The journal module every operation writes anaf_e_transp_actiuni rows through.
    TdmProcAnaf journal;
    Date date;
};

// dateResponse 12 digits as the journal's YYYYMMDDHH24MISS.
std::string seconds00(const AnafReply& r) {
    // dateResponse comes to the minute, e.g. "202503051200"; appending "00" gives
    // "20250305120000", the to_char form of data_incarcare, so the journal must hold the answer
    // time with seconds set to zero.
    return nlohmann::json::parse(r.content).at("dateResponse").get<std::string>() + "00";
}

}  // namespace

// Each of the three ways to notify must send the same POST and journal the same row, with the
// credential chosen by twin and by glUseAnafAPI.
TEST(ETranspUpload, NotificationOnEitherHostWithTheRequestOfEachTwin) {
    ETransp f;
    // role is "api" only when the Api twin runs with glUseAnafAPI true; the Api twin with the flag
    // false must fall back to the client certificate.
    const struct {
        const char* name;
        bool api, useApi;
        const char* role;
    } modes[] = {
        {"Upload_eTransp", false, false, "cert"},
        {"Upload_eTranspApi, OAuth", true, true, "api"},
        {"Upload_eTranspApi, certificate", true, false, "cert"},
    };
    // One fixture serves all three modes, so the journal accumulates one row per mode.
    for (const auto& m : modes) {
        f.db.dm->glUseAnafAPI = m.useApi;
        // Clearing the log makes onlyRequest see only this mode's upload.
        f.standin.clearLog();
        const AnafReply r = f.upload(m.api);
        ASSERT_EQ(r.statusCode, 200) << m.name << r.content;
        const auto answer = nlohmann::json::parse(r.content);
        EXPECT_TRUE(answer["ExecutionStatus"].is_number()) << m.name;  // as ANAF sends it
        EXPECT_TRUE(answer["index_incarcare"].is_number()) << m.name;

        const auto req = f.onlyRequest();
        EXPECT_EQ(req["role"], m.role) << m.name;
        EXPECT_EQ(req["method"], "POST") << m.name;
        EXPECT_EQ(req["target"], kUploadTarget) << m.name;
        // rfind with position 0 tests for a prefix, so a charset parameter after the media type is
        // allowed.
        EXPECT_EQ(req["headers"]["Content-Type"].get<std::string>().rfind("application/xml", 0), 0u)
            << m.name;
        // A bearer token and a client certificate must not both be sent; each mode carries exactly
        // one credential.
        if (std::string(m.role) == "api") {
            EXPECT_EQ(req["headers"]["Authorization"], "Bearer demo-access-token");
        } else {
            EXPECT_FALSE(req["headers"].contains("Authorization")) << m.name;
            EXPECT_EQ(req["client_cert_serial"], "7A3F0001") << m.name;
        }
        // Only the plain twin is required to send no User-Agent; value() with "" accepts an absent
        // header or an empty one.
        if (!m.api) {
            EXPECT_EQ(req["headers"].value("User-Agent", ""), "");
        }

        // Expected row for a notification: no error, the index as its JSON text (a number 5
        // becomes "5"), ANAF's UIT, XML stored, and the answer time with zero seconds.
        EXPECT_EQ(f.last(), (std::vector<std::string>{
                                "notificare", "<null>", answer["index_incarcare"].dump(),
                                answer["UIT"].get<std::string>(), "t", seconds00(r)}))
            << m.name;
        // the XML journalled is the XML sent
        EXPECT_EQ(f.db.erp.scalar("SELECT xml_e_transp FROM anaf_e_transp_actiuni ORDER BY id "
                                  "DESC LIMIT 1"),
                  req["body"].get<std::string>());
        // The document identity columns joined as tip_doc, nr_doc, "/", scv, space, data_doc: "FC"
        // + "TDD00001" + "/1 " + the date. The date part relies on Postgres rendering data_doc as
        // formatDate does.
        EXPECT_EQ(f.db.erp.scalar("SELECT tip_doc || nr_doc || '/' || scv || ' ' || data_doc"
                                  "  FROM anaf_e_transp_actiuni ORDER BY id DESC LIMIT 1"),
                  "FCTDD00001/1 " + platform::pg::formatDate(f.date));
    }
    // One journal row per mode.
    EXPECT_EQ(f.count(), "3");
}

// Refusals come back with status 200 and are journalled as error rows; accepted corrections keep
// the UIT they were given.
TEST(ETranspUpload, CorrectionsAndRefusalsAsANAFAnswersThem) {
    ETransp f;
    // The Errors array as compact JSON, which the refusal rows must quote after their prefix.
    const std::string errors = R"([{"errorMessage":"Vehiculul B-01-ABC nu exista"}])";
    const struct {
        const char* name;
        nlohmann::json outcome;
        const char* uit;
        // Only columns 0, 1 and 3 are compared here; the index and XML flag depend on acceptance
        // and are checked separately.
        std::vector<std::string> row;  // actiune, err_incarcare, uit (index checked apart)
        bool index;
    } cases[] = {
        {"accepted without a UIT",
         {{"result", "accepted"}, {"uit", false}},
         "UIT-VECHI",
         {"corectie", "<null>", "UIT-VECHI"},
         true},
        {"accepted, numbers as texts",
         {{"result", "accepted"}, {"uit", false}, {"numbersAsText", true}},
         "UIT-VECHI",
         {"corectie", "<null>", "UIT-VECHI"},
         true},
        {"refused notification",
         {{"result", "refused"}, {"errorMessage", "Vehiculul B-01-ABC nu exista"}},
         "",
         {"eroare notificare", "eroare transmitere XML - notificare: " + errors, "<null>"},
         false},
        {"refused correction",
         {{"result", "refused"}, {"errorMessage", "Vehiculul B-01-ABC nu exista"}},
         "UIT-VECHI",
         {"eroare corectie", "eroare transmitere XML - corectie: " + errors, "UIT-VECHI"},
         false},
    };
    // Four cases for each twin give eight rows on one fixture.
    for (const bool api : {false, true}) {
        f.db.dm->glUseAnafAPI = api;
        for (const auto& c : cases) {
            // The outcome is copied so the shared case table is not changed, and it is tied to the
            // upload call so standin applies it there.
            auto outcome = c.outcome;
            outcome["call"] = "ETRANSPORT/upload";
            f.standin.outcome(outcome);
            const AnafReply r = f.upload(api, c.uit);
            // A refusal is still HTTP 200; it is told apart only by the body, so the status cannot
            // signal it.
            ASSERT_EQ(r.statusCode, 200) << c.name;
            const auto row = f.last();
            ASSERT_EQ(row.size(), 6u);
            EXPECT_EQ((std::vector<std::string>{row[0], row[1], row[3]}), c.row) << c.name;
            const auto answer = nlohmann::json::parse(r.content);
            // With numbersAsText the index arrives as a JSON string, whose dump() would add
            // quotes; get<string> takes the bare digits, so both forms must be stored as the same
            // text.
            if (c.index) {
                const auto& index = answer["index_incarcare"];
                EXPECT_EQ(row[2], index.is_string() ? index.get<std::string>() : index.dump())
                    << c.name;
            } else {
                EXPECT_EQ(row[2], "<null>") << c.name;
            }
            EXPECT_EQ(row[4], c.index ? "t" : "f") << c.name;  // the XML only when accepted
            EXPECT_EQ(row[5], seconds00(r)) << c.name;
        }
    }
    // Four cases times two twins.
    EXPECT_EQ(f.count(), "8");
}

// After one notification each action writes its own row, with the columns that belong to that
// action.
TEST(ETranspActions, DeletionConfirmationAndVehicleChangeJournalTheirColumns) {
    ETransp f;
    for (const bool api : {false, true}) {
        f.db.dm->glUseAnafAPI = api;
        // Emptying the journal per twin makes the final count cover only this twin's five rows:
        // notification, vehicle change, confirmation, deletion and the refused deletion.
        f.db.erp.exec("DELETE FROM anaf_e_transp_actiuni");
        const std::string uit = f.notified(api);

        // a vehicle change, after an accident
        f.standin.clearLog();
        // 5 March 2025 at 14:27:00 local time; the body below must carry it as
        // "2025-03-05T14:27:00".
        const LocalDateTime when =
            LocalDateTime{local_days{year{2025} / 3 / 5}} + hours{14} + minutes{27};
        // After the UIT come the change time, the vehicle, two trailers, the note and, as the body
        // checks show, the value sent as declPostAvarie.
        const AnafReply v = api ? f.anaf->ModifVehicul_eTranspApi(
                                      "prod", "41801234", f.date, "FC", "TDD00001", 1, uit, when,
                                      "B-99-XYZ", "B-98-REM", "B-97-REM", "pana", "D")
                                : f.anaf->ModifVehicul_eTransp("prod", "41801234", f.date, "FC",
                                                               "TDD00001", 1, uit, when, "B-99-XYZ",
                                                               "B-98-REM", "B-97-REM", "pana", "D");
        ASSERT_EQ(v.statusCode, 200) << v.content;
        const std::string body = f.onlyRequest()["body"];
        EXPECT_NE(body.find("declPostAvarie=\"D\""), std::string::npos) << body;
        EXPECT_NE(body.find("dataModificare=\"2025-03-05T14:27:00\""), std::string::npos);
        // each trailer in its own place, so ANAF's record matches the journal's
        EXPECT_NE(body.find("nrRemorca1=\"B-98-REM\""), std::string::npos) << body;
        EXPECT_NE(body.find("nrRemorca2=\"B-97-REM\""), std::string::npos) << body;
        // $1 binds the sent body, so the query itself compares the journalled XML with what went
        // over the wire; data_modif_vehicul::text shows the time with a space instead of T.
        EXPECT_EQ(f.db.erp.rows("SELECT actiune, uit, nr_auto, nr_remorca_1, nr_remorca_2,"
                                "       obs_modif_vehicul, data_modif_vehicul::text,"
                                "       xml_e_transp = $1, index_incarcare IS NOT NULL"
                                "  FROM anaf_e_transp_actiuni ORDER BY id DESC LIMIT 1",
                                {body}),
                  (std::vector<std::vector<std::string>>{{"modifVehicul", uit, "B-99-XYZ",
                                                          "B-98-REM", "B-97-REM", "pana",
                                                          "2025-03-05 14:27:00", "t", "t"}}));

        const AnafReply c =
            api ? f.anaf->Confirmare_eTranspApi("prod", "41801234", f.date, "FC", "TDD00001", 1,
                                                uit)
                : f.anaf->Confirmare_eTransp("prod", "41801234", f.date, "FC", "TDD00001", 1, uit);
        ASSERT_EQ(c.statusCode, 200) << c.content;
        // Confirmation journals like a notification, but with the existing UIT rather than a new
        // one.
        EXPECT_EQ(f.last(), (std::vector<std::string>{
                                "confirmare", "<null>",
                                nlohmann::json::parse(c.content)["index_incarcare"].dump(), uit,
                                "t", seconds00(c)}));

        // deleted: no UIT in the row; deleting again is refused and names the UIT
        const auto erase = [&] {
            // Both calls go through this one lambda, so the second deletion is identical to the
            // first and is refused only because of the first.
            return api ? f.anaf->StergeNotif_eTranspApi("prod", "41801234", f.date, "FC",
                                                        "TDD00001", 1, {}, uit)
                       : f.anaf->StergeNotif_eTransp("prod", "41801234", f.date, "FC", "TDD00001",
                                                     1, {}, uit);
        };
        const AnafReply d = erase();
        ASSERT_EQ(d.statusCode, 200) << d.content;
        EXPECT_EQ(f.last(), (std::vector<std::string>{
                                "stergere", "<null>",
                                nlohmann::json::parse(d.content)["index_incarcare"].dump(),
                                "<null>", "t", seconds00(d)}));
        // The second deletion is refused inside a 200 answer and journalled as an error row.
        const AnafReply again = erase();
        ASSERT_EQ(again.statusCode, 200);
        // ordered_json keeps ANAF's key order when quoting Errors, so the text matches what the
        // client stored. The refused row keeps the UIT but no XML, unlike the successful deletion
        // just before.
        EXPECT_EQ(f.last(), (std::vector<std::string>{
                                "eroare stergere",
                                "eroare transmitere XML - stergere: " +
                                    nlohmann::ordered_json::parse(again.content)["Errors"].dump(),
                                "<null>", uit, "f", seconds00(again)}));
        // The quoted Errors must be ANAF's own refusal text, not a message the client made up.
        EXPECT_NE(f.last()[1].find("a fost sters"), std::string::npos);
        // Five rows per twin, since the journal is emptied at the start of each loop.
        EXPECT_EQ(f.count(), "5");
    }
}

// Every journalling operation, on both twins, must leave the journal untouched whenever the answer
// is not a complete 200.
TEST(ETranspActions, AnAnswerOtherThan200OrIncompleteJournalsNothing) {
    ETransp f;
    f.db.dm->glUseAnafAPI = true;
    // The one notification made before the faults supplies a real UIT and sets the row count that
    // must stay fixed.
    const std::string uit = f.notified(true);
    const LocalDateTime when = LocalDateTime{local_days{year{2025} / 3 / 5}};
    // Each entry pairs the operation name expected in error messages with a call to it.
    const struct {
        const char* name;
        std::function<AnafReply()> call;
    } actions[] = {
        {"Upload_eTransp", [&] { return f.upload(false); }},
        {"Upload_eTranspApi", [&] { return f.upload(true); }},
        {"StergeNotif_eTransp",
         [&] {
             return f.anaf->StergeNotif_eTransp("prod", "41801234", f.date, "FC", "TDD00001", 1, {},
                                                uit);
         }},
        {"StergeNotif_eTranspApi",
         [&] {
             return f.anaf->StergeNotif_eTranspApi("prod", "41801234", f.date, "FC", "TDD00001", 1,
                                                   {}, uit);
         }},
        {"Confirmare_eTransp",
         [&] {
             return f.anaf->Confirmare_eTransp("prod", "41801234", f.date, "FC", "TDD00001", 1,
                                               uit);
         }},
        {"Confirmare_eTranspApi",
         [&] {
             return f.anaf->Confirmare_eTranspApi("prod", "41801234", f.date, "FC", "TDD00001", 1,
                                                  uit);
         }},
        {"ModifVehicul_eTransp",
         [&] {
             return f.anaf->ModifVehicul_eTransp("prod", "41801234", f.date, "FC", "TDD00001", 1,
                                                 uit, when, "B-1-X", "", "", "", "");
         }},
        {"ModifVehicul_eTranspApi",
         [&] {
             return f.anaf->ModifVehicul_eTranspApi("prod", "41801234", f.date, "FC", "TDD00001", 1,
                                                    uit, when, "B-1-X", "", "", "", "");
         }},
    };
    // One million nested brackets (two million characters), deeper than any real answer.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    // The count after the notification; no faulted call below may add a row.
    const std::string before = f.count();
    for (const auto& a : actions) {
        const std::string name = a.name;
        // a 500 is returned, not raised
        f.standin.fault({{"path", "/prod/ETRANSPORT"}, {"status", 500}, {"body", "indisponibil"}});
        AnafReply r;
        // errorOf returns kNoError when the call throws nothing; r is assigned inside it by
        // reference.
        EXPECT_EQ(errorOf([&] { r = a.call(); }), kNoError) << name;
        EXPECT_EQ(r.statusCode, 500) << name;
        EXPECT_EQ(r.content, "indisponibil") << name;

        // not JSON: the operation's own parse message (the Api upload shares the plain one's)
        f.standin.fault({{"path", "/prod/ETRANSPORT"}, {"body", "<html/>"}});
        // The Api upload reports parse errors under the plain twin's name; the other Api twins use
        // their own names.
        const std::string parseName = name == "Upload_eTranspApi" ? "Upload_eTransp" : name;
        EXPECT_EQ(errorOf(a.call), "(" + parseName + ") Eroare la parsare Json") << name;
        // nested far beyond any real answer: refused alike (quoting its Errors ran out of stack)
        f.standin.fault(
            {{"path", "/prod/ETRANSPORT"},
             {"body",
              R"({"dateResponse":"202503051200","ExecutionStatus":1,"Errors":)" + deep + "}"}});
        // The deep nesting must fail the same way as plain non-JSON text, with no special path.
        EXPECT_EQ(errorOf(a.call), "(" + parseName + ") Eroare la parsare Json") << name;

        // a member the answer needs is missing: the operation and the member named
        const struct {
            nlohmann::json outcome;
            const char* member;
        } missing[] = {
            {{{"result", "accepted"}, {"omit", {"dateResponse"}}}, "dateResponse"},
            {{{"result", "accepted"}, {"omit", {"ExecutionStatus"}}}, "ExecutionStatus"},
            {{{"result", "refused"}, {"omit", {"Errors"}}}, "Errors"},
        };
        // Each answer omits one member the operation needs: the time and status when accepted, the
        // Errors when refused.
        for (const auto& m : missing) {
            auto outcome = m.outcome;
            // Every action is given the outcome tied to ETRANSPORT/upload, so deletion,
            // confirmation and vehicle change must all reach that same call.
            outcome["call"] = "ETRANSPORT/upload";
            f.standin.outcome(outcome);
            try {
                a.call();
                // Reaching this line means the call returned normally instead of raising.
                ADD_FAILURE() << name << " raised nothing without " << m.member;
            } catch (const AnafReplyError& e) {
                // Here the Api upload names itself, unlike the parse message above.
                EXPECT_EQ(std::string(e.what()),
                          "(" + name + ") Eroare : raspunsul ANAF nu contine \"" + m.member + "\"");
                // The error carries ANAF's 200 answer, so a caller can still read what ANAF sent.
                EXPECT_EQ(e.reply().statusCode, 200);  // the answer comes with the error
            }
        }
        // an answer time that does not read
        f.standin.fault({{"path", "/prod/ETRANSPORT"},
                         {"body", R"({"dateResponse":"202513031200","ExecutionStatus":0})"}});
        EXPECT_EQ(errorOf(a.call), "Invalid argument to date encode") << name;
        // Checked after every action, so any row added by a fault is caught at the action that
        // added it.
        EXPECT_EQ(f.count(), before) << name;
    }
    EXPECT_TRUE(f.standin.faults().empty());
}

// Anything that fails before the HTTP call must leave both the request log and the journal empty.
TEST(ETranspActions, NothingIsSentWhenTheXmlOrTheTokenCannotBeHad) {
    ETransp f;
    f.db.dm->glUseAnafAPI = true;
    f.standin.clearLog();
    // no transport of this document has a UIT: the database refuses the deletion's XML
    EXPECT_NE(errorOf([&] {
                  f.anaf->StergeNotif_eTranspApi("prod", "41801234", f.date, "FC", "TDD00001", 1,
                                                 {}, "X");
              }).find("nu are UIT"),
              std::string::npos);
    // A document number the database does not have is refused, and the message must say so.
    EXPECT_NE(errorOf([&] {
                  f.anaf->Upload_eTransp("prod", "41801234", f.date, "FC", "NU-EXISTA", 1, "");
              }).find("nu exista"),
              std::string::npos);
    // an operator without an e-Transport mapping has no token
    f.db.dm->glUser = "ion.ionescu";
    // Any error will do; what matters is that no request is logged, which the end of the test
    // checks.
    EXPECT_NE(errorOf([&] { f.upload(true); }), kNoError);
    // Reading the list also needs the token, though it journals nothing.
    EXPECT_NE(errorOf([&] { f.anaf->GetListaMesaje_eTranspApi("prod", "5", "41801234"); }),
              kNoError);
    // a client without its journal module refuses before anything
    TfProcAnaf bare(*f.db.dm);
    EXPECT_EQ(
        errorOf([&] { bare.Upload_eTransp("prod", "41801234", f.date, "FC", "TDD00001", 1, ""); }),
        "(Upload_eTransp) Eroare : modulul jurnalului e-Transport lipseste");
    // None of the five refusals above reached standin.
    EXPECT_TRUE(f.standin.requests().empty());
    // Nothing was notified in this test, so the journal is still empty.
    EXPECT_EQ(f.count(), "0");
}

TEST(ETranspActions, AJournalThatCannotBeWrittenKeepsANAFsAnswerWithTheError) {
    ETransp f;
    // The trigger makes every insert into the journal fail, so the upload succeeds at ANAF but
    // cannot be journalled.
    f.db.erp.exec(
        "CREATE FUNCTION jurnal_plin() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION 'jurnal indisponibil'; END $$");
    f.db.erp.exec(
        "CREATE TRIGGER jurnal_plin BEFORE INSERT ON anaf_e_transp_actiuni "
        "FOR EACH ROW EXECUTE FUNCTION jurnal_plin()");
    // The journal failure must raise AnafReplyError rather than be swallowed, and it must carry
    // ANAF's 200 answer.
    try {
        f.upload(false);
        ADD_FAILURE() << "the journal error was not raised";
    } catch (const AnafReplyError& e) {
        EXPECT_NE(std::string(e.what()).find("jurnal indisponibil"), std::string::npos);
        EXPECT_EQ(e.reply().statusCode, 200);
        // the UIT ANAF gave is not lost with the row
        EXPECT_FALSE(nlohmann::json::parse(e.reply().content)["UIT"].get<std::string>().empty());
    }
    // The trigger is dropped so that the notification below can be journalled.
    f.db.erp.exec("DROP TRIGGER jurnal_plin ON anaf_e_transp_actiuni");

    // a note longer than the journal keeps is refused before anything is sent
    const std::string uit = f.notified(false);
    f.standin.clearLog();
    // 201 characters, one more than obs_modif_vehicul allows.
    const std::string note(201, 'x');
    EXPECT_EQ(errorOf([&] {
                  f.anaf->ModifVehicul_eTransp("prod", "41801234", f.date, "FC", "TDD00001", 1, uit,
                                               {}, "B-1-X", "", "", note, "");
              }),
              "(ModifVehicul_eTransp) Eroare : observatiile au mai mult de 200 de caractere");
    EXPECT_TRUE(f.standin.requests().empty());
    // 200 characters of two bytes each fit
    std::string accented;
    // 200 two-byte sequences make 400 bytes; the call must succeed, so the limit counts
    // characters, not bytes.
    for (int i = 0; i < 200; ++i) accented += "\xC4\x83";
    EXPECT_EQ(f.anaf
                  ->ModifVehicul_eTransp("prod", "41801234", f.date, "FC", "TDD00001", 1, uit, {},
                                         "B-1-X", "", "", accented, "")
                  .statusCode,
              200);
    // The note must be stored byte for byte.
    EXPECT_EQ(f.db.erp.scalar("SELECT obs_modif_vehicul FROM anaf_e_transp_actiuni ORDER BY id "
                              "DESC LIMIT 1"),
              accented);
}

// GetStare finds its row by the journal's cand time and writes stare, err_stare and data_stare
// only there.
TEST(ETranspState, WritesTheStateIntoTheRowOfItsTimeOnly) {
    ETransp f;
    for (const bool api : {false, true}) {
        f.db.dm->glUseAnafAPI = api;
        // With the journal emptied, the upload leaves one row, which stateColumns reads as
        // rows(...)[0] without ordering.
        f.db.erp.exec("DELETE FROM anaf_e_transp_actiuni");
        const AnafReply up = f.upload(api);
        ASSERT_EQ(up.statusCode, 200);
        // The index is passed on as its JSON text and appears unchanged at the end of the
        // stareMesaj path.
        const std::string index = nlohmann::json::parse(up.content)["index_incarcare"].dump();
        // the row's time as the table keeps it, to the microsecond
        const LocalDateTime cand =
            platform::pg::parseTimestamp(f.db.erp.scalar("SELECT cand FROM anaf_e_transp_actiuni"));
        // at is the time that selects the journal row to update.
        const auto state = [&](LocalDateTime at) {
            return api ? f.anaf->GetStare_eTranspApi("prod", index, f.date, "FC", "TDD00001", 1, at)
                       : f.anaf->GetStare_eTransp("prod", index, f.date, "FC", "TDD00001", 1, at);
        };
        const auto stateColumns = [&] {
            return f.db.erp.rows(
                "SELECT coalesce(stare, '<null>'), coalesce(err_stare, '<null>'),"
                "       coalesce(to_char(data_stare, 'YYYYMMDDHH24MISS'), '<null>')"
                "  FROM anaf_e_transp_actiuni")[0];
        };

        f.standin.clearLog();
        const AnafReply ok = state(cand);
        ASSERT_EQ(ok.statusCode, 200) << ok.content;
        const auto req = f.onlyRequest();
        EXPECT_EQ(req["method"], "GET");
        EXPECT_EQ(req["target"], "/prod/ETRANSPORT/ws/v1/stareMesaj/" + index);
        EXPECT_EQ(req["role"], api ? "api" : "cert");
        EXPECT_EQ(req["headers"].contains("Authorization"), api);
        // An "ok" state stores an empty err_stare, not NULL, and the answer time to the minute
        // with zero seconds.
        EXPECT_EQ(stateColumns(), (std::vector<std::string>{"ok", "", seconds00(ok)}));

        // "nok" keeps the Errors' JSON text
        f.standin.outcome({{"call", "ETRANSPORT/stareMesaj"},
                           {"stare", "nok"},
                           {"errorMessage", "Cod tarifar \"0101\" invalid"}});
        // The same row is overwritten; a state of "nok" replaces "ok".
        const AnafReply nok = state(cand);
        EXPECT_EQ(stateColumns(), (std::vector<std::string>{
                                      "nok", R"([{"errorMessage":"Cod tarifar \"0101\" invalid"}])",
                                      seconds00(nok)}));

        // a time cut to milliseconds names no row: nothing changes, nothing raised
        const LocalDateTime cut = floor<milliseconds>(cand);
        // If cand already falls on a whole millisecond, cut equals cand and the check would hit
        // the row, so it is skipped.
        if (cut != cand) {
            f.standin.outcome({{"call", "ETRANSPORT/stareMesaj"}, {"stare", "in prelucrare"}});
            // A state for a time with no row raises nothing and changes nothing; the row still
            // says "nok".
            EXPECT_EQ(errorOf([&] { state(cut); }), kNoError);
            EXPECT_EQ(stateColumns()[0], "nok");
        }

        // what the state needs and is missing; the state is left as it was
        const struct {
            nlohmann::json outcome;
            const char* member;
        } missing[] = {
            {{{"errorMessage", "x"}}, "stare"},
            {{{"stare", "ok"}, {"omit", {"dateResponse"}}}, "dateResponse"},
            {{{"stare", "nok"}}, "Errors"},
        };
        // The operation name that the missing-member messages must carry, one per twin.
        const std::string operation = api ? "GetStare_eTranspApi" : "GetStare_eTransp";
        for (const auto& m : missing) {
            auto outcome = m.outcome;
            outcome["call"] = "ETRANSPORT/stareMesaj";
            f.standin.outcome(outcome);
            // Each missing member must raise, naming the operation and the member; the state stays
            // as it was.
            EXPECT_EQ(
                errorOf([&] { state(cand); }),
                "(" + operation + ") Eroare : raspunsul ANAF nu contine \"" + m.member + "\"");
        }
        // "[1]" is valid JSON but not an object, so it counts as a parse failure, and that failure
        // names PreluareStare rather than GetStare.
        f.standin.fault({{"path", "/prod/ETRANSPORT"}, {"body", "[1]"}});
        EXPECT_EQ(errorOf([&] { state(cand); }),
                  api ? "(PreluareStare_eTransApi) Eroare la parsare Json"
                      : "(PreluareStare_eTrans) Eroare la parsare Json");
        // A 429 is returned as the reply, not raised, and the stored state stays "nok".
        f.standin.fault({{"path", "/prod/ETRANSPORT"}, {"status", 429}});
        EXPECT_EQ(state(cand).statusCode, 429);
        EXPECT_EQ(stateColumns()[0], "nok");
    }
}

// The list request builds its path from environment, day count and company, and its messages are
// read row by row.
TEST(ETranspList, AsksForTheDaysOfTheCompanyAndReadsTheRows) {
    ETransp f;
    // One notification so that the list holds exactly one message with a known UIT.
    const std::string uit = f.notified(false);
    for (const bool api : {false, true}) {
        for (const bool useApi : {false, true}) {
            // The plain twin with glUseAnafAPI true is skipped, leaving three combinations.
            if (!api && useApi) continue;
            f.db.dm->glUseAnafAPI = useApi;
            f.standin.clearLog();
            // "test", "7" and "41801234" must appear in that order in the path:
            // /test/ETRANSPORT/ws/v1/lista/7/41801234.
            const AnafReply r = api ? f.anaf->GetListaMesaje_eTranspApi("test", "7", "41801234")
                                    : f.anaf->GetListaMesaje_eTransp("test", "7", "41801234");
            EXPECT_EQ(r.statusCode, 200);
            const auto req = f.onlyRequest();
            EXPECT_EQ(req["target"], "/test/ETRANSPORT/ws/v1/lista/7/41801234");
            EXPECT_EQ(req["role"], useApi ? "api" : "cert");
            EXPECT_EQ(req["headers"].contains("Authorization"), useApi);
            platform::memtable::MemTable ds({{"mesaje", 0}});
            // Each message is written as one row whose mesaje field holds that message's JSON
            // text.
            TfProcAnaf::ListaMesajeToDs_eTransp(r.content, ds);
            ASSERT_EQ(ds.rowCount(), 1);
            EXPECT_EQ(nlohmann::json::parse(ds.value(0, "mesaje"))["uit"], uit);
        }
    }
    // a day count ANAF refuses comes back as its answer; reading it raises ANAF's message
    const AnafReply bad = f.anaf->GetListaMesaje_eTransp("prod", "61", "41801234");
    EXPECT_EQ(bad.statusCode, 200);
    platform::memtable::MemTable ds({{"mesaje", 0}});
    EXPECT_EQ(errorOf([&] { TfProcAnaf::ListaMesajeToDs_eTransp(bad.content, ds); }),
              "Numarul de zile trebuie sa fie intre 1 si 60");
    // ANAF's own refusal, and a list without its messages
    f.standin.outcome({{"call", "ETRANSPORT/lista"}, {"errorMessage", "Serviciu indisponibil"}});
    // ANAF's errorMessage is raised as it stands, with no operation prefix.
    const AnafReply refused = f.anaf->GetListaMesaje_eTransp("prod", "5", "41801234");
    EXPECT_EQ(errorOf([&] { TfProcAnaf::ListaMesajeToDs_eTransp(refused.content, ds); }),
              "Serviciu indisponibil");
    // A list answer without mesaje is refused, and here the message names the reading function.
    f.standin.outcome({{"call", "ETRANSPORT/lista"}, {"omit", {"mesaje"}}});
    const AnafReply empty = f.anaf->GetListaMesaje_eTransp("prod", "5", "41801234");
    EXPECT_EQ(errorOf([&] { TfProcAnaf::ListaMesajeToDs_eTransp(empty.content, ds); }),
              "(ListaMesajeToDs_eTransp) Eroare : raspunsul ANAF nu contine \"mesaje\"");
    // ds is reused across the three failed reads and none of them added a row.
    EXPECT_EQ(ds.rowCount(), 0);
}

// Each reference list must be sorted strictly by code, and its combined column must be the code
// and name joined by " - ".
TEST(ETranspReferenceLists, OrderedByCodeWithCodeAndName) {
    // Only the data module is needed; no ANAF call is made.
    testsupport::DmFixture db;
    const struct {
        platform::pg::Query& q;
        const char* code;
        const char* both;
    } lists[] = {{db.dm->dsPtf, "cod_ptf", "cod_den_ptf"},
                 {db.dm->dsBirouVamal, "cod_birou_vamal", "cod_den_birou_vamal"},
                 {db.dm->dsTipConfirmare, "cod_tip_confirm", "cod_den_tip_confirm"}};
    for (const auto& l : lists) {
        l.q.open();
        // At least two rows, so the order check compares something.
        ASSERT_GT(l.q.rowCount(), 1) << l.code;
        std::string previous;
        for (l.q.first(); !l.q.eof(); l.q.next()) {
            const std::string code = l.q.field(l.code).asString();
            // Strictly less, so duplicate codes fail too; the comparison is by string, so codes
            // are ordered as text.
            EXPECT_LT(previous, code) << l.code;
            // The name column is the code column with its first three characters replaced by
            // "den": "cod_ptf" becomes "den_ptf".
            const std::string name = l.q.field(std::string(l.code).replace(0, 3, "den")).asString();
            EXPECT_EQ(l.q.field(l.both).asString(), code + " - " + name);
            previous = code;
        }
        // Each list is released after it has been checked.
        db.dm->releaseCentral(l.q);
    }
}
