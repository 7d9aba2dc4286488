/*
 * Keeps a set of text boxes in step with one source row of a QueryTableModel. show() fills each
 * bound box from that row and records the row's values in shown_. Typing in an editable box marks
 * it dirty. post() first checks that the record at row_ still equals shown_, then writes the dirty
 * boxes back through updateRow. Losing the focus triggers post(). setText raises posting_, so text
 * filled in by the code never counts as an edit.
 */
#include "platform/ui/grid/grid_bound_memos.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextEdit>
#include <algorithm>
#include <stdexcept>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/query_table_model.h"

namespace platform::ui {

GridBoundMemos::GridBoundMemos(QueryTableModel* model, QObject* parent)
    : QObject(parent), model_(model) {
    // Our own posts change the row: what the boxes show is then the row as it is now.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                // Refreshes shown_ only when the change covers row_ and the row still exists.
                // Without this refresh, a later post after our own updateRow would find the stored
                // row differing from shown_, and sameRecord() would refuse it.
                if (row_ >= from.row() && row_ <= to.row() && model_->query() &&
                    row_ < model_->query()->rowCount())
                    shown_ = model_->query()->row(row_);
            });
}

void GridBoundMemos::bind(QPlainTextEdit* memo, const std::string& field, bool editable) {
    Memo m;
    m.widget = memo;
    m.plain = memo;
    m.field = field;
    m.editable = editable;
    memo->setReadOnly(!editable);
    connect(memo, &QPlainTextEdit::textChanged, this, [this, memo] {
        // A box bound as read-only never turns dirty. A change raised while posting_ is set is
        // ignored, since it was made by setText.
        for (auto& x : memos_)
            if (x.plain == memo && !posting_) x.dirty = x.editable;
    });
    add(std::move(m));
}

void GridBoundMemos::bind(QTextEdit* memo, const std::string& field, bool editable) {
    Memo m;
    m.widget = memo;
    m.rich = memo;
    m.field = field;
    m.editable = editable;
    memo->setReadOnly(!editable);
    // Pasted formatting is dropped; text() reads plain text only in any case.
    memo->setAcceptRichText(false);
    connect(memo, &QTextEdit::textChanged, this, [this, memo] {
        for (auto& x : memos_)
            if (x.rich == memo && !posting_) x.dirty = x.editable;
    });
    add(std::move(m));
}

void GridBoundMemos::add(Memo memo) {
    memo.widget->installEventFilter(this);
    memos_.push_back(std::move(memo));
    // Fills the new box at once from the current row, so a box bound after show() is not left
    // blank.
    show(row_);
}

QString GridBoundMemos::text(const Memo& m) const {
    return m.plain ? m.plain->toPlainText() : m.rich->toPlainText();
}

void GridBoundMemos::setText(Memo& m, const QString& text) {
    posting_ = true;  // a change made here is not the operator's
    if (m.plain)
        m.plain->setPlainText(text);
    else
        m.rich->setPlainText(text);
    posting_ = false;
    // Clears dirty even if the box's textChanged handler ran, so a freshly shown value is never
    // posted back.
    m.dirty = false;
}

std::string GridBoundMemos::memoText(const platform::pg::Value& value, const Memo& memo) const {
    // What is edited is the value as stored; what is only read, as the grid shows it (numbers and
    // dates in the user's regional format).
    if (memo.editable || value.isNull() || std::holds_alternative<std::string>(value.raw()))
        return value.asString();
    const int column = model_->columnOf(memo.field);
    return displayText(CellRef{&value, nullptr},
                       column >= 0 ? model_->columns()[static_cast<size_t>(column)].format
                                   : GridColumn::Format::Auto);
}

void GridBoundMemos::show(int sourceRow) {
    const auto* q = model_->query();
    const auto* t = model_->table();
    row_ = sourceRow;
    shown_.clear();
    // A query-backed row needs an open query. A table-backed row only has to be in range.
    const bool valid = sourceRow >= 0 && ((q && q->isOpen() && sourceRow < q->rowCount()) ||
                                          (t && sourceRow < t->rowCount()));
    if (valid && q) shown_ = q->row(sourceRow);
    for (auto& m : memos_) {
        if (!m.widget) continue;
        std::string value;
        // The query is consulted before the table. A field found in neither, or no valid row,
        // leaves the box empty.
        if (valid && q && q->hasColumn(m.field))
            value = memoText(shown_[static_cast<size_t>(q->columnIndex(m.field))], m);
        else if (valid && t && t->fieldIndex(m.field) >= 0)
            value = t->value(sourceRow, m.field);
        setText(m, QString::fromStdString(value));
        // An editable box is disabled when there is no row, so nothing can be typed without a
        // record to post it to. Read-only boxes stay enabled.
        m.widget->setEnabled(valid || !m.editable);
    }
}

bool GridBoundMemos::hasPendingEdits() const {
    return std::any_of(memos_.begin(), memos_.end(),
                       [](const Memo& m) { return m.widget && m.dirty; });
}

bool GridBoundMemos::sameRecord() const {
    const auto* q = model_->query();
    // Compares the whole stored row with shown_. Any field changed or any row removed since show()
    // makes this false.
    return q && q->isOpen() && row_ >= 0 && row_ < q->rowCount() && q->row(row_) == shown_;
}

bool GridBoundMemos::post() {
    if (!hasPendingEdits()) return true;
    return runGuarded(nullptr, [this] {
        // The row index must still name the record the text was typed for.
        if (!sameRecord()) {
            // The boxes are shown again from the current row before the error is raised, so the
            // typed text is dropped.
            revert();
            throw std::runtime_error(
                "Textul nu a fost salvat: inregistrarea a fost modificata sau stearsa intre timp.");
        }
        for (auto& m : memos_) {
            if (!m.widget || !m.dirty) continue;
            const QString typed = text(m);
            model_->updateRow(
                row_, {{m.field, typed.isEmpty() ? platform::pg::Value()
                                                 : platform::pg::Value(typed.toStdString())}});
            // Cleared one box at a time: if updateRow throws for a later box, the boxes already
            // posted stay clean.
            m.dirty = false;
        }
    });
}

void GridBoundMemos::revert() { show(row_); }

bool GridBoundMemos::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut)
        for (const auto& m : memos_)
            if (m.widget == watched && m.dirty) {
                // Posts once, even if several entries were bound to the same widget.
                post();
                break;
            }
    // The event is always passed on, never swallowed.
    return QObject::eventFilter(watched, event);
}

}  // namespace platform::ui
