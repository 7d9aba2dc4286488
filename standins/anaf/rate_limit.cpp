#include "rate_limit.h"

namespace standin {

void RateLimit::set(RateSetting setting) {
    std::lock_guard lock(mutex_);
    setting_ = setting;
    calls_.clear();
}

RateSetting RateLimit::setting() const {
    std::lock_guard lock(mutex_);
    return setting_;
}

bool RateLimit::admit(const std::string& client, int& retryAfter) {
    std::lock_guard lock(mutex_);
    if (!setting_.on()) return true;
    const auto now = Clock::now();
    const auto window = std::chrono::seconds(setting_.seconds);
    auto& times = calls_[client];
    while (!times.empty() && now - times.front() >= window) times.pop_front();
    if (times.size() < static_cast<std::size_t>(setting_.calls)) {
        times.push_back(now);
        return true;
    }
    const auto wait = times.front() + window - now;
    retryAfter = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(wait).count());
    if (retryAfter < 1) retryAfter = 1;
    return false;
}

}  // namespace standin
