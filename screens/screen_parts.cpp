#include "screens/screen_parts.h"

#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/accessibility.h"

namespace screen_parts {

QLabel* titleLabel(QWidget* screen, const QString& text) {
    auto* title = new QLabel(text, screen);
    title->setObjectName(QStringLiteral("LabelTitle"));
    QFont font = screen->font();
    font.setPointSize(12);
    font.setBold(true);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("color: red;"));
    return title;
}

QVBoxLayout* dateBox(QWidget* screen, const char* name, const char* caption, QDateEdit*& edit,
                     int minimumWidth) {
    edit = new QDateEdit(screen);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edit->setMinimumWidth(minimumWidth);
    auto* box = new QVBoxLayout;
    box->setSpacing(1);
    auto* label = new QLabel(QString::fromUtf8(caption), screen);
    platform::ui::labelFor(label, edit);
    box->addWidget(label);
    box->addWidget(edit);
    return box;
}

QPushButton* pushButton(QWidget* screen, const char* name, const char* caption, int minimumWidth,
                        int minimumHeight) {
    auto* button = new QPushButton(QString::fromUtf8(caption), screen);
    button->setObjectName(QString::fromLatin1(name));
    if (minimumWidth > 0 || minimumHeight > 0) button->setMinimumSize(minimumWidth, minimumHeight);
    return button;
}

ActionsOff::ActionsOff(QWidget* screen) : screen_(screen) { screen_->setEnabled(false); }

ActionsOff::~ActionsOff() { screen_->setEnabled(true); }

}  // namespace screen_parts
