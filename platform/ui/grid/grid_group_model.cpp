/*
 * Turns the proxy's filtered, sorted rows into a flat list of group headers, data rows and group
 * footers, and serves that list to a view as a table. GridGroupLayout::build walks the proxy rows
 * once: it opens groups where a group column's rank changes and closes the inner groups with
 * footers. GridGroupModel keeps that full layout and filters it through the collapsed set into
 * visible_. It maps data rows back to the source model for data, edits and flags. Collapse state
 * is keyed by group path rather than by index, so it survives every rebuild. While inactive, the
 * model holds no rows and the proxy's row signals do nothing.
 */
#include "platform/ui/grid/grid_group_model.h"

#include <QBrush>
#include <QFont>

#include "platform/ui/grid/grid_filter_proxy.h"
#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_style.h"
#include "platform/ui/grid/query_table_model.h"

namespace platform::ui {

GridGroupLayout GridGroupLayout::build(const GridFilterProxy& proxy) {
    GridGroupLayout l;
    const auto* model = proxy.queryModel();
    const auto& columns = proxy.groupColumns();
    // With no model or no group column, the result has no groups, no entries and an empty
    // groupOfRow.
    if (!model || columns.empty()) return l;
    const size_t levels = columns.size();
    const auto width = static_cast<size_t>(model->columnCount());
    // Only columns marked footerSum are summed; the other entries of each group's sums vector stay
    // empty.
    std::vector<int> sumColumns;
    for (size_t c = 0; c < width; ++c)
        if (model->columns()[c].footerSum) sumColumns.push_back(static_cast<int>(c));
    // One rank vector per group level, indexed by source row. Groups are told apart by comparing
    // these ints, not the display text.
    std::vector<const std::vector<int>*> ranks;
    for (int c : columns) ranks.push_back(&model->ranks(c));

    // open[lv] is the index in groups of the group currently open at level lv, or -1 when none is
    // open. openRank[lv] is the rank that group was opened with.
    std::vector<int> open(levels, -1), openRank(levels, 0);
    auto close = [&](size_t from) {  // this level and the ones inside it, innermost first
        // Counts down from the innermost level, so inner footers come out before their parent's.
        // With two levels, close(0) emits the level 1 footer and then the level 0 footer.
        for (size_t lv = levels; lv-- > from;) {
            if (open[lv] < 0) continue;
            l.entries.push_back({GridLayoutEntry::Kind::GroupFooter, open[lv]});
            open[lv] = -1;
        }
    };
    // Rows the proxy filters out keep -1.
    l.groupOfRow.assign(static_cast<size_t>(model->rowCount()), -1);
    const int n = proxy.rowCount();
    for (int p = 0; p < n; ++p) {
        const int row = proxy.mapToSource(proxy.index(p, 0)).row();
        // changed ends as the outermost level whose rank differs from the open group's rank, or as
        // levels when the row continues every open group. With two levels, a row whose outer rank
        // matches but whose inner rank differs gives changed 1, so only the inner group closes and
        // reopens.
        size_t changed = levels;
        for (size_t lv = 0; lv < levels && changed == levels; ++lv)
            if (open[lv] < 0 || (*ranks[lv])[static_cast<size_t>(row)] != openRank[lv])
                changed = lv;
        if (changed < levels) {
            close(changed);
            // Every level from changed inwards opens a new group, even where that level's own rank
            // is unchanged, because a new outer group always starts fresh inner ones.
            for (size_t lv = changed; lv < levels; ++lv) {
                GridGroup g;
                g.sums.resize(width);
                g.level = static_cast<int>(lv);
                g.column = columns[lv];
                g.parent = lv ? open[lv - 1] : -1;
                QString value = model->displayText(row, g.column);
                // Placeholder for an empty value, so the caption never ends in a bare colon.
                if (value.isEmpty()) value = QStringLiteral("(gol)");
                g.caption = model->columns()[static_cast<size_t>(g.column)].caption +
                            QStringLiteral(": ") + value;
                // The parent's path and this caption are joined with a control character, so that
                // different chains of captions do not run together into one path.
                g.path =
                    (lv ? l.groups[static_cast<size_t>(g.parent)].path + QChar(0x1f) : QString()) +
                    g.caption;
                // The group's index is taken before push_back, and the parent set above is the
                // group just opened one level out, or the one still open there.
                open[lv] = static_cast<int>(l.groups.size());
                openRank[lv] = (*ranks[lv])[static_cast<size_t>(row)];
                l.groups.push_back(std::move(g));
                l.entries.push_back({GridLayoutEntry::Kind::GroupHeader, open[lv]});
            }
        }
        l.entries.push_back({GridLayoutEntry::Kind::Data, row});
        l.groupOfRow[static_cast<size_t>(row)] = open[levels - 1];
        // The row counts towards every open level, so an outer group's rowCount and sums include
        // all of its inner groups.
        for (size_t lv = 0; lv < levels; ++lv) {
            auto& g = l.groups[static_cast<size_t>(open[lv])];
            if (g.firstRow < 0) g.firstRow = row;
            ++g.rowCount;
            for (int c : sumColumns) model->addToSum(g.sums[static_cast<size_t>(c)], row, c);
        }
    }
    // Closes whatever is still open at the end. With no proxy rows nothing was opened, and entries
    // stays empty.
    close(0);
    return l;
}

QString GridGroupLayout::headerText(int group) const {
    const auto& g = groups[static_cast<size_t>(group)];
    // A caption "Tip: A" with 3 rows gives "Tip: A (3)".
    return g.caption + QStringLiteral(" (%1)").arg(g.rowCount);
}

GridGroupModel::GridGroupModel(GridFilterProxy* proxy, QueryTableModel* model, QObject* parent)
    : QAbstractTableModel(parent), proxy_(proxy), model_(model) {
    // Every change of the proxy's rows resets this model: begun before the proxy changes (so a
    // view can note its current row), ended with the new layout.
    auto before = [this] {
        // Only the first about-to signal of a change begins a reset; resetting_ stops a second
        // begin before the matching end.
        if (active_ && !resetting_) {
            resetting_ = true;
            beginResetModel();
        }
    };
    auto after = [this] {
        if (!active_) return;
        // If an after-signal arrives with no reset begun, as when the model was activated between
        // the two signals, the model rebuilds with its own begin and end, so resets always stay
        // paired.
        if (!resetting_) return rebuild();
        layout_ = GridGroupLayout::build(*proxy_);
        makeVisible();
        resetting_ = false;
        endResetModel();
    };
    connect(proxy_, &QAbstractItemModel::modelAboutToBeReset, this, before);
    connect(proxy_, &QAbstractItemModel::layoutAboutToBeChanged, this, before);
    connect(proxy_, &QAbstractItemModel::rowsAboutToBeInserted, this, before);
    connect(proxy_, &QAbstractItemModel::rowsAboutToBeRemoved, this, before);
    connect(proxy_, &QAbstractItemModel::modelReset, this, after);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, after);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, after);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, after);
    // Value changes keep the row layout where they can; see refreshValues.
    connect(proxy_, &QAbstractItemModel::dataChanged, this, [this] {
        if (active_) refreshValues();
    });
    // Header changes pass straight through, since the columns are the proxy's columns.
    connect(proxy_, &QAbstractItemModel::headerDataChanged, this,
            &QAbstractItemModel::headerDataChanged);
}

