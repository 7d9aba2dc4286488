// The retrieval run's progress: totals from the list, held messages done at once, the estimate of
// the time left and the finished state.
#include "sync/retrieval_progress.h"

#include <gtest/gtest.h>

using retrieval::ProgressTracker;
using namespace std::chrono_literals;

namespace {
const ProgressTracker::Clock::time_point t0{};
}

TEST(RetrievalProgress, CountsPagesAndMessagesAgainstTheListsTotals) {
    ProgressTracker p(t0);
    EXPECT_EQ(p.state().maximum(), 0);
    EXPECT_FALSE(p.state().timeLeft);
    EXPECT_EQ(retrieval::progressText(p.state()), "Pagina 0 din 0, mesaje 0 din 0, timp ramas -");

    // page 1 of 3: 20 entries of 45, 5 already held
    p.pageListed(3, 45, 20, 15, t0 + 1s);
    EXPECT_EQ(p.state().messagesDone, 5);
    EXPECT_EQ(p.state().messagesTotal, 45);
    for (int i = 0; i < 15; ++i) p.messageDone(t0 + 2s + i * 1s);
    p.pageDone(t0 + 17s);
    EXPECT_EQ(p.state().value(), 20);
    EXPECT_EQ(p.state().maximum(), 45);
    // 20 of 45 in 17 s: 25 more take about 21 s
    ASSERT_TRUE(p.state().timeLeft);
    EXPECT_EQ(p.state().timeLeft->count(), 21);
    EXPECT_EQ(retrieval::progressText(p.state()),
              "Pagina 1 din 3, mesaje 20 din 45, timp ramas 0:00:21");

    p.pageListed(3, 45, 20, 0, t0 + 18s);
    p.pageDone(t0 + 18s);
    p.pageListed(3, 45, 5, 5, t0 + 19s);
    for (int i = 0; i < 5; ++i) p.messageDone(t0 + 20s);
    p.pageDone(t0 + 20s);
    EXPECT_EQ(p.state().pagesDone, 3);
    EXPECT_EQ(p.state().value(), p.state().maximum());
    EXPECT_FALSE(p.state().finished);
    p.finish(t0 + 21s);
    EXPECT_TRUE(p.state().finished);
    EXPECT_EQ(p.state().timeLeft->count(), 0);
}

TEST(RetrievalProgress, WithoutATotalOrWithFewerMessagesThanAnnouncedTheBarStillEndsFull) {
    // no "numar_total_inregistrari": the pages to come are taken as full as the first
    ProgressTracker guess(t0);
    guess.pageListed(3, std::nullopt, 20, 20, t0);
    EXPECT_EQ(guess.state().maximum(), 60);
    // an answer with no entries at all: the bar counts pages
    ProgressTracker empty(t0);
    empty.pageListed(2, std::nullopt, 0, 0, t0);
    empty.pageDone(t0 + 1s);
    EXPECT_EQ(empty.state().maximum(), 2);
    EXPECT_EQ(empty.state().value(), 1);

    // 50 announced, 40 delivered (messages left the period during the run)
    ProgressTracker shrink(t0);
    shrink.pageListed(1, 50, 40, 40, t0);
    for (int i = 0; i < 40; ++i) shrink.messageDone(t0 + 1s);
    shrink.pageDone(t0 + 1s);
    EXPECT_LT(shrink.state().value(), shrink.state().maximum());
    shrink.finish(t0 + 1s);
    EXPECT_EQ(shrink.state().value(), 40);
    EXPECT_EQ(shrink.state().maximum(), 40);

    // a page reporting more messages than the total (new ones arrived): done never passes total
    ProgressTracker grow(t0);
    grow.pageListed(1, 3, 5, 5, t0);
    for (int i = 0; i < 5; ++i) grow.messageDone(t0 + 1s);
    EXPECT_EQ(grow.state().messagesTotal, 5);
}

TEST(RetrievalProgress, TimeLeftReadsInHoursMinutesAndSeconds) {
    ProgressTracker p(t0);
    p.pageListed(1, 1000, 500, 500, t0);
    p.messageDone(t0 + 10s);  // 1 of 1000 in 10 s
    EXPECT_EQ(retrieval::progressText(p.state()),
              "Pagina 1 din 1, mesaje 1 din 1000, timp ramas 2:46:30");
}
