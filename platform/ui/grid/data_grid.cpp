/*
 * Wires a source table model through a filter and sort proxy, and through a grouping model when
 * grouped, into one table view, with a header filter row, a footer of sums, a navigator bar and
 * memo boxes around it. Rows flow model_ to proxy_ to groups_ to view_, and attachViewModel
 * switches the view between proxy_ and groups_. The view's current index is the one current row:
 * currentChanged pushes it to the query cursor, the memo boxes, the navigator and the
 * currentRowChanged signal. Operations that reshape the rows hold a RowChangeScope so the index's
 * moves in between are ignored, then place the current row themselves and call currentChanged.
 */
#include "platform/ui/grid/data_grid.h"

#include <QHeaderView>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/grid_accessible.h"
#include "platform/ui/grid/grid_bound_memos.h"
#include "platform/ui/grid/grid_delegate.h"
#include "platform/ui/grid/grid_group_box.h"
#include "platform/ui/grid/grid_table_view.h"

namespace platform::ui {
namespace {

// Typing waits this long for the next key before the rows are filtered.
constexpr int kFilterDelayMs = 150;

}  // namespace

// Parts are built in dependency order: the proxy over the model, the grouping model over both,
// then the delegate and footer over the view; the connections come last and attachViewModel puts
// the proxy into the view, since no group fields are set yet.
DataGrid::DataGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DataGrid"));
    installGridAccessibility();
    setStyleSheet(gridStyleSheet());
    setFont(GridTableViewStyleSheetDevExpress.viewBackground.font(font()));
    model_ = new QueryTableModel(this);
    proxy_ = new GridFilterProxy(this);
    proxy_->setSourceModel(model_);
    groups_ = new GridGroupModel(proxy_, model_, this);
    groupBox_ = new GridGroupByBox(this);
    view_ = new GridTableView(this);
    // Its captions, the filter row and a few rows, however small the window is made.
    view_->setMinimumHeight(view_->fontMetrics().height() * 9);
    // The delegate is handed the source model rather than the model the view shows, so it stays
    // the same object across attachViewModel's model switches.
    view_->setItemDelegate(new GridItemDelegate(model_, view_));
    footer_ = new GridFooter(view_, this);
    navigator_ = new GridNavigator(this);
    memos_ = new GridBoundMemos(model_, this);
    // Single-shot and restarted on each edited signal, so typing filters once, kFilterDelayMs
    // after the last key; a committed filter stops it and applies at once.
    filterTimer_ = new QTimer(this);
    filterTimer_->setSingleShot(true);
    filterTimer_->setInterval(kFilterDelayMs);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(groupBox_);
    layout->addWidget(view_, 1);
    layout->addWidget(footer_);
    layout->addWidget(navigator_);

    auto* header = view_->gridHeader();

