#pragma once
// ANAF's limit on calls: at most `calls` in any `seconds` for the whole application, all its
// clients (tokens, certificates, addresses) counted together; a call beyond it is answered 429 and
// does not count. Off unless set by --rate-limit or the admin interface. Counts, whether on or
// off, how many calls it let through and how many it refused.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace standin {

struct RateSetting {
    int calls = 0;  // 0 = no limit
    int seconds = 60;
    bool on() const { return calls > 0; }
};

struct RateCounts {
    std::int64_t served = 0;   // let through
    std::int64_t refused = 0;  // answered 429
};

class RateLimit {
  public:
    explicit RateLimit(RateSetting start = {}) : start_(start), setting_(start) {}

    // A new setting starts with no call counted, in the window and in the counts.
    void set(RateSetting setting);
    RateSetting setting() const;
    RateCounts counts() const;
    // Counts the call; false when the allowed calls of the window are already made, with the
    // whole seconds until a place frees in `retryAfter`.
    bool admit(int& retryAfter);
    // Back to the setting given at start.
    void reset() { set(start_); }

  private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex_;
    const RateSetting start_;
    RateSetting setting_;
    std::deque<Clock::time_point> calls_;
    RateCounts counts_;
};

}  // namespace standin
