/*
 * Runs statements written with :name parameters and copies their text-format results into Value
 * rows, for Query and StoredProc. parseNamedParameters turns the names into $n, valuesFor lines
 * the stored values up with those numbers, and run picks execParams or execPrepared. Query keeps
 * rows_, current_ and eof_ for browsing, and it keeps editBuffer_ with assigned_ while a row is
 * being appended or edited. post writes only the assigned fields to the update table with
 * RETURNING * and copies back the row the server stored. StoredProc calls a function in named
 * notation and keeps the columns of its first row.
 */
#include "platform/pg/query.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iterator>

namespace platform::pg {
namespace {

// Maps a column's type OID to the kind its text is parsed as. Any OID not listed is read as Text,
// so unknown types keep the server's text.
FieldKind kindOf(Oid type) {
    switch (type) {
        case 16:
            return FieldKind::Boolean;
        case 17:
            return FieldKind::Bytes;
        case 20:
            return FieldKind::BigInt;
        case 21:
        case 23:
            return FieldKind::Integer;
        case 700:
        case 701:
        case 1700:
            return FieldKind::Numeric;
        case 1082:
            return FieldKind::Date;
        case 1114:
        case 1184:
            return FieldKind::Timestamp;
        default:
            return FieldKind::Text;
    }
}

// Results arrive as text, so each cell is parsed from its string, and a NULL cell gives a default
// Value. A date or timestamp parser that throws invalid_argument sends the cell to the text
// fallback at the end.
Value readCell(const PGresult* r, int row, int col, FieldKind kind) {
    if (PQgetisnull(r, row, col)) return {};
    const char* text = PQgetvalue(r, row, col);
    const int length = PQgetlength(r, row, col);
    try {
        switch (kind) {
            case FieldKind::Boolean:
                return Value(text[0] == 't');
            case FieldKind::Integer:
            case FieldKind::BigInt: {
                std::int64_t v = 0;
                // from_chars never throws: text it cannot parse leaves v at 0.
                std::from_chars(text, text + length, v);
                return Value(v);
            }
            case FieldKind::Numeric:
                if (const auto v = parseNumber(std::string_view(text, static_cast<size_t>(length))))
                    return Value(*v);
                // An unparsable number breaks out to the text fallback.
                break;
            case FieldKind::Date:
                return Value(parseDate(text));
            case FieldKind::Timestamp:
                return Value(parseTimestamp(text));
            // The server sends bytea as escaped text. PQunescapeBytea decodes it into memory that
            // must be released with PQfreemem after the bytes are copied.
            case FieldKind::Bytes: {
                size_t n = 0;
                unsigned char* raw =
                    PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
                // This Error is not invalid_argument, so it propagates instead of falling back to
                // text.
                if (!raw) throw Error("out of memory while reading a bytea value");
                Bytes bytes(raw, raw + n);
                PQfreemem(raw);
                return Value(std::move(bytes));
            }
            case FieldKind::Text:
                break;
        }
    } catch (const std::invalid_argument&) {
        // 'infinity' dates and the like: keep the server's text.
    }
    return Value(std::string(text, static_cast<size_t>(length)));
}

// The values of a statement's parameters in the order of its `$n`; a name without a value is NULL.
std::vector<Value> valuesFor(const NamedSql& parsed, const std::map<std::string, Value>& params) {
    std::vector<Value> values;
    values.reserve(parsed.names.size());
    for (const auto& name : parsed.names) {
        const auto it = params.find(name);
        values.push_back(it == params.end() ? Value() : it->second);
    }
    return values;
}

// The first character must be a letter or underscore; later ones may also be digits or dots, so
// schema.table passes. "2x" and "my table" fail.
bool isIdentifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
    });
}

// Table and column names come from our own code, never from data; they are still checked.
const std::string& checkedIdentifier(const std::string& s) {
    // Returns the same reference so callers can check and use a name in one expression.
    if (!isIdentifier(s)) throw std::invalid_argument("'" + s + "' is not a valid identifier");
    return s;
}

}  // namespace

