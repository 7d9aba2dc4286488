#pragma once
// Message archives fetched a few at a time: threads of their own send prepared downloads and read
// the answers, while the run, on its own thread, asks for them and stores each result in the
// order it asked. The run keeps the queue short (a few archives ahead), so memory stays flat
// whatever the backlog.

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "anaf/u_fProcAnaf.h"

namespace retrieval {

class DownloadPool {
  public:
    explicit DownloadPool(int threads);
    // Drops the downloads not yet started and waits for those on the wire.
    ~DownloadPool();
    DownloadPool(const DownloadPool&) = delete;
    DownloadPool& operator=(const DownloadPool&) = delete;

    int threads() const { return static_cast<int>(threads_.size()); }
    // The result, or what the fetch raised, when it is in.
    std::future<SpvFetch> submit(PreparedDownload prepared);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<SpvFetch()>> pending_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// TARVELO_ANAF_PARALLEL: how many downloads may be on the wire at once; 1 fetches one after the
// other on the run's own thread. Unset or not a whole number from 1 to 16: 4.
int parallelDownloadsFromEnvironment();

}  // namespace retrieval
