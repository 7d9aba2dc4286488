#pragma once
// The SPV retrieval run: every message of the company from the last 60 days that the ERP does not
// hold yet is listed page by page, downloaded with its ZIP and XML, stored, and afterwards the
// invoice values are derived and the new messages copied into the older tables.
// It has no widgets: the retrieval screen gives it memo boxes, the sync command gives it streams.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "anaf/anaf_seal.h"
#include "data/message_ledger.h"
#include "data/seal_verdicts.h"
#include "platform/pg/query.h"
#include "platform/time/clock.h"
#include "sync/retrieval_progress.h"

class TdmCon;
class TfProcAnaf;

namespace retrieval {

class DownloadPool;

// Where the run writes: the summary log, the detailed log, the point where the window may be
// served (after each page read and each message), how far the run is, and whether the operator
// asked it to stop.
class RunLog {
  public:
    virtual ~RunLog() = default;
    virtual void summary(const std::string& line) = 0;
    virtual void detail(const std::string& line) = 0;
    virtual void clearSummary() {}
    virtual void processEvents() {}
    virtual void progress(const Progress&) {}
    // Asked after each message: true ends the run after the message in hand; what was stored
    // stays and the closing statements run.
    virtual bool stopRequested() { return false; }
    // A listed message that could not be stored, with the reason the logs give.
    virtual void messageFailed(const std::string& /*messageId*/, const std::string& /*reason*/) {}
};

// Another run holds the company's run lock (in this process or another one): nothing was done.
class RunInProgress : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ANAF refused the first list page: the access used has no rights in SPV for the company's tax
// id. The text names the tax id and the access (certificate serial or OAuth client).
class NoSpvRights : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What became of the messages a run listed: already stored, stored now, failed, postponed (the
// day's downloads spent), expired (no longer served).
struct Completeness {
    long long listed = 0, held = 0, fetched = 0, failed = 0, postponed = 0, expired = 0;
    // Of those fetched, by type: received and sent invoices, error reports, buyer's messages.
    long long received = 0, sent = 0, errors = 0, messages = 0;
};
// "Mesaje listate N, deja in baza H, preluate S, esuate F, amanate P, expirate E"
std::string completenessText(const Completeness& c);
// "Facturi primite N, facturi trimise N, erori N, mesaje N"
std::string fetchedByTypeText(const Completeness& c);

// The line of a run the operator stopped.
std::string stoppedText(long long fetched);

struct RunOptions {
    // ANAF answers a period without any message with an "eroare" on the first page. The window
    // shows it as an error; a nightly job takes it as a run with nothing new.
    bool emptyPeriodIsNothingNew = false;
};

class SpvRetrievalRun {
  public:
    SpvRetrievalRun(TdmCon& dm, TfProcAnaf& anaf, RunLog& log, RunOptions options = {});

    // Lists the period page by page, downloads what is new, then runs the statements that
    // derive the other tables from what was fetched. A failure of the list raises (the caller shows
    // it) and skips the derivation steps; everything stored before stays stored. So do a lost
    // database connection and a run of refused downloads (ANAF no longer accepts the token or the
    // certificate). Only one run per company at a time: a second one raises RunInProgress.
    // Returns the fetched count.
    int run();

    // Messages of the run that were neither stored nor found stored already: failed downloads and
    // inserts the database refused. Postponed and expired messages are not among them.
    int notFetched() const { return notFetched_; }
    // The operator stopped the run before its end.
    bool stopped() const { return stopped_; }
    const Completeness& completeness() const { return counts_; }

  private:
    void both(const std::string& line);  // summary, then detail
    int listAndDownload(platform::time::LocalDateTime start, platform::time::LocalDateTime end);
    // `pool` fetches several archives at once; none: one after the other on this thread.
    void downloadNewMessages(int& fetched, ProgressTracker& progress, DownloadPool* pool);
    void failed(const std::string& line, const SpvMessage& message);
    void postponed(const SpvMessage& message);
    void expired(const SpvMessage& message);
    void openLedger();
    // Tells the ledger; a ledger that fails is left for the rest of the run (the retrieval goes
    // on without it), a lost connection is raised.
    template <class Call>
    void tell(Call call);
    std::string accessText();
    // ANAF's seal on each new supplier invoice, checked offline from the archive just stored
    // (no call) and kept a page at a time; a run on an older schema or with an unreadable trust
    // file says so once and goes on without it.
    void openSeals();
    void checkSeal(const SpvMessage& message, const std::string& zip);
    void keepSeals();
    void runStatement(const char* label, std::initializer_list<const char*> statements);

    TdmCon& dm_;
    TfProcAnaf& anaf_;
    RunLog& log_;
    RunOptions options_;
    platform::pg::StoredProc o_efact_umplu_msg_;
    platform::pg::Query dsTempListaMesaje_;
    std::optional<data::MessageLedger> ledger_;
    Completeness counts_;
    std::optional<anaf::seal::Trust> sealTrust_;  // set while seals are checked
    std::vector<data::SealVerdict> seals_;        // of the page, not kept yet
    struct SealCounts {
        long long checked = 0, passed = 0, invalid = 0, absent = 0;
    } sealCounts_;
    int notFetched_ = 0;
    int refusedInARow_ = 0;
    bool stopped_ = false;
};

// Downloads refused for access (401, 403) one after the other that stop the run.
inline constexpr int kRefusalsThatStopTheRun = 3;

// ANAF's answer to a list for a tax id the access has no rights for: this text, then the tax id.
inline constexpr const char* kNoRightsText = "Nu aveti drept in SPV pentru CIF";

// ANAF's answer for a period without messages.
inline constexpr const char* kEmptyPeriodText = "Nu exista mesaje in intervalul selectat";

// What the run reads of a list page: "numar_total_pagini" (a number or decimal text), the list's
// "numar_total_inregistrari" when it has a usable one, and how many entries "mesaje" holds.
struct ListPage {
    int pageCount = 0;
    std::optional<long long> total;
    long long entries = 0;
};

// Reads a list page and fails on "eroare", on a missing page count, and on a page whose "mesaje"
// is missing or not an array (its messages would be skipped unseen); `operation` names the list
// operation in the error texts.
ListPage readListPage(const std::string& content, const std::string& operation);
int pageCountOf(const std::string& content, const std::string& operation);

}  // namespace retrieval
