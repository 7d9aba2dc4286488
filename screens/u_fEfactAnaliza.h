#pragma once
// The received-invoice analysis screen: for every received invoice dated in a period, the values
// read from its XML next to the value of the ERP document booked for it, and their difference.

#include <QWidget>
#include <memory>
#include <string>

#include "platform/pg/query.h"
#include "screens/list_screen_actions.h"

class QDateEdit;
class QLabel;
class QPushButton;
class TdmCon;

namespace platform::ui {
class DataGrid;
}

class TfEfactAnaliza : public QWidget {
    Q_OBJECT
  public:
    explicit TfEfactAnaliza(TdmCon& dm, QWidget* parent = nullptr);

    // The message type analysed; the main menu sets it before each showing.
    std::string vMsgTip;

    QDateEdit* cxDateEditDataIncep = nullptr;
    QDateEdit* cxDateEditDataSfarsit = nullptr;
    QPushButton* ButtonCauta = nullptr;
    QLabel* LabelWait = nullptr;
    QPushButton* ButtonExport = nullptr;
    platform::ui::DataGrid* cxGrid1 = nullptr;

    platform::pg::Query dsAnafEfactMsgToate;

    void ButtonCautaClick();
    void ButtonExportClick();

    static constexpr const char* kExportFileName = "ExportAnalizaFacturiElectronice.xlsx";

  private:
    std::unique_ptr<ListScreenActions> actions_;
};

extern TfEfactAnaliza* fEfactAnaliza;
