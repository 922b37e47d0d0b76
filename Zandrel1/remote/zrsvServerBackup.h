// zrsvServerBackup: the server's own backups of the databases it serves,
// and restores of them, taken while the valuers work:
//
//   zandrel-server --config FILE backup ALIAS
//   zandrel-server --config FILE restore FOLDER ALIAS
//
// A backup is the one moment the backup controller copies (its snapshot
// transaction, as Database Admin's backup) with the same manifest and the
// same steps into a folder (zrdbBackupFolder.h), so that the program's
// restore takes it and Database Admin may back up over it. Each backup is a
// new generation "<backup folder>/<ALIAS>-YYYYMMDD-HHMMSS" (UTC; "-2",
// "-3" ... after a second one of the same second), which appears whole or
// not at all (it is made in a work folder beside it and renamed into
// place). Once it is whole, the alias's generations beyond the newest
// `[backup] keep` whole ones are removed, oldest first; a folder of that
// name without a whole backup (no manifest) is never counted nor removed,
// so a backup cut part-way never replaces the last whole one.
//
// A restore takes only a whole backup with a manifest (every file checked
// against it, every table opening) and fills only a database that holds
// no tables, under the restore marker, every table it brought in dropped
// when it fails (as Database Admin's restore).
//
// The command asks the running server over its control socket
// (zrsvControl.h), which takes the backup with its own engine, beside its
// sessions; with no server listening there, the command takes it from the
// folder itself with an engine of its own (refused, 10261, while another
// engine holds the folder). Either way the result is one line: printed by
// the command (standard output when done, standard error otherwise; exit
// status 0 only when done) and written to the log of whoever took it.
//
// Thread safety: TzrServerBackups takes one backup or restore at a time
// (a second waits for its turn); RequestStop from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zrsrServerEngine.h"
#include "zrsvControl.h"
#include "zrsvServerConfig.h"

// Lets the server's own sessions (its backups') into its secure engine:
// a session opened on a thread inside an OwnSessionScope is admitted
// without a password; every other login goes to `accounts`. No session
// of a remote client is ever opened on such a thread.
class TzrOwnSessions final : public TzrSessionAuthenticator {
 public:
  explicit TzrOwnSessions(TzrSessionAuthenticator* accounts) : m_accounts(accounts) {}  // not owned
  bool Authenticate(const std::string& userName, const std::string& password) override;
  // The accounts' reason for the last refusal on the calling thread.
  std::string LastRefusal() const override { return m_accounts ? m_accounts->LastRefusal() : std::string(); }

  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

 private:
  TzrSessionAuthenticator* m_accounts;
};

struct TzrBackupResult {
  int32_t code = 0;  // 0: done; else the engine's code, or 1
  std::string line;  // what happened, one line
};

class TzrServerBackups {
 public:
  using Log = std::function<void(const std::string&)>;
  // engine: active, with the aliases served (not owned). The backup folder
  // and keep from the configuration read from `configFile`
  // (TzrServerConfig::file).
  TzrServerBackups(TzrServerEngine& engine, const TzrServerConfig& config, Log log);

  // A new generation of the alias's database in the backup folder.
  TzrBackupResult Backup(const std::string& alias);
  // The whole backup in `folder` (an absolute path) into the alias's
  // database, which must hold no tables.
  TzrBackupResult Restore(const std::string& folder, const std::string& alias);
  // The control socket's requests: {"backup", ALIAS, CONFIG} and
  // {"restore", FOLDER, ALIAS, CONFIG}, each logged as asked and as ended;
  // refused when CONFIG (the command's server.ini) is not this server's
  // (a command of another server's configuration reached this one's
  // socket).
  zrcontrol::Answer Handle(const std::vector<std::string>& fields, const zrcontrol::Peer& peer);
  // A backup or restore running stops at its next step (the server
  // stopping); later ones are refused.
  void RequestStop() { m_stop = true; }
  // Where the next backups go and how many are kept (a reload's settings);
  // a backup running keeps its own.
  void SetPlace(const std::string& folder, int keep);

  // For the tests: told of each step of a backup or restore (the
  // controller's "records <table>" ..., then "copied", "manifest"); may
  // hold it.
  std::function<void(const std::string& step)> TEST_onStep;

 private:
  // The alias as the engine serves it (its case), or empty when unknown.
  std::string ServedAlias(const std::string& asked);
  void Step(const std::string& step);
  // The alias's whole generations in `folder`, oldest first, beyond the
  // newest `keep`, removed (never `made`, the one just made); the line's
  // ending says what was kept and removed.
  std::string Prune(const std::string& folder, int keep, const std::string& alias, const std::string& made);

  TzrServerEngine& m_engine;
  const std::string m_configFile;
  const Log m_log;
  std::mutex m_placeLock;
  std::string m_folder;  // GUARDED_BY(m_placeLock)
  int m_keep;            // GUARDED_BY(m_placeLock)
  std::mutex m_turn;  // one backup or restore at a time
  std::atomic<bool> m_stop{false};
};

// The tests' hold of a backup or restore (ZANDREL_TEST_HOLD_BACKUP_AT=step
// and ZANDREL_TEST_HOLD_BACKUP_RELEASE=file in the environment): at that
// step it logs "test hold: the backup has reached <step>" and waits until
// the file exists (two minutes at most). Installed on `backups` when set;
// answers whether it was.
bool zrBackupHoldFromEnvironment(TzrServerBackups& backups, const TzrServerBackups::Log& log);

// The commands `backup ALIAS` and `restore FOLDER ALIAS`: through the
// running server's control socket, else with an engine of their own over
// the folder. Answers the exit status.
int zrBackupCommand(const TzrServerConfig& config, std::vector<std::string> fields,
                    const TzrServerBackups::Log& log);

// Names of generations: "<alias>-YYYYMMDD-HHMMSS" and "-N" after it. The
// name's time and number, or false for any other name (of another alias).
bool zrGenerationName(const std::string& alias, const std::string& name, std::string& stamp, int& number);