// Rebuilds even when the flag is unchanged. Turning the model off leaves an empty layout and no
// rows.
void GridGroupModel::setActive(bool active) {
    active_ = active;
    rebuild();
}

void GridGroupModel::rebuild() {
    beginResetModel();
    layout_ = active_ ? GridGroupLayout::build(*proxy_) : GridGroupLayout{};
    makeVisible();
    endResetModel();
}

// Builds a whole new layout but compares only the entries. If any header, footer or data row
// moved, appeared or vanished, the view gets a full reset. Otherwise a single dataChanged over the
// whole table carries the new captions, counts and sums.
void GridGroupModel::refreshValues() {
    GridGroupLayout fresh = GridGroupLayout::build(*proxy_);
    if (fresh.entries != layout_.entries) return rebuild();
    layout_ = std::move(fresh);  // same rows in the same places: new sums and captions only
    // Guarded because, with no rows, index(rowCount() - 1, ...) would be out of range.
    if (!visible_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// Walks the full entries once. Everything inside a collapsed group is skipped up to that group's
// own footer, which stays visible, so a collapsed group shows as its header plus its footer.
// rowOfSourceRow_ gets the visible row of each shown data row and -1 for every hidden or filtered
// row.
void GridGroupModel::makeVisible() {
    visible_.clear();
    rowOfSourceRow_.assign(active_ ? static_cast<size_t>(model_->rowCount()) : 0, -1);
    int hiddenBy = -1;  // the collapsed group whose insides are being skipped
    for (const auto& e : layout_.entries) {
        if (hiddenBy >= 0) {
            // Nested groups inside the collapsed one are skipped with it, since only the footer
            // carrying the same group index ends the skip.
            if (e.kind == GridLayoutEntry::Kind::GroupFooter && e.index == hiddenBy) {
                visible_.push_back(e);
                hiddenBy = -1;
            }
            continue;
        }
        if (e.kind == GridLayoutEntry::Kind::Data)
            rowOfSourceRow_[static_cast<size_t>(e.index)] = static_cast<int>(visible_.size());
        visible_.push_back(e);
        if (e.kind == GridLayoutEntry::Kind::GroupHeader && !isExpanded(e.index))
            hiddenBy = e.index;
    }
}

int GridGroupModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int GridGroupModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : proxy_->columnCount();
}

int GridGroupModel::sourceRowOf(int row) const {
    // The range check comes first because entry() indexes visible_ without checking.
    if (row < 0 || row >= rowCount()) return -1;
    const auto e = entry(row);
    return e.kind == GridLayoutEntry::Kind::Data ? e.index : -1;
}

int GridGroupModel::recordOf(int row) const {
    if (row < 0 || row >= rowCount()) return -1;
    const auto e = entry(row);
    return e.kind == GridLayoutEntry::Kind::Data
               ? e.index
               : layout_.groups[static_cast<size_t>(e.index)].firstRow;
}

int GridGroupModel::rowOfSourceRow(int sourceRow) const {
    return sourceRow >= 0 && static_cast<size_t>(sourceRow) < rowOfSourceRow_.size()
               ? rowOfSourceRow_[static_cast<size_t>(sourceRow)]
               : -1;
}

int GridGroupModel::rowOfGroupHeader(int group) const {
    // Linear scan of the visible rows. A header inside a collapsed group is not in visible_, so it
    // gives -1.
    for (size_t r = 0; r < visible_.size(); ++r)
        if (visible_[r].kind == GridLayoutEntry::Kind::GroupHeader && visible_[r].index == group)
            return static_cast<int>(r);
    return -1;
}

void GridGroupModel::reveal(int sourceRow) {
    // Works through the layout's groupOfRow. A source row that is filtered out has -1 there, and
    // the loop does nothing.
    if (sourceRow < 0 || static_cast<size_t>(sourceRow) >= layout_.groupOfRow.size()) return;
    bool changed = false;
    // Climbs from the row's innermost group out through its parents and removes each path from the
    // collapsed set. Every level must be cleared, because a group under a collapsed parent can
    // itself be collapsed.
    for (int g = layout_.groupOfRow[static_cast<size_t>(sourceRow)]; g >= 0;
         g = layout_.groups[static_cast<size_t>(g)].parent)
        changed |= collapsed_.remove(layout_.groups[static_cast<size_t>(g)].path);
    // The model resets only when at least one path was actually removed.
    if (!changed) return;
    beginResetModel();
    makeVisible();
    endResetModel();
}

bool GridGroupModel::isExpanded(int group) const {
    // A group is expanded unless its path is in collapsed_. Paths of groups that no longer exist
    // stay in the set and take effect again if such a group reappears.
    return !collapsed_.contains(layout_.groups[static_cast<size_t>(group)].path);
}

void GridGroupModel::setExpanded(int group, bool expanded) {
    // Does nothing when the index is out of range or the group is already in the requested state.
    if (group < 0 || static_cast<size_t>(group) >= layout_.groups.size() ||
        isExpanded(group) == expanded)
        return;
    const QString& path = layout_.groups[static_cast<size_t>(group)].path;
    if (expanded)
        collapsed_.remove(path);
    else
        collapsed_.insert(path);
    beginResetModel();
    makeVisible();
    endResetModel();
}

void GridGroupModel::setAllExpanded(bool expanded) {
    collapsed_.clear();
    // Collapsing all stores the path of every group in the current layout; groups that first
    // appear later start expanded.
    if (!expanded)
        for (const auto& g : layout_.groups) collapsed_.insert(g.path);
    beginResetModel();
    makeVisible();
    endResetModel();
}

QVariant GridGroupModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto e = entry(index.row());
    const auto& style = GridTableViewStyleSheetDevExpress;
    switch (e.kind) {
        case GridLayoutEntry::Kind::Data:
            return model_->data(model_->index(e.index, index.column()), role);
        case GridLayoutEntry::Kind::GroupHeader: {
            const auto& g = layout_.groups[static_cast<size_t>(e.index)];
            // Only column 0 of a header row has text: four spaces of indent per level, then a down
            // or right triangle for expanded or collapsed, then caption and count.
            if (role == Qt::DisplayRole && index.column() == 0)
                return QString(g.level * 4, QLatin1Char(' ')) +
                       (isExpanded(e.index) ? QStringLiteral("\u25BE ")
                                            : QStringLiteral("\u25B8 ")) +
                       layout_.headerText(e.index);
            if (role == Qt::BackgroundRole) return QBrush(style.groupRows.background);
            return {};
        }
        case GridLayoutEntry::Kind::GroupFooter: {
            const auto& g = layout_.groups[static_cast<size_t>(e.index)];
            const auto& column = model_->columns()[static_cast<size_t>(index.column())];
            // A footer cell shows text only for footerSum columns, reading the sum stored at the
            // same column index.
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                return column.footerSum ? QString::fromStdString(
                                              g.sums[static_cast<size_t>(index.column())].text())
                                        : QVariant();
            if (role == Qt::TextAlignmentRole)
                return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
            if (role == Qt::BackgroundRole) return QBrush(style.footer.background);
            if (role == Qt::ForegroundRole) return QBrush(style.footer.text);
            if (role == Qt::FontRole) return style.footer.font(QFont());
            return {};
        }
    }
    return {};
}

bool GridGroupModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only data rows accept edits; a group row or an invalid index returns false.
    const int r = index.isValid() ? sourceRowOf(index.row()) : -1;
    return r >= 0 && model_->setData(model_->index(r, index.column()), value, role);
}

QVariant GridGroupModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    return proxy_->headerData(section, orientation, role);
}

Qt::ItemFlags GridGroupModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const int r = sourceRowOf(index.row());
    // Group rows are enabled and selectable but not editable, so the current row can rest on a
    // header or a footer.
    return r >= 0 ? model_->flags(model_->index(r, index.column()))
                  : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Sorting goes to the proxy, whose reset or layout signals then rebuild the groups through the
// constructor's handlers.
void GridGroupModel::sort(int column, Qt::SortOrder order) { proxy_->sort(column, order); }

}  // namespace platform::ui
