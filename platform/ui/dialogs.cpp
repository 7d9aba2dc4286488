/*
 * Supplies the real Qt dialogs and the desktop shell, plus the helpers and scripted test doubles
 * around them. `dialogs()` and `shell()` hand out whatever their function-local slots own: a
 * `QtDialogs` and a `DesktopShell` by default, or the replacement given to
 * `setDialogs`/`setShell`. Message boxes go through `showBox`, which relabels the buttons with
 * `answerCaption`. Save names go through `filterExtension` and `withExtension` in both the real
 * and the scripted implementation, so tests see the same names. `DesktopShell` asks xdg-mime
 * whether a program exists before opening a local file.
 */
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <clocale>
#include <cstring>
#include <exception>

#include "platform/ui/pin_dialog.h"

namespace platform::ui {
namespace {

// Maps an `Answer` to the Qt button it stands for; the return after the switch covers a value
// outside the enumerators.
QMessageBox::StandardButton toButton(Answer a) {
    switch (a) {
        case Answer::Ok:
            return QMessageBox::Ok;
        case Answer::Yes:
            return QMessageBox::Yes;
        case Answer::No:
            return QMessageBox::No;
        case Answer::Cancel:
            return QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// A message box whose buttons carry this desk's captions.
QMessageBox::StandardButton showBox(QWidget* parent, QMessageBox::Icon icon, const QString& message,
                                    std::initializer_list<Answer> buttons) {
    // The application name is the window caption of every box.
    QMessageBox box(icon, QApplication::applicationName(), message, QMessageBox::NoButton, parent);
    for (Answer b : buttons) {
        box.addButton(toButton(b));
        const QString caption = answerCaption(b);
        // An empty caption keeps Qt's own button text.
        if (!caption.isEmpty()) box.button(toButton(b))->setText(caption);
    }
    // The first answer listed becomes the default button, so `buttons` must not be empty.
    box.setDefaultButton(toButton(*buttons.begin()));
    box.exec();
    auto* clicked = box.clickedButton();
    // A box closed without any button clicked reads as Cancel.
    return clicked ? box.standardButton(clicked) : QMessageBox::Cancel;
}

class QtDialogs : public Dialogs {
  public:
    void showError(QWidget* parent, const QString& message) override {
        showBox(parent, QMessageBox::Critical, message, {Answer::Ok});
    }
    void showMessage(QWidget* parent, const QString& message) override {
        showBox(parent, QMessageBox::Information, message, {Answer::Ok});
    }
    Answer ask(QWidget* parent, const QString& message,
               std::initializer_list<Answer> buttons) override {
        // Any button other than Yes, No or Ok, including a box closed without a click, returns
        // Cancel.
        switch (showBox(parent, QMessageBox::Question, message, buttons)) {
            case QMessageBox::Yes:
                return Answer::Yes;
            case QMessageBox::No:
                return Answer::No;
            case QMessageBox::Ok:
                return Answer::Ok;
            default:
                return Answer::Cancel;
        }
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& suggestedPath,
                         const QString& filter) override {
        QFileDialog d(parent, caption, suggestedPath, filter);
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setFileMode(QFileDialog::AnyFile);
        // The dialog adds it to a name without an extension before it asks about overwriting.
        const QString extension = filterExtension(filter);
        // A filter with several patterns gives no extension, and the name is left as typed.
        if (!extension.isEmpty()) d.setDefaultSuffix(extension);
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
        // Also covers a typed name with another extension: "lista.txt" has a suffix, so the dialog
        // adds none, and this returns "lista.txt.xlsx".
        return withExtension(d.selectedFiles().constFirst(), extension);
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    }
    QString folderName(QWidget* parent, const QString& caption, const QString& folder) override {
        return QFileDialog::getExistingDirectory(parent, caption, folder);
    }
    QString tokenPin(QWidget* parent, const QString& prompt) override {
        PinDialog d(parent, prompt);
        // A rejected dialog returns an empty PIN, which callers read as cancelled.
        return d.exec() == QDialog::Accepted ? d.pin() : QString();
    }
};

class DesktopShell : public Shell {
  public:
    bool open(const QString& pathOrUrl) override {
        // Anything with a scheme separator is handed over as a URL without the program check.
        if (pathOrUrl.contains(QStringLiteral("://")))
            return QDesktopServices::openUrl(QUrl(pathOrUrl));
        // xdg-open reports success once started, also when it then finds no program for the
        // type: ask first whether there is one.
        if (defaultProgramFor(pathOrUrl).isEmpty()) return false;
        return QDesktopServices::openUrl(QUrl::fromLocalFile(pathOrUrl));
    }
};

// Bounds how long the xdg-mime query may block the UI thread, in milliseconds.
constexpr int kXdgMimeWaitMs = 5000;

// Constructed on first call and owned by the slot. A reference from `dialogs()` stays valid only
// until the next `setDialogs` replaces the object.
std::unique_ptr<Dialogs>& dialogsSlot() {
    static std::unique_ptr<Dialogs> d = std::make_unique<QtDialogs>();
    return d;
}
std::unique_ptr<Shell>& shellSlot() {
    static std::unique_ptr<Shell> s = std::make_unique<DesktopShell>();
    return s;
}

}  // namespace

QString answerCaption(Answer answer) {
    // A null locale argument only queries the current setting. "ro", "ro_RO.UTF-8" and "ro@latin"
    // match, while "C" or "rom" give empty captions.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (!messages || std::strncmp(messages, "ro", 2) != 0 ||
        (messages[2] != '\0' && messages[2] != '_' && messages[2] != '.' && messages[2] != '@'))
        return {};
    switch (answer) {
        case Answer::Ok:
            return QStringLiteral("OK");
        case Answer::Yes:
            return QStringLiteral("Da");
        case Answer::No:
            return QStringLiteral("Nu");
        case Answer::Cancel:
            return QStringLiteral("Anuleaza");
    }
    return {};
}

QString filterExtension(const QString& filter) {
    // Matches one "*.ext" pattern, optionally wrapped as "Text (*.ext)". "Excel (*.xlsx)" captures
    // "xlsx"; "*.xlsx *.xls" and "A (*.a);;B (*.b)" do not match.
    static const QRegularExpression one(QStringLiteral(R"(^(?:[^()]*\()?\s*\*\.(\w+)\s*\)?$)"));
    const auto m = one.match(filter.trimmed());
    return m.hasMatch() ? m.captured(1) : QString();
}

QString withExtension(const QString& path, const QString& extension) {
    // The comparison ignores case, so "LISTA.XLSX" keeps its name for extension "xlsx".
    if (path.isEmpty() || extension.isEmpty() ||
        path.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive))
        return path;
    return path + QLatin1Char('.') + extension;
}

Dialogs& dialogs() { return *dialogsSlot(); }
Shell& shell() { return *shellSlot(); }

void setDialogs(std::unique_ptr<Dialogs> replacement) {
    dialogsSlot() = replacement ? std::move(replacement) : std::make_unique<QtDialogs>();
}
void setShell(std::unique_ptr<Shell> replacement) {
    shellSlot() = replacement ? std::move(replacement) : std::make_unique<DesktopShell>();
}

// Exceptions not derived from `std::exception` carry no text and get a generic message.
bool runGuarded(QWidget* parent, const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        dialogs().showError(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        dialogs().showError(parent, QStringLiteral("Eroare necunoscuta"));
    }
    return false;
}

void ScriptedDialogs::showError(QWidget*, const QString& message) {
    // Every scripted method appends to `shown` before answering, so tests can check order across
    // kinds.
    shown.append({"error", message});
}
void ScriptedDialogs::showMessage(QWidget*, const QString& message) {
    shown.append({"message", message});
}
Answer ScriptedDialogs::ask(QWidget*, const QString& message, std::initializer_list<Answer>) {
    shown.append({"ask", message});
    // Answers are consumed front first; once the queue runs dry every question answers Cancel.
    return answers.isEmpty() ? Answer::Cancel : answers.takeFirst();
}
QString ScriptedDialogs::saveFileName(QWidget*, const QString& caption,
                                      const QString& suggestedPath, const QString& filter) {
    shown.append({"save", caption, suggestedPath});
    // As typed into the real dialog: the filter's extension is enforced the same way.
    return withExtension(fileNames.isEmpty() ? QString() : fileNames.takeFirst(),
                         filterExtension(filter));
}
QString ScriptedDialogs::openFileName(QWidget*, const QString& caption, const QString& folder,
                                      const QString&) {
    shown.append({"open", caption, folder});
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}
QString ScriptedDialogs::folderName(QWidget*, const QString& caption, const QString& folder) {
    shown.append({"folder", caption, folder});
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}
QString ScriptedDialogs::tokenPin(QWidget*, const QString& prompt) {
    shown.append({"pin", prompt});
    return pins.isEmpty() ? QString() : pins.takeFirst();
}
// Returns the error texts in the order they were shown; `messages` does the same for information
// messages.
QStringList ScriptedDialogs::errors() const {
    QStringList out;
    for (const auto& s : shown)
        if (s.kind == "error") out << s.text;
    return out;
}
QStringList ScriptedDialogs::messages() const {
    QStringList out;
    for (const auto& s : shown)
        if (s.kind == "message") out << s.text;
    return out;
}

QString defaultProgramFor(const QString& path) {
    // Without xdg-mime on the PATH, the answer is "no program", and `DesktopShell::open` then
    // refuses local files.
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) return {};
    // The MIME type is judged from the file's name and contents, the form that xdg-mime queries
    // by.
    const QString type = QMimeDatabase().mimeTypeForFile(path).name();
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), type});
    if (!query.waitForFinished(kXdgMimeWaitMs) || query.exitStatus() != QProcess::NormalExit ||
        query.exitCode() != 0) {
        // A query that timed out or failed is killed and waited for, so the process is reaped
        // before `query` is destroyed.
        query.kill();
        query.waitForFinished();
        return {};
    }
    // xdg-mime prints an empty line when no default is set, which trims to an empty answer.
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

void openOrSayWhere(QWidget* parent, const QString& path) {
    // The message ends with the path, so the user can find the file that was written.
    if (!shell().open(path)) dialogs().showMessage(parent, QLatin1String(kNoProgramFor) + path);
}

}  // namespace platform::ui
