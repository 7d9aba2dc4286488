#pragma once
// The work of the two older supplier-invoice screens, without widgets: the SPV message list by
// period (page by page) or by number of days into an in-memory table, the download of listed
// messages into anaf_e_fact_furn_msg or into a ZIP file, the search, PDF, import and mark actions
// on the database module's shared dsAnafFurnMsg. One object per screen; the screen's access mode
// chooses every ANAF operation it calls, the module's glUseAnafAPI is never read.

#include <stdexcept>
#include <string>
#include <vector>

#include "data/spv_message.h"
#include "platform/memtable/mem_table.h"
#include "platform/pg/query.h"
#include "platform/time/clock.h"

class TdmCon;
class TfProcAnaf;

namespace legacy_invoices {

enum class AccessMode { Certificate, OAuth };

// Texts the screens show.
inline constexpr const char* kNoMessages = "Nu sunt mesaje...";
inline constexpr const char* kNoIdMessage =
    "Id mesaj este null (trebuie sa aveti mesaje in tabela \"Lista Mesaje\")";
inline constexpr const char* kPressSearch = "Apasati butonul \"Cauta\".";
inline constexpr const char* kNotSupplierInvoice = "tip mesaj trebuie sa fie \"FACTURA PRIMITA\"";
inline constexpr const char* kNoXml = "XML ANAF necompletat";
inline constexpr const char* kNoDocumentKind = "Nu se poate deduce tipul de document";

// The in-memory message list: six text fields with the widths the list answer's entries get.
platform::memtable::MemTable messageListTable();
// The list entry of row `row` as a download asks for it.
SpvMessage messageAt(const platform::memtable::MemTable& list, int row);

// Where the work writes its progress lines, and the point between two downloads where the window
// may repaint.
class Log {
  public:
    virtual ~Log() = default;
    virtual void line(const std::string& text) = 0;
    virtual void clear() {}
    virtual void processEvents() {}
};

class SupplierInvoices {
  public:
    SupplierInvoices(TdmCon& dm, TfProcAnaf& anaf, AccessMode mode);
    AccessMode mode() const { return mode_; }

    // The list by period: empties `list`, then asks page 1, 2, ... up to the page count each
    // answer reports. An answer with "eroare" stops with "eroare=" + its text (the rows of the
    // pages before stay); another status than 200 adds "StatusCode=" + code and goes on with the
    // next page. Only received invoices are kept.
    void listByPeriod(platform::memtable::MemTable& list, const std::string& urlMod,
                      platform::time::LocalDateTime start, platform::time::LocalDateTime end,
                      Log& log);
    // The list by number of days, appended to `list` (not emptied first). Another status than 200
    // adds the "StatusCode=", "StatusText=" and "ListaMesaje=" lines and returns false.
    bool listByDays(platform::memtable::MemTable& list, const std::string& urlMod,
                    const std::string& nrZile, Log& log);

    // Downloads each message, in the order given, into anaf_e_fact_furn_msg. A failing one is one
    // line and the walk goes on; a message the table already holds adds no line. Afterwards
    // dsAnafFurnMsg is read again (opened with its last period when it was closed). Returns how
    // many were stored.
    int downloadAll(const std::string& urlMod, const std::vector<SpvMessage>& messages, Log& log);
    // Writes one message's archive to `file`; nothing is stored.
    void downloadToFile(const std::string& urlMod, const SpvMessage& message,
                        const std::string& file, Log& log);

    // dsAnafFurnMsg for the days from `start` to `end`: refreshed when open, else opened.
    void search(platform::pg::Date start, platform::pg::Date end);
    // The period dsAnafFurnMsg opens with when no screen has given it one yet, so that what a
    // download stored shows before the first search.
    void setDefaultPeriod(platform::pg::Date start, platform::pg::Date end);
    void refreshStored();

    // Renders the invoice of row `row` of dsAnafFurnMsg (-1: none) through ANAF and returns the
    // PDF's path. Refuses, calling nothing, a missing row, a message that is no received invoice,
    // one without XML and one whose document kind the database could not tell.
    std::string renderPdf(int row);
    // The message XML, the archive and the upload index of a row; refused without a row.
    std::string xmlOf(int row) const;
    std::string indexOf(int row) const;
    platform::pg::Bytes zipOf(int row) const;

    // The stored functions for row `row` of dsAnafFurnMsg, each followed by reading the query
    // again when it is open (also after a failure of the import of one, whose error is raised
    // afterwards). The functions refuse what is not theirs to do; before them, ANAF's seal stops
    // the import of an invoice whose seal failed, and the refusal is recorded in its row as the
    // functions record theirs. importAll imports, in the order of their keys, every invoice
    // neither imported nor marked; one refused or failing keeps its reason, the others still go.
    void importOne(int row);
    void mark(int row);
    void importAll();

  private:
    // One invoice through the import function; with `checkSeal`, a failed seal stops it first.
    void importInvoice(const platform::pg::Value& dataCreare, const platform::pg::Value& id,
                       bool checkSeal);
    const platform::pg::Value& stored(int row, const char* field) const;
    platform::pg::Value keyOf(int row, const char* field) const;  // NULL without that row
    void refreshIfOpen();
    void requireRow(int row) const;

    TdmCon& dm_;
    TfProcAnaf& anaf_;
    AccessMode mode_;
};

}  // namespace legacy_invoices
