#pragma once
// ANAF's limit of calls a minute counts one application's calls together, from every process and
// every machine. Processes that share a central database take their calls from one budget kept in
// it (the table tarvelo.buget_apeluri_anaf): each call moves the row's next due moment on by one
// interval under the row's lock, in one statement, so two processes never take the same turn, and
// what one process leaves unused the next one to ask takes. The rate and the burst are those of
// CallPacer: up to a tenth of a minute's calls at once, the rest evenly spread.

#include <chrono>
#include <mutex>

#include "platform/http/call_pacer.h"
#include "platform/pg/connection.h"

namespace platform::http {

class CentralCallBudget : public CallBudget {
  public:
    // The rate is read from TARVELO_ANAF_CALLS_PER_MINUTE at each call, as the process's own pacer
    // reads it. The table must exist (the central database's scripts make it).
    explicit CentralCallBudget(const pg::ConnectionSettings& settings);

    // Raises pg::ConnectionError naming the budget when the central database cannot be reached,
    // after one attempt to connect again.
    std::chrono::steady_clock::duration reserve() override;
    // As reserve() at a given rate (0 or less: no pacing, and no statement).
    std::chrono::steady_clock::duration reserve(int callsPerMinute);

  private:
    std::mutex mutex_;  // one statement at a time on the budget's own connection
    pg::Connection connection_;
};

// The text of a budget that cannot be used, with the reason.
std::string centralBudgetUnreachable(const std::string& reason);

}  // namespace platform::http
