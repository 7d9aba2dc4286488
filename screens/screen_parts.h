#pragma once
// Pieces the list screens build alike: the red title line, a period date under its caption, a
// named push button, the guard that turns their actions off during a run.

class QDateEdit;
class QLabel;
class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;

namespace screen_parts {

QLabel* titleLabel(QWidget* screen, const QString& text);

// The window's title as a person reads it: the program and the screen's caption in the menu.
void setScreenTitle(QWidget* screen, const QString& caption);

// Opens at the size laid out, cut to the screen's free area where that is smaller (a 1024 x 768
// desk).
void openingSize(QWidget* screen, int width, int height);

// The caption names the date edit for assistive technology too.
QVBoxLayout* dateBox(QWidget* screen, const char* name, const char* caption, QDateEdit*& edit,
                     int minimumWidth);

// minimumWidth and minimumHeight of 0 leave the button's own size hint.
QPushButton* pushButton(QWidget* screen, const char* name, const char* caption,
                        int minimumWidth = 0, int minimumHeight = 0);

// Turns a screen's actions off while a long run lets the window process events: a search, a
// deletion or a second run in the middle would change the rows under it.
class ActionsOff {
  public:
    explicit ActionsOff(QWidget* screen);
    ~ActionsOff();
    ActionsOff(const ActionsOff&) = delete;
    ActionsOff& operator=(const ActionsOff&) = delete;

  private:
    QWidget* screen_;
};

}  // namespace screen_parts
