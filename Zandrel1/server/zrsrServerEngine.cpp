/*
 * Serves databases on folders: sessions open them, and databases run transactions, table work,
 * cursors and SQL statements on them. TzrServerSession passes an open to
 * TzrServerEngine::OpenDatabase, which finds or makes the one TzrServerFolder for the path, and
 * that folder makes the TzrServerDatabase, whose Slot sets a deadline and takes the session lock
 * before the work. A folder owns the open tables and the per-table links that its databases share;
 * a database owns its transaction and the links it holds, listed by nesting level. The engine's
 * folder lock is taken before a folder's database lock. Shutdown goes from sessions and databases
 * to folders and then to the buffer manager, because each uses the next.
 */
#include "zrsrServerEngine.h"
#include "zrsrServerTasks.h"
#include "zrsrTableRecover.h"

#include "zrsrServerCursor.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "zr1xJournal.h"
#include "zrsrFolderAccess.h"
#include "zrsrTableNames.h"
#include "zrsrTimeoutHandling.h"

namespace {

// Null means that nobody listens. It is atomic so that zrSetTableRefusalLog can change it while
// other threads are telling refusals.
std::atomic<TzrTableRefusalLog> g_tableRefusalLog{nullptr};
std::mutex g_tableRefusalLock;
// When each refusal was last told, by database and kind joined with a line break. The separator
// keeps "ab" with "c" apart from "a" with "bc".
std::map<std::string, std::chrono::steady_clock::time_point> g_tableRefusalTold;  // GUARDED_BY(g_tableRefusalLock)

// Tells the log (zrSetTableRefusalLog) a refusal of database, at most once
// a minute for each `kind` of refusal of a database: "database "<database>":
// <text>". The text is made only when it is told.
void TellRefusal(const std::string& database, const std::string& kind, const std::function<std::string()>& text) {
  // Loaded once into a local, so that a log taken away meanwhile cannot become null between the
  // test and the call.
  const TzrTableRefusalLog log = g_tableRefusalLog.load();
  if (!log) return;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(g_tableRefusalLock);
    auto [it, added] = g_tableRefusalTold.try_emplace(database + '\n' + kind, now);
    // A refusal held back does not move the stored time, so a steady stream is still told once a
    // minute: told at 0 s, silent at 59 s, told again at 60 s, and the next minute counts from
    // there.
    if (!added && now - it->second < std::chrono::minutes(1)) return;
    it->second = now;
  }
  // Called after the lock is given back: text() may look at files, and a slow disk or log must not
  // hold up refusals on other threads.
  log("database \"" + database + "\": " + text());
}

// What stands in the way, and what the administrator does.
std::string AccessText(const TzrFolderAccess& access) { return access.what + ": " + access.remedy; }

// A table of database did not open: the engine's text, or for a file this
// process may not read what it needs (in `folder`).
void TellTableRefusal(const std::string& database, const std::string& folder, const std::string& table,
                      const TzrStatus& refusal) {
  // The table name is part of the kind, so each table has its own minute, and the name with and
  // without its extension share one.
  TellRefusal(database, "table " + zrStripTableExtension(table), [&] {
    std::string why = refusal.Text();
    if (refusal.Code() == zrecCannotAccessFile) {
      std::string file;
      bool exists = false;
      (void)zrFindTableFile(folder, zrStripTableExtension(table), kzrTableExtension, file, exists);
      // The engine's text is replaced only when the check finds a fault in the file. If the file
      // can be reached by now, the text of the failed open stays.
      if (const TzrFolderAccess access = zrCheckFileAccess(file); !access.ok()) why = AccessText(access);
    }
    return zrFormat("table \"%s\" cannot be opened: %s [%d]", table.c_str(), why.c_str(), refusal.Code());
  });
}

// A change of a database refused (code) because this process cannot write
// its folder; said once the folder is mended too, as it stays read-only
// until its last database closes.
void TellUnwritableFolder(const std::string& database, const std::string& path, int32_t code) {
  // The kind names no table, so a client that tries change after change on many tables still
  // causes one message a minute for the database.
  TellRefusal(database, "unwritable folder", [&] {
    TzrFolderAccess access = zrCheckFolderAccess(path, false);
    const std::string why = access.ok() ? "the folder " + path +
                                              " could not be written when it was opened; it is opened "
                                              "again once every session has closed the database"
                                        : AccessText(access);
    return zrFormat("served read-only, a change refused: %s [%d]", why.c_str(), code);
  });
}

bool SameFolderPath(const std::string& a, const std::string& b, bool inMemory) {
  // In-memory folder names are names, not paths: letter case does not matter.
  return inMemory ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
}

}  // namespace

void zrSetTableRefusalLog(TzrTableRefusalLog log) { g_tableRefusalLog.store(log); }

// --- Engine ---------------------------------------------------------------------------

TzrServerEngine::TzrServerEngine() : m_aliasHandler(std::make_unique<TzrSimpleAliasHandler>()) {
  m_aliasHandler->SetName("Aliases");
}

// Done here and not left to the base class: once this destructor has finished, the members and
// overrides of this class can no longer be reached by a shutdown.
TzrServerEngine::~TzrServerEngine() { Deactivate(); }

void TzrServerEngine::SetMaxRAM(int32_t mb) {
  // Prepare reads this setting once to size the cache, so a change while active would have no
  // effect. The check is told whether the value differs, which makes setting the same value again
  // count as no change.
  CheckInactiveFor(mb != m_settings.maxRAM);
  m_settings.maxRAM = mb;
}

void TzrServerEngine::SetTempStorePath(const std::string& path) {
  CheckInactiveFor(path != m_settings.tempStorePath);
  m_settings.tempStorePath = path;
}

void TzrServerEngine::SetTempStoreSize(int32_t mb) {
  CheckInactiveFor(mb != m_settings.tempStoreSize);
  m_settings.tempStoreSize = mb;
}

// Needs no inactive engine, unlike its neighbours, since Prepare does not read the name.
void TzrServerEngine::SetServerName(const std::string& name) { m_settings.serverName = name; }

void TzrServerEngine::SetOptions(TzrServerEngineOptions options) {
  CheckInactiveFor(!(options == m_settings.options));
  m_settings.options = options;
}

// The alias handler is named after the engine: "Main" gives "Main_AliasHandler". An empty name
// leaves the handler unnamed too, instead of calling it "_AliasHandler".
void TzrServerEngine::SetEngineName(const std::string& name) {
  SetName(name);
  m_aliasHandler->SetName(name.empty() ? std::string() : name + "_AliasHandler");
}

void TzrServerEngine::WriteSettings(TzrFilerWriter& writer) const {
  // Works on a copy, because the journal class in use is kept outside m_settings and its name is
  // filled in only for writing.
  TzrServerEngineSettings s = m_settings;
  if (const TzrJournalClass* cls = GetJournalClass()) s.journalClassName = cls->className;
  zrWriteEngineSettings(s, writer);
}

TzrStatus TzrServerEngine::ReadSettings(TzrFilerReader& reader) {
  CheckInactive();
  // Read into a local first, so a stream that breaks off halfway leaves the engine's settings as
  // they were. A journal class name that is not found leaves the class in use unchanged, while the
  // other settings are still taken over.
  TzrServerEngineSettings s;
  ZR_RETURN_IF_ERROR(zrReadEngineSettings(reader, s));
  if (const TzrJournalClass* cls = FindJournalClass(s.journalClassName)) SetJournalClass(cls);
  m_settings = std::move(s);
  return TzrStatus::Ok();
}

// Names and values are matched by position, so this method and GetStatisticValues must add their
// entries in the same order: base class, folders, tables, buffer manager. The last group is there
// only while a buffer manager exists.
void TzrServerEngine::GetStatisticNames(std::vector<std::string>& names) const {
  TzrBaseServerEngine::GetStatisticNames(names);
  names.emplace_back("Folders");
  names.emplace_back("Tables");
  if (m_bufferManager) m_bufferManager->GetStatisticsNames(names);
}

void TzrServerEngine::GetStatisticValues(std::vector<std::string>& values) const {
  TzrBaseServerEngine::GetStatisticValues(values);
  // The live counts are atomics kept beside the lists, so statistics can be read without waiting
  // for the folder lock.
  values.push_back(std::to_string(m_liveFolders.load()));
  values.push_back(std::to_string(m_liveTables.load()));
  if (m_bufferManager) m_bufferManager->GetStatistics(values);
}

