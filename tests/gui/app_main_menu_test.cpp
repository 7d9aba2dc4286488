// The main window offscreen: the login against the sandbox database and the menu buttons.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "anaf/u_fProcAnaf.h"
#include "app/u_fMainMenu.h"
#include "platform/http/call_pacer.h"
#include "platform/ui/dialogs.h"
#include "screens/u_fEfactAnaliza.h"
#include "screens/u_fInvoiceExport.h"
#include "screens/u_fVizualizareMesajeDinSPV.h"
#include "screens/u_feFactTrimiteMesaj.h"
#include "support/accessibility.h"
#include "support/dm_fixture.h"
#include "support/test_helpers.h"

using testsupport::DmFixture;

// Each case builds its own DmFixture and menu, logs in with the command line the fixture makes,
// and reads the outcome from labels, the dm's globals and the scripted dialogs.
class MainMenuTest : public QObject {
    Q_OBJECT
  private:
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;

    // Callers never check right after show: they wait with QTRY until PanelMenu appears or an
    // error is recorded before reading the result.
    std::unique_ptr<TfMainMenu> makeMenu(TdmCon& dm, const std::vector<std::string>& args) {
        auto menu = std::make_unique<TfMainMenu>(dm, args);
        return menu;
    }

  private slots:
    void init() {
        // The scripted dialogs replace the real ones before any menu exists, so login errors are
        // recorded in dialogs_. cleanup removes them again.
        auto d = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs_ = d.get();
        platform::ui::setDialogs(std::move(d));
    }
    void cleanup() { platform::ui::setDialogs(nullptr); }

