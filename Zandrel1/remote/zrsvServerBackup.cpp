// zrsvServerBackup: see the header.
#include "zrsvServerBackup.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "zr1xFileHeader.h"
#include "zrdbBackupController.h"
#include "zrdbBackupFolder.h"
#include "zrdbErrors.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrdbTable.h"
#include "zrllRoomLimitIO.h"
#include "zrsrSubEngine.h"

namespace {

namespace fs = std::filesystem;

// Set while a Scope of TzrOwnSessions lives on this thread. It is per thread, so a client that
// logs in on another thread at the same moment still has its password checked.
thread_local bool t_ownSession = false;

constexpr uint32_t kBatchBytes = 1u << 20;        // of the copy's record batches, as Database Admin's
// 600000 ms are ten minutes; both sessions get this limit before they open.
constexpr uint32_t kSessionTimeoutMs = 600000;  // a step of a large table may take its time

// Raised to stop a backup or restore when the server stops.
struct Stopping : std::runtime_error {
  // Being a std::exception, it ends in the same catch blocks of Backup and Restore as an engine
  // error, so a stop is reported as a failed run with this text and no code.
  Stopping() : std::runtime_error("the server is stopping") {}
};

// What a failure says: the engine's text and code, or the exception's.
std::string Why(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EzrDatabaseError*>(&e)) {
    // Trailing full stops and blanks go so that the code can follow: "Table is busy. " with code
    // 77 becomes "Table is busy (77)". With code 0 the text stands alone.
    std::string text = engine->ErrorText();
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return engine->ErrorCode() ? text + " (" + std::to_string(engine->ErrorCode()) + ")" : text;
  }
  return e.what();
}

bool EqualNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Follows a symbolic link, unlike the two checks below, which look at the link itself.
bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A symbolic link to a folder gives false, so Prune neither counts nor removes one.
bool IsFolderNoLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link that points nowhere still counts as existing, so Backup does not choose a name that is
// already occupied.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// UTC now: "YYYYMMDD-HHMMSS" for names, ISO 8601 for the manifest, and
// "YYYY-MM-DD HH:MM:SS UTC" for people.
struct Moment {
  // The stamp has fixed width with the largest unit first, so comparing text compares time:
  // "20240131-235959" sorts before "20240201-000000".
  std::string stamp, iso, shown;
};

// The clock is read once for all three forms, so the folder's name, the manifest and the message
// of one backup agree.
Moment UtcNow() {
  const time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32], iso[32], shown[40];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return {stamp, iso, shown};
}

std::string Megabytes(int64_t bytes) {
  char text[64];
  // One MB is 1048576 bytes here: 1572864 gives "1.5 MB (1572864 bytes)".
  std::snprintf(text, sizeof text, "%.1f MB (%lld bytes)", double(bytes) / 1048576.0, static_cast<long long>(bytes));
  return text;
}

std::string InQuotes(const std::string& alias) { return "\"" + alias + "\""; }

// An alias may name files: one part of a path, not hidden.
bool NamesAFolder(const std::string& alias) {
  // The leading dot rule also refuses "." and "..". With 200 bytes at most, the longest name
  // Backup builds is 200 + 16 for the stamp + 4 for "-999" = 220 bytes, below the usual limit of
  // 255 for a file name.
  return !alias.empty() && alias.size() <= 200 && alias[0] != '.' && alias.find('/') == std::string::npos &&
         alias.find('\0') == std::string::npos;
}