// Sizes the cache from the memory limit and the machine's memory, then the temporary store from
// that cache size and the space on the temporary volume, so the order of the steps matters. The
// buffer manager becomes the engine's only when its store has been accepted; if zrCheck throws,
// the local pointer frees it and the member is untouched.
void TzrServerEngine::Prepare() {
  std::string tempPath = zrTemporaryPath(m_settings.tempStorePath);
  m_cacheMB = zrCacheSizeMB(m_settings.maxRAM, zrPhysicalMemoryBytes());
  int64_t tempMB = zrTempStoreSizeMB(m_settings.tempStoreSize, m_cacheMB, zrVolumeSpace(tempPath));
  auto bm = std::make_unique<TzrBufferManager>(tempPath);
  // Capped before the narrowing cast: 4294967296 MB would otherwise wrap round to 0.
  bm->SetMaxRAM(static_cast<uint32_t>(std::min<int64_t>(m_cacheMB, UINT32_MAX)));
  zrCheck<EzrServerEngineException>(
      bm->SetTempStoreSize(static_cast<uint32_t>(std::min<int64_t>(tempMB, UINT32_MAX))));
  m_bufferManager = std::move(bm);
}

void TzrServerEngine::Unprepare() {
  TzrBaseServerEngine::Unprepare();  // frees every session, and with them every database
  {
    // Databases that went with their sessions may have freed their folders through
    // DatabaseDetached already; this takes those still listed. Passing the last entry means
    // FreeFolder finds it, so the list shrinks with each round.
    std::lock_guard<std::recursive_mutex> guard(m_folderLock);
    while (!m_folders.empty()) FreeFolder(m_folders.back().get());
  }
  // Has to go last, as the folders' transaction managers and tables were opened on this buffer
  // manager and use it until they are destroyed.
  m_bufferManager.reset();
}

// Makes a session and hands it out only after the login has passed. Until then it is held in a
// local pointer, so the caller sees null for a refused login or an exception, and the half-made
// session is freed here.
int32_t TzrServerEngine::SessionOpenEx(TzrAbstractSession*& session, const std::string& userName,
                                       const std::string& password, uint32_t timeout,
                                       int32_t clientVersion) {
  session = nullptr;
  CheckActive();
  TzrServerSession* created = nullptr;
  try {
    SetTimeoutDeadline(timeout, false);
    created =
        zrCreateServerObject<TzrServerSession>(*this, userName, password, timeout, clientVersion);
    if (m_settings.options.Has(seoIsSecure)) {
      // Without an authenticator nothing here marks the session as logged in, so a secure engine
      // refuses it unless it already counts as logged in.
      if (m_authenticator && m_authenticator->Authenticate(userName, password))
        created->MarkLoggedIn();
      if (!created->IsLoggedIn()) {
        FreeServerObject(created);
        return zrecUnknownUserOrPassword;
      }
    }
  } catch (...) {
    FreeServerObject(created);
    return ConvertException(std::current_exception());
  }
  session = created;
  return 0;
}

// Resolves the alias or path to a folder, shares the folder object if one is listed for that path,
// and otherwise makes one, then lets the folder open the database. The database pointer is set
// only on code 0, so the caller gets null with any refusal.
int32_t TzrServerEngine::OpenDatabase(TzrAbstractSession& session, TzrAbstractDatabase*& database,
                                      const std::string& kind, const std::string& aliasOrPath,
                                      int32_t openMode, int32_t shareMode, uint32_t timeout) {
  database = nullptr;
  std::string path, aliasName;
  bool inMemory = false;
  TzrStatus s =
      zrResolveDatabaseFolder(kind, aliasOrPath, m_aliasHandler.get(), path, aliasName, inMemory);
  if (s.Code() == zrecAliasDirectoryMissing) {
    // The alias (or the path) names no folder this process reaches.
    std::string named = aliasOrPath;
    // For an alias the message should name the folder it points to, so the alias is looked up
    // again; for a path, the text as given is already the folder.
    if (strcasecmp(kind.c_str(), "Name") == 0) (void)m_aliasHandler->GetPath(aliasOrPath, named);
    TellRefusal(aliasOrPath, "folder", [&] {
      const TzrFolderAccess access = zrCheckFolderAccess(named, false);
      const std::string why = access.ok() ? "the folder " + named + " was not found" : AccessText(access);
      return zrFormat("cannot be opened: %s [%d]", why.c_str(), s.Code());
    });
  }
  if (!s.ok()) return s.Code();
  // seoInMemOnly turns every open into an in-memory one, whatever the alias or path resolved to.
  inMemory = inMemory || m_settings.options.Has(seoInMemOnly);

  // Held from the search to the end of the open. Two sessions that open the same path at once
  // therefore share one folder object, and DatabaseDetached, which takes the same lock, cannot
  // free the folder before the new database is on its list.
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  TzrServerFolder* folder = nullptr;
  for (const auto& f : m_folders)
    if (SameFolderPath(f->Path(), path, f->IsInMemory())) folder = f.get();
  if (!folder) {
    auto created = std::make_unique<TzrServerFolder>(*this, path, inMemory, m_settings.options);
    // Another engine writes the folder's tables: opening it read-only would
    // meet every table held by that engine. The folder is refused and not
    // kept, so an open once the other engine has let go takes it.
    if (created->IsHeldElsewhere()) {
      TellRefusal(aliasName.empty() ? path : aliasName, "held elsewhere", [&] {
        return zrFormat("cannot be opened: %s [%d]", AccessText(zrFolderHeldElsewhere(path)).c_str(),
                        zrecFolderInUse);
      });
      return zrecFolderInUse;
    }
    m_folders.push_back(std::move(created));
    m_liveFolders.fetch_add(1);
    folder = m_folders.back().get();
  }
  TzrServerDatabase* opened = nullptr;
  int32_t code = folder->OpenDatabase(static_cast<TzrServerSession&>(session), aliasName, openMode,
                                      shareMode, timeout, false, opened);
  if (code == 0) database = opened;
  return code;
}

// The caller must hold m_folderLock, as those here do. Erasing the entry destroys the folder with
// its open tables, so the pointer is dead afterwards; a pointer that is not listed is ignored. The
// live count changes only together with the list.
void TzrServerEngine::FreeFolder(TzrServerFolder* folder) {
  auto it = std::find_if(m_folders.begin(), m_folders.end(),
                         [&](const auto& f) { return f.get() == folder; });
  if (it == m_folders.end()) return;
  m_folders.erase(it);
  m_liveFolders.fetch_sub(1);
}

int32_t TzrServerEngine::CloseInactiveFoldersInternal() {
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  int32_t result = 0;
  // Runs from the back because FreeFolder erases: removing entry 2 of 4 shifts only entry 3, which
  // has been seen already. The test compares before it decrements, so the unsigned index ends
  // properly at 0.
  for (size_t i = m_folders.size(); i-- > 0;) {
    try {
      if (m_folders[i]->CanClose()) FreeFolder(m_folders[i].get());
    } catch (...) {
      // One folder that fails does not keep the others open. If several fail, the code of the last
      // one is returned.
      result = ConvertException(std::current_exception());
    }
  }
  return result;
}

int32_t TzrServerEngine::CloseInactiveTablesInternal() {
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  for (size_t i = m_folders.size(); i-- > 0;)
    if (int32_t code = m_folders[i]->CloseInactiveTables()) return code;
  return 0;
}

// Called by a database's destructor after it has left the folder's list. It frees the folder when
// the options ask for it, when the folder could not be written, or when LetGoOfFoldersBesides
// marked it, but only if no other database is left on it.
void TzrServerEngine::DatabaseDetached(TzrServerFolder& folder) {
  const bool always = m_settings.options.Has(seoCloseInactiveFolders);
  // Under the folder lock, and only while the folder is still in the list:
  // the close of another database on it may have freed it meanwhile.
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  // Compares addresses only, since the folder may be gone already; its members are read after it
  // has been found in the list.
  const bool listed = std::any_of(m_folders.begin(), m_folders.end(),
                                  [&](const auto& f) { return f.get() == &folder; });
  if (!listed) return;
  // A folder this process cannot write goes with its last database, so
  // that the next open finds out again whether it can; so does one no
  // alias names any more.
  if ((always || folder.IsUnwritable() || folder.letGo) && folder.CanClose()) FreeFolder(&folder);
}

// Tells whether a disk folder is in the list, comparing canonical paths, so two spellings of one
// folder match. An empty path, one that starts with '#' or one that cannot be made canonical gives
// false, and in-memory folders are not counted.
bool TzrServerEngine::HoldsFolder(const std::string& path) {
  std::string canonical;
  if (path.empty() || path[0] == '#' || !zrCanonicalFolderPath(path, canonical).ok()) return false;
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  return std::any_of(m_folders.begin(), m_folders.end(), [&](const auto& f) {
    return !f->IsInMemory() && f->Path() == canonical;
  });
}