    connect(filterTimer_, &QTimer::timeout, this, &DataGrid::applyTypedFilters);
    connect(header, &GridHeader::filterEdited, this, [this] { filterTimer_->start(); });
    connect(header, &GridHeader::filterCommitted, this, [this] {
        filterTimer_->stop();
        applyTypedFilters();
    });
    connect(header, &QWidget::customContextMenuRequested, this, &DataGrid::showHeaderMenu);
    connect(navigator_, &GridNavigator::clicked, this, &DataGrid::navigate);
    // A field already grouped is not added twice, but setGroupColumns still runs and places the
    // current row again.
    connect(groupBox_, &GridGroupByBox::fieldDropped, this, [this](const QString& field) {
        auto fields = groupFields_;
        if (std::find(fields.begin(), fields.end(), field.toStdString()) == fields.end())
            fields.push_back(field.toStdString());
        setGroupColumns(fields);
    });
    connect(groupBox_, &GridGroupByBox::removeRequested, this, [this](const QString& field) {
        auto fields = groupFields_;
        fields.erase(std::remove(fields.begin(), fields.end(), field.toStdString()), fields.end());
        setGroupColumns(fields);
    });
    connect(view_, &GridTableView::editingChanged, this, &DataGrid::updateNavigator);
    // A click on a group header row toggles that group; data rows and the ungrouped view return
    // early, since only group rows have no source row.
    connect(view_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (view_->model() != groups_ || groups_->sourceRowOf(index.row()) >= 0) return;
        const int group = groups_->entry(index.row()).index;
        {
            // Expanding or collapsing rebuilds the layout, so the current index's moves meanwhile
            // are not followed.
            const RowChangeScope scope(*this);
            groups_->setExpanded(group, !groups_->isExpanded(group));
        }
        // The header's row is looked up again after the toggle, and currentChanged runs explicitly
        // because the view may land on the same row index and emit nothing.
        view_->setCurrentIndex(groups_->index(groups_->rowOfGroupHeader(group), index.column()));
        currentChanged();
    });
    // First the caches over the rows shown, then the current row (connections run in order).
    connect(proxy_, &QAbstractItemModel::modelReset, this, &DataGrid::rowsChanged);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, &DataGrid::rowsChanged);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, &DataGrid::rowsChanged);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, &DataGrid::rowsChanged);
    // A change of cell values alters sums but not the rows shown, so only the footer is
    // recomputed.
    connect(proxy_, &QAbstractItemModel::dataChanged, this, &DataGrid::updateFooter);
    attachViewModel();
    // With the indicator on section -1, enabling sorting sorts by -1, which keeps the source order
    // instead of sorting by the first column.
    header->setSortIndicator(-1, Qt::AscendingOrder);  // the query's own order until a click
    view_->setSortingEnabled(true);
}

DataGrid::~DataGrid() = default;

QTableView* DataGrid::view() const { return view_; }
QLabel* DataGrid::infoPanel() const { return navigator_->infoPanel(); }
QWidget* DataGrid::footer() const { return footer_; }
QWidget* DataGrid::groupByBox() const { return groupBox_; }

// ---- binding ----

void DataGrid::setQuery(platform::pg::Query* query, std::vector<GridColumn> columns) {
    {
        // The old editor is cancelled and grouping and filters cleared before rebinding, since
        // their column indexes belong to the previous column set; bindColumns runs outside the
        // scope because it places the current row itself.
        const RowChangeScope scope(*this);
        view_->cancelEdit();
        groupFields_.clear();
        proxy_->clearFilters();
        proxy_->setGroupColumns({});
        model_->bind(query, std::move(columns));
    }
    bindColumns();
}

void DataGrid::setTable(const platform::memtable::MemTable* table,
                        std::vector<GridColumn> columns) {
    {
        const RowChangeScope scope(*this);
        view_->cancelEdit();
        groupFields_.clear();
        proxy_->clearFilters();
        proxy_->setGroupColumns({});
        model_->bind(table, std::move(columns));
    }
    // A memory table is shown without deletion; the navigator's delete also needs a query.
    setAllowDelete(false);
    bindColumns();
}

// Pushes field names and captions to the header filter editors and the footer, applies widths only
// where a column gives one above zero, and resets sorting to the source order.
void DataGrid::bindColumns() {
    QStringList fields, captions;
    for (const auto& c : model_->columns()) {
        fields << QString::fromStdString(c.field);
        captions << c.caption;
    }
    auto* header = view_->gridHeader();
    header->setFilterFields(fields, captions);
    footer_->setColumns(fields, captions);
    for (size_t c = 0; c < model_->columns().size(); ++c)
        if (model_->columns()[c].width > 0)
            view_->setColumnWidth(static_cast<int>(c), model_->columns()[c].width);
    {
        // Blocked so clearing the indicator does not emit a sort change; proxy_->sort(-1) below
        // restores the source order directly.
        const QSignalBlocker block(header);
        header->setSortIndicator(-1, Qt::AscendingOrder);
    }
    proxy_->sort(-1);
    // groupFields_ was cleared by the caller, so this puts the plain proxy back into the view
    // before the rows are reloaded.
    attachViewModel();
    groupBox_->setGroups({}, {});
    reload();
}

