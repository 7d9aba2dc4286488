#pragma once
// The SPV retrieval run: every message of the company from the last 60 days that the ERP does not
// hold yet is listed page by page, downloaded with its ZIP and XML, stored, and afterwards the
// invoice values are derived and the new messages copied into the older tables.
// It has no widgets: the retrieval screen gives it memo boxes, the sync command gives it streams.

#include <optional>
#include <string>

#include "platform/pg/query.h"
#include "platform/time/clock.h"
#include "sync/retrieval_progress.h"

class TdmCon;
class TfProcAnaf;

namespace retrieval {

// Where the run writes: the summary log, the detailed log, the point where the window may
// repaint (once per page), and how far the run is (after each page read and each message).
class RunLog {
  public:
    virtual ~RunLog() = default;
    virtual void summary(const std::string& line) = 0;
    virtual void detail(const std::string& line) = 0;
    virtual void clearSummary() {}
    virtual void processEvents() {}
    virtual void progress(const Progress&) {}
};

class SpvRetrievalRun {
  public:
    SpvRetrievalRun(TdmCon& dm, TfProcAnaf& anaf, RunLog& log);

    // Lists the period page by page, downloads what is new, then runs the statements that
    // derive the other tables from what was fetched. A failure of the list raises (the caller shows
    // it) and skips the derivation steps; everything stored before stays stored. Returns the
    // fetched count.
    int run();

  private:
    void both(const std::string& line);  // summary, then detail
    int listAndDownload(platform::time::LocalDateTime start, platform::time::LocalDateTime end);
    void downloadNewMessages(int& fetched, ProgressTracker& progress);
    void runStatement(const char* label, std::initializer_list<const char*> statements);

    TdmCon& dm_;
    TfProcAnaf& anaf_;
    RunLog& log_;
    platform::pg::StoredProc o_efact_umplu_msg_;
    platform::pg::Query dsTempListaMesaje_;
};

// What the run reads of a list page: "numar_total_pagini" (a number or decimal text), the list's
// "numar_total_inregistrari" when it has a usable one, and how many entries "mesaje" holds.
struct ListPage {
    int pageCount = 0;
    std::optional<long long> total;
    long long entries = 0;
};

// Reads a list page and fails on "eroare" or a missing page count; `operation` names the list
// operation in the error texts.
ListPage readListPage(const std::string& content, const std::string& operation);
int pageCountOf(const std::string& content, const std::string& operation);

}  // namespace retrieval
