#include "Help.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QVariant>
#include <QWidget>

#include "HelpFrm.h"
#include "StartupDat.h"

namespace help {
namespace {

// Window object names and their topics. Dialogs opened from a window whose
// topic already explains them share it (with an anchor where it has one).
struct TopicEntry {
  const char* window;
  const char* topic;
};
constexpr TopicEntry kTopics[] = {
    {"MainForm", "main-window.html"},
    {"StartForm", "main-window.html#welcome"},
    {"AboutForm", "main-window.html"},
    {"HelpForm", kContents},
    {"LoginForm", "login.html"},
    {"ProjectForm", "document-window.html"},
    {"PropertyForm", "property.html"},
    {"TenantForm", "tenant.html"},
    {"CaptypeForm", "captype.html"},
    {"CostForm", "cost.html"},
    {"LeaseForm", "lease.html"},
    {"OptionsForm", "options.html"},
    {"SystemOptionsForm", "system-options.html"},
    {"UserSettingsDlgForm", "user-settings.html"},
    {"TenantScheduleForm", "tenant-schedule.html"},
    {"GSTradForm", "goal-seek-traditional.html"},
    {"GSDCFForm", "goal-seek-dcf.html"},
    {"SensForm", "sensitivity.html"},
    {"WorkbookForm", "workbook.html"},
    {"ChartForm", "charts.html"},
    {"ChartSetupForm", "charts.html#design"},
    {"ChartSeriesForm", "charts.html#design"},
    {"PreviewForm", "preview.html"},
    {"DesignerForm", "preview.html#design"},
    {"EmailForm", "email.html"},
    {"ValidateMsgForm", "check.html"},
    {"MessageForm", "check.html"},
    {"ConsWizard", "consolidation.html"},
    {"FindForm", "search.html"},
    {"ProgressDlgForm", "reports.html"},
    {"PiscesMsgForm", "pisces.html"},
    {"OpenPiscesForm", "pisces.html"},
    {"GetPasswordForm", "pisces.html#password"},
    {"DBLoginForm", "db-login.html"},
    {"DBPasswordForm", "db-login.html#password"},
    {"DBWelcomeForm", "db-login.html#welcome"},
    {"DBDialogForm", "db-browser.html"},
    {"DBFindForm", "db-browser.html#find"},
    {"DBPropertySearchForm", "db-browser.html#find"},
    {"DBSaveDialogForm", "db-save.html"},
    {"DBSaveAsDialogForm", "db-save.html#save-as"},
    {"DBCreateForm", "db-admin.html#create"},
    {"DBAdminForm", "db-admin.html"},
    {"DBBackupForm", "db-admin.html#backup"},
    {"DBUserForm", "db-admin.html#users"},
    {"DBUserGroupForm", "db-admin.html#users"},
    {"DBImportForm", "db-import.html"},
    {"DBImportValForm", "db-import.html#val"},
    {"DBImportCSVForm", "db-import.html#csv"},
    {"DBImportPiscesForm", "db-import.html#pisces"},
    {"DBExportPISCESForm", "db-import.html#export"},
    {"DBAnalysisForm", "db-analysis.html"},
    {"DBCashflowForm", "db-cashflow.html"},
};

QString g_folder;  // set by a test; empty: beside the program
QPointer<THelpForm> g_window;

}  // namespace

QString Folder() {
  if (!g_folder.isEmpty()) return g_folder;
  const QString exe = StartupData ? StartupData->ExeDir : QApplication::applicationDirPath() + '/';
  return exe + QStringLiteral("help/");
}

void SetFolder(const QString& folder) {
  g_folder = folder.isEmpty() || folder.endsWith('/') ? folder : folder + '/';
}

QString TopicOfWindow(const QString& objectName) {
  for (const TopicEntry& e : kTopics)
    if (objectName == QLatin1String(e.window)) return QLatin1String(e.topic);
  return QString();
}

QStringList TableTopics() {
  QStringList out;
  for (const TopicEntry& e : kTopics) {
    const QString topic = QLatin1String(e.topic);
    if (!out.contains(topic)) out << topic;
  }
  return out;
}

QString TopicFor(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QString own = w->property("helpTopic").toString();
    if (!own.isEmpty()) return own;
    const QString listed = TopicOfWindow(w->objectName());
    if (!listed.isEmpty()) return listed;
  }
  return QLatin1String(kContents);
}

namespace {

// Whether `widget` is `window` or lies within it, windows it owns included.
bool IsWithin(const QWidget* widget, const QWidget* window) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (w == window) return true;
  return false;
}

// The help window above the window of `from`, made when there is none. It
// belongs to the window asking, so that window's being modal does not block
// it; asked from another window it moves there (a new one is made there).
// Asked from itself or from a window it owns (a message that came up while
// it had the keys) it stays as it is: moving it would delete the window
// asking, with the message's own event loop still running.
THelpForm* HelpWindowFor(QWidget* from) {
  QWidget* owner = from ? from->window() : QApplication::activeWindow();
  if (g_window && IsWithin(owner, g_window)) return g_window;
  if (g_window && g_window->parentWidget() != owner) delete g_window.data();
  if (!g_window) g_window = new THelpForm(Folder(), owner);
  return g_window;
}

void PresentHelpWindow(THelpForm* window) {
  // The keys go back where they were when the help window closes.
  QWidget* keys = QApplication::focusWidget();
  if (keys && keys->window() != window) window->SetReturnFocus(keys);
  window->show();
  window->raise();
  window->activateWindow();
  window->Browser()->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void ShowTopic(QWidget* from, const QString& topic) {
  THelpForm* window = HelpWindowFor(from);
  window->ShowTopic(topic);
  PresentHelpWindow(window);
}

void ShowPage(QWidget* from, const QString& title, const QString& html) {
  THelpForm* window = HelpWindowFor(from);
  window->ShowPage(title, html);
  PresentHelpWindow(window);
}

void ShowContents(QWidget* from) { ShowTopic(from, QLatin1String(kContents)); }

void ShowHelpFor(QWidget* from) { ShowTopic(from, TopicFor(from)); }

QPushButton* AddHelpButton(QDialogButtonBox* buttons) {
  QPushButton* button = buttons->addButton(QDialogButtonBox::Help);
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, buttons, [buttons] { ShowHelpFor(buttons->window()); });
  return button;
}

QPushButton* MakeHelpButton(QWidget* dialog) {
  auto* button = new QPushButton(QStringLiteral("&Help"), dialog);
  button->setObjectName(QStringLiteral("cmdHelp"));
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, dialog, [dialog] { ShowHelpFor(dialog); });
  return button;
}

bool THelpKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1 ||
      static_cast<QKeyEvent*>(event)->modifiers() != Qt::NoModifier || !watched->isWidgetType())
    return false;
  ShowHelpFor(static_cast<QWidget*>(watched));
  return true;
}

}  // namespace help
