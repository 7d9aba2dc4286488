#pragma once
// The ledger of SPV messages (tarvelo.registru_mesaje): every message the retrieval has seen
// listed and what became of it. The run tells it what happened at fixed points (listed, asking,
// refused, failed, stored); the rules of which message may be asked for live here: one that ANAF
// no longer serves (60 days past) is never asked for again, and one that has spent ANAF's 10
// downloads of the day waits for the next day (Bucharest time, as ANAF counts).
// Each call is one statement committed on its own; a run stopped anywhere leaves no row claiming
// a message stored that is not, and reconcile() marks the rows whose message was stored just
// before the stop.

#include <string>
#include <vector>

#include "data/spv_message.h"

namespace platform::pg {
class Connection;
}

namespace data {

inline constexpr int kDownloadsPerDay = 10;
// ANAF's "eroare" texts for a download it refuses.
inline constexpr const char* kExpiredText =
    "Fisierul nu mai poate fi descarcat pentru ca a trecut perioada de 60 de zile in care este "
    "disponibil";
inline constexpr const char* kDailyLimitText =
    "S-au facut deja 10 descarcari de mesaj in cursul zilei";

// What ANAF's answer to a download says about the message.
enum class Refusal {
    None,        // not one of the two texts
    Expired,     // no longer served, for good
    DailyLimit,  // no more downloads of it today
};
// Reads the "eroare" of a download's JSON answer.
Refusal refusalOf(const std::string& answer);

class MessageLedger {
  public:
    explicit MessageLedger(platform::pg::Connection& connection) : connection_(connection) {}

    // A list page as ANAF sent it: each entry of its "mesaje" is recorded or seen again; those
    // the ERP already holds become `stored`.
    void listed(const std::string& page);

    enum class Verdict { Ask, Expired, Limit };
    // Before a download: whether the message may be asked for. When it may, the download is
    // counted against the day at once, so that a run stopped after the request still counts it.
    Verdict asking(const SpvMessage& message);
    // The message was stored.
    void stored(const SpvMessage& message);
    // The download or the insert failed for a reason of its own.
    void failed(const SpvMessage& message, const std::string& error);
    // ANAF answered the download with an error: one of its two texts sets `expired` or `limit`,
    // any other is a failure. Returns which.
    Refusal refused(const SpvMessage& message, const std::string& answer);
    // Rows whose message the ERP holds are `stored`, whatever a stopped run left in them.
    void reconcile();

    struct Row {
        std::string id, tip, dataCreare, stare, ultimaEroare;
        int descarcariAzi = 0;  // on ANAF's current day
    };
    // The rows not `stored` of messages created in the last `days` days, oldest first.
    std::vector<Row> notStored(int days);

  private:
    platform::pg::Connection& connection_;
};

}  // namespace data
