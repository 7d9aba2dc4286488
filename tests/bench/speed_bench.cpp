// Benchmark, not a test: the figures of a night's retrieval and of the import screen, in one run.
//   - 10,000 new messages in OAuth mode, pacing off: a bare loop (one libcurl handle, one libpq
//     connection, the same requests and statements) beside tarvelo-sync as a process, with the
//     ratio of their speeds and tarvelo-sync's peak memory;
//   - a retrieval that finds nothing new over 100,000 stored messages: the client and database
//     time of each list page (from the answer to the next request), and of the closing statements;
//   - the import screen over 100,000 invoices: the list opened by "Cauta", filter keystrokes, and
//     the .xlsx export.
// Needs the sandbox PostgreSQL (PGHOST/PGPORT or build/test-pg) and the test certificates
// (build/test-certs); tools/bench starts both.
//
//   build/bin/speed_bench [MESSAGES [STORED]]     defaults 10000 and 100000
#include <curl/curl.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "data/message_ledger.h"
#include "platform/pg/connection.h"
#include "platform/pg/value.h"
#include "platform/ui/grid/data_grid.h"
#include "platform/ui/grid/grid_export.h"
#include "platform/zip/zip_reader.h"
#include "screens/u_fSupplierInvoiceImport.h"
#include "support/retrieval_fixture.h"
#include "sync/retrieval_statements.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::pg::Value;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Processor time, in milliseconds, of this process and of the database server process serving a
// connection: on a machine shared with other work these say what the wall clock cannot.
struct Cpu {
    double client = 0, db = 0;
    Cpu operator-(const Cpu& o) const { return {client - o.client, db - o.db}; }
};
Cpu cpuNow(int backend) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    Cpu c;
    c.client = (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
                static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) /
               1000;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(backend) + "/schedstat").c_str(), "r")) {
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) c.db = static_cast<double>(ns) / 1e6;
        std::fclose(f);
    }
    return c;
}
int backendOf(platform::pg::Connection& c) { return PQbackendPID(c.native()); }