Query::Query(Connection& connection, std::string sql) : connection_(connection) {
    setSql(std::move(sql));
}

// Closes first because rows read under the old text no longer match it. Only values for names the
// new text still uses are kept: with old values for a and b and new text using :b and :c, only b
// survives.
void Query::setSql(std::string sql) {
    close();
    sql_ = std::move(sql);
    parsed_ = parseNamedParameters(sql_);
    std::map<std::string, Value> kept;
    for (const auto& name : parsed_.names)
        if (auto it = params_.find(name); it != params_.end()) kept.emplace(*it);
    params_ = std::move(kept);
}

// Rejecting names the text lacks makes a misspelt parameter fail here rather than run as NULL.
void Query::setParam(const std::string& name, Value value) {
    if (std::find(parsed_.names.begin(), parsed_.names.end(), name) == parsed_.names.end())
        throw std::invalid_argument("Parameter '" + name + "' not found");
    params_[name] = std::move(value);
}

// The static null lets a reference be returned for unset names.
const Value& Query::param(const std::string& name) const {
    static const Value null;
    auto it = params_.find(name);
    return it == params_.end() ? null : it->second;
}

void Query::clearParams() { params_.clear(); }

// Names are checked before any assignment, so a bad name leaves the previous target in place. They
// must be valid because post and deleteRow paste them into SQL text.
void Query::setUpdateTable(std::string table, std::vector<std::string> keyColumns) {
    checkedIdentifier(table);
    for (const auto& k : keyColumns) checkedIdentifier(k);
    updateTable_ = std::move(table);
    keyColumns_ = std::move(keyColumns);
}

RowSet readRows(pg_result* r) {
    RowSet set;
    const int nCols = PQnfields(r);
    const int nRows = PQntuples(r);
    set.columns.reserve(static_cast<size_t>(nCols));
    for (int c = 0; c < nCols; ++c) set.columns.push_back({PQfname(r, c), kindOf(PQftype(r, c))});
    set.rows.reserve(static_cast<size_t>(nRows));
    for (int i = 0; i < nRows; ++i) {
        std::vector<Value> row;
        row.reserve(static_cast<size_t>(nCols));
        for (int c = 0; c < nCols; ++c)
            row.push_back(readCell(r, i, c, set.columns[static_cast<size_t>(c)].kind));
        set.rows.push_back(std::move(row));
    }
    return set;
}

// Needs no Query; the result is freed as soon as its rows are copied.
RowSet selectRows(Connection& connection, const std::string& sql,
                  const std::map<std::string, Value>& params) {
    const NamedSql parsed = parseNamedParameters(sql);
    return readRows(connection.execParams(parsed.text, valuesFor(parsed, params)).get());
}

void Query::loadResult(pg_result* r) {
    RowSet set = readRows(r);
    columns_ = std::move(set.columns);
    rows_ = std::move(set.rows);
}

// close() discards any pending edit before the new rows are taken.
void Query::openWith(RowSet rows) {
    close();
    columns_ = std::move(rows.columns);
    rows_ = std::move(rows.rows);
    state_ = State::Browse;
    first();
}

// Every row is checked before any is moved, so a wrongly sized row leaves rows_ unchanged. Only
// when the query had no rows does first() make the new first row current.
void Query::appendRows(std::vector<std::vector<Value>> rows) {
    if (state_ == State::Closed) throw std::logic_error("Rows added to a closed query");
    for (const auto& row : rows)
        if (row.size() != columns_.size())
            throw std::invalid_argument("Rows added with another number of columns");
    const bool wasEmpty = rows_.empty();
    rows_.reserve(rows_.size() + rows.size());
    std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    if (wasEmpty && state_ == State::Browse) first();
}

void Query::open() {
    // The old rows go only once the new ones are there: a failing run leaves them as they were.
    ResultPtr r = run(valuesFor(parsed_, params_));
    close();
    loadResult(r.get());
    state_ = State::Browse;
    first();
}

