/*
 * Checks start-up values: the title taken from the program path, and that building the data module
 * and ANAF client opens no connection. It also covers how command-line arguments fill the
 * connection globals, integer parsing, and the built-in account passwords with their environment
 * override.
 */
#include <gtest/gtest.h>

#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"
#include "data/u_login.h"

TEST(ApplicationTitle, IsTheProgramFileNameCutAtItsFirstDot) {
    // The directory is dropped, then everything from the first dot of the file name, so "a.b.c"
    // gives "a".
    EXPECT_EQ(data::applicationTitleFromPath("/opt/x/a.b.c"), "a");
    // This holds for a drive-letter path written with forward slashes too.
    EXPECT_EQ(data::applicationTitleFromPath("C:/Program Files/a.b.c.exe"), "a");
    EXPECT_EQ(data::applicationTitleFromPath("tarvelo"), "tarvelo");
}

// The program entry creates the module first and hands it to the client and the windows; the
// database is first reached by the login, after the main window shows.
TEST(StartUp, CreatingTheModuleAndTheClientConnectsNothing) {
    TdmCon dm;
    TfProcAnaf anaf(dm);
    EXPECT_FALSE(dm.conQor.isConnected());
    EXPECT_FALSE(dm.conQorGen.isConnected());
}

TEST(CommandLine, FiveArgumentsAreTakenAnyOtherCountGivesTheDefaults) {
    TdmCon dm;
    data::fillGlobalsFromCommandLine(dm, {"db.example", "firma", "6543", "ion", "pw"});
    EXPECT_EQ(dm.glServer, "db.example");
    EXPECT_EQ(dm.glDataBase, "firma");
    EXPECT_EQ(dm.glPort, 6543);
    EXPECT_EQ(dm.glUser, "ion");
    EXPECT_EQ(dm.glUserP, "pw");
    // Zero, four and six arguments all reset every global, overwriting the five-argument values
    // set just before.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"a", "b", "1", "c"}, {"a", "b", "1", "c", "d", "e"}}) {
        data::fillGlobalsFromCommandLine(dm, args);
        EXPECT_EQ(dm.glServer, data::kDefaultDbServer);
        EXPECT_EQ(dm.glDataBase, "qor1");
        EXPECT_EQ(dm.glPort, 5432);
        EXPECT_EQ(dm.glUser, data::kDefaultOperator);
        EXPECT_EQ(dm.glUserP, data::defaultOperatorPassword());
    }
}

TEST(CommandLine, APortThatIsNotAnIntegerIsRefusedNamingTheText) {
    TdmCon dm;
    try {
        data::fillGlobalsFromCommandLine(dm, {"s", "d", "54x", "u", "p"});
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'54x' is not a valid integer value");
    }
    // Surrounding spaces are accepted; empty text and 99999999999 are not.
    EXPECT_EQ(data::toInteger(" 5433 "), 5433);
    EXPECT_THROW(data::toInteger(""), std::invalid_argument);
    EXPECT_THROW(data::toInteger("99999999999"), std::invalid_argument);
}

TEST(BuiltInSecrets, DecodeToTheSandboxDefaultsAndHonourTheEnvironment) {
    // The variable is cleared first and last, so other tests in the process see the built-in
    // value.
    unsetenv("TARVELO_DB_PASSWORD");
    EXPECT_EQ(data::databaseAccountPassword(), "qor-tarvelo");
    EXPECT_EQ(data::defaultOperatorPassword(), "demo123");
    setenv("TARVELO_DB_PASSWORD", "other", 1);
    EXPECT_EQ(data::databaseAccountPassword(), "other");
    unsetenv("TARVELO_DB_PASSWORD");
}
