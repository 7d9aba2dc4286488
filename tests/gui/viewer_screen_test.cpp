// The SPV message viewer and the send-message screen offscreen, against the sandbox database and
// the stand-in: the side and the period of the list, the actions on an empty list, the message
// to SPV for the current row and every outcome of sending it.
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

class ViewerScreenTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::ScriptedUi> ui;
    platform::ui::ScriptedDialogs* dialogs = nullptr;
    platform::ui::RecordingShell* shell = nullptr;
    std::unique_ptr<testsupport::RetrievalFixture> f;
    std::unique_ptr<TfeFactTrimiteMesaj> send;
    std::unique_ptr<TfVizualizareMesajeDinSPV> screen;
    QTemporaryDir folder;

    void store(const std::string& creare, const std::string& id, const std::string& tip,
               const std::string& index) {
        f->db.erp.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip,"
            " msg_index_incarcare, msg_factura_xml, msg_zip) VALUES ($1, $2, $3, $4,"
            " '<Invoice>' || $2 || '</Invoice>', '\\x504b0304')",
            {Value(creare), Value(id), Value(tip), Value(index)});
    }
    void search(const char* side, const QDate& from, const QDate& to) {
        screen->msgClFurn = side;
        screen->cxDateEditIncep->setDate(from);
        screen->cxDateEditSfarsit->setDate(to);
        screen->ButtonCauta->click();
    }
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
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // Clicks "Trimite mesaj in SPV" and runs `whileShown` inside the modal send screen, which it
    // then closes.
    bool sendFromViewer(const std::function<void()>& whileShown) {
        bool ran = false;
        QTimer::singleShot(0, this, [&] {
            ran = true;
            whileShown();
            send->close();
        });
        screen->ButtonTrimiteMesaj->click();
        return ran;
    }

  private slots:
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
        store("202403060000", "16", "FACTURA PRIMITA", "906");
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
        search("Furn", QDate(2024, 3, 6), QDate(2024, 3, 6));
        QCOMPARE(listed(), QStringList{"16"});
    }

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
        for (int pass = 0; pass < 2; ++pass) {  // before the first search, then an empty period
            if (pass == 1) search("Furn", QDate(2024, 1, 1), QDate(2024, 1, 31));
            dialogs->shown.clear();
            dialogs->fileNames << folder.filePath("x.zip");
            for (auto* b : {screen->ButtonVeziXml, screen->ButtonVeziPdf, screen->ButtonDescZip,
                            screen->ButtonTrimiteMesaj})
                b->click();
            QCOMPARE(dialogs->errors(), (QStringList{noRows, noRows, noRows, noRows}));
            QCOMPARE(dialogs->shown.size(), 4);
            QVERIFY(shell->opened.isEmpty());
            QVERIFY(!send->isVisible());
            QVERIFY(f->standin.requests().empty());
            dialogs->fileNames.clear();
        }
        // The export has no such rule: an empty list gives a sheet of captions.
        dialogs->shown.clear();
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
        screen->cxGrid1->setCurrentViewRow(0);  // 14
        dialogs->fileNames << folder.filePath("prima.zip");
        screen->ButtonDescZip->click();
        screen->cxGrid1->setCurrentViewRow(2);  // 12
        dialogs->fileNames << QString();        // cancelled: nothing written, nothing said
        screen->ButtonDescZip->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        QCOMPARE(dialogs->shown[0].proposed, QDir(documents).filePath("5000100003.zip"));
        QCOMPARE(dialogs->shown[2].proposed, folder.filePath("5000100001.zip"));
        QCOMPARE(dialogs->messages(),
                 QStringList{"S-a descarcat fisierul in " + folder.filePath("prima.zip")});
        QCOMPARE(QDir(folder.path()).entryList({"*.zip"}, QDir::Files), QStringList{"prima.zip"});
    }

    void sendingAMessageOpensTheSendScreenModallyForTheCurrentRow() {
        search("Cl", QDate(2024, 3, 1), QDate(2024, 3, 5));
        screen->cxGrid1->setCurrentViewRow(2);  // 12: a sent invoice, uploaded as 5000100001
        f->db.dm->glUseAnafAPI = true;
        f->standin.clearLog();
        QString answer;
        QVERIFY(sendFromViewer([&] {
            QVERIFY(send->isVisible() && send->isModal());
            QCOMPARE(send->Label1->text(),
                     QStringLiteral("Mesaj pentru index incarcare = 5000100001"));
            send->Memo1->setPlainText(QStringLiteral("Cantitatea difera.\nVa rugam stornati."));
            send->Button1->click();
            answer = send->Memo3->toPlainText();
            QCOMPARE(send->Memo1->toPlainText(),
                     QStringLiteral("Cantitatea difera.\nVa rugam stornati."));  // kept
        }));
        // one entry: the answer as ANAF wrote it, its own line breaks included
        QVERIFY2(answer.startsWith(QStringLiteral("Raspuns ANAF = <?xml")), qPrintable(answer));
        QVERIFY(answer.contains(QStringLiteral("ExecutionStatus=\"0\"")));
        QCOMPARE(answer.count(QStringLiteral("Raspuns ANAF")), 1);
        QVERIFY(!answer.contains(QStringLiteral("Eroare")));
        const auto requests = f->standin.requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(std::string(requests[0]["role"]), std::string("api"));
        QCOMPARE(std::string(requests[0]["target"]),
                 std::string("/prod/FCTEL/rest/upload?standard=RASP&cif=41801234"));
        QVERIFY(std::string(requests[0]["body"]).find("Cantitatea difera.\r\nVa rugam stornati.") !=
                std::string::npos);

        // Reopened for another row: empty boxes, the new index in the heading. Any type may be
        // answered.
        screen->cxGrid1->setCurrentViewRow(0);  // 14: a buyer's message
        QVERIFY(sendFromViewer([&] {
            QCOMPARE(send->Label1->text(),
                     QStringLiteral("Mesaj pentru index incarcare = 5000100003"));
            QVERIFY(send->Memo1->toPlainText().isEmpty());
            QVERIFY(send->Memo3->toPlainText().isEmpty());
        }));
        QVERIFY(!send->isVisible());
        QVERIFY(dialogs->errors().isEmpty());
    }

    void eachOutcomeOfTheSendIsLinesOfTheAnswerLog() {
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
                 (QStringList{"Eroare http ANAF, StatusCode=500", "Raspuns ANAF =eroare interna"}));
        QCOMPARE(std::string(f->standin.lastRequest()["role"]), std::string("cert"));
        // OAuth mode for an operator without access to the service: one line, no error box
        f->db.dm->glUseAnafAPI = true;
        f->db.dm->glUser = "ion.ionescu";
        send->Button1->click();
        QCOMPARE(lines(send->Memo3).size(), 3);
        QCOMPARE(lines(send->Memo3).last(),
                 QStringLiteral("Eroare = Userul \"ion.ionescu\", nu are drepturi de acces la "
                                "serviciul = \"eFact\" (tabela oauth2_client_serviciu_em)"));
        QVERIFY(dialogs->errors().isEmpty());

        send->close();
        QVERIFY(send->Memo1->toPlainText().isEmpty() && send->Memo3->toPlainText().isEmpty());
        send->pIndexIncarcare = "5000100004";
        send->show();
        QCOMPARE(send->Label1->text(), QStringLiteral("Mesaj pentru index incarcare = 5000100004"));
    }
};

QTEST_MAIN(ViewerScreenTest)
#include "viewer_screen_test.moc"
