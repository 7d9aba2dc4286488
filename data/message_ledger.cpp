/*
 * Keeps the ledger in tarvelo.registru_mesaje by running one SQL text per call on the shared
 * connection. listed() upserts a page's entries, asking() tries to count a download and otherwise
 * reads the row to choose a verdict, and refused() sorts ANAF's answer with refusalOf before
 * writing `expired`, `limit` or `failed`. reconcile() and notStored() compare the ledger with
 * anaf_e_fact_msg_toate. ANAF_TODAY is pasted into several texts so that every day comparison uses
 * Bucharest's date.
 */
#include "data/message_ledger.h"

#include <libpq-fe.h>

#include "platform/json/bounded_parse.h"
#include "platform/pg/connection.h"

namespace data {
namespace {

// ANAF's day: its limits restart at midnight in Bucharest, whatever the server's zone.
#define ANAF_TODAY "(now() AT TIME ZONE 'Europe/Bucharest')::date"

// A missing or non-array "mesaje" becomes an empty array, so the statement writes nothing. Entries
// that are not objects or lack data_creare or id are skipped. DISTINCT ON keeps one entry per key,
// so ON CONFLICT never has to update the same row twice in one statement. On conflict `stored`
// wins, a row that was `stored` but is no longer in the ERP table falls back to `listed`, and any
// other state (limit, expired, failed) is kept.
constexpr const char* kSqlListed = R"SQL(
INSERT INTO tarvelo.registru_mesaje AS r (data_creare, id, tip, cif, stare)
SELECT DISTINCT ON (e ->> 'data_creare', e ->> 'id')
       e ->> 'data_creare', e ->> 'id', coalesce(e ->> 'tip', ''), e ->> 'cif',
       CASE WHEN EXISTS (SELECT 1 FROM anaf_e_fact_msg_toate t
                          WHERE t.msg_data_creare = e ->> 'data_creare' AND t.msg_id = e ->> 'id')
            THEN 'stored' ELSE 'listed' END
  FROM jsonb_array_elements(CASE WHEN jsonb_typeof($1::jsonb -> 'mesaje') = 'array'
                                 THEN $1::jsonb -> 'mesaje' ELSE '[]'::jsonb END) e
 WHERE jsonb_typeof(e) = 'object' AND e ->> 'data_creare' IS NOT NULL AND e ->> 'id' IS NOT NULL
ON CONFLICT (data_creare, id) DO UPDATE
   SET ultima_listare = now(),
       stare = CASE WHEN excluded.stare = 'stored' THEN 'stored'
                    WHEN r.stare = 'stored' THEN 'listed'  -- the ERP's row went away
                    ELSE r.stare END)SQL";

// Counts the download when the rules allow it: not expired, and fewer than the day's limit spent.
constexpr const char* kSqlCount = R"SQL(
UPDATE tarvelo.registru_mesaje r
   SET descarcari_azi = CASE WHEN r.zi_descarcari = z.zi THEN r.descarcari_azi + 1 ELSE 1 END,
       zi_descarcari = z.zi, ultima_incercare = now()
  FROM (SELECT )SQL" ANAF_TODAY R"SQL( AS zi) z
 WHERE r.data_creare = $1 AND r.id = $2 AND r.stare <> 'expired'
   AND NOT (r.zi_descarcari IS NOT DISTINCT FROM z.zi AND r.descarcari_azi >= $3)
RETURNING 1)SQL";

// Read only after the count was refused, to tell a missing row from an expired or spent one.
constexpr const char* kSqlStare =
    "SELECT stare FROM tarvelo.registru_mesaje WHERE data_creare = $1 AND id = $2";

// A message asked for without having been listed (a caller of its own): recorded and counted.
constexpr const char* kSqlInsertAsked = R"SQL(
INSERT INTO tarvelo.registru_mesaje (data_creare, id, tip, cif, zi_descarcari, descarcari_azi,
                                     ultima_incercare)
VALUES ($1, $2, $3, $4, )SQL" ANAF_TODAY R"SQL(, 1, now())
ON CONFLICT (data_creare, id) DO NOTHING)SQL";

// Skips rows already `expired` or `limit`, so an expired message never turns into a limited one.
constexpr const char* kSqlLimitReached = R"SQL(
UPDATE tarvelo.registru_mesaje SET stare = 'limit'
 WHERE data_creare = $1 AND id = $2 AND stare NOT IN ('expired', 'limit'))SQL";

// Clears the last error, so a message that failed before and is now stored shows none.
constexpr const char* kSqlStored = R"SQL(
UPDATE tarvelo.registru_mesaje SET stare = 'stored', ultima_eroare = NULL
 WHERE data_creare = $1 AND id = $2)SQL";

// ANAF's or the database's text is kept in ultima_eroare for notStored() to show.
constexpr const char* kSqlFailed = R"SQL(
UPDATE tarvelo.registru_mesaje SET stare = 'failed', ultima_eroare = $3
 WHERE data_creare = $1 AND id = $2)SQL";

constexpr const char* kSqlExpired = R"SQL(
UPDATE tarvelo.registru_mesaje SET stare = 'expired', ultima_eroare = $3
 WHERE data_creare = $1 AND id = $2)SQL";

