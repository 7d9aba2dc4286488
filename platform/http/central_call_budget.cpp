#include "platform/http/central_call_budget.h"

#include <libpq-fe.h>

#include <string>

namespace platform::http {
namespace {

// $1: the interval between two calls at the steady rate, $2: how far ahead of the steady rate a
// burst may run, both in microseconds. Idle time fills the bucket up to the burst, as in CallPacer.
// Answers the microseconds this call must wait.
constexpr const char* kSqlTakeCall = R"(
WITH acum AS (SELECT clock_timestamp() AS t)
UPDATE tarvelo.buget_apeluri_anaf b
   SET urmatorul_apel = greatest(b.urmatorul_apel, acum.t) + $1::bigint * interval '1 microsecond'
  FROM acum
 WHERE b.unic
RETURNING greatest(0, floor(extract(epoch FROM
    b.urmatorul_apel - ($1::bigint + $2::bigint) * interval '1 microsecond' - acum.t) * 1000000))::bigint)";

}  // namespace

std::string centralBudgetUnreachable(const std::string& reason) {
    return "Bugetul comun de apeluri ANAF (TARVELO_ANAF_BUDGET=central) nu poate fi folosit: baza "
           "de date centrala nu raspunde (" +
           reason + "). Preluarea se opreste.";
}

CentralCallBudget::CentralCallBudget(const pg::ConnectionSettings& settings) {
    connection_.settings() = settings;
}

std::chrono::steady_clock::duration CentralCallBudget::reserve() {
    return reserve(callsPerMinuteFromEnvironment());
}

std::chrono::steady_clock::duration CentralCallBudget::reserve(int callsPerMinute) {
    using namespace std::chrono;
    if (callsPerMinute <= 0) return steady_clock::duration::zero();
    const PaceShape shape = paceShape(callsPerMinute);
    const auto micros = [](std::chrono::nanoseconds d) {
        return static_cast<std::int64_t>(ceil<microseconds>(d).count());
    };
    const std::vector<pg::Value> params = {micros(shape.interval), micros(shape.tolerance)};
    std::lock_guard<std::mutex> lock(mutex_);
    pg::ResultPtr taken;
    for (int attempt = 0; !taken; ++attempt) {
        try {
            taken = connection_.execPrepared(kSqlTakeCall, params);
        } catch (const pg::ConnectionError& e) {
            connection_.disconnect();
            if (attempt > 0)
                throw pg::ConnectionError(centralBudgetUnreachable(e.what()), e.sqlstate());
        }
    }
    if (PQntuples(taken.get()) != 1)
        throw pg::Error(
            centralBudgetUnreachable("tabela tarvelo.buget_apeluri_anaf nu are randul"));
    return microseconds(std::stoll(PQgetvalue(taken.get(), 0, 0)));
}

}  // namespace platform::http
