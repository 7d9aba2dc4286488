// tarvelo-anaf's etransport commands as a process: each once, in the operator's mode, with the
// journal row printed and the exit codes of a refusal and of bad arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"

namespace {

// Reads the child process's stdout the same way as in-process runs: the last line starting with
// "name=" wins, and an absent name gives "".
struct Outcome : testsupport::ProcessOutcome {
    std::string value(const std::string& name) const {
        std::istringstream in(out);
        std::string line, found;
        while (std::getline(in, line))
            if (line.rfind(name + "=", 0) == 0) found = line.substr(name.size() + 1);
        return found;
    }
};

struct ProcessFixture : testsupport::RetrievalFixture {
    // The central database of the fixture is made the one the program uses, and TDD00003's own
    // date is taken for the commands.
    ProcessFixture() {
        testsupport::useAsCentralDatabase(db.central);
        date = db.erp.scalar("SELECT data_doc FROM doc WHERE nr_doc = 'TDD00003'");
    }
    // The order is fixed: --mode, when given, comes first, then the connection and login
    // arguments, then "etransport" and the command; an empty mode leaves the flag out and the
    // program picks its default.
    Outcome run(const std::vector<std::string>& args, const std::string& mode = "") {
        std::vector<std::string> all;
        if (!mode.empty()) all.push_back("--mode=" + mode);
        for (const auto& a : db.commandLine("ana.popescu", "demo123")) all.push_back(a);
        all.push_back("etransport");
        all.insert(all.end(), args.begin(), args.end());
        return {testsupport::runProgram("tarvelo-anaf", all)};
    }
    std::string date;
};

}  // namespace

TEST(EtransportProcess, EachCommandOnceAsAProcess) {
    ProcessFixture f;
    const Outcome up = f.run({"upload", f.date, "FC", "TDD00003", "2"}, "oauth");
    ASSERT_EQ(up.exitCode, 0) << up.err << up.out;
    EXPECT_EQ(up.out.rfind("StatusCode=200\n", 0), 0u) << up.out;
    EXPECT_EQ(up.value("actiune"), "notificare");
    const std::string uit = up.value("uit"), index = up.value("index_incarcare");
    ASSERT_FALSE(uit.empty());
    // The oauth mode sends under the "api" role; the certificate mode below sends under "cert".
    EXPECT_EQ(f.standin.lastRequest()["role"], "api");

    const Outcome v = f.run({"vehicle", f.date, "FC", "TDD00003", "2", uit, "2025-03-05T14:27:00",
                             "B-10-ABC", "--after-accident"},
                            "certificate");
    EXPECT_EQ(v.exitCode, 0) << v.err;
    EXPECT_EQ(v.value("nr_auto"), "B-10-ABC");
    EXPECT_EQ(f.standin.lastRequest()["role"], "cert");

    const Outcome c = f.run({"confirm", f.date, "FC", "TDD00003", "2", uit});
    EXPECT_EQ(c.exitCode, 0) << c.err;
    EXPECT_EQ(c.value("actiune"), "confirmare");

    const Outcome s =
        f.run({"status", index, f.date, "FC", "TDD00003", "2", up.value("cand")}, "oauth");
    EXPECT_EQ(s.exitCode, 0) << s.err;
    EXPECT_EQ(s.value("stare"), "ok");

    const Outcome l = f.run({"list", "3"});
    EXPECT_EQ(l.exitCode, 0) << l.err;
    EXPECT_EQ(l.value("mesaje"), "3");

    const Outcome d = f.run({"delete", f.date, "FC", "TDD00003", "2", uit});
    EXPECT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(d.value("actiune"), "stergere");
    const Outcome again = f.run({"delete", f.date, "FC", "TDD00003", "2", uit});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.value("actiune"), "eroare stergere");

    // bad arguments: exit 2 before any request
    f.standin.clearLog();
    const Outcome bad = f.run({"list", "61"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("intre 1 si 60"), std::string::npos) << bad.err;
    EXPECT_EQ(f.run({"upload", f.date, "FC", "TDD00003", "doi"}).exitCode, 2);
    EXPECT_TRUE(f.standin.requests().empty());
    // Neither stdout nor stderr of any run shows the access token.
    for (const auto* o : {&up, &v, &c, &s, &l, &d, &again})
        EXPECT_EQ((o->out + o->err).find("demo-access-token"), std::string::npos);
}
