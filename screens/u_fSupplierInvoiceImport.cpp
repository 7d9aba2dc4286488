/*
 * Lists the received invoice messages (msg_tip 'FACTURA PRIMITA') created in a period, each joined
 * to its ERP-side values from view_anaf_e_fact_msg_toate. From this list the operator books
 * invoices into QOR, one at a time or all together, through import_. ListScreenActions drives the
 * list: it runs the search, the XML and PDF views, the ZIP save and the grid export, and it uses
 * the single-row query to fetch a message's body. Each import or mark action reads its invoice
 * from the grid's current source row with invoiceAt, calls import_, then reloads the list.
 * Deleting a row first asks a question that names the invoice, and runs the statement from
 * data::deleted_messages instead of a plain delete.
 */
#include "screens/u_fSupplierInvoiceImport.h"

#include <QApplication>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <map>
#include <string>

#include "data/deleted_messages.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "platform/ui/grid/grid_format.h"
#include "screens/screen_parts.h"

TfSupplierInvoiceImport* fSupplierInvoiceImport = nullptr;

namespace {

// The creation day is the first eight digits of msg_data_creare, so the period is a range of the
// text: the planner sees how many rows it holds, and a short period is read through the index.
// The invoice's currency (its DocumentCurrencyCode, near the top of the XML) is found in the text
// rather than by parsing each document.
constexpr const char* kListColumns =
    "SELECT t.msg_data_creare, t.msg_id, t.msg_cif, t.msg_index_incarcare, t.msg_detalii,"
    " t.msg_tip, t.data_ins_qor, t.err_ins_qor, t.obs_msg, t.data_doc_xml, t.nr_doc_xml,"
    " t.type_code_doc_xml, t.partener_xml, t.val_cu_tva_mon_xml, v.data_doc_qor, v.tip_doc_qor,"
    " v.nr_doc_qor, t.err_xml,"
    " to_timestamp(t.msg_data_creare, 'YYYYMMDDHH24MI')::timestamp AS msg_data_creare_d,"
    " substring(t.msg_factura_xml FROM"
    " '<(?:[A-Za-z_][-.A-Za-z0-9_]*:)?DocumentCurrencyCode[^>]*>\\s*([A-Za-z]{3})\\s*<') AS moneda,"
    " tarvelo.sigiliu_anaf(t.msg_data_creare, t.msg_id) AS sigiliu_anaf";
// An inner join: a message with no matching row in the view, by the same two-part key, is left out
// of the list.
constexpr const char* kListJoin =
    " JOIN view_anaf_e_fact_msg_toate v"
    " ON v.msg_data_creare = t.msg_data_creare AND v.msg_id = t.msg_id";
// Both bounds are eight-digit day texts, and a longer creation text sorts after its own day's
// prefix. So the start day counts in full, and the upper bound is the day after the end. For
// example, the end day's digits followed by 2359 still sort below the next day's eight digits.
constexpr const char* kListRows =
    " WHERE t.msg_tip = 'FACTURA PRIMITA'"
    " AND t.msg_data_creare >= to_char(:pDataIncep, 'YYYYMMDD')"
    " AND t.msg_data_creare < to_char(:pDataSfarsit + 1, 'YYYYMMDD')";
// The same order is used inside the LIMIT subquery and around the join. The first rows are
// therefore the newest ones, shown in the order the whole list will have.
constexpr const char* kListOrder = " ORDER BY t.msg_data_creare DESC, t.msg_id DESC";

const std::string kListSql = std::string(kListColumns) + " FROM anaf_e_fact_msg_toate t" +
                             kListJoin + kListRows + kListOrder;
// The first rows of the list, taken from the table alone before the join, where the planner
// reads them in the key's order and stops early; the whole list follows in the background.
const std::string kListFirstRowsSql = std::string(kListColumns) +
                                      " FROM (SELECT * FROM anaf_e_fact_msg_toate t" + kListRows +
                                      kListOrder + " LIMIT :pFirstRows) t" + kListJoin + kListOrder;

// The list returns neither the XML nor the ZIP column; this query fetches both for one message by
// its two-part key.
const char* const kRowSql =
    "SELECT msg_data_creare, msg_id, msg_factura_xml, msg_zip FROM anaf_e_fact_msg_toate"
    " WHERE msg_data_creare = :msg_data_creare AND msg_id = :msg_id";

using platform::ui::GridColumn;
using Format = GridColumn::Format;

}  // namespace