// Closes the disk folders that are not in served and returns those still in use, with their number
// of open databases. With A served, B holding two databases and C none, A stays, C is freed now,
// and B is returned as (B, 2) and goes when DatabaseDetached sees its last database leave.
std::vector<std::pair<std::string, int>> TzrServerEngine::LetGoOfFoldersBesides(
    const std::vector<std::string>& served) {
  std::vector<std::string> kept;
  for (const std::string& path : served) {
    std::string canonical;
    if (!path.empty() && path[0] != '#' && zrCanonicalFolderPath(path, canonical).ok()) kept.push_back(canonical);
  }
  std::vector<std::pair<std::string, int>> held;
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  for (size_t i = m_folders.size(); i-- > 0;) {
    TzrServerFolder& folder = *m_folders[i];
    if (folder.IsInMemory()) continue;
    const bool named = std::find(kept.begin(), kept.end(), folder.Path()) != kept.end();
    folder.letGo = !named;  // named again after a let-go: kept after all
  }
  // Marking and freeing happen under the same hold of the lock, so no database can be opened
  // through the engine between the mark and the CanClose test. The walk goes backwards because
  // FreeFolder erases entries.
  for (size_t i = m_folders.size(); i-- > 0;) {
    TzrServerFolder& folder = *m_folders[i];
    if (!folder.letGo) continue;
    if (folder.CanClose())
      FreeFolder(&folder);
    else
      held.emplace_back(folder.Path(), folder.DatabaseCount());
  }
  return held;
}

// --- Session -------------------------------------------------------------------------------

TzrServerSession::TzrServerSession(TzrServerEngine& engine, const std::string& userName,
                                   const std::string& password, uint32_t timeout,
                                   int32_t clientVersion)
    : TzrAbstractSession(engine, userName, password, timeout), m_clientVersion(clientVersion) {}

// Frame for the session's calls: sets the deadline, asks the listeners, runs the work and reports
// it. A nonzero answer to the first notification is a veto and becomes the result without the work
// being run; the second notification is sent only after success, and its answer is ignored. The
// template must stand before its uses in this source file.
template <class Work>
int32_t TzrServerSession::Slot(TzrNotifyAction action, std::initializer_list<TzrNotifyArg> args,
                               Work work) {
  return zrGuarded(*this, [&]() -> int32_t {
    SetTimeoutDeadline(Timeout(), false);
    if (int32_t veto = Notify(action, true, args)) return veto;
    int32_t code = work();
    if (code == 0) (void)Notify(action, false, args);
    return code;
  });
}

int32_t TzrServerSession::AliasAdd(const std::string& alias, const std::string& path) {
  // The notification arguments are views of the caller's strings, not copies. That suffices
  // because both notifications are sent before this call returns.
  return Slot(zrnaAliasAdd, {std::string_view(alias), std::string_view(path)}, [&] {
    TzrBaseAliasHandler* h = Engine().AliasHandler();
    return h ? h->Add(alias, path) : zrecCapabilityNotSupported;
  });
}

int32_t TzrServerSession::AliasDelete(const std::string& alias) {
  return Slot(zrnaAliasDelete, {std::string_view(alias)}, [&] {
    TzrBaseAliasHandler* h = Engine().AliasHandler();
    return h ? h->Delete(alias) : zrecCapabilityNotSupported;
  });
}

int32_t TzrServerSession::AliasModify(const std::string& alias, const std::string& newAlias,
                                      const std::string& newPath) {
  return Slot(zrnaAliasModify,
              {std::string_view(alias), std::string_view(newAlias), std::string_view(newPath)},
              [&] {
                TzrBaseAliasHandler* h = Engine().AliasHandler();
                return h ? h->Modify(alias, newAlias, newPath) : zrecCapabilityNotSupported;
              });
}

int32_t TzrServerSession::AliasGetList(std::vector<TzrAliasDescriptor>& list) {
  // Listeners get the address of the list, so the notification after success shows them the filled
  // list and the one before it the list as the caller passed it.
  return Slot(zrnaAliasGetList, {TzrNotifyObject{&list}}, [&] {
    TzrBaseAliasHandler* h = Engine().AliasHandler();
    return h ? h->GetList(list) : zrecCapabilityNotSupported;
  });
}

int32_t TzrServerSession::AliasGetPath(const std::string& alias, std::string& path) {
  // Cleared ahead of the Slot, so a veto also leaves the caller with an empty path and not with an
  // old one.
  path.clear();
  return Slot(zrnaAliasGetPath, {std::string_view(alias), static_cast<void*>(&path)}, [&] {
    TzrBaseAliasHandler* h = Engine().AliasHandler();
    return h ? h->GetPath(alias, path) : zrecCapabilityNotSupported;
  });
}

int32_t TzrServerSession::CloseInactiveFolders() {
  return Slot(zrnaCloseInactiveFolders, {},
              [&] { return Engine().CloseInactiveFoldersInternal(); });
}

int32_t TzrServerSession::CloseInactiveTables() {
  return Slot(zrnaCloseInactiveTables, {}, [&] { return Engine().CloseInactiveTablesInternal(); });
}

// Two timeouts meet here: the session's own limits how long this open may take, while the timeout
// argument is passed on and becomes that of the new database.
int32_t TzrServerSession::DatabaseOpen(TzrAbstractDatabase*& database, const std::string& aliasKind,
                                       const std::string& aliasNameOrPath, int32_t openMode,
                                       int32_t shareMode, uint32_t timeout) {
  database = nullptr;
  return zrGuarded(*this, [&]() -> int32_t {
    SetTimeoutDeadline(Timeout(), false);
    return Engine().OpenDatabase(*this, database, aliasKind, aliasNameOrPath, openMode, shareMode,
                                 timeout);
  });
}

// --- Folder ----------------------------------------------------------------------------------

TzrServerFolder::TzrServerFolder(TzrServerEngine& engine, std::string path, bool inMemory,
                                 TzrServerEngineOptions options)
    : m_engine(engine),
      m_path(std::move(path)),
      m_inMemory(inMemory),
      m_readOnly(options.Has(seoReadOnly) && !inMemory),
      m_forceFailSafe(options.Has(seoForceFailSafe)),
      m_closeInactiveTables(options.Has(seoCloseInactiveTables)) {
  // A folder in which this process can make no file is opened read-only
  // (its counter file only read): every change is refused as at once,
  // not at the first commit that needs a journal or a new table.
  if (!m_inMemory && !m_readOnly && zrFolderRefusesWrites(m_path)) m_readOnly = m_unwritable = true;
  // m_readOnly must be settled by the folder check before this, as it is handed to the manager. A
  // folder that is read-only because of seoReadOnly does not count as unwritable; one that refuses
  // writes does, and so is closed with its last database to be tried afresh.
  m_transactionMgr = std::make_unique<TzrServerTransactionMgr>(engine.BufferManager(), m_path,
                                                               m_inMemory, m_readOnly);
  // So is one whose counter file it cannot write.
  if (m_readOnly && !m_inMemory && !options.Has(seoReadOnly) && !IsHeldElsewhere()) m_unwritable = true;
  // Held for writing by this folder alone: builds left unfinished by a
  // killed process are nobody's.
  if (!m_inMemory && !m_readOnly) TzrFolderTables::RemoveUnfinishedBuilds(m_path);
}

TzrServerFolder::~TzrServerFolder() = default;  // the manager writes the counter back

// Returns the links of a table by name, making them on first use. The objects sit behind
// unique_ptr, so the reference stays good when the map grows, which the tables and the databases'
// held links rely on. The links belong to the folder and not to the open table, so they outlast a
// table that is closed and opened again.
TzrTableLinks& TzrServerFolder::TableLinks(const std::string& key) {
  std::lock_guard<std::mutex> guard(m_linksLock);
  auto& links = m_tableLinks[key];
  if (!links) links = std::make_unique<TzrTableLinks>();
  return *links;
}

// Picks the store and the key for a table name. A temporary table lives in the calling database's
// own store under its full name; other names lose their extension and go to the folder's memory
// tables or, for a disk folder, to its open files. Callers compare the result with m_openTables to
// learn whether a file stands behind the entry.
TzrMemoryTables* TzrServerFolder::StoreOf(TzrMemoryTables& temporary, const std::string& name,
                                          std::string& key) {
  if (zrIsTemporaryTableName(name)) {
    key = name;
    return &temporary;
  }
  key = zrStripTableExtension(name);
  return m_inMemory ? &m_memoryTables : &m_openTables;
}

bool TzrServerFolder::IsUnused(TzrServerTable& table) { return table.IsUnused(); }