void Query::close() {
    state_ = State::Closed;
    rows_.clear();
    columns_.clear();
    editBuffer_.clear();
    assigned_.clear();
    current_ = -1;
    eof_ = true;
}

// The current row's key is read before open() replaces the rows, then searched for in the new
// ones. If it is not found, the same position is kept, clamped: row 7 of a result that now has 5
// rows becomes row 4.
void Query::refresh() {
    std::vector<Value> key;
    const int oldIndex = current_;
    if (!updateTable_.empty() && current_ >= 0 && state_ == State::Browse)
        key = keyValuesOf(rows_[static_cast<size_t>(current_)]);
    open();
    if (!key.empty() && locate(key)) return;
    if (oldIndex >= 0 && rowCount() > 0) setRecNo(std::min(oldIndex, rowCount() - 1));
}

// PQcmdTuples returns an empty string for commands that report no count, which gives 0.
long Query::execute() {
    ResultPtr r = run(valuesFor(parsed_, params_));
    const char* n = PQcmdTuples(r.get());
    return (n && *n) ? std::strtol(n, nullptr, 10) : 0;
}

ResultPtr Query::run(const std::vector<Value>& values) {
    return prepared_ ? connection_.execPrepared(parsed_.text, values)
                     : connection_.execParams(parsed_.text, values);
}

// Linear scan; with duplicate column names the first one wins.
int Query::columnIndex(const std::string& name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name == name) return static_cast<int>(i);
    return -1;
}

// Clamps into range: 10 with 3 rows gives 2, and -5 gives 0. No rows gives -1 and eof.
void Query::setRecNo(int index) {
    if (rows_.empty()) {
        current_ = -1;
        eof_ = true;
        return;
    }
    current_ = std::clamp(index, 0, rowCount() - 1);
    eof_ = false;
}

void Query::first() { setRecNo(0); }

// At the last row, only eof is set and current_ stays, so field() still reads that row after a
// first()/while(!eof())/next() loop ends.
void Query::next() {
    if (current_ + 1 >= rowCount()) {
        eof_ = true;
        return;
    }
    ++current_;
}

// During append or edit, fields come from the buffer, so unset fields of a new row read as NULL.
const Value& Query::field(const std::string& name) const {
    const int c = columnIndex(name);
    if (c < 0) throw std::invalid_argument("Field '" + name + "' not found");
    if (state_ == State::Edit || state_ == State::Insert)
        return editBuffer_[static_cast<size_t>(c)];
    if (current_ < 0) throw std::out_of_range("Field '" + name + "': there is no current row");
    return rows_[static_cast<size_t>(current_)][static_cast<size_t>(c)];
}

void Query::requireUpdateTable() const {
    if (updateTable_.empty()) throw std::logic_error("The query has no table to write to: " + sql_);
}

// Compares whole key vectors in key-column order and takes the first match.
bool Query::locate(const std::vector<Value>& key) {
    for (int i = 0; i < rowCount(); ++i)
        if (keyValuesOf(rows_[static_cast<size_t>(i)]) == key) {
            setRecNo(i);
            return true;
        }
    return false;
}

std::vector<Value> Query::keyOf(int index) const {
    requireUpdateTable();
    return keyValuesOf(rows_.at(static_cast<size_t>(index)));
}

// Values follow the order of keyColumns_, and no key columns give an empty vector.
std::vector<Value> Query::keyValuesOf(const std::vector<Value>& row) const {
    std::vector<Value> out;
    for (const auto& k : keyColumns_) {
        const int c = columnIndex(k);
        if (c < 0) throw std::logic_error("Key field '" + k + "' is not in the query");
        out.push_back(row[static_cast<size_t>(c)]);
    }
    return out;
}

