/*
 * Builds the widgets the list screens share and sizes their windows. Each widget gets the screen
 * as parent, so it is deleted with the screen. The QVBoxLayout that dateBox returns has no parent
 * until the caller adds it to a layout.
 */
#include "screens/screen_parts.h"

#include <QDateEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/accessibility.h"

namespace screen_parts {

QLabel* titleLabel(QWidget* screen, const QString& text) {
    auto* title = new QLabel(text, screen);
    title->setObjectName(QStringLiteral("LabelTitle"));
    QFont font = screen->font();
    // Point size 12 and bold, over the screen's own font family.
    font.setPointSize(12);
    font.setBold(true);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("color: red;"));
    return title;
}

void setScreenTitle(QWidget* screen, const QString& caption) {
    screen->setWindowTitle(QStringLiteral("Tarvelo - ") + caption);
}

void openingSize(QWidget* screen, int width, int height) {
    if (const QScreen* desk = QGuiApplication::primaryScreen()) {
        // the window's frame and the desk's panels take their part
        const QSize free = desk->availableGeometry().size() - QSize(16, 40);
        width = std::min(width, free.width());
        height = std::min(height, free.height());
    }
    screen->resize(width, height);
}

QVBoxLayout* dateBox(QWidget* screen, const char* name, const char* caption, QDateEdit*& edit,
                     int minimumWidth) {
    edit = new QDateEdit(screen);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // Polished first so the size hint reflects the style's real metrics.
    edit->ensurePolished();
    edit->setMinimumWidth(std::max(minimumWidth, edit->sizeHint().width()));  // the date whole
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
    if (minimumWidth > 0 || minimumHeight > 0) {
        // never narrower than its caption: a layout squeezed to its minimum keeps it whole
        button->ensurePolished();
        button->setMinimumSize(std::max(minimumWidth, button->sizeHint().width()),
                               std::max(minimumHeight, button->sizeHint().height()));
    }
    return button;
}

// The whole screen is disabled, its children with it. The destructor enables it again whatever its
// state was before, so with nested guards on one screen the first guard to end re-enables it.
ActionsOff::ActionsOff(QWidget* screen) : screen_(screen) { screen_->setEnabled(false); }

ActionsOff::~ActionsOff() { screen_->setEnabled(true); }

}  // namespace screen_parts