TfSupplierInvoiceImport::TfSupplierInvoiceImport(TdmCon& dm, QWidget* parent)
    : QWidget(parent),
      dsAnafEfactMsgToate(dm.conQor, kListSql),
      dsAnafeFactMsgToate_unu(dm.conQor, kRowSql),
      import_(dm) {
    setObjectName(QStringLiteral("fSupplierInvoiceImport"));
    screen_parts::setScreenTitle(this, QStringLiteral("Import facturi furnizor din SPV"));
    screen_parts::openingSize(this, 1200, 700);
    // Rows of the table are identified by the pair msg_data_creare and msg_id, the same pair every
    // lookup on this screen uses.
    dsAnafEfactMsgToate.setUpdateTable("anaf_e_fact_msg_toate", {"msg_data_creare", "msg_id"});
    // A deleted message is kept whole: after ANAF's 60 days it could not be had again.
    dsAnafEfactMsgToate.setDeleteStatement(data::deleted_messages::moveStatement());

    auto* title =
        new QLabel(QStringLiteral("XML facturi furnizori - Mesaje descarcate din SPV"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setStyleSheet(QStringLiteral("color: red;"));
    cxDateEditIncep = new QDateEdit(this);
    cxDateEditIncep->setObjectName(QStringLiteral("cxDateEditIncep"));
    cxDateEditSfarsit = new QDateEdit(this);
    cxDateEditSfarsit->setObjectName(QStringLiteral("cxDateEditSfarsit"));
    for (auto* d : {cxDateEditIncep, cxDateEditSfarsit}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    auto button = [this](const char* name, const char* caption) {
        return screen_parts::pushButton(this, name, caption);
    };
    ButtonCauta = button("ButtonCauta", "Cauta");
    ButtonVeziXml = button("ButtonVeziXml", "Vezi XML");
    ButtonXmlToPDF = button("ButtonXmlToPDF", "Vezi PDF XML");
    ButtonDescZip = button("ButtonDescZip", "Descarca fisier zip");
    ButtonExport = button("ButtonExport", "Export grid (Excel)");
    ButtonScrieUnuInQOR = button("ButtonScrieUnuInQOR", "Importa factura curenta in QOR");
    ButtonMarcheazaInsQor = button("ButtonMarcheazaInsQor", "Marcheaza factura ca fiind inserata");
    ButtonDemarcheazaInsQor =
        button("ButtonDemarcheazaInsQor", "Demarcheaza factura ca fiind inserata");
    ButtonScrieTotInQOR = button("ButtonScrieTotInQOR", "Importa toate facturile in QOR");
    ButtonSigiliuVerificatManual =
        button("ButtonSigiliuVerificatManual", "Sigiliu ANAF verificat manual");

    cxGrid1 = new platform::ui::DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    // The invoice's own values first, its amount among them, so that the amount and its sum are
    // in view at the opening size; each column shows its caption and a whole value like the
    // sample.
    std::vector<GridColumn> columns{{"msg_data_creare_d", "data_creare", Format::DateTime},
                                    {"msg_id", "id"},
                                    {"msg_index_incarcare", "index_incarcare"},
                                    {"partener_xml", "partener_xml"},
                                    {"data_doc_xml", "data_doc_xml", Format::Date},
                                    {"nr_doc_xml", "nr_doc_xml"},
                                    {"val_cu_tva_mon_xml", "val_cu_tva_mon_xml", Format::Number,
                                     false, true, false, 0, "moneda", "type_code_doc_xml"},
                                    {"moneda", "moneda"},
                                    {"sigiliu_anaf", "Sigiliu ANAF"},
                                    {"data_doc_qor", "data_doc_qor", Format::Date},
                                    {"nr_doc_qor", "nr_doc_qor"},
                                    {"data_ins_qor", "data_ins_qor", Format::DateTime},
                                    {"obs_msg", "obs_msg", Format::Text, true},
                                    {"err_ins_qor", "err_ins_qor"},
                                    {"type_code_doc_xml", "cod_fact_xml"},
                                    {"err_xml", "err_xml"},
                                    {"msg_detalii", "msg_detalii"}};
    // One entry per column, in the same order. The loop below indexes sizes by the column's
    // position, so both lists must keep the same length (17 here) and order.
    const std::pair<int, const char*> sizes[] = {{90, "00.00.0000 00:00:00"},
                                                 {80, "0000000000"},
                                                 {90, "0000000000"},
                                                 {170, ""},
                                                 {80, "00.00.0000"},
                                                 {80, ""},
                                                 {100, "000,000.00"},
                                                 {50, "MMM"},
                                                 {110, "valid"},
                                                 {80, "00.00.0000"},
                                                 {80, ""},
                                                 {90, "00.00.0000 00:00:00"},
                                                 {120, ""},
                                                 {120, ""},
                                                 {58, "000"},
                                                 {118, ""},
                                                 {144, ""}};
    for (size_t c = 0; c < columns.size(); ++c)
        columns[c].width = fittedColumnWidth(*cxGrid1, sizes[c].first, columns[c].caption,
                                             QString::fromLatin1(sizes[c].second));
    cxGrid1->setQuery(&dsAnafEfactMsgToate, std::move(columns));
    // A refresh before the first search reads nothing, since the list is not yet open.
    cxGrid1->onRefresh = [this] {
        if (dsAnafEfactMsgToate.isOpen()) actions_->reloadList();
    };
    cxGrid1->deleteQuestion = [this, &dm](int sourceRow) {
        // The deleted-messages schema version is checked before the question is built, so a
        // database that lacks it fails before the operator is asked anything.
        data::schema::require(dm.conQor, data::schema::kDeletedMessagesVersion);
        return deletionQuestion(sourceRow);
    };
    platform::ui::nameControl(cxGrid1->view(), QStringLiteral("Facturi furnizori din SPV"));

    auto* top = new QHBoxLayout;
    top->addWidget(title);
    top->addStretch();
    // Each date edit gets a caption label tied to it with labelFor.
    for (auto [caption, edit] : {std::pair{"Data inceput", cxDateEditIncep},
                                 std::pair{"Data sfarsit", cxDateEditSfarsit}}) {
        auto* label = new QLabel(QString::fromLatin1(caption), this);
        platform::ui::labelFor(label, edit);
        top->addWidget(label);
        top->addWidget(edit);
    }
    top->addWidget(ButtonCauta);
    // Two rows of buttons, what shows an invoice and what books it: one row would make the screen
    // wider than a 1024 x 768 desk.
    auto* buttons = new QHBoxLayout;
    for (auto* b :
         {ButtonVeziXml, ButtonXmlToPDF, ButtonDescZip, ButtonExport, ButtonSigiliuVerificatManual})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* importButtons = new QHBoxLayout;
    for (auto* b :
         {ButtonScrieUnuInQOR, ButtonMarcheazaInsQor, ButtonDemarcheazaInsQor, ButtonScrieTotInQOR})
        importButtons->addWidget(b);
    importButtons->addStretch();
    LabelProgres = new QLabel(this);
    LabelProgres->setObjectName(QStringLiteral("LabelProgres"));
    LabelProgres->hide();
    auto* memos = new QGridLayout;
    int column = 0;
    // Four memos follow the current row, each under a bold caption with its field name, and each
    // sized for two text lines. Only obs_msg gets true as the third argument of bindMemo; it is
    // also the only column whose GridColumn entry carries true.
    for (const char* field : {"partener_xml", "msg_detalii", "err_ins_qor", "obs_msg"}) {
        auto* label = new QLabel(QString::fromLatin1(field), this);
        label->setFont(bold);
        auto* memo = new QPlainTextEdit(this);
        memo->setObjectName(QStringLiteral("Memo_") + QString::fromLatin1(field));
        memo->setMaximumHeight(memo->fontMetrics().height() * 2 + 8);
        cxGrid1->bindMemo(memo, field, std::string(field) == "obs_msg");
        platform::ui::labelFor(label, memo);
        memos->addWidget(label, 0, column);
        memos->addWidget(memo, 1, column++);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->addLayout(importButtons);
    layout->addWidget(LabelProgres);
    layout->addWidget(cxGrid1, 1);
    layout->addLayout(memos);

    // Unlike the export screen, this one passes the single-row query, an export file name and the
    // first-rows SQL.
    actions_ = std::make_unique<ListScreenActions>(ListScreenActions::Config{
        this, &dsAnafEfactMsgToate, &dsAnafeFactMsgToate_unu, cxGrid1, cxDateEditIncep,
        cxDateEditSfarsit, QStringLiteral("FacturiElectroniceFurnizori.xlsx"), 7, &dm,
        kListFirstRowsSql});
    actions_->resetPeriod();
    actions_->bindKeys(ButtonCauta);
    actions_->needsSchema(data::schema::kSealVersion);

    // Wraps a member function pointer into a slot that calls it through runGuarded. The pointer is
    // captured by value, so each slot keeps its own.
    auto guarded = [this](auto member) {
        return [this, member] { platform::ui::runGuarded(this, [&] { (this->*member)(); }); };
    };
    connect(ButtonCauta, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { actions_->search(); }); });
    connect(ButtonVeziXml, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { actions_->viewXml(); }); });
    connect(ButtonXmlToPDF, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { actions_->viewPdf(); }); });
    connect(ButtonDescZip, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { actions_->saveZip(); }); });
    connect(ButtonExport, &QPushButton::clicked, this,
            [this] { platform::ui::runGuarded(this, [&] { actions_->exportGrid(); }); });
    connect(ButtonScrieUnuInQOR, &QPushButton::clicked, this,
            guarded(&TfSupplierInvoiceImport::ButtonScrieUnuInQORClick));
    connect(ButtonMarcheazaInsQor, &QPushButton::clicked, this,
            guarded(&TfSupplierInvoiceImport::ButtonMarcheazaInsQorClick));
    connect(ButtonDemarcheazaInsQor, &QPushButton::clicked, this,
            guarded(&TfSupplierInvoiceImport::ButtonDemarcheazaInsQorClick));
    connect(ButtonScrieTotInQOR, &QPushButton::clicked, this,
            guarded(&TfSupplierInvoiceImport::ButtonScrieTotInQORClick));
    connect(ButtonSigiliuVerificatManual, &QPushButton::clicked, this,
            guarded(&TfSupplierInvoiceImport::ButtonSigiliuVerificatManualClick));
}

