#pragma once
// How the grid paints and edits its cells: the even and odd row colours of the style sheet,
// numbers whole or "…" alone, a one-line memo editor for the columns that ask for one, and Enter
// that posts the value and moves on to the next cell instead of breaking the line.

#include <QPlainTextEdit>
#include <QStyledItemDelegate>

namespace platform::ui {

class QueryTableModel;

// A memo editor one line high: the text keeps its line breaks, Enter never adds one.
class OneLineMemoEditor : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit OneLineMemoEditor(QWidget* parent = nullptr);
};

class GridItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    GridItemDelegate(const QueryTableModel* model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The text a cell paints in `option`'s rectangle: a number that does not fit is not cut to
    // another number (as Qt's eliding would, "538,2…"), it shows "…" alone.
    QString shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    bool eventFilter(QObject* editor, QEvent* event) override;

  private:
    bool isMemo(const QModelIndex& index) const;
    bool isNumber(const QModelIndex& index) const;  // money-formatted, or added up in footers
    void initFittedOption(QStyleOptionViewItem* option, const QModelIndex& index) const;

    const QueryTableModel* model_;
};

}  // namespace platform::ui
