#pragma once
// Names for assistive technology (a screen reader, a test robot): what a control is called when
// the words on the screen beside it are not part of it.

#include <QString>

class QAbstractScrollArea;
class QLabel;
class QWidget;

namespace platform::ui {

// `label` names `widget`: it becomes the label's buddy (the label's shortcut moves the focus there,
// the reader announces the pair) and the widget's accessible name is the label's text.
void labelFor(QLabel* label, QWidget* widget);

// A control without a label beside it: its accessible name, and its scroll bars named after it.
void nameControl(QWidget* widget, const QString& name);

// The scroll bars of a scrolled box, named after the box ("Derulare verticala Jurnal").
void nameScrollBars(QAbstractScrollArea* area, const QString& name);

}  // namespace platform::ui