void DataGrid::reload() {
    // An editor still open belongs to rows that may be gone: what it holds is dropped. Typed memo
    // text is posted while its row is still the one it was typed for.
    view_->cancelEdit();
    memos_->post();
    {
        const RowChangeScope scope(*this);
        model_->reload();
    }
    // The query's cursor is read once to place the view; when the query is closed or that row is
    // filtered out, the first shown row is taken.
    const auto* q = model_->query();
    const int wanted = q && q->isOpen() ? q->recNo() : -1;
    if (!(wanted >= 0 && setCurrentSourceRow(wanted))) setCurrentViewRow(0);
    // With no rows shown setCurrentViewRow does nothing, so this call is what clears the memo
    // boxes and navigator.
    currentChanged();
    // Reloading can change column geometry, so the filter editors and footer cells are placed
    // again.
    header()->placeEditors();
    footer_->place();
}

void DataGrid::rowsAppended() {
    model_->appendSourceRows();  // the proxy's insertion updates footer and navigator
    // Without a sort column or grouping the proxy keeps source order, so rows appended at the end
    // are already in place and no resort is run.
    if (proxy_->userSortColumn() >= 0 || !proxy_->groupColumns().empty()) proxy_->resort();
}

void DataGrid::setInfoNote(const QString& note) {
    infoNote_ = note;
    updateNavigator();
}

void DataGrid::setRestOfRows(RestOfRows rest) {
    restOfRows_ = rest;
    updateNavigator();
}

GridHeader* DataGrid::header() const { return view_->gridHeader(); }

void DataGrid::attachViewModel() {
    QAbstractItemModel* wanted =
        groupFields_.empty() ? static_cast<QAbstractItemModel*>(proxy_) : groups_;
    {
        const RowChangeScope scope(*this);
        // Switching the grouping model on or off resets its rows; the scope keeps that reset from
        // being followed or noted.
        groups_->setActive(wanted == groups_);
    }
    if (view_->model() != wanted) {
        auto* header = view_->gridHeader();
        const QByteArray state = header->saveState();  // widths, hidden columns, sort indicator
        // setModel gives the view a new selection model without deleting the old one, so it is
        // deleted here; its connections go with it and are made again below.
        QItemSelectionModel* old = view_->selectionModel();
        view_->setModel(wanted);
        delete old;
        {
            // Blocked so the restored sort indicator does not re-sort the new model.
            const QSignalBlocker block(header);
            header->restoreState(state);
        }
        header->placeEditors();
        footer_->place();
        connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                &DataGrid::currentChanged);
        // Looked at once the change is over: a row selected by the view itself is current by then.
        connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            // std::exchange returns the old flag: when a check is already queued, further
            // selection changes in the same event-loop turn add nothing, so one followSelection
            // runs per burst.
            if (std::exchange(selectionCheckDue_, true)) return;
            QTimer::singleShot(0, this, [this] {
                selectionCheckDue_ = false;
                followSelection();
            });
        });
        // The current row through changes of the rows shown: noted before, placed again after the
        // view has taken the change (so connected after the view's own connections).
        for (const auto& c : viewModelConnections_) disconnect(c);
        // Noted before a reset or layout change of the shown model, unless the grid is reshaping
        // rows itself and places the current row afterwards.
        auto note = [this] {
            if (!changingRows()) keepSourceRow_ = currentDataRow();
        };
        auto place = [this] {
            applySpans();
            if (!changingRows()) restoreCurrent();
        };
        // The previous model's connections were disconnected above, so only the model now shown
        // drives note and place.
        viewModelConnections_ = {
            connect(wanted, &QAbstractItemModel::modelAboutToBeReset, this, note),
            connect(wanted, &QAbstractItemModel::layoutAboutToBeChanged, this, note),
            connect(wanted, &QAbstractItemModel::modelReset, this, place),
            connect(wanted, &QAbstractItemModel::layoutChanged, this, place),
        };
    }
    // Run even when the model did not change, since grouping can change which rows are group
    // headers.
    applySpans();
}

