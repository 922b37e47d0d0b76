// TMainData: the connection of database mode. It holds the engines (the
// in-process one with its SQL engine, and the remote one over its TCP
// transport), the session and the one database component every dataset of
// database mode works through; the schema data modules; the settings file
// "database.ini"; the state of the connection; and the logged-in user with
// the rights later operations check.
//
// States: not connected -> ServerConnected -> DatabaseOpen -> TablesOpen;
// CloseTables, CloseDatabase and Disconnect step back. The user's name and
// rights are set by Login and survive a disconnect.
//
// "database.ini", section "Settings":
//   MultiUser          non-zero: the remote engine and a database server
//   ServerName         the server ("name@address" as the search finds it, or
//                      an address or host name)
//   Port               the server's TCP port (default 16000)
//   AliasName          the server's alias of the database (multi-user)
//   ServerFingerprint  SHA-256 fingerprint of the server's certificate that
//                      the user trusted; another one is refused
//
// Multi-user mode: the server checks accounts, so the login comes first,
// inside ConnectServer: the typed name (upper-cased) and password open the
// remote session. The tables' users then only give the rights.
//
// UI thread only. One per process (MainData, through Services.h).

#ifndef DRAVIK_DATABASE_DBMAINDAT_H
#define DRAVIK_DATABASE_DBMAINDAT_H

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "DBFields.h"
#include "ZandrelClient.h"

class PDataSet;
class TKelvo;
class TIniFile;
class TLookupData;
class TMemTable;
class TPropertyData;
class TSystemData;
class TUserData;
class TValuationData;
class TVersionData;

// Starts the engine's process-wide modules with the first user and stops
// them with the last.
class TEngineRuntime final {
 public:
  TEngineRuntime();
  ~TEngineRuntime();
  TEngineRuntime(const TEngineRuntime&) = delete;
  TEngineRuntime& operator=(const TEngineRuntime&) = delete;
};

class TMainData final {
 public:
  // What the module takes from the program's start-up.
  struct Settings {
    QString iniFileName;   // options data folder + "database.ini"
    QString configFolder;  // the shared configuration folder, with '/'
    // Makes a folder the per-user folder (creating it); none: nothing.
    std::function<bool(const QString&)> setUserFolder;
    db::TClock clock;  // none: the system clock
  };

  explicit TMainData(Settings settings);
  ~TMainData();
  TMainData(const TMainData&) = delete;
  TMainData& operator=(const TMainData&) = delete;

  // --- State ---
  bool DatabaseMode = false;     // database mode is in force
  bool ServerConnected = false;  // the session (and transport) is active
  bool DatabaseOpen = false;     // the database is open and accepted
  bool TablesOpen = false;       // the application tables are open
  QString IniFileName;
  bool MultiUser = false;  // as the last connect read it
  QString UserName;        // empty when nobody logged in
  int SavePriority = 0;
  int DeletePriority = 0;
  bool Admin = false;
  // Set when a failed version check asks the program to end.
  bool TerminateRequested = false;
  // Multi-user: how the login at the server ended when Connect failed.
  enum class ServerLogin { None, Skipped, GivenUp };
  ServerLogin ServerLoginOutcome = ServerLogin::None;

  // --- Connection ---
  bool Connect();
  bool ConnectServer();
  // The one server answering the search, or empty.
  QString FindServer();
  bool OpenConfiguredAlias();
  bool OpenAlias(const QString& alias);
  bool IsOwnDatabase();
  bool DatabaseExists();
  // The database's table list holds the name (ignoring case).
  bool TableListed(const QString& name);
  void CreateDatabase();
  bool OpenTables();
  void CloseTables();
  void CloseDatabase();
  void DropTables();
  void DisconnectServer();
  void Disconnect();
  // The login; false when the user gave up, skip set after "Skip".
  bool Login(bool* skip);

  // --- Rights (each refusal shows its message and changes nothing) ---
  // "This needs administrator rights." for other users.
  bool CheckAdmin() const;
  // A new revision of `priority` (1 highest to 3).
  bool CheckSavePriority(int priority) const;
  // Overwriting a revision saved by `author` with `storedPriority`.
  bool CheckOverwrite(const QString& author, int storedPriority) const;
  // Deleting a revision of `storedPriority` (0: none).
  bool CheckDelete(int storedPriority) const;

