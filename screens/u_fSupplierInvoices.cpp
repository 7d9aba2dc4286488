/*
 * Builds and runs a screen over supplier invoice messages. The upper grid lists the messages
 * fetched for a period or a number of days into dsListaMesaje. The lower grid shows the stored
 * rows of the shared dm.dsAnafFurnMsg query for the dates in cxDateEditIncep and
 * cxDateEditSfarsit. Each button handler runs inside runGuarded and passes its work to work_, with
 * the environment from ComboBoxMediu, the dates and a MemoLog that writes to Memo1. After any
 * action that can change stored rows, storedChanged reloads the lower grid on every form in
 * liveForms, so two open screens stay in step.
 */
#include "screens/u_fSupplierInvoices.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "data/u_dmCon.h"
#include "platform/files/replace_file.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "screens/list_screen_actions.h"
#include "screens/screen_parts.h"

#ifndef TARVELO_SOURCE_README
// Without a build-time path the macro is empty, and helpUrl then falls back to the installed
// README path.
#define TARVELO_SOURCE_README ""
#endif

namespace {

using platform::ui::GridColumn;
using Format = GridColumn::Format;

// The live screens: both show the one dsAnafFurnMsg, so a change made on one is shown on both.
std::vector<TfSupplierInvoicesForm*>& liveForms() {
    // A function-local static, so the list exists before the first form registers itself; each
    // constructor adds its form and each destructor removes it.
    static std::vector<TfSupplierInvoicesForm*> forms;
    return forms;
}

// Adapts the legacy_invoices Log interface to a read-only memo, so the download and list work can
// report without knowing about widgets.
class MemoLog : public legacy_invoices::Log {
  public:
    explicit MemoLog(QPlainTextEdit* memo) : memo_(memo) {}
    void line(const std::string& text) override {
        memo_->appendPlainText(QString::fromStdString(text));
    }
    void clear() override { memo_->clear(); }
    // Called by the long-running work between steps, so queued events such as repaints run and
    // logged lines appear before the whole job ends.
    void processEvents() override { QApplication::processEvents(); }

  private:
    QPlainTextEdit* memo_;
};

// Floors the local clock to whole days and converts through sys_days to year, month and day,
// because QDate needs the three numbers and not a time point.
QDate today() {
    using namespace std::chrono;
    const auto day = floor<days>(platform::time::localNow());
    const year_month_day ymd{sys_days{day.time_since_epoch()}};
    return QDate(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                 static_cast<int>(static_cast<unsigned>(ymd.day())));
}

// Splits the seconds since local midnight into hours, minutes and seconds; a time of day of
// 13:05:09 gives QTime(13, 5, 9) on today's date, and any fraction of a second is dropped.
QDateTime nowLocal() {
    using namespace std::chrono;
    const auto t = floor<seconds>(platform::time::localNow());
    const auto day = floor<days>(t);
    const hh_mm_ss<seconds> hms{t - day};
    return QDateTime(today(), QTime(static_cast<int>(hms.hours().count()),
                                    static_cast<int>(hms.minutes().count()),
                                    static_cast<int>(hms.seconds().count())));
}

// Rebuilds the editor's value as a local time point from midnight plus hours, minutes and seconds;
// milliseconds in the QDateTime are not carried over.
platform::time::LocalDateTime toLocal(const QDateTime& t) {
    using namespace std::chrono;
    const QDate d = t.date();
    const QTime time = t.time();
    const auto day = local_days{year{d.year()} / d.month() / d.day()};
    return platform::time::LocalDateTime{day} + hours{time.hour()} + minutes{time.minute()} +
           seconds{time.second()};
}

// Turns a QDate into the query layer's date type, so the search dates and the stored query's
// parameters can be compared as values.
platform::pg::Date toDate(const QDate& d) {
    return platform::pg::makeDate(d.year(), static_cast<unsigned>(d.month()),
                                  static_cast<unsigned>(d.day()));
}

// Written beside the target and renamed over it when whole on disk.
void writeFile(const QString& path, const QByteArray& bytes) {
    // Only a WriteError is reworded to name the file; any other exception passes through
    // unchanged.
    try {
        platform::files::replaceFile(QFile::encodeName(path).toStdString(),
                                     std::string_view(bytes.constData(), bytes.size()));
    } catch (const platform::files::WriteError& e) {
        throw std::runtime_error("Fisierul " + path.toStdString() +
                                 " nu poate fi scris: " + e.what());
    }
}

}  // namespace

