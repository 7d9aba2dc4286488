// The desktop's "open" as the application uses it: a file whose type no program takes is reported
// as not opened (xdg-open would report it started and then do nothing), and the program the
// desktop names for a type is found.
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/ui/dialogs.h"

class DesktopShellTest : public QObject {
    Q_OBJECT
    QTemporaryDir desk;  // the user's and the system's XDG folders, empty unless a test fills them

  private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            QSKIP("xdg-utils is not installed (tools/install-deps installs it)");
        for (const char* dir : {"config", "data", "config-dirs", "data-dirs"})
            QVERIFY(QDir(desk.path()).mkpath(QString::fromLatin1(dir) + "/applications"));
        // the system's MIME types, none of its programs
        QVERIFY(QFile::link(QStringLiteral("/usr/share/mime"), desk.filePath("data-dirs/mime")));
        qputenv("XDG_CONFIG_HOME", desk.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", desk.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_DIRS", desk.filePath("config-dirs").toUtf8());
        qputenv("XDG_DATA_DIRS", desk.filePath("data-dirs").toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        qunsetenv("KDE_FULL_SESSION");
        qunsetenv("GNOME_DESKTOP_SESSION_ID");
    }

    void aFileNoProgramTakesIsNotOpened() {
        const QString pdf = desk.filePath("factura.pdf");
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        file.close();
        QCOMPARE(platform::ui::defaultProgramFor(pdf), QString());
        platform::ui::setShell(nullptr);  // the real desktop
        QVERIFY(!platform::ui::shell().open(pdf));

        // a desk that names a program for PDF files
        const QString entry = QStringLiteral(
            "[Desktop Entry]\nType=Application\nName=Cititor\nExec=true %f\n"
            "MimeType=application/pdf;\n");
        QFile desktop(desk.filePath("data/applications/cititor-pdf.desktop"));
        QVERIFY(desktop.open(QIODevice::WriteOnly));
        desktop.write(entry.toUtf8());
        desktop.close();
        QFile defaults(desk.filePath("config/mimeapps.list"));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[Default Applications]\napplication/pdf=cititor-pdf.desktop\n");
        defaults.close();
        QCOMPARE(platform::ui::defaultProgramFor(pdf), QStringLiteral("cititor-pdf.desktop"));
    }
};

QTEST_MAIN(DesktopShellTest)
#include "desktop_shell_test.moc"
