// The retrieval screen in certificate mode with the certificate on a SoftHSM2 token: the PIN is
// asked in our dialog once per token, a refused one is shown and asked again only when the
// operator acts again.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "platform/certs/token_store.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/pin_dialog.h"
#include "screens/u_fPreluareMesajeSPV.h"
#include "support/retrieval_fixture.h"
#include "support/soft_token.h"

class TokenPinDialogTest : public QObject {
    Q_OBJECT
  private slots:
    // The scripted dialogs answer each PIN request from `pins` and record every dialog they show
    // in `shown`. Counting those records over three presses shows one prompt per press, no retry
    // inside a press, and no prompt at all once the token is logged in.
    void retrievalAsksThePinOncePerTokenAndNeverRetriesARefusedOne() {
        // An empty reason means the token software is present. Any other text skips the test
        // instead of failing it.
        if (const std::string why = testsupport::SoftToken::missing(); !why.empty())
            QSKIP(why.c_str());
        auto dialogs = std::make_unique<platform::ui::ScriptedDialogs>();
        // The raw pointer is taken before ownership moves into setDialogs, so the test can still
        // script answers and read records. It stays usable until setDialogs(nullptr) at the end.
        auto* shown = dialogs.get();
        platform::ui::setDialogs(std::move(dialogs));
        testsupport::RetrievalFixture f;
        testsupport::TokenOnlyStore s;
        // With the variable gone, the PIN cannot come from the environment, so the dialog hooked
        // below is its only source.
        unsetenv("TARVELO_PKCS11_PIN");  // the window asks
        const std::string certs = testsupport::scratchFolder("token-gui-certs");
        // The token certificate gets serial 5A0C0051, and the next line registers that same serial
        // in digital_certif. Retrieval only presents a certificate whose serial is registered
        // there.
        s.token.load(testsupport::makeTokenCertificate(certs, "pe-token", "5A0C0051"), "01");
        f.db.erp.exec("INSERT INTO digital_certif (serial_no) VALUES ('5A0C0051')");
        TfPreluareMesajeSPV screen(*f.db.dm, *f.anaf);
        // Must run before the first click, so that PIN requests made during retrieval go to
        // dialogs over this screen.
        platform::ui::askTokenPinsInDialogs(&screen);
        screen.show();
        // The click toggles the flag, so it is pressed only when API mode is on. This leaves
        // certificate mode, which the next line checks.
        if (f.db.dm->glUseAnafAPI) screen.CheckBoxUseAPI->click();
        QVERIFY(!f.db.dm->glUseAnafAPI);

        const QString prompt = QStringLiteral("Introduceti PIN-ul tokenului \"Token Contabil\":");
        const QString refused = QStringLiteral("PIN gresit pentru tokenul \"Token Contabil\"");
        // A single wrong PIN is scripted. The press should record the prompt and then the refusal
        // error, and store no messages (count "0").
        shown->pins = {QStringLiteral("111111")};
        screen.ButtonPreluareMesajeSPV->click();
        // Two records, a prompt and an error: after the refusal, no second prompt is shown within
        // the same press.
        QCOMPARE(shown->shown.size(), 2);
        QCOMPARE(shown->shown[0].kind, QStringLiteral("pin"));
        QCOMPARE(shown->shown[0].text, prompt);
        QVERIFY2(shown->errors().value(0).startsWith(refused),
                 qPrintable(shown->errors().join('|')));
        QCOMPARE(f.count(), std::string("0"));

        // the operator presses again: the dialog says the last PIN was refused
        shown->shown.clear();
        // On this press the one prompt carries the refusal text in front of the usual question. It
        // is answered with the token's real PIN.
        shown->pins = {QString::fromLatin1(testsupport::TokenOnlyStore::kPin)};
        screen.ButtonPreluareMesajeSPV->click();
        QCOMPARE(shown->shown.size(), 1);
        QVERIFY2(shown->shown[0].text.startsWith(refused), qPrintable(shown->shown[0].text));
        QVERIFY2(shown->shown[0].text.endsWith(prompt), qPrintable(shown->shown[0].text));
        QVERIFY2(screen.Memo1->toPlainText().contains(QStringLiteral("Nr. mesaje preluate = 60")),
                 qPrintable(screen.Memo1->toPlainText()));
        // Each certificate-mode request must present the serial of the certificate loaded on the
        // token.
        for (const auto& r : f.standin.requests())
            if (r["role"] == "cert")
                QCOMPARE(std::string(r["client_cert_serial"]), std::string("5A0C0051"));

        // the token stays logged in for the rest of the run
        shown->shown.clear();
        // Two new messages make the third press observable: the count line changes to 2 while no
        // dialog is recorded.
        f.standin.addMessages(2);
        screen.ButtonPreluareMesajeSPV->click();
        QVERIFY(shown->shown.isEmpty());
        QVERIFY(screen.Memo1->toPlainText().contains(QStringLiteral("Nr. mesaje preluate = 2")));
        // Clears the process-wide PIN source and dialogs so the next test does not inherit this
        // screen's hook or the scripted dialogs.
        platform::certs::setPinSource(nullptr, false);
        platform::ui::setDialogs(nullptr);
    }

