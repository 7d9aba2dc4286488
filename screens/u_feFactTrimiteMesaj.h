#pragma once
// The send-message screen: the operator writes a message about one uploaded invoice, sends it
// to SPV and reads ANAF's answer. The message viewer shows it modally for its current message.

#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class TdmCon;
class TfProcAnaf;

class TfeFactTrimiteMesaj : public QDialog {
    Q_OBJECT
  public:
    TfeFactTrimiteMesaj(TdmCon& dm, TfProcAnaf& anaf, QWidget* parent = nullptr);

    // The upload index the message is about; the caller sets it before showing the screen.
    std::string pIndexIncarcare;
    // The invoice as the heading names it (number, partner, date, amount); empty: the index only.
    std::string pFactura;

    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;  // the message
    QPushButton* Button1 = nullptr;
    QPlainTextEdit* Memo3 = nullptr;  // the answers, appended

    void Button1Click();

  protected:
    void showEvent(QShowEvent* event) override;  // FormShow
    // Every way of closing ends here (the close button, Esc, close()): the next message starts
    // with both boxes empty.
    void done(int result) override;

  private:
    TdmCon& dm_;
    TfProcAnaf& anaf_;
};

extern TfeFactTrimiteMesaj* feFactTrimiteMesaj;
