/*
 * Runs one reading statement at a time in a worker thread on a connection kept between statements,
 * so the caller can cancel it or collect its result later. start cancels any running statement,
 * clears the old result and launches run. run calls readOnce, trying once more when a kept
 * connection fails, stores the rows or the exception, then calls ready. readOnce publishes a libpq
 * cancel handle under the mutex for cancel to use, and take joins the thread and hands over rows
 * or rethrows.
 */
#include "platform/pg/background_query.h"

#include <libpq-fe.h>

#include <optional>
#include <stdexcept>
#include <utility>

namespace platform::pg {

BackgroundQuery::~BackgroundQuery() { cancel(); }

void BackgroundQuery::start(const ConnectionSettings& settings, std::string sql,
                            std::map<std::string, Value> params, std::function<void()> ready) {
    cancel();
    // A connection made with other settings is dropped so the worker's connect() makes one with
    // the new settings.
    if (!(connection_.settings() == settings)) {
        connection_.disconnect();
        connection_.settings() = settings;
    }
    rows_ = {};
    error_ = nullptr;
    cancelled_ = false;
    worker_ = std::thread(&BackgroundQuery::run, this, std::move(sql), std::move(params),
                          std::move(ready));
}

void BackgroundQuery::run(std::string sql, std::map<std::string, Value> params,
                          std::function<void()> ready) {
    for (int attempt = 0;; ++attempt) {
        // Only the first attempt on an already open connection is retried; a failure on a fresh
        // connection is reported at once.
        const bool kept = connection_.isConnected();  // made for an earlier statement
        try {
            std::optional<RowSet> rows = readOnce(sql, params);
            if (!rows) return;  // cancelled: nobody waits for it
            rows_ = std::move(*rows);
            break;
        } catch (const ConnectionError&) {
            // A kept connection the server closed meanwhile (an idle limit, a restart): the
            // statement only reads, so it runs once more on a new connection.
            if (kept && attempt == 0) continue;
            error_ = std::current_exception();
            break;
        } catch (...) {
            error_ = std::current_exception();
            break;
        }
    }
    if (ready) ready();
}

std::optional<RowSet> BackgroundQuery::readOnce(const std::string& sql,
                                                const std::map<std::string, Value>& params) {
    connection_.connect();
    {
        const std::lock_guard lock(mutex_);
        // The flag is checked under the same lock that stores the handle, so a cancel() either
        // finds the handle or stops the statement before it runs.
        if (cancelled_) return std::nullopt;
        cancel_ = PQgetCancel(connection_.native());
    }
    auto forget = [this] {
        const std::lock_guard lock(mutex_);
        if (cancel_) PQfreeCancel(cancel_);
        cancel_ = nullptr;
        return cancelled_;
    };
    RowSet rows;
    try {
        rows = selectRows(connection_, sql, params);
    } catch (...) {
        // An error caused by a cancel is dropped along with the statement.
        if (forget()) return std::nullopt;
        throw;
    }
    if (forget()) return std::nullopt;
    return rows;
}

void BackgroundQuery::cancel() {
    bool interrupted = false;
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (cancel_) {
            char message[256];
            interrupted = PQcancel(cancel_, message, sizeof message) == 1;
        }
    }
    // The join comes after the lock is released, because the worker's forget() needs mutex_.
    if (worker_.joinable()) worker_.join();
    // A cancel request the server acts on late could stop the next statement: start afresh.
    if (interrupted) connection_.disconnect();
    rows_ = {};
    error_ = nullptr;
}

RowSet BackgroundQuery::take() {
    if (!worker_.joinable()) throw std::logic_error("No statement was started in the background");
    worker_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return std::exchange(rows_, {});
}

}  // namespace platform::pg
