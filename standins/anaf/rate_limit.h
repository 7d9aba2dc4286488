#pragma once
// ANAF's limit on calls per client: at most `calls` in any `seconds`; a call beyond it is
// answered 429 and does not count. Off unless set by --rate-limit or the admin interface.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace standin {

struct RateSetting {
    int calls = 0;  // 0 = no limit
    int seconds = 60;
    bool on() const { return calls > 0; }
};

class RateLimit {
  public:
    explicit RateLimit(RateSetting start = {}) : start_(start), setting_(start) {}

    // A new setting starts with no call counted.
    void set(RateSetting setting);
    RateSetting setting() const;
    // Counts the call; false when `client` already made the allowed calls in the window, with
    // the whole seconds until a place frees in `retryAfter`.
    bool admit(const std::string& client, int& retryAfter);
    // Back to the setting given at start.
    void reset() { set(start_); }

  private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex_;
    const RateSetting start_;
    RateSetting setting_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> calls_;
};

}  // namespace standin