void TfSupplierInvoiceImport::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A restore from minimised arrives as a spontaneous show event and keeps the operator's
    // period; only a showing after the screen was closed or hidden starts a new one, and the list
    // shown is read again for it.
    if (!event->spontaneous()) platform::ui::runGuarded(this, [&] { actions_->startNewPeriod(); });
}

// Reads by column name from a source row (not a view row), so sorting and filtering in the grid do
// not change which invoice is taken. The two flags are true when data_ins_qor and nr_doc_qor are
// not null.
invoice_import::Invoice TfSupplierInvoiceImport::invoiceAt(int sourceRow) const {
    const auto& row = dsAnafEfactMsgToate.row(sourceRow);
    auto value = [&](const char* field) -> const platform::pg::Value& {
        return row[static_cast<size_t>(dsAnafEfactMsgToate.columnIndex(field))];
    };
    return {value("msg_data_creare").asString(), value("msg_id").asString(),
            value("nr_doc_xml").asString(),      !value("data_ins_qor").isNull(),
            !value("nr_doc_qor").isNull(),       value("data_doc_xml").asDate(),
            value("partener_xml").asString()};
}

// A null date or amount leaves its part empty. The currency gets a leading space only when it is
// present, so amount text A with currency C reads "A C", and with no currency just "A".
QString TfSupplierInvoiceImport::deletionQuestion(int sourceRow) const {
    const auto& row = dsAnafEfactMsgToate.row(sourceRow);
    auto value = [&](const char* field) -> const platform::pg::Value& {
        return row[static_cast<size_t>(dsAnafEfactMsgToate.columnIndex(field))];
    };
    std::string date;
    if (const auto d = value("data_doc_xml").asDate()) platform::ui::appendDate(date, *d);
    std::string amount;
    if (!value("val_cu_tva_mon_xml").isNull())
        platform::ui::appendMoney(amount, value("val_cu_tva_mon_xml").asDouble());
    const std::string currency = value("moneda").asString();
    return QStringLiteral(
               "Stergeti factura %1 din %2 de la %3, %4%5?\n\n"
               "ANAF pastreaza mesajul doar 60 de zile, dupa care nu mai poate fi "
               "descarcat. Mesajul sters ramane in baza de date, de unde il readuce "
               "comanda tarvelo-anaf restore %6.")
        .arg(QString::fromStdString(value("nr_doc_xml").asString()), QString::fromStdString(date),
             QString::fromStdString(value("partener_xml").asString()),
             QString::fromStdString(amount),
             currency.empty() ? QString() : QStringLiteral(" ") + QString::fromStdString(currency),
             QString::fromStdString(value("msg_id").asString()));
}

