/*
 * Adapts a database query or an in-memory table to a Qt table model over a list of grid columns,
 * each linked to a source field by name in reload. Beside the display data it keeps caches per
 * column: the search text of every row packed into one string with an offset table, built on first
 * use; footer amounts and currencies per row; and sort ranks. reload rebuilds all of them inside a
 * model reset. appendSourceRows, rowChanged and removeSourceRow patch them for appended, edited or
 * deleted rows, so the caches stay indexed by the model's row numbers. A bound memory table is
 * read-only.
 */
#include "platform/ui/grid/query_table_model.h"

#include <QCollator>
#include <algorithm>
#include <numeric>

#include "platform/ui/dialogs.h"

namespace platform::ui {
namespace {

using platform::pg::FieldKind;
using platform::pg::Value;

// The high bit of a start entry marks a row whose text is not kept in chars. The low 31 bits still
// hold an offset, so row r's end can always be read from start[r + 1].
constexpr std::uint32_t kLongText = 0x80000000u;  // flag in FilterText::start
constexpr std::uint32_t kOffsetMask = ~kLongText;
// Longer cells (whole XML documents, long remarks) are searched in place instead of copied.
constexpr size_t kMaxKeptText = 256;

std::uint32_t offsetOf(std::uint32_t start) { return start & kOffsetMask; }

// Booleans, dates and timestamps rank by a numeric key too; only Text and Bytes use collation. The
// return after the switch covers values outside the enum.
bool sortsAsNumber(FieldKind kind) {
    switch (kind) {
        case FieldKind::Integer:
        case FieldKind::BigInt:
        case FieldKind::Numeric:
        case FieldKind::Boolean:
        case FieldKind::Date:
        case FieldKind::Timestamp:
            return true;
        case FieldKind::Text:
        case FieldKind::Bytes:
            return false;
    }
    return false;
}

double numericKey(const Value& v) {
    const auto& raw = v.raw();
    if (const auto* d = std::get_if<platform::pg::Date>(&raw))
        return static_cast<double>(std::chrono::sys_days{*d}.time_since_epoch().count());
    if (const auto* t = std::get_if<platform::pg::Timestamp>(&raw))
        return static_cast<double>(t->time_since_epoch().count()) / 86400e6;  // days, as dates are
    if (const auto* b = std::get_if<bool>(&raw)) return *b ? 1 : 0;
    const auto n = numberOf(CellRef{&v, nullptr});
    // A value that is not a number ranks as 0.
    return n ? *n : 0;
}

// Memory-table cells and query strings are returned without copying. Other kinds are formatted
// into `scratch`, so the result is valid only while scratch is alive and unchanged.
std::string_view rawText(CellRef c, std::string& scratch) {
    if (c.text) return *c.text;
    if (const auto* s = std::get_if<std::string>(&c.value->raw())) return *s;
    scratch = c.value->asString();
    return scratch;
}

}  // namespace

QueryTableModel::QueryTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void QueryTableModel::bind(platform::pg::Query* query, std::vector<GridColumn> columns) {
    query_ = query;
    table_ = nullptr;
    bindColumns(std::move(columns));
}

void QueryTableModel::bind(const platform::memtable::MemTable* table,
                           std::vector<GridColumn> columns) {
    query_ = nullptr;
    table_ = table;
    // Memory-table columns are forced read-only, whatever the caller set.
    for (auto& c : columns) c.writable = false;
    bindColumns(std::move(columns));
}

void QueryTableModel::bindColumns(std::vector<GridColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    for (auto& c : columns_)
        if (c.caption.isEmpty()) c.caption = QString::fromStdString(c.field);
    rows_ = 0;
    filterText_.clear();
    sums_.clear();
    currencies_.clear();
    ranks_.clear();
    endResetModel();
    // Clears the caches inside one reset; reload then rebuilds them in a second reset.
    reload();
}

int QueryTableModel::sourceRowCount() const {
    // A closed source counts as no rows.
    if (query_) return query_->isOpen() ? query_->rowCount() : 0;
    if (table_) return table_->isOpen() ? table_->rowCount() : 0;
    return 0;
}

int QueryTableModel::sourceFieldOf(const std::string& field) const {
    // An empty field name means no link and gives -1; so does a closed query.
    if (field.empty()) return -1;
    if (query_) return query_->isOpen() ? query_->columnIndex(field) : -1;
    return table_ ? table_->fieldIndex(field) : -1;
}

std::string QueryTableModel::sourceText(int row, int field) const {
    if (field < 0 || row < 0) return {};
    const auto f = static_cast<size_t>(field);
    if (query_) {
        if (!query_->isOpen() || row >= query_->rowCount()) return {};
        const auto& values = query_->row(row);
        // NULL values and rows or fields out of range give an empty string.
        return f < values.size() && !values[f].isNull() ? values[f].asString() : std::string();
    }
    if (table_ && row < table_->rowCount()) {
        const auto& values = table_->row(row);
        return f < values.size() ? values[f] : std::string();
    }
    return {};
}

void QueryTableModel::reload() {
    beginResetModel();
    removing_ = -1;
    sourceField_.assign(columns_.size(), -1);
    kinds_.assign(columns_.size(), FieldKind::Text);
    // Columns whose field is not found stay at -1 and show blanks. Kinds come only from a query,
    // so memory-table columns stay Text.
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (query_ && query_->isOpen()) {
            sourceField_[c] = query_->columnIndex(columns_[c].field);
            if (sourceField_[c] >= 0)
                kinds_[c] = query_->columns()[static_cast<size_t>(sourceField_[c])].kind;
        } else if (table_) {
            sourceField_[c] = table_->fieldIndex(columns_[c].field);
        }
    }
    rows_ = sourceRowCount();
    currencyField_.assign(columns_.size(), -1);
    typeCodeField_.assign(columns_.size(), -1);
    for (size_t c = 0; c < columns_.size(); ++c) {
        currencyField_[c] = sourceFieldOf(columns_[c].currencyField);
        typeCodeField_[c] = sourceFieldOf(columns_[c].typeCodeField);
    }
    // An empty start vector marks a filter text not yet built; filterTextOf builds it on demand.
    // Sums, by contrast, are rebuilt here at once.
    filterText_.assign(columns_.size(), {});
    sums_.assign(columns_.size(), {});
    currencies_.assign(columns_.size(), {});
    ranks_.assign(columns_.size(), {});
    for (size_t c = 0; c < columns_.size(); ++c) buildColumn(c);
    endResetModel();
}

