// The retrieval screen offscreen, against the sandbox database and the stand-in.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/u_fMainMenu.h"
#include "platform/ui/dialogs.h"
#include "screens/u_fPreluareMesajeSPV.h"
#include "support/accessibility.h"
#include "support/retrieval_fixture.h"

class RetrievalScreenTest : public QObject {
    Q_OBJECT
  private slots:
    // The scripted dialogs go in before the fixture and screen are built, so every error box
    // raised by the runs below is recorded in `shown` instead of waiting for the operator.
    void runsFromTheButtonAndKeepsTheDetailedLogHidden() {
        auto dialogs = std::make_unique<platform::ui::ScriptedDialogs>();
        // Taken before the move, because `dialogs` is empty once std::move hands it to setDialogs.
        auto* shown = dialogs.get();
        platform::ui::setDialogs(std::move(dialogs));
        testsupport::RetrievalFixture f;
        TfPreluareMesajeSPV screen(*f.db.dm, *f.anaf);
        screen.show();
        // Memo2 starts hidden when the screen is first shown, and each Button1 click toggles it.
        QVERIFY(!screen.Memo2->isVisible());
        screen.Button1->click();
        QVERIFY(screen.Memo2->isVisible());
        screen.Button1->click();
        QVERIFY(!screen.Memo2->isVisible());

        // Restored from minimised (the menu's button or the taskbar), the window is as it was;
        // only a new showing hides the detailed log again.
        screen.Button1->click();
        // Minimising and then showing through TfMainMenu::showScreen must bring the window back
        // with Memo2 still visible from the click just before.
        screen.showMinimized();
        TfMainMenu::showScreen(&screen);
        QVERIFY(!screen.isMinimized());
        QVERIFY(screen.Memo2->isVisible());
        screen.close();
        // After close, showScreen counts as a new showing, so Memo2 is hidden again.
        TfMainMenu::showScreen(&screen);
        QVERIFY(!screen.Memo2->isVisible());

        // The checkbox writes straight into glUseAnafAPI on the data module. The run that follows
        // must therefore send every request to f.standin with role "api", except those with role
        // "timeapi".
        screen.CheckBoxUseAPI->click();
        QVERIFY(f.db.dm->glUseAnafAPI);
        screen.ButtonPreluareMesajeSPV->click();
        QVERIFY(shown->errors().isEmpty());
        const QString summary = screen.Memo1->toPlainText();
        // The default fixture lists 60 messages and none are stored yet, so all 60 are taken:
        // "deja in baza 0, preluate 60".
        QVERIFY2(summary.contains(QStringLiteral("Nr. mesaje preluate = 60")), qPrintable(summary));
        QVERIFY(summary.trimmed().endsWith(QStringLiteral(" - Gata")));
        const QString complete = QStringLiteral(
            "Mesaje listate 60, deja in baza 0, preluate 60, esuate 0, amanate 0, expirate 0\n");
        QVERIFY2(summary.contains(complete), qPrintable(summary));
        // The counts line is written to both logs, the summary in Memo1 and the detail in Memo2.
        QVERIFY(screen.Memo2->toPlainText().contains(complete));
        QVERIFY(screen.Memo2->toPlainText().contains(QStringLiteral(" - nr. msj noi = 60")));
        QVERIFY(screen.ButtonPreluareMesajeSPV->isEnabled());
        for (const auto& r : f.standin.requests())
            if (r["role"] != "timeapi") QCOMPARE(std::string(r["role"]), std::string("api"));

        // the second run: the summary starts afresh, the detailed log keeps growing
        const int detailLines = screen.Memo2->blockCount();
        // With the API box cleared, the second run lists the same 60 messages and finds them all
        // stored. Memo1 is cleared and holds no "Nr. mesaje preluate" line, while Memo2 keeps its
        // earlier lines and grows past detailLines.
        screen.CheckBoxUseAPI->click();
        QVERIFY(!f.db.dm->glUseAnafAPI);
        screen.ButtonPreluareMesajeSPV->click();
        QVERIFY(
            screen.Memo1->toPlainText().contains(QStringLiteral("Nu sunt mesaje noi de preluat.")));
        QVERIFY(!screen.Memo1->toPlainText().contains(QStringLiteral("Nr. mesaje preluate")));
        QVERIFY(screen.Memo1->toPlainText().contains(QStringLiteral(
            "Mesaje listate 60, deja in baza 60, preluate 0, esuate 0, amanate 0, expirate 0\n")));
        QVERIFY(screen.Memo2->blockCount() > detailLines);

        // a list failure reaches the error box
        f.standin.fault({{"path", "/prod/FCTEL/rest/listaMesajePaginatieFactura"},
                         {"eroare", "Nu aveti drept"}});
        // The fault on the list path makes this run fail with exactly one error, tagged
        // "(GetListaMesajeCuPag)", and the same text is written at the end of Memo1.
        screen.ButtonPreluareMesajeSPV->click();
        QCOMPARE(shown->errors(),
                 QStringList{QStringLiteral("(GetListaMesajeCuPag) Eroare=Nu aveti drept")});
        // and stays in the summary after the box is closed
        QVERIFY2(screen.Memo1->toPlainText().trimmed().endsWith(
                     QStringLiteral("Eroare = (GetListaMesajeCuPag) Eroare=Nu aveti drept")),
                 qPrintable(screen.Memo1->toPlainText()));
        // Once a failed run ends, the start button and the checkbox are enabled again and
        // ButtonOpreste is disabled.
        QVERIFY(screen.ButtonPreluareMesajeSPV->isEnabled() && screen.CheckBoxUseAPI->isEnabled());
        QVERIFY(!screen.ButtonOpreste->isEnabled());
        // Removes the scripted dialogs so the following slots start without them.
        platform::ui::setDialogs(nullptr);
    }

