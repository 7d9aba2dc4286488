/*
 * Lists the stored SPV messages of a period for one side of the trade, shows a readable text of
 * the current message, and passes the current message to the send-message dialog. The list query
 * and the one-row query go to ListScreenActions, which runs the search, the XML, PDF and ZIP views
 * and the export; this file adds the side switch, the details box and the send button. The list
 * does not carry the message XML, so currentXml reads it for the current row through dsDetalii_
 * each time it is needed. msgClFurn is set by the caller, sideChosen_ records that the operator
 * used the switch, and showEvent reconciles the two.
 */
#include "screens/u_fVizualizareMesajeDinSPV.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>
#include <stdexcept>
#include <utility>

#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "platform/ui/grid/grid_format.h"
#include "render/message_text.h"
#include "screens/screen_parts.h"
#include "screens/u_feFactTrimiteMesaj.h"
#include "sync/spv_message_view.h"

TfVizualizareMesajeDinSPV* fVizualizareMesajeDinSPV = nullptr;

namespace {

using platform::ui::GridColumn;

// Dates and amounts of an invoice's XML as the desk writes them.
render::DeskFormats desk() {
    render::DeskFormats formats;
    formats.date = [](const std::string& iso) {
        std::string shown;
        // If the ISO text does not parse, the lambda returns it unchanged instead of failing the
        // whole rendering.
        try {
            platform::ui::appendDate(shown, platform::pg::parseDate(iso));
        } catch (const std::invalid_argument&) {
            return iso;
        }
        return shown;
    };
    formats.amount = [](const std::string& number) {
        // An empty result from parseNumber means the text is not a number, and it is then shown as
        // written.
        const auto value = platform::pg::parseNumber(number);
        if (!value) return number;
        std::string shown;
        platform::ui::appendMoney(shown, *value);
        return shown;
    };
    return formats;
}
using Format = GridColumn::Format;

// The creation date and the id together select one message, and both are bound from the current
// grid row.
constexpr const char* kDetailsSql =
    "SELECT msg_factura_xml FROM anaf_e_fact_msg_toate"
    " WHERE msg_data_creare = :msg_data_creare AND msg_id = :msg_id";

// The first element is the side code stored as item data, the second the caption. "Furn" comes
// first, so a new combo starts on "Facturi primite".
const std::pair<const char*, const char*> kSides[] = {{"Furn", "Facturi primite"},
                                                      {"Cl", "Facturi trimise si erori"}};

}  // namespace

TfVizualizareMesajeDinSPV::TfVizualizareMesajeDinSPV(TdmCon& dm, TfeFactTrimiteMesaj& send,
                                                     QWidget* parent)
    : QWidget(parent),
      dsAnafEfactMsgToate(dm.conQor, spv_message_view::kSqlList),
      dsAnafeFactMsgToateUnu(dm.conQor, spv_message_view::kSqlRow),
      send_(send),
      dsDetalii_(dm.conQor, kDetailsSql) {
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
    ComboParte = new QComboBox(this);
    ComboParte->setObjectName(QStringLiteral("ComboParte"));
    // findData in showEvent and chooseSide looks up these codes, not the captions.
    for (const auto& [side, caption] : kSides)
        ComboParte->addItem(QString::fromLatin1(caption), QString::fromLatin1(side));
    platform::ui::nameControl(ComboParte, QStringLiteral("Partea"));
    // The popup list gets the same accessible name as the closed combo.
    ComboParte->view()->setAccessibleName(QStringLiteral("Partea"));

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
    // the side beside the heading: the row of buttons has no room left on a 1024 x 768 desk
    auto* heading = new QHBoxLayout;
    heading->addWidget(title);
    heading->addSpacing(24);
    heading->addWidget(ComboParte);
    heading->addStretch();
    layout->addLayout(heading);
    layout->addLayout(top);
    layout->addWidget(cxGrid1, 1);
    MemoDetalii = new QPlainTextEdit(this);
    MemoDetalii->setObjectName(QStringLiteral("MemoDetalii"));
    MemoDetalii->setReadOnly(true);
    // five lines whole: an invoice's supplier, buyer, number, date and amount
    MemoDetalii->setMaximumHeight(MemoDetalii->fontMetrics().lineSpacing() * 5 +
                                  2 * static_cast<int>(MemoDetalii->document()->documentMargin()) +
                                  2 * MemoDetalii->frameWidth() + 4);
    auto* details = new QLabel(QStringLiteral("Detalii"), this);
    platform::ui::labelFor(details, MemoDetalii);
    layout->addWidget(details);
    layout->addWidget(MemoDetalii);

    // Created after the grid and the date edits because it is given their pointers; the buttons
    // below forward to it.
    actions_ = std::make_unique<ListScreenActions>(ListScreenActions::Config{
        this, &dsAnafEfactMsgToate, &dsAnafeFactMsgToateUnu, cxGrid1, cxDateEditIncep,
        cxDateEditSfarsit, QString::fromLatin1(kExportFileName), 7, &dm});
    // Once, here: the period stays as the operator left it across showings.
    actions_->resetPeriod();
    actions_->bindKeys(ButtonCauta);
    actions_->needsSchema(data::schema::kSealVersion);

    // Wraps a handler so it runs inside platform::ui::runGuarded with this screen as parent. Each
    // button uses it.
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
    // activated is emitted only when the user picks an item, not by setCurrentIndex in showEvent
    // or chooseSide. So sideChosen_ becomes true only through the operator.
    connect(ComboParte, &QComboBox::activated, this, [this](int index) {
        sideChosen_ = true;
        const std::string side = ComboParte->itemData(index).toString().toStdString();
        platform::ui::runGuarded(this, [&] { chooseSide(side); });
    });
    // Every change of current row redraws the details box and the enabled state of "Vezi PDF".
    connect(cxGrid1, &platform::ui::DataGrid::currentRowChanged, this,
            [this](int) { platform::ui::runGuarded(this, [this] { showDetails(); }); });
}