void QueryTableModel::appendSourceRows() {
    const int total = sourceRowCount();
    // Handles only growth at the end of the source; it does nothing while a row is being removed.
    if (total <= rows_ || removing_ >= 0) return;
    const int from = rows_;
    beginInsertRows({}, from, total - 1);
    rows_ = total;
    std::string scratch;
    for (size_t c = 0; c < columns_.size(); ++c) {
        auto& f = filterText_[c];
        if (!f.start.empty()) {
            // An existing filter text is extended, not rebuilt: the end mark is dropped, the new
            // rows are appended, and a new end mark is pushed.
            f.start.pop_back();  // the end mark of the last row
            for (int r = from; r < total; ++r)
                appendFilterText(f, cell(r, static_cast<int>(c)), columns_[c].format, scratch);
            f.start.push_back(static_cast<std::uint32_t>(f.chars.size()));
        }
        // buildColumn recomputes the sums of all rows, not only the new ones. The ranks are
        // cleared so the next ranks() call recomputes them.
        buildColumn(c);
        ranks_[c].clear();
    }
    endInsertRows();
}

void QueryTableModel::appendFilterText(FilterText& f, CellRef cell, GridColumn::Format format,
                                       std::string& scratch) const {
    scratch.clear();
    appendSearchText(scratch, cell, format);
    // Text longer than kMaxKeptText, or text that would push an offset into the flag bit, is not
    // stored. Example: chars at 1000 and a 300-byte text: start is 1000 with the flag and chars is
    // unchanged, so the next row also starts at 1000 and this row's kept slice is empty.
    if (scratch.size() > kMaxKeptText || f.chars.size() + scratch.size() >= kOffsetMask) {
        f.start.push_back(static_cast<std::uint32_t>(f.chars.size()) | kLongText);
        return;
    }
    f.start.push_back(static_cast<std::uint32_t>(f.chars.size()));
    f.chars += scratch;
}

void QueryTableModel::buildColumn(size_t column) {
    // Only footer-sum columns get caches. Currencies are kept only with a currency field;
    // otherwise that vector stays empty and sumCurrency returns the empty string.
    if (!columns_[column].footerSum) return;
    auto& sums = sums_[column];
    sums.resize(static_cast<size_t>(rows_));
    auto& currencies = currencies_[column];
    currencies.assign(currencyField_[column] >= 0 ? static_cast<size_t>(rows_) : 0, {});
    for (int r = 0; r < rows_; ++r) setSumOf(column, r);
}