// Each group header row spans from the lowest visible logical column to the last column; for 5
// columns with column 0 hidden, first is 1 and the span is 4 wide. Spans of width 1 are skipped.
void DataGrid::applySpans() {
    view_->clearSpans();
    if (view_->model() != groups_) return;
    const auto columns = visibleColumns();
    if (columns.empty()) return;
    const int first = *std::min_element(columns.begin(), columns.end());
    const int width = groups_->columnCount() - first;
    for (int r = 0; r < groups_->rowCount(); ++r)
        if (groups_->entry(r).kind == GridLayoutEntry::Kind::GroupHeader && width > 1)
            view_->setSpan(r, first, 1, width);
}

void DataGrid::setAllowDelete(bool allow) {
    allowDelete_ = allow;
    updateNavigator();
}

void DataGrid::setNavigatorButtons(GridNavigator::Buttons buttons) {
    navigator_->setVisibleButtons(buttons);
}

// An unknown field is ignored; hiding can change which column is first visible, so editors, footer
// cells and spans are placed again.
void DataGrid::setColumnVisible(const std::string& field, bool visible) {
    const int c = model_->columnOf(field);
    if (c < 0) return;
    view_->horizontalHeader()->setSectionHidden(c, !visible);
    header()->placeEditors();
    footer_->place();
    applySpans();
}

// Walks visual positions left to right and maps each to its logical model column.
std::vector<int> DataGrid::visibleColumns() const {
    std::vector<int> columns;
    const auto* header = view_->horizontalHeader();
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        if (!header->isSectionHidden(logical)) columns.push_back(logical);
    }
    return columns;
}

// ---- memo boxes and edits ----

void DataGrid::bindMemo(QPlainTextEdit* memo, const std::string& field, bool editable) {
    memos_->bind(memo, field, editable);
    // The box shows the current row's value at once instead of waiting for the next row change.
    memos_->show(currentSourceRow());
}

void DataGrid::bindMemo(QTextEdit* memo, const std::string& field, bool editable) {
    memos_->bind(memo, field, editable);
    memos_->show(currentSourceRow());
}

// The open cell editor is posted first, then the memo text; the return value is the memo post's.
bool DataGrid::postPendingEdits() {
    view_->postEdit();
    return memos_->post();
}

// ---- rows ----

std::vector<int> DataGrid::rowsInViewOrder() const {
    // Read from the proxy, not the grouping model, so collapsed groups do not drop rows from this
    // list.
    const int n = proxy_->rowCount();
    std::vector<int> rows(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r)
        rows[static_cast<size_t>(r)] = proxy_->mapToSource(proxy_->index(r, 0)).row();
    return rows;
}

int DataGrid::visibleRowCount() const { return proxy_->rowCount(); }

// row is a row of the model the view shows: a grouping-model row when grouped, a proxy row
// otherwise.
int DataGrid::sourceRowOfViewIndex(int row) const {
    if (view_->model() == groups_) return groups_->sourceRowOf(row);
    const QModelIndex i = proxy_->index(row, 0);
    return i.isValid() ? proxy_->mapToSource(i).row() : -1;
}

int DataGrid::viewIndexRowOf(int sourceRow) const {
    // Out-of-range source rows give -1 before any model is asked.
    if (sourceRow < 0 || sourceRow >= model_->rowCount()) return -1;
    if (view_->model() == groups_) return groups_->rowOfSourceRow(sourceRow);
    return proxy_->mapFromSource(model_->index(sourceRow, 0)).row();
}

int DataGrid::currentDataRow() const {
    const QModelIndex i = view_->currentIndex();
    return i.isValid() ? sourceRowOfViewIndex(i.row()) : -1;
}

int DataGrid::currentSourceRow() const {
    const QModelIndex i = view_->currentIndex();
    if (!i.isValid()) return -1;
    // For a group row, recordOf gives a record of that group, so the query cursor and memos still
    // stand on data.
    return view_->model() == groups_ ? groups_->recordOf(i.row()) : sourceRowOfViewIndex(i.row());
}

bool DataGrid::isGroupRowCurrent() const {
    const QModelIndex i = view_->currentIndex();
    return i.isValid() && view_->model() == groups_ && groups_->sourceRowOf(i.row()) < 0;
}

