// The two older supplier-invoice screens offscreen, against the sandbox database and the stand-in
// over HTTPS: the list by period and by days, the downloads, the stored-message actions, and each
// twin keeping to its own access mode whatever the application's flag says.
#include <unistd.h>

#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <fstream>
#include <optional>
#include <set>

#include "data/seal_verdicts.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "screens/u_fSupplierInvoices.h"
#include "support/retrieval_fixture.h"
#include "support/scripted_ui.h"
#include "support/small_file_system.h"
#include "support/test_helpers.h"

namespace {

// Faults are matched by request path, so this value aims a fault at the paged list and leaves the
// day-based list and the downloads alone.
const std::string kListPath = "/prod/FCTEL/rest/listaMesajePaginatieFactura";

// Returns the page value of each paged-list request, in log order. Everything after "pagina=" (7
// characters) is taken, so ".../listaMesajePaginatieFactura?...&pagina=3" gives "3" only while
// pagina is the query's last parameter.
std::vector<std::string> listPages(const nlohmann::json& requests) {
    std::vector<std::string> pages;
    for (const auto& r : requests) {
        const std::string target = r["target"];
        // The position is found before the path test, and the npos check covers targets that carry
        // no page parameter.
        const auto at = target.find("pagina=");
        if (target.find("listaMesajePaginatieFactura") != std::string::npos &&
            at != std::string::npos)
            pages.push_back(target.substr(at + 7));
    }
    return pages;
}

// The ids downloaded, in the order asked.
std::vector<std::string> downloadedIds(const nlohmann::json& requests) {
    // The id is the rest of the target after "descarcare?id=", which is 14 characters long.
    // Duplicates are kept, so callers can compare a set against the size to prove that each
    // message was fetched once.
    std::vector<std::string> ids;
    for (const auto& r : requests) {
        const std::string target = r["target"];
        const auto at = target.find("descarcare?id=");
        if (at != std::string::npos) ids.push_back(target.substr(at + 14));
    }
    return ids;
}

// Empty pieces are dropped, so a cleared memo gives an empty list and a trailing newline adds no
// line.
QStringList memoLines(const QPlainTextEdit* memo) {
    return memo->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// The bool from startsWith adds 0 or 1 for each line.
int linesStartingWith(const QPlainTextEdit* memo, const QString& start) {
    int n = 0;
    for (const auto& l : memoLines(memo)) n += l.startsWith(start);
    return n;
}

// Every request of the run went to the role of the screen's mode, with that mode's credentials.
void expectMode(const nlohmann::json& requests, bool api) {
    // An empty log would otherwise pass every check below without proving anything.
    QVERIFY(!requests.empty());
    for (const auto& r : requests) {
        const std::string role = r["role"];
        // Requests made with these two roles are left out of the mode check.
        if (role == "timeapi" || role == "worldtimeapi") continue;
        if (api) {
            // API mode needs the "api" role and exactly this bearer header on every other request.
            QCOMPARE(role, std::string("api"));
            QCOMPARE(std::string(r["headers"].value("Authorization", "")),
                     std::string("Bearer demo-access-token"));
        } else {
            // Certificate mode allows the cert or public role, and the request may carry no
            // Authorization header at all.
            QVERIFY2(role == "cert" || role == "public", role.c_str());
            QVERIFY(!r["headers"].contains("Authorization"));
        }
    }
}

// Gives the date n days back as eight digits, yyyyMMdd. Stored creation times begin with this
// fixed-width form, so string comparisons in SQL follow date order, and a time such as "0900" can
// be appended to it.
std::string day(int daysAgo) {
    return QDate::currentDate().addDays(-daysAgo).toString("yyyyMMdd").toStdString();
}

}  // namespace

// Each test slot gets a fresh scripted UI from init. The two raw pointers below point into it and
// are valid only until cleanup resets it.
class LegacyScreensTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::ScriptedUi> ui;
    // Non-owning pointer. It is reassigned in init and dangles after cleanup.
    platform::ui::ScriptedDialogs* dialogs = nullptr;
    platform::ui::RecordingShell* shell = nullptr;