void TfSupplierInvoiceImport::refreshList() {
    actions_->reloadList();  // keeps the current row by its key
}

void TfSupplierInvoiceImport::ButtonScrieUnuInQORClick() {
    actions_->requireRows();
    const auto invoice = invoiceAt(cxGrid1->currentSourceRow());
    // The failure is kept as an exception_ptr so the reload can run outside the catch before the
    // same exception goes on to runGuarded.
    std::exception_ptr failure;
    try {
        import_.importOne(invoice);
    } catch (const invoice_import::Refused&) {
        throw;  // nothing was done: the list stays as it is
    } catch (...) {
        failure = std::current_exception();
    }
    refreshList();  // also after a failure: the row shows what was recorded
    if (failure) std::rethrow_exception(failure);
}

void TfSupplierInvoiceImport::ButtonMarcheazaInsQorClick() {
    actions_->requireRows();
    // The mark is written, then the list is read again so the row shows it.
    import_.mark(invoiceAt(cxGrid1->currentSourceRow()));
    refreshList();
}

// The operator takes on the invoice whose seal failed, after a look at it: asked first, since
// it lets the invoice through the import.
void TfSupplierInvoiceImport::ButtonSigiliuVerificatManualClick() {
    actions_->requireRows();
    const auto invoice = invoiceAt(cxGrid1->currentSourceRow());
    const QString question =
        QStringLiteral(
            "Marcati factura %1 ca \"verificat manual\"? Sigiliul ANAF al facturii "
            "nu se mai cere la import: confirmati ca ati verificat factura.")
            .arg(QString::fromStdString(invoice.nrDocXml.empty() ? "mesajul " + invoice.msgId
                                                                 : invoice.nrDocXml));
    if (platform::ui::dialogs().ask(this, question,
                                    {platform::ui::Answer::Yes, platform::ui::Answer::Cancel}) !=
        platform::ui::Answer::Yes)
        return;
    // Runs only after a Yes; Cancel or closing the box leaves the invoice unchanged.
    import_.markSealChecked(invoice);
    refreshList();
}

