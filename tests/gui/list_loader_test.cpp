// A long list opened in two parts over a real PostgreSQL: its first rows at once, the rest from a
// connection of its own, with what the operator does meanwhile kept, and the cases where the two
// readings disagree or the second connection cannot be had.
#include "platform/ui/grid/list_loader.h"

#include <QLabel>
#include <QTableView>
#include <QtTest>
#include <memory>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "platform/ui/grid/grid_group_model.h"
#include "support/scripted_ui.h"
#include "support/test_database.h"

using platform::ui::DataGrid;
using platform::ui::GridColumn;
using platform::ui::ListLoader;

namespace {

// Twelve rows, r01..r12; the list shows them newest key first.
const char* const kTable =
    "DROP TABLE IF EXISTS l, l_first;"
    "CREATE TABLE l (k text PRIMARY KEY, grp text, amount numeric, note text);"
    "INSERT INTO l SELECT 'r' || lpad(i::text, 2, '0'), CASE WHEN i % 2 = 0 THEN 'par' ELSE"
    " 'impar' END, i * 10, NULL FROM generate_series(1, 12) i;";
const char* const kList = "SELECT k, grp, amount, note FROM l WHERE k >= :pFrom ORDER BY k DESC";
const char* const kFirstRows =
    "SELECT k, grp, amount, note FROM l WHERE k >= :pFrom ORDER BY k DESC LIMIT :pFirstRows";

}  // namespace

class ListLoaderTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::TestDatabase> db;
    std::unique_ptr<platform::pg::Connection> conn;
    std::unique_ptr<testsupport::ScriptedUi> ui;
    platform::ui::ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<platform::pg::Query> q;
    std::unique_ptr<DataGrid> grid;
    std::unique_ptr<ListLoader> loader;

    void makeLoader(const char* firstRows = kFirstRows) {
        loader = std::make_unique<ListLoader>(*q, *grid, firstRows, 3);
    }
    void open(const char* from) {
        q->setParam("pFrom", std::string(from));
        loader->open();
    }
    bool whole() {
        return QTest::qWaitFor([&] { return !grid->moreRowsComing(); }, 20000);
    }
    QStringList shown(int column = 0) const {
        QStringList values;
        for (int row : grid->rowsInViewOrder())
            values << QString::fromStdString(q->row(row)[static_cast<size_t>(column)].asString());
        return values;
    }
    QStringList keys(int from, int to) const {  // r<from> down to r<to>
        QStringList out;
        for (int i = from; i >= to; --i) out << QStringLiteral("r%1").arg(i, 2, 10, QChar('0'));
        return out;
    }
    QString info() const { return grid->infoPanel()->text(); }

  private slots:
    void initTestCase() {
        db = std::make_unique<testsupport::TestDatabase>();
        conn = std::make_unique<platform::pg::Connection>();
        conn->settings() = db->settings();
    }

    void init() {
        ui = std::make_unique<testsupport::ScriptedUi>();
        dialogs = ui->dialogs;
        db->exec(kTable);
        q = std::make_unique<platform::pg::Query>(*conn, kList);
        q->setUpdateTable("l", {"k"});
        grid = std::make_unique<DataGrid>();
        grid->setQuery(q.get(), {{"k"},
                                 {"grp"},
                                 {"amount", "", GridColumn::Format::Number, false, true},
                                 {"note", "", GridColumn::Format::Auto, true}});
        grid->resize(700, 400);
        grid->show();
        makeLoader();
    }

    void cleanup() {
        loader.reset();
        grid.reset();
        q.reset();
        const QStringList errors = dialogs->errors();
        ui.reset();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join("|")));
    }

    void theFirstRowsShowAtOnceAndTheRestFollowsInTheListsOrder() {
        open("r01");
        QCOMPARE(shown(), keys(12, 10));
        QVERIFY(grid->moreRowsComing());
        QVERIFY2(info().contains(QStringLiteral("se incarca")), qPrintable(info()));
        QVERIFY(whole());
        QCOMPARE(shown(), keys(12, 1));
        QVERIFY2(!info().contains(QStringLiteral("se incarca")), qPrintable(info()));
        QCOMPARE(grid->footerSum("amount"), 780.0);
        platform::pg::Query full(*conn, kList);
        full.setParam("pFrom", std::string("r01"));
        full.open();
        for (int i = 0; i < full.rowCount(); ++i) QCOMPARE(q->row(i), full.row(i));

        open("r05");  // again, with other parameters
        QVERIFY(whole());
        QCOMPARE(shown(), keys(12, 5));
        open("r11");  // no more rows than the first ones: nothing follows
        QVERIFY(!grid->moreRowsComing());
        QCOMPARE(shown(), keys(12, 11));
    }

    // A filter, an order, a current row and an edit made while the rest was on its way.
    void whatTheOperatorDoesMeanwhileStays() {
        open("r01");
        grid->setColumnFilter("grp", QStringLiteral("impar"));
        grid->sortBy("amount", Qt::AscendingOrder);
        QCOMPARE(shown(), QStringList{"r11"});
        grid->setCurrentSourceRow(1);
        auto* model = grid->view()->model();
        QVERIFY(model->setData(model->index(grid->view()->currentIndex().row(), 3),
                               QStringLiteral("verificat"), Qt::EditRole));
        QVERIFY(whole());
        QCOMPARE(shown(), (QStringList{"r01", "r03", "r05", "r07", "r09", "r11"}));
        QCOMPARE(grid->currentValue("k").asString(), std::string("r11"));
        QCOMPARE(grid->currentValue("note").asString(), std::string("verificat"));
        QCOMPARE(db->scalar("SELECT note FROM l WHERE k = 'r11'"), std::string("verificat"));
        QCOMPARE(grid->footerSum("amount"), 360.0);
    }

    void groupsMadeMeanwhileTakeInTheRowsThatCameLater() {
        open("r01");
        grid->setGroupColumns({"grp"});
        QVERIFY(whole());
        const auto& g = grid->groupModel();
        QStringList footers;  // amount, groups ascending: impar, par
        for (int row = 0; row < g.rowCount(); ++row)
            if (g.entry(row).kind == platform::ui::GridLayoutEntry::Kind::GroupFooter)
                footers << g.data(g.index(row, 2), Qt::DisplayRole).toString();
        QCOMPARE(footers, (QStringList{"360.00", "420.00"}));
        QCOMPARE(grid->visibleRowCount(), 12);
    }

    void aCurrentRowBeyondTheFirstRowsIsKeptWhenTheListIsReadAgain() {
        open("r01");
        QVERIFY(whole());
        QVERIFY(grid->setCurrentSourceRow(10));
        QCOMPARE(grid->currentValue("k").asString(), std::string("r02"));
        loader->open();
        QVERIFY(!grid->moreRowsComing());  // waited for, to stand on it again
        QCOMPARE(grid->currentValue("k").asString(), std::string("r02"));
        QCOMPARE(shown().size(), 12);
    }

    // The last of the first rows is not in the whole list (deleted meanwhile): the whole list
    // as read replaces the first rows instead of joining on nothing.
    void aLastFirstRowGoneMeanwhileLetsTheWholeListReplaceThem() {
        db->exec("CREATE TABLE l_first AS SELECT * FROM l; INSERT INTO l_first VALUES ('r10x')");
        makeLoader(
            "SELECT k, grp, amount, note FROM l_first WHERE k >= :pFrom ORDER BY k DESC"
            " LIMIT :pFirstRows");
        open("r01");
        QCOMPARE(shown(), (QStringList{"r12", "r11", "r10x"}));
        QVERIFY(whole());
        QCOMPARE(shown(), keys(12, 1));
    }

    // No second connection (the database takes no new ones): the list's own connection reads
    // the whole list, and the operator sees no error.
    void withoutAConnectionOfItsOwnTheListsConnectionReadsTheWholeList() {
        conn->connect();
        platform::pg::Connection server;  // the change is refused from inside the database
        server.settings() = db->settings();
        server.settings().database = "postgres";
        auto allow = [&](const char* allowed) {
            server.execParams("SELECT set_config('tarvelo.test_db', $1, false)",
                              {platform::pg::Value(db->name())});
            server.execScript(
                std::string("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I ALLOW_CONNECTIONS ") +
                allowed + "', current_setting('tarvelo.test_db')); END $$");
        };
        allow("false");
        open("r01");
        const bool done = whole();
        QCOMPARE(shown(), keys(12, 1));

        // And the list's connection broken as well: the error is shown, the panel says the list
        // is incomplete, and the next try that succeeds reads the rest.
        open("r01");
        db->exec(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
            " WHERE datname = current_database() AND pid <> pg_backend_pid()"
            " AND backend_type = 'client backend' AND usename = current_user");
        QVERIFY(QTest::qWaitFor([&] { return !dialogs->errors().isEmpty(); }, 20000));
        allow("true");
        QVERIFY(done);
        QCOMPARE(shown(), keys(12, 10));
        QVERIFY2(info().contains(QStringLiteral("lista incompleta")), qPrintable(info()));
        dialogs->shown.clear();
        loader->finish();
        QCOMPARE(shown(), keys(12, 1));
        QVERIFY2(!info().contains(QStringLiteral("(")), qPrintable(info()));
    }

    // Reading again while the rest is on its way, or closing, drops the earlier reading.
    void aNewReadingOrClosingDropsTheOneUnderWay() {
        open("r01");
        open("r08");
        QVERIFY(whole());
        QTest::qWait(200);
        QCOMPARE(shown(), keys(12, 8));
        open("r01");
        loader.reset();
        grid->reload();
        QTest::qWait(200);
        QCOMPARE(shown(), keys(12, 10));

        // Readings started one over the other, each dropped at another point of its way.
        db->exec("INSERT INTO l SELECT 's' || i, 'par', i, NULL FROM generate_series(1, 20000) i");
        makeLoader();
        for (int i = 0; i < 30; ++i) {
            open(i % 2 ? "r01" : "r06");
            QTest::qWait(i % 7);
        }
        QVERIFY(whole());
        QTest::qWait(100);
        QCOMPARE(shown().size(), 20012);  // the last reading: from r01
        QCOMPARE(shown().mid(0, 3), (QStringList{"s9999", "s9998", "s9997"}));
    }
};

QTEST_MAIN(ListLoaderTest)
#include "list_loader_test.moc"
