// The etransport commands of tarvelo-anaf, called directly: output, journal rows, exit codes.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli/anaf_etransport_commands.h"
#include "data/u_dmProcAnaf.h"
#include "support/retrieval_fixture.h"

namespace {

struct Result {
    int exitCode = -1;
    std::string out, err;
    // "name=value" lines of the output (the journal row's columns among them)
    std::string value(const std::string& name) const {
        std::istringstream in(out);
        std::string line;
        std::string found;
        while (std::getline(in, line))
            if (line.rfind(name + "=", 0) == 0) found = line.substr(name.size() + 1);
        return found;
    }
};

struct Commands : testsupport::RetrievalFixture {
    Commands() : journal(*db.dm) {
        date = db.erp.scalar("SELECT data_doc FROM doc WHERE nr_doc = 'TDD00002'");
    }
    Result run(const std::vector<std::string>& args, const std::string& env = "prod") {
        std::ostringstream out, err;
        Result r;
        r.exitCode = cli::runEtransportCommand(args, env, *anaf, *db.dm, journal, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // Counts every journal row, whatever its command, as the text the query returns.
    std::string count() { return db.erp.scalar("SELECT count(*) FROM anaf_e_transp_actiuni"); }
    TdmProcAnaf journal;
    std::string date;
};

}  // namespace

TEST(EtransportCommands, EachCommandInBothModesWithItsJournalRow) {
    Commands f;
    for (const bool api : {true, false}) {
        f.db.dm->glUseAnafAPI = api;
        f.db.erp.exec("DELETE FROM anaf_e_transp_actiuni");
        f.standin.clearLog();
        const std::string role = api ? "api" : "cert";

        const Result up = f.run({"upload", f.date, "FC", "TDD00002", "3"});
        ASSERT_EQ(up.exitCode, 0) << up.err << up.out;
        // rfind at position 0 is a prefix test: the output opens with the status lines, followed
        // directly by the JSON answer.
        EXPECT_EQ(up.out.rfind("StatusCode=200\nStatusText=OK\n{", 0), 0u) << up.out;
        EXPECT_EQ(up.value("actiune"), "notificare");
        EXPECT_EQ(up.value("scv"), "3");
        const std::string uit = up.value("uit");
        const std::string index = up.value("index_incarcare");
        const std::string cand = up.value("cand");
        ASSERT_FALSE(uit.empty());
        EXPECT_NE(up.out.find("\"UIT\":\"" + uit + "\""), std::string::npos);  // the answer
        EXPECT_EQ(f.standin.lastRequest()["role"], role);

        const Result v = f.run({"vehicle", f.date, "FC", "TDD00002", "3", uit,
                                "2025-03-05T14:27:00", "B-77-NOU", "B-78-REM", "--after-accident"});
        ASSERT_EQ(v.exitCode, 0) << v.err << v.out;
        EXPECT_EQ(v.value("actiune"), "modifVehicul");
        EXPECT_EQ(v.value("nr_auto"), "B-77-NOU");
        EXPECT_EQ(v.value("nr_remorca_1"), "B-78-REM");
        // A time given to the second comes back in the journal with six fractional digits.
        EXPECT_EQ(v.value("data_modif_vehicul"), "2025-03-05T14:27:00.000000");
        EXPECT_NE(f.standin.lastRequest()["body"].get<std::string>().find("declPostAvarie=\"D\""),
                  std::string::npos);

        const Result c = f.run({"confirm", f.date, "FC", "TDD00002", "3", uit});
        ASSERT_EQ(c.exitCode, 0) << c.err;
        EXPECT_EQ(c.value("actiune"), "confirmare");

        // the state goes into the notification's row, found by its time as printed
        const Result s = f.run({"status", index, f.date, "FC", "TDD00002", "3", cand});
        ASSERT_EQ(s.exitCode, 0) << s.err << s.out;
        EXPECT_EQ(s.value("stare"), "ok");
        EXPECT_EQ(s.value("cand"), cand);
        EXPECT_EQ(s.value("actiune"), "notificare");
        // the same time cut to milliseconds names no row
        const Result cut = f.run(
            {"status", index, f.date, "FC", "TDD00002", "3", cand.substr(0, cand.size() - 3)});
        // When the last three digits are "000" the cut time is the same instant and would find the
        // row, so the refusal is checked only otherwise.
        if (cand.substr(cand.size() - 3) != "000") {
            EXPECT_EQ(cut.exitCode, 1);
            EXPECT_NE(cut.err.find("starea nu s-a scris"), std::string::npos) << cut.err;
        }

        const Result l = f.run({"list", "1"});
        ASSERT_EQ(l.exitCode, 0) << l.err;
        EXPECT_EQ(l.value("mesaje"), api ? "3" : "7");  // with the four of the first mode

        const Result d = f.run({"delete", f.date, "FC", "TDD00002", "3", uit});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        EXPECT_EQ(d.value("actiune"), "stergere");
        // The deletion's journal row carries no UIT.
        EXPECT_EQ(d.value("uit"), "");
        // ANAF refuses a second deletion: the refusal is journalled and the exit code says so
        const Result again = f.run({"delete", f.date, "FC", "TDD00002", "3", uit});
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_EQ(again.value("actiune"), "eroare stergere");
        EXPECT_NE(again.value("err_incarcare").find("a fost sters"), std::string::npos);

        // Every request of the pass went out under the mode's role, and only API mode sends an
        // Authorization header.
        for (const auto& r : f.standin.requests()) {
            EXPECT_EQ(r["role"], role);
            EXPECT_EQ(r["headers"].contains("Authorization"), api);
        }
        // Five rows: upload, vehicle, confirm, delete and the refused delete; the list adds none
        // either.
        EXPECT_EQ(f.count(), "5");  // the state query adds no row
    }
}

TEST(EtransportCommands, FailuresExitOneAndBadArgumentsTwoWithNothingSent) {
    Commands f;
    f.db.dm->glUseAnafAPI = true;
    // a 500: the status shown, nothing journalled
    f.standin.fault({{"path", "/prod/ETRANSPORT"}, {"status", 500}, {"body", "indisponibil"}});
    const Result failed = f.run({"upload", f.date, "FC", "TDD00002", "1"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.out.find("StatusCode=500\n"), std::string::npos);
    // No actiune line means no journal row was printed for the 500.
    EXPECT_EQ(failed.value("actiune"), "");
    // an answer without a member it needs: the answer shown, the reason on stderr
    f.standin.outcome(
        {{"call", "ETRANSPORT/upload"}, {"result", "accepted"}, {"omit", {"ExecutionStatus"}}});
    const Result partial = f.run({"upload", f.date, "FC", "TDD00002", "1"});
    EXPECT_EQ(partial.exitCode, 1);
    EXPECT_NE(partial.out.find("StatusCode=200\n"), std::string::npos);
    EXPECT_NE(partial.err.find("(Upload_eTranspApi) Eroare : raspunsul ANAF nu contine "
                               "\"ExecutionStatus\""),
              std::string::npos)
        << partial.err;
    // a refusal is journalled and exits 1
    f.standin.outcome({{"call", "ETRANSPORT/upload"}, {"result", "refused"}});
    // With a sixth argument (a UIT) the upload is journalled as a correction; the count of 1 shows
    // the 500 and the answer missing ExecutionStatus left no row.
    const Result refused = f.run({"upload", f.date, "FC", "TDD00002", "1", "UIT-1"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.value("actiune"), "eroare corectie");
    EXPECT_EQ(f.count(), "1");
    // a list without its messages
    f.standin.outcome({{"call", "ETRANSPORT/lista"}, {"omit", {"mesaje"}}});
    const Result list = f.run({"list", "60"});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_NE(list.err.find("nu contine \"mesaje\""), std::string::npos) << list.err;

    f.standin.clearLog();
    // Each line fails one check: nothing, an unknown command, days outside 1..60 or not a number,
    // a non-numeric index, an impossible date, a refused kind or number, too few or too many
    // arguments, delete without its UIT, a vehicle time without T and seconds or at hour 25,
    // --after-accident outside vehicle, and a status index or time in the wrong form.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"trimite"},
        {"list", "0"},
        {"list", "61"},
        {"list", "sapte"},
        {"upload", f.date, "FC", "TDD00002", "unu"},
        {"upload", "2025-02-30", "FC", "TDD00002", "1"},
        {"upload", f.date, "FACTURAX", "TDD00002", "1"},
        {"upload", f.date, "FC", "TDD0000200000000X", "1"},
        {"upload", f.date, "FC", "TDD00002"},
        {"upload", f.date, "FC", "TDD00002", "1", "UIT", "extra"},
        {"delete", f.date, "FC", "TDD00002", "1"},
        {"vehicle", f.date, "FC", "TDD00002", "1", "UIT", "2025-03-05 14:27", "B-1-X"},
        {"vehicle", f.date, "FC", "TDD00002", "1", "UIT", "2025-03-05T25:00:00", "B-1-X"},
        {"upload", f.date, "FC", "TDD00002", "1", "--after-accident"},
        {"status", "12a", f.date, "FC", "TDD00002", "1", "2025-03-05T14:27:00"},
        {"status", "5001", f.date, "FC", "TDD00002", "1", "2025-03-05T14:27:00.1234567"},
    };
    // Every rejected line exits 2, prints nothing on stdout and shows the help on stderr;
    // checkEtransportArguments gives a reason for the same line, so the check works without a run.
    for (const auto& args : bad) {
        const Result r = f.run(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find("etransport upload DATE"), std::string::npos) << shown;  // the help
        EXPECT_NE(cli::checkEtransportArguments(args), "") << shown;
    }
    EXPECT_TRUE(f.standin.requests().empty());
    EXPECT_EQ(f.count(), "1");
}

// The refusal check decides the exit code: a refusal read as success would tell a script that ANAF
// took a declaration it refused.
TEST(EtransportCommands, ANonZeroExecutionStatusIsARefusalWithOrWithoutErrors) {
    // What the cases show: a nonzero ExecutionStatus, as a number or as a string, is a refusal
    // whatever Errors holds; a non-empty Errors is a refusal even with status 0; stare "nok", a
    // JSON array and text that is not JSON are refusals; an object without ExecutionStatus or
    // Errors, such as a list answer, is not.
    const struct {
        const char* answer;
        bool refused;
    } cases[] = {
        {R"({"ExecutionStatus":0,"index_incarcare":5001})", false},
        {R"({"ExecutionStatus":"0","stare":"ok"})", false},
        {R"({"mesaje":[]})", false},
        {R"({"ExecutionStatus":1})", true},  // no Errors member at all
        {R"({"ExecutionStatus":"1"})", true},
        {R"({"ExecutionStatus":1,"Errors":null})", true},
        {R"({"ExecutionStatus":1,"Errors":[]})", true},
        {R"({"ExecutionStatus":0,"Errors":[{"errorMessage":"x"}]})", true},
        {R"({"stare":"nok"})", true},
        {R"([1,2])", true},
        {"nu este JSON", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::etransportAnswerRefused(c.answer), c.refused) << c.answer;
}
