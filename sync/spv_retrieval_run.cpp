/*
 * Runs one SPV retrieval for the company. run() takes the company's database run lock and picks a
 * 60-day window from ANAF's clock or the local one. It then opens the optional message ledger and
 * seal checking, and hands the window to listAndDownload. That method reads list pages and feeds
 * each one to o_efact_umplu_msg_, whose table temp_lista_mesaje holds the messages not yet stored.
 * downloadNewMessages fetches those in order, on this thread or through a DownloadPool. Afterwards
 * the derivation statements run and the Completeness counts are logged. A failing ledger or seal
 * store turns that feature off, while a ConnectionError always propagates.
 */
#include "sync/spv_retrieval_run.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "anaf/u_fProcAnaf.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"
#include "platform/certs/token_store.h"
#include "platform/json/bounded_parse.h"
#include "platform/time/clock.h"
#include "platform/time/local_text.h"
#include "sync/download_pool.h"
#include "sync/retrieval_statements.h"

namespace retrieval {
namespace {

using platform::time::nowText;

// The window spans 24 × 60 hours, which is 60 days. With a service time T it becomes [T − 60 days
// + 10 s, T]. With a local time L it becomes [L − 60 days + 60 s, L − 60 s], since the local clock
// may differ from ANAF's.
constexpr auto kPeriod = std::chrono::hours(24 * 60);
constexpr auto kServiceMargin = std::chrono::seconds(10);
constexpr auto kLocalMargin = std::chrono::seconds(60);

std::string apiSuffix(bool api) { return api ? "Api" : ""; }

// Only these two statuses count toward refusedInARow_; every other status, including 0 for a
// thrown error, resets the streak.
bool refusedAccess(int statusCode) { return statusCode == 401 || statusCode == 403; }

// "eroare" of a list answer, when it has one as text.
std::string eroareOf(const std::string& content) {
    // An unparsable or non-object answer, a missing "eroare" and a non-string "eroare" all give an
    // empty string. The prefix and equality checks in listAndDownload then simply do not match.
    const auto json = platform::json::parseBounded(content);
    if (!json.is_object()) return {};
    const auto e = json.find("eroare");
    return e != json.end() && e->is_string() ? e->get<std::string>() : std::string();
}

// The run lock of a company: a session lock of the database, so that it goes with the connection
// of a run that dies.
constexpr const char* kSqlTryRunLock =
    "SELECT pg_try_advisory_lock(1413567062, hashtext(:cif)) AS locked";
// The unlock uses the same key pair as kSqlTryRunLock. An advisory session lock is released only
// from the session that took it, so both queries go through the same connection.
constexpr const char* kSqlRunUnlock = "SELECT pg_advisory_unlock(1413567062, hashtext(:cif))";

// Scoped holder of the company's run lock: taken in the constructor, released when the object
// leaves scope, on any exit from run().
class RunLock {
  public:
    // pg_try_advisory_lock does not wait. If another session holds the key, this throws
    // RunInProgress at once and nothing of the run has started.
    RunLock(platform::pg::Connection& connection, const std::string& cif)
        : connection_(connection), cif_(cif) {
        platform::pg::Query q(connection_, kSqlTryRunLock);
        q.setParam("cif", cif_);
        q.open();
        if (!q.field("locked").asBool())
            throw RunInProgress("O alta preluare a mesajelor SPV pentru firma " + cif_ +
                                " este in curs. Reluati dupa ce se termina.");
    }
    // Errors are swallowed because this destructor also runs while an exception unwinds run(). A
    // lost connection needs no unlock, because the server dropped the session lock with it.
    ~RunLock() {
        try {
            if (!connection_.isConnected()) return;  // gone with the connection
            platform::pg::Query q(connection_, kSqlRunUnlock);
            q.setParam("cif", cif_);
            q.open();
        } catch (const std::exception&) {
        }
    }
    // Copying is disabled so the unlock query is sent at most once per lock taken.
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