int DataGrid::currentViewRow() const {
    const int source = currentDataRow();
    // Mapped through the proxy even when grouped, so the result is a place in rowsInViewOrder, not
    // a row of the grouping model.
    return source < 0 ? -1 : proxy_->mapFromSource(model_->index(source, 0)).row();
}

void DataGrid::setCurrentViewRow(int viewRow) {
    if (viewRow < 0 || viewRow >= visibleRowCount()) return;
    // The proxy row is turned into a source row so setCurrentSourceRow can find it in whichever
    // model is shown.
    setCurrentSourceRow(proxy_->mapToSource(proxy_->index(viewRow, 0)).row());
}

bool DataGrid::setCurrentSourceRow(int sourceRow) {
    // A row inside a collapsed group has no view row until its group is revealed; the scope keeps
    // that layout change from moving the current row.
    if (view_->model() == groups_ && viewIndexRowOf(sourceRow) < 0) {
        const RowChangeScope scope(*this);
        groups_->reveal(sourceRow);
    }
    const int row = viewIndexRowOf(sourceRow);
    if (row < 0) return false;
    const QModelIndex at = view_->currentIndex();
    // The current column is kept unless hidden or absent, then the first visible column is used,
    // or 0 when every column is hidden.
    int column = at.isValid() ? at.column() : -1;
    if (column < 0 || view_->isColumnHidden(column)) {
        const auto columns = visibleColumns();
        column = columns.empty() ? 0 : columns.front();
    }
    view_->setCurrentIndex(view_->model()->index(row, column));
    view_->scrollTo(view_->currentIndex());
    // Moving to the row already current emits no currentRowChanged, so the followers are updated
    // here.
    if (row == at.row() && view_->model() == at.model())
        currentChanged();  // same row: no signal came
    return true;
}

platform::pg::Value DataGrid::currentValue(const std::string& field) const {
    const auto* values = currentRowValues();
    const auto* q = model_->query();
    // currentRowValues returns non-null only when a query is bound, so q is set whenever values
    // is.
    if (!values || !q->hasColumn(field)) return {};
    return (*values)[static_cast<size_t>(q->columnIndex(field))];
}

const std::vector<platform::pg::Value>* DataGrid::currentRowValues() const {
    const auto* q = model_->query();
    const int row = currentSourceRow();
    if (!q || !q->isOpen() || row < 0 || row >= q->rowCount()) return nullptr;
    return &q->row(row);
}

void DataGrid::rowsChanged() {
    updateFooter();
    updateNavigator();
}

void DataGrid::restoreCurrent() {
    // keepSourceRow_ is consumed here so a later reset cannot reuse a stale row.
    const int wanted = std::exchange(keepSourceRow_, -1);
    const int now = currentDataRow();
    // The view kept a data row and either nothing was noted or it is the noted row: only the
    // followers need updating.
    if (now >= 0 && (wanted < 0 || now == wanted)) return currentChanged();
    // Otherwise the noted row is sought again; for example row 7 noted, then hidden by a filter,
    // fails here and the first shown row is taken.
    if (wanted >= 0 && setCurrentSourceRow(wanted)) return;
    if (visibleRowCount() > 0)
        setCurrentViewRow(0);
    else
        currentChanged();
}

void DataGrid::followSelection() {
    // A row selected without being made current (assistive technology selects rows through the
    // view's accessible table) becomes the current row: the current row is what the grid acts on.
    if (changingRows()) return;
    const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
    const QModelIndex at = view_->currentIndex();
    // Nothing is done when no index is selected or a selected index lies on the current row.
    if (selected.isEmpty() ||
        std::any_of(selected.begin(), selected.end(),
                    [&](const QModelIndex& i) { return at.isValid() && i.row() == at.row(); }))
        return;
    int column = at.isValid() ? at.column() : -1;
    if (column < 0 || view_->isColumnHidden(column)) {
        const auto columns = visibleColumns();
        column = columns.empty() ? 0 : columns.front();
    }
    // The current column is kept on the first selected row, as in setCurrentSourceRow.
    view_->setCurrentIndex(view_->model()->index(selected.front().row(), column));
}