// ANAF's own count is the one that matters: the day's downloads are spent, whatever ours says.
constexpr const char* kSqlLimit = R"SQL(
UPDATE tarvelo.registru_mesaje
   SET stare = 'limit', ultima_eroare = $3,
       descarcari_azi = CASE WHEN zi_descarcari = )SQL" ANAF_TODAY R"SQL(
                             THEN greatest(descarcari_azi, $4) ELSE $4 END,
       zi_descarcari = )SQL" ANAF_TODAY R"SQL(
 WHERE data_creare = $1 AND id = $2)SQL";

// Sets every non-stored row whose message is in anaf_e_fact_msg_toate to `stored`, whatever state
// it was left in.
constexpr const char* kSqlReconcile = R"SQL(
UPDATE tarvelo.registru_mesaje r SET stare = 'stored', ultima_eroare = NULL
 WHERE r.stare <> 'stored'
   AND EXISTS (SELECT 1 FROM anaf_e_fact_msg_toate t
                WHERE t.msg_data_creare = r.data_creare AND t.msg_id = r.id))SQL";

// data_creare is fixed-width YYYYMMDDHH24MI text, so comparing it as text follows time order. With
// days = 60, only rows created from 60 days before Bucharest's current minute onwards are
// returned. A count from an earlier day reads as 0.
constexpr const char* kSqlNotStored = R"SQL(
SELECT id, tip, data_creare, stare,
       CASE WHEN zi_descarcari = )SQL" ANAF_TODAY R"SQL( THEN descarcari_azi ELSE 0 END,
       coalesce(ultima_eroare, '')
  FROM tarvelo.registru_mesaje r
 WHERE stare <> 'stored'
   AND NOT EXISTS (SELECT 1 FROM anaf_e_fact_msg_toate t
                    WHERE t.msg_data_creare = r.data_creare AND t.msg_id = r.id)
   AND data_creare >= to_char((now() AT TIME ZONE 'Europe/Bucharest') - make_interval(days => $1),
                              'YYYYMMDDHH24MI')
 ORDER BY data_creare, id)SQL";

#undef ANAF_TODAY

}  // namespace

// Only an exact match of one of the two known texts counts as a refusal. An answer that is not an
// object, has no string "eroare", or carries any other text gives None.
Refusal refusalOf(const std::string& answer) {
    const auto json = platform::json::parseBounded(answer);
    if (!json.is_object()) return Refusal::None;
    const auto e = json.find("eroare");
    if (e == json.end() || !e->is_string()) return Refusal::None;
    const std::string text = e->get<std::string>();
    if (text == kExpiredText) return Refusal::Expired;
    if (text == kDailyLimitText) return Refusal::DailyLimit;
    return Refusal::None;
}

// The page goes in as one text parameter and is cast to jsonb in SQL, so the whole page is one
// statement.
void MessageLedger::listed(const std::string& page) { connection_.execParams(kSqlListed, {page}); }

// The count statement returns a row only when the row exists, is not expired and has not reached
// the limit on today's Bucharest date. A row last counted yesterday with 10 downloads restarts at
// 1. When nothing was counted, the code reads the row: no row means the message was never listed,
// so it is inserted with a count of 1 and may be asked for. An expired row gives Expired. Any
// other row has spent the day and is marked `limit`.
MessageLedger::Verdict MessageLedger::asking(const SpvMessage& m) {
    if (PQntuples(
            connection_.execPrepared(kSqlCount, {m.creation, m.id, kDownloadsPerDay}).get()) == 1)
        return Verdict::Ask;
    auto r = connection_.execParams(kSqlStare, {m.creation, m.id});
    if (PQntuples(r.get()) == 0) {
        connection_.execParams(kSqlInsertAsked, {m.creation, m.id, m.type, m.cif});
        return Verdict::Ask;
    }
    if (std::string(PQgetvalue(r.get(), 0, 0)) == "expired") return Verdict::Expired;
    connection_.execParams(kSqlLimitReached, {m.creation, m.id});
    return Verdict::Limit;
}

void MessageLedger::stored(const SpvMessage& m) {
    connection_.execPrepared(kSqlStored, {m.creation, m.id});
}

void MessageLedger::failed(const SpvMessage& m, const std::string& error) {
    connection_.execParams(kSqlFailed, {m.creation, m.id, error});
}

// The full answer is stored as the error text. The DailyLimit branch passes kDownloadsPerDay, so
// the stored count rises to at least the limit even when fewer downloads were counted here.
Refusal MessageLedger::refused(const SpvMessage& m, const std::string& answer) {
    const Refusal refusal = refusalOf(answer);
    switch (refusal) {
        case Refusal::Expired:
            connection_.execParams(kSqlExpired, {m.creation, m.id, answer});
            break;
        case Refusal::DailyLimit:
            connection_.execParams(kSqlLimit, {m.creation, m.id, answer, kDownloadsPerDay});
            break;
        case Refusal::None:
            failed(m, answer);
            break;
    }
    return refusal;
}

// Takes no parameters and may update many rows in one statement.
void MessageLedger::reconcile() { connection_.execParams(kSqlReconcile, {}); }

// The SQL column order differs from Row: column 5 is the error and column 4 is the count, which
// std::stoi parses.
std::vector<MessageLedger::Row> MessageLedger::notStored(int days) {
    auto r = connection_.execParams(kSqlNotStored, {days});
    std::vector<Row> rows;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        auto text = [&](int c) { return std::string(PQgetvalue(r.get(), i, c)); };
        rows.push_back({text(0), text(1), text(2), text(3), text(5), std::stoi(text(4))});
    }
    return rows;
}

}  // namespace data