    void goodLoginShowsTheHeaderAndTheMenuAndSetsTheAccessMode() {
        DmFixture f;
        auto menu = makeMenu(*f.dm, f.commandLine("ana.popescu", "demo123"));
        bool checkBox = false;
        MainMenuTargets targets;
        QWidget retrieval;
        // A plain widget takes the retrieval screen's place. The login passes the access mode to
        // setUseApiCheckBox.
        targets.fPreluareMesajeSPV = &retrieval;
        targets.setUseApiCheckBox = [&](bool on) { checkBox = on; };
        menu->setTargets(targets);
        menu->show();
        QTRY_VERIFY(menu->PanelMenu->isVisible());
        QVERIFY(dialogs_->errors().isEmpty());
        QCOMPARE(menu->LabelDatabase->text(), QString::fromStdString(f.erp.name()));
        QCOMPARE(menu->LabelUser->text(), QStringLiteral("ana.popescu"));
        QCOMPARE(menu->LabelCompany->text(), QStringLiteral("41801234"));
        QVERIFY(menu->LabelCompany->isVisible());
        // For ana.popescu the login turns the API mode on and passes true to the callback.
        QVERIFY(f.dm->glUseAnafAPI);
        QVERIFY(checkBox);
        QVERIFY(!menu->GroupBoxLegacy->isVisible());

        // the retired buttons come out, and go again, with their key
        menu->activateWindow();
        // The key press reaches the menu only once its window is active, hence the wait.
        QVERIFY(QTest::qWaitForWindowActive(menu.get()));
        // Ctrl+Shift+L shows the group of retired buttons; a second press hides it.
        QTest::keyClick(menu.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(menu->GroupBoxLegacy->isVisible());
        QVERIFY(menu->ButtonPreluareFacturiEfactura->isVisible());
        QVERIFY(menu->ButtonPreluareFacturiEfacturaApi->isVisible());
        for (auto* b :
             {menu->ButtonPreluareFacturiEfactura, menu->ButtonPreluareFacturiEfacturaApi})
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        auto* note = menu->GroupBoxLegacy->findChild<QLabel*>(QStringLiteral("LabelLegacyNote"));
        // The note is tall enough for its wrapped text at its width, and it ends above the first
        // retired button.
        QVERIFY(note->height() >= note->heightForWidth(note->width()));
        QVERIFY(note->geometry().bottom() < menu->ButtonPreluareFacturiEfactura->y());
        QVERIFY(menu->GroupBoxLegacy->geometry().bottom() < menu->PanelMenu->height());
        QVERIFY(menu->PanelMenu->geometry().bottom() < menu->height());
        QTest::keyClick(menu.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!menu->GroupBoxLegacy->isVisible());
        // Hiding the group brings the window back to its height of 390.
        QCOMPARE(menu->height(), 390);
    }

    void tokensEndingWithinTwoWeeksShowAsLinesRedOnceEnded() {
        DmFixture f;
        const auto now = std::chrono::system_clock::now();
        // Builds a token whose payload holds only exp, in whole seconds since the epoch, the end
        // time the warnings are built from.
        const auto exp = [](std::chrono::system_clock::time_point t) {
            return testsupport::jwtWithPayload(
                R"({"exp":)" +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch())
                        .count()) +
                "}");
        };
        // The access token ended two hours ago and the refresh token ends in five days, within two
        // weeks. So both get a line: the ended one in red with "a expirat", the other with "expira
        // la".
        f.erp.exec("UPDATE oauth2_client SET at = $1, rt = $2 WHERE cid = 'tarvelo-demo-client'",
                   {platform::pg::Value(exp(now - std::chrono::hours(2))),
                    platform::pg::Value(exp(now + std::chrono::days(5)))});
        auto menu = makeMenu(*f.dm, f.commandLine("ana.popescu", "demo123"));
        menu->show();
        QTRY_VERIFY(menu->PanelMenu->isVisible());
        QTRY_VERIFY(menu->LabelTokenWarnings->isVisible());
        const QString text = menu->LabelTokenWarnings->text();
        QVERIFY2(text.contains(QStringLiteral(
                     "<span style=\"color: red;\">Tokenul de acces al clientului OAuth "
                     "tarvelo-demo-client a expirat la ")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Tokenul de reinnoire (refresh) al clientului OAuth "
                                              "tarvelo-demo-client expira la ")),
                 qPrintable(text));
        // whole, above the version, inside the window
        auto* label = menu->LabelTokenWarnings;
        // The label is tall enough for its wrapped text and sits below the analysis button and
        // above the version label.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        auto* version = menu->PanelMenu->findChild<QLabel*>(QStringLiteral("LabelVersion"));
        QVERIFY(label->geometry().bottom() < version->y());
        QVERIFY(label->geometry().top() > menu->ButtonAnalizaEfact->geometry().bottom());
        QVERIFY(menu->PanelMenu->geometry().bottom() < menu->height());

        // nothing ending soon: no line, the menu at its size
        f.erp.exec("UPDATE oauth2_client SET at = $1, rt = $1 WHERE cid = 'tarvelo-demo-client'",
                   {platform::pg::Value(exp(now + std::chrono::days(15)))});
        // Both tokens now end in 15 days, past two weeks, so no warning shows and the height stays
        // 390.
        auto calm = makeMenu(*f.dm, f.commandLine("ana.popescu", "demo123"));
        calm->show();
        QTRY_VERIFY(calm->PanelMenu->isVisible());
        QVERIFY(!calm->LabelTokenWarnings->isVisible());
        QCOMPARE(calm->height(), 390);
    }

    // Each row gives a user, a password, a port text and the one error expected. The port text
    // replaces the third command-line argument when it is not empty.
    void refusedLoginLeavesOnlyTheWindow_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << "ana.popescu"
                                        << "nu"
                                        << ""
                                        << "User, password eronate.";
        // The user name is matched with its case, so a capital letter is refused like a wrong
        // password.
        QTest::newRow("other case") << "Ana.Popescu"
                                    << "demo123"
                                    << ""
                                    << "User, password eronate.";
        // The port text must read as a whole integer, so "54x2" is refused with that message.
        QTest::newRow("port not a number") << "ana.popescu"
                                           << "demo123"
                                           << "54x2"
                                           << "'54x2' is not a valid integer value";
    }
    void refusedLoginLeavesOnlyTheWindow() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, port);
        QFETCH(QString, message);
        DmFixture f;
        auto args = f.commandLine(user.toStdString(), password.toStdString());
        if (!port.isEmpty()) args[2] = port.toStdString();
        auto menu = makeMenu(*f.dm, args);
        menu->show();
        QTRY_COMPARE(dialogs_->errors(), QStringList{message});
        // Only the window remains: the panel and the user and database labels stay hidden.
        QVERIFY(!menu->PanelMenu->isVisible());
        QVERIFY(!menu->LabelUser->isVisible());
        QVERIFY(!menu->LabelDatabase->isVisible());
    }

    void unreachableCentralDatabaseStillLeavesTheMenuUsable() {
        DmFixture f;
        // Port 1 makes the central database out of reach while the ERP login still goes through.
        f.dm->conQorGen.settings().port = 1;
        auto menu = makeMenu(*f.dm, f.commandLine("ana.popescu", "demo123"));
        bool checkBoxSet = false;
        MainMenuTargets targets;
        targets.setUseApiCheckBox = [&](bool) { checkBoxSet = true; };
        menu->setTargets(targets);
        menu->show();
        QTRY_COMPARE(dialogs_->errors().size(), 1);
        QVERIFY(menu->PanelMenu->isVisible());
        // With the central database out of reach the company stays unknown. glEuCuiNum and
        // glUrlAnafContribuabili stay empty, API mode is off and the checkbox callback is never
        // called.
        QVERIFY(!menu->LabelCompany->isVisible());
        QCOMPARE(f.dm->glEuCuiNum, std::string());
        QCOMPARE(f.dm->glUrlAnafContribuabili, std::string());
        QVERIFY(!f.dm->glUseAnafAPI);
        QVERIFY(!checkBoxSet);
    }

    // With TARVELO_ANAF_BUDGET=central the screens' calls take their turns from the budget the
    // nightly runs share; when it cannot be used, no menu offers a call paced alone.
    void theCentralBudgetIsTakenAtLoginOrTheMenuStaysClosed() {
        qputenv("TARVELO_ANAF_BUDGET", "central");
        {
            DmFixture f;
            auto menu = makeMenu(*f.dm, f.commandLine("ana.popescu", "demo123"));
            menu->show();
            QTRY_VERIFY(menu->PanelMenu->isVisible());
            QVERIFY2(dialogs_->errors().isEmpty(), qPrintable(dialogs_->errors().join('|')));
            qputenv("TARVELO_ANAF_CALLS_PER_MINUTE", "6");  // the next turn 10 s after a call
            platform::http::waitForTurn();                  // a screen's call
            qputenv("TARVELO_ANAF_CALLS_PER_MINUTE", "0");
            // At 6 calls a minute the spacing is 60 / 6 = 10 s. So after the one call, exactly one
            // budget row has its next turn more than 5 s ahead, which shows the call went through
            // the central budget.
            QCOMPARE(f.central.scalar("SELECT count(*) FROM tarvelo.buget_apeluri_anaf"
                                      " WHERE urmatorul_apel > now() + interval '5 seconds'"),
                     "1");
        }
        {
            DmFixture f;
            // Without the central database the required budget cannot be taken. The login reports
            // one error naming the setting, and the panel stays hidden.
            f.dm->conQorGen.settings().port = 1;
            auto menu = makeMenu(*f.dm, f.commandLine("ana.popescu", "demo123"));
            menu->show();
            QTRY_COMPARE(dialogs_->errors().size(), 1);
            QVERIFY2(dialogs_->errors().front().contains("TARVELO_ANAF_BUDGET=central"),
                     qPrintable(dialogs_->errors().front()));
            QVERIFY(!menu->PanelMenu->isVisible());
        }
        // Both the variable and the installed budget are cleared, so later cases pace their calls
        // alone.
        qunsetenv("TARVELO_ANAF_BUDGET");
        platform::http::useCallBudget(nullptr);
    }

    // The fonts at hand are wider than the ones the menu was laid out with.
    void everyCaptionFitsItsButton() {
        DmFixture f;
        auto menu = makeMenu(*f.dm, f.commandLine("ana.popescu", "demo123"));
        menu->show();
        QTRY_VERIFY(menu->PanelMenu->isVisible());
        const auto buttons = menu->findChildren<QPushButton*>();
        // Seven buttons in all, counting the two retired ones even while they are hidden.
        QCOMPARE(buttons.size(), 7);
        for (auto* b : buttons) {
            QVERIFY2(b->sizeHint().width() <= b->width(), qPrintable(b->text()));
            // The text must leave more than 8 pixels of the button's width free, a margin beyond
            // the size hint.
            QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) < b->width() - 8,
                     qPrintable(b->text()));
            QVERIFY2(b->geometry().right() < b->parentWidget()->width(), qPrintable(b->text()));
            QCOMPARE(b->height(), 25);
        }
    }

    void eachButtonShowsItsScreenAndShowingAgainKeepsItsState() {
        DmFixture f;
        // ion.ionescu logs in with API mode off, unlike ana.popescu.
        auto menu = makeMenu(*f.dm, f.commandLine("ion.ionescu", "demo123"));
        // Line edits take the screens' places, so text typed into one shows whether the same
        // widget is shown again.
        QLineEdit retrieval, import, viewer, exporter, analysis, legacy, legacyApi;
        std::string msgClFurn, vMsgTip;
        MainMenuTargets t;
        t.fPreluareMesajeSPV = &retrieval;
        t.fSupplierInvoiceImport = &import;
        t.fVizualizareMesajeDinSPV = &viewer;
        t.setMsgClFurn = [&](const std::string& v) { msgClFurn = v; };
        t.fInvoiceExport = &exporter;
        t.fEfactAnaliza = &analysis;
        t.setVMsgTip = [&](const std::string& v) { vMsgTip = v; };
        t.fSupplierInvoices = &legacy;
        t.fSupplierInvoicesApi = &legacyApi;
        menu->setTargets(t);
        menu->show();
        QTRY_VERIFY(menu->PanelMenu->isVisible());
        QVERIFY(!f.dm->glUseAnafAPI);

        const std::pair<QPushButton*, QWidget*> buttons[] = {
            {menu->ButtonPreluareMesajeSPV, &retrieval},
            {menu->ButtonImportFacturiFurnizor, &import},
            {menu->ButtonVizualizareMesaje, &viewer},
            {menu->ButtonExportZipXml, &exporter},
            {menu->ButtonAnalizaEfact, &analysis},
            {menu->ButtonPreluareFacturiEfactura, &legacy},
            {menu->ButtonPreluareFacturiEfacturaApi, &legacyApi}};
        // Each target starts hidden and is visible right after its button's click, with no
        // waiting.
        for (auto [button, screen] : buttons) {
            QVERIFY(!screen->isVisible());
            button->click();
            QVERIFY2(screen->isVisible(), qPrintable(button->text()));
        }
        // The viewer button passes "Furn" and the analysis button passes "FACTURA PRIMITA" to
        // their setters.
        QCOMPARE(msgClFurn, std::string("Furn"));
        QCOMPARE(vMsgTip, std::string("FACTURA PRIMITA"));
        QCOMPARE(menu->ButtonPreluareMesajeSPV->text(), QStringLiteral("Preluare mesaje din SPV"));

        retrieval.setText(QStringLiteral("state kept"));
        menu->ButtonPreluareMesajeSPV->click();
        // The click shows the existing widget again instead of replacing it, so the typed text
        // survives.
        QCOMPARE(retrieval.text(), QStringLiteral("state kept"));
        QVERIFY(dialogs_->errors().isEmpty());
    }

    void everyControlHasANameForAssistiveTechnology() {
        DmFixture f;
        auto menu = makeMenu(*f.dm, f.commandLine("ana.popescu", "demo123"));
        menu->show();
        QTRY_VERIFY(menu->PanelMenu->isVisible());
        const QStringList unnamed = testsupport::unnamedInteractive(menu.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('|')));
    }

    void theExportAnalysisAndViewerButtonsOpenTheirScreens() {
        DmFixture f;
        auto menu = makeMenu(*f.dm, f.commandLine("ana.popescu", "demo123"));
        TfInvoiceExport exporter(*f.dm);
        TfEfactAnaliza analysis(*f.dm);
        TfProcAnaf anaf(*f.dm);
        TfeFactTrimiteMesaj send(*f.dm, anaf);
        TfVizualizareMesajeDinSPV viewer(*f.dm, send);
        MainMenuTargets t;  // as the program entry wires them
        t.fInvoiceExport = &exporter;
        t.fEfactAnaliza = &analysis;
        // The setters write straight into the screens, so the values the menu passes can be read
        // back from them.
        t.setVMsgTip = [&](const std::string& tip) { analysis.vMsgTip = tip; };
        t.fVizualizareMesajeDinSPV = &viewer;
        t.setMsgClFurn = [&](const std::string& side) { viewer.msgClFurn = side; };
        menu->setTargets(t);
        menu->show();
        QTRY_VERIFY(menu->PanelMenu->isVisible());
        QVERIFY(menu->ButtonExportZipXml->isEnabled());
        QVERIFY(menu->ButtonAnalizaEfact->isEnabled());
        QVERIFY(menu->ButtonVizualizareMesaje->isEnabled());
        menu->ButtonExportZipXml->click();
        QVERIFY(exporter.isVisible());
        menu->ButtonAnalizaEfact->click();
        QVERIFY(analysis.isVisible());
        QCOMPARE(analysis.vMsgTip, std::string("FACTURA PRIMITA"));
        // Set to the other side first, so the later check proves that the click wrote "Furn".
        viewer.msgClFurn = "Cl";
        menu->ButtonVizualizareMesaje->click();
        QVERIFY(viewer.isVisible());
        QCOMPARE(viewer.msgClFurn, std::string("Furn"));
        // A search on each real screen, with the values the menu set, must raise no error.
        analysis.ButtonCauta->click();
        exporter.ButtonCauta->click();
        viewer.ButtonCauta->click();
        QVERIFY2(dialogs_->errors().isEmpty(), qPrintable(dialogs_->errors().join('|')));
    }
};

QTEST_MAIN(MainMenuTest)
#include "app_main_menu_test.moc"
