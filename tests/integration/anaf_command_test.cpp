// tarvelo-anaf as a process against the stand-in and throw-away databases: each command once, the
// refusal of a second upload and --again, the exit codes, and no secret in what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/retrieval_fixture.h"
#include "support/small_file_system.h"
#include "support/test_helpers.h"

using platform::pg::Value;
using testsupport::RetrievalFixture;

namespace {

using Outcome = testsupport::ProcessOutcome;

// Returns "yes" when part occurs in text, otherwise a message holding the part and the whole text,
// so an EXPECT_EQ against "yes" prints the full output on failure instead of a bare false.
std::string has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos ? "yes" : "missing '" + part + "' in:\n" + text;
}

// Adds command-line runs on top of RetrievalFixture's db and standin; the constructor must finish
// before any run, because it points the program at this test's central database and sends the
// contribuabili service to standin.
struct CommandFixture : RetrievalFixture {
    CommandFixture() {
        // the process logs in on the test's own databases, the central one included
        testsupport::useAsCentralDatabase(db.central);
        // Cleared so a value left in the environment cannot supply the password; only the status
        // step below sets it, and only around its own run.
        unsetenv("TARVELO_OPERATOR_PASSWORD");
        // Company lookups go to whatever base URL this row holds, so rewriting it sends the
        // company command's calls to standin instead of the real service.
        db.central.exec(
            "UPDATE servicii_web_anaf SET base_url_serviciu_web = $1"
            " WHERE serviciu_web = 'contribuabili'",
            {Value(standin.url("contribuabili"))});
    }
    // The DATE argument is taken from the database's own data_doc for the FC document, so it
    // always matches the date the program looks the document up by.
    std::string date(const std::string& nr) {
        return db.erp.scalar("SELECT data_doc FROM doc WHERE tip_doc = 'FC' AND nr_doc = $1",
                             {Value(nr)});
    }
    // coalesce turns a NULL column into an empty string, so "not recorded" compares as ""; name is
    // pasted into the SQL text, so it takes only the fixed column names the tests pass.
    std::string column(const std::string& nr, const std::string& name) {
        return db.erp.scalar("SELECT coalesce(" + name + ", '') FROM anaf_e_fact WHERE nr_doc = $1",
                             {Value(nr)});
    }
    // tarvelo-anaf with the login of `user`, then `args`; every output kept for the secret check.
    Outcome run(const std::vector<std::string>& before, const std::vector<std::string>& args,
                const std::string& password = "demo123") {
        // Options in before come first, then the login arguments for ana.popescu, then the command
        // and its arguments; the same order is kept for every run.
        std::vector<std::string> all = before;
        for (const auto& a : db.commandLine("ana.popescu", password)) all.push_back(a);
        all.insert(all.end(), args.begin(), args.end());
        Outcome o = runProcess(all);
        // Both streams of every run made through run are kept, so the secret checks at the end of
        // each test cover all of them; runProcess calls are not added here.
        printed += o.out + o.err;
        return o;
    }
    // Starts the program with no login arguments at all, for --help and for too-short command
    // lines.
    static Outcome runProcess(const std::vector<std::string>& args) {
        return testsupport::runProgram("tarvelo-anaf", args);
    }
    std::string printed;
};

}  // namespace