void DataGrid::currentChanged() {
    if (changingRows()) return;
    const int row = currentSourceRow();
    // The memo text is posted before the query cursor moves, while its row is still the one being
    // left.
    if (row != memos_->row()) memos_->post();  // what was typed belongs to the row it was for
    auto* q = model_->query();
    if (row >= 0 && q && q->isOpen() && row < q->rowCount())
        q->setRecNo(row);  // the query follows the grid
    memos_->show(row);
    updateNavigator();
    // Emitted with -1 when no row is shown.
    emit currentRowChanged(row);
}

// ---- filter, sort, sums ----

void DataGrid::applyTypedFilters() {
    // Every column with a filter editor gets its text, then the proxy applies them all at once.
    for (int c = 0; c < model_->columnCount(); ++c)
        if (auto* edit = header()->filterEdit(c)) proxy_->setColumnFilter(c, edit->text());
    proxy_->applyFilters();
}

void DataGrid::setColumnFilter(const std::string& field, const QString& text) {
    const int c = model_->columnOf(field);
    if (c < 0) return;
    if (auto* edit = header()->filterEdit(c)) edit->setText(text);
    // A typing delay still pending would only apply the same text again, so it is stopped.
    filterTimer_->stop();
    applyTypedFilters();
}

QString DataGrid::columnFilter(const std::string& field) const {
    const int c = model_->columnOf(field);
    return c < 0 ? QString() : proxy_->columnFilter(c);
}

void DataGrid::clearFilters() {
    for (int c = 0; c < model_->columnCount(); ++c)
        if (auto* edit = header()->filterEdit(c)) edit->clear();
    filterTimer_->stop();
    applyTypedFilters();
}

void DataGrid::sortBy(const std::string& field, Qt::SortOrder order) {
    // An empty field, like an unknown one, yields column -1, which restores the query's order;
    // going through the view keeps the header's indicator in step.
    view_->sortByColumn(field.empty() ? -1 : model_->columnOf(field), order);
}

void DataGrid::updateFooter() {
    // Reset to empty sums per column first, so footerSums stays in range and empty when no column
    // wants a sum.
    sums_.assign(model_->columns().size(), {});
    const auto& columns = model_->columns();
    if (std::none_of(columns.begin(), columns.end(),
                     [](const GridColumn& c) { return c.footerSum; }))
        return;
    const std::vector<int> rows = rowsInViewOrder();
    for (size_t c = 0; c < model_->columns().size(); ++c) {
        if (!model_->columns()[c].footerSum) continue;
        // Summed over the proxy's rows: filtered-out rows are left out, rows in collapsed groups
        // are counted.
        for (int r : rows) model_->addToSum(sums_[c], r, static_cast<int>(c));
        footer_->setText(static_cast<int>(c), QString::fromStdString(sums_[c].text()));
    }
}

const MoneySums& DataGrid::footerSums(const std::string& field) const {
    // Returned for unknown fields and before the first footer update.
    static const MoneySums none;
    const int c = model_->columnOf(field);
    return c < 0 || static_cast<size_t>(c) >= sums_.size() ? none : sums_[static_cast<size_t>(c)];
}

double DataGrid::footerSum(const std::string& field) const {
    // single() holds no value when the rows span several currencies, which gives NaN.
    return footerSums(field).single().value_or(std::numeric_limits<double>::quiet_NaN());
}

// ---- grouping ----

void DataGrid::setGroupColumns(std::vector<std::string> fields) {
    std::vector<int> columns;
    std::vector<std::string> kept;
    QStringList names, captions;
    for (const auto& f : fields) {
        const int c = model_->columnOf(f);
        // Unknown fields and repeats are dropped: ["a", "x", "a"] with x unknown groups by column
        // a only.
        if (c < 0 || std::find(columns.begin(), columns.end(), c) != columns.end()) continue;
        columns.push_back(c);
        kept.push_back(f);
        names << QString::fromStdString(f);
        captions << model_->columns()[static_cast<size_t>(c)].caption;
    }
    // Noted before the switch, since the view rows change and the view's current index is lost.
    const int keep = currentDataRow();
    view_->cancelEdit();
    {
        const RowChangeScope scope(*this);
        groupFields_ = std::move(kept);
        proxy_->setGroupColumns(std::move(columns));
        attachViewModel();
    }
    groupBox_->setGroups(names, captions);
    // The noted row is shown again, revealing its group if needed, or else the first shown row is
    // taken; currentChanged then runs once for the new layout.
    if (!(keep >= 0 && setCurrentSourceRow(keep))) setCurrentViewRow(0);
    currentChanged();
}

