#pragma once
// Where a downloaded SPV message is written, one store per download family. Each statement runs
// on the module's ERP connection and commits by itself.

#include <string>

#include "data/spv_message.h"

class TdmCon;

namespace data {

// Why a row was not inserted: the database's error text (empty when it was stored), and whether
// the refusal was a row with the same key already stored, which a concurrent run causes and which
// is benign.
struct InsertRefusal {
    std::string text;
    bool alreadyStored = false;
};

// The message through the stored function o_anaf_e_fact_msg_ins (message XML, signature,
// archive and the list fields). An error of the call reaches the caller.
void storeMesaj(TdmCon& dm, const SpvMessage& message, const SpvArchive& archive);

// One row in anaf_e_fact_furn_msg (supplier invoices; the signature is not kept). Returns no
// text, or the database's error text when the insert failed (a row with the same key exists, a
// value it refuses): the caller tells a stored message from one not stored. A lost connection is
// raised (platform::pg::ConnectionError).
InsertRefusal storeMesajFurn(TdmCon& dm, const SpvMessage& message, const SpvArchive& archive);

// One row in anaf_e_fact_msg_toate, then o_anaf_e_fact_msg_ins. Returns as storeMesajFurn; when
// the insert failed the function is not called. An error of the function is ignored: the row is
// what marks the message as fetched, and it stays.
InsertRefusal storeMesajToate(TdmCon& dm, const SpvMessage& message, const SpvArchive& archive);

}  // namespace data
