/*
 * Runs prepared downloads on a fixed set of worker threads. submit wraps each download in a
 * packaged_task on a queue guarded by mutex_, and each worker takes tasks in queue order and runs
 * them outside the lock.
 */
#include "sync/download_pool.h"

#include <cerrno>
#include <cstdlib>

namespace retrieval {

DownloadPool::DownloadPool(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

DownloadPool::~DownloadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        pending_.clear();  // their futures report a broken promise, never read
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

std::future<SpvFetch> DownloadPool::submit(PreparedDownload prepared) {
    std::packaged_task<SpvFetch()> task(
        [p = std::move(prepared)] { return TfProcAnaf::FetchPrepared(p); });
    auto result = task.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result;
}

void DownloadPool::work() {
    for (;;) {
        std::packaged_task<SpvFetch()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // Stopping takes precedence over queued work, so a worker only finishes the task it is
            // already running.
            if (stopping_) return;
            task = std::move(pending_.front());
            pending_.pop_front();
        }
        task();
    }
}

int parallelDownloadsFromEnvironment() {
    constexpr int kDefault = 4, kMost = 16;
    const char* text = std::getenv("TARVELO_ANAF_PARALLEL");
    if (!text || !*text) return kDefault;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // A trailing character, an overflow, or a value outside 1 to 16 gives 4: "8" gives 8, while
    // "8x" and "17" give 4.
    if (errno != 0 || *end != '\0' || value < 1 || value > kMost) return kDefault;
    return static_cast<int>(value);
}

}  // namespace retrieval
