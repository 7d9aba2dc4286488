#pragma once
// The two older supplier-invoice screens: the SPV message list of a period fetched straight into
// anaf_e_fact_furn_msg, and the stored supplier messages viewed, imported and marked. One
// implementation; `TfSupplierInvoices` works with the certificate, `TfSupplierInvoicesApi` with
// the operator's token, whatever access mode the rest of the application is in.

#include <QString>
#include <QWidget>

#include "platform/memtable/mem_table.h"
#include "sync/legacy_supplier_invoices.h"

class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TdmCon;
class TfProcAnaf;

namespace platform::ui {
class DataGrid;
}

class TfSupplierInvoicesForm : public QWidget {
    Q_OBJECT
  public:
    TfSupplierInvoicesForm(TdmCon& dm, TfProcAnaf& anaf, legacy_invoices::AccessMode mode,
                           const QString& name, QWidget* parent = nullptr);
    ~TfSupplierInvoicesForm() override;

    legacy_invoices::AccessMode mode() const { return work_.mode(); }

    QLabel* Label3 = nullptr;  // "Help"
    QLabel* LabelMediu = nullptr;
    QComboBox* ComboBoxMediu = nullptr;
    QDateTimeEdit* cxDateEditListaMesajeStartTime = nullptr;
    QDateTimeEdit* cxDateEditListaMesajeEndTime = nullptr;
    QPushButton* ButtonGetListaMesajePag = nullptr;
    QPushButton* ButtonDescarcaMesaj = nullptr;
    QPushButton* ButtonDescarcaMesajToate = nullptr;
    QGroupBox* GroupBoxListaMsj = nullptr;
    QComboBox* ComboBoxNrZile = nullptr;
    QPushButton* ButtonGetListaMesaje = nullptr;
    platform::ui::DataGrid* cxGridListaMesaje = nullptr;  // dsListaMesaje
    QPlainTextEdit* Memo1 = nullptr;
    QDateEdit* cxDateEditIncep = nullptr;
    QDateEdit* cxDateEditSfarsit = nullptr;
    QPushButton* ButtonCauta = nullptr;
    QPushButton* ButtonVeziXml = nullptr;
    QPushButton* ButtonXmlToPDF = nullptr;
    QPushButton* ButtonDescZip = nullptr;
    QPushButton* ButtonScrieUnuInQOR = nullptr;
    QPushButton* ButtonMarcheazaInsQor = nullptr;
    QPushButton* ButtonScrieTotInQOR = nullptr;
    QPushButton* ButtonExport = nullptr;
    platform::ui::DataGrid* cxGridFurnMsg = nullptr;  // the module's dsAnafFurnMsg
    QPlainTextEdit* cxDBMemo1 = nullptr;

    platform::memtable::MemTable dsListaMesaje;

    void ButtonGetListaMesajePagClick();
    void ButtonGetListaMesajeClick();
    void ButtonDescarcaMesajToateClick();
    void ButtonDescarcaMesajClick();
    void ButtonCautaClick();
    void ButtonVeziXmlClick();
    void ButtonXmlToPDFClick();
    void ButtonDescZipClick();
    void ButtonScrieUnuInQORClick();
    void ButtonMarcheazaInsQorClick();
    void ButtonScrieTotInQORClick();
    void ButtonExportClick();
    void Label3Click();

    // The address "Help" opens: TARVELO_HELP_URL, else the README's section on these screens.
    static QString helpUrl();

  protected:
    void showEvent(QShowEvent* event) override;  // FormShow

  private:
    // After the list was asked for: "Nu sunt mesaje..." without a message, else the download.
    void finishList();
    // Every grid that shows dsAnafFurnMsg reads it again (the twin shows the same rows).
    static void storedChanged();
    int storedRow() const;
    // Whether the stored list shown is that of this screen's period (the twin, or a date changed
    // without "Cauta", may have left it another); the information panel says when not.
    bool storedListMatchesPeriod() const;
    void showWhetherStoredListMatches();

    TdmCon& dm_;
    legacy_invoices::SupplierInvoices work_;
};

// The certificate twin.
class TfSupplierInvoices : public TfSupplierInvoicesForm {
    Q_OBJECT
  public:
    TfSupplierInvoices(TdmCon& dm, TfProcAnaf& anaf, QWidget* parent = nullptr)
        : TfSupplierInvoicesForm(dm, anaf, legacy_invoices::AccessMode::Certificate,
                                 QStringLiteral("fSupplierInvoices"), parent) {}
};

// The OAuth twin.
class TfSupplierInvoicesApi : public TfSupplierInvoicesForm {
    Q_OBJECT
  public:
    TfSupplierInvoicesApi(TdmCon& dm, TfProcAnaf& anaf, QWidget* parent = nullptr)
        : TfSupplierInvoicesForm(dm, anaf, legacy_invoices::AccessMode::OAuth,
                                 QStringLiteral("fSupplierInvoicesApi"), parent) {}
};