void DataGrid::setGroupsExpanded(bool expanded) {
    if (view_->model() != groups_) return;
    const int keep = currentDataRow();
    {
        const RowChangeScope scope(*this);
        groups_->setAllExpanded(expanded);
    }
    // After expanding, the kept row is shown again; after collapsing, data rows are hidden, so the
    // first row, a group header, becomes current in the same column.
    if (keep >= 0 && expanded)
        setCurrentSourceRow(keep);
    else if (groups_->rowCount() > 0)
        view_->setCurrentIndex(groups_->index(0, std::max(0, view_->currentIndex().column())));
    currentChanged();
}

QMenu* DataGrid::createHeaderMenu(int column) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("GridHeaderMenu"));
    if (column >= 0 && column < model_->columnCount()) {
        // Actions capture the field name rather than the column index, and only fire while the
        // menu lives.
        const std::string field = model_->columns()[static_cast<size_t>(column)].field;
        menu->addAction(tr("Sorteaza crescator"), this,
                        [this, field] { sortBy(field, Qt::AscendingOrder); });
        menu->addAction(tr("Sorteaza descrescator"), this,
                        [this, field] { sortBy(field, Qt::DescendingOrder); });
        menu->addAction(tr("Fara sortare"), this, [this] { sortBy({}, Qt::AscendingOrder); });
        menu->addSeparator();
        // The column offers either grouping or ungrouping, depending on whether it is already a
        // group field.
        if (std::find(groupFields_.begin(), groupFields_.end(), field) == groupFields_.end()) {
            menu->addAction(tr("Grupeaza dupa aceasta coloana"), this, [this, field] {
                auto fields = groupFields_;
                fields.push_back(field);
                setGroupColumns(fields);
            });
        } else {
            menu->addAction(tr("Elimina din grupare"), this, [this, field] {
                auto fields = groupFields_;
                fields.erase(std::remove(fields.begin(), fields.end(), field), fields.end());
                setGroupColumns(fields);
            });
        }
    }
    // Removing all grouping and expanding or collapsing are offered only while grouped, with or
    // without a column under the cursor.
    if (!groupFields_.empty()) {
        menu->addAction(tr("Fara grupare"), this, [this] { setGroupColumns({}); });
        menu->addAction(tr("Extinde toate grupurile"), this, [this] { setGroupsExpanded(true); });
        menu->addAction(tr("Restrange toate grupurile"), this,
                        [this] { setGroupsExpanded(false); });
    }
    menu->addSeparator();
    menu->addAction(tr("Sterge filtrele"), this, [this] { clearFilters(); });
    return menu;
}

void DataGrid::showHeaderMenu(const QPoint& at) {
    QMenu* menu = createHeaderMenu(header()->logicalIndexAt(at));
    // popup returns at once; the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(header()->mapToGlobal(at));
}

// ---- navigator ----

