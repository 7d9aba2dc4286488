/*
 * Builds a table view with three parts drawn around it: a horizontal header that keeps a strip
 * under its sections for one line edit per column, a narrow vertical header that marks the current
 * row, and a footer row of labels under the columns. The header and the footer both place their
 * child widgets from the horizontal header's section positions. They do this again when sections
 * resize or move and when the view scrolls, so each child stays under its column. The view treats
 * Enter as a move to the next shown cell, whether no editor is open or an editor closes with
 * EditNextItem. It emits editingChanged when it enters or leaves the editing state. Pulling a
 * section up above the header starts a drag that carries the column's field name.
 */
#include "platform/ui/grid/grid_table_view.h"

#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOption>
#include <QToolButton>

#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_style.h"

namespace platform::ui {

// ---- column headers and the filter row ----

GridHeader::GridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("GridHeader"));
    setSectionsClickable(true);
    setSortIndicatorShown(true);
    setSortIndicatorClearable(true);  // a third click returns to the query's order
    setHighlightSections(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Each filter box's geometry is copied from its section and does not follow the section by
    // itself, so placeEditors runs again after any change of section size, order, count or header
    // geometry.
    connect(this, &QHeaderView::sectionResized, this, &GridHeader::placeEditors);
    connect(this, &QHeaderView::sectionMoved, this, &GridHeader::placeEditors);
    connect(this, &QHeaderView::sectionCountChanged, this, &GridHeader::placeEditors);
    connect(this, &QHeaderView::geometriesChanged, this, &GridHeader::placeEditors);
}

// Deletes the old boxes and makes one box per entry of `fields`; box i belongs to logical section
// i. `captions` may be shorter than `fields`, and then the field name is used as the caption.
void GridHeader::setFilterFields(const QStringList& fields, const QStringList& captions) {
    for (auto* e : editors_) delete e;
    editors_.clear();
    fields_ = fields;
    for (int i = 0; i < fields.size(); ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("GridFilterEdit"));
        edit->setProperty("field", fields[i]);
        edit->setClearButtonEnabled(true);
        edit->setToolTip(tr("Filtru (contine, fara deosebire intre litere mari si mici)"));
        const QString caption = i < captions.size() ? captions[i] : fields[i];
        edit->setAccessibleName(tr("Filtru %1").arg(caption));
        // Any QToolButton child of the edit, such as the clear button enabled above, gets a
        // caption-based accessible name too.
        for (auto* clear : edit->findChildren<QToolButton*>())
            clear->setAccessibleName(tr("Sterge filtrul %1").arg(caption));
        // Any change of the text, also one made through assistive technology; the grid's own
        // changes apply the filter at once and stop the wait.
        connect(edit, &QLineEdit::textChanged, this,
                [this, i](const QString& text) { emit filterEdited(i, text); });
        // The index i captured here is the logical column, the same index filterEdit takes.
        connect(edit, &QLineEdit::returnPressed, this, [this, i] { emit filterCommitted(i); });
        editors_.push_back(edit);
    }
    // updateGeometries recomputes the bottom margin for the new box height and places the boxes;
    // with no fields the margin drops to 0.
    updateGeometries();
}

QLineEdit* GridHeader::filterEdit(int logicalIndex) const {
    return logicalIndex >= 0 && static_cast<size_t>(logicalIndex) < editors_.size()
               ? editors_[static_cast<size_t>(logicalIndex)]
               : nullptr;
}

// Only the first box is measured. An empty editor list gives 0, which removes the filter strip
// from both the margin and the size hint.
int GridHeader::filterHeight() const {
    return editors_.empty() ? 0 : editors_.front()->sizeHint().height();
}

// Adds the strip to the height so layouts give the header room for the sections and the filter
// boxes.
QSize GridHeader::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    s.setHeight(s.height() + filterHeight());
    return s;
}

void GridHeader::updateGeometries() {
    // The sections keep the top of the header; the filter boxes live in the margin below them.
    setViewportMargins(0, 0, 0, filterHeight());
    // The base class lays out the sections inside the reduced viewport first; placeEditors runs
    // after it so it reads the updated section positions.
    QHeaderView::updateGeometries();
    placeEditors();
}