// Closing first drops any earlier parameters and result. With no matching row the result is an
// empty string, and the query is closed again so no XML stays held.
std::string TfVizualizareMesajeDinSPV::currentXml() {
    dsDetalii_.close();
    dsDetalii_.setParam("msg_data_creare", actions_->current("msg_data_creare"));
    dsDetalii_.setParam("msg_id", actions_->current("msg_id"));
    dsDetalii_.open();
    std::string xml =
        dsDetalii_.isEmpty() ? std::string() : dsDetalii_.field("msg_factura_xml").asString();
    dsDetalii_.close();
    return xml;
}

std::string TfVizualizareMesajeDinSPV::invoiceNamed() {
    // From the XML, which also gives the currency and names invoices the list has not derived
    // (those the company sent).
    return render::invoiceHeading(actions_->current("msg_tip").asString(), currentXml(), desk());
}

// Until the operator picks a side, the combo follows the caller's msgClFurn, so "Cl" set before
// showing selects "Facturi trimise si erori". After a pick, the combo wins and overwrites whatever
// the caller set. A code with no item (findData gives -1) leaves the combo as it is.
void TfVizualizareMesajeDinSPV::showEvent(QShowEvent* event) {
    if (sideChosen_)
        msgClFurn = ComboParte->currentData().toString().toStdString();
    else if (const int i = ComboParte->findData(QString::fromStdString(msgClFurn)); i >= 0)
        ComboParte->setCurrentIndex(i);
    QWidget::showEvent(event);
}

// An unchanged side returns early, with no second search. A new side searches again only when a
// list is already open, so nothing is read before the first "Cauta".
void TfVizualizareMesajeDinSPV::chooseSide(const std::string& side) {
    if (const int i = ComboParte->findData(QString::fromStdString(side)); i >= 0)
        ComboParte->setCurrentIndex(i);
    if (side == msgClFurn) return;
    msgClFurn = side;
    if (dsAnafEfactMsgToate.isOpen()) ButtonCautaClick();
}

// The rfind(..., 0) == 0 test is a prefix test. A type beginning with "FACTURA" keeps "Vezi PDF"
// enabled, while "MESAJ CUMPARATOR TRANSMIS" disables it. With no list or no row the button stays
// enabled.
void TfVizualizareMesajeDinSPV::showDetails() {
    // a buyer's message or an error report has no invoice to render
    const bool invoice = !dsAnafEfactMsgToate.isOpen() || cxGrid1->currentSourceRow() < 0 ||
                         actions_->current("msg_tip").asString().rfind("FACTURA", 0) == 0;
    ButtonVeziPdf->setEnabled(invoice);
    MemoDetalii->clear();
    // The box is cleared above, so with a closed list or no current row it stays empty.
    if (!dsAnafEfactMsgToate.isOpen() || cxGrid1->currentSourceRow() < 0) return;
    MemoDetalii->setPlainText(QString::fromStdString(
        render::readableText(actions_->current("msg_tip").asString(), currentXml(), desk())));
}

void TfVizualizareMesajeDinSPV::ButtonCautaClick() {
    // The side is applied to the list query before the search, so the search reads only that
    // side's messages.
    spv_message_view::setSide(dsAnafEfactMsgToate, msgClFurn);
    actions_->search();
}

void TfVizualizareMesajeDinSPV::ButtonTrimiteMesajClick() {
    // Checked before any field of the current row is read for the dialog.
    actions_->requireRows();
    // Any listed message can be answered: its type is not looked at.
    send_.pIndexIncarcare = actions_->current("msg_index_incarcare").asString();
    send_.pFactura = invoiceNamed();
    // Modal. The dialog's done() clears its boxes, so the next message starts empty.
    send_.exec();
}
