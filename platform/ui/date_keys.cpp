#include "platform/ui/date_keys.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace platform::ui {
namespace {

// Without a selection a digit typed at the cursor would make a part too long ("113"), which the
// box refuses: the person sees nothing happen.
class SelectPartOnClick : public QObject {
  public:
    explicit SelectPartOnClick(QDateTimeEdit* edit) : QObject(edit), edit_(edit) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease)
            // after the line edit has placed its cursor at the click
            QTimer::singleShot(0, edit_, [edit = edit_] {
                if (edit->hasFocus() && !edit->findChild<QLineEdit*>()->hasSelectedText())
                    edit->setSelectedSection(edit->currentSection());
            });
        return false;
    }

  private:
    QDateTimeEdit* edit_;
};

class RunOnEnter : public QObject {
  public:
    RunOnEnter(QDateTimeEdit* edit, std::function<void()> action)
        : QObject(edit), edit_(edit), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        edit_->interpretText();
        action_();
        return true;
    }

  private:
    QDateTimeEdit* edit_;
    std::function<void()> action_;
};

}  // namespace

void selectPartOnClick(QDateTimeEdit* edit) {
    if (auto* line = edit->findChild<QLineEdit*>())
        line->installEventFilter(new SelectPartOnClick(edit));
}

void onEnter(QDateTimeEdit* edit, std::function<void()> action) {
    edit->installEventFilter(new RunOnEnter(edit, std::move(action)));
}

}  // namespace platform::ui
