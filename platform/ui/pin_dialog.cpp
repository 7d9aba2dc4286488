/*
 * Builds the PIN prompt as a plain vertical stack of label, masked field and OK/Cancel buttons,
 * and installs a callback in the token store that shows a PIN prompt through dialogs() over a
 * given parent and hands the typed text back.
 */
#include "platform/ui/pin_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/certs/token_store.h"
#include "platform/ui/dialogs.h"

namespace platform::ui {

PinDialog::PinDialog(QWidget* parent, const QString& prompt) : QDialog(parent) {
    setObjectName(QStringLiteral("PinDialog"));
    setWindowTitle(QApplication::applicationName());
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(prompt, this);
    text->setObjectName(QStringLiteral("LabelPin"));
    text->setWordWrap(true);
    layout->addWidget(text);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("EditPin"));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setAccessibleName(QStringLiteral("PIN"));
    text->setBuddy(edit_);
    layout->addWidget(edit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // A button keeps Qt's own caption when answerCaption gives an empty text for it.
    for (auto answer : {Answer::Ok, Answer::Cancel}) {
        const QString caption = answerCaption(answer);
        auto* b =
            buttons->button(answer == Answer::Ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        if (!caption.isEmpty()) b->setText(caption);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

QString PinDialog::pin() const { return edit_->text(); }

void askTokenPinsInDialogs(QWidget* parent) {
    platform::certs::setPinSource(
        [parent](const platform::certs::PinRequest& request) -> std::optional<std::string> {
            QString pin = dialogs().tokenPin(
                parent, QString::fromStdString(platform::certs::pinPromptText(request)));
            // An empty result, whatever its cause, is reported as no PIN, so an empty PIN is never
            // passed on.
            if (pin.isEmpty()) return std::nullopt;
            std::string out = pin.toStdString();
            // The QString is overwritten with spaces once its bytes have been copied into the
            // returned string.
            pin.fill(QLatin1Char(' '));
            return out;
        },
        true);
}

}  // namespace platform::ui
