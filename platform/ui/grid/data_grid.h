#pragma once
// The data grid every list screen shows: one table view bound to a database query (or to an
// in-memory table), with a filter row under the headers (case-insensitive "contains", applied as
// the operator types, combined across columns), sorting by a header click, a footer with column
// sums, grouping by one or more columns with group sums, a navigator bar with its "Inregistrarea
// i din n" panel, a row indicator, Enter moving to the next cell, one-line memo editors, memo
// boxes bound to the current row, and edits and deletions written back to the query by key.
// Assistive technology sees its parts as grid_accessible.h tells; a row it selects becomes the
// current row.
//
// Source rows are the query's row indexes; "view rows" are the rows the grid shows, in its order
// (filter and sort applied, groups expanded), as rowsInViewOrder() lists them.
//
// The current row lives in one place: the table view's current index. Group rows exist only
// there, and the view moves it on every click and key without asking; the query's cursor, the
// memo boxes, the navigator and the row indicator follow it, never the other way round (a reload
// reads the query's cursor once, to place the view on it).

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/memtable/mem_table.h"
#include "platform/pg/query.h"
#include "platform/ui/grid/grid_column.h"
#include "platform/ui/grid/grid_export.h"
#include "platform/ui/grid/grid_filter_proxy.h"
#include "platform/ui/grid/grid_group_model.h"
#include "platform/ui/grid/grid_navigator.h"
#include "platform/ui/grid/grid_style.h"
#include "platform/ui/grid/grid_sums.h"
#include "platform/ui/grid/query_table_model.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableView;
class QTextEdit;
class QTimer;

namespace platform::ui {

class GridBoundMemos;
class GridFooter;
class GridGroupByBox;
class GridHeader;
class GridTableView;

class DataGrid : public QWidget {
    Q_OBJECT
  public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    // Binds the grid; the grid never owns the source. Columns show in the order given.
    void setQuery(platform::pg::Query* query, std::vector<GridColumn> columns);
    void setTable(const platform::memtable::MemTable* table, std::vector<GridColumn> columns);
    // Shows the source's rows again: call after the query was opened, refreshed or closed. The
    // current row becomes the query's current row (a refresh keeps it by key).
    void reload();
    // Shows rows the query gained at its end (a list read in parts): the current row, filters,
    // order, groups and an open editor stay.
    void rowsAppended();
    // A list read in parts: while more rows are on their way, or when reading them failed, the
    // information panel says so.
    enum class RestOfRows { None, Coming, Missing };
    void setRestOfRows(RestOfRows rest);
    bool moreRowsComing() const { return restOfRows_ == RestOfRows::Coming; }
    // A note the information panel adds after its count, such as why the rows may be out of
    // date; empty for none.
    void setInfoNote(const QString& note);
    // Run by the navigator's refresh button instead of refreshing the query itself (a screen
    // that sets parameters first); the grid reloads afterwards either way.
    std::function<void()> onRefresh;
    // The question asked before the navigator deletes a row (the row of the grid's query); may
    // raise, which shows the error and deletes nothing. Unset: "Stergeti inregistrarea?".
    std::function<QString(int sourceRow)> deleteQuestion;

    // Whether the navigator may delete rows (after the confirmation); on by default.
    void setAllowDelete(bool allow);
    bool allowDelete() const { return allowDelete_; }
    void setNavigatorButtons(GridNavigator::Buttons buttons);
    void setColumnVisible(const std::string& field, bool visible);
    // Model columns as shown, left to right, hidden ones left out.
    std::vector<int> visibleColumns() const;

    // Memo boxes below the grid follow the current row; an editable one posts its text by key.
    void bindMemo(QPlainTextEdit* memo, const std::string& field, bool editable);
    void bindMemo(QTextEdit* memo, const std::string& field, bool editable);
    // Posts an open cell editor and typed memo text; false when the database refused.
    bool postPendingEdits();

    // Rows as the grid shows them (filter and sort applied, groups expanded), as source rows.
    std::vector<int> rowsInViewOrder() const;
    int visibleRowCount() const;  // the records shown: data rows under the filter row
    // The current record, as a source row: the current data row, or for a group row the first
    // row of that group in grid order (the query's cursor and the memo boxes stand on it, as the
    // screens' actions do); -1 only when the grid shows no row.
    int currentSourceRow() const;
    bool isGroupRowCurrent() const;
    // The current data row's place in rowsInViewOrder(); -1 when none or a group row is current.
    int currentViewRow() const;
    void setCurrentViewRow(int viewRow);
    bool setCurrentSourceRow(int sourceRow);  // false when that row is not shown
    // A field of the current record; NULL when there is no current record or no such field.
    platform::pg::Value currentValue(const std::string& field) const;
    const std::vector<platform::pg::Value>* currentRowValues() const;  // nullptr when none

