// The retrieval screen offscreen, against the sandbox database and the stand-in.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "app/u_fMainMenu.h"
#include "platform/ui/dialogs.h"
#include "screens/u_fPreluareMesajeSPV.h"
#include "support/accessibility.h"
#include "support/retrieval_fixture.h"

class RetrievalScreenTest : public QObject {
    Q_OBJECT
  private slots:
    void runsFromTheButtonAndKeepsTheDetailedLogHidden() {
        auto dialogs = std::make_unique<platform::ui::ScriptedDialogs>();
        auto* shown = dialogs.get();
        platform::ui::setDialogs(std::move(dialogs));
        testsupport::RetrievalFixture f;
        TfPreluareMesajeSPV screen(*f.db.dm, *f.anaf);
        screen.show();
        QVERIFY(!screen.Memo2->isVisible());
        screen.Button1->click();
        QVERIFY(screen.Memo2->isVisible());
        screen.Button1->click();
        QVERIFY(!screen.Memo2->isVisible());

        // Restored from minimised (the menu's button or the taskbar), the window is as it was;
        // only a new showing hides the detailed log again.
        screen.Button1->click();
        screen.showMinimized();
        TfMainMenu::showScreen(&screen);
        QVERIFY(!screen.isMinimized());
        QVERIFY(screen.Memo2->isVisible());
        screen.close();
        TfMainMenu::showScreen(&screen);
        QVERIFY(!screen.Memo2->isVisible());

        screen.CheckBoxUseAPI->click();
        QVERIFY(f.db.dm->glUseAnafAPI);
        screen.ButtonPreluareMesajeSPV->click();
        QVERIFY(shown->errors().isEmpty());
        const QString summary = screen.Memo1->toPlainText();
        QVERIFY2(summary.contains(QStringLiteral("Nr. mesaje preluate = 60")), qPrintable(summary));
        QVERIFY(summary.trimmed().endsWith(QStringLiteral(" - Gata")));
        const QString complete = QStringLiteral(
            "Mesaje listate 60, deja in baza 0, preluate 60, esuate 0, amanate 0, expirate 0\n");
        QVERIFY2(summary.contains(complete), qPrintable(summary));
        QVERIFY(screen.Memo2->toPlainText().contains(complete));
        QVERIFY(screen.Memo2->toPlainText().contains(QStringLiteral(" - nr. msj noi = 60")));
        QVERIFY(screen.ButtonPreluareMesajeSPV->isEnabled());
        for (const auto& r : f.standin.requests())
            if (r["role"] != "timeapi") QCOMPARE(std::string(r["role"]), std::string("api"));

        // the second run: the summary starts afresh, the detailed log keeps growing
        const int detailLines = screen.Memo2->blockCount();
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
        screen.ButtonPreluareMesajeSPV->click();
        QCOMPARE(shown->errors(),
                 QStringList{QStringLiteral("(GetListaMesajeCuPag) Eroare=Nu aveti drept")});
        platform::ui::setDialogs(nullptr);
    }

    void everyControlHasANameForAssistiveTechnology() {
        testsupport::RetrievalFixture f;
        TfPreluareMesajeSPV screen(*f.db.dm, *f.anaf);
        screen.show();
        const QStringList unnamed = testsupport::unnamedInteractive(&screen);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('|')));
        QCOMPARE(screen.Memo2->accessibleName(), QStringLiteral("Jurnal preluare mesaje detaliat"));
    }

    void theProgressBarFollowsEachStoredMessageToItsMaximum() {
        testsupport::StandinOptions options;
        options.messages = 50;
        options.pageSize = 20;  // three pages
        testsupport::RetrievalFixture f(options);
        TfPreluareMesajeSPV screen(*f.db.dm, *f.anaf);
        screen.show();
        auto* bar = screen.ProgressBarPreluare;
        QVERIFY(bar->isVisible());
        QList<int> values;
        QStringList texts;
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
        for (int i = 0; i < values.size(); ++i) QCOMPARE(values[i], i + 1);
        QVERIFY2(texts[19].startsWith(QStringLiteral("Pagina 1 din 3, mesaje 20 din 50")),
                 qPrintable(texts[19]));
        QVERIFY(texts[45].startsWith(QStringLiteral("Pagina 3 din 3")));
        QVERIFY(!screen.Memo2->toPlainText().contains(QStringLiteral("Pagina ")));

        // the next run starts the bar afresh; all held, the bar still ends full
        screen.ButtonPreluareMesajeSPV->click();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(bar->maximum(), 50);
    }
};

QTEST_MAIN(RetrievalScreenTest)
#include "retrieval_screen_test.moc"
