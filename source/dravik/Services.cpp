/*
 * Turns the start-up data into the database connection's settings, with two callbacks that refer
 * back to that data, so it must outlive them.
 */
#include "Services.h"

#include "StartupDat.h"

TMainData* MainData = nullptr;
TDBDialogForm* DBDialogForm = nullptr;

TMainData::Settings MainDataSettings(TStartupData& startup) {
  TMainData::Settings s;
  s.iniFileName = startup.Options->DataDir + "database.ini";
  s.configFolder = startup.DataDir;
  s.setUserFolder = [&startup](const QString& folder) { return startup.SetUserFolder(folder); };
  s.tempFolder = startup.TempDir;
  // Looked up at each call, so a later change of Options counts; empty once Options is freed.
  s.defaultTemplate = [&startup] { return startup.Options ? startup.Options->DefaultTemplate : QString(); };
  return s;
}