void QueryTableModel::setSumOf(size_t column, int row) {
    const auto r = static_cast<size_t>(row);
    // NULL or non-numeric cells add 0. With a type-code field, signedAmount gets the amount and
    // that row's code text.
    const double amount = numberOf(cell(row, static_cast<int>(column))).value_or(0);
    sums_[column][r] = typeCodeField_[column] >= 0
                           ? signedAmount(amount, sourceText(row, typeCodeField_[column]))
                           : amount;
    if (r < currencies_[column].size())
        currencies_[column][r] = sourceText(row, currencyField_[column]);
}

// Made on demand: a list opens without writing out the text of every cell, and the operator
// filters only a column or two.
const QueryTableModel::FilterText& QueryTableModel::filterTextOf(size_t column) const {
    auto& f = filterText_[column];
    if (!f.start.empty()) return f;
    // One start per row plus a final end mark, so row r spans start[r] to start[r + 1].
    f.start.reserve(static_cast<size_t>(rows_) + 1);
    std::string scratch;
    const auto format = columns_[column].format;
    for (int r = 0; r < rows_; ++r)
        appendFilterText(f, cell(r, static_cast<int>(column)), format, scratch);
    f.start.push_back(static_cast<std::uint32_t>(f.chars.size()));
    f.chars.shrink_to_fit();
    return f;
}

int QueryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int QueryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int QueryTableModel::columnOf(const std::string& field) const {
    for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c].field == field) return static_cast<int>(c);
    return -1;
}

CellRef QueryTableModel::cell(int row, int column) const {
    // Out-of-range columns or rows, and columns without a source field, give an empty CellRef.
    if (column < 0 || static_cast<size_t>(column) >= sourceField_.size() || row < 0 || row >= rows_)
        return {};
    const int field = sourceField_[static_cast<size_t>(column)];
    if (field < 0) return {};
    const auto f = static_cast<size_t>(field);
    if (query_) {
        // Inside removeSourceRow the row has already left the query but not yet the view. The
        // saved values answer for it, and later rows are read one position up.
        if (removing_ >= 0) {
            if (row == removing_)
                return f < removedRow_.size() ? CellRef{&removedRow_[f], nullptr} : CellRef{};
            if (row > removing_) --row;
        }
        // A query refreshed or closed behind the model's back shows blanks until the next reload.
        if (!query_->isOpen() || row >= query_->rowCount()) return {};
        const auto& values = query_->row(row);
        return f < values.size() ? CellRef{&values[f], nullptr} : CellRef{};
    }
    if (table_ && row < table_->rowCount()) {
        const auto& values = table_->row(row);
        // Memory-table cells are text and fill the text half of CellRef; query cells fill the
        // value half.
        return f < values.size() ? CellRef{nullptr, &values[f]} : CellRef{};
    }
    return {};
}

QString QueryTableModel::displayText(int row, int column) const {
    const CellRef c = cell(row, column);
    if (c.isNull()) return {};
    return QString::fromStdString(
        platform::ui::displayText(c, columns_[static_cast<size_t>(column)].format));
}

// `foldedNeedle` must already be folded, and `row` must be below the row count. Kept rows search
// their slice; example: start[5] = 40 and start[6] = 52 search chars[40, 52).
bool QueryTableModel::matches(int row, int column, std::string_view foldedNeedle) const {
    const auto& f = filterTextOf(static_cast<size_t>(column));
    const std::uint32_t start = f.start[static_cast<size_t>(row)];
    if (!(start & kLongText)) {
        const std::uint32_t end = offsetOf(f.start[static_cast<size_t>(row) + 1]);
        return std::string_view(f.chars).substr(start, end - start).find(foldedNeedle) !=
               std::string_view::npos;
    }
    // Rows flagged as long rebuild their display text and search it with containsFolded.
    const std::string text =
        platform::ui::displayText(cell(row, column), columns_[static_cast<size_t>(column)].format);
    return containsFolded(text, foldedNeedle);
}

double QueryTableModel::sumValue(int row, int column) const {
    const auto& s = sums_[static_cast<size_t>(column)];
    // Columns without a sum cache read the cell's number directly.
    if (static_cast<size_t>(row) < s.size()) return s[static_cast<size_t>(row)];
    return numberOf(cell(row, column)).value_or(0);
}

