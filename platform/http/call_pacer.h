#pragma once
// Pacing of the process's HTTP calls under ANAF's limit of calls a minute (1,000 published).

#include <chrono>
#include <memory>

namespace platform::http {

// The shape of a rate of calls a minute: the interval between two calls at the steady rate
// (rounded up, so that the rate never runs above the one asked for), and how far ahead of it a
// burst may run (a tenth of a minute's calls at once). Both zero for 0 or less: no pacing.
struct PaceShape {
    std::chrono::nanoseconds interval{}, tolerance{};
};
PaceShape paceShape(int callsPerMinute);

// A token bucket: up to a tenth of a minute's calls go out at once, the rest evenly spread, so
// that no 60 seconds ever hold more than callsPerMinute plus that tenth (990 for 900). Calls
// waiting their turn are served in the order they asked.
class CallPacer {
  public:
    using Clock = std::chrono::steady_clock;
    explicit CallPacer(int callsPerMinute);  // 0 or less: no pacing
    int callsPerMinute() const { return perMinute_; }
    // Takes the turn of a call asked for at `now`; answers how long it must wait before going out.
    Clock::duration reserve(Clock::time_point now);

  private:
    int perMinute_;
    PaceShape shape_;
    Clock::time_point next_{};  // when the next call is due at the steady rate
    bool started_ = false;
};

// TARVELO_ANAF_CALLS_PER_MINUTE: a whole number, 0 for no pacing; unset or not a whole number
// of at least 0: 900.
int callsPerMinuteFromEnvironment();

// A budget of calls kept outside the process and shared with others (central_call_budget.h).
class CallBudget {
  public:
    virtual ~CallBudget() = default;
    // Takes one call from the budget; answers how long it must wait before going out. Raises when
    // the budget cannot be reached: the call must not go out unpaced.
    virtual std::chrono::steady_clock::duration reserve() = 0;
};

// From now on every request of the process takes its turn from `budget` instead of the process's
// own pacer; null gives the process's own pacer back. Requests do not know which one paces them.
void useCallBudget(std::shared_ptr<CallBudget> budget);

// Waits for this call's turn under the pacer shared by every request of the process.
void waitForTurn();

}  // namespace platform::http
