/*
 * Carries out the supplier-invoice screens' work against ANAF and the database module. It lists
 * SPV messages into an in-memory table, downloads them, and acts on rows of the shared
 * dsAnafFurnMsg query. Every ANAF call chooses its OAuth twin or its certificate variant from the
 * mode fixed at construction. Row actions go through requireRow or keyOf before reading stored
 * fields, so a closed query or a row outside it is either refused with kPressSearch or passed to
 * the stored functions as NULL keys. Imports ask seal_check first, and each import or mark ends by
 * re-reading dsAnafFurnMsg when it is open.
 */
#include "sync/legacy_supplier_invoices.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"
#include "platform/json/bounded_parse.h"
#include "sync/seal_check.h"

namespace legacy_invoices {
namespace {

// Keys of every stored message whose data_ins_qor is still NULL, ordered by creation date and then
// id, so importAll goes through them oldest first.
constexpr const char* kSqlPending =
    "SELECT msg_data_creare, msg_id FROM anaf_e_fact_furn_msg WHERE data_ins_qor IS NULL"
    " ORDER BY msg_data_creare, msg_id";
// The refusal in the row, where the import functions record theirs.
constexpr const char* kSqlNoteRefusal =
    "SELECT o_efact_noteaza_import(:pMsgDataCreare, :pMsgId, :pError)";

// "numar_total_pagini" as a number or as decimal text; an answer without a usable count is one
// page, so a malformed answer ends the walk instead of repeating it.
int pageCount(const nlohmann::json& answer) {
    const auto pages = answer.find("numar_total_pagini");
    if (pages == answer.end()) return 1;
    if (pages->is_number_integer()) return pages->get<int>();
    if (pages->is_string()) {
        const std::string text = pages->get<std::string>();
        try {
            size_t used = 0;
            // std::stoi throws on text with no leading digits or a value beyond int, which falls
            // through to one page. A partial parse such as "4a" sets used to 1 of 2 characters and
            // also gives one page, while "12" gives 12.
            const int n = std::stoi(text, &used);
            if (used == text.size()) return n;
        } catch (const std::exception&) {
        }
    }
    return 1;
}

// Renders a JSON value for an error line. Null becomes empty text and a string loses its quotes.
// Anything else becomes its JSON dump, so the number 5 gives "5".
std::string text(const nlohmann::json& value) {
    if (value.is_null()) return {};
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

platform::memtable::MemTable messageListTable() {
    // messageAt reads rows back by these same column names, so renaming one here means renaming it
    // there too.
    return platform::memtable::MemTable({{"data_creare", 50},
                                         {"cif", 50},
                                         {"id_solicitare", 50},
                                         {"detalii", 1000},
                                         {"tip", 50},
                                         {"id", 50}});
}

SpvMessage messageAt(const platform::memtable::MemTable& list, int row) {
    // The braces fill SpvMessage in its member order: id, id_solicitare, cif, detalii, tip,
    // data_creare. Reordering either side would swap fields without any error.
    return {list.value(row, "id"),  list.value(row, "id_solicitare"),
            list.value(row, "cif"), list.value(row, "detalii"),
            list.value(row, "tip"), list.value(row, "data_creare")};
}

SupplierInvoices::SupplierInvoices(TdmCon& dm, TfProcAnaf& anaf, AccessMode mode)
    : dm_(dm), anaf_(anaf), mode_(mode) {}

void SupplierInvoices::listByPeriod(platform::memtable::MemTable& list, const std::string& urlMod,
                                    platform::time::LocalDateTime start,
                                    platform::time::LocalDateTime end, Log& log) {
    const bool api = mode_ == AccessMode::OAuth;
    list.close();
    // pages starts at 1 and each good answer replaces it, and the loop condition re-reads it on
    // every pass. If page 1 reports 3 pages, the walk goes on to pages 2 and 3.
    int pages = 1;
    for (int page = 1; page <= pages; ++page) {
        const std::string nrPag = std::to_string(page);
        const AnafReply reply =
            api ? anaf_.GetListaMesajeCuPagApi(urlMod, start, end, dm_.glEuCuiNum, nrPag)
                : anaf_.GetListaMesajeCuPag(urlMod, start, end, dm_.glEuCuiNum, nrPag);
        if (reply.statusCode != 200) {
            log.line("StatusCode=" + std::to_string(reply.statusCode));
            // A failed page keeps the count learned so far. If page 1 itself fails, pages stays 1
            // and the walk ends with an empty list.
            continue;
        }
        const auto answer = platform::json::parseBounded(reply.content);
        // Only the first 500 characters of the reply go into the error text.
        if (answer.is_discarded() || !answer.is_object())
            throw std::runtime_error("Raspunsul ANAF nu este un obiect JSON: " +
                                     reply.content.substr(0, 500));
        if (const auto e = answer.find("eroare"); e != answer.end())
            throw std::runtime_error("eroare=" + text(*e));
        // Each page's count replaces the previous one, so a later answer reporting fewer pages
        // ends the walk sooner.
        pages = pageCount(answer);
        // Appends this page's entries; list was closed only once, before the loop, so the rows of
        // earlier pages stay.
        TfProcAnaf::ListaMesajeToDs(reply.content, "Furn", list);
    }
}

bool SupplierInvoices::listByDays(platform::memtable::MemTable& list, const std::string& urlMod,
                                  const std::string& nrZile, Log& log) {
    const AnafReply reply = mode_ == AccessMode::OAuth
                                ? anaf_.GetListaMesajeApi(urlMod, nrZile, dm_.glEuCuiNum)
                                : anaf_.GetListaMesaje(urlMod, nrZile, dm_.glEuCuiNum);
    if (reply.statusCode != 200) {
        log.line("StatusCode=" + std::to_string(reply.statusCode));
        log.line("StatusText=" + reply.statusText);
        log.line("ListaMesaje=" + reply.content);
        return false;
    }
    // Unlike listByPeriod, list is not closed first, so a second call adds to the rows already
    // there.
    TfProcAnaf::ListaMesajeToDs(reply.content, "Furn", list);
    return true;
}

int SupplierInvoices::downloadAll(const std::string& urlMod,
                                  const std::vector<SpvMessage>& messages, Log& log) {
    const bool api = mode_ == AccessMode::OAuth;
    // Clearing first leaves only this run's lines in the log.
    log.clear();
    int stored = 0;
    for (const auto& message : messages) {
        // The file member is empty here, while downloadToFile passes a path.
        const SpvDownload d{urlMod, message, {}};
        try {
            const GetMesajResult r =
                api ? anaf_.GetMesajFurnApi(d, true) : anaf_.GetMesajFurn(d, true);
            if (r.statusCode == 200) {
                // a message the table holds already is refused by its key, and says nothing
                if (r.errLaINS.empty()) {
                    log.line("S-a preluat mesajul. Id=" + message.id);
                    ++stored;
                }
            } else {
                log.line("StatusCode=" + std::to_string(r.statusCode));
                log.line("StatusText=" + r.statusText);
            }
        } catch (const std::exception& e) {
            log.line("Id=" + message.id + ", err=" + e.what());
        }
        log.processEvents();
    }
    // refreshStored opens the query when it is closed, so what was stored shows even before any
    // search.
    refreshStored();
    return stored;
}

void SupplierInvoices::downloadToFile(const std::string& urlMod, const SpvMessage& message,
                                      const std::string& file, Log& log) {
    const SpvDownload d{urlMod, message, file};
    const GetMesajResult r =
        mode_ == AccessMode::OAuth ? anaf_.GetMesajFurnApi(d, false) : anaf_.GetMesajFurn(d, false);
    if (r.statusCode == 200) {
        log.line("S-a preluat fisierul \"" + file + "\"");
    } else {
        log.line("StatusCode=" + std::to_string(r.statusCode));
        log.line("StatusText=" + r.statusText);
    }
}

void SupplierInvoices::search(platform::pg::Date start, platform::pg::Date end) {
    dm_.dsAnafFurnMsg.setParam("pDataIncep", start);
    dm_.dsAnafFurnMsg.setParam("pDataSfarsit", end);
    refreshStored();
}

void SupplierInvoices::setDefaultPeriod(platform::pg::Date start, platform::pg::Date end) {
    auto& q = dm_.dsAnafFurnMsg;
    // If either parameter is already set, a period was given, and both are left untouched.
    if (!q.param("pDataIncep").isNull() || !q.param("pDataSfarsit").isNull()) return;
    q.setParam("pDataIncep", start);
    q.setParam("pDataSfarsit", end);
}

void SupplierInvoices::refreshIfOpen() {
    if (dm_.dsAnafFurnMsg.isOpen()) dm_.dsAnafFurnMsg.refresh();
}

void SupplierInvoices::refreshStored() {
    auto& q = dm_.dsAnafFurnMsg;
    if (q.isOpen())
        q.refresh();
    else
        q.open();
}

// There is no bounds check here, so callers run requireRow or keyOf first. A field name the query
// lacks depends on columnIndex.
const platform::pg::Value& SupplierInvoices::stored(int row, const char* field) const {
    const auto& q = dm_.dsAnafFurnMsg;
    return q.row(row)[static_cast<size_t>(q.columnIndex(field))];
}

// Returns an empty Value, NULL, instead of throwing for a closed query or an out-of-range row,
// such as row -1 when nothing is selected.
platform::pg::Value SupplierInvoices::keyOf(int row, const char* field) const {
    const auto& q = dm_.dsAnafFurnMsg;
    // without a row the function is called all the same, and says the message does not exist
    if (!q.isOpen() || row < 0 || row >= q.rowCount()) return {};
    return stored(row, field);
}

void SupplierInvoices::requireRow(int row) const {
    const auto& q = dm_.dsAnafFurnMsg;
    if (!q.isOpen() || row < 0 || row >= q.rowCount()) throw std::runtime_error(kPressSearch);
}

std::string SupplierInvoices::renderPdf(int row) {
    requireRow(row);
    // Each check throws before any ANAF call, in this order: message type, XML, document kind. A
    // row failing several is reported by the first.
    if (stored(row, "msg_tip").asString() != "FACTURA PRIMITA")
        throw std::runtime_error(kNotSupplierInvoice);
    const std::string xml = stored(row, "msg_xml").asString();
    if (xml.empty()) throw std::runtime_error(kNoXml);
    const auto& kind = stored(row, "tip_doc_xml");
    if (kind.isNull()) throw std::runtime_error(kNoDocumentKind);
    const std::string index = stored(row, "msg_index_incarcare").asString();
    // The Transformare call fills file as an output argument; it comes back empty if the call
    // leaves it unset.
    std::string file;
    if (mode_ == AccessMode::OAuth)
        anaf_.Transformare_xml_eFact_pdfApi(xml, index, kind.asString(), file);
    else
        anaf_.Transformare_xml_eFact_pdf(xml, index, kind.asString(), file);
    return file;
}

std::string SupplierInvoices::xmlOf(int row) const {
    requireRow(row);
    return stored(row, "msg_xml").asString();
}

std::string SupplierInvoices::indexOf(int row) const {
    requireRow(row);
    return stored(row, "msg_index_incarcare").asString();
}

platform::pg::Bytes SupplierInvoices::zipOf(int row) const {
    requireRow(row);
    return stored(row, "msg_zip").asBytes();
}

void SupplierInvoices::importInvoice(const platform::pg::Value& dataCreare,
                                     const platform::pg::Value& id, bool checkSeal) {
    // The seal check is skipped when either key is NULL or the caller asks for none. The import
    // function then gets the keys as they are.
    if (checkSeal && !dataCreare.isNull() && !id.isNull()) {
        const std::string refusal = seal_check::importRefusal(
            dm_, dataCreare.asString(), id.asString(), seal_check::Table::SupplierMessages);
        if (!refusal.empty()) {
            // The refusal is recorded through o_efact_noteaza_import on conQor and the import
            // function is not called. open runs the SELECT and close releases it.
            platform::pg::Query note(dm_.conQor, kSqlNoteRefusal);
            note.setParam("pMsgDataCreare", dataCreare);
            note.setParam("pMsgId", id);
            note.setParam("pError", refusal);
            note.open();
            note.close();
            return;
        }
    }
    auto& f = dm_.o_efact_furn_ins_qor_unu;
    // Clearing first keeps parameters from an earlier call from carrying over.
    f.clearParams();
    f.setParam("pemitent", dm_.glUser);
    f.setParam("pmsgdatacreare", dataCreare);
    f.setParam("pmsgid", id);
    f.execute();
}

void SupplierInvoices::importOne(int row) {
    // The exception is held so the refresh below still runs, and it is rethrown afterwards.
    std::exception_ptr failure;
    try {
        // an invoice imported already goes to the function, which says so
        importInvoice(keyOf(row, "msg_data_creare"), keyOf(row, "msg_id"),
                      keyOf(row, "data_ins_qor").isNull());
    } catch (...) {
        failure = std::current_exception();
    }
    refreshIfOpen();  // the row shows what was recorded, also after an error
    if (failure) std::rethrow_exception(failure);
}

void SupplierInvoices::mark(int row) {
    // The keys of a missing row go as NULL, which leaves the refusal to
    // o_efact_furn_marcheaza_ins_qor.
    auto& f = dm_.o_efact_furn_marcheaza_ins_qor;
    f.clearParams();
    f.setParam("pmsgdatacreare", keyOf(row, "msg_data_creare"));
    f.setParam("pmsgid", keyOf(row, "msg_id"));
    f.execute();
    refreshIfOpen();
}

void SupplierInvoices::importAll() {
    // One invoice at a time instead of the database's import of all, which knows no seals.
    platform::pg::Query pending(dm_.conQor, kSqlPending);
    pending.open();
    // Keys are copied out and the pending query is closed before any import runs.
    std::vector<std::pair<platform::pg::Value, platform::pg::Value>> keys;
    for (int i = 0; i < pending.rowCount(); ++i)
        keys.emplace_back(pending.row(i)[0], pending.row(i)[1]);
    pending.close();
    std::exception_ptr failure;
    try {
        // The first exception ends this loop and later keys wait for a later run. A seal refusal
        // returns normally, so the loop goes on past it.
        for (const auto& [dataCreare, id] : keys) importInvoice(dataCreare, id, true);
    } catch (...) {
        failure = std::current_exception();
    }
    refreshIfOpen();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace legacy_invoices