void DataGrid::updateNavigator() {
    // Position 0 means no data row is current: none, or a group row.
    const int position = currentViewRow() + 1;
    bool canEdit = false;
    const QModelIndex at = view_->currentIndex();
    if (at.isValid())
        for (int c : visibleColumns())
            canEdit |= (view_->model()->index(at.row(), c).flags() & Qt::ItemIsEditable) != 0;
    navigator_->setState(position, visibleRowCount(), view_->isEditing(), canEdit,
                         allowDelete_ && model_->query() != nullptr);
    // On a group row the panel shows position 0 against the row count instead of what setState
    // wrote.
    if (position == 0 && visibleRowCount() > 0 && at.isValid())  // a group row
        navigator_->infoPanel()->setText(GridNavigator::infoText(0, visibleRowCount()));
    // The rest-of-rows suffix and then the note are appended to whatever text the panel holds by
    // now.
    if (restOfRows_ != RestOfRows::None)
        navigator_->infoPanel()->setText(navigator_->infoPanel()->text() +
                                         (restOfRows_ == RestOfRows::Coming
                                              ? tr(" (se incarca celelalte inregistrari...)")
                                              : tr(" (lista incompleta)")));
    if (!infoNote_.isEmpty())
        navigator_->infoPanel()->setText(navigator_->infoPanel()->text() + QLatin1Char(' ') +
                                         infoNote_);
}

void DataGrid::navigate(GridNavigator::Button button) {
    const int count = visibleRowCount();
    const int at = currentViewRow();
    switch (button) {
        case GridNavigator::First:
            setCurrentViewRow(0);
            break;
        case GridNavigator::Prior:
            // From a group row (at -1) Prior and Next go to the first data row; Next on the last
            // row stays there.
            setCurrentViewRow(at < 0 ? 0 : std::max(0, at - 1));
            break;
        case GridNavigator::Next:
            setCurrentViewRow(std::min(count - 1, at + 1));
            break;
        case GridNavigator::Last:
            // With no rows count - 1 is -1, which setCurrentViewRow ignores, as it does for Next.
            setCurrentViewRow(count - 1);
            break;
        case GridNavigator::Refresh:
            refresh();
            break;
        case GridNavigator::Delete:
            deleteCurrent();
            break;
        case GridNavigator::Edit:
            editCurrent();
            break;
        case GridNavigator::Post:
            postPendingEdits();
            break;
        case GridNavigator::Cancel:
            view_->cancelEdit();
            memos_->revert();
            break;
        default:
            break;
    }
    updateNavigator();
}

void DataGrid::refresh() {
    runGuarded(this, [this] {
        view_->postEdit();
        // A refused memo post stops the refresh, so typed text is not lost to the reload.
        if (!memos_->post()) return;
        auto* q = model_->query();
        if (onRefresh)
            onRefresh();
        else if (q && q->isOpen())
            q->refresh();
        reload();
    });
}

void DataGrid::deleteCurrent() {
    // currentDataRow gives -1 on a group row, so nothing is deleted from a group header.
    const int row = currentDataRow();  // never the hidden record behind a group row
    if (row < 0 || !allowDelete_ || !model_->query()) return;
    QString question = tr("Stergeti inregistrarea?");
    // When the question callback raises, runGuarded returns false and nothing is deleted.
    if (deleteQuestion && !runGuarded(this, [&] { question = deleteQuestion(row); })) return;
    if (dialogs().ask(this, question, {Answer::Yes, Answer::No}) != Answer::Yes) return;
    view_->cancelEdit();
    memos_->revert();  // text typed for a row that goes with it
    // Taken before removal so the cursor stays at the same place: deleting the last of 5 rows at
    // position 4 lands on clamp(4, 0, 3), that is 3.
    const int position = currentViewRow();
    {
        const RowChangeScope scope(*this);
        runGuarded(this, [&] { model_->removeSourceRow(row); });
    }
    if (visibleRowCount() > 0) setCurrentViewRow(std::clamp(position, 0, visibleRowCount() - 1));
    currentChanged();
}

void DataGrid::editCurrent() {
    QModelIndex at = view_->currentIndex();
    if (!at.isValid()) return;
    // When the current cell is read-only, the first editable visible cell of the same row is
    // edited instead; with none, nothing happens.
    if (!(at.flags() & Qt::ItemIsEditable))
        for (int c : visibleColumns())
            if (view_->model()->index(at.row(), c).flags() & Qt::ItemIsEditable) {
                at = view_->model()->index(at.row(), c);
                break;
            }
    if (!(at.flags() & Qt::ItemIsEditable)) return;
    view_->setCurrentIndex(at);
    view_->edit(at);
}

}  // namespace platform::ui
