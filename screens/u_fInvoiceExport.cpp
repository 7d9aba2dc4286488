/*
 * Lists the received supplier invoice messages of a period from the screen's own query, and writes
 * their content as ZIP or XML files into a folder the operator picks. ListScreenActions holds the
 * period: it sets the dates at construction, reads the list on Cauta, and starts a new period when
 * the screen is shown after being closed or hidden. Before an export it calls requireListOfPeriod,
 * then hands the grid's rows in view order to invoice_export::exportRows. That function reports
 * each file it writes through a MemoLog into the two memos. Each button's work runs inside
 * runGuarded.
 */
#include "screens/u_fInvoiceExport.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <stdexcept>
#include <utility>

#include "data/u_dmCon.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "screens/screen_parts.h"

TfInvoiceExport* fInvoiceExport = nullptr;

namespace {

using platform::ui::GridColumn;
using Format = GridColumn::Format;

// Routes the exporter's lines into the two memos: lines reported as numbered go to Memo1, all
// others to Memo2. It keeps the memo pointers without owning them and lives only for one export
// call.
class MemoLog : public invoice_export::ExportLog {
  public:
    MemoLog(QPlainTextEdit* numbered, QPlainTextEdit* other) : numbered_(numbered), other_(other) {}
    void numbered(const std::string& line) override {
        numbered_->appendPlainText(QString::fromStdString(line));
    }
    void other(const std::string& line) override {
        other_->appendPlainText(QString::fromStdString(line));
    }

  private:
    QPlainTextEdit* numbered_;
    QPlainTextEdit* other_;
};

}  // namespace

// The list query is built on dm.conQor from invoice_export::kSqlAnafFurnMsg before the body runs,
// so the grid and the actions below can point at it.
TfInvoiceExport::TfInvoiceExport(TdmCon& dm, QWidget* parent)
    : QWidget(parent), dsAnafFurnMsg(dm.conQor, invoice_export::kSqlAnafFurnMsg) {
    setObjectName(QStringLiteral("fInvoiceExport"));
    screen_parts::setScreenTitle(this, QStringLiteral("Export ZIP/XML"));
    setFont(QFont(QStringLiteral("Segoe UI"), 9));
    screen_parts::openingSize(this, 1200, 720);

    auto* title =
        screen_parts::titleLabel(this, QStringLiteral("Facturi Furnizor din SPV - Export ZIP/XML"));

    // Every button on this screen is made 75 by 25 through this helper.
    auto button = [this](const char* name, const char* caption) {
        return screen_parts::pushButton(this, name, caption, 75, 25);
    };
    ButtonCauta = button("ButtonCauta", "Cauta");
    ButtonExportZip = button("ButtonExportZip", "Export ZIP");
    ButtonExportXml = button("ButtonExportXml", "Export XML");

    auto dateBox = [this](const char* name, const char* caption, QDateEdit*& edit) {
        return screen_parts::dateBox(this, name, caption, edit, 85);
    };

    cxGrid1 = new platform::ui::DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    // In each entry the first text is the query column and the second is the caption. Only the
    // creation time and the XML document date get a date format.
    std::vector<GridColumn> columns{{"msg_data_creare_d", "data_creare", Format::DateTime},
                                    {"msg_id", "id"},
                                    {"msg_cif", "cif"},
                                    {"msg_index_incarcare", "index_incarcare"},
                                    {"data_doc_xml", "data_doc_xml", Format::Date},
                                    {"partener_xml", "partener_xml"},
                                    {"nr_doc_xml", "nr_doc_xml"},
                                    {"type_code_doc_xml", "cod_fact_xml"},
                                    {"err_xml", "err_xml"},
                                    {"msg_detalii", "detalii"},
                                    {"msg_tip", "tip"}};
    // Widths as laid out, widened where the fonts at hand would cut a caption or a whole value
    // like the sample.
    showReadOnlyList(*cxGrid1, dsAnafFurnMsg, std::move(columns),
                     {{90, "00.00.0000 00:00:00"},
                      {90, "0000000000"},
                      {90, "0000000000"},
                      {102, "0000000000"},
                      {90, "00.00.0000"},
                      {191, ""},
                      {90, ""},
                      {58, "000"},
                      {118, ""},
                      {144, ""},
                      {90, "FACTURA PRIMITA"}});
    platform::ui::nameControl(cxGrid1->view(), QStringLiteral("Facturi furnizori de exportat"));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    // Both memos get the same setup: read-only, 199 pixels high, and no wrapping, so a long path
    // stays on one line.
    for (auto* memo : {Memo1, Memo2}) {
        memo->setReadOnly(true);
        memo->setFixedHeight(199);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    platform::ui::nameControl(Memo1, QStringLiteral("Fisiere scrise"));
    platform::ui::nameControl(Memo2, QStringLiteral("Fisiere scrise cu nume scurt si erori"));

    auto* top = new QHBoxLayout;
    top->addWidget(ButtonCauta, 0, Qt::AlignBottom);
    top->addSpacing(2);
    top->addLayout(dateBox("cxDateEditIncep", "Data inceput", cxDateEditIncep));
    top->addLayout(dateBox("cxDateEditSfarsit", "Data sfarsit", cxDateEditSfarsit));
    top->addSpacing(20);
    top->addWidget(ButtonExportZip, 0, Qt::AlignBottom);
    top->addSpacing(14);
    top->addWidget(ButtonExportXml, 0, Qt::AlignBottom);
    top->addStretch();
    auto* memos = new QHBoxLayout;
    // The stretch factors share the width between the memos in the ratio 573 to 601.
    memos->addWidget(Memo1, 573);
    memos->addWidget(Memo2, 601);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 12, 2);
    layout->setSpacing(6);
    layout->addWidget(title);
    layout->addLayout(top);
    layout->addWidget(cxGrid1, 1);
    layout->addLayout(memos);

    // This screen passes no single-row query (nullptr) and no export file name (empty QString) to
    // the shared actions.
    actions_ = std::make_unique<ListScreenActions>(
        ListScreenActions::Config{this, &dsAnafFurnMsg, nullptr, cxGrid1, cxDateEditIncep,
                                  cxDateEditSfarsit, QString(), 30, &dm});
    // The dates are set here once, so the edits hold a period before the first showing.
    actions_->resetPeriod();
    actions_->bindKeys(ButtonCauta);

    connect(ButtonCauta, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { actions_->search(); }); });
    connect(ButtonExportZip, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { ButtonExportZipClick(); }); });
    connect(ButtonExportXml, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { ButtonExportXmlClick(); }); });
}

