#include "platform/ui/grid/list_loader.h"

#include <stdexcept>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"

namespace platform::ui {
namespace {

using platform::pg::RowSet;
using platform::pg::Value;

std::vector<int> keyColumnsIn(const RowSet& rows, const std::vector<std::string>& keys) {
    std::vector<int> at;
    for (const auto& key : keys) {
        int found = -1;
        for (size_t c = 0; c < rows.columns.size(); ++c)
            if (rows.columns[c].name == key) found = static_cast<int>(c);
        if (found < 0) throw std::logic_error("Key field '" + key + "' is not in the list");
        at.push_back(found);
    }
    return at;
}

std::vector<Value> keyOf(const std::vector<Value>& row, const std::vector<int>& columns) {
    std::vector<Value> key;
    for (int c : columns) key.push_back(row[static_cast<size_t>(c)]);
    return key;
}

// Puts the list's current row on the row with `key`; false when no row has it.
bool moveTo(platform::pg::Query& list, const std::vector<Value>& key) {
    for (int i = list.rowCount() - 1; i >= 0; --i)
        if (list.keyOf(i) == key) {
            list.setRecNo(i);
            return true;
        }
    return false;
}

}  // namespace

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
    if (more) lastFirstKey_ = keyOf(first.rows.back(), keyColumnsIn(first, list_.keyColumns()));
    list_.openWith(std::move(first));
    rest_ = more ? Rest::Reading : Rest::None;
    if (more) {
        whole_.start(list_.connection().settings(), list_.sql(), list_.params(),
                     [this, generation = generation_] {
                         QMetaObject::invokeMethod(
                             this, [this, generation] { restReady(generation); },
                             Qt::QueuedConnection);
                     });
    }
    const bool kept = current.empty() || moveTo(list_, current);
    grid_.setRestOfRows(more ? DataGrid::RestOfRows::Coming : DataGrid::RestOfRows::None);
    grid_.reload();
    // A current row further down than the first rows is kept too, once the rest is there.
    if (!kept && more) {
        finish();
        for (int i = 0; i < list_.rowCount(); ++i)
            if (list_.keyOf(i) == current) grid_.setCurrentSourceRow(i);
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
    const auto keyColumns = keyColumnsIn(whole, list_.keyColumns());
    size_t after = 0;
    while (after < whole.rows.size() && keyOf(whole.rows[after], keyColumns) != lastFirstKey_)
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
    if (!current.empty()) moveTo(list_, current);
    grid_.reload();
}

}  // namespace platform::ui
