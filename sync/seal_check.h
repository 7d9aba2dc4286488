#pragma once
// ANAF's seal on a stored message, checked offline from its stored archive or online by ANAF's
// validation service, and the verdict kept. No widgets: the retrieval, the import and
// tarvelo-anaf's verify command use it.

#include <optional>
#include <string>

#include "anaf/anaf_seal.h"
#include "data/seal_verdicts.h"

class TdmCon;
class TfProcAnaf;

namespace seal_check {

// A stored message's key and archive.
struct StoredArchive {
    std::string dataCreare, id, zip;
};
// Where a message is stored: the list of every message, or the older screens' table of received
// invoices.
enum class Table { AllMessages, SupplierMessages };

// The newest stored message with this SPV id; nothing when the ERP holds none.
std::optional<StoredArchive> findById(TdmCon& dm, const std::string& id);
// The stored message of this key; nothing when `table` holds none.
std::optional<StoredArchive> find(TdmCon& dm, const std::string& dataCreare, const std::string& id,
                                  Table table = Table::AllMessages);

// ANAF's own verdict on the archive's seal, asked in the access mode `api` (inside the
// process's pacing, as every call). An archive without a signature is Absent and asks nothing.
// A refused or unreadable answer raises.
anaf::seal::Result checkOnline(TfProcAnaf& anaf, bool api, const std::string& zip);

data::SealVerdict verdictRow(const StoredArchive& message, const anaf::seal::Result& result,
                             const char* mode);

// "Factura nu se importa: sigiliul ANAF este invalid (motiv). ..." for a state that stops the
// import; empty for one that lets it through (a passed seal, or the operator's mark).
std::string importRefusal(const data::SealState& state);

// The same for a stored message: from the verdict kept for it, else from an offline check of its
// archive in `table` now (kept when the database has the seal's tables). A row without an
// archive was not downloaded here and has no seal to look at: empty.
std::string importRefusal(TdmCon& dm, const std::string& dataCreare, const std::string& id,
                          Table table);

}  // namespace seal_check