// Every buffer field starts NULL and unassigned; current_ is left alone.
void Query::append() {
    if (!isOpen()) throw std::logic_error("Cannot append to a closed query");
    requireUpdateTable();
    editBuffer_.assign(columns_.size(), Value());
    assigned_.assign(columns_.size(), false);
    state_ = State::Insert;
}

// The buffer starts as a copy of the row but nothing is marked assigned, so post writes only the
// fields set through setField.
void Query::edit() {
    if (!isOpen() || current_ < 0) throw std::logic_error("Cannot edit: there is no current row");
    requireUpdateTable();
    editBuffer_ = rows_[static_cast<size_t>(current_)];
    assigned_.assign(columns_.size(), false);
    state_ = State::Edit;
}

void Query::setField(const std::string& name, Value value) {
    if (state_ != State::Edit && state_ != State::Insert)
        throw std::logic_error("Cannot set field '" + name + "': the query is not being edited");
    const int c = columnIndex(name);
    if (c < 0) throw std::invalid_argument("Field '" + name + "' not found");
    editBuffer_[static_cast<size_t>(c)] = std::move(value);
    assigned_[static_cast<size_t>(c)] = true;
}

// Only assigned columns are written, and their names are checked because they come from the
// result. An insert of a and b gives INSERT INTO t (a, b) VALUES ($1, $2) RETURNING *. An update
// numbers the key parameters after the SET ones: SET a = $1 WHERE id = $2.
void Query::post() {
    if (state_ != State::Edit && state_ != State::Insert) return;
    std::vector<std::string> names;
    std::vector<Value> values;
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (!assigned_[c]) continue;
        names.push_back(checkedIdentifier(columns_[c].name));
        values.push_back(editBuffer_[c]);
    }
    std::string sql;
    if (state_ == State::Insert) {
        if (names.empty()) {
            sql = "INSERT INTO " + updateTable_ + " DEFAULT VALUES RETURNING *";
        } else {
            sql = "INSERT INTO " + updateTable_ + " (";
            std::string placeholders;
            for (size_t i = 0; i < names.size(); ++i) {
                sql += (i ? ", " : "") + names[i];
                placeholders += (i ? ", $" : "$") + std::to_string(i + 1);
            }
            sql += ") VALUES (" + placeholders + ") RETURNING *";
        }
    } else {
        // An edit that changed nothing sends no statement.
        if (names.empty()) {
            cancel();
            return;
        }
        sql = "UPDATE " + updateTable_ + " SET ";
        for (size_t i = 0; i < names.size(); ++i)
            sql += (i ? ", " : "") + names[i] + " = $" + std::to_string(i + 1);
        sql += " WHERE ";
        // The key comes from the stored row, not the buffer, so changing a key column updates the
        // row that had the old key.
        const auto key = keyValuesOf(rows_[static_cast<size_t>(current_)]);
        for (size_t k = 0; k < keyColumns_.size(); ++k) {
            values.push_back(key[k]);
            sql += (k ? " AND " : "") + keyColumns_[k] + " = $" + std::to_string(values.size());
        }
        sql += " RETURNING *";
    }
    ResultPtr r = connection_.execParams(sql, values);
    // An UPDATE whose key matched nothing returns no row. The throw leaves the state at Edit or
    // Insert, so the caller can cancel.
    if (PQntuples(r.get()) == 0)
        throw Error("Record not found: it was changed or deleted by another user");
    // Take what the server stored (defaults, triggers) for the columns the table has.
    for (int c = 0; c < PQnfields(r.get()); ++c) {
        // Result columns the query lacks are skipped; query columns missing from the result keep
        // their buffer value.
        const int mine = columnIndex(PQfname(r.get(), c));
        if (mine >= 0)
            editBuffer_[static_cast<size_t>(mine)] =
                readCell(r.get(), 0, c, columns_[static_cast<size_t>(mine)].kind);
    }
    // A new row goes at the end and becomes current.
    if (state_ == State::Insert) {
        rows_.push_back(std::move(editBuffer_));
        current_ = rowCount() - 1;
        eof_ = false;
    } else {
        rows_[static_cast<size_t>(current_)] = std::move(editBuffer_);
    }
    editBuffer_.clear();
    assigned_.clear();
    state_ = State::Browse;
}

