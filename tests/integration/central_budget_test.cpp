// The budget of ANAF calls kept in the central database: shared by every process that takes
// from it, chosen by TARVELO_ANAF_BUDGET, made by the first run that needs it, never replaced by
// pacing alone; and the claims of companies of a shared list.
#include "data/central_budget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/http/central_call_budget.h"
#include "support/test_database.h"

using testsupport::TestDatabase;
using namespace std::chrono;

namespace {

struct Environment {
    Environment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~Environment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    const char* name_;
    std::optional<std::string> old_;
};

void upgradeCentral(TestDatabase& central) {
    data::schema::upgrade(central.connection(), data::central::scripts());
}

}  // namespace

// Two budgets on two connections are two processes: the second takes its turn after the first's
// burst, and alone it takes every turn the first leaves.
TEST(CentralBudget, TwoProcessesTakeTheirTurnsFromOneBudget) {
    TestDatabase central(TestDatabase::Kind::Central);
    upgradeCentral(central);
    platform::http::CentralCallBudget first(central.settings()), second(central.settings());
    // 600 a minute: one call every 100 ms, a burst of 60
    for (int i = 0; i < 60; ++i) ASSERT_EQ(first.reserve(600), steady_clock::duration::zero()) << i;
    steady_clock::duration previous{};
    for (int i = 0; i < 5; ++i) {
        const auto wait = second.reserve(600);
        EXPECT_GT(wait, previous) << i;
        EXPECT_LE(wait, milliseconds(100 * (i + 1))) << i;
        previous = wait;
    }
    // no pacing asked: nothing waits, nothing is taken
    EXPECT_EQ(first.reserve(0), steady_clock::duration::zero());
    EXPECT_GT(first.reserve(600), previous);

    // separate pacers, as without the central budget, would both have sent their burst at once
    platform::http::CallPacer a(600), b(600);
    const auto now = platform::http::CallPacer::Clock::now();
    for (int i = 0; i < 60; ++i) a.reserve(now);
    EXPECT_EQ(b.reserve(now), steady_clock::duration::zero());
}

TEST(CentralBudget, TheSettingChoosesTheBudgetAndTheFirstRunMakesItsTable) {
    struct Case {
        const char* value;
        bool central;
        bool refused;
    };
    const Case cases[] = {{nullptr, false, false},
                          {"", false, false},
                          {"central", true, false},
                          {"local", false, true}};
    for (const Case& c : cases) {
        Environment budget("TARVELO_ANAF_BUDGET", c.value);
        if (c.refused) {
            EXPECT_THROW(data::central::centralBudgetChosen(), std::runtime_error) << c.value;
        } else {
            EXPECT_EQ(data::central::centralBudgetChosen(), c.central) << (c.value ? c.value : "");
        }
    }

    Environment budget("TARVELO_ANAF_BUDGET", "central");
    TestDatabase central(TestDatabase::Kind::Central);
    central.exec("DROP SCHEMA IF EXISTS tarvelo CASCADE");
    EXPECT_TRUE(data::central::useBudgetFromEnvironment(central.settings()));
    platform::http::useCallBudget(nullptr);
    EXPECT_EQ(central.scalar("SELECT count(*) FROM tarvelo.buget_apeluri_anaf"), "1");
    EXPECT_EQ(central.scalar("SELECT versiune FROM tarvelo.versiune_schema"),
              std::to_string(data::central::scripts().back().number));

    // a central database that does not answer stops the run before any call, naming the budget
    auto unreachable = central.settings();
    unreachable.port = 1;
    try {
        data::central::useBudgetFromEnvironment(unreachable);
        platform::http::useCallBudget(nullptr);
        ADD_FAILURE() << "an unreachable central database was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("TARVELO_ANAF_BUDGET=central"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("Preluarea se opreste"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(unreachable.password), std::string::npos);
    }
    // and one that goes away during the run stops the call the same way
    platform::http::CentralCallBudget lost(unreachable);
    EXPECT_THROW(lost.reserve(600), platform::pg::ConnectionError);
}

// A company is claimed once a night; a claim whose process died is claimed again after the
// timeout; a claim another process is taking at this moment is skipped, not waited for.
TEST(CentralBudget, EachCompanyOfASharedListIsClaimedOnceANight) {
    TestDatabase central(TestDatabase::Kind::Central);
    upgradeCentral(central);
    auto& c = central.connection();
    platform::pg::Connection other;
    other.settings() = central.settings();
    using data::central::claimCompany;
    const seconds timeout = hours(1);

    EXPECT_TRUE(claimCompany(c, "db-a", "masina-1 100", timeout));
    EXPECT_FALSE(claimCompany(other, "db-a", "masina-2 200", timeout));
    EXPECT_TRUE(claimCompany(other, "db-b", "masina-2 200", timeout));
    data::central::companyDone(c, "db-a", "masina-1 100");
    EXPECT_FALSE(claimCompany(other, "db-a", "masina-2 200", timeout));

    // the process of db-b died two hours ago
    central.exec(
        "UPDATE tarvelo.firme_preluate SET preluata = preluata - interval '2 hours' "
        "WHERE firma = 'db-b'");
    platform::pg::Connection taking;
    taking.settings() = central.settings();
    taking.execScript("BEGIN");
    taking.execParams("SELECT 1 FROM tarvelo.firme_preluate WHERE firma = 'db-b' FOR UPDATE", {});
    EXPECT_FALSE(claimCompany(c, "db-b", "masina-1 100", timeout));  // being taken: skipped
    taking.execScript("ROLLBACK");
    EXPECT_TRUE(claimCompany(c, "db-b", "masina-1 100", timeout));
    EXPECT_FALSE(claimCompany(other, "db-b", "masina-2 200", timeout));
    EXPECT_EQ(central.scalar("SELECT proces FROM tarvelo.firme_preluate WHERE firma = 'db-b'"),
              "masina-1 100");
}
