/*
 * Records and reads seal verdicts in PostgreSQL. store() sends a batch as one JSON array that
 * jsonb_to_recordset expands into rows and upserts per message and mode. of() returns the most
 * recently checked verdict together with the operator's manual mark, if any. markManual() upserts
 * that mark.
 */
#include "data/seal_verdicts.h"

#include <libpq-fe.h>

#include <nlohmann/json.hpp>

#include "platform/pg/connection.h"

namespace data {
namespace {

// The verdicts come as one JSON array, so that a page of messages is one statement.
constexpr const char* kSqlStore = R"SQL(
INSERT INTO tarvelo.sigilii_mesaje AS s (data_creare, id, mod_verificare, verdict, motiv)
SELECT DISTINCT ON (v.data_creare, v.id, v.mod_verificare)
       v.data_creare, v.id, v.mod_verificare, v.verdict, nullif(v.motiv, '')
  FROM jsonb_to_recordset($1::jsonb)
       AS v(data_creare text, id text, mod_verificare text, verdict text, motiv text)
ON CONFLICT (data_creare, id, mod_verificare) DO UPDATE
   SET verdict = excluded.verdict, motiv = excluded.motiv, verificat_la = clock_timestamp())SQL";

// The latest check wins across both modes; on equal times "offline" sorts before "online". The
// manual mark is joined on the message alone, so it applies whichever verdict is shown. A missing
// mark reads as empty strings.
constexpr const char* kSqlState = R"SQL(
SELECT s.verdict, coalesce(s.motiv, ''), s.mod_verificare, coalesce(m.operator, ''),
       coalesce(m.marcat_la::text, '')
  FROM tarvelo.sigilii_mesaje s
  LEFT JOIN tarvelo.sigilii_verificate_manual m ON m.data_creare = s.data_creare AND m.id = s.id
 WHERE s.data_creare = $1 AND s.id = $2
 ORDER BY s.verificat_la DESC, s.mod_verificare
 LIMIT 1)SQL";

// A second mark replaces the operator and resets marcat_la.
constexpr const char* kSqlMarkManual = R"SQL(
INSERT INTO tarvelo.sigilii_verificate_manual (data_creare, id, operator) VALUES ($1, $2, $3)
ON CONFLICT (data_creare, id) DO UPDATE SET operator = excluded.operator, marcat_la = now())SQL";

}  // namespace

// An empty batch sends no statement. An empty reason is stored as NULL through nullif, and
// DISTINCT ON keeps one row for each repeated key in a batch.
void SealVerdicts::store(const std::vector<SealVerdict>& verdicts) {
    if (verdicts.empty()) return;
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& v : verdicts)
        rows.push_back({{"data_creare", v.dataCreare},
                        {"id", v.id},
                        {"mod_verificare", v.mode},
                        {"verdict", v.verdict},
                        {"motiv", v.reason}});
    // Invalid UTF-8 in a field is replaced rather than throwing, so one bad text cannot lose the
    // whole batch.
    connection_.execPrepared(kSqlStore,
                             {rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

// With no verdict row there is nothing to join the mark to, so a mark alone gives nullopt.
std::optional<SealState> SealVerdicts::of(const std::string& dataCreare, const std::string& id) {
    auto r = connection_.execParams(kSqlState, {dataCreare, id});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    auto text = [&](int c) { return std::string(PQgetvalue(r.get(), 0, c)); };
    return SealState{text(0), text(1), text(2), text(3), text(4)};
}

void SealVerdicts::markManual(const std::string& dataCreare, const std::string& id,
                              const std::string& operatorName) {
    connection_.execParams(kSqlMarkManual, {dataCreare, id, operatorName});
}

}  // namespace data