// Finds the table in its store or opens its file. The caller must hold the table lock, and the
// pointer stays owned by the store. refusal is filled only when a file was found but could not be
// opened for a reason worth telling; for a bad name or a missing table the return code alone says
// it.
int32_t TzrServerFolder::OpenTable(TzrMemoryTables& temporary, const std::string& name,
                                   TzrServerTable*& table, TzrStatus* refusal) {
  table = nullptr;
  if (refusal) *refusal = TzrStatus::Ok();
  if (!zrIsTemporaryTableName(name))
    if (TzrStatus s = zrCheckTableFileName(name); !s.ok()) return s.Code();
  std::string key;
  TzrMemoryTables* store = StoreOf(temporary, name, key);
  auto it = store->tables.find(key);
  if (it != store->tables.end()) {
    table = it->second.get();
  } else {
    // Memory and temporary tables exist only as entries of their store, so one that is not there
    // does not exist. Only disk tables are opened on demand.
    if (store != &m_openTables) return zrecTableDoesNotExist;
    std::string path;
    bool exists = false;
    if (TzrStatus s = zrFindTableFile(m_path, key, kzrTableExtension, path, exists); !s.ok())
      return s.Code();
    if (!exists) return zrecTableDoesNotExist;
    std::unique_ptr<TzrServerTable> opened;
    TzrStatus s = TzrServerTable::Open(*m_engine.BufferManager(), path, m_readOnly, opened);
    bool readOnly = m_readOnly;
    // A second try, for reading only, lets a table whose file cannot be opened for writing still
    // be read. A folder that is read-only already has made that try with the first open.
    if (!s.ok() && !m_readOnly &&
        (s.Code() == zrecCannotAccessFile || s.Code() == zrecTableDoesNotExist)) {
      s = TzrServerTable::Open(*m_engine.BufferManager(), path, true, opened);
      readOnly = true;
    }
    // A file this process may not read is refused as such (the text names
    // the file and the system's reason); any other that does not open (gone
    // since it was found, or held by another opener) as not there.
    if (!s.ok() && s.Code() == zrecCannotAccessFile &&
        zrCheckFileAccess(path).fault != TzrFolderFault::FileCannotBeRead)
      return zrecTableDoesNotExist;
    if (!s.ok()) {
      if (refusal) *refusal = s;
      return s.Code();
    }
    // A file this process may not write opens for reading only (see
    // TzrBaseWin32File): its table is read-only, a change refused at once.
    opened->m_readOnly = readOnly || opened->File().m_accessMode == zrAccessRead;
    table = opened.get();
    store->tables.emplace(key, std::move(opened));
  }
  // An empty key marks a table that has not yet been asked for here, such as one just built in
  // memory. Key and links are set once, and ReleaseForChange relies on the same mark. Temporary
  // tables get no links, because transactions do not join them.
  if (table->m_key.empty()) {
    table->m_key = key;
    table->m_linked = !zrIsTemporaryTableName(name);
    if (table->m_linked) table->m_links = &TableLinks(key);
  }
  return 0;
}

// Gets a table out of use before it is built over, renamed, deleted or emptied. Cursors are asked
// to let go; if one stays, the answer is zrecTableIsOpen and the change must not go on. An empty
// name or a table that is not open needs nothing and gives 0.
int32_t TzrServerFolder::ReleaseForChange(TzrMemoryTables& temporary, const std::string& name) {
  if (name.empty()) return 0;
  std::string key;
  TzrMemoryTables* store = StoreOf(temporary, name, key);
  auto it = store->tables.find(key);
  if (it == store->tables.end()) return 0;
  TzrServerTable* table = it->second.get();
  if (table->m_key.empty()) return 0;  // never had a cursor
  for (;;) {  // each first cursor in turn is asked to let go
    TzrServerCursor* first = nullptr;
    {
      // Held only to read the front of the list. The event fires without it, so that a listener
      // can close its cursor, which changes this list.
      std::lock_guard<std::mutex> guard(table->m_cursorLock);
      if (!table->m_cursors.empty()) first = table->m_cursors.front();
    }
    if (!first) break;
    first->FireNotifyEvent();
    std::lock_guard<std::mutex> guard(table->m_cursorLock);
    // The same cursor still in front means that it did not let go. With cursors A and B, A closes
    // and B moves up; if B ignores its event, it is still in front and the loop ends, so the loop
    // cannot spin on a cursor that stays.
    if (!table->m_cursors.empty() && table->m_cursors.front() == first) break;
  }
  it = store->tables.find(key);  // a cursor that went may have closed it
  if (it == store->tables.end()) return 0;
  if (!IsUnused(*it->second)) return zrecTableIsOpen;
  // Dropping the entry closes the file, so that the change can work on it. A memory or temporary
  // table is kept, since its entry is the table itself and erasing it would lose the rows.
  if (store == &m_openTables) store->tables.erase(it);
  return 0;
}

void TzrServerFolder::TableUnused(TzrServerTable& table) {
  // A table whose file this process could not write (in a folder it can
  // write) goes with its last cursor too, so that the next open finds out
  // again whether it can.
  if (!m_closeInactiveTables && !(table.m_readOnly && !m_readOnly)) return;
  // The state is tested again under the lock: another thread may have put a new cursor on the
  // table meanwhile. The address is compared as well, so that a different table opened under the
  // same key is left alone. Memory tables are not in this store and so keep their rows.
  std::lock_guard<std::recursive_mutex> guard(m_tableLock);
  auto it = m_openTables.tables.find(table.m_key);
  if (it != m_openTables.tables.end() && it->second.get() == &table && IsUnused(table))
    m_openTables.tables.erase(it);
}

TzrServerTable* TzrServerFolder::FindOpenTable(const std::string& key) {
  std::lock_guard<std::recursive_mutex> guard(m_tableLock);
  return FindOpenTableLocked(key);
}

// The caller must hold the table lock. Null means that the table is not open at present, not that
// it does not exist; temporary tables are not looked for, as they belong to a database.
TzrServerTable* TzrServerFolder::FindOpenTableLocked(const std::string& key) {
  TzrMemoryTables& store = m_inMemory ? m_memoryTables : m_openTables;
  auto it = store.tables.find(key);
  return it == store.tables.end() ? nullptr : it->second.get();
}

int32_t TzrServerFolder::CloseInactiveTables() {
  std::lock_guard<std::recursive_mutex> guard(m_tableLock);
  std::erase_if(m_openTables.tables, [&](auto& entry) { return IsUnused(*entry.second); });
  return 0;
}

// True while no database is on the folder. The answer would be stale at once on its own, but the
// engine asks under m_folderLock, which its OpenDatabase also holds, so none can come in before
// the folder is freed.
bool TzrServerFolder::CanClose() {
  std::lock_guard<std::mutex> guard(m_databaseLock);
  return m_databases.empty();
}

int TzrServerFolder::DatabaseCount() {
  std::lock_guard<std::mutex> guard(m_databaseLock);
  return int(m_databases.size());
}

// Opens a database on this folder if its modes agree with those already open. The lock is held
// throughout, so two first opens cannot both replay the journals, and no open can slip in between
// the share check and the entry in the list.
int32_t TzrServerFolder::OpenDatabase(TzrServerSession& session, const std::string& aliasName,
                                      int32_t openMode, int32_t shareMode, uint32_t timeout,
                                      bool skipShareCheck, TzrServerDatabase*& database) {
  database = nullptr;
  std::lock_guard<std::mutex> guard(m_databaseLock);
  // The request is first adjusted to the folder's read-only state, so the share check and the new
  // database both see the mode that will really apply.
  int32_t mode = zrEffectiveOpenMode(openMode, m_readOnly);
  if (!skipShareCheck) {
    std::vector<TzrOpenDatabaseModes> open;
    for (const TzrServerDatabase* db : m_databases)
      open.push_back({db->OpenMode(), db->ShareMode()});
    if (zrDatabaseOpenConflicts(open, {mode, shareMode})) return zrecCannotOpenExclusive;
  }
  if (m_databases.empty() && !m_readOnly && !m_inMemory && !m_journalRecovered) {
    // The first database on a writable folder replays what a crash left.
    if (const TzrJournalClass* cls = GetJournalClass()) {
      // A failed recovery returns before the flag is set, so the next open tries it again. After
      // success, a folder object that stays open does not repeat it, even when its databases all
      // close and others open.
      TzrStatus s = RecoverJournals(*cls, m_path);
      if (!s.ok()) return s.Code();
    }
    m_journalRecovered = true;
  }
  database =
      zrCreateServerObject<TzrServerDatabase>(session, aliasName, *this, timeout, mode, shareMode);
  // The list holds plain pointers and owns nothing. The database's destructor takes itself off
  // through Detach, and must do so before it asks the engine whether the folder can go.
  m_databases.push_back(database);
  return 0;
}

void TzrServerFolder::Detach(TzrServerDatabase& database) {
  std::lock_guard<std::mutex> guard(m_databaseLock);
  m_databases.erase(std::remove(m_databases.begin(), m_databases.end(), &database),
                    m_databases.end());
}

// --- Database ----------------------------------------------------------------------------------

TzrServerDatabase::TzrServerDatabase(TzrServerSession& session, std::string aliasName,
                                     TzrServerFolder& folder, uint32_t timeout, int32_t openMode,
                                     int32_t shareMode)
    : TzrAbstractDatabase(session, timeout),
      m_aliasName(std::move(aliasName)),
      m_folder(folder),
      m_openMode(openMode),
      m_shareMode(shareMode) {
  // The address of this view is the owner under which the tables' m_locks know this database, as
  // in ReleaseOwner. It belongs to the database and looks up the current transaction when asked,
  // so the owner stays the same while transactions come and go.
  m_lockTransaction.database = this;
}