void TfSupplierInvoiceImport::ButtonDemarcheazaInsQorClick() {
    actions_->requireRows();
    // The unmark is written, then the list is read again so the row shows it.
    import_.unmark(invoiceAt(cxGrid1->currentSourceRow()));
    refreshList();
}

namespace {

// The grid follows the run: its current row moves to each invoice as it is imported, the label
// says which of how many it is, and the window repaints after each.
class GridProgress : public invoice_import::ImportProgress {
  public:
    GridProgress(platform::pg::Query& list, platform::ui::DataGrid& grid, QLabel& label)
        : list_(list), grid_(grid), label_(label) {
        // The key-to-row map is built once, from the list as it stands when the run starts.
        for (int row = 0; row < list.rowCount(); ++row) rows_[keyOf(row)] = row;
    }
    void importing(const invoice_import::Invoice& invoice, int number, int count) override {
        label_.setText(QStringLiteral("Se importa factura %1 din %2: %3")
                           .arg(number)
                           .arg(count)
                           .arg(QString::fromStdString(invoice.nrDocXml)));
        label_.show();
        // The saved index is used only while it is still inside the list and still holds that key.
        // Otherwise the current row stays where it is.
        const auto found = rows_.find({invoice.msgDataCreare, invoice.msgId});
        if (found != rows_.end() && found->second < list_.rowCount() &&
            keyOf(found->second) == found->first)
            grid_.setCurrentSourceRow(found->second);
    }
    // Lets the window handle events between invoices, including the repaint of the label and grid.
    void processEvents() override { QApplication::processEvents(); }