void TfInvoiceExport::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring the minimised window arrives as a spontaneous show event: the operator's period
    // stays. Only a showing after the window was closed or hidden starts a new period, and the
    // list shown is read again for it.
    if (!event->spontaneous()) platform::ui::runGuarded(this, [&] { actions_->startNewPeriod(); });
}

void TfInvoiceExport::ButtonExportZipClick() { exportFiles(invoice_export::Content::Zip); }

void TfInvoiceExport::ButtonExportXmlClick() { exportFiles(invoice_export::Content::Xml); }

// Both checks throw before anything is cleared or asked, so a refused export leaves both memos as
// they were. The exception goes to runGuarded in the click handler.
void TfInvoiceExport::exportFiles(invoice_export::Content content) {
    actions_->requireListOfPeriod();
    // An open list whose grid shows no row is refused the same way as a closed list.
    if (!dsAnafFurnMsg.isOpen() || cxGrid1->visibleRowCount() == 0)
        throw std::runtime_error(kNothingToExport);
    // Memo1 is cleared before the folder dialog opens, so even a cancelled dialog empties it.
    // Memo2 keeps the lines of earlier exports.
    Memo1->clear();
    const QString folder =
        platform::ui::dialogs().folderName(this, QString::fromUtf8(kFolderCaption), lastFolder_);
    // An empty name means the dialog was cancelled; lastFolder_ changes only when a folder is
    // actually chosen.
    if (folder.isEmpty()) return;
    lastFolder_ = folder;
    MemoLog log(Memo1, Memo2);
    // The rows go in the grid's view order, so the files follow the operator's sort and filter.
    // QString::toStdString yields UTF-8, which pathFromUtf8 turns into the target path.
    invoice_export::exportRows(dsAnafFurnMsg, cxGrid1->rowsInViewOrder(), content,
                               invoice_export::pathFromUtf8(folder.toStdString()), log);
}
