// The SPV message viewer and the send-message screen offscreen, against the sandbox database and
// the stand-in: the side and the period of the list, the actions on an empty list, the message
// to SPV for the current row and every outcome of sending it.
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "screens/u_fVizualizareMesajeDinSPV.h"
#include "screens/u_feFactTrimiteMesaj.h"
#include "support/accessibility.h"
#include "support/retrieval_fixture.h"
#include "support/scripted_ui.h"

using platform::pg::Value;

// Each test gets a new ScriptedUi, database fixture and pair of screens from init, and cleanup
// destroys them. The QTemporaryDir member lives as long as the test object, so all tests share it.
class ViewerScreenTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::ScriptedUi> ui;
    // Borrowed from `ui`; only valid while `ui` is alive.
    platform::ui::ScriptedDialogs* dialogs = nullptr;
    platform::ui::RecordingShell* shell = nullptr;
    std::unique_ptr<testsupport::RetrievalFixture> f;
    // The viewer holds a reference to this send screen, and both refer to the fixture's data
    // module. That is why cleanup destroys viewer, send screen and fixture in that order.
    std::unique_ptr<TfeFactTrimiteMesaj> send;
    std::unique_ptr<TfVizualizareMesajeDinSPV> screen;
    // The save dialogs are told to pick files in this folder, so the tests can check exactly what
    // was written.
    QTemporaryDir folder;

    // Inserts one message row. `creare` is YYYYMMDDhhmm text, the XML is the id wrapped in an
    // Invoice element, and the zip column gets a fixed four-byte value.
    void store(const std::string& creare, const std::string& id, const std::string& tip,
               const std::string& index) {
        f->db.erp.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip,"
            " msg_index_incarcare, msg_factura_xml, msg_zip) VALUES ($1, $2, $3, $4,"
            " '<Invoice>' || $2 || '</Invoice>', '\\x504b0304')",
            {Value(creare), Value(id), Value(tip), Value(index)});
    }
    // Sets the side field directly rather than through the combo, so a test can pass text that is
    // not a valid side.
    void search(const char* side, const QDate& from, const QDate& to) {
        screen->msgClFurn = side;
        screen->cxDateEditIncep->setDate(from);
        screen->cxDateEditSfarsit->setDate(to);
        screen->ButtonCauta->click();
    }
    // Maps each grid row, in the order it is shown, to its dataset row and reads msg_id. For the
    // rows stored in init the order comes out newest first.
    QStringList listed() const {
        QStringList ids;
        for (int row : screen->cxGrid1->rowsInViewOrder())
            ids << QString::fromStdString(
                screen->dsAnafEfactMsgToate
                    .row(
                        row)[static_cast<size_t>(screen->dsAnafEfactMsgToate.columnIndex("msg_id"))]
                    .asString());
        return ids;
    }
    QStringList lines(QPlainTextEdit* memo) const {
        const QString text = memo->toPlainText();
        // Splitting an empty string would give one empty line, so an empty memo returns no lines.
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // Clicks "Trimite mesaj in SPV" and runs `whileShown` inside the modal send screen, which it
    // then closes.
    bool sendFromViewer(const std::function<void()>& whileShown) {
        bool ran = false;
        // Captures locals by reference, which holds only because the timer fires inside the click,
        // before this function returns.
        QTimer::singleShot(0, this, [&] {
            ran = true;
            whileShown();
            send->close();
        });
        screen->ButtonTrimiteMesaj->click();
        return ran;
    }

  private slots:
    // Seven rows are stored: one per type inside the period, plus one a minute before it and one
    // on the following day.
    void init() {
        ui = std::make_unique<testsupport::ScriptedUi>();
        dialogs = ui->dialogs;
        shell = ui->shell;
        f = std::make_unique<testsupport::RetrievalFixture>();
        // every type inside 2024-03-01..05, and the edges of that period
        store("202402292359", "10", "FACTURA PRIMITA", "900");
        store("202403010000", "11", "FACTURA PRIMITA", "901");
        store("202403021000", "12", "FACTURA TRIMISA", "5000100001");
        store("202403031000", "13", "ERORI FACTURA", "5000100002");
        store("202403041000", "14", "MESAJ CUMPARATOR PRIMIT", "5000100003");
        store("202403052359", "15", "MESAJ CUMPARATOR TRANSMIS", "905");
        // 00:00 on the 6th is the first minute after a period ending on the 5th.
        store("202403060000", "16", "FACTURA PRIMITA", "906");
        // Built before the viewer because the viewer keeps a reference to it.
        send = std::make_unique<TfeFactTrimiteMesaj>(*f->db.dm, *f->anaf);
        screen = std::make_unique<TfVizualizareMesajeDinSPV>(*f->db.dm, *send);
        screen->show();
    }
    void cleanup() {
        screen.reset();
        send.reset();
        f.reset();
        ui.reset();
    }

    // The supplier side (Furn) lists FACTURA PRIMITA and MESAJ CUMPARATOR TRANSMIS. The client
    // side (Cl) lists FACTURA TRIMISA, ERORI FACTURA and MESAJ CUMPARATOR PRIMIT. For 1–5 March,
    // Furn gives 15 (23:59 on the 5th) and 11 (00:00 on the 1st). It leaves out 10 (23:59 on the
    // 29th) and 16 (00:00 on the 6th).
    void eachSideListsItsOwnTypesAndBothEndDaysWhole() {
        search("Furn", QDate(2024, 3, 1), QDate(2024, 3, 5));
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        // 00:00 of the first day and 23:59 of the last are in; a minute outside either is not
        QCOMPARE(listed(), (QStringList{"15", "11"}));
        search("Cl", QDate(2024, 3, 1), QDate(2024, 3, 5));
        QCOMPARE(listed(), (QStringList{"14", "13", "12"}));
        QCOMPARE(screen->cxGrid1->currentValue("data_doc_qor").isNull(), false);  // 5000100001..
        search("furn", QDate(2024, 3, 1), QDate(2024, 3, 6));  // not a side: the types stay
        QCOMPARE(listed(), (QStringList{"14", "13", "12"}));
        // A one-day period still takes the whole day, so 16, stored at 00:00 on the 6th, is found.
        search("Furn", QDate(2024, 3, 6), QDate(2024, 3, 6));
        QCOMPARE(listed(), QStringList{"16"});
        // a database whose schema has no seal verdicts yet says which command to run
        f->db.erp.exec("UPDATE tarvelo.versiune_schema SET versiune = 3");
        search("Furn", QDate(2024, 3, 1), QDate(2024, 3, 5));
        // Exactly one error, naming the command that upgrades the database.
        QVERIFY2(dialogs->errors().size() == 1 &&
                     dialogs->errors().first().contains(QLatin1String("tarvelo-anaf upgrade-db")),
                 qPrintable(dialogs->errors().join('|')));
    }

    // The switch between the two sides, kept between showings, and what a person reads of each
    // kind of message under the grid.
    void theSellersSideListsItsTypesAndShowsWhatEachMessageSays() {
        // Gives rows 12, 13 and 14 real content: an invoice with supplier, customer, number, date
        // and total, an error report with two Error elements, and a buyer's text.
        f->db.erp.exec(
            "UPDATE anaf_e_fact_msg_toate SET msg_factura_xml = CASE msg_id"
            " WHEN '12' THEN '<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:"
            "Invoice-2\" xmlns:cbc=\"c\" xmlns:cac=\"a\"><cbc:ID>FV-12</cbc:ID>"
            "<cbc:IssueDate>2024-03-02</cbc:IssueDate>"
            "<cbc:DocumentCurrencyCode>EUR</"
            "cbc:DocumentCurrencyCode><cac:AccountingSupplierParty><cac:Party>"
            "<cac:PartyLegalEntity><cbc:RegistrationName>Noi SRL</cbc:RegistrationName>"
            "</cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty>"
            "<cac:AccountingCustomerParty><cac:Party><cac:PartyName><cbc:Name>Client SRL"
            "</cbc:Name></cac:PartyName></cac:Party></cac:AccountingCustomerParty>"
            "<cac:LegalMonetaryTotal><cbc:PayableAmount currencyID=\"EUR\">1190.50"
            "</cbc:PayableAmount></cac:LegalMonetaryTotal></Invoice>'"
            " WHEN '13' THEN '<header xmlns=\"mfp:anaf:dgti:efactura:mesajEroriFactuta:v1\">"
            "<Error errorMessage=\"E: [BR-RO-010] numarul facturii\"/>"
            "<Error errorMessage=\"E: [BR-CO-15] total gresit\"/></header>'"
            " WHEN '14' THEN '<mesaj xmlns=\"x\"><text>Va rugam stornati factura.</text></mesaj>'"
            " END WHERE msg_id IN ('12', '13', '14')");
        screen->msgClFurn = "Furn";  // as the menu opens it
        screen->close();
        screen->show();
        // Side Furn shows as the combo entry with this text.
        QCOMPARE(screen->ComboParte->currentText(), QStringLiteral("Facturi primite"));
        screen->cxDateEditIncep->setDate(QDate(2024, 3, 1));
        screen->cxDateEditSfarsit->setDate(QDate(2024, 3, 5));
        screen->ButtonCauta->click();
        QCOMPARE(listed(), (QStringList{"15", "11"}));
        // setCurrentIndex does not emit `activated`, which Qt sends only for user choices. The
        // signal is emitted by hand to act as the operator's pick.
        screen->ComboParte->setCurrentIndex(1);
        emit screen->ComboParte->activated(1);
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        QCOMPARE(listed(), (QStringList{"14", "13", "12"}));
        // View rows 0, 1 and 2 are messages 14, 13 and 12, in the list order checked just above.
        const struct {
            int row;
            QString details;
        } cases[] = {
            {0, "Va rugam stornati factura."},
            {1, "E: [BR-RO-010] numarul facturii\nE: [BR-CO-15] total gresit"},
            {2,
             "Furnizor: Noi SRL\nCumparator: Client SRL\nNumar: FV-12\nData: 02.03.2024\n"
             "De plata: 1,190.50 EUR"},
        };
        for (const auto& c : cases) {
            screen->cxGrid1->setCurrentViewRow(c.row);
            QCOMPARE(screen->MemoDetalii->toPlainText(), c.details);
            // only an invoice has a PDF to show
            QCOMPARE(screen->ButtonVeziPdf->isEnabled(), c.row == 2);
        }
        // a sent invoice not derived into the list is named from its XML, by its buyer
        screen->cxGrid1->setCurrentViewRow(2);
        QVERIFY(sendFromViewer([&] {
            QCOMPARE(send->Label1->text(),
                     QStringLiteral("Mesaj pentru factura FV-12 din 02.03.2024, Client SRL, "
                                    "1,190.50 EUR (index incarcare = 5000100001)"));
        }));
        // a desk without a program for the file says where it was written
        shell->programs = false;
        // With no program registered, the shell still records the path it was asked to open. The
        // message quotes kNoProgramFor followed by that path, and the file exists there.
        screen->ButtonVeziXml->click();
        QCOMPARE(shell->opened.size(), 1);
        QCOMPARE(dialogs->messages().last(),
                 QLatin1String(platform::ui::kNoProgramFor) + shell->opened[0]);
        QVERIFY(QFile::exists(shell->opened[0]));
        // the operator's side stays when the menu shows the screen again
        screen->close();
        screen->msgClFurn = "Furn";
        screen->show();
        // msgClFurn was set to Furn, but the combo keeps the sellers' side chosen earlier.
        QCOMPARE(screen->ComboParte->currentText(), QStringLiteral("Facturi trimise si erori"));
        screen->ButtonCauta->click();
        QCOMPARE(listed(), (QStringList{"14", "13", "12"}));
    }

    // Searching first puts rows in the grid, so its controls are checked in their filled state
    // too. unnamedInteractive lists every interactive child without an accessible name.
    void aScreenReaderNamesEveryControl() {
        screen->show();
        search("Furn", QDate(2024, 3, 1), QDate(2024, 3, 5));
        const QStringList unnamed = testsupport::unnamedInteractive(screen.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('|')));
        QCOMPARE(screen->cxDateEditIncep->accessibleName(), QStringLiteral("Data inceput"));
        QCOMPARE(screen->cxDateEditSfarsit->accessibleName(), QStringLiteral("Data sfarsit"));
    }

    void everyActionOnAnEmptyListSaysSoAndOpensNothingButTheExport() {
        const QString noRows = QStringLiteral("Nu aveti inregistrari.");
        // Pass 0 runs before any search. Pass 1 searches January, which has no stored rows.
        for (int pass = 0; pass < 2; ++pass) {  // before the first search, then an empty period
            if (pass == 1) search("Furn", QDate(2024, 1, 1), QDate(2024, 1, 31));
            dialogs->shown.clear();
            // A file name is queued in case an action asks where to save. `shown` then holds only
            // the four errors, so no save dialog was opened.
            dialogs->fileNames << folder.filePath("x.zip");
            for (auto* b : {screen->ButtonVeziXml, screen->ButtonVeziPdf, screen->ButtonDescZip,
                            screen->ButtonTrimiteMesaj})
                b->click();
            QCOMPARE(dialogs->errors(), (QStringList{noRows, noRows, noRows, noRows}));
            QCOMPARE(dialogs->shown.size(), 4);
            QVERIFY(shell->opened.isEmpty());
            QVERIFY(!send->isVisible());
            QVERIFY(f->standin.requests().empty());
            // The name was not used, so it is dropped before the next pass.
            dialogs->fileNames.clear();
        }
        // The export has no such rule: an empty list gives a sheet of captions.
        dialogs->shown.clear();
        // Given without an extension; the message below shows the export adds .xlsx.
        dialogs->fileNames << folder.filePath("lista");
        screen->ButtonExport->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        QCOMPARE(dialogs->shown.first().proposed,
                 QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                     .filePath("ExportFacturiElectronice.xlsx"));
        QCOMPARE(dialogs->messages(),
                 QStringList{"Fisierul a fost exportat in " + folder.filePath("lista.xlsx")});
        QVERIFY(QFile::exists(folder.filePath("lista.xlsx")));
    }

    // Before any search the period is the last seven days up to today. It is set only once, so
    // after close and show the searched dates remain.
    void thePeriodIsSetOnceAndTheZipDialogOpensWhereItWasLeft() {
        const QDate today = QDate::currentDate();
        QCOMPARE(screen->cxDateEditIncep->date(), today.addDays(-7));
        QCOMPARE(screen->cxDateEditSfarsit->date(), today);
        search("Cl", QDate(2024, 3, 1), QDate(2024, 3, 5));
        screen->close();
        screen->show();
        QCOMPARE(screen->cxDateEditIncep->date(), QDate(2024, 3, 1));
        QCOMPARE(screen->cxDateEditSfarsit->date(), QDate(2024, 3, 5));

        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Row 14 has upload index 5000100003. The first save dialog proposes that index as a zip
        // name in Documents.
        screen->cxGrid1->setCurrentViewRow(0);  // 14
        dialogs->fileNames << folder.filePath("prima.zip");
        screen->ButtonDescZip->click();
        screen->cxGrid1->setCurrentViewRow(2);  // 12
        // An empty name stands for a cancelled dialog.
        dialogs->fileNames << QString();        // cancelled: nothing written, nothing said
        screen->ButtonDescZip->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        QCOMPARE(dialogs->shown[0].proposed, QDir(documents).filePath("5000100003.zip"));
        // shown[1] is the success message of the first download. The second save dialog, shown[2],
        // proposes the folder the first file went to, named after row 12's index.
        QCOMPARE(dialogs->shown[2].proposed, folder.filePath("5000100001.zip"));
        QCOMPARE(dialogs->messages(),
                 QStringList{"S-a descarcat fisierul in " + folder.filePath("prima.zip")});
        // Only the first download exists; the cancelled one wrote nothing.
        QCOMPARE(QDir(folder.path()).entryList({"*.zip"}, QDir::Files), QStringList{"prima.zip"});
    }

    void sendingAMessageOpensTheSendScreenModallyForTheCurrentRow() {
        // Here the customer name is in PartyLegalEntity/RegistrationName rather than PartyName,
        // and the heading still finds it.
        f->db.erp.exec(
            "UPDATE anaf_e_fact_msg_toate SET msg_factura_xml = '<Invoice xmlns:cbc=\"c\" "
            "xmlns:cac=\"a\"><cbc:ID>FV-12</cbc:ID><cbc:IssueDate>2024-03-02</cbc:IssueDate>"
            "<cbc:DocumentCurrencyCode>RON</cbc:DocumentCurrencyCode>"
            "<cac:AccountingCustomerParty><cac:Party><cac:PartyLegalEntity><cbc:RegistrationName>"
            "Client SRL</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party>"
            "</cac:AccountingCustomerParty><cac:LegalMonetaryTotal><cbc:PayableAmount "
            "currencyID=\"RON\">1190.50</cbc:PayableAmount></cac:LegalMonetaryTotal></Invoice>' "
            "WHERE msg_id = '12'");
        search("Cl", QDate(2024, 3, 1), QDate(2024, 3, 5));
        screen->cxGrid1->setCurrentViewRow(2);  // 12: a sent invoice, uploaded as 5000100001
        // With API mode on, the request goes out with the "api" role checked below.
        f->db.dm->glUseAnafAPI = true;
        // Cleared so that exactly the one send is counted.
        f->standin.clearLog();
        QString answer;
        QVERIFY(sendFromViewer([&] {
            QVERIFY(send->isVisible() && send->isModal());
            QCOMPARE(send->Label1->text(),
                     QStringLiteral("Mesaj pentru factura FV-12 din 02.03.2024, Client SRL, "
                                    "1,190.50 RON (index incarcare = 5000100001)"));
            send->Memo1->setPlainText(QStringLiteral("Cantitatea difera.\nVa rugam stornati."));
            send->Button1->click();
            // Read while the send screen is open, because closing it empties the memos, as the
            // last test shows.
            answer = send->Memo3->toPlainText();
            QCOMPARE(send->Memo1->toPlainText(),
                     QStringLiteral("Cantitatea difera.\nVa rugam stornati."));  // kept
        }));
        // what happened, then the answer as ANAF wrote it, its own line breaks included
        QVERIFY2(answer.startsWith(QStringLiteral("Mesajul a fost primit de ANAF, index incarcare "
                                                  "5100000")),
                 qPrintable(answer));
        QVERIFY2(answer.contains(QStringLiteral(".\nRaspuns ANAF = <?xml")), qPrintable(answer));
        QVERIFY(answer.contains(QStringLiteral("ExecutionStatus=\"0\"")));
        QCOMPARE(answer.count(QStringLiteral("Raspuns ANAF")), 1);
        QVERIFY(!answer.contains(QStringLiteral("Eroare")));
        const auto requests = f->standin.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(std::string(requests[0]["role"]), std::string("api"));
        QCOMPARE(std::string(requests[0]["target"]),
                 std::string("/prod/FCTEL/rest/upload?standard=RASP&cif=41801234"));
        // The memo's line break goes out as CRLF in the request body.
        QVERIFY(std::string(requests[0]["body"]).find("Cantitatea difera.\r\nVa rugam stornati.") !=
                std::string::npos);

        // A second message about the same invoice the same day is asked about first.
        f->standin.clearLog();
        QVERIFY(sendFromViewer([&] {
            send->Memo1->setPlainText(QStringLiteral("Revenim."));
            // The first click asks whether to send another message, gets No, and sends nothing, so
            // Memo3 stays empty. The second click gets Yes and sends. That gives one request.
            dialogs->answers << platform::ui::Answer::No;
            send->Button1->click();
            QVERIFY(send->Memo3->toPlainText().isEmpty());
            dialogs->answers << platform::ui::Answer::Yes;
            send->Button1->click();
        }));
        QCOMPARE(f->standin.requests().size(), size_t(1));
        // The question quotes the earliest send for this index, as HH24:MI in Bucharest time.
        const QString sentAt = QString::fromStdString(f->db.erp.scalar(
            "SELECT to_char(min(trimis_la) AT TIME ZONE 'Europe/Bucharest', 'HH24:MI') FROM "
            "tarvelo.mesaje_trimise WHERE index_incarcare = '5000100001'"));
        QCOMPARE(dialogs->shown.first().text,
                 "Ati trimis deja un mesaj pentru aceasta factura azi la " + sentAt +
                     ". Trimiteti inca unul?");
        // Two stored sends: the first one and the one confirmed with Yes. The refused attempt
        // stored nothing.
        QCOMPARE(f->db.erp.scalar("SELECT count(*) FROM tarvelo.mesaje_trimise"), std::string("2"));
        // yesterday's message is not asked about
        f->db.erp.exec(
            "UPDATE tarvelo.mesaje_trimise SET trimis_la = trimis_la - interval '1 day'");
        dialogs->shown.clear();
        QVERIFY(sendFromViewer([&] {
            send->Memo1->setPlainText(QStringLiteral("A treia zi."));
            send->Button1->click();
        }));
        QVERIFY(dialogs->shown.isEmpty());

        // Reopened for another row: empty boxes, the new index in the heading. Any type may be
        // answered.
        screen->cxGrid1->setCurrentViewRow(0);  // 14: a buyer's message
        QVERIFY(sendFromViewer([&] {
            QCOMPARE(send->Label1->text(),
                     QStringLiteral("Mesaj pentru index incarcare = 5000100003"));
            QVERIFY(send->Memo1->toPlainText().isEmpty());
            QVERIFY(send->Memo3->toPlainText().isEmpty());
        }));
        // The helper closed the send screen.
        QVERIFY(!send->isVisible());
        QVERIFY(dialogs->errors().isEmpty());
    }

    void eachOutcomeOfTheSendIsLinesOfTheAnswerLog() {
        // The send screen is used directly here, without the viewer, with its index set by hand.
        send->pIndexIncarcare = "5000100002";
        send->show();
        send->Memo1->setPlainText(QStringLiteral("Factura dubla."));
        // a refusal with status 500
        f->standin.fault({{"path", "/prod/FCTEL/rest/upload"},
                          {"status", 500},
                          {"body", "eroare interna"},
                          {"contentType", "text/plain"}});
        send->Button1->click();
        QCOMPARE(lines(send->Memo3),
                 (QStringList{"Mesajul nu a fost trimis: ANAF a raspuns cu eroarea http 500.",
                              "Eroare http ANAF, StatusCode=500", "Raspuns ANAF =eroare interna"}));
        // API mode has not been switched on in this test, so the send went in certificate mode.
        QCOMPARE(std::string(f->standin.lastRequest()["role"]), std::string("cert"));
        // ANAF's refusal in its answer
        f->standin.outcome({{"call", "FCTEL/upload"},
                            {"result", "refused"},
                            {"errorMessage", "Mesajul nu poate fi preluat"}});
        send->Button1->click();
        QCOMPARE(lines(send->Memo3).first(),
                 QStringLiteral("Mesajul nu a fost primit de ANAF: Mesajul nu poate fi preluat"));
        // an empty message, refused before any request, then one that goes: the refusal does not
        // stay beside the accepted message
        send->pIndexIncarcare = "5000100001";
        // An empty message is refused before any request is made.
        send->Memo1->clear();
        send->Button1->click();
        QVERIFY2(send->Memo3->toPlainText().contains(QStringLiteral("Mesajul este gol")),
                 qPrintable(send->Memo3->toPlainText()));
        send->Memo1->setPlainText(QStringLiteral("Factura dubla."));
        // Only the first line is checked: it reports success, and the earlier refusal line is
        // gone.
        send->Button1->click();
        QVERIFY(!send->Memo3->toPlainText().contains(QStringLiteral("Mesajul este gol")));
        QVERIFY(lines(send->Memo3).first().startsWith(QStringLiteral("Mesajul a fost primit")));
        // OAuth mode for an operator without access to the service: no error box
        f->db.dm->glUseAnafAPI = true;
        f->db.dm->glUser = "ion.ionescu";
        // 5000100001 already got a message today at the previous click, so the repeat question is
        // asked and answered Yes.
        dialogs->answers << platform::ui::Answer::Yes;  // the second message of the day
        send->Button1->click();
        const QString noAccess = QStringLiteral(
            "Userul \"ion.ionescu\", nu are drepturi de acces la serviciul = "
            "\"eFact\" (tabela oauth2_client_serviciu_em)");
        QCOMPARE(lines(send->Memo3),
                 (QStringList{"Mesajul nu a fost trimis: " + noAccess, "Eroare = " + noAccess}));
        // The failure is only written to Memo3; no error box is shown.
        QVERIFY(dialogs->errors().isEmpty());

        send->close();
        // Closing clears both memos. Reopening with a new index updates the heading.
        QVERIFY(send->Memo1->toPlainText().isEmpty() && send->Memo3->toPlainText().isEmpty());
        send->pIndexIncarcare = "5000100004";
        send->show();
        QCOMPARE(send->Label1->text(), QStringLiteral("Mesaj pentru index incarcare = 5000100004"));
    }
};

QTEST_MAIN(ViewerScreenTest)
#include "viewer_screen_test.moc"