const std::string& QueryTableModel::sumCurrency(int row, int column) const {
    // A static empty string lets rows without a currency return a reference.
    static const std::string none;
    const auto& c = currencies_[static_cast<size_t>(column)];
    return static_cast<size_t>(row) < c.size() ? c[static_cast<size_t>(row)] : none;
}

void QueryTableModel::addToSum(MoneySums& sum, int row, int column) const {
    // A NULL cell adds nothing.
    if (cell(row, column).isNull()) return;  // an empty amount names no currency either
    sum.add(sumValue(row, column), sumCurrency(row, column));
}

const std::vector<int>& QueryTableModel::ranks(int column) const {
    auto& r = ranks_[static_cast<size_t>(column)];
    // Ranks are recomputed when their count differs from the row count; clearing them on edits and
    // appends forces that. After a removal the erased entry keeps the count right, so the ranks
    // are kept.
    if (r.size() != static_cast<size_t>(rows_)) r = computeRanks(column);
    return r;
}

std::vector<int> QueryTableModel::computeRanks(int column) const {
    // Dense ranks from 1, with equal values sharing a rank and NULL at 0 ahead of all values.
    // Example: 5, NULL, 3, 5 rank 2, 0, 1, 2.
    std::vector<int> rank(static_cast<size_t>(rows_), 0);  // NULL: 0
    std::vector<int> order;
    order.reserve(static_cast<size_t>(rows_));
    for (int r = 0; r < rows_; ++r)
        if (!cell(r, column).isNull()) order.push_back(r);
    auto assign = [&](auto&& equal) {
        int next = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i == 0 || !equal(order[i - 1], order[i])) ++next;
            rank[static_cast<size_t>(order[i])] = next;
        }
    };
    // The numeric path runs only for a bound query; memory-table columns always use collation.
    if (query_ && sortsAsNumber(kind(column))) {
        std::vector<double> key(static_cast<size_t>(rows_));
        for (int r : order) key[static_cast<size_t>(r)] = numericKey(*cell(r, column).value);
        // stable_sort keeps rows with equal keys in source order.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return key[size_t(a)] < key[size_t(b)]; });
        assign([&](int a, int b) { return key[size_t(a)] == key[size_t(b)]; });
        return rank;
    }
    // One collation key is made per non-NULL row, so the sort compares keys instead of collating
    // strings pairwise; `slot` maps a row to its key.
    QCollator collator;
    std::vector<QCollatorSortKey> keys;
    keys.reserve(order.size());
    std::vector<int> slot(static_cast<size_t>(rows_), -1);
    std::string scratch;
    for (int r : order) {
        const std::string_view text = rawText(cell(r, column), scratch);
        slot[static_cast<size_t>(r)] = static_cast<int>(keys.size());
        keys.push_back(
            collator.sortKey(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    }
    const auto& k = keys;
    auto key = [&](int r) -> const QCollatorSortKey& {
        return k[static_cast<size_t>(slot[static_cast<size_t>(r)])];
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return key(a).compare(key(b)) < 0; });
    assign([&](int a, int b) { return key(a).compare(key(b)) == 0; });
    return rank;
}

QVariant QueryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto& column = columns_[static_cast<size_t>(index.column())];
    switch (role) {
        case Qt::DisplayRole:
            return displayText(index.row(), index.column());
        case Qt::EditRole: {
            const CellRef c = cell(index.row(), index.column());
            std::string scratch;
            // NULL edits as an empty string, and setData turns an empty string back into NULL.
            if (c.isNull()) return QString();
            const std::string_view text = rawText(c, scratch);
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        case Qt::TextAlignmentRole: {
            // Right alignment applies to the Number format, or with Auto to numeric query kinds;
            // dates and other kinds stay left.
            const bool number = column.format == GridColumn::Format::Number ||
                                (column.format == GridColumn::Format::Auto && query_ &&
                                 (kind(index.column()) == FieldKind::Numeric ||
                                  kind(index.column()) == FieldKind::Integer ||
                                  kind(index.column()) == FieldKind::BigInt));
            return static_cast<int>(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
        }
        default:
            return {};
    }
}

QVariant QueryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return columns_[static_cast<size_t>(section)].caption;
    return {};
}

bool QueryTableModel::isMemo(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= columns_.size()) return false;
    const auto& c = columns_[static_cast<size_t>(column)];
    // Any writable text column of a query counts as memo, as well as columns marked memo.
    return c.memo || (c.writable && query_ && kind(column) == platform::pg::FieldKind::Text);
}

