#pragma once
// The SPV message viewer: the stored messages of a period for one side of the trade, with their
// XML, PDF and ZIP, a message to SPV about the current one, and the list as a spreadsheet. It
// writes nothing to the database.

#include <QWidget>
#include <memory>
#include <string>

#include "platform/pg/query.h"
#include "screens/list_screen_actions.h"

class QComboBox;
class QDateEdit;
class QPlainTextEdit;
class QPushButton;
class TdmCon;
class TfeFactTrimiteMesaj;

namespace platform::ui {
class DataGrid;
}

class TfVizualizareMesajeDinSPV : public QWidget {
    Q_OBJECT
  public:
    // `send` is the send-message screen it opens for the current message.
    TfVizualizareMesajeDinSPV(TdmCon& dm, TfeFactTrimiteMesaj& send, QWidget* parent = nullptr);

    // The side: "Furn" (the company as buyer) or "Cl" (as seller); the caller sets it before
    // showing the screen. Once the operator chose a side in the switch, that side is kept
    // between showings.
    std::string msgClFurn;

    QDateEdit* cxDateEditIncep = nullptr;
    QDateEdit* cxDateEditSfarsit = nullptr;
    platform::ui::DataGrid* cxGrid1 = nullptr;
    QPushButton* ButtonCauta = nullptr;
    QPushButton* ButtonVeziXml = nullptr;
    QPushButton* ButtonVeziPdf = nullptr;
    QPushButton* ButtonDescZip = nullptr;
    QPushButton* ButtonTrimiteMesaj = nullptr;
    QPushButton* ButtonExport = nullptr;
    QComboBox* ComboParte = nullptr;        // "Facturi primite" / "Facturi trimise si erori"
    QPlainTextEdit* MemoDetalii = nullptr;  // what a person reads of the current message

    platform::pg::Query dsAnafEfactMsgToate;
    platform::pg::Query dsAnafeFactMsgToateUnu;

    void ButtonCautaClick();
    void ButtonTrimiteMesajClick();
    // The switch: the side it shows, and the list read again for it when one is shown.
    void chooseSide(const std::string& side);
    ListScreenActions& actions() { return *actions_; }

    static constexpr const char* kExportFileName = "ExportFacturiElectronice.xlsx";

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showDetails();
    // The current message's XML, read when asked (the list does not hold it).
    std::string currentXml();
    // The current row's invoice for the send-message screen's heading.
    std::string invoiceNamed();
    TfeFactTrimiteMesaj& send_;
    platform::pg::Query dsDetalii_;
    bool sideChosen_ = false;
    std::unique_ptr<ListScreenActions> actions_;
};

extern TfVizualizareMesajeDinSPV* fVizualizareMesajeDinSPV;