// The steps share one database and one standin, so each relies on what the step before left: the
// refusal needs the first upload's index, and message needs the second one.
TEST(AnafCommand, EachCommandOnceAndASecondUploadOnlyWithAgain) {
    CommandFixture f;
    const std::string d7 = f.date("TDD00007");

    // upload in certificate mode, forced; the row as it stands afterwards
    Outcome o = f.run({"--mode=certificate"}, {"upload", d7, "FC", "TDD00007"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // rfind with position 0 matches only at the start, so this is a prefix test: the status lines
    // come first, then the XML answer.
    EXPECT_EQ(o.out.rfind("StatusCode=200\nStatusText=OK\n<?xml", 0), 0u) << o.out;
    const std::string index = f.column("TDD00007", "index_incarcare");
    // Asserted rather than expected, because every later comparison uses this index.
    ASSERT_FALSE(index.empty());
    EXPECT_EQ(has(o.out, "\nanaf_e_fact.index_incarcare=" + index + "\n"), "yes");
    EXPECT_EQ(has(o.out, "\nanaf_e_fact.err_incarcare=\n"), "yes");
    auto log = f.standin.requests();
    ASSERT_EQ(log.size(), 1u);
    // --mode=certificate makes the upload go as the cert role; the next upload leaves the mode out
    // and goes as api.
    EXPECT_EQ(log[0]["role"], "cert");
    EXPECT_EQ(log[0]["target"], "/prod/FCTEL/rest/upload?standard=UBL&cif=41801234");

    // the same invoice again: refused before anything is sent, naming the index and the date
    f.standin.clearLog();
    o = f.run({}, {"upload", d7, "FC", "TDD00007", "--b2c"});
    // A refused repeat exits 2, the same code as bad input, with nothing sent.
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_EQ(has(o.err, "index_incarcare=" + index), "yes");
    EXPECT_EQ(has(o.err, f.column("TDD00007", "data_incarcare")), "yes");
    EXPECT_EQ(has(o.err, "--again"), "yes");
    EXPECT_TRUE(f.standin.requests().empty());

    // with --again it goes, in the operator's own mode (OAuth), with the B2C path and extern
    o = f.run({}, {"upload", d7, "FC", "TDD00007", "--b2c", "--extern", "--again"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    log = f.standin.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["role"], "api");
    EXPECT_EQ(log[0]["target"], "/prod/FCTEL/rest/uploadb2c?standard=UBL&cif=41801234&extern=DA");
    const std::string second = f.column("TDD00007", "index_incarcare");
    // The new upload's index replaces the old one in anaf_e_fact.
    EXPECT_NE(second, index);

    // the test environment files nothing, so it is not guarded, and it records nothing
    f.standin.clearLog();
    // Not refused although the invoice was already uploaded without --again, and it prints no
    // anaf_e_fact. lines and leaves the recorded index as it was.
    o = f.run({"--env=test"}, {"upload", d7, "FC", "TDD00007"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out.find("anaf_e_fact."), std::string::npos) << o.out;
    EXPECT_EQ(f.standin.requests().at(0)["path"], "/test/FCTEL/rest/upload");
    EXPECT_EQ(f.column("TDD00007", "index_incarcare"), second);

    // status, with the password from the environment
    setenv("TARVELO_OPERATOR_PASSWORD", "demo123", 1);
    // The password argument "-" is passed while TARVELO_OPERATOR_PASSWORD holds the real one, and
    // the login still succeeds.
    o = f.run({}, {"status", d7, "FC", "TDD00007"}, "-");
    // Unset at once, so the later runs still log in with the password given on the command line.
    unsetenv("TARVELO_OPERATOR_PASSWORD");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(has(o.out, "stare=\"ok\""), "yes");
    EXPECT_EQ(has(o.out, "\nanaf_e_fact.stare=ok\n"), "yes");

    o = f.run({"--mode=certificate"}, {"validate", d7, "FC", "TDD00007"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "StatusCode=200\nStatusText=OK\nvalidat=DA\n");
    // Even in certificate mode, validation goes as the public role.
    EXPECT_EQ(f.standin.lastRequest()["role"], "public");

    o = f.run({}, {"company", "123", "2025-03-05"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out.rfind("StatusCode=200\nStatusText=OK\n{\"cod\":200", 0), 0u) << o.out;
    // The CUI and date arguments become the JSON body sent, checked byte for byte.
    EXPECT_EQ(f.standin.lastRequest()["body"], "[{\"cui\":123, \"data\":\"2025-03-05\"}]");

    // the company's message about the uploaded invoice
    f.standin.clearLog();
    // Uses the index of the second upload; the message goes to the upload path with standard=RASP.
    o = f.run({}, {"message", second, "Factura a fost achitata."});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out.rfind("StatusCode=200\nStatusText=OK\n<?xml", 0), 0u) << o.out;
    EXPECT_EQ(f.standin.lastRequest()["target"],
              "/prod/FCTEL/rest/upload?standard=RASP&cif=41801234");

    o = CommandFixture::runProcess({"--help"});
    EXPECT_EQ(o.exitCode, 0);
    for (const char* part :
         {"upload DATE TYPE NUMBER [--b2c] [--extern] [--again]", "status DATE TYPE NUMBER",
          "validate DATE TYPE NUMBER", "company CUI DATE", "message INDEX TEXT",
          "pdf MESSAGE_ID FILE", "--mode=certificate|oauth", "--env=prod|test",
          "TARVELO_OPERATOR_PASSWORD"})
        EXPECT_EQ(has(o.out, part), "yes");

    // Every run above, upload answers included, must leave no password and no access token in the
    // output.
    EXPECT_EQ(f.printed.find("demo123"), std::string::npos);
    EXPECT_EQ(f.printed.find("demo-access-token"), std::string::npos);
}

// Each failing call exits 1 with the reason on stderr; each bad command line exits 2 before
// anything is sent.
TEST(AnafCommand, RefusalsAndFailuresExitOneWithTheReason) {
    CommandFixture f;
    const std::string d8 = f.date("TDD00008");

    // ANAF refuses the file: exit 1, and the refusal recorded does not block the next upload
    f.standin.outcome(
        {{"call", "FCTEL/upload"}, {"result", "refused"}, {"errorMessage", "Fisier respins"}});
    Outcome o = f.run({}, {"upload", d8, "FC", "TDD00008"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(has(o.err, "Fisier respins"), "yes");
    EXPECT_EQ(has(o.out, "\nanaf_e_fact.err_incarcare=Fisier respins\n"), "yes");
    // The recorded refusal does not count as an upload: the same invoice goes again without
    // --again and exits 0.
    o = f.run({}, {"upload", d8, "FC", "TDD00008"});
    EXPECT_EQ(o.exitCode, 0) << o.err;

    // the OAuth upload's 403 is raised: the answer on stdout, the reason on stderr
    f.standin.fault({{"path", "/prod/FCTEL/rest/upload"}, {"status", 403}, {"body", "interzis"}});
    // --again is needed here, because the previous step did upload this invoice.
    o = f.run({}, {"upload", d8, "FC", "TDD00008", "--again"});
    EXPECT_EQ(o.exitCode, 1);
    // The raw HTTP answer is printed as it came, with the status lines first, even though the run
    // fails.
    EXPECT_EQ(o.out.rfind("StatusCode=403\nStatusText=Forbidden\ninterzis\n", 0), 0u) << o.out;
    EXPECT_EQ(has(o.err, "(Upload_eFactApi) Eroare : Apelul nu a fost autorizat de catre ANAF"),
              "yes");

    f.standin.outcome({{"call", "FCTEL/stareMesaj"}, {"stare", "nok"}});
    o = f.run({}, {"status", d8, "FC", "TDD00008"});
    EXPECT_EQ(o.exitCode, 1);
    // A nok status is still recorded in anaf_e_fact, yet the run exits 1.
    EXPECT_EQ(has(o.out, "\nanaf_e_fact.stare=nok\n"), "yes");

    // The validation answers ok but blank, and the run reports validat=NU and exits 1.
    f.standin.outcome({{"call", "FCTEL/validare"}, {"result", "ok"}, {"blank", true}});
    o = f.run({}, {"validate", d8, "FC", "TDD00008"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(has(o.out, "validat=NU\n(Validare_xml_eFactApi) EROARE la validare: { \"stare\""),
              "yes");

    f.standin.fault({{"path", "/api/PlatitorTvaRest"}, {"status", 500}, {"body", "cazut"}});
    o = f.run({}, {"company", "123", "2025-03-05"});
    EXPECT_EQ(o.exitCode, 1);
    // On a 500 answer the output is only the status lines and the body.
    EXPECT_EQ(o.out, "StatusCode=500\nStatusText=Internal Server Error\ncazut\n");

    // bad input: a clear message, exit 2, nothing sent
    f.standin.clearLog();
    // Each row gives options, arguments and a piece of the expected stderr; e.g. 2025-02-30 is a
    // day that does not exist, FACTURA1 has 8 characters against a limit of 7, TDD000080000000000
    // has 18 against 15, and 41801234001 has 11 digits against 10.
    const struct {
        std::vector<std::string> before, args;
        const char* message;
    } bad[] = {
        {{}, {"upload", "2025-02-30", "FC", "TDD00008"}, "nu este o data valida"},
        {{}, {"status", "05.03.2025", "FC", "TDD00008"}, "nu este o data valida"},
        {{}, {"validate", d8, "FACTURA", "TDD00008"}, "Documentul FACTURA TDD00008 din"},
        {{}, {"upload", d8, "FACTURA1", "TDD00008"}, "mai mult de 7 caractere: FACTURA1"},
        {{}, {"upload", d8, "FC", "TDD000080000000000"}, "mai mult de 15 caractere"},
        {{}, {"upload", d8, "FC", "NUEXISTA"}, "Documentul FC NUEXISTA din"},
        {{}, {"validate", d8, "FC", "NUEXISTA"}, "Documentul FC NUEXISTA din"},
        {{}, {"upload", d8, "FC", "TDD00008", "--fortat"}, "Optiune necunoscuta"},
        {{}, {"status", d8, "FC"}, "Numar gresit de argumente"},
        {{}, {"company", "41801234001", "2025-03-05"}, "cod fiscal mai mare de 10 cifre"},
        {{}, {"trimite", "x"}, "Comanda necunoscuta: trimite"},
        {{}, {"message", "51x", "Achitata"}, "trebuie sa fie un numar: 51x"},
        {{}, {"message", "5100000001", ""}, "Textul mesajului lipseste."},
        {{"--mode="}, {"status", d8, "FC", "TDD00008"}, "Usage: tarvelo-anaf"},
        {{"--env=dev"}, {"status", d8, "FC", "TDD00008"}, "prod sau test"},
        {{"--mode=manual"}, {"status", d8, "FC", "TDD00008"}, "Usage: tarvelo-anaf"},
    };
    for (const auto& b : bad) {
        o = f.run(b.before, b.args);
        // args[0] names the command in the failure message, since several rows share the same
        // expected text.
        EXPECT_EQ(o.exitCode, 2) << b.args[0] << " " << o.err;
        EXPECT_EQ(has(o.err, b.message), "yes");
    }
    // Every row was bad input, so any request logged since the clearLog above is reported as a
    // failure.
    for (const auto& r : f.standin.requests()) ADD_FAILURE() << "sent: " << r["target"];

    // a refused login, and too few arguments
    o = f.run({}, {"status", d8, "FC", "TDD00008"}, "parola-gresita");
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_EQ(has(o.err, "User, password eronate."), "yes");
    // Without even the login arguments, the command line is too short and the run exits 2.
    EXPECT_EQ(CommandFixture::runProcess({"status"}).exitCode, 2);

    EXPECT_EQ(f.printed.find("demo123"), std::string::npos);
    EXPECT_EQ(f.printed.find("parola-gresita"), std::string::npos);
    EXPECT_EQ(f.printed.find("demo-access-token"), std::string::npos);
}

// The PDF is rendered locally from the XML stored with the message row inserted here.
TEST(AnafCommand, PdfWritesTheLocalRenderingOfAStoredMessage) {
    CommandFixture f;
    const std::string xml =
        testsupport::readFile(std::string(TARVELO_SOURCE_DIR) + "/tests/data/creditNote_ex.xml");
    f.db.erp.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_index_incarcare,"
        " msg_factura_xml) VALUES ('202403011000', '3001234567', 'FACTURA PRIMITA', '5001', $1)",
        {Value(xml)});
    // The process id in the name keeps concurrent runs from writing the same file.
    const std::string file =
        std::string(TARVELO_BINARY_DIR) + "/anaf-pdf-" + std::to_string(getpid()) + ".pdf";
    Outcome o = f.run({}, {"pdf", "3001234567", file});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, file + "\n");
    const std::string pdf = testsupport::readFile(file);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    // The header and a size over 5000 bytes show a real document was written, not just a header.
    EXPECT_GT(pdf.size(), 5000u);
    std::remove(file.c_str());
    EXPECT_TRUE(f.standin.requests().empty());  // made here, ANAF is not asked

    // Message 999 was never inserted, so there is no XML to render and the run exits 1; leaving
    // out FILE exits 2.
    o = f.run({}, {"pdf", "999", file});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(has(o.err, "Mesajul 999 nu are XML de factura"), "yes") << o.err;
    EXPECT_EQ(f.run({}, {"pdf", "3001234567"}).exitCode, 2);
}

TEST(AnafCommand, TokensPrintsWhenEachClientsTokensEnd) {
    CommandFixture f;
    // Only this client gets a refresh token, a JWT whose payload carries exp; the other client and
    // both access tokens print necunoscut.
    f.db.erp.exec("UPDATE oauth2_client SET rt = $1 WHERE cid = 'tarvelo-demo-client'",
                  {Value(testsupport::jwtWithPayload(R"({"exp":1781000000})"))});
    const Outcome o = f.run({}, {"tokens"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out,
              "cid\taccess_token_expira\trefresh_token_expira\n"
              "tarvelo-demo-client\tnecunoscut\t2026-06-09\n"
              "tarvelo-demo-etransp\tnecunoscut\tnecunoscut\n");
    EXPECT_EQ(f.printed.find("demo-access-token"), std::string::npos);
    // Any argument after tokens is rejected with exit 2.
    EXPECT_EQ(f.run({}, {"tokens", "extra"}).exitCode, 2);
}

// With TARVELO_ANAF_BUDGET=central a command's calls take their turns from the budget the nightly
// runs share; a budget that cannot be used stops it before any call.
TEST(AnafCommand, CallsTakeTheirTurnsFromTheCentralBudgetWhenChosen) {
    CommandFixture f;
    setenv("TARVELO_ANAF_CALLS_PER_MINUTE", "6", 1);  // the next turn 10 s after a call
    // Any value other than central stops the command with exit 1, naming the value, before a
    // single call.
    setenv("TARVELO_ANAF_BUDGET", "elsewhere", 1);
    Outcome o = f.run({}, {"company", "123", "2025-03-05"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(has(o.err, "TARVELO_ANAF_BUDGET=elsewhere"), "yes");
    EXPECT_TRUE(f.standin.requests().empty());

    setenv("TARVELO_ANAF_BUDGET", "central", 1);
    o = f.run({}, {"company", "123", "2025-03-05"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // At 6 calls a minute the next turn falls 10 seconds after the call, so exactly one budget row
    // lies more than 5 seconds ahead, which leaves room for the time the run took.
    EXPECT_EQ(f.db.central.scalar("SELECT count(*) FROM tarvelo.buget_apeluri_anaf"
                                  " WHERE urmatorul_apel > now() + interval '5 seconds'"),
              "1");
    // Both variables are put back so later tests in this process do not inherit the budget
    // settings.
    unsetenv("TARVELO_ANAF_BUDGET");
    setenv("TARVELO_ANAF_CALLS_PER_MINUTE", "0", 1);
}

TEST(AnafCommand, PdfOnAFullDiskLeavesNoPartialFileAndGivesTheReason) {
    testsupport::SmallFileSystem disk;
    // Without root the small file system cannot be mounted, so the test is skipped.
    if (!disk.mounted()) GTEST_SKIP() << "a small file system needs root to mount; skipped";
    CommandFixture f;
    f.db.erp.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_index_incarcare,"
        " msg_factura_xml) VALUES ('202403011000', '3001234567', 'FACTURA PRIMITA', '5001', $1)",
        {Value(testsupport::readFile(std::string(TARVELO_SOURCE_DIR) +
                                     "/tests/data/creditNote_ex.xml"))});
    const std::string file = (disk.root() / "factura.pdf").string();
    // An earlier file under the same name, whose content must survive the failed write.
    std::ofstream(file) << "earlier";
    // Only 2048 bytes are left free, less than the PDF of over 5000 bytes, so the write must fail.
    disk.fillLeaving(2048);

    const Outcome o = f.run({}, {"pdf", "3001234567", file});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(has(o.err, "Fisierul " + file + " nu poate fi scris: No space left on device"), "yes")
        << o.err;
    // The earlier content is still there, and no other name is left on the disk, so no partial
    // file remains.
    EXPECT_EQ(testsupport::readFile(file), "earlier");
    EXPECT_EQ(disk.otherNames(), "factura.pdf");
}
