#pragma once
// Dialogs and the shell behind one seam: the application shows real Qt dialogs and opens files
// with the desktop; tests install a scripted implementation that answers from a queue and records
// what would have been shown or opened.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace platform::ui {

enum class Answer { Ok, Yes, No, Cancel };

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The application's standard error box: the message as text, the application title as caption.
    virtual void showError(QWidget* parent, const QString& message) = 0;
    // A plain information message (OK button).
    virtual void showMessage(QWidget* parent, const QString& message) = 0;
    // A question with the given buttons (Yes/No, Yes/Cancel...); returns the button pressed.
    virtual Answer ask(QWidget* parent, const QString& message,
                       std::initializer_list<Answer> buttons) = 0;
    // File and folder pickers; an empty result means the user cancelled. A save filter of one
    // pattern ("*.xlsx") gives the name its extension: a typed "lista" is "lista.xlsx".
    virtual QString saveFileName(QWidget* parent, const QString& caption,
                                 const QString& suggestedPath, const QString& filter) = 0;
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString folderName(QWidget* parent, const QString& caption, const QString& folder) = 0;
    // A token's PIN, typed masked under `prompt`; an empty result means the user cancelled.
    virtual QString tokenPin(QWidget* parent, const QString& prompt) = 0;
};

class Shell {
  public:
    virtual ~Shell() = default;
    // The desktop's "open" verb for a file path or an address. False when nothing took it: no
    // program for the file's type, or no desktop to ask.
    virtual bool open(const QString& pathOrUrl) = 0;
};

// Opens a file the screen wrote; when no program opens it, says where the file is.
void openOrSayWhere(QWidget* parent, const QString& path);
inline constexpr const char* kNoProgramFor =
    "Nu exista un program care sa deschida fisierul. Fisierul a fost salvat in:\n";

// The caption of a message box's button on this desk: Romanian ("Da", "Nu", "Anuleaza", "OK") when
// the process's messages locale (LC_MESSAGES) is Romanian, for Qt ships no Romanian translation of
// its own; empty elsewhere, leaving Qt's.
QString answerCaption(Answer answer);

// The extension a filter of one pattern asks for ("*.xlsx", "Excel (*.xlsx)": "xlsx"); empty for
// any other filter.
QString filterExtension(const QString& filter);
// `path` ending in ".extension" (in any case): as it is, or with the extension added. An empty
// path (a cancelled dialog) stays empty.
QString withExtension(const QString& path, const QString& extension);

Dialogs& dialogs();
Shell& shell();
// Replace the implementations (tests); nullptr restores the real ones.
void setDialogs(std::unique_ptr<Dialogs> replacement);
void setShell(std::unique_ptr<Shell> replacement);

// Runs a screen action and shows any exception it raises in the standard error box, so no
// exception ever leaves a Qt slot. Returns false when the action failed.
bool runGuarded(QWidget* parent, const std::function<void()>& action);

// A scripted implementation for tests: answers come from queues (an empty queue answers
// Cancel / an empty name), everything shown is recorded in order.
class ScriptedDialogs : public Dialogs {
  public:
    struct Shown {
        QString kind;  // "error", "message", "ask", "save", "open", "folder", "pin"
        QString text;
        QString proposed;  // the path or folder a file dialog was opened on
    };
    QList<Answer> answers;
    QStringList fileNames;  // for save/open/folder, in order
    QList<Shown> shown;

    void showError(QWidget*, const QString& message) override;
    void showMessage(QWidget*, const QString& message) override;
    Answer ask(QWidget*, const QString& message, std::initializer_list<Answer> buttons) override;
    QString saveFileName(QWidget*, const QString& caption, const QString& suggestedPath,
                         const QString& filter) override;
    QString openFileName(QWidget*, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString folderName(QWidget*, const QString& caption, const QString& folder) override;
    QString tokenPin(QWidget*, const QString& prompt) override;  // kind "pin", from `pins`
    QStringList pins;

    QStringList errors() const;
    QStringList messages() const;
};

class RecordingShell : public Shell {
  public:
    QStringList opened;
    bool programs = true;  // false: a desk without a program for any file
    bool open(const QString& pathOrUrl) override {
        opened << pathOrUrl;
        return programs;
    }
};

// The program the desktop opens a local file with (its .desktop entry's name, from xdg-mime);
// empty when there is none or xdg-utils is missing.
QString defaultProgramFor(const QString& path);

}  // namespace platform::ui
