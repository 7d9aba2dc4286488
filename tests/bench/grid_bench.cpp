// Benchmark, not a test: the shared grid over 100,000 rows shaped like the supplier-invoice list
// (15 columns: times, dates, texts, an amount). Prints the time to open the query and load the
// grid, to filter as the operator types, to sort and to group, and the time and memory of the
// .xlsx export. Needs the sandbox PostgreSQL (PGHOST/PGPORT, or the ctest fixture's).
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/ui/grid/data_grid.h"
#include "support/test_database.h"

namespace {

using Clock = std::chrono::steady_clock;
using Format = platform::ui::GridColumn::Format;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double peakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB. It is the process's
    // high-water mark and never falls.
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second field of /proc/self/statm counts resident pages; the sum takes each page as 4096
    // bytes.
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// Runs what the window would do after a change (layout, paint) before the clock stops.
void settle() { QApplication::processEvents(); }

}  // namespace

int main(int argc, char* argv[]) {
    // Set before QApplication is built, so the grid can show and paint without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kRows = 100000;
    testsupport::TestDatabase db;
    // One row every five minutes, with repeating patterns. Every 7th partner name starts with a
    // non-ASCII letter and partners cycle over 97 numbers. Every 3rd row has an ERP document,
    // every 5th an import time, every 11th a note, and every 13th a different type code.
    db.exec(
        "CREATE TABLE lista (msg_data_creare text, msg_id text, msg_index_incarcare text, "
        "partener_xml text,"
        " data_doc_xml date, nr_doc_xml text, data_doc_qor date, nr_doc_qor text, data_ins_qor "
        "timestamp, obs_msg text,"
        " err_ins_qor text, type_code_doc_xml text, val_cu_tva_mon_xml numeric, err_xml text, "
        "msg_detalii text,"
        " msg_data_creare_d timestamp, PRIMARY KEY (msg_data_creare, msg_id));"
        "INSERT INTO lista SELECT to_char(t, 'YYYYMMDDHH24MI'), n::text, (5000000000 + n)::text,"
        " CASE WHEN n % 7 = 0 THEN 'S.C. \u0218antierul ' ELSE 'Furnizor ' END || (n % 97) || ' "
        "SRL', t::date, 'F' || n,"
        " CASE WHEN n % 3 = 0 THEN t::date END, CASE WHEN n % 3 = 0 THEN 'D' || n END, CASE WHEN n "
        "% 5 = 0 THEN t END,"
        " CASE WHEN n % 11 = 0 THEN 'verificat de contabilitate' END, NULL, CASE WHEN n % 13 = 0 "
        "THEN '381' ELSE '380' END,"
        " (n % 1000) + 0.5, NULL, 'Factura cu id_incarcare=' || (5000000000 + n) || ' emisa de "
        "cif_emitent=' || (n % 97),"
        " t FROM (SELECT n, timestamp '2024-01-01' + n * interval '5 minutes' AS t FROM "
        "generate_series(1, " +
        std::to_string(kRows) + ") n) s");

    platform::pg::Connection connection;
    connection.settings() = db.settings();
    platform::pg::Query list(connection,
                             "SELECT * FROM lista ORDER BY msg_data_creare DESC, msg_id DESC");
    list.setUpdateTable("lista", {"msg_data_creare", "msg_id"});
    std::printf("grid benchmark, %d rows x 15 columns\n", kRows);

    // Resident memory is read on both sides of open, so the difference is what the query's rows
    // take; the grid's share is read after its load.
    const double before = residentMiB();
    auto t = Clock::now();
    list.open();
    std::printf("  query open (statement and value rows):      %8.0f ms\n", msSince(t));
    const double afterQuery = residentMiB();

    platform::ui::DataGrid grid;
    grid.resize(1200, 700);
    grid.show();
    // The first show and paint settle before the clock starts, so the load time counts only
    // setQuery.
    settle();
    t = Clock::now();
    // Fifteen of the table's sixteen columns: msg_data_creare_d stands in for msg_data_creare,
    // shown as "data_creare" in a date-time format.
    grid.setQuery(&list, {{"msg_data_creare_d", "data_creare", Format::DateTime},
                          {"msg_id", "id"},
                          {"msg_index_incarcare", "index_incarcare"},
                          {"partener_xml"},
                          {"data_doc_xml"},
                          {"nr_doc_xml"},
                          {"data_doc_qor"},
                          {"nr_doc_qor"},
                          {"data_ins_qor", "", Format::DateTime},
                          {"obs_msg", "", Format::Auto, true, false, true},
                          {"err_ins_qor"},
                          {"type_code_doc_xml", "cod_fact_xml"},
                          {"val_cu_tva_mon_xml", "", Format::Number, false, true},
                          {"err_xml"},
                          {"msg_detalii"}});
    settle();
    std::printf("  grid load (filter text, sums, first paint): %8.0f ms\n", msSince(t));
    std::printf("  memory: query rows %.0f MiB, grid %.0f MiB\n", afterQuery - before,
                residentMiB() - afterQuery);

    t = Clock::now();
    grid.reload();
    settle();
    std::printf("  reload after a refresh:                     %8.0f ms\n", msSince(t));

    double slowest = 0, total = 0;
    // Each string extends the previous one as a typist would, so the loop times seven successive
    // narrowings. It keeps both their total and the slowest step.
    for (const char* typed : {"f", "fu", "fur", "furn", "furni", "furniz", "furnizor 4"}) {
        const auto k = Clock::now();
        grid.setColumnFilter("partener_xml", QString::fromUtf8(typed));
        settle();
        const double ms = msSince(k);
        slowest = std::max(slowest, ms);
        total += ms;
    }
    std::printf(
        "  filter as typed, 7 keystrokes:              %8.0f ms in all, %.0f ms the slowest, %d "
        "rows left\n",
        total, slowest, grid.visibleRowCount());
    t = Clock::now();
    // Applied on top of the partner filter still in force, so it narrows only the rows that filter
    // left.
    grid.setColumnFilter("msg_detalii", QStringLiteral("CIF_EMITENT=4"));
    settle();
    std::printf("  a second column's filter on top:           %8.0f ms, %d rows left\n", msSince(t),
                grid.visibleRowCount());
    t = Clock::now();
    grid.clearFilters();
    settle();
    std::printf("  filters cleared:                            %8.0f ms\n", msSince(t));

    t = Clock::now();
    // The first sort by a text column is timed apart from the reverse sort right after it, so the
    // two can be compared.
    grid.sortBy("partener_xml", Qt::AscendingOrder);
    settle();
    std::printf("  first sort by a text column (collation):    %8.0f ms\n", msSince(t));
    t = Clock::now();
    grid.sortBy("partener_xml", Qt::DescendingOrder);
    settle();
    std::printf("  sort again, other way:                      %8.0f ms\n", msSince(t));
    t = Clock::now();
    grid.sortBy("val_cu_tva_mon_xml", Qt::AscendingOrder);
    settle();
    std::printf("  sort by the amount:                         %8.0f ms\n", msSince(t));
    t = Clock::now();
    grid.setGroupColumns({"type_code_doc_xml", "partener_xml"});
    settle();
    std::printf("  group by type code and supplier:            %8.0f ms, %zu groups\n", msSince(t),
                grid.groupLayout().groups.size());
    t = Clock::now();
    // Timed with the grouping in place; the filter is cleared at once, so the exports cover every
    // row.
    grid.setColumnFilter("obs_msg", QStringLiteral("verificat"));
    settle();
    std::printf("  filter while grouped:                       %8.0f ms, %d rows left\n",
                msSince(t), grid.visibleRowCount());
    grid.clearFilters();

    // The process id in the name keeps runs at the same time from writing one file.
    const QString path = QDir::tempPath() +
                         QStringLiteral("/grid-bench-%1.xlsx").arg(QApplication::applicationPid());
    // The peak is read before and after the exports. Because it only rises, a higher value
    // afterwards means the exports set a new high.
    const double peakBefore = peakMiB();
    const double residentBefore = residentMiB();
    t = Clock::now();
    platform::ui::exportGridToXlsx(grid, path);
    std::printf("  export grouped, %d rows:                 %8.0f ms, %.1f MiB file\n",
                grid.visibleRowCount(), msSince(t),
                static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0));
    // The grouping is removed and settled outside the timing, so the second export measures a
    // plain sheet.
    grid.setGroupColumns({});
    settle();
    t = Clock::now();
    platform::ui::exportGridToXlsx(grid, path);
    std::printf("  export plain, %d rows:                   %8.0f ms\n", grid.visibleRowCount(),
                msSince(t));
    std::printf(
        "  memory: %.0f MiB resident before the exports, peak %.0f MiB before and %.0f MiB after "
        "them\n",
        residentBefore, peakBefore, peakMiB());
    t = Clock::now();
    // Every row's msg_id is distinct (row n has id n), so this makes one group per row, the worst
    // case for grouping.
    grid.setGroupColumns({"msg_id"});
    settle();
    std::printf("  group by a column of unique values:         %8.0f ms, %zu groups\n", msSince(t),
                grid.groupLayout().groups.size());
    QFile::remove(path);
    return 0;
}
