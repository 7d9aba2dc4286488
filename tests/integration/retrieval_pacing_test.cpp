// A retrieval against a stand-in that limits calls as ANAF does: paced under the limit, the run
// sees no 429 and stores every message; unpaced, the same limit refuses calls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/retrieval_fixture.h"

using testsupport::CollectingLog;
using testsupport::RetrievalFixture;

namespace {

bool saw429(const CollectingLog& log) {
    return CollectingLog::has(log.summaryLines, "429") ||
           CollectingLog::has(log.summaryLines, "limita maxima") ||
           CollectingLog::has(log.detailLines, "429");
}

// Restores the tests' own setting (no pacing) when the test ends.
struct PacingSetting {
    explicit PacingSetting(const char* callsPerMinute) {
        setenv("TARVELO_ANAF_CALLS_PER_MINUTE", callsPerMinute, 1);
    }
    ~PacingSetting() { setenv("TARVELO_ANAF_CALLS_PER_MINUTE", "0", 1); }
};

}  // namespace

// 40 calls in any 2 seconds. The client at 240 a minute sends at most its burst of 24 and 4 a
// second after it, so no 2 seconds hold more than 33 of its 51 calls (one list page, 50
// downloads); without pacing they all go out within a second or two.
TEST(RetrievalPacing, APacedRunStaysUnderTheLimitAndStoresEveryMessage) {
    testsupport::StandinOptions options;
    options.messages = 50;
    options.rateLimit = "40/2";
    RetrievalFixture f(options);
    {
        PacingSetting paced("240");
        CollectingLog log;
        EXPECT_EQ(f.run(true, log), 50);
        EXPECT_FALSE(saw429(log));
        EXPECT_EQ(f.count(), "50");
        EXPECT_TRUE(CollectingLog::has(log.summaryLines, "Nr. mesaje preluate = 50"));
    }

    // The limit bites: the same run unpaced is refused calls, and leaves messages behind.
    f.standin.addMessages(50);
    CollectingLog log;
    int fetched = 0;
    try {
        fetched = f.run(true, log);
    } catch (const std::exception& e) {
        log.summaryLines.push_back(e.what());  // a refused list page ends the run
    }
    EXPECT_TRUE(saw429(log));
    EXPECT_LT(fetched, 50);
}