// work_ receives the same dm and the access mode, so the stored rows it changes are the
// dm.dsAnafFurnMsg rows the lower grid shows.
TfSupplierInvoicesForm::TfSupplierInvoicesForm(TdmCon& dm, TfProcAnaf& anaf,
                                               legacy_invoices::AccessMode mode,
                                               const QString& name, QWidget* parent)
    : QWidget(parent),
      dsListaMesaje(legacy_invoices::messageListTable()),
      dm_(dm),
      work_(dm, anaf, mode) {
    setObjectName(name);
    // The access mode picks the title, so the two screens can be told apart when both are open.
    screen_parts::setScreenTitle(this, mode == legacy_invoices::AccessMode::OAuth
                                           ? QStringLiteral("Preluare facturi din eFactura API")
                                           : QStringLiteral("Preluare facturi din eFactura"));
    screen_parts::openingSize(this, 1200, 780);

    // Sets the object name and returns the widget, so each control can be found by its name.
    auto named = [](QWidget* w, const char* objectName) {
        w->setObjectName(QString::fromLatin1(objectName));
        return w;
    };
    auto button = [&](const char* objectName, const char* caption) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        named(b, objectName);
        return b;
    };
    auto* title =
        new QLabel(QStringLiteral("Lista mesaje facturi primite furnizori SPV e-Factura"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setStyleSheet(QStringLiteral("color: red;"));
    // The label's link only emits linkActivated, and Label3Click handles it; the tooltip shows the
    // address that click would open.
    Label3 = new QLabel(QStringLiteral("<a href=\"help\">Help</a>"), this);
    named(Label3, "Label3");
    Label3->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    Label3->setAccessibleName(QStringLiteral("Help"));
    Label3->setToolTip(helpUrl());

    LabelMediu = new QLabel(QStringLiteral("Mediu"), this);
    ComboBoxMediu = new QComboBox(this);
    named(ComboBoxMediu, "ComboBoxMediu");
    ComboBoxMediu->addItems({QStringLiteral("prod"), QStringLiteral("test")});
    ComboBoxMediu->setCurrentText(QStringLiteral("prod"));
    LabelMediu->setBuddy(ComboBoxMediu);
    // The environment choice stays hidden at its preset value; every call to work_ still reads it
    // from the combo box.
    LabelMediu->hide();
    ComboBoxMediu->hide();

    cxDateEditListaMesajeStartTime = new QDateTimeEdit(this);
    named(cxDateEditListaMesajeStartTime, "cxDateEditListaMesajeStartTime");
    cxDateEditListaMesajeEndTime = new QDateTimeEdit(this);
    named(cxDateEditListaMesajeEndTime, "cxDateEditListaMesajeEndTime");
    for (auto* d : {cxDateEditListaMesajeStartTime, cxDateEditListaMesajeEndTime}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    }
    ButtonGetListaMesajePag = button("ButtonGetListaMesajePag", "Obtine lista mesaje");
    ButtonDescarcaMesaj = button("ButtonDescarcaMesaj", "Descarca mesaj in fisier zip");
    ButtonDescarcaMesajToate = button("ButtonDescarcaMesajToate", "Descarca toate mesajele");
    // Download-all is only reached through finishList after a listing, because the button is
    // hidden.
    ButtonDescarcaMesajToate->hide();

    GroupBoxListaMsj = new QGroupBox(QStringLiteral("Lista mesaje"), this);
    named(GroupBoxListaMsj, "GroupBoxListaMsj");
    auto* daysLabel = new QLabel(
        QStringLiteral("Numarul de zile pentru care se afiseaza raspunsurile"), GroupBoxListaMsj);
    ComboBoxNrZile = new QComboBox(GroupBoxListaMsj);
    named(ComboBoxNrZile, "ComboBoxNrZile");
    for (const char* days : {"1", "2", "3", "5", "10", "30", "60"})
        ComboBoxNrZile->addItem(QString::fromLatin1(days));
    ComboBoxNrZile->setCurrentIndex(0);
    daysLabel->setBuddy(ComboBoxNrZile);
    ButtonGetListaMesaje = new QPushButton(QStringLiteral("Obtine lista mesaje"), GroupBoxListaMsj);
    named(ButtonGetListaMesaje, "ButtonGetListaMesaje");
    auto* groupLayout = new QHBoxLayout(GroupBoxListaMsj);
    groupLayout->addWidget(daysLabel);
    groupLayout->addWidget(ComboBoxNrZile);
    groupLayout->addWidget(ButtonGetListaMesaje);
    groupLayout->addStretch();
    // The days group box is hidden, so ButtonGetListaMesajeClick cannot be reached from its button
    // while the box stays hidden.
    GroupBoxListaMsj->hide();

    cxGridListaMesaje = new platform::ui::DataGrid(this);
    named(cxGridListaMesaje, "cxGridListaMesaje");
    std::vector<GridColumn> listColumns = {
        {"data_creare", "data_creare"}, {"cif", "cif"}, {"id", "id"},
        {"detalii", "detalii"},         {"tip", "tip"}, {"id_solicitare", "index_incarcare"}};
    // Each pair is a base width and a sample text; fittedColumnWidth takes them with the column's
    // caption to set the width, and the list has one pair per column, in column order.
    const std::pair<int, const char*> listSizes[] = {{100, "202403011030"},    {80, "41801234"},
                                                     {90, "3000000000"},       {520, ""},
                                                     {120, "FACTURA PRIMITA"}, {100, "5000000000"}};
    // Indexes listSizes by the column position, so the two arrays must keep the same length and
    // order.
    for (size_t c = 0; c < listColumns.size(); ++c)
        listColumns[c].width =
            fittedColumnWidth(*cxGridListaMesaje, listSizes[c].first, listColumns[c].caption,
                              QString::fromLatin1(listSizes[c].second));
    // The upper grid is bound to the screen's own table dsListaMesaje, which is not shared with
    // the other form.
    cxGridListaMesaje->setTable(&dsListaMesaje, std::move(listColumns));
    cxGridListaMesaje->setNavigatorButtons(
        platform::ui::GridNavigator::First | platform::ui::GridNavigator::Prior |
        platform::ui::GridNavigator::Next | platform::ui::GridNavigator::Last);

    Memo1 = new QPlainTextEdit(this);
    named(Memo1, "Memo1");
    Memo1->setAccessibleName(QStringLiteral("Jurnal"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFixedHeight(90);

    auto* storedTitle = new QLabel(QStringLiteral("XML facturi furnizori"), this);
    storedTitle->setFont(bold);
    cxDateEditIncep = new QDateEdit(this);
    named(cxDateEditIncep, "cxDateEditIncep");
    cxDateEditSfarsit = new QDateEdit(this);
    named(cxDateEditSfarsit, "cxDateEditSfarsit");
    for (auto* d : {cxDateEditIncep, cxDateEditSfarsit}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    ButtonCauta = button("ButtonCauta", "Cauta");
    ButtonVeziXml = button("ButtonVeziXml", "Vezi XML");
    ButtonXmlToPDF = button("ButtonXmlToPDF", "Vezi PDF XML");
    ButtonDescZip = button("ButtonDescZip", "Descarca fisier zip");
    ButtonScrieUnuInQOR = button("ButtonScrieUnuInQOR", "Importa factura curenta in QOR");
    ButtonMarcheazaInsQor = button("ButtonMarcheazaInsQor", "Marcheaza factura ca fiind inserata");
    ButtonScrieTotInQOR = button("ButtonScrieTotInQOR", "Importa toate facturile in QOR");
    ButtonExport = button("ButtonExport", "Export Grid");

    cxGridFurnMsg = new platform::ui::DataGrid(this);
    named(cxGridFurnMsg, "cxGridFurnMsg");
    // The one column the twins show differently: the certificate screen's creation time is a date
    // editor with its format, the token screen's a read-only multi-line text.
    GridColumn created{"msg_data_creare_d", "data_creare", Format::DateTime};
    // Only the token screen turns the creation time into read-only multi-line text; every other
    // column is the same on both screens.
    if (mode == legacy_invoices::AccessMode::OAuth) {
        created.format = Format::Text;
        created.memo = true;
    }
    std::vector<GridColumn> storedColumns = {created,
                                             {"msg_id", "id"},
                                             {"msg_cif", "cif"},
                                             {"msg_index_incarcare", "index_incarcare"},
                                             {"data_doc_xml", "data_doc_xml", Format::Date},
                                             {"partener_xml", "partener_xml"},
                                             {"nr_doc_xml", "nr_doc_xml"},
                                             {"tip_doc_xml", "tip_doc_xml"},
                                             {"err_xml", "err_xml"},
                                             {"msg_detalii", "detalii"},
                                             {"msg_tip", "tip"},
                                             {"msg_xml", "xml"},
                                             {"data_ins_qor", "data_ins_qor", Format::DateTime},
                                             {"err_ins_qor", "err_ins_qor"}};
    // One base width and sample text per stored column, in the same order as storedColumns; adding
    // a column needs a matching entry here.
    const std::pair<int, const char*> storedSizes[] = {{130, "0000-00-00 00:00:00"},
                                                       {90, "3000000000"},
                                                       {80, "41801234"},
                                                       {100, "5000000000"},
                                                       {90, "00.00.0000"},
                                                       {190, ""},
                                                       {90, "XXX000000"},
                                                       {80, "CreditNote"},
                                                       {120, ""},
                                                       {200, ""},
                                                       {120, "FACTURA PRIMITA"},
                                                       {120, ""},
                                                       {130, "00.00.0000 00:00:00"},
                                                       {220, ""}};
    for (size_t c = 0; c < storedColumns.size(); ++c)
        storedColumns[c].width =
            fittedColumnWidth(*cxGridFurnMsg, storedSizes[c].first, storedColumns[c].caption,
                              QString::fromLatin1(storedSizes[c].second));
    cxGridFurnMsg->setQuery(&dm.dsAnafFurnMsg, std::move(storedColumns));
    // Deleting from the grid is off because the rows belong to the shared stored query.
    cxGridFurnMsg->setAllowDelete(false);
    cxGridFurnMsg->setNavigatorButtons(
        platform::ui::GridNavigator::First | platform::ui::GridNavigator::Prior |
        platform::ui::GridNavigator::Next | platform::ui::GridNavigator::Last |
        platform::ui::GridNavigator::Refresh);
    // Refresh reruns the shared query only if it is open, then reloads the other live forms'
    // grids, because they show the same rows.
    cxGridFurnMsg->onRefresh = [this] {
        if (dm_.dsAnafFurnMsg.isOpen()) dm_.dsAnafFurnMsg.refresh();
        for (auto* form : liveForms())
            if (form != this) form->cxGridFurnMsg->reload();  // this grid reloads by itself
    };
    cxDBMemo1 = new QPlainTextEdit(this);
    named(cxDBMemo1, "cxDBMemo1");
    cxDBMemo1->setAccessibleName(QStringLiteral("err_ins_qor"));
    cxDBMemo1->setFixedHeight(60);
    // The memo under the grid shows the err_ins_qor text of the current stored row.
    cxGridFurnMsg->bindMemo(cxDBMemo1, "err_ins_qor", false);

    auto* top = new QHBoxLayout;
    top->addWidget(title);
    top->addStretch();
    top->addWidget(LabelMediu);
    top->addWidget(ComboBoxMediu);
    top->addWidget(Label3);
    auto* listRow = new QHBoxLayout;
    auto* startLabel = new QLabel(QStringLiteral("Data inceput"), this);
    startLabel->setBuddy(cxDateEditListaMesajeStartTime);
    auto* endLabel = new QLabel(QStringLiteral("Data sfarsit"), this);
    endLabel->setBuddy(cxDateEditListaMesajeEndTime);
    listRow->addWidget(startLabel);
    listRow->addWidget(cxDateEditListaMesajeStartTime);
    listRow->addWidget(endLabel);
    listRow->addWidget(cxDateEditListaMesajeEndTime);
    listRow->addWidget(ButtonGetListaMesajePag);
    listRow->addWidget(ButtonDescarcaMesaj);
    listRow->addWidget(ButtonDescarcaMesajToate);
    listRow->addStretch();
    auto* storedBar = new QHBoxLayout;
    storedBar->addWidget(storedTitle);
    auto* incepLabel = new QLabel(QStringLiteral("Data inceput"), this);
    incepLabel->setBuddy(cxDateEditIncep);
    auto* sfarsitLabel = new QLabel(QStringLiteral("Data sfarsit"), this);
    sfarsitLabel->setBuddy(cxDateEditSfarsit);
    storedBar->addSpacing(16);
    storedBar->addWidget(incepLabel);
    storedBar->addWidget(cxDateEditIncep);
    storedBar->addWidget(sfarsitLabel);
    storedBar->addWidget(cxDateEditSfarsit);
    // The stored-list bar carries the search dates that ButtonCautaClick, the grid note and export
    // all read.
    storedBar->addStretch();
    // Two rows: one would make the screen wider than a 1024 x 768 desk.
    auto* buttons = new QHBoxLayout;
    for (auto* b : {ButtonCauta, ButtonVeziXml, ButtonXmlToPDF, ButtonDescZip, ButtonExport})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* importButtons = new QHBoxLayout;
    for (auto* b : {ButtonScrieUnuInQOR, ButtonMarcheazaInsQor, ButtonScrieTotInQOR})
        importButtons->addWidget(b);
    importButtons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(listRow);
    layout->addWidget(GroupBoxListaMsj);
    layout->addWidget(cxGridListaMesaje, 1);
    layout->addWidget(Memo1);
    layout->addLayout(storedBar);
    layout->addLayout(buttons);
    layout->addLayout(importButtons);
    layout->addWidget(cxGridFurnMsg, 1);
    layout->addWidget(cxDBMemo1);

    // Set once: the list period is the operator's from then on.
    cxDateEditListaMesajeStartTime->setDateTime(QDateTime(today().addDays(-60), QTime(0, 0)));
    cxDateEditListaMesajeEndTime->setDateTime(nowLocal());
    // The search period covers the last 30 days up to today; showEvent sets it again on each real
    // showing.
    cxDateEditIncep->setDate(today().addDays(-30));
    cxDateEditSfarsit->setDate(today());

    // Wraps each handler in runGuarded, so an exception a handler throws goes to runGuarded
    // instead of out of the Qt slot.
    auto on = [this](QPushButton* b, void (TfSupplierInvoicesForm::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { platform::ui::runGuarded(this, [&] { (this->*handler)(); }); });
    };
    on(ButtonGetListaMesajePag, &TfSupplierInvoicesForm::ButtonGetListaMesajePagClick);
    on(ButtonGetListaMesaje, &TfSupplierInvoicesForm::ButtonGetListaMesajeClick);
    on(ButtonDescarcaMesajToate, &TfSupplierInvoicesForm::ButtonDescarcaMesajToateClick);
    on(ButtonDescarcaMesaj, &TfSupplierInvoicesForm::ButtonDescarcaMesajClick);
    on(ButtonCauta, &TfSupplierInvoicesForm::ButtonCautaClick);
    on(ButtonVeziXml, &TfSupplierInvoicesForm::ButtonVeziXmlClick);
    on(ButtonXmlToPDF, &TfSupplierInvoicesForm::ButtonXmlToPDFClick);
    on(ButtonDescZip, &TfSupplierInvoicesForm::ButtonDescZipClick);
    on(ButtonScrieUnuInQOR, &TfSupplierInvoicesForm::ButtonScrieUnuInQORClick);
    on(ButtonMarcheazaInsQor, &TfSupplierInvoicesForm::ButtonMarcheazaInsQorClick);
    on(ButtonScrieTotInQOR, &TfSupplierInvoicesForm::ButtonScrieTotInQORClick);
    on(ButtonExport, &TfSupplierInvoicesForm::ButtonExportClick);
    connect(Label3, &QLabel::linkActivated, this,
            [this] { platform::ui::runGuarded(this, [&] { Label3Click(); }); });
    // Changing either search date updates the grid note, so a list from another period is flagged
    // until the operator searches again.
    for (auto* edit : {cxDateEditIncep, cxDateEditSfarsit})
        connect(edit, &QDateEdit::dateChanged, this, [this] { showWhetherStoredListMatches(); });

    // Registers this form last, once every grid exists, because storedChanged and onRefresh reach
    // into other forms' grids.
    liveForms().push_back(this);
}

TfSupplierInvoicesForm::~TfSupplierInvoicesForm() {
    auto& forms = liveForms();
    // Removes every entry for this form, so storedChanged never touches a destroyed form.
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
}

QString TfSupplierInvoicesForm::helpUrl() {
    // A non-empty environment value takes precedence over any README path.
    const char* configured = std::getenv("TARVELO_HELP_URL");
    if (configured && *configured) return QString::fromUtf8(configured);
    // Installed, the README is under share/doc/tarvelo beside the program's bin; run from a build,
    // the source tree's. Always an absolute address: a relative one opens nothing.
    const QString installed =
        QDir(QCoreApplication::applicationDirPath())
            .absoluteFilePath(QStringLiteral("../share/doc/tarvelo/README.md"));
    QString readme = QDir::cleanPath(installed);
    // The installed README is tried first, then the one the build names.
    if (!QFileInfo::exists(readme)) readme = QStringLiteral(TARVELO_SOURCE_README);
    // If neither file exists, the installed path is kept, so the address shown on failure is where
    // the file is expected.
    if (readme.isEmpty() || !QFileInfo::exists(readme)) readme = QDir::cleanPath(installed);
    QUrl url = QUrl::fromLocalFile(readme);
    // Points into the README at the section on the legacy supplier invoice screens.
    url.setFragment(QStringLiteral("the-legacy-supplier-invoice-screens"));
    return url.toString();
}

void TfSupplierInvoicesForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A restored minimised window arrives as a spontaneous show event: only a real showing resets.
    if (event->spontaneous()) return;
    // The search period is set again to the last 30 days each time the screen is really shown.
    cxDateEditIncep->setDate(today().addDays(-30));
    cxDateEditSfarsit->setDate(today());
    // The stored list shown is read again for the new period.
    if (dm_.dsAnafFurnMsg.isOpen())
        platform::ui::runGuarded(this, [&] { ButtonCautaClick(); });
    else
        cxGridFurnMsg->reload();  // the twin may have changed the shared rows meanwhile
}

// Reloads and updates the note on every live form, this one included, because all of them show
// dm.dsAnafFurnMsg.
void TfSupplierInvoicesForm::storedChanged() {
    for (auto* form : liveForms()) {
        form->cxGridFurnMsg->reload();
        form->showWhetherStoredListMatches();
    }
}

// A closed query counts as matching, so no note appears before the first search; otherwise both
// date parameters must equal the shown dates.
bool TfSupplierInvoicesForm::storedListMatchesPeriod() const {
    const auto& q = dm_.dsAnafFurnMsg;
    return !q.isOpen() ||
           (q.param("pDataIncep") == platform::pg::Value(toDate(cxDateEditIncep->date())) &&
            q.param("pDataSfarsit") == platform::pg::Value(toDate(cxDateEditSfarsit->date())));
}

void TfSupplierInvoicesForm::showWhetherStoredListMatches() {
    // An empty note clears it; otherwise the grid asks the operator to press search.
    cxGridFurnMsg->setInfoNote(storedListMatchesPeriod()
                                   ? QString()
                                   : QString::fromLatin1(ListScreenActions::kPressSearch));
}

// Source row of the current stored-grid row, given to work_ for the one-invoice actions.
int TfSupplierInvoicesForm::storedRow() const { return cxGridFurnMsg->currentSourceRow(); }

// Lists the messages from the start to the end time set in the two editors.
void TfSupplierInvoicesForm::ButtonGetListaMesajePagClick() {
    MemoLog log(Memo1);
    try {
        work_.listByPeriod(dsListaMesaje, ComboBoxMediu->currentText().toStdString(),
                           toLocal(cxDateEditListaMesajeStartTime->dateTime()),
                           toLocal(cxDateEditListaMesajeEndTime->dateTime()), log);
    } catch (...) {
        // The grid is reloaded before the rethrow, so rows listed before the failure are shown.
        cxGridListaMesaje->reload();  // the pages listed before the error stay shown
        throw;
    }
    cxGridListaMesaje->reload();
    // Runs only after a successful listing, and goes on to download everything listed.
    finishList();
}

void TfSupplierInvoicesForm::ButtonGetListaMesajeClick() {
    MemoLog log(Memo1);
    bool listed = false;
    try {
        // Lists by the day count in the combo box; a false result skips the download step.
        listed = work_.listByDays(dsListaMesaje, ComboBoxMediu->currentText().toStdString(),
                                  ComboBoxNrZile->currentText().toStdString(), log);
    } catch (...) {
        cxGridListaMesaje->reload();
        throw;
    }
    cxGridListaMesaje->reload();
    if (listed) finishList();
}

// With no current row, or a current row without an id, it only logs that there are no messages;
// otherwise the download of all listed messages starts.
void TfSupplierInvoicesForm::finishList() {
    const int row = cxGridListaMesaje->currentSourceRow();
    if (row < 0 || dsListaMesaje.value(row, "id").empty()) {
        Memo1->appendPlainText(QString::fromLatin1(legacy_invoices::kNoMessages));
        return;
    }
    ButtonDescarcaMesajToateClick();
}

void TfSupplierInvoicesForm::ButtonDescarcaMesajToateClick() {
    // Moves to the first row before the messages are gathered, so the grid starts at the top of
    // the list.
    cxGridListaMesaje->setCurrentViewRow(0);
    // The messages are taken in the grid's order under its filter before the first download.
    std::vector<SpvMessage> messages;
    // Gathers the visible rows in view order, so a filter on the grid limits what is downloaded.
    for (int row : cxGridListaMesaje->rowsInViewOrder())
        messages.push_back(legacy_invoices::messageAt(dsListaMesaje, row));
    MemoLog log(Memo1);
    // The stored search dates are given to the download as its default period.
    work_.setDefaultPeriod(toDate(cxDateEditIncep->date()), toDate(cxDateEditSfarsit->date()));
    {
        // Actions stay off only inside this block, so they are back on before storedChanged
        // reloads the grids, even after a failure.
        screen_parts::ActionsOff off(this);
        try {
            work_.downloadAll(ComboBoxMediu->currentText().toStdString(), messages, log);
        } catch (...) {
            // Messages saved before a failure still show before the error is reported.
            storedChanged();
            throw;
        }
    }
    storedChanged();
}

void TfSupplierInvoicesForm::ButtonDescarcaMesajClick() {
    const int row = cxGridListaMesaje->currentSourceRow();
    // A message without an id cannot be downloaded, so the handler stops here with an error.
    if (row < 0 || dsListaMesaje.value(row, "id").empty())
        throw std::runtime_error(legacy_invoices::kNoIdMessage);
    const SpvMessage message = legacy_invoices::messageAt(dsListaMesaje, row);
    // The file name offered is the message index plus .zip, passed through checkedFileName.
    const QString proposed = QString::fromStdString(checkedFileName(message.index + ".zip"));
    const QString file = platform::ui::dialogs().saveFileName(
        this, QStringLiteral("Descarca mesaj in fisier zip"), proposed, QStringLiteral("*.zip"));
    // An empty name means the dialog was cancelled, and nothing is downloaded.
    if (file.isEmpty()) return;
    MemoLog log(Memo1);
    work_.downloadToFile(ComboBoxMediu->currentText().toStdString(), message, file.toStdString(),
                         log);
}

void TfSupplierInvoicesForm::ButtonCautaClick() {
    try {
        work_.search(toDate(cxDateEditIncep->date()), toDate(cxDateEditSfarsit->date()));
    } catch (...) {
        storedChanged();
        throw;
    }
    storedChanged();
}

void TfSupplierInvoicesForm::ButtonVeziXmlClick() {
    const int row = storedRow();
    // The XML is fetched before anything is written, so a row without XML fails before any file or
    // folder is made.
    const std::string xml = work_.xmlOf(row);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString path =
        QDir(folder).filePath(QString::fromStdString(checkedFileName(work_.indexOf(row) + ".xml")));
    // The file holds a fixed three-byte prefix, the XML, and a CRLF line end.
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += QByteArray::fromStdString(xml);
    bytes += "\r\n";
    // writeFile replaces any earlier copy under the same name, so viewing the same row again
    // reuses one path.
    writeFile(path, bytes);
    platform::ui::openOrSayWhere(this, path);
}

void TfSupplierInvoicesForm::ButtonXmlToPDFClick() {
    const std::string file = work_.renderPdf(storedRow());
    platform::ui::openOrSayWhere(this, QString::fromStdString(file));
}

void TfSupplierInvoicesForm::ButtonDescZipClick() {
    Memo1->clear();
    const int row = storedRow();
    // The zip is read before the save dialog, so a row without one fails before the operator is
    // asked for a path.
    const auto zip = work_.zipOf(row);
    const QString proposed = QString::fromStdString(checkedFileName(work_.indexOf(row) + ".zip"));
    const QString path = platform::ui::dialogs().saveFileName(
        this, QStringLiteral("Descarca fisier zip"), proposed, QStringLiteral("*.zip"));
    if (path.isEmpty()) return;
    // The zip's bytes are copied unchanged into the chosen file.
    writeFile(path, QByteArray(reinterpret_cast<const char*>(zip.data()),
                               static_cast<qsizetype>(zip.size())));
    Memo1->appendPlainText(QStringLiteral("S-a descarcat fisierul in ") + path);
}

void TfSupplierInvoicesForm::ButtonScrieUnuInQORClick() {
    Memo1->clear();
    try {
        work_.importOne(storedRow());
    } catch (...) {
        // Both paths reload, because the import can record a result on the row before it fails.
        storedChanged();  // the row shows what the function recorded, then the error comes
        throw;
    }
    storedChanged();
}

void TfSupplierInvoicesForm::ButtonMarcheazaInsQorClick() {
    Memo1->clear();
    // Unlike the import handlers, a failed mark skips the reload, so the grids show the rows as
    // they were.
    work_.mark(storedRow());
    storedChanged();
}

void TfSupplierInvoicesForm::ButtonScrieTotInQORClick() {
    // Any answer other than Yes, Cancel included, returns without importing.
    if (platform::ui::dialogs().ask(
            this, QStringLiteral("Sunteti sigur ca doriti importul tuturor facturilor?"),
            {platform::ui::Answer::Yes, platform::ui::Answer::Cancel}) != platform::ui::Answer::Yes)
        return;
    Memo1->clear();
    try {
        // Imports every invoice; the grids are reloaded whether it ends or fails.
        work_.importAll();
    } catch (...) {
        storedChanged();
        throw;
    }
    storedChanged();
}

void TfSupplierInvoicesForm::ButtonExportClick() {
    // Refuses to export a list searched for another period than the dates now shown.
    if (!storedListMatchesPeriod()) throw std::runtime_error(ListScreenActions::kNotOfPeriod);
    const QString proposed =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QStringLiteral("FacturiElectroniceFurnizori.xlsx"));
    const QString path = platform::ui::dialogs().saveFileName(this, QStringLiteral("Export Grid"),
                                                              proposed, QStringLiteral("*.xlsx"));
    if (path.isEmpty()) return;
    // Exports the stored grid as shown into the chosen workbook.
    platform::ui::exportGridToXlsx(*cxGridFurnMsg, path);
    platform::ui::dialogs().showMessage(this,
                                        QStringLiteral("Fisierul a fost exportat in ") + path);
}

void TfSupplierInvoicesForm::Label3Click() {
    const QString url = helpUrl();
    // If the shell cannot open the address, the address is shown in a message so the operator can
    // open it by hand.
    if (!platform::ui::shell().open(url))
        platform::ui::dialogs().showMessage(
            this, QStringLiteral("Documentatia nu a putut fi deschisa. Se afla la:\n") + url);
}
