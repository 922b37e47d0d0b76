// The one home of every message box, question, file picker and modal dialog
// run of the program. Forms call Prompt(); tests install a scripted prompter
// with SetPrompter() and answer without any window showing.

#ifndef DRAVIK_PROMPTER_H
#define DRAVIK_PROMPTER_H

#include <QPointer>
#include <QWidget>
#include <QString>
#include <QStringList>

class QDialog;

enum class MsgKind { Plain, Information, Warning, Error };
enum class Answer { Yes, No, Cancel };
// What a question's Yes does, which decides its default button (the one
// Return presses). Destructive: Yes deletes or overwrites stored data,
// discards or replaces what the user typed, or trusts a peer never seen
// before (a database server's certificate); No is then the default, so that
// Return alone never answers Yes. Ordinary: anything else (a question whose
// Yes stores what the user typed is one); Yes is the default. UnsavedWork:
// the question an editor asks on closing with work not saved (asked with
// Cancel): its buttons read Save (Yes), Discard (No) and Cancel, and Cancel
// is the default, so that Return alone neither saves over a file nor drops
// the work.
enum class Ask { Ordinary, Destructive, UnsavedWork };

class IPrompter {
 public:
  virtual ~IPrompter() = default;
  // A message with an OK button. Plain messages carry the application title.
  virtual void Message(MsgKind kind, const QString& caption, const QString& text) = 0;
  // A confirmation with Yes/No (and Cancel when `withCancel`); its default
  // button is No for a destructive question, Cancel for unsaved work, else
  // Yes.
  virtual Answer Question(const QString& text, bool withCancel, Ask kind) = 0;
  // An ordinary question.
  Answer Question(const QString& text, bool withCancel) { return Question(text, withCancel, Ask::Ordinary); }
  // An open-file dialog; empty when cancelled.
  virtual QString OpenFileName(const QString& title, const QString& folder, const QString& filter) = 0;
  // A save-file dialog that asks before overwriting and adds `defaultExt`
  // (without dot) to a name without extension; empty when cancelled.
  virtual QString SaveFileName(const QString& title, const QString& folder, const QString& proposed,
                               const QString& filter, const QString& defaultExt) = 0;
  // Runs a modal dialog; QDialog::Accepted or Rejected.
  virtual int Exec(QDialog& dialog) = 0;
  // A folder selection dialog starting at `folder` that can make new
  // folders; empty when cancelled.
  virtual QString FolderName(const QString& title, const QString& folder) = 0;
  // An open-file dialog choosing several files; empty when cancelled. By
  // default the single-file dialog.
  virtual QStringList OpenFileNames(const QString& title, const QString& folder, const QString& filter);
};

// The prompter in use (the Qt one unless a test installed another).
IPrompter& Prompt();
// Installs `prompter` (not owned); null restores the Qt prompter.
void SetPrompter(IPrompter* prompter);

// Plain message with the application title as caption.
void ShowMessage(const QString& text);
// An information, warning or error box with the prompter's own caption.
void ShowInformation(const QString& text);
void ShowWarning(const QString& text);
void ShowError(const QString& text);
// A report layout or chart file the program refuses (it cannot be read, or
// names what the data do not have, or a save would make it so): one error
// box, captioned by what was refused ("Report", "Chart").
void ShowRefused(const QString& caption, const QString& text);

// The Qt implementation: real message boxes and file dialogs.
class QtPrompter final : public IPrompter {
 public:
  using IPrompter::Question;
  void Message(MsgKind kind, const QString& caption, const QString& text) override;
  Answer Question(const QString& text, bool withCancel, Ask kind) override;
  QString OpenFileName(const QString& title, const QString& folder, const QString& filter) override;
  QString SaveFileName(const QString& title, const QString& folder, const QString& proposed, const QString& filter,
                       const QString& defaultExt) override;
  int Exec(QDialog& dialog) override;
  QStringList OpenFileNames(const QString& title, const QString& folder, const QString& filter) override;
  QString FolderName(const QString& title, const QString& folder) override;
};

// Keeps the keyboard focus across a modal step (a message box, a question, a
// dialog, a file dialog): remembers the active window and its focused
// widget, and when the step ends gives the focus back to them if no window
// has it then. Without a window manager a closed window leaves no window
// active, and the menu keys and shortcuts (Alt+F, Ctrl+O) then do nothing,
// although other keys still reach the window under the mouse. `owner` (the
// dialog's owner) takes the focus when no window was active before the step.
class TFocusKeeper final {
 public:
  explicit TFocusKeeper(QWidget* owner = nullptr);
  ~TFocusKeeper();
  TFocusKeeper(const TFocusKeeper&) = delete;
  TFocusKeeper& operator=(const TFocusKeeper&) = delete;

 private:
  QPointer<QWidget> m_window;
  QPointer<QWidget> m_focus;
};

// Gives the keyboard focus to `widget` and makes its window the active one.
// Until the desktop has done so, a message box, question or dialog that
// follows takes that window as its owner and gives the keys back to
// `widget` when it closes.
void GiveFocus(QWidget* widget);

// When no shown window has the keyboard focus, gives it back to `focus`, or
// when that is gone or hidden to `window` (at the widget it last focused).
// Does nothing while a shown window has the focus (the user went on there).
void ReturnFocus(QWidget* focus, QWidget* window);

// "Valuations (*.val)|*.val|..." (pipe form) as a Qt filter list.
QString QtFilter(const QString& pipeFilter);

#endif  // DRAVIK_PROMPTER_H