// The sessions of one backup or restore on the engine: one for the
// database, one for the folder, as Database Admin's (the records travel in
// batches between them), opened as the server's own.
struct Sessions {
  explicit Sessions(TzrServerEngine& engine) : binding(engine) {
    for (TzrBaseSession* s : {&live, &folder}) {
      s->SetName(s == &live ? "ServerBackupLive" : "ServerBackupFolder");
      s->SetServerEngine(&binding);
      s->SetTimeout(kSessionTimeoutMs);
    }
    // Lives to the end of the constructor only, so just these two opens pass without a password;
    // its destructor clears the flag also when an open throws.
    TzrOwnSessions::Scope own;
    live.Open();
    folder.Open();
  }
  ~Sessions() {
    // Each close has its own try: an exception must not leave a destructor, and a failure on one
    // session must not keep the other from being closed.
    for (TzrBaseSession* s : {&folder, &live}) {
      try {
        s->Close();
      } catch (...) {
      }
    }
  }
  // Closes the folder's database and lets the engine give its folder up,
  // so that its files are whole and closed.
  void CloseFolder(TzrDatabase& db) {
    // The order matters: the tables and the folder become inactive only once the database is
    // closed. Errors are swallowed because this also runs in catch blocks, where the first failure
    // is the one to report.
    try {
      db.Close();
      folder.CloseInactiveTables();
      folder.CloseInactiveFolders();
    } catch (...) {
    }
  }
  // Declared before the sessions, which hold its address, so that it is destroyed after them.
  TzrServerEngineBinding binding;
  TzrBaseSession live, folder;
};

}  // namespace

bool TzrOwnSessions::Authenticate(const std::string& userName, const std::string& password) {
  // The flag comes first, so the server's own sessions work even without an accounts object; with
  // none, everybody else is refused.
  if (t_ownSession) return true;
  return m_accounts && m_accounts->Authenticate(userName, password);
}

// A plain flag and no counter: Scopes must not be nested on one thread, as the end of the inner
// one would already clear it for the outer one.
TzrOwnSessions::Scope::Scope() { t_ownSession = true; }
TzrOwnSessions::Scope::~Scope() { t_ownSession = false; }