// Fields of /proc/PID/stat after the command name: state is [0], the parent [1], the time spent
// waiting for ended children [13] and [14] (clock ticks).
std::vector<std::string> statFields(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    std::istringstream rest(close == std::string::npos ? std::string() : line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

// Processor time of the whole database server in ms: every process the postmaster started that
// is still running (backends, the list's background connection, parallel workers), plus the
// time of those that ended (the postmaster's children total).
double serverCpuMs(int backend) {
    const auto mine = statFields(std::to_string(backend));
    if (mine.size() < 2) return 0;
    const std::string postmaster = mine[1];
    double ms = 0;
    const auto pm = statFields(postmaster);
    if (pm.size() > 14)
        ms += (std::stod(pm[13]) + std::stod(pm[14])) * 1000.0 /
              static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        const auto fields = statFields(pid);
        if (fields.size() < 2 || fields[1] != postmaster) continue;
        std::ifstream sched("/proc/" + pid + "/schedstat");
        unsigned long long ns = 0;
        if (sched >> ns) ms += static_cast<double>(ns) / 1e6;
    }
    return ms;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// What any client must do for a retrieval, with nothing of the application around it: the same
// requests, and the same statements prepared once on the connection as tarvelo-sync prepares
// them (the token read before each call, the message's row and the stored function), and the
// message ledger written through its own statements, as every retrieval must keep it.
class BareLoop {
  public:
    BareLoop(const testsupport::StandinProcess& standin, platform::pg::Connection& db)
        : standin_(standin), db_(db), h_(curl_easy_init()) {
        curl_easy_setopt(h_, CURLOPT_CAINFO, standin.caFile().c_str());
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(h_, CURLOPT_ACCEPT_ENCODING, "");
    }
    ~BareLoop() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(h_);
    }

    int run() {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const std::string range = "startTime=" + std::to_string((now - 60LL * 86400 + 10) * 1000) +
                                  "&endTime=" + std::to_string(now * 1000);
        int fetched = 0;
        ledger_.reconcile();
        for (int page = 1, pages = 1; page <= pages; ++page) {
            get("/prod/FCTEL/rest/listaMesajePaginatieFactura?" + range +
                "&cif=41801234&pagina=" + std::to_string(page));
            pages = nlohmann::json::parse(body_).at("numar_total_pagini").get<int>();
            db_.execParams("SELECT o_efact_umplu_msg($1)", {Value(body_)});
            ledger_.listed(body_);
            auto list = db_.execParams(
                "SELECT id, id_solicitare, cif, detalii, tip, data_creare FROM temp_lista_mesaje",
                {});
            for (int i = 0; i < PQntuples(list.get()); ++i) {
                auto at = [&](int c) { return std::string(PQgetvalue(list.get(), i, c)); };
                const std::string id = at(0), upload = at(1);
                const SpvMessage message{id, upload, at(2), at(3), at(4), at(5)};
                if (ledger_.asking(message) != data::MessageLedger::Verdict::Ask)
                    throw std::runtime_error("bare loop: the ledger refused " + id);
                get("/prod/FCTEL/rest/descarcare?id=" + id);
                const platform::zip::Archive zip(std::span<const unsigned char>(
                    reinterpret_cast<const unsigned char*>(body_.data()), body_.size()));
                const std::string xml = zip.readText(upload + ".xml");
                const std::string signature = zip.readText("semnatura_" + upload + ".xml");
                const Value bytes(platform::pg::Bytes(body_.begin(), body_.end()));
                db_.execPrepared(
                    "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_cif, "
                    "msg_index_incarcare, msg_detalii, msg_tip, msg_factura_xml, "
                    "msg_semnatura_xml, msg_zip) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                    {Value(at(5)), Value(id), Value(at(2)), Value(upload), Value(at(3)),
                     Value(at(4)), Value(xml), Value(signature), bytes});
                db_.execPrepared(
                    "SELECT * FROM o_anaf_e_fact_msg_ins($1, $2, $3, $4, $5, $6, $7, $8)",
                    {Value(id), Value(upload), Value(xml), Value(at(3)), Value(at(4)),
                     Value(signature), Value(at(5)), bytes});
                ledger_.stored(message);
                ++fetched;
            }
        }
        for (const char* sql : {retrieval::kSqlUpdDataNumarXml1, retrieval::kSqlUpdDataNumarXml2,
                                retrieval::kSqlInsAnafFurnMsg, retrieval::kSqlInsAnafEfactMsg})
            db_.execParams(sql, {});
        return fetched;
    }

  private:
    void get(const std::string& target) {
        const auto token = db_.execPrepared(
            "SELECT m.cid, c.cs, c.at, c.rt FROM oauth2_client_serviciu_em m"
            " LEFT OUTER JOIN oauth2_client c ON c.cid = m.cid"
            " WHERE m.emitent = $1 AND m.serviciu = $2 ORDER BY m.cid LIMIT 1",
            {Value("ana.popescu"), Value("eFact")});
        if (PQntuples(token.get()) != 1) throw std::runtime_error("bare loop: no token");
        curl_slist_free_all(headers_);
        headers_ = curl_slist_append(
            nullptr,
            (std::string("Authorization: Bearer ") + PQgetvalue(token.get(), 0, 2)).c_str());
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
        body_.clear();
        curl_easy_setopt(h_, CURLOPT_URL, (standin_.url("api") + target).c_str());
        long status = 0;
        if (curl_easy_perform(h_) != CURLE_OK ||
            curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            throw std::runtime_error("bare loop: " + target + " failed");
    }

    const testsupport::StandinProcess& standin_;
    platform::pg::Connection& db_;
    data::MessageLedger ledger_{db_};
    CURL* h_;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

struct ProcessResult {
    int exitCode = -1;
    double seconds = 0, peakMiB = 0;
};

// tarvelo-sync as the crontab runs it; its output is thrown away.
ProcessResult runSync(const std::vector<std::string>& args) {
    std::vector<std::string> all{std::string(TARVELO_BINARY_DIR) + "/bin/tarvelo-sync"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ProcessResult r;
    r.seconds = msSince(t0) / 1000;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return r;
}

// Times the stretch of each list page after its answer came: reading it, finding what is new,
// downloading (nothing, here); and the closing statements after the last page.
struct PageClock : retrieval::RunLog {
    explicit PageClock(int backend) : backend(backend) {}
    int backend;
    std::vector<double> pages, pagesCpu, pagesClientCpu, pagesDbCpu;
    double closing = 0, closingCpu = 0;
    Clock::time_point answered{}, closingFrom{};
    Cpu answeredCpu{}, closingFromCpu{};
    bool inPage = false;
    void summary(const std::string&) override {}
    void detail(const std::string& line) override {
        const auto now = Clock::now();
        const Cpu cpu = cpuNow(backend);
        const bool starts = line.find(" inceput") != std::string::npos &&
                            line.find(" - pagina ") != std::string::npos;
        const bool closes = line.find(" - UpdDataNumarXML") != std::string::npos;
        if (inPage && (starts || closes)) {
            pages.push_back(std::chrono::duration<double, std::milli>(now - answered).count());
            const Cpu used = cpu - answeredCpu;
            pagesCpu.push_back(used.client + used.db);
            pagesClientCpu.push_back(used.client);
            pagesDbCpu.push_back(used.db);
            inPage = false;
        }
        if (closes) {
            closingFrom = now;
            closingFromCpu = cpu;
        }
        if (line.find(", sfarsit") != std::string::npos &&
            line.find(" - pagina ") != std::string::npos) {
            answered = now;
            answeredCpu = cpu;
            inPage = true;
        }
        if (line.find("Nr. mesaje preluate") != std::string::npos ||
            line.find("Nu sunt mesaje noi") != std::string::npos) {
            closing = std::chrono::duration<double, std::milli>(now - closingFrom).count();
            const Cpu used = cpu - closingFromCpu;
            closingCpu = used.client + used.db;
        }
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int stored = argc > 2 ? std::atoi(argv[2]) : 100000;
    if (messages <= 0 || stored < messages) {
        std::fprintf(stderr, "usage: %s [MESSAGES [STORED]]\n", argv[0]);
        return 2;
    }
    setenv("TARVELO_ANAF_CALLS_PER_MINUTE", "0", 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    testsupport::StandinOptions options;
    options.messages = messages;
    testsupport::RetrievalFixture f(options);  // OAuth mode: the demo operator's mapping
    const auto address = testsupport::sandboxAddress();
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);

    std::printf("retrieval of %d new messages, OAuth mode, pacing off\n", messages);
    double bareSeconds = 0;
    {
        testsupport::TestDatabase bareDb;
        bareDb.exec(
            "INSERT INTO oauth2_client (cid, cs, at, rt) VALUES"
            " ('bench-client', 'bench-secret', 'demo-access-token', 'bench-refresh')");
        bareDb.exec(
            "INSERT INTO oauth2_client_serviciu_em (emitent, serviciu, cid) VALUES"
            " ('ana.popescu', 'eFact', 'bench-client')");
        platform::pg::Connection connection;
        connection.settings() = bareDb.settings();
        BareLoop bare(f.standin, connection);
        const auto t0 = Clock::now();
        const int n = bare.run();
        bareSeconds = msSince(t0) / 1000;
        std::printf("  bare loop:        %7.1f s  %6.0f messages/s\n", bareSeconds,
                    n / bareSeconds);
    }
    const ProcessResult sync = runSync(f.db.commandLine("ana.popescu", "demo123"));
    if (sync.exitCode != 0 || f.count() != std::to_string(messages)) {
        std::fprintf(stderr, "tarvelo-sync failed (exit %d, %s stored)\n", sync.exitCode,
                     f.count().c_str());
        return 1;
    }
    std::printf("  tarvelo-sync:     %7.1f s  %6.0f messages/s, %.0f %% of the bare loop's speed\n",
                sync.seconds, messages / sync.seconds, 100 * bareSeconds / sync.seconds);
    std::printf("  tarvelo-sync peak memory: %.1f MiB\n", sync.peakMiB);

    // Up to `stored` received invoices: copies of the fetched ones under other ids, with the
    // values the closing statements derived, as a database looks after many nights.
    auto t0 = Clock::now();
    const int received = std::stoi(f.count("msg_tip = 'FACTURA PRIMITA'"));
    f.db.erp.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_cif, msg_index_incarcare,"
        " msg_detalii, msg_tip, msg_factura_xml, msg_semnatura_xml, msg_zip, data_doc_xml,"
        " nr_doc_xml, type_code_doc_xml, partener_xml, val_cu_tva_mon_xml,"
        " val_rotunjire_plata_xml, data_ins_qor, obs_msg)"
        " SELECT msg_data_creare, msg_id || '-' || k, msg_cif, msg_index_incarcare || '-' || k,"
        " msg_detalii, msg_tip, msg_factura_xml, msg_semnatura_xml, msg_zip, data_doc_xml,"
        " nr_doc_xml, type_code_doc_xml, partener_xml, val_cu_tva_mon_xml,"
        " val_rotunjire_plata_xml, CASE WHEN k % 3 = 0 THEN now() END,"
        " CASE WHEN k % 7 = 0 THEN 'verificat' END"
        " FROM anaf_e_fact_msg_toate, generate_series(1, $1) k"
        " WHERE msg_tip = 'FACTURA PRIMITA' LIMIT $2",
        {Value(stored / std::max(received, 1) + 1), Value(std::max(stored - received, 0))});
    // The invoices marked imported have their purchase document and its link, as the import
    // leaves them: the lists join the links, and an empty link table would be planned otherwise.
    f.db.erp.exec(
        "WITH imported AS MATERIALIZED ("
        "  SELECT msg_data_creare, msg_id, coalesce(data_doc_xml, current_date) AS data_doc,"
        "         'B' || row_number() OVER () AS nr_doc, partener_xml, val_cu_tva_mon_xml"
        "    FROM anaf_e_fact_msg_toate"
        "   WHERE msg_tip = 'FACTURA PRIMITA' AND data_ins_qor IS NOT NULL),"
        " docs AS (INSERT INTO doc (data_doc, tip_doc, nr_doc, val_mon, partener)"
        "  SELECT data_doc, 'FF', nr_doc, val_cu_tva_mon_xml, left(partener_xml, 100)"
        "    FROM imported)"
        " INSERT INTO anaf_e_fact_msg_doc (msg_data_creare, msg_id, data_doc, tip_doc, nr_doc)"
        " SELECT msg_data_creare, msg_id, data_doc, 'FF', nr_doc FROM imported");
    for (const char* sql : {retrieval::kSqlInsAnafFurnMsg, retrieval::kSqlInsAnafEfactMsg})
        f.db.erp.exec(sql);
    f.db.erp.exec("VACUUM ANALYZE");
    std::printf(
        "(filled up to %s stored messages, %s of them received invoices, %s imported, in %.0f "
        "s)\n",
        f.count().c_str(), f.count("msg_tip = 'FACTURA PRIMITA'").c_str(),
        f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_doc").c_str(), msSince(t0) / 1000);

    const int backend = backendOf(f.db.dm->conQor);
    PageClock clock(backend);
    t0 = Clock::now();
    const int none = f.run(true, clock);
    const double run = msSince(t0);
    std::printf("retrieval with nothing new (%d fetched) over %s stored messages: %.0f ms\n", none,
                f.count().c_str(), run);
    std::printf(
        "  per list page, from its answer to the next request: median %.1f ms (processor time of "
        "client and database %.1f ms: client %.1f ms, database %.1f ms), slowest %.1f ms (%zu "
        "pages)\n",
        median(clock.pages), median(clock.pagesCpu), median(clock.pagesClientCpu),
        median(clock.pagesDbCpu),
        clock.pages.empty() ? 0.0 : *std::max_element(clock.pages.begin(), clock.pages.end()),
        clock.pages.size());
    std::printf("  closing statements: %.0f ms (processor time %.0f ms)\n", clock.closing,
                clock.closingCpu);

    const std::string invoices = f.count("msg_tip = 'FACTURA PRIMITA'");
    std::printf("import screen over %s received invoices\n", invoices.c_str());
    TfSupplierInvoiceImport screen(*f.db.dm);
    screen.resize(1400, 800);
    screen.show();
    QApplication::processEvents();
    screen.cxDateEditIncep->setDate(QDate::currentDate().addDays(-61));
    screen.cxDateEditSfarsit->setDate(QDate::currentDate());
    // Database time here is the whole server's: the list is read on a second connection too.
    auto timed = [&](const char* what, auto&& action) {
        const double serverBefore = serverCpuMs(backend);
        const Cpu before = cpuNow(backend);
        const auto start = Clock::now();
        action();
        QApplication::processEvents();
        const double wall = msSince(start);
        const Cpu used = cpuNow(backend) - before;
        const double server = serverCpuMs(backend) - serverBefore;
        std::printf("  %-34s %6.0f ms (processor time: client %.0f ms, database %.0f ms)\n", what,
                    wall, used.client, server);
    };
    // The list shows its first rows at once and the rest when read in the background.
    auto whole = [&] {
        while (screen.cxGrid1->moreRowsComing())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    timed("list open (\"Cauta\" to first paint):", [&] { screen.ButtonCauta->click(); });
    std::printf("    %d rows shown at once\n", screen.cxGrid1->visibleRowCount());
    timed("  then the whole list shown:", whole);
    std::printf("    %d rows\n", screen.cxGrid1->visibleRowCount());
    timed("search again (first paint):", [&] { screen.ButtonCauta->click(); });
    timed("  then the whole list shown:", whole);

    // The first letters of a supplier's name, typed one by one.
    const std::string name = f.db.erp.scalar(
        "SELECT lower(left(partener_xml, 8)) FROM anaf_e_fact_msg_toate"
        " WHERE partener_xml IS NOT NULL ORDER BY msg_id LIMIT 1");
    std::vector<double> keys;
    std::string typed;
    for (const char c : name) {
        typed += c;
        const auto k = Clock::now();
        screen.cxGrid1->setColumnFilter("partener_xml", QString::fromStdString(typed));
        QApplication::processEvents();
        keys.push_back(msSince(k));
    }
    std::printf(
        "  filter keystrokes on partener_xml: median %.0f ms, slowest %.0f ms (%d rows "
        "left)\n",
        median(keys), *std::max_element(keys.begin(), keys.end()),
        screen.cxGrid1->visibleRowCount());
    screen.cxGrid1->clearFilters();
    QApplication::processEvents();

    const QString path = QDir::tempPath() +
                         QStringLiteral("/speed-bench-%1.xlsx").arg(QApplication::applicationPid());
    timed(".xlsx export of the list:",
          [&] { platform::ui::exportGridToXlsx(*screen.cxGrid1, path); });
    if (!std::getenv("SPEED_BENCH_KEEP")) QFile::remove(path);
    return 0;
}
