#pragma once
// How far a retrieval run is: pages listed and messages dealt with out of the totals the list
// reports, and an estimate of the time left. No widgets: the screen draws it as a bar, the sync
// command as one line on a terminal.

#include <chrono>
#include <optional>
#include <string>

namespace retrieval {

struct Progress {
    int page = 0;                 // the page being worked on
    int pagesDone = 0;            // pages whose messages have all been dealt with
    int pageCount = 0;            // as the last page read reports it; 0 before the first answer
    long long messagesDone = 0;   // already held, stored, or failed to download
    long long messagesTotal = 0;  // the list's total; never below messagesDone
    std::optional<std::chrono::seconds> timeLeft;  // none until something is done
    bool finished = false;

    // The bar's scale: messages when the list reported any, else pages.
    long long maximum() const { return messagesTotal > 0 ? messagesTotal : pageCount; }
    long long value() const { return messagesTotal > 0 ? messagesDone : pagesDone; }
};

class ProgressTracker {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressTracker(Clock::time_point start) : start_(start) {}

    // A page was read: `listedTotal` is the list's "numar_total_inregistrari" when it has one,
    // `onPage` the entries of this page and `fresh` those the database does not hold yet (the
    // others count as done at once).
    void pageListed(int pageCount, std::optional<long long> listedTotal, long long onPage,
                    long long fresh, Clock::time_point now);
    // One new message of the page was dealt with, stored or not.
    void messageDone(Clock::time_point now);
    void pageDone(Clock::time_point now);
    // The run got past its last page: whatever the list announced and did not deliver (messages
    // that left the period meanwhile) no longer counts.
    void finish(Clock::time_point now);

    const Progress& state() const { return p_; }

  private:
    void estimate(Clock::time_point now);

    Clock::time_point start_;
    Progress p_;
    int pagesListed_ = 0;
    long long listedSoFar_ = 0;
};

// "Pagina 2 din 3, mesaje 45 din 60, timp ramas 0:01:20"
std::string progressText(const Progress& p);

}  // namespace retrieval
