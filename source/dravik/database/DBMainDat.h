// TMainData: the connection of database mode. It holds the engines (the
// in-process one with its SQL engine, and the remote one over its TCP
// transport), the session and the one database component every dataset of
// database mode works through; the schema data modules; the settings file
// "database.ini"; the state of the connection; and the logged-in user with
// the rights later operations check.
//
// States: not connected -> ServerConnected -> DatabaseOpen -> TablesOpen;
// CloseTables, CloseDatabase and Disconnect step back. The user's name and
// rights are set by Login and survive a disconnect; every action that
// needs a right asks MayNow, which reads them again from the tables.
//
// "database.ini", section "Settings":
//   MultiUser          non-zero: the remote engine and a database server
//   ServerName         the server ("name@address" as the search finds it, or
//                      an address or host name)
//   Port               the server's TCP port (default 16000)
//   AliasName          the server's alias of the database (multi-user)
//   ServerFingerprint  SHA-256 fingerprint of the server's certificate that
//                      the user trusted; another one is refused, the
//                      refusal naming this line and the file's path (the
//                      line removed, the next connection asks again)
//   ServerTimeoutMs    the longest one wait on the server may last, in ms
//                      (default 15000): a connect, a login, a request not
//                      answered by then counts as a lost connection; a
//                      login the server keeps in its queue (it says so
//                      every half second) waits for its turn, each notice
//                      counting the bound afresh
//
// Every wait on the server is bounded so (TzrBasePooledTransport::
// SetWaitBound), and one lasting over a second shows the wait window with
// Cancel (TServerWait), which ends it as a lost connection. A connection
// found lost by a wait that ran out, or was cancelled, is not made again
// within the same action (that would wait as long again): the user is
// told, and the next action connects again.
//
// Multi-user mode: the server checks accounts, so the login comes first,
// inside ConnectServer: the typed name (upper-cased; the server matches
// account names without regard to case) and password open the remote
// session. Each press of Login connects again when the connection was lost
// meanwhile (the server's login time-out, or the server itself), so the
// dialog may stay open as long as the user likes. The tables' users then
// only give the rights. A connection lost later (the server stopped or
// restarted) is made again by the next database action (EnsureConnected).
//
// UI thread only. One per process (MainData, through Services.h).

#ifndef DRAVIK_DATABASE_DBMAINDAT_H
#define DRAVIK_DATABASE_DBMAINDAT_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DBFields.h"
#include "ZandrelClient.h"

class PDataSet;
class TKelvo;
class TServerWait;
// A connection lost in the middle of something (LostConnectionText):
//   Action            anything (the application's handler of failures);
//   NothingStored     a read, or a write whose commit never went out: the
//                     server rolls it back;
//   CommitUnanswered  a write whose commit was sent but never answered;
//   SaveUnanswered    the same for a save of a valuation, which the next
//                     save or close looks for (TMainData::HoldsWrite).
enum class LostDuring { Action, NothingStored, CommitUnanswered, SaveUnanswered };

class TMainData;
class TIniFile;
class TLookupData;
class TMemRecord;
class TPropertyData;
class TTransaction;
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

// The private file through which stored valuation files reach the engine,
// which reads files only by name: an anonymous in-memory file (named
// through /proc), private to the process and gone when this object goes,
// on every path. Each stored file is read from its BLOB straight into the
// file's mapped pages, which later reads reuse. Where the system has no
// in-memory files, each read gets a file made exclusively in the private
// temporary folder, removed after the read.
class TStoredFileScratch {
 public:
  explicit TStoredFileScratch(TMainData& data);
  ~TStoredFileScratch();
  TStoredFileScratch(const TStoredFileScratch&) = delete;
  TStoredFileScratch& operator=(const TStoredFileScratch&) = delete;
  // The stored file in `blob` (a BLOB field on its row) into the valuation;
  // false when it cannot be copied or does not load.
  bool Load(TField& blob, TKelvo& kelvo);

