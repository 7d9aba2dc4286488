#include "platform/ui/grid/list_loader.h"

#include <stdexcept>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"

namespace platform::ui {

using platform::pg::RowSet;
using platform::pg::Value;

ListLoader::ListLoader(platform::pg::Query& list, DataGrid& grid, std::string firstRowsSql,
                       int firstRows)
    : list_(list), grid_(grid), firstRowsSql_(std::move(firstRowsSql)), firstRows_(firstRows) {
    if (list_.keyColumns().empty())
        throw std::logic_error("A list read in parts needs its key columns");
}

ListLoader::~ListLoader() = default;

void ListLoader::open() {
    std::vector<Value> current;
    if (list_.isOpen() && list_.recNo() >= 0) current = list_.keyOf(list_.recNo());
    auto params = list_.params();
    params["pFirstRows"] = Value(firstRows_);
    // Read before anything changes: a failing statement leaves the list as it was.
    RowSet first = platform::pg::selectRows(list_.connection(), firstRowsSql_, params);
    whole_.cancel();
    ++generation_;
    const bool more = static_cast<int>(first.rows.size()) >= firstRows_;
    list_.openWith(std::move(first));
    if (more) lastFirstKey_ = list_.keyOf(list_.rowCount() - 1);
    rest_ = more ? Rest::Reading : Rest::None;
    if (more) {
        whole_.start(list_.connection().settings(), list_.sql(), list_.params(),
                     [this, generation = generation_] {
                         QMetaObject::invokeMethod(
                             this, [this, generation] { restReady(generation); },
                             Qt::QueuedConnection);
                     });
    }
    const bool kept = current.empty() || list_.locate(current);
    grid_.setRestOfRows(more ? DataGrid::RestOfRows::Coming : DataGrid::RestOfRows::None);
    grid_.reload();
    // A current row further down than the first rows is kept too, once the rest is there.
    if (!kept && more) {
        finish();
        if (list_.locate(current)) grid_.setCurrentSourceRow(list_.recNo());
    }
}

void ListLoader::restReady(int generation) {
    if (generation != generation_ || rest_ != Rest::Reading) return;
    runGuarded(&grid_, [this] { addRest(); });
}

void ListLoader::finish() {
    if (rest_ == Rest::Reading)
        addRest();
    else if (rest_ == Rest::Failed)
        readWhole();
}

void ListLoader::readWhole() {
    // Until the whole list is there, the operator sees that rows are missing.
    rest_ = Rest::Failed;
    grid_.setRestOfRows(DataGrid::RestOfRows::Missing);
    list_.refresh();
    rest_ = Rest::None;
    grid_.setRestOfRows(DataGrid::RestOfRows::None);
    grid_.reload();
}

void ListLoader::addRest() {
    RowSet whole;
    try {
        whole = whole_.take();
    } catch (const platform::pg::Error&) {
        // No connection of its own (the server's limit, say), or it broke: the list's own
        // connection reads the whole list instead, and its error is the one shown.
        return readWhole();
    }
    rest_ = Rest::None;
    grid_.setRestOfRows(DataGrid::RestOfRows::None);
    bool sameColumns = whole.columns.size() == list_.columns().size();
    for (size_t c = 0; sameColumns && c < whole.columns.size(); ++c)
        sameColumns = whole.columns[c].name == list_.columns()[c].name;
    if (!sameColumns)
        throw std::logic_error("The first rows of a list have other columns than the list");
    size_t after = 0;
    while (after < whole.rows.size() && list_.keyValuesOf(whole.rows[after]) != lastFirstKey_)
        ++after;
    if (after < whole.rows.size()) {
        whole.rows.erase(whole.rows.begin(), whole.rows.begin() + static_cast<long>(after) + 1);
        list_.appendRows(std::move(whole.rows));
        grid_.rowsAppended();
        return;
    }
    // The last of the first rows is gone meanwhile: the whole list as read replaces them.
    std::vector<Value> current;
    if (list_.recNo() >= 0) current = list_.keyOf(list_.recNo());
    list_.openWith(std::move(whole));
    if (!current.empty()) list_.locate(current);
    grid_.reload();
}

}  // namespace platform::ui
