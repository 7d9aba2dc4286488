#pragma once
// The import of received supplier invoices into the ERP's purchase documents, one or all at a
// time, and their import marks, held in step in anaf_e_fact_msg_toate and anaf_e_fact_furn_msg.
// It has no widgets: the import screen asks and shows, this does the work on the ERP connection.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pg/query.h"

class TdmCon;

namespace invoice_import {

inline constexpr const char* kAlreadyImported = "Factura este deja importata/marcata in QOR.";

// An action refused by its rule before anything was sent to the database.
class Refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A received invoice as the list showed it: its message key and the values the rules read.
struct Invoice {
    std::string msgDataCreare;
    std::string msgId;
    std::string nrDocXml;         // names the invoice in the errors of marking and unmarking
    bool imported = false;        // data_ins_qor is set: imported or marked
    bool hasErpDocument = false;  // nr_doc_qor is set: an ERP document already matches it
    std::optional<platform::pg::Date> dataDocXml;  // the invoice's date: import-all goes by it
    std::string partenerXml;                       // names the invoice in import-all's summary
};

// The invoices in the order import-all takes them: by invoice date, oldest first, so that the
// ERP's document numbers follow the dates; an invoice without a date last; then as delivered.
std::vector<Invoice> inImportOrder(std::vector<Invoice> invoices);
// The invoices import-all would import: neither imported nor marked nor matched to a document.
int pendingCount(const std::vector<Invoice>& invoices);
// The question before import-all: how many invoices, that they are the ones shown, out of how
// many the list holds.
std::string importAllQuestion(int pending, int listed);

// How an import-all ended, told once at its end.
struct ImportAllSummary {
    struct Refusal {
        Invoice invoice;
        std::string reason;
    };
    int imported = 0;
    int alreadyDone = 0;  // imported, marked or matched to an ERP document before the run
    std::vector<Refusal> refused;
    std::vector<Refusal> sealFailed;  // skipped: ANAF's seal failed and nobody checked them
    std::string stoppedBy;  // the error that ended the run early; empty when it ran to the end
    int notTried = 0;       // the invoices after that error
    std::string text() const;
};

// Where the import of all invoices reports: the invoice it is about to import, and the point
// after each import where the window may repaint.
class ImportProgress {
  public:
    virtual ~ImportProgress() = default;
    // `number` counts from 1 up to `count`, the invoices the run imports.
    virtual void importing(const Invoice&, int /*number*/, int /*count*/) {}
    virtual void processEvents() {}
};

class SupplierInvoiceImport {
  public:
    explicit SupplierInvoiceImport(TdmCon& dm);

    // Imports one invoice through o_efact_furn_ins_qor_unu_msg_toate on behalf of glUser, also
    // when an ERP document matches it already. Refuses with kAlreadyImported, calling nothing, when
    // the invoice is imported or marked, and with a text naming the verdict when ANAF's seal on it
    // failed and the operator did not mark it "verificat manual". An error the function raises is
    // raised as it is; otherwise the outcome is what the function recorded in the row
    // (data_ins_qor, err_ins_qor).
    void importOne(const Invoice& invoice);

    // Copies the marks set in anaf_e_fact_furn_msg (by the legacy screens) into the
    // anaf_e_fact_msg_toate rows that have none.
    void copyMarksFromSupplierTable();

    // Imports, in inImportOrder, every invoice that is neither marked nor matched to an ERP
    // document, skipping (and counting) those whose seal failed unchecked, and tells how each went:
    // imported, or refused with the reason the function recorded in its row. The invoices are taken
    // as they were listed: copy the marks and read the list again first, so marks of the legacy
    // screens count. The first error raised (the connection lost, the message gone) ends the walk
    // there: the summary names it and counts the invoices after it as not tried.
    ImportAllSummary importAll(const std::vector<Invoice>& invoices, ImportProgress& progress);

    // Marks an invoice as imported in both tables with the database server's time and no error.
    // Refuses with kAlreadyImported when it is marked; fails with "EROARE marcare factura nr. " +
    // nrDocXml + " = " + the database's text when an update fails (a first one done stays).
    void mark(const Invoice& invoice);
    // Clears the mark and the error in both tables, whatever the mark was; fails with "EROARE
    // demarcare factura nr. " + nrDocXml + " = " + the database's text.
    void unmark(const Invoice& invoice);

    // The operator's word, after a look at the invoice, that it may be imported whatever its seal:
    // kept with glUser and the time. Needs the schema's seal tables.
    void markSealChecked(const Invoice& invoice);
    // Empty when ANAF's seal lets the invoice through (passed, or marked "verificat manual"); else
    // the refusal naming the verdict. An invoice never checked is checked offline now, from its
    // stored archive, and the verdict kept; a row without an archive has no seal to check.
    std::string sealRefusal(const Invoice& invoice);

  private:
    void call(const Invoice& invoice);
    void update(platform::pg::Query& first, platform::pg::Query& second, const Invoice& invoice,
                const char* errorPrefix);

    TdmCon& dm_;
    platform::pg::StoredProc o_efact_furn_ins_qor_unu_msg_toate_;
    platform::pg::Query PgSQL_UpdMarcheazaDataInsQor1_;
    platform::pg::Query PgSQL_UpdMarcheazaDataInsQor2_;
    platform::pg::Query PgSQL_UpdDemarcheazaDataInsQor1_;
    platform::pg::Query PgSQL_UpdDemarcheazaDataInsQor2_;
    platform::pg::Query PgSQL_UpdAnafEfactMsgToate_;
    platform::pg::Query outcome_;  // the marks the function left in the row
};

}  // namespace invoice_import