 private:
  bool LoadThroughMemory(TField& blob, TKelvo& kelvo);
  bool LoadThroughTempFile(TField& blob, TKelvo& kelvo);
  bool SetLength(int64_t length);  // of the in-memory file

  TMainData& m_data;
  int m_fd = -1;                // the in-memory file (-1: none)
  unsigned char* m_map = nullptr;  // its pages, m_mapped bytes
  size_t m_mapped = 0;
  int64_t m_length = 0;         // the file's length now (-1: not known)
  QString m_path;               // "/proc/self/fd/<m_fd>"
};

// A save of a valuation as its commit carried it: enough to tell it again.
struct TRevisionWrite {
  int propertyID = 0;
  int valuationID = 0;  // the revision's row
  int revision = 0;     // its number
  QString property;     // the property's name
  QByteArray digest;    // SHA-256 of the stored valuation file
  // "Name - Revision n", the caption of a window showing it.
  QString Caption() const;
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
    // The private temporary folder of the valuation files passing to and
    // from the database, with '/'; empty: a private folder of the process.
    QString tempFolder;
    // The template of new valuations (the options' DefaultTemplate); none:
    // the built-in defaults.
    std::function<QString()> defaultTemplate;
    // A wait on the server shows its window once it has lasted this long.
    uint32_t serverWaitWindowAfterMs = 1000;
  };
  // ServerTimeoutMs when "database.ini" does not say, and its range.
  static constexpr int kServerTimeoutMs = 15000;
  static constexpr int kServerTimeoutLeastMs = 100;
  static constexpr int kServerTimeoutMostMs = 3600000;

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
  // The rights held: those the login read, brought up to date by every
  // MayNow. Rights that no login read (nobody logged in, or set by hand)
  // are kept as they are.
  int SavePriority = 0;
  int DeletePriority = 0;
  bool Admin = false;
  // The password hash the tables held for the logged-in user at the login,
  // brought up to date whenever the tables close (a password changed
  // meanwhile); empty when the user has none or nobody logged in. It
  // outlives the tables, so that the import of the older database, which
  // fills a new, empty database, gives its ADMIN the password of the
  // administrator importing. Never the password itself.
  QString LoginPasswordHash;
  // Set when a failed version check asks the program to end.
  bool TerminateRequested = false;
  // Multi-user: how the login at the server ended when Connect failed.
  enum class ServerLogin { None, Skipped, GivenUp };
  ServerLogin ServerLoginOutcome = ServerLogin::None;

  // --- Connection ---
  bool Connect();
  // Connect, multi-user, to `server` in place of the one database.ini
  // names, as to a server not trusted yet (the trusted fingerprint pins
  // the server it was trusted for): database.ini keeps its server and
  // fingerprint unless the user trusts this one, when its name and
  // fingerprint are written together.
  bool ConnectToNewServer(const QString& server);
  bool ConnectServer();
  // The administrator's change of mode or server (Database Admin, Server
  // tab): connects single- or multi-user, to `newServer` when given (as
  // ConnectToNewServer), else to the server database.ini names. When that
  // connection is not made (the trust question answered No, the login
  // cancelled, the server not reached...), nothing changes: database.ini
  // gets its mode, server and fingerprint back, and the connection the
  // program had is made again as it was: the same mode, server, login
  // (the one the server admitted, asked again only when refused now),
  // database and tables. True when the new connection was made.
  bool SwitchConnection(bool multiUser, const QString& newServer = QString());
  // The one server answering the search, or empty.
  QString FindServer();
  // Opens the alias database.ini names (AliasName, else the program's own).
  bool OpenConfiguredAlias();
  // False, told, when the database is not the program's own, a restore
  // into it runs, or its folder refuses it in a way an administrator mends
  // (AccessRefusalText: open in another program, such as another copy of
  // the program on the embedded database; missing), and for a `configured`
  // alias the server does not have; other engine failures raise.
  bool OpenAlias(const QString& alias, bool configured = false);
  bool IsOwnDatabase();
  bool DatabaseExists();
  // The database as it stands at this moment, for a window that shows it
  // (Database Admin's list of databases and which of its buttons are
  // offered): asked again after each action and each connection made
  // again, whichever window made it, and never kept. Over a connection
  // known lost nothing is asked and nothing from before the loss is
  // assumed: the server's side is not known until the next action connects
  // again. A connection found lost by these reads raises, for the caller's
  // guard to tell and mark.
  struct ShownState {
    bool open = false;         // a database is open (DatabaseOpen)
    bool known = false;        // the server's side below was read just now
    bool holdsTables = false;  // known: the open database holds a table
    QStringList databases;     // known: the server's databases (none without a session)
    QString alias;             // the open database's alias; empty when none is open
  };
  ShownState StateNow();
  // The database's table list holds the name (ignoring case).
  bool TableListed(const QString& name);
  // While one lives, the database's table list is read from the server
  // once and kept (DatabaseExists, IsOwnDatabase, TableListed): for a run
  // of steps in which only this module makes or drops tables (it forgets
  // the list when it does), such as the start's connect, create and open.
  class TableListMemo {
   public:
    explicit TableListMemo(TMainData& data);
    ~TableListMemo();
    TableListMemo(const TableListMemo&) = delete;
    TableListMemo& operator=(const TableListMemo&) = delete;

   private:
    TMainData& m_data;
  };
  // The application tables, the signature row, and the Admin group with
  // ADMIN in it (ADMIN's password hash `adminPasswordHash`, none when
  // empty), written right after the signature, before any other table is
  // made. Refuses ("Database already exists.") a database holding tables.
  void CreateDatabase(const QString& adminPasswordHash = QString());
  // False, told, also for a database that lacks a table of the schema or
  // holds one that does not open (a restore or a copy of its folder that
  // left a table out or cut one short): the message names each such table
  // and says to restore a whole backup; nothing is opened then
  // (SchemaFaults says which). False, told, and the database closed, for
  // one that cannot be written or read (OpenStep): a table that opened
  // read-only although asked for writing counts as one that cannot be
  // written.
  bool OpenTables();
  // A step of opening the database that makes or opens its tables (the
  // start's CreateDatabase on an empty database, OpenTables): a refusal an
  // administrator mends (AccessRefusalText) is told, that the program goes
  // on without the database added, and the database closed (so that the
  // server lets go of its folder and opens it anew next time); false then.
  // Other failures raise.
  bool OpenStep(const std::function<void()>& step);
  // What the user is told when the database's folder or files refuse the
  // program something an administrator can give: the database server (or
  // in single-user mode the user's own account) cannot write them (10501,
  // 10763) or read them (9221), the folder is missing or cannot be reached
  // (10018), or another program has it open (10261). Names the server and
  // the database `alias` (in single-user mode the folder) and says what the
  // administrator does. Empty for any other code.
  QString AccessRefusalText(int32_t code, const QString& alias) const;
  // The names of the schema's tables ("TProperty", ...).
  QStringList SchemaTableNames() const;
  // A table of the schema the database lacks (why empty) or that does not
  // open (why: the engine's reason).
  struct SchemaFault {
    QString table;
    QString why;
    int32_t code = 0;  // the engine's refusal; 0: missing
  };
  // What the last OpenTables found wrong with the database's tables;
  // empty after any other end.
  const std::vector<SchemaFault>& SchemaFaults() const { return m_schemaFaults; }
  // Each table of the schema the database lacks or that does not open now,
  // each opened by a cursor of its own (a table the engine has open already
  // is not read again); a table another session holds is no fault. A lost
  // connection raises.
  std::vector<SchemaFault> CheckSchemaTables() { return FindSchemaFaults(m_database, TableNames(), true); }
  // Each table of the schema that `listed` (the table list of `database`:
  // this database, or a backup's folder) lacks, then, with `open`, each
  // listed one that does not open. A lost connection raises.
  std::vector<SchemaFault> FindSchemaFaults(TzrDatabase& database, const std::vector<std::string>& listed,
                                            bool open) const;
  // Whether the users can log in although OpenTables refused the database
  // (TUser and TUserGroup whole, which it then left open): an administrator
  // then restores a backup.
  bool UsersWholeDespiteFaults() const;
  void CloseTables();
  void CloseDatabase();
  // Deletes the application tables. False, told, when a table is in use
  // by another session (another copy of the program has the database open,
  // or one that ended has not been dropped by the server yet): the tables
  // are deleted in an order that meets such a table first, so nothing is
  // deleted then; the message names the tables deleted when one further on
  // was refused.
  bool DropTables();
  void DisconnectServer();
  void Disconnect();
  // The login; false when the user gave up, skip set after "Skip", or
  // when the user cannot log in to this database (told, saying that the
  // program closes: the start routine ends it).
  bool Login(bool* skip);

  // --- A lost connection (multi-user) ---
  // A request found the connection to the database server gone. Only marks
  // it: what was open over it is dropped, and the connection made again, by
  // the next EnsureConnected, so that nothing still holding the datasets
  // loses them under its feet. Ignored without a server connection.
  void ConnectionLost();
  bool ConnectionIsLost() const { return m_lost; }
  // Whether the last wait of this thread on the server ended by running out
  // or by Cancel: the connection it lost is not made again within the same
  // action, which would wait as long again.
  bool LostByWaitEnd() const { return m_lost && !WaitEndText().isEmpty(); }
  // Before a database action. Multi-user, once connected: a connection
  // known to be lost, or found gone by one round trip to the server, is
  // made again: the server with its pinned certificate, the login the
  // server admitted before (the login dialog when it refuses that now),
  // the database and the tables when they were open. The open valuations
  // are not touched. True when the action may go on (also when no
  // connection was ever made: the caller's own checks say so); false when
  // a lost connection could not be made again, the user told why (the
  // server not reached, or full: ServerFullText; or the login given up),
  // and it stays lost for the next action to try again.
  bool EnsureConnected();
  // One database action of a window, the way every window runs them: a
  // lost connection made again first (EnsureConnected; false, told, when it
  // cannot be now), then `action`, whose end is told (TellEnd). True when
  // the action ran to its end. A check of the user's rights goes at the
  // start of `action`, once the connection is there to read them.
  bool RunAction(const std::function<void()>& action, LostDuring during = LostDuring::Action);
  // `action`, an answer of the database that ends it told in plain words:
  // a connection lost during it is marked for the next action to make
  // again and told as LostText(during) (a commit sent and never answered
  // as CommitUnanswered, unless `during` says more); any other answer as a
  // refusal (RefusalText), never as a failure of the program. Other
  // exceptions pass on. True when the action ran to its end.
  bool TellEnd(const std::function<void()>& action, LostDuring during = LostDuring::Action);
  // TellEnd's words for an answer of the database that ended an action
  // (a lost connection marked as there), for a caller that tells more
  // around them (how far an import came).
  QString EndText(const EzrDatabaseError& error, LostDuring during = LostDuring::Action);
  // What the user is told when the server refuses to delete or change a
  // table because another session uses it (10031).
  QString TableInUseText() const;
  // What the user is told of a database action the engine or the server
  // refused (a table in use, a record locked or changed by another
  // session, a table missing...): the refusal in plain words with its code,
  // never as a failure of the program; a refusal that shows the server is
  // of an earlier release as EarlierServerText. Not for a lost connection.
  QString RefusalText(const EzrDatabaseError& error) const;
  // What the user is told when the server refused a statement of this
  // program because its engine is of an earlier release: the engines
  // before the previous release number the AUTOINC columns of a query's
  // result themselves and refuse a second one (15501), which the engine of
  // this release never does for a query. The server, and that it is to be
  // upgraded. Empty for any other error.
  QString EarlierServerText(const EzrDatabaseError& error) const;
  // What the user is told of a connection to the server refused because
  // it showed another certificate than the trusted one, on any connection
  // since the transport was last activated (the first, an attach, a
  // heartbeat's, a reconnect's): the server, the fingerprint that
  // connection's own handshake showed and the trusted one. Empty when none
  // was refused.
  QString RefusedCertificateText() const;
  // What the user is told of a connection lost during something
  // (LostConnectionText), after RefusedCertificateText when the loss was
  // such a refusal.
  QString LostText(LostDuring during) const;
  // What the user is told when the server refuses the program's login (at
  // the start, or connecting again) because it has no room for the
  // program's connections (15502): the server, which of its settings are
  // taken, to try again later or ask the administrator; with
  // `valuationsOpen`, that the open valuations are kept and the next
  // database action connects once there is room.
  QString ServerFullText(bool valuationsOpen) const;

  // --- Rights ---
  // What an action asks leave for (MayNow, Holds).
  enum class Right {
    // Database Admin and each of its actions, Revalue, the imports, the
    // exports: the Admin flag.
    Administer,
    // Storing a new revision (or property) of `priority` (1 highest to 3):
    // priority >= SavePriority.
    Save,
    // Rewriting a revision stored by `author` with `storedPriority`, as
    // `priority`: the author none or the user, storedPriority and priority
    // >= SavePriority.
    Overwrite,
    // Deleting a revision stored by `author` with `storedPriority` (0: none):
    // the author none or the user, storedPriority 0 or >= DeletePriority.
    Delete,
    // A change that needs no right (Make Active): a user still in the
    // database.
    Change,
  };
  // Whether the user may do this now, by the rights stored at this moment:
  // when the login read the rights from the tables and they are open, the
  // user's row and group are read again (one query) and become the rights
  // held (RightsChanged is called when they changed); otherwise (nobody
  // logged in, the tables closed) the rights held decide. A refusal shows
  // its message ("This needs administrator rights.", "You can only save
  // priority n or lower revisions." ...) and gives false. A user no longer
  // in the database is told so and logged out of it (LoggedOut): the
  // database is closed and every later action refused. Over a connection
  // known lost (ConnectionIsLost) the rights held decide, so that Database
  // Admin still opens for its Server tab. Database failures (a connection
  // found lost) raise, as the action's own first request would; nothing is
  // changed by them.
  bool MayNow(Right right, int priority = 0, const QString& author = QString(),
              int storedPriority = 0);
  // The same by the rights held (as last read), without a query or a
  // message: for showing or hiding actions.
  bool Holds(Right right, int priority = 0, const QString& author = QString(),
             int storedPriority = 0) const;
  // The user was found deleted meanwhile and logged out of the database.
  bool LoggedOut() const { return m_loggedOut; }
  // Called whenever the rights held change after the login (MayNow, a
  // logout), so that the main window shows or hides its actions; none: no
  // call. Set by the main window.
  std::function<void()> RightsChanged;

  // The per-user folder of a user: "<configuration folder>Users/<name>/",
  // every character of the name other than ASCII letters, digits, "-" and
  // "_" written as "%XX" (its UTF-8 bytes), so no name leads elsewhere.
  QString UserFolder(const QString& userName) const;

  // --- Components ---
  TzrServerEngine& ServerEngine() { return m_serverEngine; }
  TzrWinsockTransport& Transport() { return m_transport; }
  // The window of the waits on the server (multi-user).
  TServerWait& ServerWait() { return *m_serverWait; }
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
  TzrQuery LocateRevision;  // a revision's row with its property's name and number
  TzrQuery Totals;
  TDataSource TotalsSource;

  // --- Revisions ---
  // A revision is a TValuation row (number within its property from 0,
  // priority, dates, author, the twelve result columns) with a
  // TValuationData row holding the valuation file's bytes. Every write runs
  // in one transaction over the tables it touches: a refusal, a file that
  // cannot be written or a database failure rolls it back before the
  // operation returns, so nothing of a failed save stays, and each commit
  // is fail-safe (journalled). A database failure (a lock time-out) is
  // shown as an error box and the result is false; a lost connection is
  // told in plain words (a commit sent but not answered as one that may or
  // may not have been made: LastUnanswered) and marked for the next action
  // to make again; once a commit is answered the save is stored whatever
  // happens after it (true, LastStored);
  // any other exception passes to the caller after the roll-back. The
  // valuation file passes through a temporary file of the private
  // temporary folder, deleted on every path. Every refusal
  // shows its message and changes nothing; the rights are those stored at
  // the moment of the save (MayNow): a priority above the user's save
  // priority is refused on every path that stores a revision. The ID
  // out-parameters are set only when the result is true. All need the
  // tables open (OpenTables).

  // The last save's end, set by every save of a valuation (a new revision,
  // an overwrite, a new property): the write whose commit was answered, so
  // that the window shows it without reading the database again; or the
  // write whose commit was sent whole and never answered (the connection
  // lost), which may or may not have been made (not for a created property,
  // which has no window to look for it). Neither after any other end.
  std::optional<TRevisionWrite> LastStored;
  std::optional<TRevisionWrite> LastUnanswered;
  // Whether the database holds the write (an unanswered one, asked once the
  // connection is back): its revision row, of its property and number,
  // with the very file that was sent. A lost connection raises.
  bool HoldsWrite(const TRevisionWrite& write);

  // A new unique empty file "val*.tmp" in the folder, created exclusively
  // (mode 0600); empty when none could be made.
  QString MakeTempFileName(const QString& folder);
  // The twelve result columns of a calculated valuation into the current
  // row of the table (in edit or insert state).
  void WriteResults(TzrTable& table, TKelvo& kelvo);
  // Calculates a valuation and its DCF for WriteResults: empty, or the
  // reason the engine refuses the DCF. A refused DCF has no NPV or IRR, so
  // its caller stores nothing of that valuation (no figures stored as 0).
  static QString CalculateResults(TKelvo& kelvo);
  // A new property with revision 0 made from the default template (not
  // calculated, no results), made active. `made` (when given) receives the
  // valuation made, which holds what was stored once the result is true
  // (LastStored names it), so that its window needs no read. Its commit
  // unanswered is told as not known and kept nowhere: a second try with the
  // same name is refused when the first was stored.
  bool CreateProperty(const QString& name, const QString& number, int* propertyID, int* valuationID, int priority,
                      TKelvo* made = nullptr);
  // Recalculates a stored revision and rewrites its result columns only;
  // administrators only.
  bool RevalueRevision(int valuationID);
  // Deletes a revision (after asking, when it is the active one), and the
  // property with its last revision. Always false: callers refresh their
  // views whatever happened.
  bool DeleteRevision(int valuationID);
  // Saves the valuation as a new revision (priority 3) of the property
  // named in its property record; when there is none, asks and saves it as
  // a new property with its address.
  bool SaveByPropertyName(int* propertyID, int* valuationID, TKelvo& kelvo);
  // The next revision number of the property; the stored file carries the
  // property row's name, number, address and classifications.
  bool SaveNewRevision(int propertyID, int* valuationID, TKelvo& kelvo, bool makeActive, int priority);
  // Rewrites a revision in place (number and property kept).
  bool OverwriteRevision(int propertyID, int valuationID, TKelvo& kelvo, bool makeActive, int priority);
  // A new property (revision 0, active revision 0) from the valuation; with
  // copyAddress its address and classifications are copied into the row.
  bool SaveAsNewProperty(const QString& name, const QString& number, bool copyAddress, TKelvo& kelvo, int priority,
                         int* valuationID, int* propertyID);
  // Reads a revision's stored file into the valuation and sets its name and
  // number from the property row, both rows read by one query
  // (LocateRevision, which stays on them). False (with a message) when
  // something is missing or the file does not load.
  bool LoadRevision(int valuationID, TKelvo& kelvo);
  // The stored valuation file of a TValuationData row into the valuation
  // (through a private temporary file, deleted on every path); false,
  // without a message, when the row is missing or the file does not load.
  // A run of many reads passes one scratch file for all of them; without
  // one, the read makes its own.
  bool ReadStoredFile(int valuationDataID, TKelvo& kelvo, TStoredFileScratch* scratch = nullptr);
  // The same for the current row of the stored files table.
  bool ReadCurrentStoredFile(TKelvo& kelvo, TStoredFileScratch* scratch = nullptr);

  // --- The property browser's memory table (DBMemTable.cpp) ---
  // Edits the memory table's record, sets each of its fields, in field
  // order, to the text of the dataset's field of the same name (raises when
  // one is missing), and posts it.
  void CopyRowToMemData(const TDataSet& query, TMemRecord& mem);
  // Posts a pending edit of the memory table, then in one transaction over
  // the (open) table, positioned on the row to write: runs `check` (none: no
  // check; false: rolled back, nothing written, false), edits the row, sets
  // every column named like a field of the memory table to that field's
  // text, posts and commits. True when written; failures raise after the
  // rollback.
  bool CopyMemDataToTable(TzrTable& table, TMemRecord& mem, const std::function<bool()>& check = {});

  // Test hooks (none in the program): inside a save's transaction once the
  // property row is held; with the temporary file just before the
  // valuation is written into it; and just before a save's commit.
  std::function<void()> TEST_RowHeld;
  std::function<void(const QString& tempFile)> TEST_BeforeWrite;
  std::function<void()> TEST_BeforeCommit;

 private:
  friend class TStoredFileScratch;  // its temporary files
  class LoginService;
  // Sets the certificate the connections to the server take: the trusted
  // fingerprint of database.ini whenever there is one, for a server the
  // search found as for a named one (a server showing another certificate
  // is then refused as its connection's handshake ends, before anything is
  // sent to it); else the one its probe shows, once the user trusts it (the
  // question's default answer is No) and it is written to database.ini.
  // False when not trusted or not written (told).
  // `newServer`: ConnectToNewServer's server, never held to the fingerprint
  // stored (that of another server); written with its own once trusted.
  bool TrustServer(TIniFile& ini, const QString& server, bool newServer);
  // OpenStep's end after a refusal `code`: told, the database closed.
  bool RefuseOpening(int32_t code);
  // A table of the schema opened read-only although asked for writing: the
  // database, or its file, cannot be written.
  bool AnyTableReadOnly() const;
  // What the user is told of an activation of the transport that failed
  // (empty when it succeeded): the other certificate the server showed
  // (RefusedCertificateText) before anything else, then "Unable to connect
  // to database server: " and the server's name when none answers (also
  // saying so when it did not answer in TLS). The one wording at the
  // start, at the login and at a reconnect. *asError: whether it is told in
  // an error box (another certificate, no server, no TLS) or a plain one.
  QString ActivationFailure(const TzrStatus& activated, bool* asError = nullptr);
  // Multi-user: (re)activates the transport to the server it names, which
  // registers the client anew; empty, or ActivationFailure.
  QString ConnectTransport();
  // The login dialog against the server; `again`: after a lost connection
  // (no Skip, and the dialog says why it shows).
  bool LoginAtServer(bool again = false);
  // EnsureConnected's work once the connection is lost. With `notNow`
  // (why it is not tried now) it only drops what was open and says that it
  // cannot be made again now.
  bool Reconnect(const QString& notNow = QString());
  // What the user is told of a connection that a wait on the server lost
  // by running out or being cancelled; empty after any other end.
  QString WaitEndText() const;
  // Drops the session, the database and its datasets over a lost
  // connection, without a word to the server; never throws.
  void DropConnection();
  // Before the upgrade of a version-1 database: logs the user in against
  // its version-1 TUser (multi-user: the server's login name) and answers
  // whether the user is an administrator, who alone may upgrade.
  bool Version1AdminLogin();
  bool UpgradeFromVersion1();
  void SetRights(int userGroupID);
  // The rights of a user whose group is gone: an administrator only as
  // ADMIN, priorities 3.
  void TakeGroupless();
  // Reads the user's rights again (MayNow); false when the user is gone,
  // then logged out (told).
  bool ReadRightsAgain();
  // The refusal of an action by the rights held; empty when allowed.
  QString Refusal(Right right, int priority, const QString& author, int storedPriority) const;
  // The rights of the user group `userGroupID` read from `groups` (the
  // users' groups query or table).
  void SetRightsFrom(TDataSet& groups, int userGroupID);
  // The rights of the group at the current row of `group` (a row with its
  // SavePriority, DeletePriority and Admin).
  void TakeRights(TDataSet& group);
  // Multi-user login once the tables are open: the rights from them.
  bool LoginFromTables();
  // Multi-user: the server admitted m_serverUser, whom the database's users
  // lack. Told, with what the administrator does and that the program
  // closes.
  void ShowNoDatabaseUser();
  std::vector<TzrTable*> OpenedTables();
  // The table components of the schema, TVersion among them.
  std::vector<TzrTable*> SchemaTables() const;
  // What the user is told of a database with such faults: each table, and
  // how a whole backup is restored (through the login while TUser and
  // TUserGroup are whole, else into an empty database in its place).
  QString SchemaFaultText(const std::vector<SchemaFault>& faults) const;
  // Neither TUser nor TUserGroup among the faults.
  bool UsersWhole(const std::vector<SchemaFault>& faults) const;
  // Revisions: the folder of the temporary files; the common tail that
  // stores the valuation's file for the revision at the current row of
  // TValuation and commits (false, rolled back, after "Unable to save file
  // ..."). A new revision's row comes appended and not yet posted: it is
  // posted with the link to its file's row, and names the write's
  // valuationID.
  QString TempFolder() const;
  // `write` names the revision (the digest is added); it becomes
  // LastStored or LastUnanswered by the commit's end.
  bool StoreFile(TTransaction& transaction, TKelvo& kelvo, TRevisionWrite write);
  // Create property and save as new property: revision 0 of a new
  // property, with the results when the valuation is to be calculated.
  bool NewProperty(const QString& name, const QString& number, TKelvo& kelvo, bool calculated, bool copyAddress,
                   int priority, int* propertyID, int* valuationID);

  Settings m_settings;
  TEngineRuntime m_runtime;
  // Engines, then the session and database over them, then the datasets:
  // freed in the reverse order.
  TzrSqlEngine m_sqlEngine;
  TzrServerEngine m_serverEngine;
  TzrServerEngineBinding m_localBinding{m_serverEngine};
  std::unique_ptr<TServerWait> m_serverWait;  // the transport's observer: outlives it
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
  // The login read the rights from the tables (of the alias
  // m_rightsAlias): MayNow reads them again.
  bool m_rightsStored = false;
  QString m_rightsAlias;
  bool m_loggedOut = false;  // the user was found deleted: every action is refused
  int m_version1LoginID = 0;  // single-user: the administrator who logged in to upgrade version 1
  // The table list kept while a TableListMemo lives.
  std::vector<std::string> TableNames();
  bool m_tableListMemo = false;
  std::vector<SchemaFault> m_schemaFaults;
  std::optional<std::vector<std::string>> m_tableNames;
  bool m_lost = false;          // multi-user: the connection to the server is gone
  QString m_newServer;          // during ConnectToNewServer: its server, else empty
  bool m_reopenTables = false;  // the tables were open when it went
  // During SwitchConnection's way back: the login the server admitted
  // before, tried again before the login dialog shows; empty otherwise.
  struct KeptLogin {
    std::string user, password;
  };
  std::optional<KeptLogin> m_keptLogin;
  std::optional<bool> m_keptMode;  // the way back's mode (MultiUser), over database.ini's
};

// Before a report over the database opens: a lost connection made again
// (TMainData::EnsureConnected), then "No database is connected." (also
// without a connection module) or "Database does not exist.", false.
bool CheckConnectedDatabase(TMainData* data);

// True for the database failures that mean the connection to the database
// server is gone: 11276 (lost communication) and 11278 (the server cannot
// be reached).
bool IsConnectionLost(const std::exception& e);

// What the user is told of a connection lost during something.
QString LostConnectionText(LostDuring during);

#endif  // DRAVIK_DATABASE_DBMAINDAT_H
