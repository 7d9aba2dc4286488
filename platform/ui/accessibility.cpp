/*
 * Sets the accessible names of labelled controls, unlabelled controls and scroll bars.
 */
#include "platform/ui/accessibility.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollBar>

namespace platform::ui {

void labelFor(QLabel* label, QWidget* widget) {
    label->setBuddy(widget);
    QString text = label->text();
    // Removes the '&' mnemonic markers so that "&Nume" is announced as "Nume".
    text.remove(QLatin1Char('&'));
    nameControl(widget, text);
}

void nameControl(QWidget* widget, const QString& name) {
    widget->setAccessibleName(name);
    // Only scrolled boxes have scroll bars, so any other widget just gets its name.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) nameScrollBars(area, name);
}

void nameScrollBars(QAbstractScrollArea* area, const QString& name) {
    area->verticalScrollBar()->setAccessibleName(QStringLiteral("Derulare verticala ") + name);
    area->horizontalScrollBar()->setAccessibleName(QStringLiteral("Derulare orizontala ") + name);
}

}  // namespace platform::ui
