/*
 * Keeps a running Progress for a retrieval run. pageListed adds a page's entries and counts those
 * already held as done, messageDone and pageDone advance the counters, and finish closes the
 * totals at what was actually done. Each update ends in estimate, which scales the elapsed time by
 * the share of the bar still left.
 */
#include "sync/retrieval_progress.h"

#include <algorithm>
#include <cstdio>

namespace retrieval {

void ProgressTracker::pageListed(int pageCount, std::optional<long long> listedTotal,
                                 long long onPage, long long fresh, Clock::time_point now) {
    ++pagesListed_;
    p_.page = pagesListed_;
    listedSoFar_ += onPage;
    p_.pageCount = std::max(pageCount, pagesListed_);
    // Without a total from the list, the pages still to come are taken as full as this one.
    const long long total = listedTotal
                                ? *listedTotal
                                : listedSoFar_ + onPage * std::max(0, p_.pageCount - pagesListed_);
    p_.messagesDone += std::max(0LL, onPage - fresh);
    p_.messagesTotal = std::max(total, p_.messagesDone);
    estimate(now);
}

void ProgressTracker::messageDone(Clock::time_point now) {
    ++p_.messagesDone;
    p_.messagesTotal = std::max(p_.messagesTotal, p_.messagesDone);
    estimate(now);
}

void ProgressTracker::pageDone(Clock::time_point now) {
    // Capped at pageCount, so extra calls never push pagesDone past the page count.
    p_.pagesDone = std::min(p_.pagesDone + 1, p_.pageCount);
    estimate(now);
}

void ProgressTracker::finish(Clock::time_point now) {
    p_.pagesDone = p_.pageCount;
    p_.messagesTotal = p_.messagesDone;
    p_.finished = true;
    estimate(now);
}

void ProgressTracker::estimate(Clock::time_point now) {
    if (p_.finished) {
        p_.timeLeft = std::chrono::seconds(0);
        return;
    }
    const double maximum = static_cast<double>(p_.maximum());
    const double done = static_cast<double>(p_.value());
    if (maximum <= 0 || done <= 0) {
        p_.timeLeft.reset();
        return;
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Example: 30 s elapsed with 15 of 60 done gives 30 * 45 / 15 = 90 s. Adding 0.5 rounds to the
    // nearest second.
    const double left = elapsed * (maximum - done) / done;
    p_.timeLeft = std::chrono::seconds(static_cast<long long>(left + 0.5));
}

std::string progressText(const Progress& p) {
    std::string text = "Pagina " + std::to_string(p.page) + " din " + std::to_string(p.pageCount) +
                       ", mesaje " + std::to_string(p.messagesDone) + " din " +
                       std::to_string(p.messagesTotal) + ", timp ramas ";
    if (!p.timeLeft) return text + "-";
    const long long s = p.timeLeft->count();
    char clock[32];
    // Example: 5000 s prints as 1:23:20, since 5000 / 60 = 83 and 83 % 60 = 23.
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text + clock;
}

}  // namespace retrieval