    // The application's own dialog, as the window shows it over the screen: masked, naming the
    // token. Its pictures are left in the build folder.
    void theRealDialogIsMaskedAndNamesTheToken() {
        if (const std::string why = testsupport::SoftToken::missing(); !why.empty())
            QSKIP(why.c_str());
        // Without scripted dialogs, the real PinDialog is shown and has to be answered through its
        // widgets.
        platform::ui::setDialogs(nullptr);
        testsupport::RetrievalFixture f;
        testsupport::TokenOnlyStore s;
        unsetenv("TARVELO_PKCS11_PIN");
        const std::string certs = testsupport::scratchFolder("token-gui-real-certs");
        s.token.load(testsupport::makeTokenCertificate(certs, "pe-token", "5A0C0052"), "01");
        f.db.erp.exec("INSERT INTO digital_certif (serial_no) VALUES ('5A0C0052')");
        TfPreluareMesajeSPV screen(*f.db.dm, *f.anaf);
        platform::ui::askTokenPinsInDialogs(&screen);
        screen.show();
        if (f.db.dm->glUseAnafAPI) screen.CheckBoxUseAPI->click();

        QStringList seen;
        // The click below blocks in the modal dialog's own event loop. A timer ticking every 50 ms
        // runs inside that loop and acts once the PIN dialog is the active modal widget.
        QTimer answer;
        answer.setInterval(50);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* dialog =
                qobject_cast<platform::ui::PinDialog*>(QApplication::activeModalWidget());
            // Ticks before the dialog is up do nothing and leave the timer running.
            if (!dialog) return;
            // Stopped first because the waits below spin the event loop, and a further tick would
            // act on the same dialog again.
            answer.stop();
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("EditPin"));
            seen << dialog->findChild<QLabel*>(QStringLiteral("LabelPin"))->text();
            // Stores "1" when the edit masks what is typed. The comparison after the click expects
            // exactly that.
            seen << QString::number(edit->echoMode() == QLineEdit::Password);
            QTest::keyClicks(edit, QString::fromLatin1(testsupport::TokenOnlyStore::kPin));
            static_cast<void>(QTest::qWaitForWindowExposed(dialog));  // for the picture only
            QTest::qWait(100);                                        // painted, for the picture
            if (QScreen* where = dialog->screen())
                where->grabWindow(0).save(
                    QStringLiteral(TARVELO_BINARY_DIR "/pin-dialog-screen.png"));
            dialog->grab().save(QStringLiteral(TARVELO_BINARY_DIR "/pin-dialog.png"));
            // Accepting returns control to the click, which goes on with the typed PIN.
            dialog->accept();
        });
        answer.start();
        screen.ButtonPreluareMesajeSPV->click();
        // If the dialog never became active, `seen` stays empty and this comparison fails.
        QCOMPARE(seen,
                 (QStringList{QStringLiteral("Introduceti PIN-ul tokenului \"Token Contabil\":"),
                              QStringLiteral("1")}));
        QVERIFY2(screen.Memo1->toPlainText().contains(QStringLiteral("Nr. mesaje preluate = 60")),
                 qPrintable(screen.Memo1->toPlainText()));
        // Resets the global PIN source that askTokenPinsInDialogs set for this screen.
        platform::certs::setPinSource(nullptr, false);
    }
};

QTEST_MAIN(TokenPinDialogTest)
#include "token_pin_dialog_test.moc"
