#pragma once
// The table view of the grid and the parts drawn around it: the column headers with the filter
// row under them, the row indicator, and the footer with the column sums under the columns.

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <vector>

namespace platform::ui {

// MIME type of a column header dragged onto the group-by box; the data is the field name.
inline constexpr const char* kGridColumnMimeType = "application/x-tarvelo-grid-column";

class GridHeader : public QHeaderView {
    Q_OBJECT
  public:
    explicit GridHeader(QWidget* parent = nullptr);

    // One filter box per column; `fields` name them (objectName "GridFilterEdit", property
    // "field"), and `captions` give their accessible names ("Filtru <caption>").
    void setFilterFields(const QStringList& fields, const QStringList& captions);
    QLineEdit* filterEdit(int logicalIndex) const;
    QSize sizeHint() const override;
    void placeEditors();

  signals:
    void filterEdited(int logicalIndex, const QString& text);  // typed, or set from outside
    void filterCommitted(int logicalIndex);                    // Enter pressed in the box

  protected:
    void updateGeometries() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    int filterHeight() const;

    std::vector<QLineEdit*> editors_;
    QStringList fields_;
    int pressedSection_ = -1;
    QPoint pressedAt_;
};

// The row indicator: a narrow column left of the rows with a mark on the current one.
class GridRowIndicator : public QHeaderView {
    Q_OBJECT
  public:
    explicit GridRowIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setCurrentRow(int row);

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

  private:
    int current_ = -1;
};

class GridTableView : public QTableView {
    Q_OBJECT
  public:
    explicit GridTableView(QWidget* parent = nullptr);

    using QTableView::edit;
    GridHeader* gridHeader() const { return header_; }
    GridRowIndicator* rowIndicator() const { return indicator_; }
    bool isEditing() const { return state() == EditingState; }
    void postEdit();    // commits the open cell editor
    void cancelEdit();  // closes it, dropping what was typed
    void moveToNextCell();

  signals:
    void editingChanged(bool editing);

  protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  private:
    GridHeader* header_;
    GridRowIndicator* indicator_;
};

// A cell of the footer. text() is the whole sum; the cell covers only the part of its column in
// view and paints the sum there only when it fits, else "…" alone, with the sum as its tooltip.
class GridFooterCell : public QLabel {
    Q_OBJECT
  public:
    explicit GridFooterCell(QWidget* parent = nullptr);
    QString shownText() const;  // what the cell paints

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The footer: one cell under every column, holding its sum where the column has one. A sum too
// wide for its column runs over the empty cells on its left.
class GridFooter : public QWidget {
    Q_OBJECT
  public:
    explicit GridFooter(GridTableView* view, QWidget* parent = nullptr);
    // One cell per column (property "field"); `captions` name them for assistive technology.
    void setColumns(const QStringList& fields, const QStringList& captions);
    void setText(int logicalIndex, const QString& text);
    GridFooterCell* cell(int logicalIndex) const;
    void place();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    GridTableView* view_;
    std::vector<GridFooterCell*> cells_;
};

}  // namespace platform::ui
