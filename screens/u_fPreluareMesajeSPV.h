#pragma once
// The SPV retrieval screen: one button fetches every new message of the last 60 days.

#include <QWidget>

class QLabel;
class QPushButton;
class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class TdmCon;
class TfProcAnaf;

class TfPreluareMesajeSPV : public QWidget {
    Q_OBJECT
  public:
    TfPreluareMesajeSPV(TdmCon& dm, TfProcAnaf& anaf, QWidget* parent = nullptr);

    QLabel* Label18 = nullptr;
    QPushButton* ButtonPreluareMesajeSPV = nullptr;
    QPushButton* ButtonOpreste = nullptr;  // ends a run after the message in hand
    QCheckBox* CheckBoxUseAPI = nullptr;
    QPushButton* Button1 = nullptr;
    QProgressBar* ProgressBarPreluare = nullptr;  // pages and messages done, time left
    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;

    bool isRunning() const { return running_; }

  public slots:
    void ButtonPreluareMesajeSPVClick();
    void CheckBoxUseAPIClick();
    void Button1Click();

  protected:
    void showEvent(QShowEvent* event) override;  // FormShow

  private:
    TdmCon& dm_;
    TfProcAnaf& anaf_;
    bool running_ = false;
    bool stopAsked_ = false;
};

extern TfPreluareMesajeSPV* fPreluareMesajeSPV;
