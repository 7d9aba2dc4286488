#pragma once
// What ANAF keeps per message for its downloads: whether the message is past the 60 days in
// which it can be downloaded (its list entry may still show), and how many times it was
// downloaded on the day; the 11th download of a day is refused.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace standin {

class DownloadBook {
  public:
    static constexpr int kPerDay = 10;

    void expire(const std::string& id);
    bool expired(const std::string& id) const;
    // Counts one download of `id` on `day` (a day's start, seconds); false, counting nothing,
    // when the day's downloads are spent.
    bool admit(const std::string& id, std::int64_t day);
    // Sets the downloads spent on `day`.
    void setSpent(const std::string& id, std::int64_t day, int count);
    int spent(const std::string& id, std::int64_t day) const;
    void reset();

  private:
    struct Day {
        std::int64_t day = 0;
        int count = 0;
    };
    mutable std::mutex mutex_;
    std::set<std::string> expired_;
    std::unordered_map<std::string, Day> days_;
};

}  // namespace standin
