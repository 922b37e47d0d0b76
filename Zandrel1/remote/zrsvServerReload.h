// zrsvServerReload: the server program's configuration read again while it
// runs (on SIGHUP), what it takes at once and what waits for a restart.
//
// A reload reads the file as a start does (zrLoadServerConfig). A file with
// a fault changes nothing: the settings in force stay, and the log names
// the file, the line and the fault. Otherwise each setting that differs
// from the one in force is either taken at once or named as needing a
// restart, one line of the log each, and left as it was:
//
//   taken at once                                needs a restart
//   [aliases] every alias (added, moved,         [server] name, address, port,
//     removed; see below)                          security, certificate,
//   [server] login_key, protocol (next login)      accounts, discovery, control
//   [backup] folder, keep (next backup)
//   [limits] connections, pending_connections,   [limits] cache_mb, temp_mb (the
//     pending_per_address,                         engine's cache and temporary
//     connections_per_account,                     storage are sized as it starts),
//     login_timeout_ms, packet_bytes,              watchdog_ms to or from 0
//     receive_bytes, reply_bytes, heartbeat_ms,    (whether a watchdog runs)
//     heartbeat_max_ms, watchdog_ms (not 0),
//     login_delay_ms, login_hashing,
//     statement_ms, cursors_per_session,
//     statements_per_session, statement_bytes,
//     transaction_bytes
//
// A limit taken holds from the next connection, login, packet, request,
// cursor or statement on; what clients and sessions hold already stays
// (a lowered connections closes none, it only lets no newcomer in until
// enough have gone).
//
// Aliases: the engine's alias handler is the one list of the aliases the
// server serves, changed by a reload as the file says (an alias added,
// removed, or moved to another folder); anyone asking for an alias's
// folder while the server runs asks it (TzrServerEngine::AliasHandler()
// ->GetPath, thread-safe). A database opened before a reload stays open
// on the folder it opened, whatever became of its alias: its session goes
// on reading and writing there, its changes stored in that folder, until
// it closes the database (a program does at its next login). Opens after
// the reload take the alias's new folder, or are refused as for an unknown
// alias (10014) once it is removed. A folder no alias names any more is
// let go by the server (its tables closed, the folder free for another
// program or server) once no database has it open; each reload names the
// folders let go that databases still hold, and how many.
//
// Thread safety: Run is called from one thread at a time (the program's
// signal thread); InForce may be called from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zrsvServerConfig.h"

class TzrServerEngine;
class TzrWinsockTransport;
class TzrRequestDispatcher;
class TzrAccountsFile;
class TzrServerBackups;

// The running parts a reload changes (not owned; a part left null is not
// changed).
struct TzrRunningServer {
  TzrServerEngine* engine = nullptr;           // its aliases and folders
  TzrWinsockTransport* transport = nullptr;    // connections, logins, packets
  TzrRequestDispatcher* dispatcher = nullptr;  // requests, cursors, statements
  TzrAccountsFile* accounts = nullptr;         // password checks at once
  TzrServerBackups* backups = nullptr;         // where its own backups go, how many kept
};

// One setting a reload found changed.
struct TzrSettingChange {
  std::string key;   // as in the file ("connections"; an alias's name)
  std::string text;  // what the log says of it
  bool live = true;  // taken at once; false: needs a restart, left as it was
};

// The settings of `now` that differ from `was` ([aliases] excepted), in the
// file's order, each taken at once or needing a restart. `inForce` gets
// `now` with those needing a restart left as in `was`. A secret (login_key)
// is named, never shown.
std::vector<TzrSettingChange> zrCompareServerConfig(const TzrServerConfig& was, const TzrServerConfig& now,
                                                    TzrServerConfig& inForce);

// Gives the running parts every setting of `config` that they take while
// running (the limits, the login key and the offer; not the aliases). A
// start calls it too, before the transport is activated, so the two never
// differ.
void zrApplyLiveSettings(const TzrServerConfig& config, const TzrRunningServer& running);

class TzrServerReload {
 public:
  // `started`: the configuration the server started with, read from path.
  TzrServerReload(std::string path, const TzrServerConfig& started, TzrRunningServer running,
                  std::function<void(const std::string&)> log);

  // Reads the file again and takes what it can, logging each change and
  // then one line that ends the reload: "reload done (<cause>): ..." or,
  // for a file with a fault, "reload refused (<cause>): <file>, line N:
  // <fault>; the settings in force stay as they were". True when the file
  // was read.
  bool Run(const std::string& cause);

  // The configuration in force now (the restart's settings as started).
  TzrServerConfig InForce() const;

 private:
  // Brings the engine's aliases to `now`, logging each change; the
  // changes' count.
  int ApplyAliases(const TzrServerConfig& was, const TzrServerConfig& now);
  // Logs what stands in the way of serving the folder of an alias taken.
  void TellFolderProblem(const std::string& alias, const std::string& path);

  const std::string m_path;
  const TzrRunningServer m_running;
  const std::function<void(const std::string&)> m_log;
  mutable std::mutex m_lock;
  TzrServerConfig m_inForce;  // GUARDED_BY(m_lock); written by Run only
};
