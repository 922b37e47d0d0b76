// The database engine's headers as the program's Qt code includes them.
//
// Qt's keyword macros ("slots", "signals", "emit", "foreach") would rewrite
// the engine's own names of those spellings; they are set aside while the
// engine's headers are read and restored afterwards. Every file of database
// mode includes the engine through this header.

#ifndef DRAVIK_DATABASE_ZANDRELCLIENT_H
#define DRAVIK_DATABASE_ZANDRELCLIENT_H

#pragma push_macro("slots")
#pragma push_macro("signals")
#pragma push_macro("emit")
#pragma push_macro("foreach")
#undef slots
#undef signals
#undef emit
#undef foreach

#include "zr1xFileHeader.h"
#include "zrdbBackupController.h"
#include "zrdbDataSetBase.h"
#include "zrdbQuery.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrdbTable.h"
#include "zrdbTableDefs.h"
#include "zrreRemoteServerEngine.h"
#include "zrsdTaskStatus.h"
#include "zrsqlEngine.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"
#include "zrtwWinsockTransport.h"

#pragma pop_macro("foreach")
#pragma pop_macro("emit")
#pragma pop_macro("signals")
#pragma pop_macro("slots")

#endif  // DRAVIK_DATABASE_ZANDRELCLIENT_H
