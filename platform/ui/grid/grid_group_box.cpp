/*
 * Shows the grid's grouping columns as a row of buttons and turns drags of column headers into
 * requests to group. A drop carrying the grid column MIME type emits fieldDropped with the field
 * name, and clicking a button emits removeRequested for that button's field. The box never changes
 * the grouping itself: its owner answers those signals and then calls setGroups with the new list,
 * which rebuilds every button.
 */
#include "platform/ui/grid/grid_group_box.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>

#include "platform/ui/grid/grid_table_view.h"

namespace platform::ui {

GridGroupByBox::GridGroupByBox(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("GridGroupByBox"));
    setAttribute(Qt::WA_StyledBackground);
    setAcceptDrops(true);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(4, 2, 4, 2);
    layout_->setSpacing(4);
    hint_ = new QLabel(tr("Trageti aici antetul unei coloane pentru a grupa dupa ea"), this);
    hint_->setObjectName(QStringLiteral("GridGroupByHint"));
    layout_->addWidget(hint_);
    // The stretch stays last in the layout, and setGroups inserts each button just before it, so
    // the buttons stay packed to the left after the hint.
    layout_->addStretch();
}

void GridGroupByBox::setGroups(const QStringList& fields, const QStringList& captions) {
    // Every call deletes and rebuilds all buttons, so the lists passed in must hold the complete
    // grouping in order. The hint is shown only when there are no fields.
    qDeleteAll(chips_);
    chips_.clear();
    hint_->setVisible(fields.isEmpty());
    for (int i = 0; i < fields.size(); ++i) {
        auto* chip = new QToolButton(this);
        chip->setObjectName(QStringLiteral("GridGroupChip"));
        chip->setProperty("field", fields[i]);
        // Buttons after the first get a separator prefix. captions.value(i) yields an empty
        // caption when captions is shorter than fields.
        chip->setText((i ? QStringLiteral("\u203A ") : QString()) + captions.value(i) +
                      QStringLiteral("  \u2715"));
        chip->setToolTip(tr("Elimina gruparea dupa aceasta coloana"));
        connect(chip, &QToolButton::clicked, this,
                [this, field = fields[i]] { emit removeRequested(field); });
        layout_->insertWidget(layout_->count() - 1, chip);
        chip->show();  // made after the box was shown
        chips_ << chip;
    }
}

void GridGroupByBox::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(kGridColumnMimeType)))
        event->acceptProposedAction();
}

void GridGroupByBox::dropEvent(QDropEvent* event) {
    // data() gives an empty payload when the format is missing. That case returns without
    // accepting, so nothing is emitted.
    const QByteArray field = event->mimeData()->data(QString::fromLatin1(kGridColumnMimeType));
    if (field.isEmpty()) return;
    event->acceptProposedAction();
    emit fieldDropped(QString::fromUtf8(field));
}

}  // namespace platform::ui