Qt::ItemFlags QueryTableModel::flags(const QModelIndex& index) const {
    auto f = QAbstractTableModel::flags(index);
    // Only query-bound, writable columns are editable.
    if (index.isValid() && query_ && columns_[static_cast<size_t>(index.column())].writable)
        f |= Qt::ItemIsEditable;
    return f;
}

bool QueryTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const QString text = value.toString();
    // Unchanged text returns true without posting anything; empty text posts NULL.
    if (data(index, Qt::EditRole).toString() == text) return true;  // nothing to post
    const auto& field = columns_[static_cast<size_t>(index.column())].field;
    return runGuarded(nullptr, [&] {
        updateRow(index.row(), {{field, text.isEmpty() ? Value() : Value(text.toStdString())}});
    });
}

void QueryTableModel::updateRow(int row, const std::map<std::string, Value>& changes) {
    if (!query_) throw std::logic_error("The grid's rows cannot be edited");
    // The query is updated first, so if it throws the caches are left untouched; rowChanged
    // refreshes them only after a successful update.
    query_->updateRow(row, changes);
    rowChanged(row);
}

void QueryTableModel::rowChanged(int row) {
    if (row < 0 || row >= rows_) return;
    std::string scratch;
    for (size_t c = 0; c < columns_.size(); ++c) {
        auto& f = filterText_[c];
        if (!f.start.empty()) {
            FilterText one;
            // The new text is built as a one-row FilterText and spliced over the old slice. Every
            // later start shifts by the change in length and keeps its flag. Example: old slice 40
            // to 52 and new text of 5 bytes: the shift is -7 and start[row + 1] goes from 52 to
            // 45.
            appendFilterText(one, cell(row, static_cast<int>(c)), columns_[c].format, scratch);
            const std::uint32_t from = offsetOf(f.start[static_cast<size_t>(row)]);
            const std::uint32_t to = offsetOf(f.start[static_cast<size_t>(row) + 1]);
            f.chars.replace(from, to - from, one.chars);
            const auto shift =
                static_cast<std::int64_t>(one.chars.size()) - static_cast<std::int64_t>(to - from);
            // The row's own flag follows the new text, set or cleared.
            f.start[static_cast<size_t>(row)] = from | (one.start[0] & kLongText);
            for (size_t r = static_cast<size_t>(row) + 1; r < f.start.size(); ++r)
                f.start[r] = static_cast<std::uint32_t>(
                                 static_cast<std::int64_t>(offsetOf(f.start[r])) + shift) |
                             (f.start[r] & kLongText);
        }
        if (!sums_[c].empty()) setSumOf(c, row);
        // Ranks are cleared so the edited value ranks again on the next ranks() call.
        ranks_[c].clear();
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void QueryTableModel::removeSourceRow(int row) {
    if (!query_) throw std::logic_error("The grid's rows cannot be deleted");
    if (row < 0 || row >= rows_) return;
    // The values are copied before deleteRow, because cell() must still show the row during the
    // removal signals.
    std::vector<Value> values = query_->row(row);
    query_->deleteRow(row);  // throws before anything changed here
    // removing_ is set before beginRemoveRows so anything that reads cells during that signal sees
    // the old numbering.
    removing_ = row;
    removedRow_ = std::move(values);
    beginRemoveRows({}, row, row);
    for (size_t c = 0; c < columns_.size(); ++c) {
        auto& f = filterText_[c];
        if (!f.start.empty()) {
            const std::uint32_t from = offsetOf(f.start[static_cast<size_t>(row)]);
            const std::uint32_t length = offsetOf(f.start[static_cast<size_t>(row) + 1]) - from;
            f.chars.erase(from, length);
            f.start.erase(f.start.begin() + row);
            // Example: removing a row spanning 40 to 52 erases 12 bytes, and each later start
            // drops by 12.
            for (size_t r = static_cast<size_t>(row); r < f.start.size(); ++r)
                f.start[r] = (offsetOf(f.start[r]) - length) | (f.start[r] & kLongText);
        }
        if (!sums_[c].empty()) sums_[c].erase(sums_[c].begin() + row);
        if (!currencies_[c].empty()) currencies_[c].erase(currencies_[c].begin() + row);
        if (!ranks_[c].empty())
            ranks_[c].erase(ranks_[c].begin() + row);  // still in order, gaps allowed
    }
    --rows_;
    // Cleared before endRemoveRows, so views see the new numbering from then on.
    removing_ = -1;
    removedRow_.clear();
    endRemoveRows();
}

}  // namespace platform::ui
