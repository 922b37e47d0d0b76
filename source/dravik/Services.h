// The program's entries into database mode: the one connection of the
// process (MainData) and how it is made from the start-up data.

#ifndef DRAVIK_SERVICES_H
#define DRAVIK_SERVICES_H

#include <QString>

#include "DBMainDat.h"
#include "PISCESFile.h"  // the PISCES file service

class TDBDialogForm;
class TStartupData;

// The connection's settings from the start-up data: "database.ini" in the
// options data folder, the configuration folder, the per-user folder switch
// of the login, the temporary folder and the default template.
TMainData::Settings MainDataSettings(TStartupData& startup);

extern TMainData* MainData;
// The property browser of database mode, made once after MainData and freed
// before it; null while there is none.
extern TDBDialogForm* DBDialogForm;

#endif  // DRAVIK_SERVICES_H
