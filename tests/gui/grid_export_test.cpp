// The grid's .xlsx export read back with libzip and pugixml: only the rows the grid shows, in its
// order, dates as dates, numbers as numbers, the sums as formulas; groups with their subtotals;
// and a file that cannot be written leaves nothing behind.
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>
#include <pugixml.hpp>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "support/small_file_system.h"
#include "support/test_database.h"
#include "support/test_helpers.h"

using platform::ui::DataGrid;
using platform::ui::GridColumn;
using Format = GridColumn::Format;

using testsupport::zipEntry;

namespace {

// The first worksheet of a workbook, cell by cell, with the number format of each cell's style.
struct Sheet {
    pugi::xml_document xml, styles;
    std::vector<std::string> formatOfStyle;  // by style index: the format code, "" for General

    explicit Sheet(const QString& path) {
        xml.load_string(zipEntry(path.toStdString(), "xl/worksheets/sheet1.xml").c_str());
        styles.load_string(zipEntry(path.toStdString(), "xl/styles.xml").c_str());
        std::map<int, std::string> codes{{4, "#,##0.00"}};  // built in: not listed in the file
        for (auto f : styles.select_nodes("//*[local-name()='numFmt']"))
            codes[f.node().attribute("numFmtId").as_int()] =
                f.node().attribute("formatCode").value();
        for (auto xf : styles.select_nodes("//*[local-name()='cellXfs']/*[local-name()='xf']"))
            formatOfStyle.push_back(codes[xf.node().attribute("numFmtId").as_int()]);
    }
    pugi::xml_node cell(const std::string& ref) const {
        return xml.select_node(("//*[local-name()='c'][@r='" + ref + "']").c_str()).node();
    }
    QString text(const std::string& ref) const {  // inline or plain value text
        const auto c = cell(ref);
        return QString::fromUtf8(c.attribute("t").as_string() == std::string("inlineStr")
                                     ? c.child("is").child_value("t")
                                     : c.child_value("v"));
    }
    double number(const std::string& ref) const { return cell(ref).child("v").text().as_double(); }
    bool isNumber(const std::string& ref) const {
        return cell(ref).attribute("t").empty() && cell(ref).child("v");
    }
    std::string format(const std::string& ref) const {
        const int s = cell(ref).attribute("s").as_int(0);
        return s < static_cast<int>(formatOfStyle.size()) ? formatOfStyle[static_cast<size_t>(s)]
                                                          : std::string();
    }
    QString formula(const std::string& ref) const {
        return QString::fromUtf8(cell(ref).child_value("f"));
    }
    int rows() const {
        return static_cast<int>(xml.select_nodes("//*[local-name()='row']").size());
    }
};

}  // namespace

class GridExportTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::TestDatabase> db;
    std::unique_ptr<platform::pg::Connection> conn;
    std::unique_ptr<platform::pg::Query> q;
    std::unique_ptr<DataGrid> grid;
    QTemporaryDir dir;

  private slots:
    void initTestCase() {
        db = std::make_unique<testsupport::TestDatabase>();
        db->exec(
            "CREATE TABLE x (k text PRIMARY KEY, partner text, amount numeric, at timestamp, day "
            "date, n integer, note text);"
            "INSERT INTO x VALUES"
            " ('a', 'Beta SRL', 10.5, '2024-03-01 10:00:00', '2024-03-01', 3, 'nota'),"
            " ('b', 'Alfa SA', 2, NULL, '2024-01-15', 1, NULL),"
            " ('c', 'Beta SRL', 1000, '2024-01-02 00:00:00', NULL, 2, repeat('\u0219', 40000)),"
            " ('d', 'Gama SRL', -1234.5, '2023-12-31 23:59:59', '2023-12-31', NULL, 'x')");
        conn = std::make_unique<platform::pg::Connection>();
        conn->settings() = db->settings();
        q = std::make_unique<platform::pg::Query>(*conn, "SELECT * FROM x ORDER BY k");
        q->open();
        QVERIFY(dir.isValid());
    }

    void init() {
        grid = std::make_unique<DataGrid>();
        grid->setQuery(q.get(), {{"k"},
                                 {"partner", "Partener"},
                                 {"amount", "", Format::Number, false, true},
                                 {"at", "", Format::DateTime},
                                 {"day"},
                                 {"n", "", Format::Auto, false, true},
                                 {"note"}});
        grid->setColumnVisible("note", false);
    }

    void exportsTheFilteredSortedRowsWithRealDatesNumbersAndTheSum() {
        grid->setColumnFilter("partner", "beta");
        grid->sortBy("amount", Qt::DescendingOrder);
        grid->setColumnVisible("n", false);
        const QString path = dir.filePath(QStringLiteral("vedere.xlsx"));
        QFile old(path);  // an older file of that name is replaced whole
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("not a workbook");
        old.close();

        platform::ui::exportGridToXlsx(*grid, path);
        const Sheet s(path);
        QCOMPARE(s.rows(), 1 + 2 + 1);
        const char* captions[] = {"k", "Partener", "amount", "at", "day"};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(s.text(std::string(1, char('A' + c)) + "1"), QString::fromLatin1(captions[c]));
        QVERIFY(!s.cell("F1"));                       // hidden columns stay out
        QCOMPARE(s.text("A2"), QStringLiteral("c"));  // sorted: 1000 before 10.5
        QCOMPARE(s.text("B3"), QStringLiteral("Beta SRL"));
        QVERIFY(s.isNumber("C2"));
        QCOMPARE(s.number("C2"), 1000.0);
        QCOMPARE(s.format("C2"), std::string("#,##0.00"));
        // 2024-03-01 10:00 is day 45352 of the spreadsheet calendar, 10/24 into it.
        QVERIFY(s.isNumber("D3"));
        QCOMPARE(s.number("D3"), 45352 + 10.0 / 24);
        QCOMPARE(s.format("D3"), std::string("dd.mm.yyyy hh:mm:ss"));
        QVERIFY(s.isNumber("E3"));
        QCOMPARE(s.number("E3"), 45352.0);
        QCOMPARE(s.format("E3"), std::string("dd.mm.yyyy"));
        QVERIFY(!s.cell("E2").child("v"));  // NULL: an empty cell
        QCOMPARE(s.formula("C4"), QStringLiteral("SUM(C2:C3)"));
        QCOMPARE(s.number("C4"), 1010.5);
        QVERIFY(!s.cell("A4").child("v"));
        // Nothing else was left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"vedere.xlsx"});
    }

    void groupsAreExportedExpandedWithSubtotals() {
        grid->setGroupColumns({"partner"});
        grid->setGroupsExpanded(false);  // collapsed on screen, expanded in the file
        const QString path = dir.filePath(QStringLiteral("grupe.xlsx"));
        platform::ui::exportGridToXlsx(*grid, path);
        const Sheet s(path);
        // Header; Alfa SA: 1 row; Beta SRL: 2 rows; Gama SRL: 1 row; each with a header and a
        // footer row; the grand total.
        QCOMPARE(s.rows(), 1 + (3 + 4 + 3) + 1);
        QCOMPARE(s.text("A2"), QStringLiteral("Partener: Alfa SA (1)"));
        QCOMPARE(s.text("A3"), QStringLiteral("b"));
        QCOMPARE(s.formula("C4"), QStringLiteral("SUBTOTAL(9,C3:C3)"));
        QCOMPARE(s.text("A5"), QStringLiteral("Partener: Beta SRL (2)"));
        QCOMPARE(s.text("A6"), QStringLiteral("a"));  // the query's order inside the group
        QCOMPARE(s.formula("C8"), QStringLiteral("SUBTOTAL(9,C6:C7)"));
        QCOMPARE(s.number("C8"), 1010.5);
        QCOMPARE(s.formula("F8"), QStringLiteral("SUBTOTAL(9,F6:F7)"));
        QCOMPARE(s.number("F8"), 5.0);
        // The total leaves the group subtotals out, as SUBTOTAL does.
        QCOMPARE(s.formula("C12"), QStringLiteral("SUBTOTAL(9,C2:C11)"));
        QCOMPARE(s.number("C12"), -222.0);
    }

    void eachGroupLevelIsExportedWithItsOwnSubtotal() {
        grid->setGroupColumns({"partner", "day"});
        const QString path = dir.filePath(QStringLiteral("doua-niveluri.xlsx"));
        platform::ui::exportGridToXlsx(*grid, path);
        const Sheet s(path);
        // Beta SRL from row 7: its header, the day without value (c), the day 01.03.2024 (a), then
        // its own footer over both.
        QCOMPARE(s.text("A7"), QStringLiteral("Partener: Beta SRL (2)"));
        QCOMPARE(s.formula("C10"), QStringLiteral("SUBTOTAL(9,C9:C9)"));
        QCOMPARE(s.number("C10"), 1000.0);
        QCOMPARE(s.formula("C13"), QStringLiteral("SUBTOTAL(9,C12:C12)"));
        QCOMPARE(s.number("C13"), 10.5);
        QCOMPARE(s.formula("C14"), QStringLiteral("SUBTOTAL(9,C8:C13)"));
        QCOMPARE(s.number("C14"), 1010.5);
    }

    void moneyIsSummedPerCurrencyWithCreditNotesReversed() {
        testsupport::ScopedLocale desk(testsupport::kRomanianDesk);
        QVERIFY(desk.active());
        db->exec(
            "CREATE TABLE m (k text PRIMARY KEY, partner text, amount numeric, cur text, tc text);"
            "INSERT INTO m VALUES ('a', 'Alfa', 530000, 'RON', '380'),"
            " ('b', 'Alfa', 1179.53, 'EUR', '380'), ('c', 'Beta', 500, 'RON', '381'),"
            " ('d', 'Beta', 777.24, 'RON', '380'), ('e', 'Beta', 11165.53, 'EUR', '380')");
        platform::pg::Query mq(*conn, "SELECT * FROM m ORDER BY k");
        mq.open();
        DataGrid g;
        g.setQuery(&mq, {{"k"},
                         {"partner"},
                         {"amount", "", Format::Number, false, true, false, 0, "cur", "tc"},
                         {"cur", "moneda"}});
        const auto& m = g.model();
        auto footer = [&] { return QString::fromStdString(g.footerSums("amount").text()); };

        // The credit note's cell keeps its value; every sum counts it negated.
        QCOMPARE(m.data(m.index(2, 2), Qt::DisplayRole).toString(), QStringLiteral("500,00"));
        QCOMPARE(footer(), QStringLiteral("530.277,24 RON; 12.345,06 EUR"));
        QVERIFY(std::isnan(g.footerSum("amount")));  // never one total
        g.setColumnFilter("cur", QStringLiteral("ron"));
        QCOMPARE(footer(), QStringLiteral("530.277,24"));  // one currency: one figure
        QCOMPARE(g.footerSum("amount"), 530277.24);
        const QString single = dir.filePath(QStringLiteral("o-moneda.xlsx"));
        platform::ui::exportGridToXlsx(g, single);
        {
            const Sheet s(single);
            QCOMPARE(s.rows(), 1 + 3 + 1);
            QCOMPARE(s.number("C3"), 500.0);
            QCOMPARE(s.number("C5"), 530277.24);  // not SUM(C2:C4): the credit note counts negated
            QCOMPARE(s.formula("C5"), QString());
            QCOMPARE(s.format("C5"), std::string("#,##0.00"));
        }
        g.clearFilters();

        g.setGroupColumns({"partner"});
        const auto& gm = g.groupModel();
        QCOMPARE(gm.data(gm.index(3, 2), Qt::DisplayRole).toString(),  // Alfa: one row of each
                 QStringLiteral("1.179,53 EUR; 530.000,00 RON"));
        QCOMPARE(gm.data(gm.index(8, 2), Qt::DisplayRole).toString(),
                 QStringLiteral("277,24 RON; 11.165,53 EUR"));
        QCOMPARE(gm.data(gm.index(8, 2), Qt::ToolTipRole).toString(),  // whole when cut short
                 QStringLiteral("277,24 RON; 11.165,53 EUR"));
        const QString path = dir.filePath(QStringLiteral("monede.xlsx"));
        platform::ui::exportGridToXlsx(g, path);
        const Sheet s(path);
        // Header; Alfa: its header, 2 rows, 2 sum rows; Beta: its header, 3 rows, 2 sum rows; the
        // total in 2 rows. Each sum row a number in its currency's format.
        QCOMPARE(s.rows(), 1 + (1 + 2 + 2) + (1 + 3 + 2) + 2);
        const struct {
            const char* cell;
            double value;
            const char* format;
        } sums[] = {
            {"C5", 1179.53, "#,##0.00 \"EUR\""},    {"C6", 530000, "#,##0.00 \"RON\""},
            {"C11", 277.24, "#,##0.00 \"RON\""},    {"C12", 11165.53, "#,##0.00 \"EUR\""},
            {"C13", 530277.24, "#,##0.00 \"RON\""}, {"C14", 12345.06, "#,##0.00 \"EUR\""},
        };
        for (const auto& x : sums) {
            QVERIFY2(s.isNumber(x.cell), x.cell);
            QCOMPARE(s.number(x.cell), x.value);
            QCOMPARE(s.format(x.cell), std::string(x.format));
            QCOMPARE(s.formula(x.cell), QString());
        }
        QCOMPARE(s.text("A7"), QStringLiteral("partner: Beta (3)"));
        QCOMPARE(s.number("C8"), 500.0);
        QCOMPARE(s.text("D8"), QStringLiteral("RON"));
    }

    void aCellLongerThanASpreadsheetHoldsIsCut() {
        grid->setColumnVisible("note", true);
        grid->setColumnFilter("k", "c");
        const QString path = dir.filePath(QStringLiteral("lung.xlsx"));
        platform::ui::exportGridToXlsx(*grid, path);
        QCOMPARE(Sheet(path).text("G2").size(), 32767);
    }

    void aFileThatCannotBeWrittenGivesTheSystemsReasonAndLeavesNothing() {
        const QString missing = dir.filePath(QStringLiteral("nu-exista/x.xlsx"));
        try {
            platform::ui::exportGridToXlsx(*grid, missing);
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QVERIFY2(
                QString::fromUtf8(e.what()).contains(QStringLiteral("No such file or directory")),
                e.what());
            QVERIFY(QString::fromUtf8(e.what()).contains(missing));
        }
        // A folder where the file should go: the rename is refused, the folder is as it was and
        // the partial workbook is gone.
        const QString taken = dir.filePath(QStringLiteral("ocupat.xlsx"));
        QVERIFY(QDir().mkpath(taken + QStringLiteral("/inauntru")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, platform::ui::exportGridToXlsx(*grid, taken));
        QCOMPARE(QDir(taken).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"inauntru"});
        for (const auto& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
    }

    void aFullDiskKeepsTheEarlierWorkbookAndGivesTheReason() {
        testsupport::SmallFileSystem disk;
        if (!disk.mounted()) QSKIP("a small file system needs root to mount; skipped");
        const QString path = QString::fromStdString((disk.root() / "lista.xlsx").string());
        platform::ui::exportGridToXlsx(*grid, path);
        const std::string earlier = testsupport::readFile(path.toStdString());
        disk.fillLeaving(1024);
        try {
            platform::ui::exportGridToXlsx(*grid, path);
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QVERIFY2(
                QString::fromUtf8(e.what()).contains(QStringLiteral("No space left on device")),
                e.what());
        }
        QCOMPARE(testsupport::readFile(path.toStdString()), earlier);
        QCOMPARE(disk.otherNames(), std::string("lista.xlsx"));
    }

    void theFileIsAlwaysAnXlsx() {
        // The save dialog as the screens call it: the extension is there before the name is shown
        // to anyone or written to.
        const struct {
            const char* typed;
            const char* filter;
            const char* name;
        } picked[] = {
            {"lista", "*.xlsx", "lista.xlsx"},
            {"a.XLSX", "*.xlsx", "a.XLSX"},
            {"raport.xls", "Excel (*.xlsx)", "raport.xls.xlsx"},
            {"arhiva", "*.zip", "arhiva.zip"},
            {"", "*.xlsx", ""},                  // cancelled
            {"lista", "*.xlsx *.xls", "lista"},  // a choice of extensions: not ours to pick
        };
        for (const auto& c : picked) {
            platform::ui::ScriptedDialogs dialogs;
            dialogs.fileNames << QString::fromLatin1(c.typed);
            QCOMPARE(dialogs.saveFileName(nullptr, QStringLiteral("Export grid (Excel)"), {},
                                          QString::fromLatin1(c.filter)),
                     QString::fromLatin1(c.name));
        }

        // The real dialog: "lista" typed and accepted.
        QTimer::singleShot(0, [] {
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                d->selectFile(QStringLiteral("lista"));
                static_cast<QDialog*>(d)->accept();  // as the Save button does
            }
        });
        QCOMPARE(platform::ui::dialogs().saveFileName(
                     nullptr, QStringLiteral("Export grid (Excel)"),
                     dir.filePath(QStringLiteral("x.xlsx")), QStringLiteral("*.xlsx")),
                 dir.filePath(QStringLiteral("lista.xlsx")));

        // The export itself, whatever name it is given.
        const std::pair<const char*, const char*> written[] = {
            {"lista", "lista.xlsx"}, {"b.XLSX", "b.XLSX"}, {"v1.2", "v1.2.xlsx"}};
        for (const auto& [given, name] : written) {
            const QString path = dir.filePath(QString::fromLatin1(given));
            QCOMPARE(platform::ui::exportGridToXlsx(*grid, path),
                     dir.filePath(QString::fromLatin1(name)));
            QVERIFY(QFile::exists(dir.filePath(QString::fromLatin1(name))));
            QCOMPARE(Sheet(dir.filePath(QString::fromLatin1(name))).rows(), 1 + 4 + 1);
        }
        for (const char* bare : {"lista", "v1.2"})
            QVERIFY(!QFile::exists(dir.filePath(QString::fromLatin1(bare))));
    }
};

QTEST_MAIN(GridExportTest)
#include "grid_export_test.moc"