void GridHeader::placeEditors() {
    const int h = filterHeight();
    for (size_t i = 0; i < editors_.size(); ++i) {
        const int logical = static_cast<int>(i);
        auto* e = editors_[i];
        // A box whose section does not exist yet or is hidden is hidden, so boxes set before the
        // model has that many columns stay out of sight.
        if (logical >= count() || isSectionHidden(logical)) {
            e->hide();
            continue;
        }
        // The x comes from sectionViewportPosition, so it follows scrolling and moved sections;
        // the y is the bottom h pixels, the margin reserved in updateGeometries. Example: header
        // 44 high, boxes 22: each box sits at y 22 and is 22 high.
        e->setGeometry(sectionViewportPosition(logical), height() - h, sectionSize(logical), h);
        e->show();
    }
}

void GridHeader::mousePressEvent(QMouseEvent* event) {
    // Records the section a left press landed on and where it landed, for mouseMoveEvent's drag
    // test; a press with any other button leaves -1.
    pressedSection_ =
        event->button() == Qt::LeftButton ? logicalIndexAt(event->position().toPoint()) : -1;
    pressedAt_ = event->position().toPoint();
    QHeaderView::mousePressEvent(event);
}

void GridHeader::mouseMoveEvent(QMouseEvent* event) {
    // A header pulled up out of the header row goes to the group-by box above it.
    const QPoint at = event->position().toPoint();
    // A drag starts only with the left button held after a press on a section, with the pointer
    // above the header (y < 0), moved at least the platform drag distance, and for a section that
    // has a field. Example: with a drag distance of 10, a move from (50,10) to (50,-3) has length
    // 13 and starts the drag.
    if ((event->buttons() & Qt::LeftButton) && pressedSection_ >= 0 && at.y() < 0 &&
        (at - pressedAt_).manhattanLength() >= QApplication::startDragDistance() &&
        pressedSection_ < fields_.size()) {
        const int section = pressedSection_;
        // Cleared before the drag so later moves of the same press take the normal path.
        pressedSection_ = -1;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        // The payload is the field name in UTF-8, not the caption.
        mime->setData(QString::fromLatin1(kGridColumnMimeType), fields_[section].toUtf8());
        drag->setMimeData(mime);
        // The drag image has the size of the section without the filter strip, painted in the
        // header colors with the caption centered.
        QPixmap face(sectionSize(section), height() - filterHeight());
        face.fill(GridTableViewStyleSheetDevExpress.columnHeaders.background);
        QPainter p(&face);
        p.setPen(GridTableViewStyleSheetDevExpress.columnHeaders.text);
        p.drawText(face.rect(), Qt::AlignCenter,
                   model() ? model()->headerData(section, Qt::Horizontal).toString() : QString());
        p.end();
        drag->setPixmap(face);
        // exec blocks until the drop or cancel. The event then returns without reaching
        // QHeaderView, so the header does not also treat the move as a section move or resize.
        drag->exec(Qt::CopyAction);
        return;
    }
    QHeaderView::mouseMoveEvent(event);
}

// ---- row indicator ----

GridRowIndicator::GridRowIndicator(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
    setObjectName(QStringLiteral("GridRowIndicator"));
    setSectionResizeMode(QHeaderView::Fixed);
    // Rows are a fixed 20 px, and the user cannot resize them from the indicator.
    setDefaultSectionSize(20);
    setSectionsClickable(false);
    setHighlightSections(false);
}

// The width is fixed at 14 px; only the height comes from the base class.
QSize GridRowIndicator::sizeHint() const { return {14, QHeaderView::sizeHint().height()}; }

void GridRowIndicator::setCurrentRow(int row) {
    // Repaints only when the row actually changes; -1 means no mark.
    if (row == current_) return;
    current_ = row;
    viewport()->update();
}

void GridRowIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const auto& style = GridTableViewStyleSheetDevExpress;
    painter->save();
    painter->fillRect(rect, style.rowIndicator.background);
    // Bottom and right border lines in a darker shade of the background separate the indicator
    // cells.
    painter->setPen(style.rowIndicator.background.darker(130));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomRight());
    if (logicalIndex == current_) {
        // The mark is a triangle pointing right, 5 px wide and 8 px tall, centered in the section.
        const QPointF c = QRectF(rect).center();
        QPainterPath mark;
        mark.moveTo(c.x() - 2.5, c.y() - 4);
        mark.lineTo(c.x() + 2.5, c.y());
        mark.lineTo(c.x() - 2.5, c.y() + 4);
        mark.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(mark, Qt::black);
    }
    painter->restore();
}

// ---- table view ----

GridTableView::GridTableView(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("GridView"));
    header_ = new GridHeader(this);
    indicator_ = new GridRowIndicator(this);
    setHorizontalHeader(header_);
    setVerticalHeader(indicator_);
    // Keeps the filter boxes under their columns while the view scrolls sideways (after the
    // header has taken its new offset: this connection is made after the view's own).
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, header_, &GridHeader::placeEditors);
    // One whole row is selected at a time.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

bool GridTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Compares the state before and after the base call, so editingChanged(true) is emitted only
    // on entering the editing state, not when the request is refused or an editor is already open.
    const bool wasEditing = isEditing();
    const bool started = QTableView::edit(index, trigger, event);
    if (!wasEditing && isEditing()) emit editingChanged(true);
    return started;
}

void GridTableView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Enter in an editor: the value is posted and the next cell becomes current, not edited.
    const bool next = hint == QAbstractItemDelegate::EditNextItem;
    // With EditNextItem the base class would open an editor on the next cell; NoHint closes this
    // editor alone, and moveToNextCell then only makes the next cell current.
    QTableView::closeEditor(editor, next ? QAbstractItemDelegate::NoHint : hint);
    // Emitted only when the view has actually left the editing state.
    if (!isEditing()) emit editingChanged(false);
    if (next) moveToNextCell();
}

void GridTableView::postEdit() {
    // Acts only while an editor widget sits on the current cell; commitData writes the editor's
    // value into the model before the editor closes.
    if (QWidget* editor = indexWidget(currentIndex()); editor && isEditing()) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
    }
}

void GridTableView::cancelEdit() {
    if (QWidget* editor = indexWidget(currentIndex()); editor && isEditing())
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void GridTableView::moveToNextCell() {
    if (!model()) return;
    const QModelIndex at = currentIndex();
    const int columns = model()->columnCount();
    const int rows = model()->rowCount();
    if (rows == 0 || columns == 0) return;
    int row = at.isValid() ? at.row() : 0;
    // Works in visual order, so moved columns are followed in the order shown; with no current
    // cell, row 0 and visual -1 lead to the first shown cell of row 0.
    int visual = at.isValid() ? header_->visualIndex(at.column()) : -1;
    // The next column shown, else the first one of the next row; the last cell stays put.
    for (int step = 0; step < columns * 2; ++step) {
        if (++visual >= columns) {
            if (row + 1 >= rows) return;
            ++row;
            visual = 0;
        }
        const int logical = header_->logicalIndex(visual);
        if (!header_->isSectionHidden(logical)) {
            setCurrentIndex(model()->index(row, logical));
            return;
        }
    }
}

void GridTableView::keyPressEvent(QKeyEvent* event) {
    // Outside an editor, Enter moves on here. Inside one, the delegate closes the editor with
    // EditNextItem and closeEditor does the move.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isEditing()) {
        moveToNextCell();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void GridTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // The indicator follows the current row; an invalid index clears the mark.
    indicator_->setCurrentRow(current.isValid() ? current.row() : -1);
}

// ---- footer ----

GridFooterCell::GridFooterCell(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("GridFooterCell"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

QString GridFooterCell::shownText() const {
    // An empty text stays empty; otherwise fittedNumber decides what fits in the contents width.
    return text().isEmpty() ? QString()
                            : fittedNumber(text(), fontMetrics(), contentsRect().width());
}

void GridFooterCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);  // the style sheet's background
    p.setPen(palette().color(foregroundRole()));
    // Paints shownText instead of letting QLabel paint text(), so a sum too wide for the cell is
    // replaced rather than clipped.
    p.drawText(contentsRect(), static_cast<int>(alignment()), shownText());
}

GridFooter::GridFooter(GridTableView* view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("GridFooter"));
    setAttribute(Qt::WA_StyledBackground);
    // One line of the footer font plus 6 px.
    setFixedHeight(QFontMetrics(GridTableViewStyleSheetDevExpress.footer.font(font())).height() +
                   6);
    auto* header = view_->horizontalHeader();
    connect(header, &QHeaderView::sectionResized, this, &GridFooter::place);
    connect(header, &QHeaderView::sectionMoved, this, &GridFooter::place);
    connect(header, &QHeaderView::geometriesChanged, this, &GridFooter::place);
    connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &GridFooter::place);
    // The view's resize, move and show change where its viewport lies relative to the footer, so
    // they reposition the cells too.
    view_->installEventFilter(this);
}