  private:
    platform::pg::Connection& connection_;
    std::string cif_;
};

// Accepts a JSON integer, or a string that std::stoll consumes entirely. For example "12" gives
// 12. "12x" gives nullopt because used is 2 of 3, and "1.5" as a JSON float gives nullopt. Text
// outside the long long range makes stoll throw, which also ends in nullopt.
std::optional<long long> wholeNumber(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_string()) {
        const std::string text = v.get<std::string>();
        try {
            size_t used = 0;
            const long long n = std::stoll(text, &used);
            if (used == text.size()) return n;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

}  // namespace

// The checks run in a fixed order: not a JSON object, then "eroare" present, then "mesaje" missing
// or not an array, then no usable page count. So an answer carrying both "eroare" and no "mesaje"
// reports the eroare.
ListPage readListPage(const std::string& content, const std::string& operation) {
    const auto json = platform::json::parseBounded(content);
    if (json.is_discarded() || !json.is_object())
        throw std::runtime_error("(" + operation +
                                 ") Raspunsul ANAF nu este JSON: " + content.substr(0, 500));
    if (auto e = json.find("eroare"); e != json.end())
        throw std::runtime_error(
            "(" + operation + ") Eroare=" + (e->is_string() ? e->get<std::string>() : e->dump()));
    if (const auto m = json.find("mesaje"); m == json.end() || !m->is_array())
        throw std::runtime_error(
            "(" + operation +
            ") Raspunsul ANAF nu contine lista \"mesaje\": " + content.substr(0, 500));
    ListPage page;
    const auto pages = json.find("numar_total_pagini");
    const auto count = pages == json.end() ? std::nullopt : wholeNumber(*pages);
    // The count must fit an int before the cast, otherwise the text is refused. A negative count
    // passes this check and simply ends the page loop after the first page.
    if (!count || *count < std::numeric_limits<int>::min() ||
        *count > std::numeric_limits<int>::max())
        throw std::runtime_error("(" + operation +
                                 ") Raspunsul ANAF nu contine un numar_total_pagini valid.");
    page.pageCount = static_cast<int>(*count);
    if (auto t = json.find("numar_total_inregistrari"); t != json.end()) {
        page.total = wholeNumber(*t);
        // A negative total is treated as unknown rather than kept, so progress falls back to other
        // estimates.
        if (page.total && *page.total < 0) page.total.reset();
    }
    if (auto m = json.find("mesaje"); m != json.end() && m->is_array())
        page.entries = static_cast<long long>(m->size());
    return page;
}

namespace {

// The "MESAJ CUMPARATOR" prefix matches both buyer-message types. Any other type is still counted
// in fetched but in none of these four.
void countByType(Completeness& c, const std::string& tip) {
    if (tip == "FACTURA PRIMITA")
        ++c.received;
    else if (tip == "FACTURA TRIMISA")
        ++c.sent;
    else if (tip == "ERORI FACTURA")
        ++c.errors;
    else if (tip.rfind("MESAJ CUMPARATOR", 0) == 0)
        ++c.messages;
}

}  // namespace

std::string completenessText(const Completeness& c) {
    auto n = [](long long v) { return std::to_string(v); };
    return "Mesaje listate " + n(c.listed) + ", deja in baza " + n(c.held) + ", preluate " +
           n(c.fetched) + ", esuate " + n(c.failed) + ", amanate " + n(c.postponed) +
           ", expirate " + n(c.expired);
}

std::string fetchedByTypeText(const Completeness& c) {
    auto n = [](long long v) { return std::to_string(v); };
    return "Facturi primite " + n(c.received) + ", facturi trimise " + n(c.sent) + ", erori " +
           n(c.errors) + ", mesaje " + n(c.messages);
}

std::string stoppedText(long long fetched) {
    return "Preluare oprita de operator; mesaje preluate pana la oprire: " +
           std::to_string(fetched) + ".";
}

// Same failures as readListPage; only the page count is returned.
int pageCountOf(const std::string& content, const std::string& operation) {
    return readListPage(content, operation).pageCount;
}

// The stored procedure and the temp-table query are only bound to conQor here; neither runs until
// a page is listed.
SpvRetrievalRun::SpvRetrievalRun(TdmCon& dm, TfProcAnaf& anaf, RunLog& log, RunOptions options)
    : dm_(dm),
      anaf_(anaf),
      log_(log),
      options_(options),
      o_efact_umplu_msg_(dm.conQor, "o_efact_umplu_msg"),
      dsTempListaMesaje_(dm.conQor, "SELECT * FROM temp_lista_mesaje") {}

void SpvRetrievalRun::both(const std::string& line) {
    log_.summary(line);
    log_.detail(line);
}

// All per-run state is reset first, so one object can run again. The lock is taken before any ANAF
// call. The three derivation statements run after the list even when the operator stopped it. An
// exception from listAndDownload skips them, but the lock is still released.
int SpvRetrievalRun::run() {
    log_.clearSummary();
    both(nowText() + " - Incepe");
    notFetched_ = 0;
    refusedInARow_ = 0;
    stopped_ = false;
    counts_ = {};
    ledger_.reset();
    // Two runs at once would download everything twice (ANAF counts each download against the
    // company's quota) and deadlock in the derivation statements.
    const RunLock lock(dm_.conQor, dm_.glEuCuiNum);

    using platform::time::LocalDateTime;
    LocalDateTime start{}, end{};
    bool fromService = false;
    try {
        // The service leaves the value as it was when it answers without a time.
        const LocalDateTime unset = LocalDateTime::min();
        // LocalDateTime::min() serves as the marker for no time. If the call leaves t untouched,
        // fromService stays false and the local clock is used.
        LocalDateTime t = unset;
        anaf_.GetDateTime_Timeapi(t);
        if (t != unset) {
            start = t - kPeriod + kServiceMargin;
            end = t;
            fromService = true;
        }
    } catch (const std::exception& e) {
        log_.detail(std::string("Eroare preluare DateTime API. Err = ") + e.what());
    }
    if (!fromService) {
        // No time from the service: the local clock, with the wider margins.
        const auto local = platform::time::localNow();
        start = local - kPeriod + kLocalMargin;
        end = local - kLocalMargin;
    }

    // The ledger is opened before listing so that its reconcile step finishes before any message
    // is asked about.
    openLedger();
    openSeals();
    log_.detail(nowText() + " - Incepe preluarea listei cu mesaje si scrierea mesajelor...");
    const int fetched = listAndDownload(start, end);

    log_.detail(nowText() + " - UpdDataNumarXML");
    // Each group logs its own failure and the run goes on to the next group.
    runStatement("UpdDataNumarXML", {kSqlUpdDataNumarXml1, kSqlUpdDataNumarXml2});
    log_.detail(nowText() + " - PgSQL_InsAnafFurnMsg");
    runStatement("InsAnafFurnMsg", {kSqlInsAnafFurnMsg});
    log_.detail(nowText() + " - PgSQL_InsAnafEfactMsg");
    runStatement("InsAnafEfactMsg", {kSqlInsAnafEfactMsg});

    if (stopped_) both(stoppedText(fetched));
    if (fetched == 0)
        both("Nu sunt mesaje noi de preluat.");
    else
        both("Nr. mesaje preluate = " + std::to_string(fetched));
    if (notFetched_ > 0)
        both("Nr. mesaje nepreluate (erori) = " + std::to_string(notFetched_) +
             "; vor fi cerute din nou la urmatoarea preluare.");
    both(completenessText(counts_));
    both(fetchedByTypeText(counts_));
    // The seal line appears only when at least one archive was checked; with seals off it is left
    // out entirely.
    if (sealCounts_.checked > 0)
        both("Sigilii ANAF verificate " + std::to_string(sealCounts_.checked) + ": valide " +
             std::to_string(sealCounts_.passed) + ", invalide " +
             std::to_string(sealCounts_.invalid) + ", absente " +
             std::to_string(sealCounts_.absent));
    both(nowText() + " - Gata");
    return fetched;
}

// pageCount starts at 1 so the first page is always requested, and each answer then replaces it.
// An answer saying 0 pages ends the loop after page 1. A stop ends it before the next page is
// requested.
int SpvRetrievalRun::listAndDownload(platform::time::LocalDateTime start,
                                     platform::time::LocalDateTime end) {
    using Clock = ProgressTracker::Clock;
    ProgressTracker progress(Clock::now());
    // One set of fetching threads for the whole run: each keeps its connections from page to page.
    std::optional<DownloadPool> pool;
    // A pool is made only for more than one parallel download; otherwise pool stays empty and
    // downloads run on this thread.
    if (const int parallel = parallelDownloadsFromEnvironment(); parallel > 1)
        pool.emplace(parallel);
    int page = 1, pageCount = 1, fetched = 0;
    while (page <= pageCount && !stopped_) {
        const std::string pageText = std::to_string(page);
        log_.detail(nowText() + " - pagina " + pageText + " inceput");
        log_.summary(nowText() + " - pagina " + pageText);
        log_.processEvents();

        const bool api = dm_.glUseAnafAPI;
        const std::string operation = "GetListaMesajeCuPag" + apiSuffix(api);
        const AnafReply reply =
            api ? anaf_.GetListaMesajeCuPagApi("prod", start, end, dm_.glEuCuiNum, pageText)
                : anaf_.GetListaMesajeCuPag("prod", start, end, dm_.glEuCuiNum, pageText);
        const std::string& content = reply.content;
        log_.detail(nowText() + " - pagina " + pageText + ", sfarsit");
        const bool firstPage = page == 1;
        ++page;
        // The no-rights test comes before the status test, so a refused first page raises
        // NoSpvRights whatever its HTTP status. Later pages fall through to the generic checks.
        if (firstPage && eroareOf(content).rfind(kNoRightsText, 0) == 0)
            throw NoSpvRights("(" + operation +
                              ") ANAF refuza lista de mesaje: " + eroareOf(content) +
                              ". Firma: CIF " + dm_.glEuCuiNum + ", acces " + accessText() +
                              ". Verificati drepturile in SPV ale titularului accesului.");
        if (reply.statusCode != 200)
            throw std::runtime_error("(" + operation + ") StatusCode= " +
                                     std::to_string(reply.statusCode) + ". Eroare = " + content);
        // Without the option, or on a later page, this answer reaches readListPage, which throws
        // on its "eroare".
        if (firstPage && options_.emptyPeriodIsNothingNew &&
            eroareOf(content) == kEmptyPeriodText) {
            log_.detail("(" + operation + ") " + kEmptyPeriodText);
            break;
        }
        const ListPage listed = readListPage(content, operation);
        pageCount = listed.pageCount;
        counts_.listed += listed.entries;
        tell([&] { ledger_->listed(content); });

        log_.detail(nowText() + " - analiza pagina incep");
        // The query is closed before the procedure runs and reopened after it, so the row count
        // reflects the table just refilled for this page.
        dsTempListaMesaje_.close();
        o_efact_umplu_msg_.setParam("plistamesaje", content);
        o_efact_umplu_msg_.execute();
        dsTempListaMesaje_.open();
        const int fresh = dsTempListaMesaje_.rowCount();
        // Listed entries not in the temp table are taken as already held. For example, 100 entries
        // with 30 fresh adds 70. The clamp keeps a larger fresh count, say 8 of 5, from
        // subtracting.
        counts_.held += std::max(0LL, listed.entries - fresh);
        log_.detail(nowText() + " - nr. msj noi = " + std::to_string(fresh));
        progress.pageListed(pageCount, listed.total, listed.entries, fresh, Clock::now());
        log_.progress(progress.state());
        log_.detail(nowText() + " - analiza pagina sfarsit.");
        log_.detail(nowText() + " - get mesaj in toate incep");
        downloadNewMessages(fetched, progress, pool ? &*pool : nullptr);
        // Seal verdicts are written once per page, after all its messages are handled.
        keepSeals();
        log_.detail(nowText() + " - get mesaj in toate sfarsit");
        progress.pageDone(Clock::now());
        log_.progress(progress.state());
    }
    dsTempListaMesaje_.close();
    // A stopped run keeps the list's total: what was not reached is still to fetch.
    if (!stopped_) progress.finish(Clock::now());
    log_.progress(progress.state());
    return fetched;
}

void SpvRetrievalRun::downloadNewMessages(int& fetched, ProgressTracker& progress,
                                          DownloadPool* pool) {
    // Between two messages the window is served, and a stop asked for is seen.
    auto stopAsked = [this] {
        log_.processEvents();
        stopped_ = stopped_ || log_.stopRequested();
        return stopped_;
    };
    // With several downloads on the wire, a few messages are asked for (counted by the ledger,
    // their requests prepared here) ahead of the one being stored; results are stored in the
    // order asked, so every rule below sees them as one after the other. The number ahead grows
    // by one with each message stored and falls back to one at any other outcome: a run that
    // ANAF refuses sends its requests one at a time, as a run of one download does.
    const bool api = dm_.glUseAnafAPI;
    const int parallel = pool ? pool->threads() : 1;
    // With 4 threads, up to 8 messages may be in flight. ahead climbs 1, 2, 3 … 8 while each
    // message is stored, and drops to 1 after any other outcome.
    const size_t mostAhead = pool ? static_cast<size_t>(2 * parallel) : 1;
    size_t ahead = 1;
    // One listed message with the ledger's verdict, the pending pooled download if one was
    // submitted, and any preparation error.
    struct Asked {
        SpvMessage message;
        data::MessageLedger::Verdict verdict = data::MessageLedger::Verdict::Ask;
        std::future<SpvFetch> fetch;
        std::exception_ptr unprepared;  // the token or the certificate could not be had
    };
    std::deque<Asked> window;
    const int count = dsTempListaMesaje_.rowCount();
    int next = 0;
    // Reads row `next` of temp_lista_mesaje and asks the ledger for a verdict. Only Ask verdicts
    // with a pool get a download submitted. A preparation error other than ConnectionError is held
    // and rethrown when that message's turn comes, so it is counted as a failure in order.
    auto ask = [&] {
        dsTempListaMesaje_.setRecNo(next++);
        auto text = [&](const char* name) { return dsTempListaMesaje_.field(name).asString(); };
        Asked a{{text("id"), text("id_solicitare"), text("cif"), text("detalii"), text("tip"),
                 text("data_creare")}};
        tell([&] { a.verdict = ledger_->asking(a.message); });
        if (pool && a.verdict == data::MessageLedger::Verdict::Ask) {
            try {
                a.fetch = pool->submit(
                    anaf_.PrepareSpvDownload(SpvFamily::Toate, api, {"prod", a.message, ""}));
            } catch (const platform::pg::ConnectionError&) {
                throw;
            } catch (...) {
                a.unprepared = std::current_exception();
            }
        }
        window.push_back(std::move(a));
    };
    while (next < count || !window.empty()) {
        while (next < count && window.size() < ahead) ask();
        // Messages are taken from the front, so results are handled in the order they were asked,
        // whatever order the pool finishes in.
        Asked asked = std::move(window.front());
        window.pop_front();
        const SpvMessage& message = asked.message;
        const std::string operation = "GetMesajToate" + apiSuffix(api);
        const std::string& id = message.id;
        const auto verdict = asked.verdict;
        bool stored = false;
        // A ledger verdict other than Ask means no request at all: Expired is reported as expired
        // and any other verdict as postponed.
        if (verdict != data::MessageLedger::Verdict::Ask) {
            if (verdict == data::MessageLedger::Verdict::Expired)
                expired(message);
            else
                postponed(message);
            progress.messageDone(ProgressTracker::Clock::now());
            log_.progress(progress.state());
            if (stopAsked()) return;
            continue;
        }
        // status stays 0 when a non-ANAF exception is thrown, which resets the refusal streak.
        int status = 0;
        try {
            // Without a pool the download runs here and now; with one, get() waits for the future
            // submitted by ask().
            const GetMesajResult r = [&] {
                if (!pool)
                    return api ? anaf_.GetMesajToateApi({"prod", message, ""})
                               : anaf_.GetMesajToate({"prod", message, ""});
                if (asked.unprepared) std::rethrow_exception(asked.unprepared);
                return anaf_.StoreSpvFetch(SpvFamily::Toate, {"prod", message, ""},
                                           asked.fetch.get());
            }();
            status = r.statusCode;
            // A 200 with an insert error and alreadyStored set counts as held, not fetched. A 200
            // with any other insert error is a failure.
            if (r.statusCode == 200) {
                if (r.errLaINS.empty()) {
                    stored = true;
                    ++fetched;
                    ++counts_.fetched;
                    countByType(counts_, message.type);
                    tell([&] { ledger_->stored(message); });
                    checkSeal(message, r.zip);
                } else if (r.alreadyStored) {  // stored meanwhile by another run: benign
                    ++counts_.held;
                    tell([&] { ledger_->stored(message); });
                } else {
                    failed("(" + operation + ") Eroare la scrierea in baza de date = " + r.errLaINS,
                           message);
                }
            } else {
                const std::string code =
                    "(" + operation + ") StatusCode=" + std::to_string(r.statusCode);
                const std::string reason = "(" + operation + ") StatusText=" + r.statusText;
                log_.summary(code);
                log_.summary(reason);
                log_.detail(code + ", id mesaj = " + id);
                log_.detail(reason + ", id mesaj = " + id);
                ++notFetched_;
                ++counts_.failed;
                tell([&] { ledger_->failed(message, code + " " + reason); });
            }
        } catch (const platform::pg::ConnectionError&) {
            throw;  // nothing more can be stored: every further message would fail the same way
        } catch (const platform::certs::TokenError&) {
            throw;  // the token is gone or refuses: so would every further request
        } catch (const AnafReplyError& e) {
            // ANAF's expired and daily-limit refusals become expired and postponed, and only those
            // two are recorded with the ledger as refusals. Any other ANAF error counts as failed.
            status = e.reply().statusCode;
            // ANAF's two refusals of a download are not failures: the message is expired for good
            // or waits for tomorrow.
            const data::Refusal refusal = data::refusalOf(e.reply().content);
            if (refusal == data::Refusal::Expired)
                expired(message);
            else if (refusal == data::Refusal::DailyLimit)
                postponed(message);
            else
                failed("(" + operation + ") Eroare =" + e.what(), message);
            if (refusal != data::Refusal::None)
                tell([&] { ledger_->refused(message, e.reply().content); });
        } catch (const std::exception& e) {
            failed("(" + operation + ") Eroare =" + e.what(), message);
        }
        progress.messageDone(ProgressTracker::Clock::now());
        log_.progress(progress.state());
        // For example, three downloads answered 401, 403, 401 in a row stop the run. Any other
        // status between them, or a thrown non-ANAF error, starts the count again.
        refusedInARow_ = refusedAccess(status) ? refusedInARow_ + 1 : 0;
        if (refusedInARow_ >= kRefusalsThatStopTheRun)
            throw std::runtime_error(
                "(" + operation + ") Descarcarea a fost oprita: ANAF a refuzat accesul (" +
                std::to_string(status) + ") la " + std::to_string(refusedInARow_) +
                " descarcari la rand. Verificati " + (api ? "tokenul" : "certificatul") +
                " si reluati preluarea.");
        ahead = stored ? std::min(ahead + 1, mostAhead) : 1;
        if (stopAsked()) return;
    }
}

// A message that was not stored: the line in the summary, the same line naming the message in
// the detailed log.
void SpvRetrievalRun::failed(const std::string& line, const SpvMessage& message) {
    // Counted in notFetched_, which the closing line says will be asked for again on the next run.
    log_.summary(line);
    log_.detail(line + ", id mesaj = " + message.id);
    log_.messageFailed(message.id, line);
    ++notFetched_;
    ++counts_.failed;
    tell([&] { ledger_->failed(message, line); });
}

// Not counted in notFetched_; the ledger verdict or refusal that led here decides when it is asked
// again.
void SpvRetrievalRun::postponed(const SpvMessage& message) {
    both("Mesajul " + message.id + " din " + message.creation + " a folosit cele " +
         std::to_string(data::kDownloadsPerDay) +
         " descarcari permise azi de ANAF: amanat pentru maine.");
    ++counts_.postponed;
}

void SpvRetrievalRun::expired(const SpvMessage& message) {
    both("Mesajul " + message.id + " din " + message.creation +
         " nu mai poate fi descarcat: au trecut cele 60 de zile in care ANAF il pastreaza.");
    ++counts_.expired;
}

// An older schema or any error other than a lost connection leaves ledger_ empty. Every later
// tell() then does nothing, and reconcile runs only when the ledger opened.
void SpvRetrievalRun::openLedger() {
    try {
        if (const std::string older =
                data::schema::olderThan(dm_.conQor, data::schema::kLedgerVersion);
            !older.empty()) {
            both("Registrul mesajelor nu este folosit. " + older);
            return;
        }
        ledger_.emplace(dm_.conQor);
    } catch (const platform::pg::ConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        both(std::string("Registrul mesajelor nu este folosit: ") + e.what());
        return;
    }
    // a run stopped between storing a message and telling the ledger
    tell([&] { ledger_->reconcile(); });
}

// Resetting ledger_ after a failure makes every later tell() in the run return at once.
template <class Call>
void SpvRetrievalRun::tell(Call call) {
    if (!ledger_) return;
    try {
        call();
    } catch (const platform::pg::ConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        both(std::string("Registrul mesajelor nu mai este folosit in aceasta preluare: ") +
             e.what());
        ledger_.reset();
    }
}

// Reset on each run. sealTrust_ stays empty on an older schema or when the trust cannot be read
// from the environment, which turns checkSeal into a no-op.
void SpvRetrievalRun::openSeals() {
    sealTrust_.reset();
    seals_.clear();
    sealCounts_ = {};
    try {
        if (const std::string older =
                data::schema::olderThan(dm_.conQor, data::schema::kSealVersion);
            !older.empty()) {
            both("Sigiliile ANAF nu se verifica. " + older);
            return;
        }
        sealTrust_ = anaf::seal::Trust::fromEnvironment();
    } catch (const platform::pg::ConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        both(std::string("Sigiliile ANAF nu se verifica: ") + e.what());
    }
}

// Only received invoices are checked, from the archive just downloaded. Verdicts wait in seals_
// until keepSeals writes them at the end of the page.
void SpvRetrievalRun::checkSeal(const SpvMessage& message, const std::string& zip) {
    if (!sealTrust_ || message.type != "FACTURA PRIMITA") return;
    const auto result = anaf::seal::checkArchive(zip, message.creation, *sealTrust_);
    seals_.push_back({message.creation, message.id, anaf::seal::code(result.verdict), result.reason,
                      data::kSealOffline});
    ++sealCounts_.checked;
    if (anaf::seal::passed(result.verdict)) {
        ++sealCounts_.passed;
        return;
    }
    // A verdict that did not pass is counted as absent when no seal was found, and as invalid for
    // every other failing verdict.
    ++(result.verdict == anaf::seal::Verdict::Absent ? sealCounts_.absent : sealCounts_.invalid);
    both("Sigiliul ANAF al mesajului " + message.id + " din " + message.creation + ": " +
         anaf::seal::code(result.verdict) + " (" + result.reason + ")");
}

// If storing fails, sealTrust_ is dropped so no further archives are checked. seals_ is cleared
// either way, so the failed page's verdicts are not retried.
void SpvRetrievalRun::keepSeals() {
    if (seals_.empty()) return;
    try {
        data::SealVerdicts(dm_.conQor).store(seals_);
    } catch (const platform::pg::ConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        both(std::string("Sigiliile ANAF nu se mai pastreaza in aceasta preluare: ") + e.what());
        sealTrust_.reset();
    }
    seals_.clear();
}

// Used only in the NoSpvRights text. It names the certificate serial or the OAuth client, with a
// fixed word when either is unknown or the client cannot be read.
std::string SpvRetrievalRun::accessText() {
    if (!dm_.glUseAnafAPI) {
        const std::string serial = anaf_.lastCertificateSerial();
        return "cu certificatul digital seria " + (serial.empty() ? "necunoscuta" : serial);
    }
    std::string client;
    try {
        client = anaf_.eFactClientId();
    } catch (const std::exception&) {
    }
    return "OAuth (API ANAF) cu clientul " + (client.empty() ? "necunoscut" : client);
}

// Statements of one group run in order. The first failure stops the rest of that group, is logged
// with the label and is not rethrown.
void SpvRetrievalRun::runStatement(const char* label,
                                   std::initializer_list<const char*> statements) {
    try {
        for (const char* sql : statements) platform::pg::Query(dm_.conQor, sql).execute();
    } catch (const std::exception& e) {
        both(std::string("(") + label + ") Eroare = " + e.what());
    }
}

}  // namespace retrieval