bool TzrServerDatabase::LockTransactionView::IsCurrentLevelFailed() const {
  return database->m_transaction && database->m_transaction->GetFailureCode() != 0;
}

// Remembers a table in which this database owns locks, each table once, so that ReleaseOwnedTables
// visits only those and not every open table.
void TzrServerDatabase::NoteTableOwned(TzrServerTable& table) {
  if (std::find(m_ownedTables.begin(), m_ownedTables.end(), &table) == m_ownedTables.end())
    m_ownedTables.push_back(&table);
}

void TzrServerDatabase::ReleaseOwnedTables() {
  for (TzrServerTable* table : m_ownedTables) table->m_locks.ReleaseOwner(&m_lockTransaction);
  m_ownedTables.clear();
}

// The order matters. Tasks stop first because they use the database; the rollback comes while the
// cursors still exist, as ForgetBlobCaches walks them; then the cursors and other children go.
// Detach must precede DatabaseDetached, which may free the folder, so m_folder must not be touched
// after that call.
TzrServerDatabase::~TzrServerDatabase() {
  zrStopTasksOfDatabase(*this);  // their work uses this database until they end
  EndTransaction();  // every level rolled back
  FreeChildObjects();
  m_folder.Detach(*this);
  static_cast<TzrServerEngine*>(GetServerEngine())->DatabaseDetached(m_folder);
}

// Rolls back the whole transaction, innermost level first, without notifying anyone; it does
// nothing when there is none. Locks and links are given up only after the rollback, so other
// databases do not get at the tables while changes are still being undone.
void TzrServerDatabase::EndTransaction() {
  if (!m_transaction) return;
  while (m_transaction->IsNested()) m_transaction->RollbackCurrentLevel();
  m_transaction->RollbackCurrentLevel();
  m_transaction.reset();
  ForgetBlobCaches();
  ReleaseOwnedTables();
  ReleaseAllLinks();
}

// Tells the BLOB engine of each table with a cursor here that blocks it may remember are no longer
// valid. The table's engine lock is taken for it, as cursors of other databases may be using the
// same engine.
void TzrServerDatabase::ForgetBlobCaches() {
  std::lock_guard<std::recursive_mutex> guard(CursorListLock());
  for (TzrAbstractCursor* c = FirstCursor(); c; c = c->links.next) {
    auto* cursor = static_cast<TzrServerCursor*>(c);
    std::lock_guard<std::recursive_timed_mutex> engine(cursor->Table().m_engineLock);
    if (cursor->Table().Blobs()) cursor->Table().Blobs()->AfterRollback();
  }
}

// Commits the last level while it holds every linked table that is open. The tables come from the
// links of all levels, without duplicates and sorted by name, and one that has been closed since
// is skipped. Changed blocks are only collected in flushList; the caller writes them after the
// locks are gone, so readers do not wait for the disk.
TzrStatus TzrServerDatabase::CommitOutermost(TzrFlushList& flushList) {
  std::vector<std::string> keys;
  for (const auto& level : m_levelLinks)
    for (const HeldLink& held : level)
      if (std::none_of(keys.begin(), keys.end(),
                       [&](const std::string& k) { return zrSameTableName(k, held.table); }))
        keys.push_back(held.table);
  std::sort(keys.begin(), keys.end(), TzrMemoryTables::Less());
  std::vector<TzrServerTable*> tables;
  for (const std::string& key : keys)
    if (TzrServerTable* table = m_folder.FindOpenTable(key)) tables.push_back(table);
  // BeginCommit: the commit locks in table-name order (committers meet only
  // here), then the portals all together. A reader may hold one table's
  // portal while it reads a BLOB linked into another, so the portals are
  // never held while waiting for the next: the one that is busy is waited
  // for with nothing held, then the others are tried again.
  for (TzrServerTable* table : tables) table->m_commitLock.lock();
  // With tables 0, 1 and 2: lock 0, try 1 and get it, try 2 and find it busy. Both are unlocked
  // and the next round waits for 2 with nothing held, then tries 0 and 1. busy still equal to the
  // number of tables means that all were taken. With no table at all the loop is skipped and the
  // commit goes ahead.
  for (size_t first = 0; !tables.empty();) {
    tables[first]->m_portal.lock();
    size_t busy = tables.size();
    for (size_t i = 0; i < tables.size() && busy == tables.size(); ++i)
      if (i != first && !tables[i]->m_portal.try_lock()) busy = i;
    if (busy == tables.size()) break;
    // Only the portals before the busy one were taken in this round. The one waited for may lie
    // before or after it, so it is left out here and unlocked on its own.
    for (size_t i = 0; i < busy; ++i)
      if (i != first) tables[i]->m_portal.unlock();
    tables[first]->m_portal.unlock();
    first = busy;
  }
  // Runs with all portals held, so a reader cannot see one table after the commit and another
  // before it.
  TzrStatus s = m_transaction->CommitCurrentLevel(&flushList);
  for (TzrServerTable* table : tables) {  // EndTransaction
    table->m_locks.ReleaseOwner(&m_lockTransaction);
    table->m_portal.unlock();
  }
  for (TzrServerTable* table : tables) table->m_commitLock.unlock();  // EndCommit
  return s;
}

// The links a database's transaction holds, by level:
//
//   none ──TableJoinInternal()──> granted (or waiting, then granted by the
//     │                            other transaction's release, or released
//     │                            again on 10249 / 10255)
//   granted at level L ──TransactionCommitInternal()──> CommitLevelLinks(L):
//     held by level L-1; a conversion whose previous link is now on the
//     same level forgets it and the previous link is freed
//   granted at level L ──TransactionRollbackInternal()──> ReleaseLevelLinks(L):
//     released newest first; a converted read of an enclosing level gets its
//     place back
//   level 0 ends (commit, rollback, failure, database freed)
//     ──EndTransaction() / TransactionCommitInternal()──> ReleaseAllLinks():
//     every link released in table-name order
void TzrServerDatabase::CommitLevelLinks(size_t level) {
  // Level 0 has no enclosing level to hand its links to, and a level past the end of the list has
  // taken none. Both leave everything as it is.
  if (level == 0 || level >= m_levelLinks.size()) return;
  ++m_linkEpoch;
  std::vector<HeldLink>& inner = m_levelLinks[level];
  std::vector<HeldLink>& outer = m_levelLinks[level - 1];
  // Only the owning pointers move. The link objects keep their addresses, which the tables' lists
  // and the Previous() pointers compared below depend on.
  for (HeldLink& held : inner) outer.push_back(std::move(held));
  m_levelLinks.resize(level);
  // Conversions now held on the same level as the read they converted
  // stand alone: the read link is off the table's lists already.
  std::vector<const TzrTableLink*> dropped;
  // Example: level 0 reads "orders" and level 1 converts that to a write. When level 1 commits,
  // both links stand on level 0, so the write forgets the read and the read is dropped. For a
  // write that moves from level 2 to 1, the read on level 0 is not found here and stays its
  // previous link. Links to drop are only noted, since erasing would disturb the loops.
  for (HeldLink& held : outer) {
    TzrTableLink* previous = held.link->Previous();
    if (!previous) continue;
    for (const HeldLink& other : outer)
      if (other.link.get() == previous) {
        held.links->ForgetPrevious(*held.link);
        dropped.push_back(previous);
      }
  }
  std::erase_if(outer, [&](const HeldLink& h) {
    return std::find(dropped.begin(), dropped.end(), h.link.get()) != dropped.end();
  });
}

// Gives up the links taken on a level that is rolled back. Running in reverse undoes a conversion
// before anything it was built on; shrinking the list then destroys the link objects, which must
// be off the tables' lists by that time.
void TzrServerDatabase::ReleaseLevelLinks(size_t level) {
  if (level >= m_levelLinks.size()) return;
  ++m_linkEpoch;
  std::vector<HeldLink>& links = m_levelLinks[level];
  for (auto it = links.rbegin(); it != links.rend(); ++it) it->links->Release(*it->link);
  m_levelLinks.resize(level);
}

// Folds the nested levels into level 0 with CommitLevelLinks, so a read and its conversion end up
// as one link, and then releases by table name. It serves a commit and a rollback alike, as with
// no level left there is nothing to restore.
void TzrServerDatabase::ReleaseAllLinks() {
  ++m_linkEpoch;
  while (m_levelLinks.size() > 1) CommitLevelLinks(m_levelLinks.size() - 1);
  if (m_levelLinks.empty()) return;
  std::vector<HeldLink>& links = m_levelLinks[0];
  std::stable_sort(links.begin(), links.end(), [](const HeldLink& a, const HeldLink& b) {
    return TzrMemoryTables::Less()(a.table, b.table);
  });
  for (HeldLink& held : links) {
    // Done for all links before the first release: a release would otherwise give a converted read
    // its place back, though the whole transaction is ending.
    if (held.link->Previous()) held.links->ForgetPrevious(*held.link);
  }
  for (HeldLink& held : links) held.links->Release(*held.link);
  m_levelLinks.clear();
}