    // The supplier invoices of the whole mailbox, as one big page lists them.
    static std::set<std::string> supplierIds(testsupport::RetrievalFixture& f) {
        // A page size of 1000 puts the whole mailbox on one page, so the reference set does not
        // depend on the paging that the screens walk.
        f.standin.setPageSize(1000);
        auto table = legacy_invoices::messageListTable();
        const auto& now = platform::time::localNow();
        // Lists 61 days up to now for this cif and converts the result with the "Furn" filter into
        // a fresh message table. The result is the expected supplier ids.
        TfProcAnaf::ListaMesajeToDs(
            f.anaf->GetListaMesajeCuPag("prod", now - std::chrono::days(61), now, "41801234", "1")
                .content,
            "Furn", table);
        std::set<std::string> ids;
        for (int r = 0; r < table.rowCount(); ++r) ids.insert(table.value(r, "id"));
        return ids;
    }
    static std::set<std::string> listedIds(const TfSupplierInvoicesForm& s) {
        std::set<std::string> ids;
        for (int r = 0; r < s.dsListaMesaje.rowCount(); ++r) {
            // A row of any other type adds a marker string, so the set can never equal a set made
            // only of supplier ids.
            if (s.dsListaMesaje.value(r, "tip") != "FACTURA PRIMITA") ids.insert("not supplier");
            ids.insert(s.dsListaMesaje.value(r, "id"));
        }
        return ids;
    }
    static void selectStored(TfSupplierInvoicesForm& s, TdmCon& dm, const std::string& id) {
        // The rows live in the data module's shared dataset, so both twin screens see the same
        // rows and the same current row.
        const auto& q = dm.dsAnafFurnMsg;
        for (int r = 0; r < q.rowCount(); ++r)
            if (q.row(r)[static_cast<size_t>(q.columnIndex("msg_id"))].asString() == id) {
                // Selection is by source row, which stays correct however the grid is sorted or
                // filtered. QVERIFY and QFAIL return only from this helper, and the calling test
                // goes on.
                QVERIFY(s.cxGridFurnMsg->setCurrentSourceRow(r));
                return;
            }
        QFAIL(("no stored row " + id).c_str());
    }

  private slots:
    void init() {
        // A fresh scripted UI means that recorded dialogs, queued answers and opened files never
        // carry over between tests.
        ui = std::make_unique<testsupport::ScriptedUi>();
        dialogs = ui->dialogs;
        shell = ui->shell;
        // The last argument, 1, overwrites any value already set, so each test writes its files
        // under the temp directory.
        setenv("TARVELO_COMMON_DATA_DIR", (QDir::tempPath() + "/tarvelo-pdf").toUtf8().constData(),
               1);
    }
    // Destroys the scripted UI. dialogs and shell are not cleared and must not be used until the
    // next init.
    void cleanup() { ui.reset(); }

    void threePagesThenEachInvoiceOnceEachTwinInItsOwnMode() {
        testsupport::StandinOptions options;
        options.messages = 40;
        // Forty messages at 15 per page make pages of 15, 15 and 10.
        options.pageSize = 15;  // three pages
        testsupport::RetrievalFixture f(options);

        // the certificate screen while the application is in OAuth mode
        f.db.dm->glUseAnafAPI = true;
        // The application flag asks for OAuth, but the certificate screen is expected to ignore
        // it.
        TfSupplierInvoices cert(*f.db.dm, *f.anaf);
        cert.show();
        cert.ButtonGetListaMesajePag->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        auto requests = f.standin.requests();
        // The walk asks for the pages in order and asks for each one only once.
        QCOMPARE(listPages(requests), (std::vector<std::string>{"1", "2", "3"}));
        const auto listed = listedIds(cert);
        const auto downloaded = downloadedIds(requests);
        QCOMPARE(std::set<std::string>(downloaded.begin(), downloaded.end()), listed);
        // Equal sets plus equal sizes mean that no id was downloaded twice.
        QCOMPARE(downloaded.size(), listed.size());  // each once
        QCOMPARE(cert.cxGridListaMesaje->visibleRowCount(), static_cast<int>(listed.size()));
        QCOMPARE(linesStartingWith(cert.Memo1, "S-a preluat mesajul. Id="),
                 static_cast<int>(listed.size()));
        // Each listed invoice is stored once in the supplier table. The table for all messages
        // must stay empty.
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"),
                 std::to_string(listed.size()));
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"), std::string("0"));
        expectMode(requests, false);
        // Certificate requests carry the client certificate with this serial.
        for (const auto& r : requests)
            if (r["role"] == "cert")
                QCOMPARE(std::string(r["client_cert_serial"]), std::string("7A3F0001"));
        // the lower grid was opened on the stored rows of the last 30 days
        QVERIFY(f.db.dm->dsAnafFurnMsg.isOpen());
        // The lower grid is expected to hold the stored rows created on or after the day 30 days
        // back. The string comparison holds because stored times begin with yyyyMMdd.
        QCOMPARE(cert.cxGridFurnMsg->visibleRowCount(),
                 std::stoi(f.db.erp.scalar(
                     "SELECT count(*) FROM anaf_e_fact_furn_msg WHERE msg_data_creare >= '" +
                     day(30) + "'")));

