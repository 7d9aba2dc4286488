#pragma once
// The small dialog that asks a token's PIN: the prompt (which names the token and, after a
// refused PIN, says so), a masked field, OK and Cancel.

#include <QDialog>

class QLineEdit;

namespace platform::ui {

class PinDialog : public QDialog {
    Q_OBJECT
  public:
    PinDialog(QWidget* parent, const QString& prompt);
    QString pin() const;

  private:
    QLineEdit* edit_;
};

// Token PINs asked in this dialog (through dialogs(), over `parent`) from now on, each token's
// once in the process, and asked again only when a person acts again after a refused one.
void askTokenPinsInDialogs(QWidget* parent);

}  // namespace platform::ui
