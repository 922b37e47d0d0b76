#include "Prompter.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace {

IPrompter* g_prompter = nullptr;

// The widget GiveFocus last gave the keys to. The desktop confirms its
// window's activation later (without a window manager, after the events
// now waiting); until then, a message box right after a file dialog, say,
// that window is where the keys belong.
QPointer<QWidget> g_focusGiven;

// The shown window that has the keys or is about to get them; null when
// none.
QWidget* KeyWindow() {
  QWidget* active = QApplication::activeWindow();
  if (active && active->isVisible()) return active;
  if (g_focusGiven && g_focusGiven->isVisible()) return g_focusGiven->window();
  return nullptr;
}

QWidget* ActiveParent() { return KeyWindow(); }

}  // namespace

IPrompter& Prompt() {
  static QtPrompter qtPrompter;
  return g_prompter ? *g_prompter : qtPrompter;
}

void SetPrompter(IPrompter* prompter) { g_prompter = prompter; }

void ShowMessage(const QString& text) { Prompt().Message(MsgKind::Plain, QApplication::applicationName(), text); }
void ShowInformation(const QString& text) { Prompt().Message(MsgKind::Information, QString(), text); }
void ShowWarning(const QString& text) { Prompt().Message(MsgKind::Warning, QString(), text); }
void ShowError(const QString& text) { Prompt().Message(MsgKind::Error, QString(), text); }
void ShowRefused(const QString& caption, const QString& text) { Prompt().Message(MsgKind::Error, caption, text); }

TFocusKeeper::TFocusKeeper(QWidget* owner)
    : m_window(QApplication::activeWindow()), m_focus(QApplication::focusWidget()) {
  // The keys just given back (after the step before this one) count as
  // where they are while the desktop has not yet made that window active.
  if ((!m_window || !m_window->isVisible()) && g_focusGiven && g_focusGiven->isVisible()) {
    m_window = g_focusGiven->window();
    m_focus = g_focusGiven;
  }
  if (!m_window && owner) m_window = owner->window();
}

TFocusKeeper::~TFocusKeeper() { ReturnFocus(m_focus, m_window); }

void ReturnFocus(QWidget* focus, QWidget* window) {
  // A window that was closed or hidden may still be reported active until
  // the desktop says otherwise: it does not count.
  QWidget* active = QApplication::activeWindow();
  if (active && active->isVisible() && QApplication::focusWidget()) return;
  if (focus && focus->isVisible()) {
    GiveFocus(focus);
  } else if (window && window->isVisible()) {
    // The focused widget went with the step (a closed document): the window
    // takes the keys, at the widget it would focus itself.
    GiveFocus(window->focusWidget() && window->focusWidget()->isVisible() ? window->focusWidget() : window);
  }
}

void GiveFocus(QWidget* widget) {
  if (!widget) return;
  QWidget* window = widget->window();
  window->activateWindow();
  widget->setFocus(Qt::ActiveWindowFocusReason);
  g_focusGiven = widget;
}

QString QtFilter(const QString& pipeFilter) {
  const QStringList parts = pipeFilter.split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    QString label = parts[i];
    const int paren = label.indexOf('(');
    if (paren >= 0) label = label.left(paren).trimmed();
    filters << label + " (" + patterns + ")";
  }
  return filters.join(QStringLiteral(";;"));
}

void QtPrompter::Message(MsgKind kind, const QString& caption, const QString& text) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (kind) {
    case MsgKind::Plain: icon = QMessageBox::NoIcon; break;
    case MsgKind::Information: icon = QMessageBox::Information; break;
    case MsgKind::Warning: icon = QMessageBox::Warning; break;
    case MsgKind::Error: icon = QMessageBox::Critical; break;
  }
  TFocusKeeper keep;
  QMessageBox box(icon, caption.isEmpty() ? QApplication::applicationName() : caption, text, QMessageBox::Ok,
                  ActiveParent());
  box.exec();
}

Answer QtPrompter::Question(const QString& text, bool withCancel, Ask kind) {
  const bool unsaved = kind == Ask::UnsavedWork && withCancel;
  QMessageBox::StandardButtons buttons = unsaved ? QMessageBox::Save | QMessageBox::Discard
                                                 : QMessageBox::Yes | QMessageBox::No;
  if (withCancel) buttons |= QMessageBox::Cancel;
  TFocusKeeper keep;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, buttons, ActiveParent());
  box.setDefaultButton(unsaved                     ? QMessageBox::Cancel
                       : kind == Ask::Destructive ? QMessageBox::No
                                                  : QMessageBox::Yes);
  switch (box.exec()) {
    case QMessageBox::Yes:
    case QMessageBox::Save: return Answer::Yes;
    case QMessageBox::No:
    case QMessageBox::Discard: return Answer::No;
    default: return withCancel ? Answer::Cancel : Answer::No;
  }
}

QString QtPrompter::OpenFileName(const QString& title, const QString& folder, const QString& filter) {
  TFocusKeeper keep;
  return QFileDialog::getOpenFileName(ActiveParent(), title, folder, QtFilter(filter));
}

QString QtPrompter::SaveFileName(const QString& title, const QString& folder, const QString& proposed,
                                 const QString& filter, const QString& defaultExt) {
  TFocusKeeper keep;
  QFileDialog dialog(ActiveParent(), title, folder, QtFilter(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(defaultExt);
  if (!proposed.isEmpty()) dialog.selectFile(proposed);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().front();
}

int QtPrompter::Exec(QDialog& dialog) {
  TFocusKeeper keep(dialog.parentWidget());
  return dialog.exec();
}

QStringList IPrompter::OpenFileNames(const QString& title, const QString& folder, const QString& filter) {
  const QString name = OpenFileName(title, folder, filter);
  return name.isEmpty() ? QStringList() : QStringList{name};
}

QStringList QtPrompter::OpenFileNames(const QString& title, const QString& folder, const QString& filter) {
  TFocusKeeper keep;
  return QFileDialog::getOpenFileNames(ActiveParent(), title, folder, QtFilter(filter));
}

QString QtPrompter::FolderName(const QString& title, const QString& folder) {
  TFocusKeeper keep;
  return QFileDialog::getExistingDirectory(ActiveParent(), title, folder);
}