  private:
    using Key = std::pair<std::string, std::string>;
    Key keyOf(int row) const {
        const auto& values = list_.row(row);
        return {values[static_cast<size_t>(list_.columnIndex("msg_data_creare"))].asString(),
                values[static_cast<size_t>(list_.columnIndex("msg_id"))].asString()};
    }
    platform::pg::Query& list_;
    platform::ui::DataGrid& grid_;
    QLabel& label_;
    std::map<Key, int> rows_;
};

}  // namespace

void TfSupplierInvoiceImport::ButtonScrieTotInQORClick() {
    // The whole list is loaded before the rows are collected, so the question counts every invoice
    // of the period, not just the first rows read.
    actions_->requireRows();
    actions_->requireListOfPeriod();
    actions_->wholeList();
    // The invoices the filter shows, as the question counts them; the run takes these by key.
    std::vector<invoice_import::Invoice> shown;
    // Only the rows the grid's filter shows, in view order.
    for (int row : cxGrid1->rowsInViewOrder()) shown.push_back(invoiceAt(row));
    const std::string question = invoice_import::importAllQuestion(
        invoice_import::pendingCount(shown), dsAnafEfactMsgToate.rowCount());
    if (platform::ui::dialogs().ask(this, QString::fromStdString(question),
                                    {platform::ui::Answer::Yes, platform::ui::Answer::Cancel}) !=
        platform::ui::Answer::Yes)
        return;
    import_.copyMarksFromSupplierTable();  // marks set on the legacy screens come over first
    // The list is read again so invoiceAt sees the copied marks.
    refreshList();
    // The whole list is asked for again after the reload, before the rows are keyed below.
    actions_->wholeList();
    cxGrid1->setCurrentViewRow(0);
    // The same invoices, with their marks as read again.
    std::map<std::pair<std::string, std::string>, int> rows;
    for (int row = 0; row < dsAnafEfactMsgToate.rowCount(); ++row) {
        const auto invoice = invoiceAt(row);
        rows[{invoice.msgDataCreare, invoice.msgId}] = row;
    }
    std::vector<invoice_import::Invoice> invoices;
    for (const auto& invoice : shown) {
        const auto found = rows.find({invoice.msgDataCreare, invoice.msgId});
        // An invoice no longer found after the reload is imported as it was taken before the
        // question.
        invoices.push_back(found == rows.end() ? invoice : invoiceAt(found->second));
    }
    invoice_import::ImportAllSummary summary;
    {
        // Screen actions stay off for the whole import and come back when this block ends.
        screen_parts::ActionsOff off(this);
        GridProgress progress(dsAnafEfactMsgToate, *cxGrid1, *LabelProgres);
        // The destructor hides the progress label when the block is left, including when importAll
        // throws.
        struct HideAfter {
            QLabel* label;
            ~HideAfter() { label->hide(); }
        } hideAfter{LabelProgres};
        summary = import_.importAll(invoices, progress);
    }
    // Reached only when importAll returns; the reload runs after the actions are back on.
    refreshList();
    // The summary text comes from importAll's result and is shown to the operator.
    platform::ui::dialogs().showMessage(this, QString::fromStdString(summary.text()));
}
