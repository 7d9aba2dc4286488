#pragma once
// The export screen: received supplier invoices of a period, written as XML or ZIP files into a
// folder the operator picks.

#include <QString>
#include <QWidget>
#include <memory>

#include "platform/pg/query.h"
#include "screens/list_screen_actions.h"
#include "sync/invoice_export.h"

class QDateEdit;
class QPushButton;
class QPlainTextEdit;
class TdmCon;

namespace platform::ui {
class DataGrid;
}

class TfInvoiceExport : public QWidget {
    Q_OBJECT
  public:
    explicit TfInvoiceExport(TdmCon& dm, QWidget* parent = nullptr);

    QDateEdit* cxDateEditIncep = nullptr;
    QDateEdit* cxDateEditSfarsit = nullptr;
    QPushButton* ButtonCauta = nullptr;
    QPushButton* ButtonExportZip = nullptr;
    QPushButton* ButtonExportXml = nullptr;
    platform::ui::DataGrid* cxGrid1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;  // files named with their invoice number; cleared per export
    QPlainTextEdit* Memo2 = nullptr;  // the other files and the errors, kept for the whole run

    // The screen's own list, separate from the database module's query of the same name.
    platform::pg::Query dsAnafFurnMsg;

    void ButtonExportZipClick();
    void ButtonExportXmlClick();

    static constexpr const char* kNothingToExport = "Nu sunt facturi de exportat";
    static constexpr const char* kFolderCaption = "Alegeti directorul unde se vor scrie fisierele";

  protected:
    void showEvent(QShowEvent* event) override;  // FormShow

  private:
    void exportFiles(invoice_export::Content content);
    std::unique_ptr<ListScreenActions> actions_;
    QString lastFolder_;  // where the folder dialog opens next
};

extern TfInvoiceExport* fInvoiceExport;
