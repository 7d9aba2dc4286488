#pragma once
// The SPV message viewer: the stored messages of a period for one side of the trade, with their
// XML, PDF and ZIP, a message to SPV about the current one, and the list as a spreadsheet. It
// writes nothing to the database.

#include <QWidget>
#include <memory>
#include <string>

#include "platform/pg/query.h"
#include "screens/list_screen_actions.h"

class QDateEdit;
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
    // showing the screen.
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

    platform::pg::Query dsAnafEfactMsgToate;
    platform::pg::Query dsAnafeFactMsgToateUnu;

    void ButtonCautaClick();
    void ButtonTrimiteMesajClick();
    ListScreenActions& actions() { return *actions_; }

    static constexpr const char* kExportFileName = "ExportFacturiElectronice.xlsx";

  private:
    TfeFactTrimiteMesaj& send_;
    std::unique_ptr<ListScreenActions> actions_;
};

extern TfVizualizareMesajeDinSPV* fVizualizareMesajeDinSPV;
