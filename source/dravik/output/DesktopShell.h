// The program's calls into the desktop: opening a file with the program the
// desktop associates with it, opening a text file in the desktop's editor, and
// handing an e-mail with attachments to the desktop's mail client
// (xdg-email). Every call passes its arguments as a list, never through a
// shell. Tests install their own IDesktopShell and see what would be opened.

#ifndef DRAVIK_DESKTOPSHELL_H
#define DRAVIK_DESKTOPSHELL_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class IDesktopShell {
 public:
  virtual ~IDesktopShell() = default;
  // Opens the file with its associated program; false when the desktop has
  // no program for its kind of file or none could be started (a program
  // that starts and then fails is not seen).
  virtual bool OpenDocument(const QString& path) = 0;
  // The same without holding up the window while the desktop is asked which
  // program opens the file: `done` is called on this thread, at once or
  // later from the event loop, with what OpenDocument would answer. It is
  // not called when the program ends first (StopDesktopQueries).
  virtual void OpenDocumentLater(const QString& path, std::function<void(bool opened)> done) {
    done(OpenDocument(path));
  }
  // Opens a text file in the desktop's text editor (the program of
  // text/plain); false when none can start.
  virtual bool EditText(const QString& path) = 0;
  // Opens a new message in the mail client with the subject and the files
  // attached, no recipient and an empty body; false when it was not handed
  // over (no mail client, or the client refused).
  virtual bool SendMail(const QString& subject, const QStringList& attachments) = 0;
};

// Whether the desktop names a program for the file's kind that can start:
// its program (and TryExec) on the PATH, and a terminal to run it in when it
// asks for one. True when the desktop cannot be asked. The xdg-utils shell
// checks this before opening anything, since xdg-open itself reports such a
// failure only on its standard error.
bool DesktopCanOpen(const QString& path);
// The same for a MIME type ("text/plain"). Both wait for the desktop's
// answer (up to DesktopQueryLimitMs); OpenDocumentLater does not.
bool DesktopCanOpenType(const QString& mimeType);

// How long the desktop is given to name the program of a MIME type before
// the question counts as unanswered (the desktop then cannot be asked, and
// the program tries to open the file all the same): 5 s unless a test set
// another bound.
int DesktopQueryLimitMs();
// For tests: the bound above; 0 restores 5 s.
void TEST_SetDesktopQueryLimitMs(int ms);
// For tests: answers the question to the desktop in place of
// `xdg-mime query default <type>`: its standard output (the name of a
// .desktop file, or empty when the desktop names none), or nothing for a
// desktop that could not be asked or did not answer in time. The program's
// decision on that answer is unchanged. Used on the GUI thread only, by
// DesktopCanOpen(Type) and OpenDocumentLater (which then calls back at once);
// an empty function restores xdg-mime.
using DesktopQueryAnswer = std::function<std::optional<QByteArray>(const QString& mimeType)>;
void TEST_SetDesktopQuery(DesktopQueryAnswer answer);

// Stops the questions to the desktop that OpenDocumentLater still waits for,
// without calling their callers back, and waits until their processes have
// ended. Done by itself when the application object goes; tests call it.
void StopDesktopQueries();

// The shell in use (the xdg-utils one unless a test installed another).
IDesktopShell& Desktop();
// Installs `shell` (not owned); null restores the xdg-utils shell.
void SetDesktop(IDesktopShell* shell);

#endif  // DRAVIK_DESKTOPSHELL_H
