#include "sync/spv_retrieval_run.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"
#include "platform/time/clock.h"
#include "platform/time/local_text.h"
#include "sync/retrieval_statements.h"

namespace retrieval {
namespace {

using platform::time::nowText;

constexpr auto kPeriod = std::chrono::hours(24 * 60);
constexpr auto kServiceMargin = std::chrono::seconds(10);
constexpr auto kLocalMargin = std::chrono::seconds(60);

std::string apiSuffix(bool api) { return api ? "Api" : ""; }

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

ListPage readListPage(const std::string& content, const std::string& operation) {
    const auto json = nlohmann::json::parse(content, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw std::runtime_error("(" + operation +
                                 ") Raspunsul ANAF nu este JSON: " + content.substr(0, 500));
    if (auto e = json.find("eroare"); e != json.end())
        throw std::runtime_error(
            "(" + operation + ") Eroare=" + (e->is_string() ? e->get<std::string>() : e->dump()));
    ListPage page;
    const auto pages = json.find("numar_total_pagini");
    const auto count = pages == json.end() ? std::nullopt : wholeNumber(*pages);
    if (!count || *count < std::numeric_limits<int>::min() ||
        *count > std::numeric_limits<int>::max())
        throw std::runtime_error("(" + operation +
                                 ") Raspunsul ANAF nu contine un numar_total_pagini valid.");
    page.pageCount = static_cast<int>(*count);
    if (auto t = json.find("numar_total_inregistrari"); t != json.end()) {
        page.total = wholeNumber(*t);
        if (page.total && *page.total < 0) page.total.reset();
    }
    if (auto m = json.find("mesaje"); m != json.end() && m->is_array())
        page.entries = static_cast<long long>(m->size());
    return page;
}

int pageCountOf(const std::string& content, const std::string& operation) {
    return readListPage(content, operation).pageCount;
}

SpvRetrievalRun::SpvRetrievalRun(TdmCon& dm, TfProcAnaf& anaf, RunLog& log)
    : dm_(dm),
      anaf_(anaf),
      log_(log),
      o_efact_umplu_msg_(dm.conQor, "o_efact_umplu_msg"),
      dsTempListaMesaje_(dm.conQor, "SELECT * FROM temp_lista_mesaje") {}

void SpvRetrievalRun::both(const std::string& line) {
    log_.summary(line);
    log_.detail(line);
}

int SpvRetrievalRun::run() {
    log_.clearSummary();
    both(nowText() + " - Incepe");

    using platform::time::LocalDateTime;
    LocalDateTime start{}, end{};
    bool fromService = false;
    try {
        // The service leaves the value as it was when it answers without a time.
        const LocalDateTime unset = LocalDateTime::min();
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

    log_.detail(nowText() + " - Incepe preluarea listei cu mesaje si scrierea mesajelor...");
    const int fetched = listAndDownload(start, end);

    log_.detail(nowText() + " - UpdDataNumarXML");
    runStatement("UpdDataNumarXML", {kSqlUpdDataNumarXml1, kSqlUpdDataNumarXml2});
    log_.detail(nowText() + " - PgSQL_InsAnafFurnMsg");
    runStatement("InsAnafFurnMsg", {kSqlInsAnafFurnMsg});
    log_.detail(nowText() + " - PgSQL_InsAnafEfactMsg");
    runStatement("InsAnafEfactMsg", {kSqlInsAnafEfactMsg});

    if (fetched == 0)
        both("Nu sunt mesaje noi de preluat.");
    else
        both("Nr. mesaje preluate = " + std::to_string(fetched));
    both(nowText() + " - Gata");
    return fetched;
}

int SpvRetrievalRun::listAndDownload(platform::time::LocalDateTime start,
                                     platform::time::LocalDateTime end) {
    using Clock = ProgressTracker::Clock;
    ProgressTracker progress(Clock::now());
    int page = 1, pageCount = 1, fetched = 0;
    while (page <= pageCount) {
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
        ++page;
        if (reply.statusCode != 200)
            throw std::runtime_error("(" + operation + ") StatusCode= " +
                                     std::to_string(reply.statusCode) + ". Eroare = " + content);
        const ListPage listed = readListPage(content, operation);
        pageCount = listed.pageCount;

        log_.detail(nowText() + " - analiza pagina incep");
        dsTempListaMesaje_.close();
        o_efact_umplu_msg_.setParam("plistamesaje", content);
        o_efact_umplu_msg_.execute();
        dsTempListaMesaje_.open();
        const int fresh = dsTempListaMesaje_.rowCount();
        log_.detail(nowText() + " - nr. msj noi = " + std::to_string(fresh));
        progress.pageListed(pageCount, listed.total, listed.entries, fresh, Clock::now());
        log_.progress(progress.state());
        log_.detail(nowText() + " - analiza pagina sfarsit.");
        log_.detail(nowText() + " - get mesaj in toate incep");
        downloadNewMessages(fetched, progress);
        log_.detail(nowText() + " - get mesaj in toate sfarsit");
        progress.pageDone(Clock::now());
        log_.progress(progress.state());
    }
    dsTempListaMesaje_.close();
    progress.finish(Clock::now());
    log_.progress(progress.state());
    return fetched;
}

void SpvRetrievalRun::downloadNewMessages(int& fetched, ProgressTracker& progress) {
    for (int i = 0; i < dsTempListaMesaje_.rowCount(); ++i) {
        dsTempListaMesaje_.setRecNo(i);
        auto text = [&](const char* name) { return dsTempListaMesaje_.field(name).asString(); };
        const bool api = dm_.glUseAnafAPI;
        const std::string operation = "GetMesajToate" + apiSuffix(api);
        try {
            const SpvMessage message{text("id"),      text("id_solicitare"), text("cif"),
                                     text("detalii"), text("tip"),           text("data_creare")};
            const GetMesajResult r = api ? anaf_.GetMesajToateApi({"prod", message, ""})
                                         : anaf_.GetMesajToate({"prod", message, ""});
            if (r.statusCode == 200) {
                if (r.errLaINS.empty()) ++fetched;
            } else {
                const std::string code =
                    "(" + operation + ") StatusCode=" + std::to_string(r.statusCode);
                const std::string reason = "(" + operation + ") StatusText=" + r.statusText;
                log_.summary(code);
                log_.summary(reason);
                log_.detail(code);
                log_.detail(reason);
            }
        } catch (const std::exception& e) {
            both("(" + operation + ") Eroare =" + e.what());
        }
        progress.messageDone(ProgressTracker::Clock::now());
        log_.progress(progress.state());
    }
}

void SpvRetrievalRun::runStatement(const char* label,
                                   std::initializer_list<const char*> statements) {
    try {
        for (const char* sql : statements) platform::pg::Query(dm_.conQor, sql).execute();
    } catch (const std::exception& e) {
        both(std::string("(") + label + ") Eroare = " + e.what());
    }
}

}  // namespace retrieval
