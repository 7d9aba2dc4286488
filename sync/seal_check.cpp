/*
 * Finds a stored message's archive and judges its ANAF seal, offline from the archive or through
 * ANAF's validation call. It then turns the verdict into the text that stops an import.
 * importRefusal for a key first looks for a kept verdict when the schema has the seal tables.
 * Otherwise it checks the stored archive offline and keeps the new verdict when it can. In
 * importRefusal, a non-empty checkedBy on a state that did not pass lets the import through.
 */
#include "sync/seal_check.h"

#include "anaf/u_fProcAnaf.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"
#include "platform/pg/query.h"

namespace seal_check {
namespace {

// An id alone may match several creation dates; the newest one is taken.
constexpr const char* kSqlById =
    "SELECT msg_data_creare, msg_id, msg_zip FROM anaf_e_fact_msg_toate WHERE msg_id = :pMsgId"
    " ORDER BY msg_data_creare DESC LIMIT 1";
constexpr const char* kSqlByKey =
    "SELECT msg_data_creare, msg_id, msg_zip FROM anaf_e_fact_msg_toate"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";
constexpr const char* kSqlSupplierByKey =
    "SELECT msg_data_creare, msg_id, msg_zip FROM anaf_e_fact_furn_msg"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";

// Reads only the first row. A NULL archive becomes empty text, which importRefusal treats as
// having no seal to check.
std::optional<StoredArchive> first(platform::pg::Query& q) {
    q.open();
    if (q.isEmpty()) return std::nullopt;
    const auto bytes =
        q.field("msg_zip").isNull() ? platform::pg::Bytes{} : q.field("msg_zip").asBytes();
    StoredArchive a{q.field("msg_data_creare").asString(), q.field("msg_id").asString(),
                    std::string(bytes.begin(), bytes.end())};
    q.close();
    return a;
}

}  // namespace

std::optional<StoredArchive> findById(TdmCon& dm, const std::string& id) {
    platform::pg::Query q(dm.conQor, kSqlById);
    q.setParam("pMsgId", id);
    return first(q);
}

std::optional<StoredArchive> find(TdmCon& dm, const std::string& dataCreare, const std::string& id,
                                  Table table) {
    platform::pg::Query q(dm.conQor, table == Table::AllMessages ? kSqlByKey : kSqlSupplierByKey);
    q.setParam("pMsgDataCreare", dataCreare);
    q.setParam("pMsgId", id);
    return first(q);
}

anaf::seal::Result checkOnline(TfProcAnaf& anaf, bool api, const std::string& zip) {
    using anaf::seal::Verdict;
    const auto parts = anaf::seal::sealedParts(zip);
    // sealedParts already returns a verdict for an archive it cannot split, so ANAF is not asked.
    if (const auto* verdict = std::get_if<anaf::seal::Result>(&parts)) return *verdict;
    const auto& sealed = std::get<anaf::seal::SealedParts>(parts);
    const auto answer =
        TfProcAnaf::sealAnswerOf(anaf.ValidareSemnatura(api, sealed.document, sealed.signature));
    if (answer.valid) return {Verdict::Valid, {}};
    return {Verdict::Invalid, "ANAF: " + answer.msg};
}

data::SealVerdict verdictRow(const StoredArchive& message, const anaf::seal::Result& result,
                             const char* mode) {
    return {message.dataCreare, message.id, anaf::seal::code(result.verdict), result.reason, mode};
}

std::string importRefusal(const data::SealState& state) {
    const auto verdict = anaf::seal::verdictOf(state.verdict);
    // A verdict text that verdictOf does not recognise counts as not passed.
    if (verdict && anaf::seal::passed(*verdict)) return {};
    if (!state.checkedBy.empty()) return {};
    return "Factura nu se importa: sigiliul ANAF este " + state.verdict +
           (state.reason.empty() ? "" : " (" + state.reason + ")") +
           ". Verificati factura si marcati-o \"verificat manual\" pentru a o importa.";
}

std::string importRefusal(TdmCon& dm, const std::string& dataCreare, const std::string& id,
                          Table table) {
    // A database without the seal's tables still gets the check, only not kept.
    const bool kept = data::schema::currentVersion(dm.conQor) >= data::schema::kSealVersion;
    data::SealVerdicts verdicts(dm.conQor);
    std::optional<data::SealState> state;
    if (kept) state = verdicts.of(dataCreare, id);
    if (!state) {
        const auto message = find(dm, dataCreare, id, table);
        // A message gone is the import function's to report.
        if (!message || message->zip.empty()) return {};
        const auto result = anaf::seal::checkArchive(message->zip, message->dataCreare,
                                                     anaf::seal::Trust::fromEnvironment());
        const auto row = verdictRow(*message, result, data::kSealOffline);
        if (kept) verdicts.store({row});
        // The fresh verdict decides the import even when it could not be kept.
        state = data::SealState{row.verdict, row.reason, row.mode, {}, {}};
    }
    return importRefusal(*state);
}

}  // namespace seal_check