// Links a table to the current transaction level, for reading or writing, and waits if another
// transaction stands in the way. Temporary tables need no link, as other databases cannot see
// them. Callers hold the session lock through a Slot.
int32_t TzrServerDatabase::TableJoinInternal(const std::string& tableName, bool write) {
  if (!m_transaction) return zrecNoTransactionInProgress;
  if (zrIsTemporaryTableName(tableName)) return 0;
  if (TzrStatus s = zrCheckTableFileName(tableName); !s.ok()) return s.Code();
  const std::string key = zrStripTableExtension(tableName);
  const size_t level = static_cast<size_t>(m_transaction->m_level->m_number);
  // The list is indexed by level number and filled only when needed: a first join made on level 2
  // creates the lists of levels 0, 1 and 2, the outer two empty.
  if (m_levelLinks.size() <= level) m_levelLinks.resize(level + 1);
  // The nearest link of this table, innermost level first.
  HeldLink* nearest = nullptr;
  for (size_t l = level + 1; l-- > 0 && !nearest;)
    for (auto it = m_levelLinks[l].rbegin(); it != m_levelLinks[l].rend(); ++it)
      if (zrSameTableName(it->table, key)) {
        nearest = &*it;
        break;
      }
  // A write link on the same or an outer level covers both wishes, and a read link covers another
  // read. Only a read that must become a write goes on, and it then takes a new link on the
  // current level with the read as its previous one, so that a rollback of this level can restore
  // the read.
  if (nearest && (nearest->link->IsWrite() || !write)) return 0;
  // Work ahead of the client's requests takes no link of the transaction:
  // even one granted at once would keep another client's write waiting
  // where the client's own calls would not (zrReadingAhead).
  if (zrReadingAhead()) return zrecLockTimeout;
  const bool snapshot = m_transaction->IsSnapshot() && !write;
  // The link is allocated on its own, so the address that Join registers stays the same when held
  // is moved into the level's list.
  HeldLink held{key, &m_folder.TableLinks(key),
                std::make_unique<TzrTableLink>(m_transaction.get(), int32_t(level), write)};
  if (int32_t code =
          held.links->Join(*held.link, nearest ? nearest->link.get() : nullptr, snapshot))
    return code;
  // After a successful Join the table's lists know the link. If the wait fails, it must be taken
  // off them before held goes out of scope and destroys it.
  if (int32_t code = held.link->WaitForGrant()) {
    held.links->Release(*held.link);
    return code;
  }
  m_levelLinks[level].push_back(std::move(held));
  return 0;
}

int32_t TzrServerDatabase::TableJoin(const std::string& tableName, bool write) {
  return Slot([&] { return TableJoinInternal(tableName, write); });
}

// Frame for the database's calls. The deadline is set before the session lock is taken, so waiting
// for another call of the session uses up part of it. The methods ending in Internal expect to run
// inside such a frame, which is why they call each other directly.
template <class Work>
int32_t TzrServerDatabase::Slot(Work work) {
  return zrGuarded(*this, [&]() -> int32_t {
    SetTimeoutDeadline(Timeout(), false);
    TzrSimpleLockGuard session(SessionLock());
    return work();
  });
}

// Asks the cursors in turn to store the rows they hold in memory, and ends early when the count of
// such cursors reaches zero. The first failure is returned, with the cursors after it not yet
// asked.
int32_t TzrServerDatabase::StoreHeldRows() {
  std::lock_guard<std::recursive_mutex> guard(CursorListLock());
  for (TzrAbstractCursor* c = FirstCursor(); c && m_heldRowCursors.load() > 0; c = c->links.next)
    if (int32_t code = static_cast<TzrServerCursor*>(c)->StoreHeldRows()) return code;
  return 0;
}

int32_t TzrServerDatabase::TransactionStartInternal(bool failSafe, bool snapshot,
                                                    bool forTemporaryTable) {
  // Rows held in memory go into their tables outside the transaction (each
  // store starts and ends a level of its own before this one starts). A
  // temporary table's own level is no such transaction: it ends before
  // anything else runs in this session.
  if (!m_transaction && !forTemporaryTable && m_heldRowCursors.load() > 0)
    if (int32_t code = StoreHeldRows()) return code;
  if (m_transaction) {
    // A transaction that has failed takes no further level; it can only be rolled back.
    if (int32_t failure = m_transaction->GetFailureCode()) return failure;
    if (int32_t veto = Notify(zrnaTransactionStart, true,
                              {failSafe, snapshot, TzrNotifyObject{m_transaction.get()}}))
      return veto;
    // A nested level takes over the kind of the transaction it is in. failSafe and snapshot reach
    // the listeners here but change nothing else.
    m_transaction->StartLevel();
  } else {
    if (int32_t veto = Notify(zrnaTransactionStart, true, {failSafe, snapshot})) return veto;
    // Decided once, for the outermost level. In-memory folders and snapshots get no journal;
    // otherwise the caller's failSafe asks for one, and so does a folder with ForceFailSafe,
    // except for a transaction started for a temporary table.
    bool journaled = !m_folder.IsInMemory() && !snapshot &&
                     (failSafe || (m_folder.ForceFailSafe() && !forTemporaryTable));
    m_transaction =
        std::make_unique<TzrBaseTransaction>(&m_folder.TransactionMgr(), journaled, snapshot);
  }
  (void)Notify(zrnaTransactionStart, false,
               {failSafe, snapshot, TzrNotifyObject{m_transaction.get()}});
  return 0;
}

// Commits the current level. A nested level only hands its links to the level around it; the
// outermost one also writes the blocks to the files. A failed or vetoed commit request leaves the
// transaction open, so that the caller can still roll it back.
int32_t TzrServerDatabase::TransactionCommitInternal() {
  m_commitFailureText.clear();
  if (!m_transaction) return zrecNoTransactionInProgress;
  if (int32_t failure = m_transaction->GetFailureCode()) return failure;
  if (int32_t veto = Notify(zrnaTransactionCommit, true)) return veto;
  if (m_transaction->IsNested()) {
    // Read before the commit, which ends this level and makes the enclosing one current.
    const size_t level = static_cast<size_t>(m_transaction->m_level->m_number);
    TzrStatus s = m_transaction->CommitCurrentLevel();
    if (!s.ok()) return s.Code();
    CommitLevelLinks(level);
  } else {
    TzrFlushList flushList;
    TzrStatus s = CommitOutermost(flushList);
    // The commit and the writing can fail separately, so both results are kept; the commit's
    // failure is the one reported if both do.
    TzrStatus f = flushList.Flush(false);
    const TzrStatus& failure = s.ok() ? f : s;
    if (zrIsNoRoom(failure))
      m_commitFailureText = zrDiskFullText(m_aliasName.empty() ? m_folder.Path() : m_aliasName);
    else if (failure.Code() == zrecWriteFailure)
      m_commitFailureText = zrWriteFailureText(failure);
    if (!s.ok()) {
      // The commit itself failed, so the transaction still exists and is rolled back here. The
      // caller has none left to roll back.
      EndTransaction();
      return s.Code();
    }
    // From here on the commit counts. A failure in writing is still returned, but the transaction
    // is over and cannot be rolled back.
    m_transaction.reset();
    ReleaseOwnedTables();
    ReleaseAllLinks();
    if (!f.ok()) {
      // The blocks that were not written left the cache (the files count);
      // so do the BLOB engines' notes of them.
      ForgetBlobCaches();
      return f.Code();
    }
  }
  (void)Notify(zrnaTransactionCommit, false);
  return 0;
}

// Ends the current level only, or the whole transaction when it is the outermost. It does not ask
// for the failure code, as a rollback is the way out of a failed transaction.
int32_t TzrServerDatabase::TransactionRollbackInternal() {
  if (!m_transaction) return zrecNoTransactionInProgress;
  (void)Notify(zrnaTransactionRollback, true);  // a rollback cannot be vetoed
  if (m_transaction->IsNested()) {
    const size_t level = static_cast<size_t>(m_transaction->m_level->m_number);
    m_transaction->RollbackCurrentLevel();
    ForgetBlobCaches();
    ReleaseLevelLinks(level);
  } else {
    EndTransaction();
  }
  (void)Notify(zrnaTransactionRollback, false);
  return 0;
}

int32_t TzrServerDatabase::TransactionStart(bool failSafe, bool snapshot) {
  return Slot([&] { return TransactionStartInternal(failSafe, snapshot, false); });
}