  // The per-user folder of a user: "<configuration folder>Users/<name>/",
  // every character of the name other than ASCII letters, digits, "-" and
  // "_" written as "%XX" (its UTF-8 bytes), so no name leads elsewhere.
  QString UserFolder(const QString& userName) const;

  // --- Components ---
  TzrServerEngine& ServerEngine() { return m_serverEngine; }
  TzrWinsockTransport& Transport() { return m_transport; }
  TzrSession& Session() { return m_session; }
  TzrDatabase& Database() { return m_database; }
  TVersionData& VersionData() { return *m_version; }
  TLookupData& LookupData() { return *m_lookup; }
  TPropertyData& PropertyData() { return *m_property; }
  TValuationData& ValuationData() { return *m_valuation; }
  TUserData& UserData() { return *m_user; }
  TSystemData& SystemData() { return *m_system; }
  TzrQuery LocateValuation;
  TzrQuery LocateProperty;
  TzrQuery Totals;
  TDataSource TotalsSource;

  // --- Revisions (built on this module by the revision storage) ---
  // A new unique empty file "val*.tmp" in the folder, created exclusively;
  // empty when none could be made.
  QString MakeTempFileName(const QString& folder);
  // The twelve result columns of a calculated valuation into the current
  // row of the table (in edit or insert state).
  void WriteResults(TzrTable& table, TKelvo& kelvo);
  bool CreateProperty(const QString& name, const QString& number, int* propertyID, int* valuationID, int priority);
  bool RevalueRevision(int valuationID);
  // Always false: callers refresh their views whatever happened.
  bool DeleteRevision(int valuationID);
  bool SaveByPropertyName(int* propertyID, int* valuationID, TKelvo& kelvo);
  bool SaveNewRevision(int propertyID, int* valuationID, TKelvo& kelvo, bool makeActive, int priority);
  bool OverwriteRevision(int propertyID, int valuationID, TKelvo& kelvo, bool makeActive, int priority);
  bool SaveAsNewProperty(const QString& name, const QString& number, bool copyAddress, TKelvo& kelvo, int priority,
                         int* valuationID, int* propertyID);
  bool LoadRevision(int valuationID, TKelvo& kelvo);

  // --- The property browser's memory table (DBMemTable.cpp) ---
  // Edits the memory table's record, sets each of its fields, in field
  // order, to the text of the dataset's field of the same name (raises when
  // one is missing), and posts it.
  void CopyRowToMemData(const TDataSet& query, TMemTable& mem);
  // Posts a pending edit of the memory table, then in one transaction over
  // the (open) table, positioned on the row to write: runs `check` (none: no
  // check; false: rolled back, nothing written, false), edits the row, sets
  // every column named like a field of the memory table to that field's
  // text, posts and commits. True when written; failures raise after the
  // rollback.
  bool CopyMemDataToTable(TzrTable& table, TMemTable& mem, const std::function<bool()>& check = {});

 private:
  class LoginService;
  bool TrustServer(TIniFile& ini, const QString& server, bool found);
  bool LoginAtServer();
  bool UpgradeFromVersion1();
  void SetRights(int userGroupID);
  std::vector<TzrTable*> OpenedTables();

  Settings m_settings;
  TEngineRuntime m_runtime;
  // Engines, then the session and database over them, then the datasets:
  // freed in the reverse order.
  TzrSqlEngine m_sqlEngine;
  TzrServerEngine m_serverEngine;
  TzrServerEngineBinding m_localBinding{m_serverEngine};
  TzrWinsockTransport m_transport;
  TzrRemoteServerEngine m_remoteEngine;
  TzrServerEngineBinding m_remoteBinding{m_remoteEngine};
  TzrSession m_session;
  TzrDatabase m_database;
  std::unique_ptr<TVersionData> m_version;
  std::unique_ptr<TLookupData> m_lookup;
  std::unique_ptr<TPropertyData> m_property;
  std::unique_ptr<TValuationData> m_valuation;
  std::unique_ptr<TUserData> m_user;
  std::unique_ptr<TSystemData> m_system;
  QString m_serverUser;  // multi-user: the name the server admitted
};

#endif  // DRAVIK_DATABASE_DBMAINDAT_H