// In Browse or Closed the state is unchanged; only the buffer is cleared.
void Query::cancel() {
    if (state_ == State::Edit || state_ == State::Insert) state_ = State::Browse;
    editBuffer_.clear();
    assigned_.clear();
}

void Query::deleteCurrent() {
    if (current_ < 0) throw std::logic_error("Cannot delete: there is no current row");
    deleteRow(current_);
}

void Query::updateRow(int index, const std::map<std::string, Value>& changes) {
    setRecNo(index);
    edit();
    for (const auto& [name, value] : changes) setField(name, value);
    // A failed post is cancelled before rethrowing, so the query returns to Browse.
    try {
        post();
    } catch (...) {
        cancel();
        throw;
    }
}

void Query::deleteRow(int index) {
    requireUpdateTable();
    if (index < 0 || index >= rowCount()) throw std::out_of_range("Cannot delete: no such row");
    // Any pending edit is dropped before rows shift.
    cancel();
    const auto key = keyValuesOf(rows_[static_cast<size_t>(index)]);
    // A custom statement receives the same key values as $1, $2... in key-column order.
    std::string sql = deleteStatement_;
    if (sql.empty()) {
        sql = "DELETE FROM " + updateTable_ + " WHERE ";
        for (size_t k = 0; k < keyColumns_.size(); ++k)
            sql += (k ? " AND " : "") + keyColumns_[k] + " = $" + std::to_string(k + 1);
    }
    connection_.execParams(sql, key);
    // The local row goes only after the statement succeeds. The clamp keeps the same index when
    // possible: deleting row 2 of 3 leaves row 1 current, and an empty result gives -1.
    rows_.erase(rows_.begin() + index);
    setRecNo(std::min(index, rowCount() - 1));
}

StoredProc::StoredProc(Connection& connection, std::string functionName)
    : connection_(connection), name_(std::move(checkedIdentifier(functionName))) {}

// The name is pasted into SQL text, so it is checked. Setting an existing name replaces its value
// in place and keeps its position, which fixes its $n.
void StoredProc::setParam(const std::string& name, Value value) {
    checkedIdentifier(name);
    for (auto& p : params_)
        if (p.first == name) {
            p.second = std::move(value);
            return;
        }
    params_.emplace_back(name, std::move(value));
}

void StoredProc::execute() {
    // With inputs a and b this gives SELECT * FROM f(a => $1, b => $2), so their order need not
    // match the function's.
    std::string sql = "SELECT * FROM " + name_ + "(";
    std::vector<Value> values;
    for (size_t i = 0; i < params_.size(); ++i) {
        sql += (i ? ", " : "") + params_[i].first + " => $" + std::to_string(i + 1);
        values.push_back(params_[i].second);
    }
    sql += ")";
    ResultPtr r =
        prepared_ ? connection_.execPrepared(sql, values) : connection_.execParams(sql, values);
    // Each call replaces the outputs, taking only the first row; with no rows every output is
    // NULL.
    columns_.clear();
    values_.clear();
    for (int c = 0; c < PQnfields(r.get()); ++c) {
        columns_.push_back({PQfname(r.get(), c), kindOf(PQftype(r.get(), c))});
        values_.push_back(PQntuples(r.get()) > 0 ? readCell(r.get(), 0, c, columns_.back().kind)
                                                 : Value());
    }
}

bool StoredProc::hasResult(const std::string& name) const {
    return std::any_of(columns_.begin(), columns_.end(),
                       [&](const Column& c) { return c.name == name; });
}

// Linear scan; the first column with the name wins.
const Value& StoredProc::result(const std::string& name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name == name) return values_[i];
    throw std::invalid_argument("Output '" + name + "' not found in " + name_);
}

}  // namespace platform::pg