    // The filter row, as if typed (applied at once); sorting as if the header was clicked
    // (an empty field: the query's own order).
    void setColumnFilter(const std::string& field, const QString& text);
    QString columnFilter(const std::string& field) const;
    void clearFilters();
    void sortBy(const std::string& field, Qt::SortOrder order);
    // Sum of a column over the rows shown, per currency; footerSum() is its one total, NaN when
    // the rows hold several currencies.
    const MoneySums& footerSums(const std::string& field) const;
    double footerSum(const std::string& field) const;

    // Grouping by one or more columns: group header rows with their row counts, group footers
    // with the sums of the footer columns.
    void setGroupColumns(std::vector<std::string> fields);
    const std::vector<std::string>& groupColumns() const { return groupFields_; }
    void setGroupsExpanded(bool expanded);
    // Every group expanded, for the export: empty when the grid is not grouped.
    const GridGroupLayout& groupLayout() const { return groups_->layout(); }

    QTableView* view() const;
    const QueryTableModel& model() const { return *model_; }
    const GridFilterProxy& proxy() const { return *proxy_; }
    const GridGroupModel& groupModel() const { return *groups_; }
    GridNavigator* navigator() const { return navigator_; }
    QLabel* infoPanel() const;
    QWidget* footer() const;
    QWidget* groupByBox() const;
    // The header's context menu for a column (-1: outside the columns); the caller owns it.
    QMenu* createHeaderMenu(int column);

    // The navigator's refresh: onRefresh (or the query's own), then the rows shown again.
    void refresh();

  signals:
    void currentRowChanged(int sourceRow);

  private:
    void bindColumns();
    void attachViewModel();
    void applyTypedFilters();
    void rowsChanged();
    // Makes the followers (query cursor, memo boxes, navigator) agree with the view's current row.
    void currentChanged();
    void restoreCurrent();
    void followSelection();
    void updateFooter();
    void updateNavigator();
    void applySpans();
    void navigate(GridNavigator::Button button);
    void deleteCurrent();
    void editCurrent();
    void showHeaderMenu(const QPoint& at);
    int viewIndexRowOf(int sourceRow) const;  // row in the view's model, -1 when not shown
    int sourceRowOfViewIndex(int row) const;  // -1 for group rows
    int currentDataRow() const;               // -1 also when a group row is current
    GridHeader* header() const;

    QueryTableModel* model_;
    GridFilterProxy* proxy_;
    GridGroupModel* groups_;
    GridTableView* view_;
    GridFooter* footer_;
    GridNavigator* navigator_;
    GridGroupByBox* groupBox_;
    GridBoundMemos* memos_;
    QTimer* filterTimer_;
    std::vector<std::string> groupFields_;
    bool allowDelete_ = true;
    RestOfRows restOfRows_ = RestOfRows::None;
    QString infoNote_;
    std::vector<MoneySums> sums_;  // per model column, over the rows shown
    int keepSourceRow_ = -1;       // the current row across a change of the view's rows
    bool selectionCheckDue_ = false;

    // Held while the grid changes the view's rows and places the current row itself afterwards:
    // what the view's current index passes through meanwhile is not the operator's, so nothing
    // follows it and no change of rows is noted. Scoped, so an exception cannot leave it held.
    class RowChangeScope {
      public:
        explicit RowChangeScope(DataGrid& grid) : grid_(grid) { ++grid_.rowChangeDepth_; }
        ~RowChangeScope() { --grid_.rowChangeDepth_; }
        RowChangeScope(const RowChangeScope&) = delete;
        RowChangeScope& operator=(const RowChangeScope&) = delete;

      private:
        DataGrid& grid_;
    };
    bool changingRows() const { return rowChangeDepth_ > 0; }
    int rowChangeDepth_ = 0;  // only RowChangeScope counts it
    std::vector<QMetaObject::Connection> viewModelConnections_;
};

}  // namespace platform::ui
