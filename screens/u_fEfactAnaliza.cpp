#include "screens/u_fEfactAnaliza.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <utility>

#include "data/u_dmCon.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "screens/screen_parts.h"

TfEfactAnaliza* fEfactAnaliza = nullptr;

namespace {

// The view does both levels: the invoices with the ERP document their import booked, and over
// them the difference, computed by the database.
const char* const kSql = R"SQL(
SELECT * FROM view_anaf_e_fact_analiza
 WHERE data_doc_xml BETWEEN :pDataIncep AND :pDataSfarsit AND msg_tip = :pMsgTip
 ORDER BY data_doc_xml, nr_doc_xml, msg_data_creare DESC)SQL";

using platform::ui::GridColumn;
using Format = GridColumn::Format;

}  // namespace

TfEfactAnaliza::TfEfactAnaliza(TdmCon& dm, QWidget* parent)
    : QWidget(parent), dsAnafEfactMsgToate(dm.conQor, kSql) {
    setObjectName(QStringLiteral("fEfactAnaliza"));
    screen_parts::setScreenTitle(this, QStringLiteral("Analiza eFact primite"));
    setFont(QFont(QStringLiteral("Segoe UI"), 9));
    screen_parts::openingSize(this, 1354, 712);

    auto dateBox = [this](const char* name, const char* caption, QDateEdit*& edit) {
        return screen_parts::dateBox(this, name, caption, edit, 90);
    };
    ButtonCauta = screen_parts::pushButton(this, "ButtonCauta", "Cauta", 75, 25);
    LabelWait = new QLabel(QStringLiteral("Wait..."), this);
    LabelWait->setObjectName(QStringLiteral("LabelWait"));
    // Shown only while a search runs; its place stays so nothing beside it moves.
    QSizePolicy keep = LabelWait->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    LabelWait->setSizePolicy(keep);
    LabelWait->hide();
    ButtonExport = screen_parts::pushButton(this, "ButtonExport", "Export grid (Excel)", 113, 25);
    auto* title = screen_parts::titleLabel(
        this, QStringLiteral("Analiza facturi, diferente intre valoare XML si valoare in QOR"));

    cxGrid1 = new platform::ui::DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    std::vector<GridColumn> columns{
        {"data_doc_xml", "data_doc_xml", Format::Date},
        {"nr_doc_xml", "nr_doc_xml"},
        {"partener_xml", "partener_xml"},
        {"msg_index_incarcare", "index_incarcare"},
        {"msg_data_creare", "msg_data_creare", Format::Text},
        {"val_cu_tva_mon_xml", "val_cu_tva_mon_xml", Format::Number},
        {"val_rotunjire_plata_xml", "val_rotunjire_plata_xml", Format::Number},
        {"val_mon", "val_mon", Format::Number},
        {"moneda", "moneda"},
        {"dif", "dif", Format::Number},
        {"data_doc_qor", "data_doc_qor", Format::Date},
        {"tip_doc_qor", "tip_doc_qor"},
        {"nr_doc_qor", "nr_doc_qor"}};
    // Widths as laid out, widened where the fonts at hand would cut a caption or a whole value
    // like the sample.
    showReadOnlyList(*cxGrid1, dsAnafEfactMsgToate, std::move(columns),
                     {{87, "00.00.0000"},
                      {82, ""},
                      {205, ""},
                      {99, "0000000000"},
                      {106, "000000000000"},
                      {128, "000,000.00"},
                      {144, "-00.00"},
                      {86, "000,000.00"},
                      {55, "RON"},
                      {42, "-00,000.00"},
                      {91, "00.00.0000"},
                      {81, "FFR"},
                      {90, ""}});
    platform::ui::nameControl(cxGrid1->view(),
                              QStringLiteral("Facturi si documentele lor din QOR"));

    auto* top = new QHBoxLayout;
    top->addLayout(dateBox("cxDateEditDataIncep", "Data inceput", cxDateEditDataIncep));
    top->addSpacing(6);
    top->addLayout(dateBox("cxDateEditDataSfarsit", "Data sfarsit", cxDateEditDataSfarsit));
    top->addSpacing(12);
    top->addWidget(ButtonCauta, 0, Qt::AlignBottom);
    top->addWidget(LabelWait, 0, Qt::AlignBottom);
    top->addWidget(ButtonExport, 0, Qt::AlignBottom);
    top->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(6);
    // The heading above the period and the buttons: beside them the screen would not fit a
    // 1024 x 768 desk.
    layout->addWidget(title);
    layout->addLayout(top);
    layout->addWidget(cxGrid1, 1);

    actions_ = std::make_unique<ListScreenActions>(ListScreenActions::Config{
        this, &dsAnafEfactMsgToate, nullptr, cxGrid1, cxDateEditDataIncep, cxDateEditDataSfarsit,
        QString::fromLatin1(kExportFileName), 30, &dm});
    // Once, here: the period stays as the operator left it across showings.
    actions_->resetPeriod();
    actions_->bindKeys(ButtonCauta);

    connect(ButtonCauta, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { ButtonCautaClick(); }); });
    connect(ButtonExport, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { ButtonExportClick(); }); });
}

void TfEfactAnaliza::ButtonCautaClick() {
    dsAnafEfactMsgToate.setParam("pMsgTip", vMsgTip);
    LabelWait->show();
    // Paint the label before the statement blocks; clicks wait until the search has ended.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    struct HideAfter {
        QLabel* label;
        ~HideAfter() { label->hide(); }
    } hideAfter{LabelWait};
    actions_->search();
}

void TfEfactAnaliza::ButtonExportClick() { actions_->exportGrid(); }
