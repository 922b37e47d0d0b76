// The program dravik: start-up, the message loop and shutdown.

#include <QApplication>
#include <memory>

#include "CommandLine.h"
#include "CrashReporter.h"
#include "DBDialogFrm.h"
#include "KelvoDLL.h"
#include "MainFrm.h"
#include "Services.h"
#include "StartupDat.h"

int main(int argc, char** argv) {
  TKelvoApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kelvo Tessivar"));
  QApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Orvane"));

  // Long-lived modules, each reached through its global reference, freed in
  // reverse order.
  auto startup = std::make_unique<TStartupData>(TStartupEnvironment::FromProcess());
  StartupData = startup.get();
  TKelvoApplication::ReportFile = StartupData->UserDir + "bugreport.txt";
  auto mainData = std::make_unique<TMainData>(MainDataSettings(*StartupData));
  MainData = mainData.get();
  auto dbDialog = std::make_unique<TDBDialogForm>(*MainData);
  DBDialogForm = dbDialog.get();
  auto mainForm = std::make_unique<TMainForm>();
  MainForm = mainForm.get();
  mainForm->setWindowState(Qt::WindowMaximized);

  const TCommandLine commandLine(QApplication::arguments().mid(1));
  int result = 0;
  if (StartupData->Start(*mainForm, commandLine)) {
    mainForm->show();
    // Without a window manager nothing else makes it the active window: its
    // menu keys and shortcuts would wait for a click.
    mainForm->activateWindow();
    result = QApplication::exec();
  }
  mainForm.reset();
  DBDialogForm = nullptr;
  dbDialog.reset();
  MainData = nullptr;
  mainData.reset();
  startup.reset();
  return result;
}