        // the OAuth screen while the application is in certificate mode: one new invoice is stored
        // and named, the ones stored already are refused by their key and say nothing
        f.db.dm->glUseAnafAPI = false;
        // addMessages returns the new entries. Only the first id is kept, as the one invoice that
        // is not yet stored.
        const std::string fresh = f.standin.addMessages(1)[0]["id"];
        TfSupplierInvoicesApi api(*f.db.dm, *f.anaf);
        api.show();
        // Clearing the log makes the checks below cover only the OAuth screen's run.
        f.standin.clearLog();
        api.ButtonGetListaMesajePag->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        requests = f.standin.requests();
        expectMode(requests, true);
        QCOMPARE(listPages(requests), (std::vector<std::string>{"1", "2", "3"}));
        // The OAuth screen downloads every listed invoice again, plus the new one. The rows
        // already stored are refused by their key without writing to the memo, so only the new id
        // is logged.
        QCOMPARE(downloadedIds(requests).size(), listed.size() + 1);
        QCOMPARE(memoLines(api.Memo1),
                 QStringList{QString::fromStdString("S-a preluat mesajul. Id=" + fresh)});
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"),
                 std::to_string(listed.size() + 1));
        // the twin shows the shared rows too
        QCOMPARE(cert.cxGridFurnMsg->visibleRowCount(), api.cxGridFurnMsg->visibleRowCount());

        // The listing made with one large page, minus the new message, must match what the
        // three-page walk found. This shows that the walk skipped nothing.
        auto all = supplierIds(f);
        all.erase(fresh);
        QCOMPARE(listed, all);
    }

    void eroareEmptyListsAndNullMembersStopOrPassAsTheyShould() {
        testsupport::StandinOptions options;
        options.messages = 40;
        options.pageSize = 15;
        testsupport::RetrievalFixture f(options);
        TfSupplierInvoices s(*f.db.dm, *f.anaf);
        s.show();

        // "eroare" on page 1
        f.standin.fault({{"path", kListPath}, {"eroare", "Serviciu indisponibil"}});
        s.ButtonGetListaMesajePag->click();
        // The error dialog shows the member as "eroare=" followed by its text.
        QCOMPARE(dialogs->errors(), QStringList{"eroare=Serviciu indisponibil"});
        QCOMPARE(s.cxGridListaMesaje->visibleRowCount(), 0);
        QVERIFY(downloadedIds(f.standin.requests()).empty());

        // "eroare" on page 2: the rows of page 1 stay, nothing is downloaded
        f.standin.clearLog();
        // The assertion on the pages below expects the queued faults to be used one per matching
        // request. Page 1 is only delayed, and page 2 gets the error.
        f.standin.fault({{"path", kListPath}, {"delayMs", 1}});
        f.standin.fault({{"path", kListPath}, {"eroare", "Pagina indisponibila"}});
        s.ButtonGetListaMesajePag->click();
        QCOMPARE(dialogs->errors().last(), QStringLiteral("eroare=Pagina indisponibila"));
        QCOMPARE(listPages(f.standin.requests()), (std::vector<std::string>{"1", "2"}));
        // The rows already shown from page 1 are kept, but no download starts and nothing is
        // stored.
        QVERIFY(s.cxGridListaMesaje->visibleRowCount() > 0);
        QVERIFY(downloadedIds(f.standin.requests()).empty());
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"), std::string("0"));

        // a first page refused by its status ends the walk; nothing listed
        f.standin.clearLog();
        s.Memo1->clear();
        // A status of 500 on page 1 logs the status and then the no-messages line, and stops the
        // walk after one request.
        f.standin.fault({{"path", kListPath}, {"status", 500}, {"body", "{}"}});
        s.ButtonGetListaMesajePag->click();
        QCOMPARE(memoLines(s.Memo1), (QStringList{"StatusCode=500", "Nu sunt mesaje..."}));
        QCOMPARE(listPages(f.standin.requests()), std::vector<std::string>{"1"});

        // a list of sent invoices only: nothing for this screen
        f.standin.clearLog();
        s.Memo1->clear();
        // A single page whose only entry is a sent invoice. The screen keeps only received ones,
        // so it lists nothing and downloads nothing.
        const nlohmann::json sent = {{"numar_total_pagini", 1},
                                     {"mesaje",
                                      {{{"data_creare", "202403011030"},
                                        {"cif", "41801234"},
                                        {"id_solicitare", "5001"},
                                        {"detalii", "Factura trimisa"},
                                        {"tip", "FACTURA TRIMISA"},
                                        {"id", "3000000001"}}}}};
        f.standin.fault({{"path", kListPath}, {"body", sent.dump()}});
        s.ButtonGetListaMesajePag->click();
        QCOMPARE(memoLines(s.Memo1), QStringList{"Nu sunt mesaje..."});
        QVERIFY(downloadedIds(f.standin.requests()).empty());
        // Kept so that the next case can prove it raised no new error dialog.
        const int errorsBefore = static_cast<int>(dialogs->errors().size());

        // an entry with a null member is listed with the empty text, downloaded and stored
        auto entry = f.standin.addMessages(1)[0];
        entry["detalii"] = nullptr;
        // The page count is given as the text "1", so the screen must accept text as well as a
        // number here.
        const nlohmann::json withNull = {{"numar_total_pagini", "1"}, {"mesaje", {entry}}};
        f.standin.clearLog();
        f.standin.fault({{"path", kListPath}, {"body", withNull.dump()}});
        s.ButtonGetListaMesajePag->click();
        QCOMPARE(static_cast<int>(dialogs->errors().size()), errorsBefore);
        QCOMPARE(s.dsListaMesaje.rowCount(), 1);
        // The null member is listed as an empty string and stored as empty text.
        QCOMPARE(s.dsListaMesaje.value(0, "detalii"), std::string());
        QCOMPARE(downloadedIds(f.standin.requests()),
                 std::vector<std::string>{std::string(entry["id"])});
        QCOMPARE(f.db.erp.scalar("SELECT msg_detalii FROM anaf_e_fact_furn_msg WHERE msg_id = $1",
                                 {std::string(entry["id"])}),
                 std::string());
    }

    void theFilterLimitsTheDownloadAndTheListByDaysAppends() {
        // The default fixture serves 60 messages on one page.
        testsupport::RetrievalFixture f;  // 60 messages on one page
        TfSupplierInvoicesApi s(*f.db.dm, *f.anaf);
        s.show();
        // The OAuth screen hides the list group, the download-all button and the environment
        // combo, and keeps the environment at prod.
        QVERIFY(!s.GroupBoxListaMsj->isVisible());
        QVERIFY(!s.ButtonDescarcaMesajToate->isVisible());
        QVERIFY(!s.ComboBoxMediu->isVisible());
        QCOMPARE(s.ComboBoxMediu->currentText(), QStringLiteral("prod"));
        QCOMPARE(s.ComboBoxNrZile->currentText(), QStringLiteral("1"));

        s.ComboBoxNrZile->setCurrentText(QStringLiteral("60"));
        s.ButtonGetListaMesaje->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        const int listed = s.dsListaMesaje.rowCount();
        QVERIFY(listed > 1);
        // The day count and the cif are sent as query parameters in this order.
        QVERIFY(f.standin.requests()[0]["target"].get<std::string>().find("zile=60&cif=41801234") !=
                std::string::npos);
        // Listing by days downloads each listed row once.
        QCOMPARE(static_cast<int>(downloadedIds(f.standin.requests()).size()), listed);

        // filtered to one row, the download covers that row alone
        const std::string id = s.dsListaMesaje.value(1, "id");
        // The stored rows are deleted so that the filtered download below stores its one row
        // again.
        f.db.erp.exec("DELETE FROM anaf_e_fact_furn_msg");
        f.standin.clearLog();
        // Download-all walks only the rows the filter leaves visible, so only this id is fetched.
        s.cxGridListaMesaje->setColumnFilter("id", QString::fromStdString(id));
        QCOMPARE(s.cxGridListaMesaje->visibleRowCount(), 1);
        s.ButtonDescarcaMesajToate->click();
        QCOMPARE(downloadedIds(f.standin.requests()), std::vector<std::string>{id});
        QCOMPARE(memoLines(s.Memo1),
                 QStringList{QString::fromStdString("S-a preluat mesajul. Id=" + id)});
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"), std::string("1"));

        // the list by days appends; a refused status gives its three lines
        s.cxGridListaMesaje->clearFilters();
        // Listing again without clearing the dataset appends, so the row count doubles: 60 days of
        // rows become 2 × listed.
        f.db.erp.exec("DELETE FROM anaf_e_fact_furn_msg");
        s.ButtonGetListaMesaje->click();
        QCOMPARE(s.dsListaMesaje.rowCount(), 2 * listed);
        s.Memo1->clear();
        f.standin.clearLog();
        // The fault aims at the day-based list path, not at the paged one.
        f.standin.fault({{"path", "/prod/FCTEL/rest/listaMesajeFactura"},
                         {"status", 500},
                         {"body", "{\"x\":1}"}});
        s.ButtonGetListaMesaje->click();
        // A refused status logs three lines: the code, the status text, and the raw body after
        // "ListaMesaje=".
        const QStringList lines = memoLines(s.Memo1);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("StatusCode=500"));
        QVERIFY(lines[1].startsWith("StatusText="));
        QCOMPARE(lines[2], QStringLiteral("ListaMesaje={\"x\":1}"));
        QVERIFY(downloadedIds(f.standin.requests()).empty());
    }

    void oneMessageToAFileAndCancelledDialogsCallNothing() {
        testsupport::StandinOptions options;
        options.messages = 10;
        testsupport::RetrievalFixture f(options);
        TfSupplierInvoices s(*f.db.dm, *f.anaf);
        s.show();

        // dates: the list period set at creation, the stored period on each showing
        const QDate today = QDate::currentDate();
        // The list period is set once when the screen is created: from midnight 60 days back to
        // about now.
        QCOMPARE(s.cxDateEditListaMesajeStartTime->dateTime(),
                 QDateTime(today.addDays(-60), QTime(0, 0)));
        QVERIFY(qAbs(s.cxDateEditListaMesajeEndTime->dateTime().secsTo(
                    QDateTime::currentDateTime())) < 120);
        // The stored period is reset on every show to the last 30 days. The hide and show below
        // prove that it resets while the list period keeps its edit.
        QCOMPARE(s.cxDateEditIncep->date(), today.addDays(-30));
        QCOMPARE(s.cxDateEditSfarsit->date(), today);
        s.cxDateEditIncep->setDate(today.addDays(-2));
        s.cxDateEditListaMesajeStartTime->setDateTime(QDateTime(today.addDays(-5), QTime(1, 0)));
        s.hide();
        s.show();
        QCOMPARE(s.cxDateEditIncep->date(), today.addDays(-30));
        QCOMPARE(s.cxDateEditListaMesajeStartTime->dateTime(),
                 QDateTime(today.addDays(-5), QTime(1, 0)));

        // no listed message: refused before any dialog
        s.ButtonDescarcaMesaj->click();
        QCOMPARE(
            dialogs->errors(),
            QStringList{"Id mesaj este null (trebuie sa aveti mesaje in tabela \"Lista Mesaje\")"});
        QVERIFY(f.standin.requests().empty());

        // The period is widened back to 60 days so that the list finds the messages.
        s.cxDateEditListaMesajeStartTime->setDateTime(QDateTime(today.addDays(-60), QTime(0, 0)));
        s.ButtonGetListaMesajePag->click();
        QVERIFY(s.dsListaMesaje.rowCount() > 0);
        // The stored rows are cleared so that the check below can show that a download to a file
        // stores nothing.
        f.db.erp.exec("DELETE FROM anaf_e_fact_furn_msg");
        f.standin.clearLog();

        // The view row is mapped to a source row because view order can differ from dataset order.
        s.cxGridListaMesaje->setCurrentViewRow(0);
        const int row = s.cxGridListaMesaje->currentSourceRow();
        const std::string index = s.dsListaMesaje.value(row, "id_solicitare");
        // No file name is queued, so the save dialog returns none. The click counts as cancelled
        // and sends no request.
        s.ButtonDescarcaMesaj->click();  // cancelled
        QVERIFY(f.standin.requests().empty());
        QCOMPARE(dialogs->shown.last().kind, QStringLiteral("save"));
        // The proposed name is the row's id_solicitare followed by ".zip".
        QCOMPARE(dialogs->shown.last().proposed, QString::fromStdString(index + ".zip"));

        // The process id keeps the file name apart from other runs sharing the temp directory.
        const QString file = QDir::tempPath() + "/legacy-" + QString::number(getpid()) + ".zip";
        dialogs->fileNames << file;
        s.Memo1->clear();
        s.ButtonDescarcaMesaj->click();
        QCOMPARE(memoLines(s.Memo1), QStringList{"S-a preluat fisierul \"" + file + "\""});
        // The saved archive must hold a non-empty entry named after the same id_solicitare with
        // ".xml".
        QVERIFY(!testsupport::zipEntry(file.toStdString(), index + ".xml").empty());
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"), std::string("0"));
        QFile::remove(file);

        // import of all: Cancel calls nothing
        f.db.erp.exec(
            "INSERT INTO anaf_e_fact_furn_msg (msg_data_creare, msg_id, msg_tip, msg_xml)"
            " VALUES ($1, '1', 'FACTURA PRIMITA', '<Other/>')",
            {day(1) + "0900"});
        // No answer is queued, so the confirmation is declined and neither import column may
        // change.
        s.ButtonScrieTotInQOR->click();
        QCOMPARE(dialogs->shown.last().text,
                 QStringLiteral("Sunteti sigur ca doriti importul tuturor facturilor?"));
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"
                                 " WHERE err_ins_qor IS NOT NULL OR data_ins_qor IS NOT NULL"),
                 std::string("0"));
        // A queued Yes lets the import run, and it records an error on the one row.
        dialogs->answers << platform::ui::Answer::Yes;
        s.ButtonScrieTotInQOR->click();
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"
                                 " WHERE err_ins_qor IS NOT NULL"),
                 std::string("1"));

        // "Help" opens the README's section on these screens
        s.Label3->linkActivated(QStringLiteral("help"));
        QCOMPARE(shell->opened.size(), 1);
        QVERIFY(shell->opened[0].endsWith("#the-legacy-supplier-invoice-screens"));
        const QUrl help(shell->opened[0]);  // an absolute address of a file that is there
        QVERIFY2(help.isLocalFile() && QFileInfo::exists(help.toLocalFile()),
                 qPrintable(shell->opened[0]));
        // a desk that cannot open it says where it is
        shell->programs = false;
        s.Label3->linkActivated(QStringLiteral("help"));
        QCOMPARE(dialogs->messages().last(),
                 "Documentatia nu a putut fi deschisa. Se afla la:\n" + shell->opened[1]);
    }

    void storedInvoicesPdfXmlZipImportAndMark() {
        testsupport::RetrievalFixture f;
        // The sample invoice is read from the source tree. An empty read would hide every later
        // check, so it is rejected at once.
        const std::string invoice =
            testsupport::readFile(std::string(TARVELO_SOURCE_DIR) + "/tests/data/eInvoice_ex.xml");
        QVERIFY(!invoice.empty());
        // Four rows, one for each outcome: a valid received invoice, a sent one, one without XML,
        // and one whose document type cannot be found.
        const struct {
            const char* id;
            const char* tip;
            std::optional<std::string> xml;
        } rows[] = {{"1", "FACTURA PRIMITA", invoice},
                    {"2", "FACTURA TRIMISA", invoice},
                    {"3", "FACTURA PRIMITA", std::nullopt},
                    {"4", "FACTURA PRIMITA", "<Other/>"}};
        // Each row's time is the date two days back followed by "100" and the id, so id "1" gets
        // yyyyMMdd1001. Its index is "90" followed by the id, giving "901". Every row stores the
        // same four-byte archive, and the XML is NULL when absent.
        for (const auto& r : rows)
            f.db.erp.exec(
                "INSERT INTO anaf_e_fact_furn_msg (msg_data_creare, msg_id, msg_tip, "
                "msg_index_incarcare, msg_xml, msg_zip) VALUES ($1, $2, $3, $4, $5, "
                "'\\x504b0304')",
                {day(2) + "100" + r.id, r.id, r.tip, std::string("90") + r.id,
                 r.xml ? platform::pg::Value(*r.xml) : platform::pg::Value()});

        f.db.dm->glUseAnafAPI = true;
        TfSupplierInvoices cert(*f.db.dm, *f.anaf);
        TfSupplierInvoicesApi api(*f.db.dm, *f.anaf);
        cert.show();
        api.show();
        // Before a search has loaded rows, the PDF button asks for "Cauta" to be pressed first.
        cert.ButtonXmlToPDF->click();
        QCOMPARE(dialogs->errors(), QStringList{"Apasati butonul \"Cauta\"."});

        cert.ButtonCauta->click();
        QCOMPARE(cert.cxGridFurnMsg->visibleRowCount(), 4);
        QCOMPARE(api.cxGridFurnMsg->visibleRowCount(), 4);  // the shared rows, on both
        // the checks in their order, none of them calling ANAF
        const std::pair<std::string, QString> refused[] = {
            {"2", "tip mesaj trebuie sa fie \"FACTURA PRIMITA\""},
            {"3", "XML ANAF necompletat"},
            {"4", "Nu se poate deduce tipul de document"}};
        for (const auto& [id, text] : refused) {
            selectStored(cert, *f.db.dm, id);
            cert.ButtonXmlToPDF->click();
            QCOMPARE(dialogs->errors().last(), text);
        }
        QVERIFY(f.standin.requests().empty());

        // each twin renders through its own mode
        selectStored(cert, *f.db.dm, "1");
        cert.ButtonXmlToPDF->click();
        // The PDF is named after the row's upload index, "901".
        QVERIFY(shell->opened.last().endsWith("901.pdf"));
        expectMode(f.standin.requests(), false);
        QVERIFY(f.standin.requests()[0]["path"].get<std::string>().find("/transformare/FACT1") !=
                std::string::npos);
        // The flag now points to certificate mode, so the OAuth twin proves that it still uses its
        // own mode.
        f.db.dm->glUseAnafAPI = false;
        f.standin.clearLog();
        selectStored(api, *f.db.dm, "1");
        api.ButtonXmlToPDF->click();
        expectMode(f.standin.requests(), true);
        // Both renders add no error, and the count stays at the three refusals plus the early
        // "Cauta" prompt.
        QCOMPARE(static_cast<int>(dialogs->errors().size()), 4);

        // XML and ZIP of the current row
        cert.ButtonVeziXml->click();
        QFile xml(shell->opened.last());
        QVERIFY(shell->opened.last().endsWith("901.xml"));
        QVERIFY(xml.open(QIODevice::ReadOnly));
        QCOMPARE(xml.readAll(),
                 QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(invoice) + "\r\n");
        cert.Memo1->setPlainText(QStringLiteral("old line"));
        // Even a cancelled ZIP download clears the memo first.
        cert.ButtonDescZip->click();  // cancelled: only the log was cleared
        QCOMPARE(cert.Memo1->toPlainText(), QString());
        const QString zip = QDir::tempPath() + "/legacy-zip-" + QString::number(getpid()) + ".zip";
        dialogs->fileNames << zip;
        cert.ButtonDescZip->click();
        QCOMPARE(memoLines(cert.Memo1), QStringList{"S-a descarcat fisierul in " + zip});
        // The saved file holds exactly the four bytes stored in msg_zip.
        QCOMPARE(testsupport::readFile(zip.toStdString()), std::string("PK\x03\x04"));
        QFile::remove(zip);

        // an archive that cannot be read shows no ANAF seal: refused, the reason in the row
        cert.ButtonScrieUnuInQOR->click();
        QVERIFY2(
            cert.cxDBMemo1->toPlainText().startsWith(
                "Factura nu se importa: sigiliul ANAF este invalid (arhiva nu poate fi citita"),
            qPrintable(cert.cxDBMemo1->toPlainText()));
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM doc WHERE sursa LIKE 'SPV %/1'"),
                 std::string("0"));
        // the operator looked at it and marked it "verificat manual" on the import screen
        data::SealVerdicts(f.db.dm->conQor).markManual(day(2) + "1001", "1", "ana.popescu");

        // import the current invoice; again, and the function's refusal shows in the row
        cert.ButtonScrieUnuInQOR->click();
        QVERIFY(!f.db.erp.scalar("SELECT data_ins_qor FROM anaf_e_fact_furn_msg WHERE msg_id='1'")
                     .empty());
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM doc WHERE sursa LIKE 'SPV %/1'"),
                 std::string("1"));
        // A second import is refused. Both twins show the refusal because their memos read the
        // same shared row.
        cert.ButtonScrieUnuInQOR->click();
        QVERIFY(cert.cxDBMemo1->toPlainText().startsWith("Factura este deja importata in QOR"));
        QVERIFY(api.cxDBMemo1->toPlainText().startsWith("Factura este deja importata in QOR"));
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM doc WHERE sursa LIKE 'SPV %/1'"),
                 std::string("1"));

        // mark another one; the grid shows the mark
        selectStored(api, *f.db.dm, "3");
        // Marking sets data_ins_qor, and the grid keeps row 3 as current with the new value.
        api.ButtonMarcheazaInsQor->click();
        QVERIFY(!f.db.erp.scalar("SELECT data_ins_qor FROM anaf_e_fact_furn_msg WHERE msg_id='3'")
                     .empty());
        QVERIFY(!api.cxGridFurnMsg->currentValue("data_ins_qor").isNull());
        QCOMPARE(api.cxGridFurnMsg->currentValue("msg_id").asString(), std::string("3"));

        // export of the lower grid
        const QString xlsx = QDir::tempPath() + "/legacy-" + QString::number(getpid()) + ".xlsx";
        // The last dialog shown is the confirmation message, so the save dialog is the
        // second-to-last one. Its proposed path ends with the fixed export name.
        dialogs->fileNames << xlsx;
        cert.ButtonExport->click();
        QVERIFY(dialogs->shown[dialogs->shown.size() - 2].proposed.endsWith(
            "/FacturiElectroniceFurnizori.xlsx"));
        QCOMPARE(dialogs->messages().last(), "Fisierul a fost exportat in " + xlsx);
        QVERIFY(QFile::exists(xlsx));
        QFile::remove(xlsx);
        QVERIFY2(static_cast<int>(dialogs->errors().size()) == 4,
                 qPrintable(dialogs->errors().join('|')));

        // the row's ZIP on a full disk: the system's reason, the earlier file as it was
        testsupport::SmallFileSystem disk;
        // Without root the mount fails and the rest of the test is skipped.
        if (!disk.mounted()) QSKIP("a small file system needs root to mount; skipped");
        const auto full = disk.root() / "legacy.zip";
        // A file already exists at the target. Then the disk is filled to zero free bytes.
        std::ofstream(full) << "earlier";
        disk.fillLeaving(0);
        dialogs->fileNames << QString::fromStdString(full.string());
        cert.ButtonDescZip->click();
        // The failure adds exactly one error that carries the system's out-of-space text.
        QVERIFY2(dialogs->errors().size() == 5 &&
                     dialogs->errors().last().contains(QStringLiteral("No space left on device")),
                 qPrintable(dialogs->errors().join('|')));
        // The earlier file keeps its content, and no other name is left in the directory.
        QCOMPARE(testsupport::readFile(full), std::string("earlier"));
        QCOMPARE(disk.otherNames(), std::string("legacy.zip"));
    }
};

// QTEST_MAIN builds the application and runs each private slot with init and cleanup around it.
// The moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(LegacyScreensTest)
#include "legacy_screens_test.moc"
