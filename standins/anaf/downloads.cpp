/*
 * Keeps per-message download state under one mutex: a set of expired ids, and for each id a count
 * tied to the day key it was made on. The count restarts whenever a different day key arrives, so
 * old days need no cleanup.
 */
#include "downloads.h"

namespace standin {

void DownloadBook::expire(const std::string& id) {
    std::lock_guard lock(mutex_);
    expired_.insert(id);
}

bool DownloadBook::expired(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return expired_.count(id) > 0;
}

bool DownloadBook::admit(const std::string& id, std::int64_t day) {
    std::lock_guard lock(mutex_);
    Day& d = days_[id];
    // A new day key restarts the count. Ten on day D, then admit on D + 86400, gives count 1.
    if (d.day != day) d = {day, 0};
    if (d.count >= kPerDay) return false;
    ++d.count;
    return true;
}

void DownloadBook::setSpent(const std::string& id, std::int64_t day, int count) {
    std::lock_guard lock(mutex_);
    days_[id] = {day, count};
}

int DownloadBook::spent(const std::string& id, std::int64_t day) const {
    std::lock_guard lock(mutex_);
    const auto it = days_.find(id);
    // A count from another day reads as 0.
    return it == days_.end() || it->second.day != day ? 0 : it->second.count;
}

void DownloadBook::reset() {
    std::lock_guard lock(mutex_);
    expired_.clear();
    days_.clear();
}

}  // namespace standin
