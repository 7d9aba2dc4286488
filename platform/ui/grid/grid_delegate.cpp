/*
 * Customises how the grid paints and edits its cells. For number columns, painting rewrites the
 * option's text through fittedNumber before the style draws it, and shownText runs the same step
 * so callers can learn what a cell displays. Memo columns get a OneLineMemoEditor, which the
 * delegate fills, reads back and sizes itself. Enter is intercepted in the event filter to commit
 * the value and move on. initStyleOption gives alternate rows different backgrounds unless the
 * model supplies one.
 */
#include "platform/ui/grid/grid_delegate.h"

#include <QApplication>
#include <QKeyEvent>

#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_style.h"
#include "platform/ui/grid/query_table_model.h"

namespace platform::ui {

OneLineMemoEditor::OneLineMemoEditor(QWidget* parent) : QPlainTextEdit(parent) {
    // The object name lets style sheets select this editor.
    setObjectName(QStringLiteral("GridMemoEditor"));
    // No wrapping and no scroll bars keep the editor to one line the size of the cell. Tab moves
    // the focus instead of typing a tab, and the small document margin keeps the text within the
    // row height.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(1);
}

GridItemDelegate::GridItemDelegate(const QueryTableModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

bool GridItemDelegate::isMemo(const QModelIndex& index) const {
    return model_->isMemo(index.column());
}

bool GridItemDelegate::isNumber(const QModelIndex& index) const {
    const auto& columns = model_->columns();
    // A column index outside the declared columns counts as not a number.
    if (index.column() < 0 || static_cast<size_t>(index.column()) >= columns.size()) return false;
    const auto& c = columns[static_cast<size_t>(index.column())];
    // True for money-formatted columns and for any column summed in the footer, whatever its
    // format.
    return c.format == GridColumn::Format::Number || c.footerSum;
}

void GridItemDelegate::initFittedOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
    initStyleOption(option, index);
    // Leaves the standard option untouched for non-number columns and for empty text.
    if (!isNumber(index) || option->text.isEmpty()) return;
    const QWidget* widget = option->widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // The room CE_ItemViewItem leaves for the text: a margin on either side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    option->text =
        fittedNumber(option->text, option->fontMetrics, option->rect.width() - 2 * margin);
}

QString GridItemDelegate::shownText(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // Works on a copy, so the caller's option is left unchanged.
    QStyleOptionViewItem o = option;
    initFittedOption(&o, index);
    return o.text;
}

void GridItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // Other columns keep Qt's normal painting and eliding.
    if (!isNumber(index)) return QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem o = option;
    initFittedOption(&o, index);
    const QWidget* widget = o.widget;
    (widget ? widget->style() : QApplication::style())
        ->drawControl(QStyle::CE_ItemViewItem, &o, painter, widget);
}

QWidget* GridItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    if (isMemo(index)) return new OneLineMemoEditor(parent);
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void GridItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* memo = qobject_cast<OneLineMemoEditor*>(editor)) {
        memo->setPlainText(index.data(Qt::EditRole).toString());
        // The cursor is placed after the text, so typing extends the value instead of replacing
        // it.
        memo->moveCursor(QTextCursor::End);
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void GridItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
    if (auto* memo = qobject_cast<OneLineMemoEditor*>(editor)) {
        // Written back as plain text, with any line breaks it holds.
        model->setData(index, memo->toPlainText(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

void GridItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    if (qobject_cast<OneLineMemoEditor*>(editor)) {
        // The editor takes exactly the cell's rectangle.
        editor->setGeometry(option.rect);
        return;
    }
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
}

void GridItemDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // A background set by the model wins; group rows rely on this.
    if (index.data(Qt::BackgroundRole).isValid()) return;  // group rows bring their own
    const auto& style = GridTableViewStyleSheetDevExpress;
    // Even rows (0, 2, 4, …) take the even-row colour and odd rows the odd-row colour.
    option->backgroundBrush = (index.row() % 2 == 0 ? style.evenRows : style.oddRows).background;
}

bool GridItemDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Applies to every editor this delegate opens, not only memos. Returning true keeps the
        // key from the editor, so a memo never gets a line break from Enter.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::EditNextItem);
            return true;
        }
    }
    // All other keys, such as Tab and Escape, keep the base behaviour.
    return QStyledItemDelegate::eventFilter(object, event);
}

}  // namespace platform::ui