// Starts a transaction and takes write links for the tables of the given cursors in one call, all
// or nothing: if one link is refused, the level just started is undone and the code of that
// refusal is returned.
int32_t TzrServerDatabase::TransactionStartWith(bool failSafe, bool snapshot,
                                                std::span<TzrAbstractCursor* const> cursors) {
  return Slot([&]() -> int32_t {
    // A cursor counts only when it is on this database's cursor list; the
    // handles are compared, never followed, so a stale one is refused too.
    {
      std::lock_guard<std::recursive_mutex> guard(CursorListLock());
      for (TzrAbstractCursor* cursor : cursors) {
        bool found = false;
        for (TzrAbstractCursor* c = FirstCursor(); c && !found; c = c->links.next)
          found = c == cursor;
        if (!found) return zrecInvalidHandle;
      }
    }
    // Noted before the start, because afterwards m_transaction is set in either case. It decides
    // whether a failure ends the whole transaction or rolls back just the new level.
    const bool outermost = !m_transaction;
    int32_t code = TransactionStartInternal(failSafe, snapshot, false);
    if (code) return code;
    if (!snapshot)
      for (TzrAbstractCursor* cursor : cursors)
        if ((code = static_cast<TzrServerCursor*>(cursor)->EnsureTableLink(true)) != 0) break;
    if (code) {
      if (outermost)
        EndTransaction();
      else
        (void)TransactionRollbackInternal();
    }
    return code;
  });
}

int32_t TzrServerDatabase::TransactionCommit() {
  return Slot([&] { return TransactionCommitInternal(); });
}

int32_t TzrServerDatabase::TransactionRollback() {
  return Slot([&] { return TransactionRollbackInternal(); });
}

int32_t TzrServerDatabase::TransactionCorrupted() {
  return Slot([&]() -> int32_t {
    if (!m_transaction) return zrecNoTransactionInProgress;
    // Marks every level, not just the current one, so rolling back the inner level does not clear
    // the mark from the outer ones. The flag is added to any failure already noted.
    for (auto& level : m_transaction->m_levels) level->m_failure |= zrLevelCorrupt;
    return 0;
  });
}

int32_t TzrServerDatabase::TransactionGetLevel(int32_t& level) {
  return Slot([&]() -> int32_t {
    if (!m_transaction) return zrecNoTransactionInProgress;
    level = m_transaction->m_level->m_number;
    return 0;
  });
}

// Frame for calls on whole tables: refuses changes where only reading is allowed, then runs the
// work on the folder's tables. For a change, the named table is first released by its cursors, and
// the work does not start if one stays. Temporary tables may be changed even in a read-only
// database, as they are not part of the folder.
template <class Work>
int32_t TzrServerDatabase::TableSlot(const std::string& name, bool changes, Work work) {
  return Slot([&]() -> int32_t {
    if (changes && !zrIsTemporaryTableName(name) &&
        (m_openMode == kzrOpenReadOnly || m_folder.IsReadOnly())) {
      // Told only when the process lacks the right to write. A database opened read-only, or an
      // engine set to it, gets what was asked for and needs no message.
      if (m_folder.IsUnwritable()) TellUnwritableFolder(Label(), m_folder.Path(), zrecDatabaseReadOnly);
      return zrecDatabaseReadOnly;
    }
    return m_folder
        .WithTables(m_temporaryTables,
                    [&](TzrFolderTables& tables) -> TzrStatus {
                      if (changes)
                        if (int32_t code = m_folder.ReleaseForChange(m_temporaryTables, name))
                          return TzrStatus::Error(code);
                      return work(tables);
                    })
        .Code();
  });
}

int32_t TzrServerDatabase::TableBuild(bool overwrite, const std::string& tableName,
                                      const TzrDataDictionary& dictionary) {
  return TableSlot(tableName, true,
                   [&](TzrFolderTables& t) { return t.Build(tableName, dictionary, overwrite); });
}

int32_t TzrServerDatabase::TableRename(const std::string& oldName, const std::string& newName) {
  return TableSlot(oldName, true, [&](TzrFolderTables& t) -> TzrStatus {
    // TableSlot has released the old name only. A table open under the new name has to be let go
    // as well before a file can take that name.
    if (int32_t code = m_folder.ReleaseForChange(m_temporaryTables, newName))
      return TzrStatus::Error(code);
    return t.Rename(oldName, newName);
  });
}

int32_t TzrServerDatabase::TableDelete(const std::string& tableName) {
  return TableSlot(tableName, true, [&](TzrFolderTables& t) { return t.Delete(tableName); });
}

int32_t TzrServerDatabase::TableEmpty(const std::string& tableName) {
  return TableSlot(tableName, true, [&](TzrFolderTables& t) { return t.Empty(tableName); });
}

int32_t TzrServerDatabase::TableExists(const std::string& tableName, bool& exists) {
  exists = false;
  return TableSlot(tableName, false,
                   [&](TzrFolderTables& t) { return t.Exists(tableName, exists); });
}

int32_t TzrServerDatabase::TableGetDictionary(const std::string& tableName,
                                              TzrDataDictionary& dictionary) {
  return TableSlot(tableName, false, [&](TzrFolderTables& t) {
    // Cleared with each call, so the kept text belongs to the latest attempt. s is the answer to
    // the caller, while refusal, when set, carries the fuller reason for the text and the log.
    m_openFailureText.clear();
    TzrStatus refusal;
    TzrStatus s = t.ReadDictionary(tableName, dictionary, &refusal);
    if (!refusal.ok()) {
      m_openFailureText = refusal.Text();
      TellTableRefusal(Label(), m_folder.Path(), tableName, refusal);
    }
    return s;
  });
}

int32_t TzrServerDatabase::TableList(TzrStringList& names) {
  names.clear();
  return TableSlot({}, false, [&](TzrFolderTables& t) { return t.List(names); });
}

#define ZR_NOT_YET                                          \
  {                                                         \
    return Slot([] { return zrecCapabilityNotSupported; }); \
  }

// Background tasks (zrsrServerTasks).
int32_t TzrServerDatabase::TablePack(const std::string& tableName, TzrAbstractTaskInfo*& task) {
  // Not run in a Slot: the task is given the database and goes on after this call has returned,
  // with the caller following it through task. The database's destructor stops such tasks before
  // it takes anything down. TableRecover, in contrast, does its work within the call and returns
  // the result.
  return zrStartPackTask(*this, tableName, task);
}
int32_t TzrServerDatabase::IndexRebuild(const std::string& tableName, const std::string& indexName,
                                        int32_t indexNumber, TzrAbstractTaskInfo*& task) {
  return zrStartRebuildIndexTask(*this, tableName, indexName, indexNumber, task);
}
int32_t TzrServerDatabase::TableRestructure(const std::string& tableName,
                                            const TzrDataDictionary& newDictionary,
                                            const TzrStringList& fieldMap,
                                            TzrAbstractTaskInfo*& task) {
  return zrStartRestructureTask(*this, tableName, newDictionary, fieldMap, task);
}
int32_t TzrServerDatabase::TableRecover(const std::string& tableName) {
  return Slot([&] { return zrRecoverTable(*this, tableName); });
}

// Opens the table and puts a cursor on it, if the read-only state and the sharing with the table's
// other cursors allow it. It sends no notification and takes no session lock, so it can be used
// from calls that already run in a Slot. On failure the cursor is null.
int32_t TzrServerDatabase::CursorOpenInternal(TzrAbstractCursor*& cursor,
                                              const std::string& tableName, int32_t openMode,
                                              int32_t shareMode, bool skipShareCheck,
                                              uint32_t cursorTimeout,
                                              TzrDataDictionary* dictionary) {
  cursor = nullptr;
  if (openMode == 1) openMode = kzrOpenReadWrite;
  if ((m_openMode == kzrOpenReadOnly || m_folder.IsReadOnly()) && openMode != kzrOpenReadOnly &&
      !zrIsTemporaryTableName(tableName)) {
    if (m_folder.IsUnwritable()) TellUnwritableFolder(Label(), m_folder.Path(), zrecDatabaseReadOnly);
    return zrecDatabaseReadOnly;
  }
  // Held until the cursor has been made. Without it, TableUnused or CloseInactiveTables on another
  // thread could find the table unused and close it between OpenTable and the new cursor.
  auto tables = m_folder.LockTables();
  TzrServerTable* table = nullptr;
  m_openFailureText.clear();
  TzrStatus refusal;
  if (int32_t code = m_folder.OpenTable(m_temporaryTables, tableName, table, &refusal)) {
    if (!refusal.ok()) {
      m_openFailureText = refusal.Text();
      TellTableRefusal(Label(), m_folder.Path(), tableName, refusal);
    }
    return code;
  }
  if (!skipShareCheck) {
    std::lock_guard<std::mutex> guard(table->m_cursorLock);
    std::vector<TzrOpenDatabaseModes> open;
    for (const TzrServerCursor* other : table->m_cursors)
      open.push_back({other->OpenMode(), other->ShareMode()});
    if (zrDatabaseOpenConflicts(open, {openMode, shareMode})) return zrecCannotOpenExclusive;
  }
  // A table can be read-only in a folder that is not, when its file alone cannot be written.
  // OpenTable sets this mark when it opens the file for reading only.
  if (table->m_readOnly && openMode != kzrOpenReadOnly) {
    TellRefusal(Label(), "read-only table " + zrStripTableExtension(tableName), [&] {
      std::string file;
      bool exists = false;
      (void)zrFindTableFile(m_folder.Path(), zrStripTableExtension(tableName), kzrTableExtension, file, exists);
      const TzrFolderAccess access = zrCheckFileAccess(file);
      const std::string why = access.ok() ? "its file " + file + " could not be written when it was opened"
                                          : AccessText(access);
      return zrFormat("table \"%s\" served read-only, a change refused: %s [%d]", tableName.c_str(), why.c_str(),
                      zrecTableReadOnly);
    });
    return zrecTableReadOnly;
  }
  TzrServerCursor* made =
      zrCreateServerObject<TzrServerCursor>(*this, *table, cursorTimeout, openMode, shareMode);
  // Owns the cursor until the end, so an exception while the dictionary is copied frees it instead
  // of leaving it on the table.
  TzrServerObjectPtr<TzrServerCursor> owned(made);
  tables.unlock();
  if (dictionary) dictionary->Assign(table->Dictionary());
  cursor = owned.release();
  return 0;
}

