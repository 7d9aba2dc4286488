#include "screens/u_fVizualizareMesajeDinSPV.h"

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
#include "screens/u_feFactTrimiteMesaj.h"
#include "sync/spv_message_view.h"

TfVizualizareMesajeDinSPV* fVizualizareMesajeDinSPV = nullptr;

namespace {

using platform::ui::GridColumn;
using Format = GridColumn::Format;

}  // namespace

TfVizualizareMesajeDinSPV::TfVizualizareMesajeDinSPV(TdmCon& dm, TfeFactTrimiteMesaj& send,
                                                     QWidget* parent)
    : QWidget(parent),
      dsAnafEfactMsgToate(dm.conQor, spv_message_view::kSqlList),
      dsAnafeFactMsgToateUnu(dm.conQor, spv_message_view::kSqlRow),
      send_(send) {
    setObjectName(QStringLiteral("fVizualizareMesajeDinSPV"));
    screen_parts::setScreenTitle(this, QStringLiteral("Vizualizare mesaje din SPV"));
    setFont(QFont(QStringLiteral("Segoe UI"), 9));
    screen_parts::openingSize(this, 1250, 680);

    auto* title = screen_parts::titleLabel(this, QStringLiteral("Mesaje din SPV"));

    auto dateBox = [this](const char* name, const char* caption, QDateEdit*& edit) {
        return screen_parts::dateBox(this, name, caption, edit, 90);
    };
    auto button = [this](const char* name, const char* caption) {
        return screen_parts::pushButton(this, name, caption, 75, 25);
    };
    ButtonCauta = button("ButtonCauta", "Cauta");
    ButtonVeziXml = button("ButtonVeziXml", "Vezi XML");
    ButtonVeziPdf = button("ButtonVeziPdf", "Vezi PDF");
    ButtonDescZip = button("ButtonDescZip", "Descarca fisier ZIP");
    ButtonTrimiteMesaj = button("ButtonTrimiteMesaj", "Trimite mesaj in SPV");
    ButtonExport = button("ButtonExport", "Export grid (Excel)");

    cxGrid1 = new platform::ui::DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    platform::ui::nameControl(cxGrid1->view(), QStringLiteral("Mesaje din SPV"));
    std::vector<GridColumn> columns{{"msg_data_creare", "msg_data_creare", Format::Text},
                                    {"msg_id", "msg_id"},
                                    {"msg_tip", "msg_tip"},
                                    {"type_code_doc_xml", "cod_fact_xml"},
                                    {"data_doc_xml", "data_doc_xml", Format::Date},
                                    {"nr_doc_xml", "nr_doc_xml"},
                                    {"partener_xml", "partener_xml"},
                                    {"msg_detalii", "msg_detalii"},
                                    {"msg_index_incarcare", "index_incarcare"},
                                    {"data_doc_qor", "data_doc_qor", Format::Date},
                                    {"tip_doc_qor", "tip_doc_qor"},
                                    {"nr_doc_qor", "nr_doc_qor"},
                                    {"data_ins_qor", "data_ins_qor", Format::DateTime},
                                    {"sigiliu_anaf", "Sigiliu ANAF"}};
    // Widths that show the caption and a whole value like the sample in the fonts at hand.
    showReadOnlyList(*cxGrid1, dsAnafEfactMsgToate, std::move(columns),
                     {{100, "000000000000"},
                      {85, "0000000000"},
                      {170, "MESAJ CUMPARATOR TRANSMIS"},
                      {70, "000"},
                      {85, "00.00.0000"},
                      {90, ""},
                      {190, ""},
                      {220, ""},
                      {100, "0000000000"},
                      {85, "00.00.0000"},
                      {70, "FFR"},
                      {90, ""},
                      {130, "00.00.0000 00:00:00"},
                      {150, "valid-lant-neverificat"}});

    // The heading above the period and the buttons: beside them the screen would not fit a
    // 1024 x 768 desk.
    auto* top = new QHBoxLayout;
    top->addLayout(dateBox("cxDateEditIncep", "Data inceput", cxDateEditIncep));
    top->addLayout(dateBox("cxDateEditSfarsit", "Data sfarsit", cxDateEditSfarsit));
    for (auto* b : {ButtonCauta, ButtonVeziXml, ButtonVeziPdf, ButtonDescZip, ButtonTrimiteMesaj,
                    ButtonExport})
        top->addWidget(b, 0, Qt::AlignBottom);
    top->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(title);
    layout->addLayout(top);
    layout->addWidget(cxGrid1, 1);

    actions_ = std::make_unique<ListScreenActions>(ListScreenActions::Config{
        this, &dsAnafEfactMsgToate, &dsAnafeFactMsgToateUnu, cxGrid1, cxDateEditIncep,
        cxDateEditSfarsit, QString::fromLatin1(kExportFileName), 7, &dm});
    // Once, here: the period stays as the operator left it across showings.
    actions_->resetPeriod();

    auto guarded = [this](auto action) {
        return [this, action] { platform::ui::runGuarded(this, [&] { action(); }); };
    };
    connect(ButtonCauta, &QPushButton::clicked, this, guarded([this] { ButtonCautaClick(); }));
    connect(ButtonVeziXml, &QPushButton::clicked, this, guarded([this] { actions_->viewXml(); }));
    connect(ButtonVeziPdf, &QPushButton::clicked, this, guarded([this] { actions_->viewPdf(); }));
    connect(ButtonDescZip, &QPushButton::clicked, this, guarded([this] { actions_->saveZip(); }));
    connect(ButtonTrimiteMesaj, &QPushButton::clicked, this,
            guarded([this] { ButtonTrimiteMesajClick(); }));
    connect(ButtonExport, &QPushButton::clicked, this, guarded([this] { actions_->exportGrid(); }));
}

void TfVizualizareMesajeDinSPV::ButtonCautaClick() {
    spv_message_view::setSide(dsAnafEfactMsgToate, msgClFurn);
    actions_->search();
}

void TfVizualizareMesajeDinSPV::ButtonTrimiteMesajClick() {
    actions_->requireRows();
    // Any listed message can be answered: its type is not looked at.
    send_.pIndexIncarcare = actions_->current("msg_index_incarcare").asString();
    send_.exec();
}
