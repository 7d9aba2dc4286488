/*
 * Paces calls with a token bucket. paceShape turns a rate into an interval and a burst tolerance.
 * CallPacer keeps the due time of the next call and answers each reservation with the wait before
 * it. waitForTurn uses the shared budget when one is set, else a process-wide pacer, then sleeps.
 */
#include "platform/http/call_pacer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::http {

PaceShape paceShape(int callsPerMinute) {
    if (callsPerMinute <= 0) return {};
    const auto minute = std::chrono::nanoseconds(std::chrono::minutes(1));
    // Ceiling division: 900 a minute gives 60e9/900 = 66,666,666.7, so 66,666,667 ns; burst 90,
    // tolerance 89 intervals; under 20 a minute the burst is 1 and the tolerance 0.
    const std::chrono::nanoseconds interval((minute.count() + callsPerMinute - 1) / callsPerMinute);
    const int burst = callsPerMinute / 10 > 1 ? callsPerMinute / 10 : 1;
    return {interval, interval * (burst - 1)};
}

CallPacer::CallPacer(int callsPerMinute)
    : perMinute_(callsPerMinute > 0 ? callsPerMinute : 0), shape_(paceShape(perMinute_)) {}

CallPacer::Clock::duration CallPacer::reserve(Clock::time_point now) {
    if (perMinute_ == 0) return Clock::duration::zero();
    // With next_ = now, call k of a burst is allowed at now + (k - 89) intervals for 900 a minute:
    // calls 0 to 89 wait nothing, call 90 waits one interval.
    if (!started_ || next_ < now) next_ = now;  // idle time fills the bucket, up to the burst
    started_ = true;
    const auto allowedAt = next_ - shape_.tolerance;
    next_ += shape_.interval;
    return allowedAt > now ? allowedAt - now : Clock::duration::zero();
}

int callsPerMinuteFromEnvironment() {
    constexpr int kDefault = 900;
    const char* text = std::getenv("TARVELO_ANAF_CALLS_PER_MINUTE");
    if (!text || !*text) return kDefault;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Negative, overflowing or trailing-text values fall back to 900; "0" turns pacing off.
    if (errno != 0 || *end != '\0' || value < 0 || value > INT_MAX) return kDefault;
    return static_cast<int>(value);
}

namespace {

std::mutex budgetMutex;
std::shared_ptr<CallBudget> budgetInUse;

}  // namespace

void useCallBudget(std::shared_ptr<CallBudget> budget) {
    std::lock_guard<std::mutex> lock(budgetMutex);
    budgetInUse = std::move(budget);
}

void waitForTurn() {
    static std::mutex mutex;
    static std::optional<CallPacer> pacer;
    std::shared_ptr<CallBudget> budget;
    {
        std::lock_guard<std::mutex> lock(budgetMutex);
        // Copied under the lock, so a concurrent useCallBudget cannot free the budget while
        // reserve() runs.
        budget = budgetInUse;
    }
    CallPacer::Clock::duration wait{};
    if (budget) {
        wait = budget->reserve();
    } else {
        const int perMinute = callsPerMinuteFromEnvironment();
        std::lock_guard<std::mutex> lock(mutex);
        // The rate is read at every call; a changed rate builds a new pacer, which starts with a
        // full burst.
        if (!pacer || pacer->callsPerMinute() != perMinute) pacer.emplace(perMinute);
        wait = pacer->reserve(CallPacer::Clock::now());
    }
    // The sleep happens outside both mutexes; the order of calls is already fixed by their
    // reservations.
    if (wait > CallPacer::Clock::duration::zero()) std::this_thread::sleep_for(wait);
}

}  // namespace platform::http
