// The export screen offscreen against the sandbox database: the period and when it resets, the
// export of the rows the grid shows in its order, the two logs, and what stops an export.
#include <unistd.h>

#include <QDateEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "app/u_fMainMenu.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "screens/list_screen_actions.h"
#include "screens/u_fInvoiceExport.h"
#include "support/accessibility.h"
#include "support/dm_fixture.h"

using platform::pg::Value;

// Each test gets a fresh ScriptedDialogs, sandbox fixture and export screen from init, and cleanup
// drops them in reverse order. Rows go into anaf_e_fact_msg_toate through receive, and search sets
// the period and presses Cauta so the grid reads them. The tests then click the export buttons and
// check both memos, the errors the scripted dialogs collected and the files left in the temporary
// folder. A folder queued in dialogs->fileNames answers the next folder dialog, so a test queues
// one before each export that should write.
class ExportScreenTest : public QObject {
    Q_OBJECT
    platform::ui::ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<testsupport::DmFixture> f;
    std::unique_ptr<TfInvoiceExport> screen;
    QTemporaryDir folder;

    // The index fills both msg_id and msg_index_incarcare and is wrapped into the XML body, so
    // index 704 gives <Invoice>704</Invoice>. The number may be a null Value, as 702 shows.
    void receive(const std::string& creare, const std::string& index, const Value& number) {
        f->erp.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip,"
            " msg_index_incarcare, nr_doc_xml, msg_factura_xml, msg_zip)"
            " VALUES ($1, $2, 'FACTURA PRIMITA', $2, $3, '<Invoice>' || $2 || '</Invoice>',"
            " '\\x504b')",
            {Value(creare), Value(index), number});
    }
    // Both dates are set before Cauta is pressed, so the search reads exactly this period.
    void search(const QDate& from, const QDate& to) {
        screen->cxDateEditIncep->setDate(from);
        screen->cxDateEditSfarsit->setDate(to);
        screen->ButtonCauta->click();
    }
    // An empty memo gives an empty list rather than one empty string, so a cleared memo compares
    // equal to QStringList{}.
    QStringList lines(QPlainTextEdit* memo) const {
        const QString text = memo->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // The line a memo shows for each file written into the folder.
    QString written(const QString& name) const {
        return QStringLiteral("S-a descarcat fisierul ") + folder.filePath(name);
    }
    // The names are sorted, so comparisons do not depend on the order the directory returns them.
    QStringList files() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }

  private slots:
    // The raw pointer is only valid while setDialogs owns the object; cleanup releases it. The
    // searches below cover March 1 to 5, which leaves 706 (March 6) out. The folder belongs to the
    // test object and lives across tests, so earlier exports are removed here.
    void init() {
        auto d = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs = d.get();
        platform::ui::setDialogs(std::move(d));
        f = std::make_unique<testsupport::DmFixture>(false);
        receive("202403011000", "701", "FV 12/2024");
        receive("202403021000", "702", Value());
        receive("202403031000", "703", "B 2");
        receive("202403041000", "704", "A 1");
        receive("202403061000", "706", "Z");  // after the period searched below
        screen = std::make_unique<TfInvoiceExport>(*f->dm);
        for (const auto& name : QDir(folder.path()).entryList(QDir::Files))
            QFile::remove(folder.filePath(name));
    }
    // The screen goes first because it was built on the fixture's *f->dm.
    void cleanup() {
        screen.reset();
        f.reset();
        platform::ui::setDialogs(nullptr);
    }

    void aScreenReaderNamesEveryControlAndChoosesRowsThroughTheTable() {
        screen->show();
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        const QStringList unnamed = testsupport::unnamedInteractive(screen.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('|')));
        QCOMPARE(screen->cxDateEditIncep->accessibleName(), QStringLiteral("Data inceput"));
        QVERIFY(testsupport::selectRowThroughTable(screen.get(), 2));
        QTRY_COMPARE(screen->cxGrid1->currentViewRow(), 2);
    }

    // A real showing sets the period to the last 30 days. Coming back from minimized, or being
    // shown while already in front, keeps the searched period and its 4 rows.
    void aRealShowingResetsThePeriodARestoreDoesNot() {
        const QDate today = QDate::currentDate();
        const QDate from(2024, 3, 1), to(2024, 3, 5);
        screen->show();
        QCOMPARE(screen->cxDateEditIncep->date(), today.addDays(-30));
        QCOMPARE(screen->cxDateEditSfarsit->date(), today);
        search(from, to);
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 4);

        screen->showMinimized();  // to the taskbar and back, as the main menu brings it
        QVERIFY(screen->isMinimized());
        TfMainMenu::showScreen(screen.get());
        QVERIFY(!screen->isMinimized());
        TfMainMenu::showScreen(screen.get());  // already in front
        QCOMPARE(screen->cxDateEditIncep->date(), from);
        QCOMPARE(screen->cxDateEditSfarsit->date(), to);

        QCOMPARE(screen->cxGrid1->visibleRowCount(), 4);

        // a new period, and the list read again for it: none of its invoices are that recent
        screen->close();
        TfMainMenu::showScreen(screen.get());
        QCOMPARE(screen->cxDateEditIncep->date(), today.addDays(-30));
        QCOMPARE(screen->cxDateEditSfarsit->date(), today);
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 0);
        // a date changed without "Cauta": the export refuses until the list is read again
        screen->cxDateEditIncep->setDate(from);
        // Changing a date without Cauta adds the kPressSearch hint to the info panel, and the
        // export then fails with kNotOfPeriod without writing any file.
        QVERIFY(screen->cxGrid1->infoPanel()->text().endsWith(
            QString::fromLatin1(ListScreenActions::kPressSearch)));
        screen->ButtonExportXml->click();
        QCOMPARE(dialogs->errors(), QStringList{ListScreenActions::kNotOfPeriod});
        QCOMPARE(files(), QStringList{});
    }

    // Rows with a usable number go to Memo1 in the grid's sort order: empty, "A 1", "B 2". 701,
    // whose number contains a slash, is written as 701.xml and logged in Memo2 instead.
    void exportsTheRowsTheGridShowsInItsOrder() {
        screen->show();
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        QVERIFY(dialogs->errors().isEmpty());
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 4);
        screen->cxGrid1->sortBy("nr_doc_xml", Qt::AscendingOrder);  // 702 (empty) first

        dialogs->fileNames << folder.path();
        screen->ButtonExportXml->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        QCOMPARE(dialogs->shown.last().kind, QStringLiteral("folder"));
        QCOMPARE(dialogs->shown.last().text,
                 QStringLiteral("Alegeti directorul unde se vor scrie fisierele"));
        QCOMPARE(lines(screen->Memo1),
                 (QStringList{written("702_nr_doc_.xml"), written("704_nr_doc_A 1.xml"),
                              written("703_nr_doc_B 2.xml")}));
        QCOMPARE(lines(screen->Memo2), QStringList{written("701.xml")});
        QFile xml(folder.filePath("704_nr_doc_A 1.xml"));
        QVERIFY(xml.open(QIODevice::ReadOnly));
        // The XML is written with a trailing CRLF.
        QCOMPARE(xml.readAll(), QByteArray("<Invoice>704</Invoice>\r\n"));

        // the filter row narrows the next export; Memo1 starts again, Memo2 keeps its lines
        screen->cxGrid1->setColumnFilter("nr_doc_xml", "/");
        // The "/" filter leaves only 701, so the zip export clears Memo1 and appends 701.zip to
        // Memo2.
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 1);
        dialogs->fileNames << folder.path();
        screen->ButtonExportZip->click();
        QCOMPARE(dialogs->shown.last().proposed, folder.path());  // opens where it was left
        QVERIFY(lines(screen->Memo1).isEmpty());
        QCOMPARE(lines(screen->Memo2), (QStringList{written("701.xml"), written("701.zip")}));
        QCOMPARE(files(), (QStringList{"701.xml", "701.zip", "702_nr_doc_.xml",
                                       "703_nr_doc_B 2.xml", "704_nr_doc_A 1.xml"}));
    }

    // With nothing shown, the export reports "Nu sunt facturi de exportat" and leaves the memos
    // untouched. With no folder queued, Memo1 is cleared but no zip is written and no error is
    // added.
    void nothingShownOrNoFolderWritesNothing() {
        screen->show();
        screen->ButtonExportXml->click();  // before any search
        QCOMPARE(dialogs->errors(), QStringList{"Nu sunt facturi de exportat"});

        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        dialogs->fileNames << folder.path();
        screen->ButtonExportXml->click();
        const QStringList memo1 = lines(screen->Memo1);
        QCOMPARE(memo1.size(), 3);
        screen->cxGrid1->setColumnFilter("nr_doc_xml", "no such number");
        screen->ButtonExportZip->click();
        QCOMPARE(dialogs->errors().size(), 2);
        QCOMPARE(dialogs->errors().last(), QStringLiteral("Nu sunt facturi de exportat"));
        QCOMPARE(lines(screen->Memo1), memo1);  // nothing cleared either

        screen->cxGrid1->clearFilters();
        screen->ButtonExportZip->click();  // the folder dialog cancelled
        QVERIFY(lines(screen->Memo1).isEmpty());
        QCOMPARE(files().filter(".zip"), QStringList());
        QCOMPARE(dialogs->errors().size(), 2);
    }
};

QTEST_MAIN(ExportScreenTest)
#include "export_screen_test.moc"