    // Against a slow stand-in the window is served between messages, its actions stay off, and
    // "Opreste" ends the run after the message in hand with the closing statements run.
    void aRunKeepsTheWindowServedAndStopsWhenAsked() {
        testsupport::StandinOptions options;
        options.messages = 12;
        options.pageSize = 5;
        testsupport::RetrievalFixture f(options);
        // Each of the 12 downloads is held back 100 ms, which leaves the 10 ms timer room to fire
        // between messages.
        f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"delayMs", 100}, {"times", 12}});
        TfPreluareMesajeSPV screen(*f.db.dm, *f.anaf);
        screen.show();
        QVERIFY(!screen.ButtonOpreste->isEnabled());
        // `ticks` counts timer firings. `actionsOff` stays true only if every firing saw both the
        // start button and the checkbox disabled.
        int ticks = 0;
        bool actionsOff = true;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&] {
            ++ticks;
            actionsOff = actionsOff && !screen.ButtonPreluareMesajeSPV->isEnabled() &&
                         !screen.CheckBoxUseAPI->isEnabled();
            // Stop is pressed once the bar reads 4, and only while ButtonOpreste is enabled, so
            // the run ends after the fourth stored message.
            if (screen.ProgressBarPreluare->value() == 4 && screen.ButtonOpreste->isEnabled())
                screen.ButtonOpreste->click();
        });
        timer.start();
        // The click returns only when the run is over, so every timer firing happens inside it;
        // ticks >= 4 shows events were processed during the run.
        screen.ButtonPreluareMesajeSPV->click();
        timer.stop();

        QVERIFY(actionsOff);
        QVERIFY2(ticks >= 4, qPrintable(QString::number(ticks)));  // at least once a message
        // Four messages were in hand when stop was pressed, so four rows are stored.
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"), std::string("4"));
        // the closing statements ran over what was stored
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg"),
                 f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"
                                 " WHERE msg_tip = 'FACTURA PRIMITA'"));
        // Every stored "FACTURA PRIMITA" row has its XML, so the stop came between messages and
        // never inside one.
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate WHERE msg_tip ="
                                 " 'FACTURA PRIMITA' AND data_doc_xml IS NULL"),
                 std::string("0"));
        const QString summary = screen.Memo1->toPlainText();
        // "Mesaje listate 5" is the first page: 12 messages in pages of 5 make three pages, and
        // the run stopped on page 1.
        for (const char* line :
             {"Preluare oprita de operator; mesaje preluate pana la oprire: 4.",
              "Mesaje listate 5, deja in baza 0, preluate 4, esuate 0, amanate 0, expirate 0"})
            QVERIFY2(summary.contains(QLatin1String(line)), qPrintable(summary));
        // The per-type counts are read back from the database, so the summary line must match what
        // was actually stored.
        const auto byType = QStringLiteral(
                                "Facturi primite %1, facturi trimise %2, erori %3, "
                                "mesaje %4")
                                .arg(QString::fromStdString(f.db.erp.scalar(
                                    "SELECT count(*) FROM anaf_e_fact_msg_toate WHERE msg_tip = "
                                    "'FACTURA PRIMITA'")))
                                .arg(QString::fromStdString(f.db.erp.scalar(
                                    "SELECT count(*) FROM anaf_e_fact_msg_toate WHERE msg_tip = "
                                    "'FACTURA TRIMISA'")))
                                .arg(QString::fromStdString(f.db.erp.scalar(
                                    "SELECT count(*) FROM anaf_e_fact_msg_toate WHERE msg_tip = "
                                    "'ERORI FACTURA'")))
                                .arg(QString::fromStdString(f.db.erp.scalar(
                                    "SELECT count(*) FROM anaf_e_fact_msg_toate WHERE msg_tip "
                                    "LIKE 'MESAJ CUMPARATOR%'")));
        QVERIFY2(summary.contains(byType), qPrintable(summary + "\n" + byType));
        QVERIFY(summary.trimmed().endsWith(QStringLiteral(" - Gata")));
        // After a stopped run the screen returns to idle: the start button is enabled and
        // ButtonOpreste is disabled.
        QVERIFY(screen.ButtonPreluareMesajeSPV->isEnabled() && !screen.ButtonOpreste->isEnabled());
        // the bar does not claim the list done
        QVERIFY2(screen.ProgressBarPreluare->format().startsWith(
                     QStringLiteral("Pagina 1 din 3, mesaje 4 din 12")),
                 qPrintable(screen.ProgressBarPreluare->format()));

        // the next run takes up the rest
        f.standin.clearFaults();
        // With the faults cleared, the next run stores the remaining 8 messages, bringing the
        // count to 12.
        screen.ButtonPreluareMesajeSPV->click();
        QCOMPARE(f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"), std::string("12"));
    }

    void everyControlHasANameForAssistiveTechnology() {
        testsupport::RetrievalFixture f;
        TfPreluareMesajeSPV screen(*f.db.dm, *f.anaf);
        screen.show();
        // The names of any interactive controls that have no accessible name; the list must be
        // empty.
        const QStringList unnamed = testsupport::unnamedInteractive(&screen);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('|')));
        QCOMPARE(screen.Memo2->accessibleName(), QStringLiteral("Jurnal preluare mesaje detaliat"));
    }

    void theProgressBarFollowsEachStoredMessageToItsMaximum() {
        testsupport::StandinOptions options;
        options.messages = 50;
        // 50 messages in pages of 20 give pages of 20, 20 and 10.
        options.pageSize = 20;  // three pages
        testsupport::RetrievalFixture f(options);
        TfPreluareMesajeSPV screen(*f.db.dm, *f.anaf);
        screen.show();
        auto* bar = screen.ProgressBarPreluare;
        QVERIFY(bar->isVisible());
        QList<int> values;
        QStringList texts;
        // Records each value the bar takes together with its text at that moment, so page and
        // count can be checked per step.
        connect(bar, &QProgressBar::valueChanged, this, [&](int v) {
            values << v;
            texts << bar->format();
        });
        screen.ButtonPreluareMesajeSPV->click();
        QVERIFY2(screen.Memo1->toPlainText().contains(QStringLiteral("Nr. mesaje preluate = 50")),
                 qPrintable(screen.Memo1->toPlainText()));
        QCOMPARE(bar->maximum(), 50);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY2(bar->format().startsWith(QStringLiteral("Pagina 3 din 3, mesaje 50 din 50")),
                 qPrintable(bar->format()));
        // one step per stored message, in order
        QCOMPARE(values.size(), 50);
        // Exactly 50 changes, the i-th setting the value to i + 1, so the bar never jumps or goes
        // back during the run.
        for (int i = 0; i < values.size(); ++i) QCOMPARE(values[i], i + 1);
        // texts[19] follows the 20th message, the last one on page 1. texts[45] follows the 46th,
        // which lies in 41..50 on page 3.
        QVERIFY2(texts[19].startsWith(QStringLiteral("Pagina 1 din 3, mesaje 20 din 50")),
                 qPrintable(texts[19]));
        QVERIFY(texts[45].startsWith(QStringLiteral("Pagina 3 din 3")));
        // The page text appears only on the bar and is never written into the detailed log.
        QVERIFY(!screen.Memo2->toPlainText().contains(QStringLiteral("Pagina ")));

        // the next run starts the bar afresh; all held, the bar still ends full
        screen.ButtonPreluareMesajeSPV->click();
        // In the second run all 50 messages are already held, yet the bar still ends at its
        // maximum of 50.
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(bar->maximum(), 50);
    }
};

QTEST_MAIN(RetrievalScreenTest)
#include "retrieval_screen_test.moc"
