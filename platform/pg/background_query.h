#pragma once
// A statement run on a connection of its own in a background thread: the caller's connection
// stays free for other statements and the caller's thread for the operator while a long result
// is read and turned into values. The connection is kept for the next statement.

#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/pg/connection.h"
#include "platform/pg/query.h"

struct pg_cancel;

namespace platform::pg {

class BackgroundQuery {
  public:
    BackgroundQuery() = default;
    ~BackgroundQuery();  // cancels a statement still running and waits for its thread
    BackgroundQuery(const BackgroundQuery&) = delete;
    BackgroundQuery& operator=(const BackgroundQuery&) = delete;

    // Starts `sql` (`:name` parameters) on a connection made with `settings`; a statement still
    // running is cancelled first. `ready` runs on the background thread once the rows or an
    // error can be taken.
    void start(const ConnectionSettings& settings, std::string sql,
               std::map<std::string, Value> params, std::function<void()> ready = {});
    // Asks the server to stop the running statement and waits for the thread; its rows are gone.
    void cancel();
    bool started() const { return worker_.joinable(); }
    // Waits for the statement started last and hands over its rows; throws its error.
    RowSet take();

  private:
    void run(std::string sql, std::map<std::string, Value> params, std::function<void()> ready);
    // The rows, or nothing when cancelled meanwhile.
    std::optional<RowSet> readOnce(const std::string& sql,
                                   const std::map<std::string, Value>& params);

    Connection connection_;  // used by the background thread only, between start and take
    std::thread worker_;
    std::mutex mutex_;
    pg_cancel* cancel_ = nullptr;  // the running statement's cancel handle, under mutex_
    bool cancelled_ = false;       // under mutex_
    RowSet rows_;
    std::exception_ptr error_;
};

}  // namespace platform::pg
