// The list of companies of tarvelo-sync --companies, and the exit status of a list.
#include "cli/company_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/company_runner.h"
#include "support/test_helpers.h"

namespace fs = std::filesystem;

namespace {

// Writes `text` to a file in the temporary directory, sets its permissions, and deletes it on
// destruction. The name depends only on the process id, so only one ListFile may exist at a time.
// The loop's `file` is destroyed at the end of each case, before the next case or `open` is
// created.
struct ListFile {
    fs::path path;
    ListFile(const std::string& text, fs::perms perms) {
        path =
            fs::temp_directory_path() / ("tarvelo-companies-" + std::to_string(getpid()) + ".txt");
        // The temporary stream is flushed and closed at the end of this statement, so the text is
        // on disk before the permissions change and before the list is read.
        std::ofstream(path) << text;
        // Permissions are set after writing so the file is still writable while it is filled; by
        // default `fs::permissions` replaces every permission bit with `perms`.
        fs::permissions(path, perms);
    }
    ~ListFile() { fs::remove(path); }
};

// Read and write for the owner only, 0600; kAllRead adds group and others read, 0644.
constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto kAllRead = kOwnerOnly | fs::perms::group_read | fs::perms::others_read;

}  // namespace

TEST(CompanyList, ReadsCompaniesAndRefusesWhatCannotBeUsed) {
    const struct {
        const char* name;
        std::string text;
        fs::perms perms;
        // The expected fields of each line in file order, with a missing fifth field read as "-",
        // as the first two cases show.
        std::vector<std::vector<std::string>> companies;  // empty: refused
        std::string error;                                // a part of the refusal
    } cases[] = {
        {"comments, blanks, a password and none",
         "# firmele clientilor\n\n   \n  # indentat\ndb1 qor_a 5432 ana parola1\r\n"
         "db2\tqor_b 5433  ion\ndb3 qor_c 5432 ion -\n",
         kOwnerOnly,
         {{"db1", "qor_a", "5432", "ana", "parola1"},
          {"db2", "qor_b", "5433", "ion", "-"},
          {"db3", "qor_c", "5432", "ion", "-"}},
         ""},
        {"no password: others may read it",
         "db1 qor_a 5432 ana\ndb2 qor_b 5432 ion -\n",
         kAllRead,
         {{"db1", "qor_a", "5432", "ana", "-"}, {"db2", "qor_b", "5432", "ion", "-"}},
         ""},
        {"a password readable by others",
         "db1 qor_a 5432 ana\ndb2 qor_b 5432 ion secret\n",
         kAllRead,
         {},
         "u=rw (0600)"},
        {"a password the group may write",
         "db1 qor_a 5432 ana secret\n",
         kOwnerOnly | fs::perms::group_write,
         {},
         "u=rw (0600)"},
        {"three fields", "db1 qor_a 5432 ana\ndb2 qor_b 5432\n", kOwnerOnly, {}, "linia 2"},
        {"six fields", "db1 qor_a 5432 ana parola in plus\n", kOwnerOnly, {}, "linia 1"},
        {"a port that is no number", "db1 qor_a 54x2 ana\n", kOwnerOnly, {}, "\"54x2\""},
        {"only comments", "# nimic\n\n", kOwnerOnly, {}, "nicio firma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh file with its own text and permissions.
        ListFile file(c.text, c.perms);
        std::vector<cli::CompanyLine> read;
        // `read` is assigned only if readCompanyList returns; the result is checked only when no
        // error is reported.
        const std::string error =
            testsupport::errorOf([&] { read = cli::readCompanyList(file.path); });
        // A refusal must contain the case's expected fragment and also the file's path.
        if (c.companies.empty()) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find(file.path.string()), std::string::npos) << error;
            continue;
        }
        // ASSERT stops this case on a size mismatch, so the loop below never indexes past either
        // vector.
        ASSERT_EQ(error, testsupport::kNoError);
        ASSERT_EQ(read.size(), c.companies.size());
        for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].args, c.companies[i]);
    }
    // the password never appears in what is said of a refused list
    ListFile open("db1 qor_a 5432 ana secret\n", kAllRead);
    // The list is refused because a password is readable by others, yet the refusal text must not
    // contain that password.
    EXPECT_EQ(testsupport::errorOf([&] { cli::readCompanyList(open.path); }).find("secret"),
              std::string::npos);
    // A path that does not exist must still be named in the error.
    EXPECT_NE(testsupport::errorOf([&] {
                  cli::readCompanyList("/nu/exista/lista.txt");
              }).find("/nu/exista/lista.txt"),
              std::string::npos);
}

// The first non-zero code wins, not the largest: {0, 2, 4} gives 2, {3, 1} gives 3, and an empty
// list gives 0.
TEST(CompanyList, ExitStatusIsTheFirstOtherThanZeroInTheListsOrder) {
    const struct {
        std::vector<int> codes;
        int expected;
    } cases[] = {
        {{0, 0, 0}, 0}, {{0, 4, 2}, 4}, {{0, 2, 4}, 2}, {{3, 1}, 3}, {{0, 0, 1}, 1}, {{}, 0},
    };
    for (const auto& c : cases) {
        std::vector<cli::CompanyOutcome> outcomes;
        // The designated initializer sets only `exitCode`; any other members of CompanyOutcome are
        // value-initialized.
        for (int code : c.codes) outcomes.push_back({.exitCode = code});
        EXPECT_EQ(cli::companiesExitCode(outcomes), c.expected)
            << ::testing::PrintToString(c.codes);
    }
}