void GridFooter::setColumns(const QStringList& fields, const QStringList& captions) {
    // As with the filter boxes, cell i belongs to logical column i.
    for (auto* c : cells_) delete c;
    cells_.clear();
    for (int i = 0; i < fields.size(); ++i) {
        auto* cell = new GridFooterCell(this);
        cell->setProperty("field", fields[i]);
        cell->setProperty("caption", i < captions.size() ? captions[i] : fields[i]);
        cells_.push_back(cell);
    }
    place();
}

void GridFooter::setText(int logicalIndex, const QString& text) {
    if (auto* c = cell(logicalIndex)) {
        c->setText(text);
        // The tooltip always holds the whole sum, even when the cell paints less.
        c->setToolTip(text);
        // The text width decides how far the cell spills left, so the cells are placed again.
        place();
    }
}

GridFooterCell* GridFooter::cell(int logicalIndex) const {
    return logicalIndex >= 0 && static_cast<size_t>(logicalIndex) < cells_.size()
               ? cells_[static_cast<size_t>(logicalIndex)]
               : nullptr;
}

void GridFooter::place() {
    auto* header = view_->horizontalHeader();
    // Sections are placed relative to the view's viewport; the footer sits under the view.
    const int origin =
        view_->mapTo(parentWidget(), view_->viewport()->geometry().topLeft()).x() - x();
    const int right = origin + view_->viewport()->width();
    for (size_t i = 0; i < cells_.size(); ++i) {
        const int logical = static_cast<int>(i);
        auto* c = cells_[i];
        if (logical >= header->count() || header->isSectionHidden(logical)) {
            c->hide();
            continue;
        }
        const int start = origin + header->sectionViewportPosition(logical);
        int left = std::max(start, origin);  // clipped to the rows' area when scrolled
        // Example: origin 20 and viewport width 300 give right 320; a section at viewport position
        // -30 and 80 wide has start -10, left 20 and end 50, so the cell is 30 px wide.
        const int end = std::min(start + header->sectionSize(logical), right);
        // A sum wider than its column (sums in several currencies) spills over the empty footer
        // cells on its left, as a spreadsheet lets text run over empty cells.
        const int need = c->text().isEmpty() ? 0
                                             : c->fontMetrics().horizontalAdvance(c->text()) +
                                                   c->width() - c->contentsRect().width();
        // Walks left in visual order while the cell is too narrow, widening `left` to each empty
        // neighbor's start. It stops at a neighbor that has text or no cell, or at the viewport's
        // left edge; hidden sections are skipped.
        for (int v = header->visualIndex(logical) - 1; v >= 0 && end - left < need && left > origin;
             --v) {
            const int other = header->logicalIndex(v);
            if (header->isSectionHidden(other)) continue;
            if (auto* o = cell(other); !o || !o->text().isEmpty()) break;
            left = std::max(origin, origin + header->sectionViewportPosition(other));
        }
        c->setGeometry(left, 0, std::max(0, end - left), height());
        // A column scrolled wholly out of view gets zero width and is hidden.
        c->setVisible(end > left);
        // A cell that spilled is raised so it paints over the empty neighbors it covers.
        if (left < std::max(start, origin)) c->raise();
    }
}

bool GridFooter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                             event->type() == QEvent::Show))
        place();
    // The base result is returned, so the view still receives every event.
    return QWidget::eventFilter(watched, event);
}

}  // namespace platform::ui
