/*
 * Keeps a sliding window of admitted call times: admit drops those at least `seconds` old and lets
 * a call in while fewer than `calls` remain. With 2 calls in 60 seconds, calls at 0 and 10 seconds
 * fill it; one at 30 seconds is refused with retryAfter 30, and refused calls are not stored.
 */
#include "rate_limit.h"

namespace standin {

void RateLimit::set(RateSetting setting) {
    std::lock_guard lock(mutex_);
    setting_ = setting;
    calls_.clear();
    counts_ = {};
}

RateSetting RateLimit::setting() const {
    std::lock_guard lock(mutex_);
    return setting_;
}

RateCounts RateLimit::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

bool RateLimit::admit(int& retryAfter) {
    std::lock_guard lock(mutex_);
    if (!setting_.on()) {
        ++counts_.served;
        return true;
    }
    const auto now = Clock::now();
    const auto window = std::chrono::seconds(setting_.seconds);
    while (!calls_.empty() && now - calls_.front() >= window) calls_.pop_front();
    if (calls_.size() < static_cast<std::size_t>(setting_.calls)) {
        calls_.push_back(now);
        ++counts_.served;
        return true;
    }
    ++counts_.refused;
    const auto wait = calls_.front() + window - now;
    retryAfter = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(wait).count());
    if (retryAfter < 1) retryAfter = 1;
    return false;
}

}  // namespace standin
