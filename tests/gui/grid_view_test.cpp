// The shared grid over a table of its own in a real PostgreSQL: display formats, the filter row,
// sorting, footer and group sums, the navigator, edits and deletions written back by key, and
// the memo boxes bound to the current row.
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "platform/ui/grid/grid_delegate.h"
#include "platform/ui/grid/grid_table_view.h"
#include "support/test_database.h"
#include "support/test_helpers.h"

using platform::ui::Answer;
using platform::ui::DataGrid;
using platform::ui::GridColumn;
using Format = GridColumn::Format;
using Kind = platform::ui::GridLayoutEntry::Kind;

namespace {

// Query order k: a, b, c, d.
const char* const kTable =
    "DROP TABLE IF EXISTS g_child, g;"
    "CREATE TABLE g (k text PRIMARY KEY, partner text, note text CHECK (length(note) < 40), amount "
    "numeric,"
    " at timestamp, day date, n integer);"
    "INSERT INTO g VALUES"
    " ('a', 'Beta SRL', 'Alfa', 10.5, '2024-03-01 10:00:00', '2024-03-01', 3),"
    " ('b', 'Alfa SA', E'beta\\nlinia 2', 2, NULL, '2024-01-15', 1),"
    " ('c', 'Beta SRL', 'Gama', 1000, '2024-01-02 00:00:00', NULL, 2),"
    " ('d', '\u0218antier SRL', '\u0218ASE', -1234.5, '2023-12-31 23:59:59', '2023-12-31', NULL);"
    "CREATE TABLE g_child (k text REFERENCES g (k));";

std::vector<GridColumn> columns() {
    return {{"k"},
            {"partner", "Partener"},
            {"note", "", Format::Auto, true, false, true},
            {"amount", "", Format::Number, false, true},
            {"at", "", Format::DateTime},
            {"day"},
            {"n", "", Format::Auto, false, true}};
}

QString footerText(const DataGrid& grid, const char* field) {
    for (auto* cell : grid.footer()->findChildren<QLabel*>(QStringLiteral("GridFooterCell")))
        if (cell->property("field").toString() == QLatin1String(field)) return cell->text();
    return QStringLiteral("<none>");
}

platform::ui::GridFooterCell* footerCell(const DataGrid& grid, const char* field) {
    for (auto* cell : grid.footer()->findChildren<platform::ui::GridFooterCell*>())
        if (cell->property("field").toString() == QLatin1String(field)) return cell;
    return nullptr;
}

// Width in pixels of what was painted on a widget (columns that differ from its left edge's).
int inkWidth(QWidget* w) {
    const QImage image = w->grab().toImage();
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != image.pixel(0, y)) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

QLineEdit* filterEdit(const DataGrid& grid, const char* field) {
    for (auto* e : grid.view()->horizontalHeader()->findChildren<QLineEdit*>(
             QStringLiteral("GridFilterEdit")))
        if (e->property("field").toString() == QLatin1String(field)) return e;
    return nullptr;
}

// Every interface under `root`, depth first.
void collect(QAccessibleInterface* root, QList<QAccessibleInterface*>& out) {
    if (!root) return;
    out << root;
    for (int c = 0; c < root->childCount(); ++c) collect(root->child(c), out);
}

void clickHeader(DataGrid& grid, int column) {
    auto* header = grid.view()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, 5));
}

}  // namespace

class GridViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::TestDatabase> db;
    std::unique_ptr<platform::pg::Connection> conn;
    std::unique_ptr<platform::pg::Query> q;
    std::unique_ptr<DataGrid> grid;
    platform::ui::ScriptedDialogs* dialogs = nullptr;

  private slots:
    void initTestCase() {
        db = std::make_unique<testsupport::TestDatabase>();
        conn = std::make_unique<platform::pg::Connection>();
        conn->settings() = db->settings();
    }

    void init() {
        auto d = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs = d.get();
        platform::ui::setDialogs(std::move(d));
        db->exec(kTable);
        q = std::make_unique<platform::pg::Query>(*conn, "SELECT * FROM g ORDER BY k");
        q->setUpdateTable("g", {"k"});
        q->open();
        grid = std::make_unique<DataGrid>();
        grid->setQuery(q.get(), columns());
        grid->resize(900, 400);
        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    }

    void cleanup() {
        grid.reset();
        q.reset();
        platform::ui::setDialogs(nullptr);
    }

    void showsDisplayFormatsCaptionsAndFooterSums() {
        const auto& m = grid->model();
        QAbstractItemModelTester tester(const_cast<platform::ui::QueryTableModel*>(&m),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("k"));  // field name
        QCOMPARE(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Partener"));
        const struct {
            int row, column;
            const char* shown;
        } cells[] = {
            {2, 3, "1,000.00"},
            {3, 3, "-1,234.50"},  // '#,##0.00'
            {0, 4, "01.03.2024 10:00:00"},
            {1, 4, ""},  // 'dd.MM.yyyy hh:mm:ss', NULL
            {0, 5, "01.03.2024"},
            {2, 5, ""},              // a date column without a format
            {0, 6, "3"},             // an integer as stored
            {1, 2, "beta linia 2"},  // a memo on one line in its cell
        };
        for (const auto& c : cells)
            QCOMPARE(m.data(m.index(c.row, c.column), Qt::DisplayRole).toString(),
                     QString::fromUtf8(c.shown));
        QCOMPARE(m.data(m.index(1, 2), Qt::EditRole).toString(),
                 QStringLiteral("beta\nlinia 2"));  // edited whole
        QCOMPARE(m.data(m.index(0, 3), Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
                 int(Qt::AlignRight));
        QCOMPARE(grid->footerSum("amount"), -222.0);
        QCOMPARE(footerText(*grid, "amount"), QStringLiteral("-222.00"));
        QCOMPARE(footerText(*grid, "n"), QStringLiteral("6.00"));  // NULL adds nothing
        QCOMPARE(footerText(*grid, "k"), QString());
    }

    void filterRowIsAppliedAsTypedCaseInsensitiveAndCombined() {
        auto* partner = filterEdit(*grid, "partner");
        QVERIFY(partner);
        QTest::keyClicks(partner, "BETA");
        QCOMPARE(grid->visibleRowCount(), 4);  // waits for the typing to pause
        QTRY_COMPARE(grid->visibleRowCount(), 2);
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{0, 2}));
        QCOMPARE(grid->footerSum("amount"), 1010.5);
        QCOMPARE(footerText(*grid, "amount"), QStringLiteral("1,010.50"));

        grid->setColumnFilter("note", "AM");  // combined with the partner filter: Gama only
        QCOMPARE(grid->rowsInViewOrder(), std::vector<int>{2});
        QCOMPARE(filterEdit(*grid, "note")->text(), QStringLiteral("AM"));
        grid->clearFilters();
        QCOMPARE(grid->visibleRowCount(), 4);

        const struct {
            const char* field;
            const char* typed;
            std::vector<int> rows;
        } cases[] = {
            {"partner", "\u0219antier", {3}},  // Romanian capitals match their small letters
            {"amount", ".50", {0, 3}},         // the display text: 10.50 and -1,234.50
            {"at", "01.2024", {2}},            // dates as shown
            {"note", "beta linia", {1}},       // a memo's line break reads as a space
            {"partner", "nimic", {}},
        };
        for (const auto& c : cases) {
            grid->setColumnFilter(c.field, QString::fromUtf8(c.typed));
            QCOMPARE(grid->rowsInViewOrder(), c.rows);
            grid->setColumnFilter(c.field, {});
        }
        QCOMPARE(grid->footerSum("amount"), -222.0);

        // A cell too long to keep a lower-case copy of is still searched.
        db->exec(
            "ALTER TABLE g DROP CONSTRAINT g_note_check;"
            "UPDATE g SET note = repeat('x', 300) || 'Acul Din Car' WHERE k = 'c'");
        q->refresh();
        grid->reload();
        grid->setColumnFilter("note", "acul din");
        QCOMPARE(grid->rowsInViewOrder(), std::vector<int>{2});
    }

    void headerClicksSortAndAThirdClickRestoresTheQueryOrder() {
        QAbstractItemModelTester tester(const_cast<platform::ui::GridFilterProxy*>(&grid->proxy()),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        grid->setCurrentViewRow(2);  // c
        clickHeader(*grid, 3);       // amount
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{3, 1, 0, 2}));
        QCOMPARE(grid->currentSourceRow(), 2);  // the current row stays on its record
        QCOMPARE(grid->currentViewRow(), 3);
        clickHeader(*grid, 3);
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{2, 0, 1, 3}));
        clickHeader(*grid, 3);
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{0, 1, 2, 3}));

        const struct {
            const char* field;
            Qt::SortOrder order;
            std::vector<int> rows;
        } cases[] = {
            {"at", Qt::AscendingOrder, {1, 3, 2, 0}},  // NULL first, then by time, not by text
            {"day", Qt::DescendingOrder, {0, 1, 3, 2}},
            {"partner", Qt::AscendingOrder, {1, 0, 2, 3}},  // equal values keep the query's order
            {"n", Qt::AscendingOrder, {3, 1, 2, 0}},
        };
        for (const auto& c : cases) {
            grid->sortBy(c.field, c.order);
            QCOMPARE(grid->rowsInViewOrder(), c.rows);
        }
        grid->setColumnFilter("partner", "beta");  // the sort holds under a filter
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{2, 0}));
    }

    void groupsShowCountsAndSumsAndKeepTheGridOrder() {
        QAbstractItemModelTester tester(
            const_cast<platform::ui::GridGroupModel*>(&grid->groupModel()),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
        grid->setCurrentViewRow(2);  // c
        grid->sortBy("amount", Qt::DescendingOrder);
        grid->setGroupColumns({"partner"});
        QCOMPARE(grid->currentSourceRow(), 2);
        // Groups ascending by value, rows inside them in the clicked order.
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{1, 2, 0, 3}));
        const auto& g = grid->groupModel();
        auto text = [&](int row, int column) {
            return g.data(g.index(row, column), Qt::DisplayRole).toString();
        };
        QCOMPARE(g.rowCount(), 3 + 4 + 3);
        QCOMPARE(text(0, 0).trimmed(), QStringLiteral("\u25BE Partener: Alfa SA (1)"));
        QCOMPARE(g.entry(3).kind, Kind::GroupHeader);
        QCOMPARE(text(3, 0).trimmed(), QStringLiteral("\u25BE Partener: Beta SRL (2)"));
        QCOMPARE(g.entry(6).kind, Kind::GroupFooter);
        QCOMPARE(text(6, 3), QStringLiteral("1,010.50"));
        QCOMPARE(text(6, 6), QStringLiteral("5.00"));
        QCOMPARE(grid->view()->columnSpan(3, 0), g.columnCount());  // the caption spans the row
        QCOMPARE(grid->footerSum("amount"), -222.0);

        // The filter row narrows the groups and their sums; the current row stays.
        grid->setColumnFilter("note", "a");
        QCOMPARE(grid->currentSourceRow(), 2);
        QCOMPARE(grid->infoPanel()->text(), QStringLiteral("Inregistrarea 2 din 4"));
        grid->setColumnFilter("note", "am");
        QCOMPARE(g.rowCount(), 3);
        QCOMPARE(text(0, 0).trimmed(), QStringLiteral("\u25BE Partener: Beta SRL (1)"));
        QCOMPARE(text(2, 3), QStringLiteral("1,000.00"));
        grid->setColumnFilter("note", {});

        // A click on a group row collapses it; walking the rows still sees every row, and going to
        // one of them opens its group again.
        const int beta = 3;
        QTest::mouseClick(grid->view()->viewport(), Qt::LeftButton, {},
                          grid->view()->visualRect(g.index(beta, 0)).center());
        QCOMPARE(g.rowCount(), 10 - 2);
        QVERIFY(grid->isGroupRowCurrent());
        QCOMPARE(grid->currentSourceRow(), 2);  // the group's first record: c
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{1, 2, 0, 3}));
        grid->setCurrentViewRow(2);
        QCOMPARE(g.rowCount(), 10);
        QCOMPARE(grid->currentSourceRow(), 0);

        // Two levels; a header dropped on the group-by box adds one, its button removes it.
        QMimeData mime;
        mime.setData(QString::fromLatin1(platform::ui::kGridColumnMimeType), "day");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(grid->groupByBox(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(grid->groupByBox(), &drop);
        QCOMPARE(grid->groupColumns(), (std::vector<std::string>{"partner", "day"}));
        QCOMPARE(text(1, 0).trimmed(), QStringLiteral("\u25BE day: 15.01.2024 (1)"));
        QCOMPARE(grid->groupLayout().groups.size(), size_t(3 + 4));
        QToolButton* chip = nullptr;
        for (auto* b :
             grid->groupByBox()->findChildren<QToolButton*>(QStringLiteral("GridGroupChip")))
            if (b->property("field").toString() == QLatin1String("partner")) chip = b;
        QVERIFY(chip && chip->isVisible());
        chip->click();
        QCOMPARE(grid->groupColumns(), std::vector<std::string>{"day"});
        QCOMPARE(text(0, 0).trimmed(),
                 QStringLiteral("\u25BE day: (gol) (1)"));  // NULL groups first

        grid->setGroupColumns({});
        QCOMPARE(grid->view()->model(),
                 static_cast<QAbstractItemModel*>(
                     const_cast<platform::ui::GridFilterProxy*>(&grid->proxy())));
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{2, 0, 1, 3}));
        QCOMPARE(grid->currentSourceRow(), 0);
    }

    void eachGroupLevelSumsItsOwnRows() {
        grid->setGroupColumns({"partner", "day"});
        const auto& g = grid->groupModel();
        QStringList footers;  // amount, in the grid's order
        for (int row = 0; row < g.rowCount(); ++row)
            if (g.entry(row).kind == Kind::GroupFooter)
                footers << g.data(g.index(row, 3), Qt::DisplayRole).toString();
        // Alfa SA: one day; Beta SRL: no day (1000) and 01.03.2024 (10.5), then its own sum
        QCOMPARE(footers, (QStringList{"2.00", "2.00", "1,000.00", "10.50", "1,010.50", "-1,234.50",
                                       "-1,234.50"}));
    }

    void aGroupRowStandsForTheFirstRecordOfItsGroup() {
        // What the screens ask before an action ("is there a record", "which one") has an answer
        // on a group row too: the group's first record in grid order, which the query and the memo
        // boxes follow.
        QPlainTextEdit note;
        grid->bindMemo(&note, "note", true);
        grid->sortBy("amount", Qt::AscendingOrder);
        grid->setGroupColumns({"partner"});
        // Alfa SA: b; Beta SRL: a (10.5), c (1000); Santier SRL: d; each with header and footer.
        const auto& g = grid->groupModel();
        auto* view = grid->view();
        const struct {
            int viewRow;
            const char* record;
        } cases[] = {{0, "b"}, {3, "a"}, {6, "a"} /* Beta's footer */, {7, "d"}};
        for (const auto& c : cases) {
            view->setCurrentIndex(g.index(c.viewRow, 1));
            QVERIFY(grid->isGroupRowCurrent());
            QCOMPARE(grid->currentValue("k").asString(), std::string(c.record));
            QCOMPARE(q->recNo(), grid->currentSourceRow());
            QCOMPARE(grid->model().displayText(grid->currentSourceRow(), 0),
                     QString::fromLatin1(c.record));
        }
        QCOMPARE(note.toPlainText(), QStringLiteral("\u0218ASE"));  // d's
        QCOMPARE(grid->currentViewRow(), -1);                       // the navigator's place: none
        QCOMPARE(grid->visibleRowCount(), 4);
        QCOMPARE(grid->infoPanel()->text(), QStringLiteral("Inregistrarea 0 din 4"));
        QVERIFY(!grid->navigator()->button(platform::ui::GridNavigator::Delete)->isEnabled());

        // Collapsed by a click, the header still stands for its first record.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(g.index(3, 0)).center());
        QCOMPARE(g.rowCount(), 10 - 2);
        QVERIFY(grid->isGroupRowCurrent());
        QCOMPARE(grid->currentValue("k").asString(), std::string("a"));
        QCOMPARE(note.toPlainText(), QStringLiteral("Alfa"));

        // Under the filter row the first record is the first one shown.
        grid->setColumnFilter("note", "am");  // Gama: c alone
        view->setCurrentIndex(g.index(0, 1));
        QVERIFY(grid->isGroupRowCurrent());
        QCOMPARE(grid->currentValue("k").asString(), std::string("c"));
        QCOMPARE(grid->visibleRowCount(), 1);
    }

    void aSumThatDoesNotFitIsShownWholeOrNotAtAll() {
        db->exec("UPDATE g SET amount = 537263.09 WHERE k = 'd'");
        q->refresh();
        grid->reload();
        const QString sum = QStringLiteral("538,275.59");
        auto* cell = footerCell(*grid, "amount");
        QVERIFY(cell);
        QCOMPARE(cell->text(), sum);
        const QFontMetrics fm = cell->fontMetrics();
        const int whole = fm.horizontalAdvance(sum);
        const int padding = cell->width() - cell->contentsRect().width();
        const int mark = fm.horizontalAdvance(QChar(0x2026));
        auto* view = grid->view();
        view->setColumnWidth(3, whole + padding + 20);
        for (int c : {4, 5, 6}) view->setColumnWidth(c, 300);  // room to scroll it out on the left
        QApplication::processEvents();
        auto* bar = view->horizontalScrollBar();
        const int start = view->horizontalHeader()->sectionPosition(3);

        // Scrolled until the part in view is as wide as "8,275.59" plus the padding.
        bar->setValue(start + 20 + whole - fm.horizontalAdvance(QStringLiteral("8,275.59")));
        QApplication::processEvents();
        QCOMPARE(cell->contentsRect().width(), fm.horizontalAdvance(QStringLiteral("8,275.59")));
        QVERIFY(cell->isVisible());
        QCOMPARE(cell->shownText(), QString(QChar(0x2026)));
        QVERIFY2(inkWidth(cell) <= mark + 1, "digits painted in a cell too narrow for the sum");
        QCOMPARE(cell->toolTip(), sum);
        QCOMPARE(cell->text(), sum);  // the value itself stays whole

        // Every offset: the sum whole, "…" or nothing; never a part of it.
        bool sawWhole = false, sawMark = false;
        for (int offset = 0; offset <= bar->maximum(); offset += 3) {
            bar->setValue(offset);
            const QString shown = cell->isVisible() ? cell->shownText() : QString();
            QVERIFY2(shown == sum || !shown.contains(QRegularExpression(QStringLiteral("\\d"))),
                     qPrintable(QStringLiteral("offset %1: %2").arg(offset).arg(shown)));
            sawWhole |= shown == sum;
            sawMark |= shown == QString(QChar(0x2026));
        }
        QVERIFY(sawWhole && sawMark);

        // The grid's own rows: a group's sum in a column too narrow for it is not elided to
        // "538,2…" either.
        bar->setValue(0);
        grid->setGroupColumns({"partner"});
        const auto& g = grid->groupModel();
        const QModelIndex footerRow = g.index(9, 3);  // Santier SRL's footer
        QCOMPARE(g.entry(9).kind, Kind::GroupFooter);
        auto* delegate = qobject_cast<platform::ui::GridItemDelegate*>(view->itemDelegate());
        QVERIFY(delegate);
        auto shownIn = [&](int width) {
            view->setColumnWidth(3, width);
            QStyleOptionViewItem option;
            option.initFrom(view->viewport());
            option.widget = view;
            option.rect = view->visualRect(footerRow);
            return delegate->shownText(option, footerRow);
        };
        QCOMPARE(shownIn(whole + 40), QStringLiteral("537,263.09"));
        QCOMPARE(shownIn(whole / 2), QString(QChar(0x2026)));
    }

    void aSumWiderThanItsColumnRunsOverEmptyFooterCellsOnItsLeft() {
        auto* cell = footerCell(*grid, "amount");
        QVERIFY(cell);
        auto* view = grid->view();
        view->setColumnWidth(3, 20);  // "-222.00" needs more
        QApplication::processEvents();
        QCOMPARE(cell->shownText(), QStringLiteral("-222.00"));  // over note's empty cell
        QVERIFY(cell->geometry().left() <= footerCell(*grid, "note")->geometry().left() + 1);
        QCOMPARE(footerCell(*grid, "n")->shownText(), QStringLiteral("6.00"));
        // With no empty cell on its left there is no room: never a part of the sum.
        for (const char* field : {"k", "partner", "note"}) grid->setColumnVisible(field, false);
        QApplication::processEvents();
        QCOMPARE(cell->shownText(), QString(QChar(0x2026)));
    }

    void assistiveTechnologyFindsFiltersSortingRowsSumsAndTheNavigator() {
        QList<QAccessibleInterface*> all;
        collect(QAccessible::queryAccessibleInterface(grid.get()), all);
        // Every part is reached from the grid and knows where it sits.
        for (auto* i : all)
            for (int c = 0; c < i->childCount(); ++c) {
                QCOMPARE(i->child(c)->parent(), i);
                QCOMPARE(i->indexOfChild(i->child(c)), c);
            }
        auto find = [&](QAccessible::Role role, const QString& name, bool withActions = false) {
            for (auto* i : all)
                if (i->role() == role && i->text(QAccessible::Name) == name &&
                    (!withActions || i->actionInterface()))
                    return i;
            return static_cast<QAccessibleInterface*>(nullptr);
        };
        const QString press = QAccessibleActionInterface::pressAction();
        for (auto* i : all)  // nothing read out as a bare "button"
            QVERIFY(i->role() != QAccessible::Button || !i->text(QAccessible::Name).isEmpty());
        QVERIFY(find(QAccessible::Button, QStringLiteral("Sterge filtrul Partener")));

        // The filter boxes, named after their columns; a value set through one filters.
        auto* partnerFilter = find(QAccessible::EditableText, QStringLiteral("Filtru Partener"));
        QVERIFY(partnerFilter);
        QCOMPARE(partnerFilter->object(), filterEdit(*grid, "partner"));
        QVERIFY(find(QAccessible::EditableText, QStringLiteral("Filtru amount")));
        partnerFilter->setText(QAccessible::Value, QStringLiteral("beta"));
        QTRY_COMPARE(grid->visibleRowCount(), 2);
        grid->clearFilters();

        // A column's header sorts as a click does: ascending, descending, the query's order.
        auto* amount = find(QAccessible::ColumnHeader, QStringLiteral("amount"), true);
        QVERIFY(amount);
        QCOMPARE(amount->actionInterface()->actionNames(), QStringList{press});
        const struct {
            std::vector<int> rows;
            const char* state;
        } clicks[] = {{{3, 1, 0, 2}, "Sortat crescator"},
                      {{2, 0, 1, 3}, "Sortat descrescator"},
                      {{0, 1, 2, 3}, "Nesortat"}};
        for (const auto& c : clicks) {
            amount->actionInterface()->doAction(press);
            QCOMPARE(grid->rowsInViewOrder(), c.rows);
            QCOMPARE(amount->text(QAccessible::Description), QString::fromLatin1(c.state));
        }

        // A row selected through the table becomes the grid's current row.
        auto* table = find(QAccessible::Table, QString());
        if (!table)
            for (auto* i : all)
                if (i->tableInterface()) table = i;
        QVERIFY(table && table->object() == grid->view());
        QVERIFY(table->tableInterface()->selectRow(2));
        QTRY_COMPARE(grid->currentViewRow(), 2);
        QCOMPARE(q->recNo(), 2);
        QCOMPARE(grid->infoPanel()->text(), QStringLiteral("Inregistrarea 3 din 4"));

        // Footer sums: labels named after their columns, the whole sum as value.
        auto* sum = find(QAccessible::StaticText, QStringLiteral("Total amount"));
        QVERIFY(sum);
        QCOMPARE(sum->text(QAccessible::Value), QStringLiteral("-222.00"));
        QVERIFY(!sum->state().invisible);
        QVERIFY(find(QAccessible::StaticText, QStringLiteral("Total k"))->state().invisible);

        // The navigator's buttons are named by what they do, not by their symbols.
        auto* nav = QAccessible::queryAccessibleInterface(grid->navigator());
        QStringList buttons;
        for (int c = 0; c < nav->childCount(); ++c)
            if (nav->child(c)->role() == QAccessible::Button ||
                nav->child(c)->role() == QAccessible::PushButton)
                buttons << nav->child(c)->text(QAccessible::Name);
        QCOMPARE(buttons, (QStringList{"Prima inregistrare", "Inregistrarea anterioara",
                                       "Inregistrarea urmatoare", "Ultima inregistrare",
                                       "Reimprospatare", "Sterge inregistrarea", "Modifica",
                                       "Salveaza modificarea", "Renunta la modificare"}));
        find(QAccessible::PushButton, QStringLiteral("Inregistrarea urmatoare"))
            ->actionInterface()
            ->doAction(press);
        QCOMPARE(grid->currentViewRow(), 3);
    }

    void navigatorMovesTheQueryAndTheInfoPanel() {
        auto* nav = grid->navigator();
        auto button = [&](platform::ui::GridNavigator::Button b) { return nav->button(b); };
        QCOMPARE(grid->infoPanel()->text(), QStringLiteral("Inregistrarea 1 din 4"));
        QVERIFY(!button(platform::ui::GridNavigator::Prior)->isEnabled());
        button(platform::ui::GridNavigator::Next)->click();
        QCOMPARE(grid->currentSourceRow(), 1);
        QCOMPARE(q->recNo(), 1);  // the query follows the grid
        QCOMPARE(grid->currentValue("k").asString(), std::string("b"));
        QCOMPARE(grid->infoPanel()->text(), QStringLiteral("Inregistrarea 2 din 4"));
        button(platform::ui::GridNavigator::Last)->click();
        QCOMPARE(grid->currentViewRow(), 3);
        QVERIFY(!button(platform::ui::GridNavigator::Next)->isEnabled());
        button(platform::ui::GridNavigator::Prior)->click();
        QCOMPARE(grid->currentViewRow(), 2);
        button(platform::ui::GridNavigator::First)->click();
        QCOMPARE(grid->currentViewRow(), 0);

        // Enter moves to the next cell, from the last column to the next row.
        auto* view = grid->view();
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 5));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(view->currentIndex().column(), 6);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(view->currentIndex(), view->model()->index(1, 0));
        QCOMPARE(grid->infoPanel()->text(), QStringLiteral("Inregistrarea 2 din 4"));

        // Refresh re-reads the query and keeps the current row by its key.
        db->exec("INSERT INTO g (k, partner) VALUES ('aa', 'Nou')");
        button(platform::ui::GridNavigator::Refresh)->click();
        QCOMPARE(grid->visibleRowCount(), 5);
        QCOMPARE(grid->currentValue("k").asString(), std::string("b"));
    }

    void cellEditsArePostedByKeyWithOneLineMemoEditors() {
        auto* view = qobject_cast<platform::ui::GridTableView*>(grid->view());
        QVERIFY(!(grid->model().flags(grid->model().index(0, 1)) & Qt::ItemIsEditable));
        // The edit button opens the row's writable cell: a one-line memo editor.
        view->setFocus();
        grid->setCurrentViewRow(1);  // b, whose note has two lines
        grid->navigator()->button(platform::ui::GridNavigator::Edit)->click();
        QVERIFY(view->isEditing());
        QCOMPARE(view->currentIndex().column(), 2);
        auto* editor =
            qobject_cast<platform::ui::OneLineMemoEditor*>(view->indexWidget(view->currentIndex()));
        QVERIFY(editor);
        QTest::keyClicks(editor, " ok");
        QTest::keyClick(editor, Qt::Key_Return);  // posts, breaks no line, goes to the next cell
        QVERIFY(!view->isEditing());
        QCOMPARE(db->scalar("SELECT note FROM g WHERE k = 'b'"), std::string("beta\nlinia 2 ok"));
        QCOMPARE(view->currentIndex().column(), 3);
        QCOMPARE(grid->model().displayText(1, 2), QStringLiteral("beta linia 2 ok"));

        // Refused by the database: the error box, the row as it was.
        const QModelIndex note = view->model()->index(0, 2);
        QVERIFY(!view->model()->setData(note, QString(50, QLatin1Char('x')), Qt::EditRole));
        QCOMPARE(dialogs->errors().size(), 1);
        QCOMPARE(db->scalar("SELECT note FROM g WHERE k = 'a'"), std::string("Alfa"));
        QCOMPARE(grid->model().displayText(0, 2), QStringLiteral("Alfa"));
        // Emptied: NULL.
        QVERIFY(view->model()->setData(note, QString(), Qt::EditRole));
        QCOMPARE(db->scalar("SELECT coalesce(note, '<null>') FROM g WHERE k = 'a'"),
                 std::string("<null>"));

        // Cancel drops what was typed.
        view->setCurrentIndex(view->model()->index(2, 2));
        grid->navigator()->button(platform::ui::GridNavigator::Edit)->click();
        QTest::keyClicks(view->indexWidget(view->currentIndex()), "zzz");
        grid->navigator()->button(platform::ui::GridNavigator::Cancel)->click();
        QCOMPARE(db->scalar("SELECT note FROM g WHERE k = 'c'"), std::string("Gama"));
    }

    void aWritableTextColumnEditsWithTheMemoEditorWithoutBeingToldTo() {
        // Declared as a screen declares a remark: writable text, no memo flag.
        grid->setQuery(q.get(),
                       {{"k"}, {"note", "", Format::Text, true}, {"n", "", Format::Auto, true}});
        auto* view = qobject_cast<platform::ui::GridTableView*>(grid->view());
        view->setFocus();
        grid->setCurrentViewRow(1);  // b, whose note has two lines
        grid->navigator()->button(platform::ui::GridNavigator::Edit)->click();
        QCOMPARE(view->currentIndex().column(), 1);
        auto* editor =
            qobject_cast<platform::ui::OneLineMemoEditor*>(view->indexWidget(view->currentIndex()));
        QVERIFY(editor);
        QCOMPARE(editor->toPlainText(), QStringLiteral("beta\nlinia 2"));
        QTest::keyClicks(editor, " ok");
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(!view->isEditing());
        QCOMPARE(db->scalar("SELECT note FROM g WHERE k = 'b'"), std::string("beta\nlinia 2 ok"));

        // A writable number keeps the plain editor.
        view->setCurrentIndex(view->model()->index(1, 2));
        view->edit(view->currentIndex());
        QVERIFY(view->isEditing());
        QVERIFY(!qobject_cast<platform::ui::OneLineMemoEditor*>(
            view->indexWidget(view->currentIndex())));
        view->cancelEdit();
    }

    void deleteAsksThenDeletesByKeyAndKeepsTheModelWhole() {
        QAbstractItemModelTester tester(const_cast<platform::ui::QueryTableModel*>(&grid->model()),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester proxyTester(
            const_cast<platform::ui::GridFilterProxy*>(&grid->proxy()),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto* del = grid->navigator()->button(platform::ui::GridNavigator::Delete);
        grid->sortBy("amount", Qt::DescendingOrder);  // c, a, b, d
        grid->setCurrentViewRow(1);                   // a
        dialogs->answers << Answer::No;
        del->click();
        QCOMPARE(db->scalar("SELECT count(*) FROM g"), std::string("4"));
        dialogs->answers << Answer::Yes;
        del->click();
        QCOMPARE(db->scalar("SELECT string_agg(k, ',' ORDER BY k) FROM g"), std::string("b,c,d"));
        QCOMPARE(grid->visibleRowCount(), 3);
        QCOMPARE(grid->currentValue("k").asString(),
                 std::string("b"));  // the row that took its place
        QCOMPARE(grid->footerSum("amount"), -232.5);

        // Refused by the database: the error box, nothing gone.
        db->exec("INSERT INTO g_child VALUES ('b')");
        dialogs->answers << Answer::Yes;
        del->click();
        QCOMPARE(dialogs->errors().size(), 1);
        QCOMPARE(grid->visibleRowCount(), 3);
        QCOMPARE(db->scalar("SELECT count(*) FROM g"), std::string("3"));

        grid->setAllowDelete(false);
        QVERIFY(!del->isEnabled());
    }

    void memoBoxesFollowTheCurrentRowAndPostByKey() {
        QPlainTextEdit note;
        QTextEdit partner;
        grid->bindMemo(&note, "note", true);
        grid->bindMemo(&partner, "partner", false);
        QCOMPARE(note.toPlainText(), QStringLiteral("Alfa"));
        QVERIFY(partner.isReadOnly());
        grid->setCurrentViewRow(1);
        QCOMPARE(note.toPlainText(), QStringLiteral("beta\nlinia 2"));  // all its lines
        QCOMPARE(partner.toPlainText(), QStringLiteral("Alfa SA"));

        note.moveCursor(QTextCursor::End);
        QTest::keyClicks(&note, " plus");
        grid->setCurrentViewRow(2);  // leaving the row posts to it
        QCOMPARE(db->scalar("SELECT note FROM g WHERE k = 'b'"), std::string("beta\nlinia 2 plus"));
        QCOMPARE(grid->model().displayText(1, 2), QStringLiteral("beta linia 2 plus"));
        QCOMPARE(note.toPlainText(), QStringLiteral("Gama"));

        // Text typed for a record that changed meanwhile is not posted over it.
        note.moveCursor(QTextCursor::End);
        QTest::keyClicks(&note, "!");
        db->exec("UPDATE g SET note = 'altul' WHERE k = 'c'");
        q->refresh();
        QVERIFY(!grid->postPendingEdits());
        QCOMPARE(dialogs->errors().size(), 1);
        QCOMPARE(db->scalar("SELECT note FROM g WHERE k = 'c'"), std::string("altul"));
    }

    void reloadFollowsTheQueryAndAStaleQueryIsHarmless() {
        grid->setCurrentViewRow(2);  // c
        db->exec("INSERT INTO g (k, partner) VALUES ('bb', 'Nou')");
        q->refresh();  // the query keeps c by its key; the grid follows on reload
        grid->reload();
        QCOMPARE(grid->visibleRowCount(), 5);
        QCOMPARE(grid->currentValue("k").asString(), std::string("c"));

        // Closed or shrunk behind the grid's back: blanks until the next reload, no crash.
        db->exec("DELETE FROM g WHERE k IN ('c', 'd', 'bb')");
        q->refresh();
        grid->view()->viewport()->repaint();
        QCOMPARE(grid->model().displayText(4, 0), QString());
        q->close();
        grid->view()->viewport()->repaint();
        grid->reload();
        QCOMPARE(grid->visibleRowCount(), 0);
        QCOMPARE(grid->currentSourceRow(), -1);
        QCOMPARE(grid->infoPanel()->text(), QStringLiteral("Inregistrarea 0 din 0"));
    }

    void numbersDatesSumsAndFiltersFollowTheDesksLocale() {
        const auto& m = grid->model();
        auto shown = [&](int row, int column) {
            return m.data(m.index(row, column), Qt::DisplayRole).toString();
        };
        const struct {
            const char* locale;
            const char* amount;
            const char* footer;
            const char* groupSum;
            const char* typed;  // as shown there, grouped
            const char* memo;
        } desks[] = {
            {testsupport::kRomanianDesk, "-1.234,50", "-222,00", "1.010,50", "-1.234,5", "10,50"},
            {"C", "-1,234.50", "-222.00", "1,010.50", "-1,234.5", "10.50"},
        };
        QPlainTextEdit amountMemo, atMemo;  // read-only memos show values as the grid does
        grid->bindMemo(&amountMemo, "amount", false);
        grid->bindMemo(&atMemo, "at", false);
        for (const auto& d : desks) {
            testsupport::ScopedLocale desk(d.locale);
            QVERIFY(desk.active());
            grid->reload();
            grid->setCurrentViewRow(0);
            QCOMPARE(amountMemo.toPlainText(), QString::fromUtf8(d.memo));
            QCOMPARE(atMemo.toPlainText(), QStringLiteral("01.03.2024 10:00:00"));
            QCOMPARE(shown(3, 3), QString::fromUtf8(d.amount));
            QCOMPARE(shown(0, 4), QStringLiteral("01.03.2024 10:00:00"));
            QCOMPARE(shown(0, 5), QStringLiteral("01.03.2024"));
            QCOMPARE(footerText(*grid, "amount"), QString::fromUtf8(d.footer));
            grid->setGroupColumns({"partner"});
            const auto& g = grid->groupModel();
            QCOMPARE(g.entry(6).kind, Kind::GroupFooter);  // Beta SRL: 10.5 + 1000
            QCOMPARE(g.data(g.index(6, 3), Qt::DisplayRole).toString(),
                     QString::fromUtf8(d.groupSum));
            grid->setGroupColumns({});

            // The number typed either way, or as shown; the partner without its diacritics.
            for (const char* typed : {"1234,5", "1234.5", d.typed}) {
                grid->setColumnFilter("amount", QString::fromUtf8(typed));
                QCOMPARE(grid->rowsInViewOrder(), std::vector<int>{3});
            }
            grid->setColumnFilter("amount", {});
            grid->setColumnFilter("partner", QStringLiteral("SANTIER"));
            QCOMPARE(grid->rowsInViewOrder(), std::vector<int>{3});
            grid->clearFilters();
        }
    }

    void messageBoxButtonsReadInRomanianOnARomanianDesk() {
        platform::ui::setDialogs(nullptr);  // the real message boxes
        auto buttonsOfNextBox = [](std::function<void()> show) {
            QStringList captions;
            QTimer poll;  // until the box is up
            poll.setInterval(10);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible()) return;
                poll.stop();
                for (auto* b : box->buttons()) captions << b->text().remove(QLatin1Char('&'));
                captions.sort();
                (box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)
                                               : box->buttons().constFirst())
                    ->click();
            });
            poll.start();
            show();
            return captions;
        };
        const struct {
            const char* locale;
            QStringList ask, message;
        } desks[] = {
            {testsupport::kRomanianDesk,
             {QStringLiteral("Anuleaza"), QStringLiteral("Da"), QStringLiteral("Nu")},
             {QStringLiteral("OK")}},
            {"C",
             {QStringLiteral("Cancel"), QStringLiteral("No"), QStringLiteral("Yes")},
             {QStringLiteral("OK")}},
        };
        for (const auto& d : desks) {
            testsupport::ScopedLocale desk(d.locale);
            QVERIFY(desk.active());
            platform::ui::Answer answer = Answer::Cancel;
            QCOMPARE(buttonsOfNextBox([&] {
                         answer =
                             platform::ui::dialogs().ask(nullptr, QStringLiteral("?"),
                                                         {Answer::Yes, Answer::No, Answer::Cancel});
                     }),
                     d.ask);
            QCOMPARE(answer, Answer::Yes);  // the button pressed still answers
            QCOMPARE(buttonsOfNextBox(
                         [] { platform::ui::dialogs().showMessage(nullptr, QStringLiteral("!")); }),
                     d.message);
            QCOMPARE(buttonsOfNextBox(
                         [] { platform::ui::dialogs().showError(nullptr, QStringLiteral("!")); }),
                     d.message);
        }
    }

    void memTableRowsAreReadOnly() {
        platform::memtable::MemTable t({{"id", 10}, {"detalii", 0}});
        t.open();
        const std::pair<const char*, const char*> rows[] = {
            {"1", "Factura X"}, {"2", "Eroare"}, {"3", "factura Y"}};
        for (const auto& [id, text] : rows) {
            t.append();
            t.setField("id", id);
            t.setField("detalii", text);
            t.post();
        }
        grid->setTable(&t, {{"detalii", "", Format::Auto, true}, {"id"}});
        QCOMPARE(grid->visibleRowCount(), 3);
        QVERIFY(!(grid->model().flags(grid->model().index(0, 0)) & Qt::ItemIsEditable));
        grid->setColumnFilter("detalii", "FACTURA");
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{0, 2}));
        grid->sortBy("detalii", Qt::DescendingOrder);
        QCOMPARE(grid->rowsInViewOrder(), (std::vector<int>{2, 0}));
        QVERIFY(!grid->navigator()->button(platform::ui::GridNavigator::Delete)->isEnabled());
    }
};

QTEST_MAIN(GridViewTest)
#include "grid_view_test.moc"
