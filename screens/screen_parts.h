#pragma once
// Pieces the list screens build alike: the red title line, a period date under its caption, a
// named push button.

class QDateEdit;
class QLabel;
class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;

namespace screen_parts {

QLabel* titleLabel(QWidget* screen, const QString& text);

// The caption names the date edit for assistive technology too.
QVBoxLayout* dateBox(QWidget* screen, const char* name, const char* caption, QDateEdit*& edit,
                     int minimumWidth);

// minimumWidth and minimumHeight of 0 leave the button's own size hint.
QPushButton* pushButton(QWidget* screen, const char* name, const char* caption,
                        int minimumWidth = 0, int minimumHeight = 0);

}  // namespace screen_parts
