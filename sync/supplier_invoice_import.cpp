/*
 * Imports received supplier invoices into the ERP through a stored function on dm.conQor, and
 * keeps their import marks, data_ins_qor and err_ins_qor, in anaf_e_fact_msg_toate and
 * anaf_e_fact_furn_msg. Free helpers put the list in import order, count it, and word the
 * operator's question and the run's summary. SupplierInvoiceImport prepares its statements once,
 * in its constructor. importOne and importAll ask seal_check for a refusal before each call, and
 * importAll then reads the row back to tell an import from a refusal the function recorded. mark
 * and unmark run a statement pair on both tables through update.
 */
#include "sync/supplier_invoice_import.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <tuple>

#include "data/seal_verdicts.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"
#include "sync/seal_check.h"

namespace invoice_import {
namespace {

// clock_timestamp() is the server's clock at the moment each statement runs, so both tables get
// the server's time rather than the client's. The two updates may differ by the moment between
// them.
const char* const kSqlMarcheaza1 =
    "UPDATE anaf_e_fact_msg_toate SET data_ins_qor = clock_timestamp(), err_ins_qor = NULL"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";
const char* const kSqlMarcheaza2 =
    "UPDATE anaf_e_fact_furn_msg SET data_ins_qor = clock_timestamp(), err_ins_qor = NULL"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";
const char* const kSqlDemarcheaza1 =
    "UPDATE anaf_e_fact_msg_toate SET data_ins_qor = NULL, err_ins_qor = NULL"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";
const char* const kSqlDemarcheaza2 =
    "UPDATE anaf_e_fact_furn_msg SET data_ins_qor = NULL, err_ins_qor = NULL"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";
// Fills only the anaf_e_fact_msg_toate rows whose mark is empty, from the matching
// anaf_e_fact_furn_msg row. It never overwrites or clears a mark, and it copies no err_ins_qor.
const char* const kSqlCopyMarks =
    "UPDATE anaf_e_fact_msg_toate t SET data_ins_qor = f.data_ins_qor"
    "  FROM anaf_e_fact_furn_msg f"
    " WHERE f.msg_data_creare = t.msg_data_creare AND f.msg_id = t.msg_id"
    "   AND t.data_ins_qor IS NULL AND f.data_ins_qor IS NOT NULL";
const char* const kSqlOutcome =
    "SELECT data_ins_qor, err_ins_qor FROM anaf_e_fact_msg_toate"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";

// A count of invoices as Romanian says it: "1 factura", "5 facturi", "38 de facturi".
std::string invoices(int n) {
    // One takes the singular; from 20 upward, and at any nonzero multiple of 100, "de" goes before
    // the noun. Traced: 5 gives lastTwo 5, so "5 facturi"; 38 gives "38 de facturi"; 100 gives
    // lastTwo 0, so "100 de facturi"; 112 gives lastTwo 12, so "112 facturi"; 0 gives "0 facturi".
    if (n == 1) return "1 factura";
    const int lastTwo = n % 100;
    return std::to_string(n) +
           (n != 0 && (lastTwo == 0 || lastTwo >= 20) ? " de facturi" : " facturi");
}

// "F12 (Furnizor SRL, 2024-03-01)": the invoice as the operator finds it in the list.
std::string named(const Invoice& invoice) {
    std::string text = invoice.nrDocXml.empty() ? "mesajul " + invoice.msgId : invoice.nrDocXml;
    std::string details = invoice.partenerXml;
    if (invoice.dataDocXml) {
        char day[16];
        std::snprintf(day, sizeof day, "%02u.%02u.%04d",
                      static_cast<unsigned>(invoice.dataDocXml->day()),
                      static_cast<unsigned>(invoice.dataDocXml->month()),
                      static_cast<int>(invoice.dataDocXml->year()));
        details += (details.empty() ? "" : ", ") + std::string(day);
    }
    // Without a document number the text is "mesajul " plus msgId. The date is day.month.year,
    // zero-padded. Parentheses appear only when a partner or a date exists: "F12 (Furnizor SRL,
    // dd.mm.yyyy)", or just "F12".
    return details.empty() ? text : text + " (" + details + ")";
}

// The rule shared by pendingCount and importAll, so the number in the question matches what
// importAll takes from the same list.
bool pending(const Invoice& invoice) { return !invoice.imported && !invoice.hasErpDocument; }

}  // namespace

std::vector<Invoice> inImportOrder(std::vector<Invoice> list) {
    // The "no date" flag comes first in the tuple, so dated invoices (false) sort before undated
    // ones (true). value_or only fills the undated entries so the tuple can be built. Equal dates
    // are ordered by msgDataCreare and then msgId, compared as strings.
    std::stable_sort(list.begin(), list.end(), [](const Invoice& a, const Invoice& b) {
        // no date sorts after every date
        return std::make_tuple(!a.dataDocXml, a.dataDocXml.value_or(platform::pg::Date{}),
                               a.msgDataCreare, a.msgId) <
               std::make_tuple(!b.dataDocXml, b.dataDocXml.value_or(platform::pg::Date{}),
                               b.msgDataCreare, b.msgId);
    });
    return list;
}

int pendingCount(const std::vector<Invoice>& list) {
    return static_cast<int>(std::count_if(list.begin(), list.end(), pending));
}

std::string importAllQuestion(int pendingInvoices, int listed) {
    return "Se importa " + invoices(pendingInvoices) + " afisate (din " + std::to_string(listed) +
           "), in ordinea datei facturii. Sunteti sigur ca doriti importul tuturor facturilor?";
}

// The heading depends only on stoppedBy. The seal section appears only when something was skipped,
// and the untried count only when the run stopped early.
std::string ImportAllSummary::text() const {
    std::string out = stoppedBy.empty() ? "Import terminat." : "Import oprit.";
    out += "\nImportate: " + std::to_string(imported);
    out += "\nDeja importate sau marcate: " + std::to_string(alreadyDone);
    out += "\nRefuzate: " + std::to_string(refused.size());
    for (const auto& r : refused) out += "\n  " + named(r.invoice) + ": " + r.reason;
    if (!sealFailed.empty()) {
        out +=
            "\nSarite, sigiliul ANAF nu a trecut verificarea: " + std::to_string(sealFailed.size());
        for (const auto& r : sealFailed) out += "\n  " + named(r.invoice) + ": " + r.reason;
    }
    if (!stoppedBy.empty())
        out += "\nImportul s-a oprit la ultima eroare; neincercate: " + std::to_string(notTried);
    return out;
}

SupplierInvoiceImport::SupplierInvoiceImport(TdmCon& dm)
    : dm_(dm),
      o_efact_furn_ins_qor_unu_msg_toate_(dm.conQor, "o_efact_furn_ins_qor_unu_msg_toate"),
      PgSQL_UpdMarcheazaDataInsQor1_(dm.conQor, kSqlMarcheaza1),
      PgSQL_UpdMarcheazaDataInsQor2_(dm.conQor, kSqlMarcheaza2),
      PgSQL_UpdDemarcheazaDataInsQor1_(dm.conQor, kSqlDemarcheaza1),
      PgSQL_UpdDemarcheazaDataInsQor2_(dm.conQor, kSqlDemarcheaza2),
      PgSQL_UpdAnafEfactMsgToate_(dm.conQor, kSqlCopyMarks),
      outcome_(dm.conQor, kSqlOutcome) {}

// Sends glUser as the issuer along with the message key. Nothing is read back here; the result
// stays in the row for kSqlOutcome.
void SupplierInvoiceImport::call(const Invoice& invoice) {
    auto& f = o_efact_furn_ins_qor_unu_msg_toate_;
    f.setParam("pemitent", dm_.glUser);
    f.setParam("pmsgdatacreare", invoice.msgDataCreare);
    f.setParam("pmsgid", invoice.msgId);
    f.execute();
}

// The mark is checked before the seal, so a marked invoice is refused without a seal check. Unlike
// pending(), hasErpDocument does not stop the import.
void SupplierInvoiceImport::importOne(const Invoice& invoice) {
    if (invoice.imported) throw Refused(kAlreadyImported);
    if (const std::string refusal = sealRefusal(invoice); !refusal.empty()) throw Refused(refusal);
    call(invoice);
}

std::string SupplierInvoiceImport::sealRefusal(const Invoice& invoice) {
    return seal_check::importRefusal(dm_, invoice.msgDataCreare, invoice.msgId,
                                     seal_check::Table::AllMessages);
}

void SupplierInvoiceImport::markSealChecked(const Invoice& invoice) {
    data::schema::require(dm_.conQor, data::schema::kSealVersion);
    data::SealVerdicts(dm_.conQor).markManual(invoice.msgDataCreare, invoice.msgId, dm_.glUser);
}

void SupplierInvoiceImport::copyMarksFromSupplierTable() { PgSQL_UpdAnafEfactMsgToate_.execute(); }

ImportAllSummary SupplierInvoiceImport::importAll(const std::vector<Invoice>& list,
                                                  ImportProgress& progress) {
    ImportAllSummary summary;
    std::vector<Invoice> todo;
    for (const auto& invoice : inImportOrder(list)) {
        if (pending(invoice))
            todo.push_back(invoice);
        else
            ++summary.alreadyDone;
    }
    const int count = static_cast<int>(todo.size());
    // The int index lets the untried count be derived: with count 10 and a failure at i = 3,
    // notTried is 10 - 3 - 1 = 6, and the failing invoice itself goes to refused.
    for (int i = 0; i < count; ++i) {
        const Invoice& invoice = todo[static_cast<size_t>(i)];
        progress.importing(invoice, i + 1, count);
        try {
            // A failed seal skips the invoice without ending the run. processEvents is called here
            // because continue jumps past the call at the loop's end.
            if (std::string refusal = sealRefusal(invoice); !refusal.empty()) {
                summary.sealFailed.push_back({invoice, std::move(refusal)});
                progress.processEvents();
                continue;
            }
            call(invoice);
            outcome_.close();
            outcome_.setParam("pMsgDataCreare", invoice.msgDataCreare);
            outcome_.setParam("pMsgId", invoice.msgId);
            outcome_.open();
            // The order matters: a missing row first, then a recorded error, then a missing
            // timestamp. Only a set data_ins_qor with no error counts as imported.
            if (outcome_.isEmpty())
                summary.refused.push_back({invoice, "mesajul nu mai exista"});
            else if (!outcome_.field("err_ins_qor").isNull())
                summary.refused.push_back({invoice, outcome_.field("err_ins_qor").asString()});
            else if (outcome_.field("data_ins_qor").isNull())
                summary.refused.push_back({invoice, "nu a fost importata"});
            else
                ++summary.imported;
            outcome_.close();
        } catch (const std::exception& e) {
            outcome_.close();
            summary.refused.push_back({invoice, e.what()});
            // Any exception, whether from the seal check, the call or reading the outcome, ends
            // the whole run after this invoice.
            summary.stoppedBy = e.what();
            summary.notTried = count - i - 1;
            break;
        }
        progress.processEvents();
    }
    return summary;
}

// Both statements take the same key. If the second fails, the first one's change is not undone
// here.
void SupplierInvoiceImport::update(platform::pg::Query& first, platform::pg::Query& second,
                                   const Invoice& invoice, const char* errorPrefix) {
    try {
        for (auto* q : {&first, &second}) {
            q->setParam("pMsgDataCreare", invoice.msgDataCreare);
            q->setParam("pMsgId", invoice.msgId);
            q->execute();
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(errorPrefix + invoice.nrDocXml + " = " + e.what());
    }
}

// Refuses a marked invoice before any statement runs; an invoice with an ERP document can still be
// marked.
void SupplierInvoiceImport::mark(const Invoice& invoice) {
    if (invoice.imported) throw Refused(kAlreadyImported);
    update(PgSQL_UpdMarcheazaDataInsQor1_, PgSQL_UpdMarcheazaDataInsQor2_, invoice,
           "EROARE marcare factura nr. ");
}

void SupplierInvoiceImport::unmark(const Invoice& invoice) {
    update(PgSQL_UpdDemarcheazaDataInsQor1_, PgSQL_UpdDemarcheazaDataInsQor2_, invoice,
           "EROARE demarcare factura nr. ");
}

}  // namespace invoice_import