// Takes a folder name apart: for alias "Shop", "Shop-20240131-235959-3" gives stamp
// "20240131-235959" and number 3. The outputs count only when the result is true, since stamp may
// be set before the suffix is refused.
bool zrGenerationName(const std::string& alias, const std::string& name, std::string& stamp, int& number) {
  // 16 is the length of "-YYYYMMDD-HHMMSS". Checking it first makes the fixed positions read below
  // exist. An alias that merely begins alike, as in "Shop-Old-20240131-235959", fails on the
  // digits after the dash.
  if (name.size() < alias.size() + 16 || !EqualNoCase(name.substr(0, alias.size()), alias)) return false;
  const std::string rest = name.substr(alias.size());  // "-YYYYMMDD-HHMMSS[-N]"
  const auto digits = [&rest](size_t from, size_t count) {
    return rest.size() >= from + count &&
           std::all_of(rest.begin() + ptrdiff_t(from), rest.begin() + ptrdiff_t(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (rest[0] != '-' || !digits(1, 8) || rest[9] != '-' || !digits(10, 6)) return false;
  stamp = rest.substr(1, 15);
  // A name without a suffix is the first of its second; Backup starts its suffixes at 2.
  number = 1;
  if (rest.size() == 16) return true;
  // At most four digits may follow the second dash (16 + 1 + 4 = 21). "-02" is refused for its
  // leading zero; "-1" and a bare "-" fall to the test for 2 or more.
  if (rest[16] != '-' || rest.size() > 21 || !digits(17, rest.size() - 17) || rest[17] == '0') return false;
  number = std::atoi(rest.c_str() + 17);
  return number >= 2;
}

TzrServerBackups::TzrServerBackups(TzrServerEngine& engine, const TzrServerConfig& config, Log log)
    : m_engine(engine),
      m_configFile(config.file),
      m_log(std::move(log)),
      m_folder(config.backupFolder),
      m_keep(config.backupKeep) {}

// May be called while a backup runs: that one goes on with the values it copied at its start, and
// the next one takes the new ones.
void TzrServerBackups::SetPlace(const std::string& folder, int keep) {
  std::lock_guard<std::mutex> guard(m_placeLock);
  m_folder = folder;
  m_keep = keep;
}

// Gives the alias in the engine's own spelling, so that generations of one database are named
// alike however the request wrote it. An empty result means no such alias, no alias handler or a
// list that could not be had.
std::string TzrServerBackups::ServedAlias(const std::string& asked) {
  std::vector<TzrAliasDescriptor> list;
  if (!m_engine.AliasHandler() || m_engine.AliasHandler()->GetList(list) != 0) return std::string();
  for (const TzrAliasDescriptor& a : list)
    if (EqualNoCase(a.name, asked)) return a.name;
  return std::string();
}

void TzrServerBackups::Step(const std::string& step) {
  // The hook runs before the stop is looked at, so a stop that arrives while a test holds the run
  // here takes effect as soon as the hold ends.
  if (TEST_onStep) TEST_onStep(step);
  if (m_stop) throw Stopping();
}

// Returns a piece of text for the end of Backup's message, starting with "; ". A folder that
// cannot be removed is named in it and does not turn the finished backup into a failure.
std::string TzrServerBackups::Prune(const std::string& folder, int keep, const std::string& alias,
                                    const std::string& made) {
  struct Generation {
    std::string stamp;
    int number;
    std::string name;
  };
  std::vector<Generation> whole;
  std::error_code listed;
  // With the error code given, a folder that cannot be opened yields an empty loop. An error while
  // stepping from entry to entry still throws, and Backup catches it.
  for (const fs::directory_entry& e : fs::directory_iterator(folder, listed)) {
    const std::string name = e.path().filename().string();
    std::string stamp;
    int number = 0;
    if (!zrGenerationName(alias, name, stamp, number)) continue;
    const std::string path = e.path().string();
    // Only a whole backup counts: its manifest written last, no mark of one
    // moved in part-way.
    if (!IsFolderNoLink(path) || !IsFile(path + "/" + zrbackup::kManifestName) ||
        Exists(path + "/" + zrbackup::kIncompleteName))
      continue;
    whole.push_back({stamp, number, name});
  }
  std::sort(whole.begin(), whole.end(), [](const Generation& a, const Generation& b) {
    // Numbers are compared as numbers within one second: as text, "-10" would sort before "-9" and
    // the wrong generation would go first.
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
  });
  int removed = 0;
  std::string failed;
  // The comparison comes first because the sizes are unsigned and a negative difference would
  // wrap. Five whole generations with keep = 3 give an excess of 2.
  const size_t excess = whole.size() > size_t(keep) ? whole.size() - size_t(keep) : 0;
  for (size_t i = 0, seen = 0; i < whole.size() && seen < excess; ++i) {
    // Skipped without being counted, so the next oldest goes in its place: with four generations,
    // keep = 3 and the new one sorted first, the second in the list is removed.
    if (whole[i].name == made) continue;  // never the one just made (a clock set back)
    ++seen;
    std::error_code ec;
    fs::remove_all(fs::path(folder) / whole[i].name, ec);
    if (ec)
      failed += "; " + (fs::path(folder) / whole[i].name).string() + " could not be removed: " + ec.message();
    else
      ++removed;
  }
  const size_t kept = whole.size() - size_t(removed);
  return "; " + std::to_string(kept) + " whole generation" + (kept == 1 ? "" : "s") + " kept (keep = " +
         std::to_string(keep) + ")" + (removed ? ", " + std::to_string(removed) + " older removed" : "") + failed;
}

TzrBackupResult TzrServerBackups::Backup(const std::string& asked) {
  // Backup and Restore share this lock, so one run at a time works on the engine; a second request
  // waits here.
  std::lock_guard<std::mutex> turn(m_turn);
  std::string place;  // the backup folder, as the settings say now
  int keep = 0;
  {
    // Copied under its own short lock, so that SetPlace need not wait until a long backup ends.
    std::lock_guard<std::mutex> guard(m_placeLock);
    place = m_folder;
    keep = m_keep;
  }
  const std::string alias = ServedAlias(asked);
  const std::string shown = InQuotes(alias.empty() ? asked : alias);
  const auto refuse = [&shown](int32_t code, const std::string& why) {
    // Code 0 means success to the callers, so a refusal without a code of its own becomes 1.
    return TzrBackupResult{code ? code : 1, "backup of " + shown + " refused: " + why};
  };
  if (alias.empty()) return refuse(zrecUnknownDatabase, "the server serves no database of that alias");
  if (!NamesAFolder(alias)) return refuse(1, "the alias cannot name a folder (it holds \"/\" or starts with \".\")");
  if (m_stop) return refuse(1, "the server is stopping");
  // The folder of the generations: made mode 0700 when it is not there yet.
  struct stat st {};
  if (stat(place.c_str(), &st) != 0) {
    std::error_code ec;
    // Missing parents get the default mode; only the last folder is made 0700. The error is not
    // looked at here, because mkdir then fails too and supplies the reason. EEXIST is accepted, as
    // another process may have made the folder in between.
    fs::create_directories(fs::path(place).parent_path(), ec);
    if (mkdir(place.c_str(), 0700) != 0 && errno != EEXIST)
      return refuse(1, "the backup folder \"" + place + "\" cannot be made: " + std::strerror(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    return refuse(1, "the backup folder \"" + place + "\" is a file, not a folder");
  }
  const Moment now = UtcNow();
  std::string name = alias + "-" + now.stamp;
  // A second backup within the same second becomes "...-2", the next "...-3", up to "-999"; after
  // that the request is refused.
  for (int n = 2; Exists(place + "/" + name); ++n) {
    if (n > 999) return refuse(1, "too many backups of this second in \"" + place + "\"");
    name = alias + "-" + now.stamp + "-" + std::to_string(n);
  }
  const std::string target = place + "/" + name;
  zrbackup::Manifest manifest;
  try {
    // What backups killed part-way left beside the generations goes first.
    zrbackup::RemoveStaleWorkFolders(place, alias + "-");
    // Declared before the databases and the controller, so these are destroyed first and the
    // sessions they use last.
    Sessions sessions(m_engine);
    TzrDatabase original, folder;
    original.SetName("ServerBackupOriginal");
    original.SetSession(&sessions.live);
    original.SetAliasName(alias);
    original.Open();
    const std::vector<std::string> tables = original.GetTableNames();
    // A database that holds nothing but the marker of a restore counts as empty, since the marker
    // is not copied.
    if (std::none_of(tables.begin(), tables.end(),
                     [](const std::string& t) { return !EqualNoCase(t, zrbackup::kRestoreMarkerTable); }))
      return refuse(1, "the database holds no tables");
    folder.SetName("ServerBackupFolder");
    folder.SetSession(&sessions.folder);
    TzrBackupController controller;
    controller.SetOriginalDatabase(&original);
    controller.SetCloneDatabase(&folder);
    controller.BatchSize = kBatchBytes;
    // A restore's marker is no table of the database.
    controller.OnIncludeTable = [](TzrBackupController&, const std::string& table, bool& use) {
      use = !EqualNoCase(table, zrbackup::kRestoreMarkerTable);
    };
    // Lets a stop break off in the middle of the copy; the exception passes out through the
    // controller's Backup.
    controller.OnRunProgress = [this](TzrBackupController&, int64_t, int64_t) {
      if (m_stop) throw Stopping();
    };
    controller.OnStepForTesting = [this](const std::string& step, const std::string& table) {
      Step(step + " " + table);
    };
    zrbackup::BackupWork work;
    work.made = now.iso;
    // The place of the copy is known only when BackupInto calls this. The folder's database is
    // closed on both ways out, before BackupInto gets control back, so that its files are complete
    // on success and no longer held after a failure.
    work.copy = [&](const std::string& tablesFolder) {
      folder.SetAliasPath(tablesFolder);
      try {
        controller.Backup();
      } catch (...) {
        sessions.CloseFolder(folder);
        throw;
      }
      sessions.CloseFolder(folder);
    };
    work.step = [this](const std::string& step) { Step(step); };
    manifest = zrbackup::BackupInto(target, work);
    controller.Close();
    original.Close();
  } catch (const std::exception& e) {
    // The engine names the work folder as the database whose disk is full:
    // the administrator is told of the backup folder's disk.
    const auto* engine = dynamic_cast<const EzrDatabaseError*>(&e);
    // Both the code and the text must fit; any other write failure keeps the engine's own words.
    const bool full = engine && engine->ErrorCode() == zrecWriteFailure &&
                      engine->ErrorText().find(" is full") != std::string::npos;
    const std::string why =
        full ? "the disk holding the backup folder \"" + place + "\" is full (" + std::to_string(zrecWriteFailure) + ")"
             : Why(e);
    return {full ? zrecWriteFailure : 1, "backup of " + shown + " failed: " + why +
                                             "; nothing of it was kept, the earlier backups in \"" + place +
                                             "\" are as they were"};
  }
  int64_t bytes = 0;
  for (const zrbackup::TableFile& t : manifest.tables) bytes += t.size;
  std::string pruned;
  try {
    // The new backup is already whole at this point, so whatever goes wrong while pruning changes
    // the message only and the code stays 0.
    pruned = Prune(place, keep, alias, name);
  } catch (const std::exception& e) {
    pruned = std::string("; older generations not looked at: ") + e.what();
  }
  return {0, "backup of " + shown + " whole in \"" + target + "\": " + std::to_string(manifest.tables.size()) +
                 " tables, " + Megabytes(bytes) + ", made " + now.shown + pruned};
}

TzrBackupResult TzrServerBackups::Restore(const std::string& folderPath, const std::string& asked) {
  std::lock_guard<std::mutex> turn(m_turn);
  const std::string alias = ServedAlias(asked);
  const std::string what = "restore of \"" + folderPath + "\" into " + InQuotes(alias.empty() ? asked : alias);
  const auto refuse = [&what](int32_t code, const std::string& why) {
    // The text promises that nothing was restored, so this may be used only before the
    // controller's Restore begins.
    return TzrBackupResult{code ? code : 1, what + " refused: " + why + "; nothing was restored"};
  };
  if (alias.empty()) return refuse(zrecUnknownDatabase, "the server serves no database of that alias");
  // A relative path would be taken from the server's working folder, not the asker's;
  // zrBackupCommand makes the path absolute before it sends it.
  if (folderPath.empty() || folderPath[0] != '/') return refuse(1, "the folder is not an absolute path");
  std::error_code ec;
  if (!fs::is_directory(folderPath, ec)) return refuse(1, "there is no such folder");
  if (m_stop) return refuse(1, "the server is stopping");
  // Only a whole backup, each file as its manifest describes it.
  const zrbackup::Verdict verdict = zrbackup::Check(folderPath);
  if (!verdict.ok) return refuse(1, verdict.reason);
  if (!verdict.manifest)
    return refuse(1, "the folder has no backup manifest (a backup of an earlier release, or a copy made by hand); "
                     "Database Admin's Restore takes such a folder");
  int64_t bytes = 0;
  for (const std::string& table : verdict.tables) {
    struct stat st {};
    // The sizes serve the closing message only; a file that cannot be looked at adds nothing.
    if (stat((folderPath + "/" + table + ".zr1").c_str(), &st) == 0) bytes += st.st_size;
  }
  try {
    Sessions sessions(m_engine);
    TzrDatabase original, folder;
    original.SetName("ServerRestoreOriginal");
    original.SetSession(&sessions.live);
    original.SetAliasName(alias);
    original.Open();
    // A restore killed part-way is undone first, as Database Admin does
    // when it connects; only a database without tables is filled.
    const std::vector<std::string> tables = original.GetTableNames();
    if (!tables.empty()) {
      const zrbackup::Interrupted before = zrbackup::FinishInterruptedRestore(original, &tables);
      if (before == zrbackup::Interrupted::Running) return refuse(1, "a restore into that database is running");
      if (before == zrbackup::Interrupted::Cleared)
        m_log("restore into " + InQuotes(alias) + ": the tables of an interrupted restore were removed first");
      // The tables are asked for again because the list above may be out of date once an
      // interrupted restore has been cleared.
      if (!original.GetTableNames().empty())
        return refuse(1, "the database holds tables; a restore fills only a database without tables");
    }
    folder.SetName("ServerRestoreFolder");
    folder.SetSession(&sessions.folder);
    folder.SetAliasPath(folderPath);
    folder.Open();
    // Every table of the backup opens, before anything is written.
    for (const std::string& table : verdict.tables) {
      // Trying all tables first finds one that cannot be opened while the database is still empty,
      // so there is nothing to undo.
      TzrTable probe;
      probe.SetDatabase(&folder);
      probe.SetTableName(table);
      try {
        probe.Open();
        probe.Close();
      } catch (const EzrDatabaseError& e) {
        sessions.CloseFolder(folder);
        return refuse(e.ErrorCode(), table + ".zr1 cannot be opened: " + Why(e));
      }
    }
    TzrBackupController controller;
    controller.SetOriginalDatabase(&original);
    controller.SetCloneDatabase(&folder);
    controller.BatchSize = kBatchBytes;
    controller.OnIncludeTable = [&verdict](TzrBackupController&, const std::string& table, bool& use) {
      use = zrbackup::Listed(verdict.tables, table);
    };
    controller.OnRunProgress = [this](TzrBackupController&, int64_t, int64_t) {
      if (m_stop) throw Stopping();
    };
    controller.OnStepForTesting = [this](const std::string& step, const std::string& table) {
      Step(step + " " + table);
    };
    // Kept outside the marker's block: the failure is noted inside, and the tables are dropped
    // only after the marker object is gone.
    std::string failure;
    {
      // Held while the tables come in: a restore killed part-way is undone
      // when the database is next opened (by Database Admin, or here).
      zrbackup::RestoreMarker marker(original);
      try {
        controller.Restore();
        sessions.CloseFolder(folder);
        // The last point at which a stop can still undo the restore; after Finish it counts as
        // done.
        Step("restored");
        marker.Finish();
      } catch (const std::exception& e) {
        failure = Why(e);
        sessions.CloseFolder(folder);
      }
    }
    if (!failure.empty()) {
      std::string left;
      try {
        // Dropping everything is right here because the database was found without tables above,
        // so whatever it holds now came from this restore.
        zrbackup::DropAllTables(original);
      } catch (const std::exception& e) {
        left = " (not all could be: " + Why(e) + ")";
      }
      return {1, what + " failed: " + failure + "; the tables restored so far were removed" + left};
    }
    controller.Close();
    original.Close();
  } catch (const std::exception& e) {
    return {1, what + " failed: " + Why(e)};
  }
  return {0, what + " whole: " + std::to_string(verdict.tables.size()) + " tables, " + Megabytes(bytes)};
}

// Expected fields are "backup", alias, settings file, or "restore", folder, alias, settings file.
// The count is checked along with the word, so the indexes used below exist; anything else is
// answered as unknown.
zrcontrol::Answer TzrServerBackups::Handle(const std::vector<std::string>& fields, const zrcontrol::Peer& peer) {
  const std::string asker = " (asked by uid " + std::to_string(peer.uid) + ", pid " + std::to_string(peer.pid) + ")";
  const bool backup = fields.size() == 3 && fields[0] == "backup";
  const bool restore = fields.size() == 4 && fields[0] == "restore";
  TzrBackupResult result;
  if (!backup && !restore) {
    result = {1, "unknown request \"" + (fields.empty() ? std::string() : fields[0]) + "\""};
  } else if (fields.back() != m_configFile) {
    result = {1, fields[0] + " refused: this control socket is the server's of \"" + m_configFile + "\", not of \"" +
                     fields.back() + "\" (two servers' settings name one control socket)"};
  } else if (backup) {
    m_log("backup of " + InQuotes(fields[1]) + " begins" + asker);
    result = Backup(fields[1]);
  } else {
    m_log("restore of \"" + fields[1] + "\" into " + InQuotes(fields[2]) + " begins" + asker);
    result = Restore(fields[1], fields[2]);
  }
  m_log(result.line);
  return {result.code, result.line};
}

bool zrBackupHoldFromEnvironment(TzrServerBackups& backups, const TzrServerBackups::Log& log) {
  const char* at = std::getenv("ZANDREL_TEST_HOLD_BACKUP_AT");
  const char* release = std::getenv("ZANDREL_TEST_HOLD_BACKUP_RELEASE");
  // Both variables must be set and not empty, otherwise no hook is installed.
  if (!at || !*at || !release || !*release) return false;
  log("test setting: a backup or restore waits at the step ZANDREL_TEST_HOLD_BACKUP_AT names");
  const std::string step = at, file = release;
  // Everything is captured by copy, because the hook is called long after this function has
  // returned. Steps of the copy are named with their table, as "step table".
  backups.TEST_onStep = [step, file, log](const std::string& reached) {
    if (reached != step) return;
    log("test hold: the backup has reached " + reached);
    // Waits until the release file exists, for at most 1200 times 0.1 s, about two minutes, and
    // then goes on anyway.
    for (int k = 0; k < 1200 && access(file.c_str(), F_OK) != 0; ++k) usleep(100000);
  };
  return true;
}

// The fields come without the settings file: "backup", alias, or "restore", folder, alias. The
// result is the exit code, 0 or 1.
int zrBackupCommand(const TzrServerConfig& config, std::vector<std::string> fields,
                    const TzrServerBackups::Log& log) {
  const bool restore = fields[0] == "restore";
  if (restore) {
    // The folder as this command names it, whatever the server's own
    // working folder.
    std::error_code ec;
    const fs::path absolute = fs::absolute(fields[1], ec);
    const fs::path real = fs::weakly_canonical(absolute, ec);
    // If links cannot be resolved, the plain absolute path is used. From /srv, "old/../b/" becomes
    // "/srv/b" when old is an ordinary folder; the loop below drops end slashes but leaves "/"
    // itself.
    fields[1] = (ec ? absolute : real).lexically_normal().string();
    while (fields[1].size() > 1 && fields[1].back() == '/') fields[1].pop_back();
  }
  const auto tell = [](const TzrBackupResult& r) {
    std::fprintf(r.code == 0 ? stdout : stderr, "zandrel-server: %s\n", r.line.c_str());
    std::fflush(stdout);
    return r.code == 0 ? 0 : 1;
  };
  zrcontrol::Answer answer;
  std::string why;
  std::vector<std::string> request = fields;
  request.push_back(config.file);  // the server answers only for its own settings
  // Only NotListening goes on to the command's own engine. The other outcomes end here, so that
  // the command does not open the folder itself beside a server that may be using it.
  switch (zrcontrol::Ask(config.control, request, answer, why)) {
    case zrcontrol::Asked::Answered:
      return tell({answer.code, answer.text});
    case zrcontrol::Asked::Denied:
      return tell({1, "the running server's control socket \"" + config.control +
                          "\" cannot be reached by this account (" + why +
                          "): run the command as the server's account or as root"});
    case zrcontrol::Asked::Failed:
      return tell({1, fields[0] + " through the control socket \"" + config.control + "\" failed: " + why});
    case zrcontrol::Asked::NotListening:
      break;
  }
  // No server listens: the database's folder itself, with an engine of
  // this command (refused while another engine holds the folder).
  log("no server answers on the control socket \"" + config.control + "\": the " + fields[0] +
      " is made from the database's folder itself");
  // The two layers are started in this order and ended in reverse below, after the block that
  // holds the engine has closed.
  InitBlockLayer();
  InitSubEngines();
  TzrBackupResult result;
  {
    // The tests' small disk (zrllRoomLimitIO), kept until the engine is done.
    const std::unique_ptr<TzrRoomLimitIO> testRoom = zrRoomLimitFromEnvironment();
    if (testRoom) log("test setting: a disk of ZANDREL_TEST_ROOM_BYTES under ZANDREL_TEST_ROOM_FOLDER");
    TzrServerEngine engine;
    engine.SetMaxRAM(int32_t(config.cacheMb));
    engine.SetTempStoreSize(0);
    try {
      engine.Activate();
      // A refused alias is not reported here; it is then missing from the engine's list, and the
      // run is refused as an unknown database.
      for (const auto& [alias, path] : config.aliases) (void)engine.AliasHandler()->Add(alias, path);
      TzrServerBackups backups(engine, config, log);
      zrBackupHoldFromEnvironment(backups, log);
      result = restore ? backups.Restore(fields[1], fields[2]) : backups.Backup(fields[1]);
    } catch (const std::exception& e) {
      result = {1, fields[0] + " failed: " + Why(e)};
    }
    try {
      // The result is already settled, so a failure to shut the engine down does not replace it.
      engine.Deactivate();
    } catch (...) {
    }
  }
  // Most engine failures come back from Backup and Restore with code 1, so the engine's own code
  // is looked for in the text, in the brackets Why puts around it.
  if (result.line.find("(" + std::to_string(zrecFolderInUse) + ")") != std::string::npos)
    result.line += "; the server that holds it does not answer on the control socket \"" + config.control +
                   "\" that [server] control names";
  DoneSubEngines();
  DoneBlockLayer();
  log(result.line);
  return tell(result);
}