int32_t TzrServerDatabase::CursorOpen(TzrAbstractCursor*& cursor, const std::string& tableName,
                                      int32_t openMode, int32_t shareMode, uint32_t timeout,
                                      TzrDataDictionary* dictionary) {
  cursor = nullptr;
  return Slot([&] {
    return CursorOpenInternal(cursor, tableName, openMode, shareMode, false, timeout, dictionary);
  });
}

int32_t TzrServerDatabase::TableAddIndex(const std::string& tableName,
                                         const TzrIndexDescriptor& index) {
  return Slot([&]() -> int32_t {
    if (m_openMode == kzrOpenReadOnly && !zrIsTemporaryTableName(tableName))
      return zrecDatabaseReadOnly;
    if (int32_t veto = Notify(zrnaTableAddIndex, true, {std::string_view(tableName)})) return veto;
    TzrAbstractCursor* made = nullptr;
    // The exclusive share mode makes the open fail while another cursor is on the table, and keeps
    // others away until this cursor is freed at the end of the call.
    int32_t code = CursorOpenInternal(made, tableName, kzrOpenReadWrite, kzrShareExclusive, false,
                                      Timeout(), nullptr);
    if (code) return code;
    TzrServerObjectPtr<TzrAbstractCursor> cursor(made);
    code = static_cast<TzrServerCursor*>(made)->AddIndex(index);
    if (code == 0) (void)Notify(zrnaTableAddIndex, false, {std::string_view(tableName)});
    return code;
  });
}

int32_t TzrServerDatabase::TableDropIndex(const std::string& tableName,
                                          const std::string& indexName, int32_t indexNumber) {
  return Slot([&]() -> int32_t {
    if (m_openMode == kzrOpenReadOnly && !zrIsTemporaryTableName(tableName))
      return zrecDatabaseReadOnly;
    if (int32_t veto = Notify(zrnaTableDropIndex, true, {std::string_view(tableName)}))
      return veto;
    TzrAbstractCursor* made = nullptr;
    int32_t code = CursorOpenInternal(made, tableName, kzrOpenReadWrite, kzrShareExclusive, false,
                                      Timeout(), nullptr);
    if (code) return code;
    TzrServerObjectPtr<TzrAbstractCursor> cursor(made);
    auto* server = static_cast<TzrServerCursor*>(made);
    (void)server->SwitchToIndexInternal(nullptr, -1, false);  // off the index being dropped
    code = server->DropIndex(&indexName, indexNumber);
    if (code == 0) (void)Notify(zrnaTableDropIndex, false, {std::string_view(tableName)});
    return code;
  });
}

int32_t TzrServerDatabase::TableGetAutoInc(const std::string& tableName, int32_t& value) {
  value = 0;
  return Slot([&]() -> int32_t {
    TzrAbstractCursor* made = nullptr;
    // Opened for reading and shared, so the value can also be had in a read-only database and
    // beside other cursors, unless one of them has the table exclusively.
    int32_t code = CursorOpenInternal(made, tableName, kzrOpenReadOnly, kzrShareShared, false,
                                      Timeout(), nullptr);
    if (code) return code;
    TzrServerObjectPtr<TzrAbstractCursor> cursor(made);
    return made->AutoIncGet(value);
  });
}

#undef ZR_NOT_YET

int32_t TzrServerDatabase::GetFreeSpace(int64_t& kilobytes) {
  kilobytes = 0;
  return Slot([&] { return zrFreeSpaceKB(m_folder.Path(), kilobytes).Code(); });
}

int32_t TzrServerDatabase::GetPath(std::string& path) {
  return Slot([&] {
    path = m_folder.Path();
    return 0;
  });
}

// --- Statements ------------------------------------------------------------------------------

TzrServerStatement::TzrServerStatement(TzrServerDatabase& database, uint32_t timeout)
    : TzrAbstractStatement(database, timeout) {}

// Kept as a plain pointer. While it is null, StatementAllocInternal answers
// zrecCapabilityNotSupported, so SQL is optional for an engine.
void TzrServerEngine::SetSqlEngine(TzrBaseSqlEngine* sqlEngine) {
  CheckInactiveFor(sqlEngine != m_sqlEngine);
  m_sqlEngine = sqlEngine;
}

int32_t TzrServerDatabase::StatementAllocInternal(TzrAbstractStatement*& statement,
                                                  uint32_t timeout) {
  statement = nullptr;
  TzrBaseSqlEngine* sql = static_cast<TzrServerEngine*>(GetServerEngine())->SqlEngine();
  if (!sql) return zrecCapabilityNotSupported;
  TzrAbstractStatement* made = nullptr;
  int32_t code = sql->CreateStatement(*this, made, timeout);
  if (code != 0) {
    // A failed CreateStatement may already have set the pointer, so whatever it made is freed here
    // and the caller is left with null.
    FreeServerObject(made);
    return code;
  }
  statement = made;
  return 0;
}

// Prepares, fills in and executes a statement in one call. stage tells how far it got: 0 no
// statement, 1 Prepare, 2 SetParams, 3 Execute, 4 done. A nonzero code with stage 2 thus means
// that the parameters were refused. The statement is freed on return, while a cursor it made
// passes to the caller.
int32_t TzrServerDatabase::ExecDirectInternal(uint32_t timeout, const std::string& query,
                                              std::vector<uint8_t>& prepareMessages,
                                              const TzrSqlParamList* params,
                                              std::vector<uint8_t>& paramMessages,
                                              TzrAbstractCursor*& cursor, int32_t openMode,
                                              std::vector<uint8_t>& result, int32_t& stage) {
  cursor = nullptr;
  stage = 0;
  TzrTimeoutScope scope;
  TzrAbstractStatement* statement = nullptr;
  int32_t code = StatementAllocInternal(statement, timeout);
  if (code != 0) return code;
  TzrServerObjectPtr<TzrAbstractStatement> owned(statement);  // freed in every case
  // Stands in for a null params, so SetParams runs for statements without parameters too.
  static const TzrSqlParamList kNoParams;
  stage = 1;
  code = statement->Prepare(query, prepareMessages);
  if (code == 0) {
    stage = 2;
    code = statement->SetParams(params ? *params : kNoParams, paramMessages);
  }
  if (code == 0) {
    stage = 3;
    code = statement->Execute(&cursor, openMode, result);
  }
  if (code == 0) {
    stage = 4;
  } else {
    // Execute can fail after it has set the cursor. It is freed and set to null, so the caller
    // gets no cursor together with a failure code.
    FreeServerObject(cursor);
    cursor = nullptr;
  }
  return code;
}

int32_t TzrServerDatabase::StatementAlloc(TzrAbstractStatement*& statement, uint32_t timeout) {
  statement = nullptr;
  return Slot([&] { return StatementAllocInternal(statement, timeout); });
}

int32_t TzrServerDatabase::ExecDirect(uint32_t timeout, const std::string& query,
                                      std::vector<uint8_t>& prepareMessages,
                                      const TzrSqlParamList* params,
                                      std::vector<uint8_t>& paramMessages,
                                      TzrAbstractCursor*& cursor, int32_t openMode,
                                      std::vector<uint8_t>& result, int32_t& stage) {
  cursor = nullptr;
  stage = 0;
  // Does what Slot does, but takes the deadline from the timeout argument instead of the
  // database's own, so one statement can be given more or less time.
  return zrGuarded(*this, [&]() -> int32_t {
    SetTimeoutDeadline(timeout, false);
    TzrSimpleLockGuard session(SessionLock());
    return ExecDirectInternal(timeout, query, prepareMessages, params, paramMessages, cursor,
                              openMode, result, stage);
  });
}
