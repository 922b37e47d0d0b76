#include "DBMainDat.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <algorithm>

#include "DBBackupFolder.h"
#include "DBGuards.h"
#include "DBLoginFrm.h"
#include "DBLookupDat.h"
#include "DBServerWait.h"
#include "DBPropertyDat.h"
#include "DBSystemDat.h"
#include "DBUserDat.h"
#include "DBValuationDat.h"
#include "DBVersionDat.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "Prompter.h"
#include "ZandrelClient.h"

namespace {

const QString kSection = QStringLiteral("Settings");
const QString kOwnAlias = QStringLiteral("KelvoTessivar");
// After a refusal of the database's opening.
const QString kGoesOnWithout = QStringLiteral(" The program goes on without the database.");

int g_runtimeUsers = 0;


// A failed transport call as the user sees it: "Unable to connect to
// database server: " and the server when none could be reached (with why
// when the server did not answer in TLS), otherwise the class of the
// transport's failure followed by its message; empty when the call
// succeeded.
QString TransportFailure(const TzrStatus& status, const QString& server) {
  if (status.ok()) return QString();
  const QString unreachable = "Unable to connect to database server: " + server;
  if (status.Code() == zrecCannotConnectToServer || status.Code() == zrecCertificateRefused) return unreachable;
  if (status.Code() == zrecServerNotTls)
    return unreachable + "\nThe server did not answer with TLS, so nothing was sent to it: neither the login nor "
                         "the password.";
  return QStringLiteral("EzrPooledTransportException") + QString::fromStdString(status.Text());
}

// Whether a failure is told in an error box (no server could be reached,
// or not as one may be trusted), else in a plain one.
bool ToldAsError(const TzrStatus& status) {
  return status.Code() == zrecCannotConnectToServer || status.Code() == zrecServerNotTls ||
         status.Code() == zrecCertificateRefused;
}

// A server whose certificate is not the one the user trusted, and how a
// certificate changed on purpose is trusted: the pin's line in the settings
// file `ini` goes, as written there (`line`), and the next connection asks.
QString OtherCertificate(const QString& server, const QString& seen, const QString& trusted, const QString& ini,
                         const QString& line) {
  return "The database server " + server + " shows the certificate fingerprint " + seen +
         ", not the trusted fingerprint " + trusted +
         ". The connection is refused.\nIf the server's certificate was changed on purpose (the database moved to "
         "another server, or the server has a new certificate), remove the line \"" + line + "\" from " +
         QDir::toNativeSeparators(QFileInfo(ini).absoluteFilePath()) +
         ": the next connection then shows the server's fingerprint and asks whether to trust it.";
}

// Shows TransportFailure (ToldAsError decides the box); true when the
// call succeeded.
bool TransportOk(const TzrStatus& status, const QString& server) {
  const QString failure = TransportFailure(status, server);
  if (failure.isEmpty()) return true;
  if (ToldAsError(status))
    ShowError(failure);
  else
    Prompt().Message(MsgKind::Plain, QString(), failure);
  return false;
}

}  // namespace

TEngineRuntime::TEngineRuntime() {
  if (g_runtimeUsers++ > 0) return;
  InitBlockLayer();
  InitSubEngines();
  zrSqlEngineStartup();
}

TEngineRuntime::~TEngineRuntime() {
  if (--g_runtimeUsers > 0) return;
  zrSqlEngineShutdown();
  DoneSubEngines();
  DoneBlockLayer();
}

// ---------------------------------------------------------------------------
// The login dialog's checks: against the users of the tables (single-user),
// against the plain passwords of a version-1 TUser (before its upgrade), or
// by opening the session at the server (multi-user).

class TMainData::LoginService final : public IDBLoginService {
 public:
  enum class Against { Tables, Version1Tables, Server };
  // `hint`: shown above the fields instead of the service's own.
  LoginService(TMainData& data, Against against, QString hint = QString())
      : m_data(data), m_against(against), m_hint(std::move(hint)) {}
  ~LoginService() override { m_data.UserData().Query.Close(); }

  QStringList UserNames() override {
    TzrQuery& q = m_data.UserData().Query;
    q.Close();
    q.Open();
    QStringList names;
    for (q.First(); !q.Eof(); q.Next()) names << db::Text(q, "User");
    return names;
  }

  TDBLoginCheck Check(const QString& user, const QString& password) override {
    switch (m_against) {
      case Against::Server: return CheckAtServer(user, password);
      case Against::Version1Tables: return CheckVersion1Tables(user, password);
      case Against::Tables: break;
    }
    return CheckTables(user, password);
  }

  QString SetFirstPassword(int userID, const QString& password) override {
    return m_data.UserData().SetPassword(userID, password) ? QString()
                                                           : QStringLiteral("The password could not be stored.");
  }

  QString Hint() override {
    if (!m_hint.isEmpty()) return m_hint;
    if (m_against != Against::Tables || !m_data.UserData().AdminNeedsPassword()) return QString();
    return QStringLiteral("ADMIN has no password yet: choose ADMIN, leave the password empty and press Login, "
                          "then choose ADMIN's password.");
  }

 private:
  // As version 1 checked: the stored plain password, exactly.
  TDBLoginCheck CheckVersion1Tables(const QString& user, const QString& password) {
    using Kind = TDBLoginCheck::Kind;
    TzrQuery& q = m_data.UserData().Query;
    if (!q.Active()) q.Open();
    if (!q.Locate("User", {db::ToEngine(user)}, 0)) return {Kind::Refused, QStringLiteral("User does not exist.")};
    const int id = int(q.FieldByName("ID").AsInteger());
    if (m_data.UserData().Version1Password(id) != password)
      return {Kind::Refused, QStringLiteral("Incorrect password."), true};
    return {Kind::Accepted, QString(), false, id};
  }

  TDBLoginCheck CheckTables(const QString& user, const QString& password) {
    using Kind = TDBLoginCheck::Kind;
    TzrQuery& q = m_data.UserData().Query;
    if (!q.Active()) q.Open();
    if (!q.Locate("User", {db::ToEngine(user)}, 0)) return {Kind::Refused, QStringLiteral("User does not exist.")};
    const int id = int(q.FieldByName("ID").AsInteger());
    switch (m_data.UserData().CheckPassword(id, password)) {
      case TUserData::PasswordCheck::Match: return {Kind::Accepted, QString(), false, id};
      case TUserData::PasswordCheck::NoPassword:
        // No password yet: entered with an empty one, then one is chosen.
        if (password.isEmpty()) return {Kind::NeedsPassword, QString(), false, id};
        break;
      case TUserData::PasswordCheck::Mismatch: break;
      case TUserData::PasswordCheck::NoUser: return {Kind::Refused, QStringLiteral("User does not exist.")};
    }
    return {Kind::Refused, QStringLiteral("Incorrect password."), true};
  }

  // The server closes a connection that has not logged in within its login
  // time-out, however long the dialog stays open, and a server may have
  // gone and come back: a connection lost before this press is made again,
  // and a login that finds its connection lost is sent once more over a new
  // one.
  TDBLoginCheck CheckAtServer(const QString& user, const QString& password) {
    using Kind = TDBLoginCheck::Kind;
    TzrSession& s = m_data.Session();
    s.Close();
    s.SetUserName(db::ToEngine(user));
    s.SetPassword(db::ToEngine(password));
    for (bool again = true;; again = false) {
      try {
        THourglass busy;
        if (!m_data.m_transport.IsConnected()) {
          const QString failure = m_data.ConnectTransport();
          if (!failure.isEmpty()) {
            // A server that did not answer in time is said so.
            const QString waitEnd = m_data.WaitEndText();
            s.SetPassword(std::string());
            return {Kind::Refused, waitEnd.isEmpty() ? failure : waitEnd};
          }
        }
        s.Open();
        break;
      } catch (const EzrDatabaseError& e) {
        // A connection that met another certificate is refused, not tried
        // again: the next press tries anew and meets the same check.
        const QString refused = m_data.RefusedCertificateText();
        if (!refused.isEmpty()) {
          s.SetPassword(std::string());
          return {Kind::Refused, refused};
        }
        // A login the server did not answer in time (or whose wait was
        // cancelled) is not sent again: that would wait as long again.
        const QString waitEnd = e.ErrorCode() == zrecLostCommunication ? m_data.WaitEndText() : QString();
        if (again && e.ErrorCode() == zrecLostCommunication && waitEnd.isEmpty()) {
          m_data.m_transport.Deactivate();
          continue;
        }
        if (!waitEnd.isEmpty()) {
          m_data.m_transport.Deactivate();
          s.SetPassword(std::string());
          return {Kind::Refused, waitEnd};
        }
        s.SetPassword(std::string());
        // No room on the server: told in the program's words, the dialog
        // stays for a later try.
        if (e.ErrorCode() == zrecObjectInUse) return {Kind::Refused, m_data.ServerFullText(false)};
        return {Kind::Refused, QString::fromStdString(e.ErrorText().empty() ? e.what() : e.ErrorText()), true};
      } catch (const std::exception& e) {
        s.SetPassword(std::string());
        return {Kind::Refused, QString::fromLocal8Bit(e.what()), true};
      }
    }
    // The session keeps the password while it is active (DisconnectServer
    // drops it).
    return {Kind::Accepted};
  }

  TMainData& m_data;
  Against m_against;
  QString m_hint;
};

// ---------------------------------------------------------------------------

TMainData::TMainData(Settings settings) : m_settings(std::move(settings)) {
  if (!m_settings.clock) m_settings.clock = db::SystemClock();
  IniFileName = m_settings.iniFileName;
  m_serverWait = std::make_unique<TServerWait>([this] { return db::FromEngine(m_transport.ServerName()); },
                                               m_settings.serverWaitWindowAfterMs);
  m_transport.SetWaitObserver(m_serverWait.get());
  m_transport.SetWaitBound(kServerTimeoutMs);
  // A login the server keeps in its queue waits for its turn (the server
  // tells so every half second), shown in the wait window, rather than
  // counting as lost after ServerTimeoutMs.
  m_transport.SetTakesQueueNotices(true);
  m_serverEngine.SetServerName("KelvoTessivar");
  m_serverEngine.SetMaxRAM(32);
  m_serverEngine.SetTempStoreSize(0);
  m_serverEngine.SetSqlEngine(&m_sqlEngine);
  m_remoteEngine.SetTransport(&m_transport);
  m_session.SetName("zrSession");
  m_database.SetName("zrDatabase");
  m_database.SetSession(&m_session);

  // The schema modules, in the program's creation order.
  m_version = std::make_unique<TVersionData>(m_database, m_settings.clock);
  m_lookup = std::make_unique<TLookupData>(m_database);
  m_property = std::make_unique<TPropertyData>(m_database);
  m_valuation = std::make_unique<TValuationData>(m_database);
  m_user = std::make_unique<TUserData>(m_database, m_settings.clock);
  m_system = std::make_unique<TSystemData>(m_database, m_settings.clock);

  db::Bind(LocateValuation, m_database, "LocateValuation", "select * from TValuation where ID = :ID");
  db::Bind(LocateProperty, m_database, "LocateProperty", "select * from TProperty where ID = :ID");
  // A revision with its property's name and number, read together (no row
  // when either is gone).
  db::Bind(LocateRevision, m_database, "LocateRevision",
           "SELECT TValuation.PropertyID, TValuation.Revision, TValuation.ValuationDataID, TProperty.Name, "
           "TProperty.\"Number\" FROM TProperty INNER JOIN TValuation ON TProperty.ID = TValuation.PropertyID "
           "WHERE TValuation.ID = :ID");
  Totals.SetName("Totals");
  Totals.SetDatabase(&m_database);
  Totals.SetSQL(
      "SELECT  DISTINCT TProperty.Portfolio, Sum(TValuation.Gross) AS SumOfGross, Sum(TValuation.Net) AS SumOfNet, "
      "Sum(TValuation.RoundedNet) AS SumOfRoundedNet, Sum(TValuation.TotalInitNetIncome) AS "
      "SumOfTotalInitNetIncome, Sum(TValuation.TotalRevNetIncome) AS SumOfTotalRevNetIncome, "
      "Sum(TValuation.TotalCurrent) AS SumOfTotalCurrent, Sum(TValuation.TotalERV) AS SumOfTotalERV\r\n"
      "FROM TProperty INNER JOIN TValuation ON TProperty.ID = TValuation.PropertyID\r\n"
      "WHERE (((TValuation.Revision)=TProperty.Revision))\r\n"
      "GROUP BY TProperty.Portfolio;");
  TotalsSource.SetDataSet(&Totals);
}

TMainData::~TMainData() {
  try {
    Disconnect();
  } catch (...) {
    // The engines are freed below whatever closing them reported.
  }
  m_system.reset();
  m_user.reset();
  m_valuation.reset();
  m_property.reset();
  m_lookup.reset();
  m_version.reset();
  LocateValuation.Close();
  LocateProperty.Close();
  LocateRevision.Close();
  Totals.Close();
  m_session.Close();
  if (m_remoteEngine.IsStarted()) m_remoteEngine.Deactivate();
  m_transport.Deactivate();
  m_transport.SetWaitObserver(nullptr);
  if (m_serverEngine.IsStarted()) m_serverEngine.Deactivate();
}

// ---------------------------------------------------------------------------
// Connection

bool TMainData::Connect() {
  DatabaseMode = true;
  ServerLoginOutcome = ServerLogin::None;
  if (!ConnectServer()) return false;
  return MultiUser ? OpenConfiguredAlias() : OpenAlias(kOwnAlias);
}

bool TMainData::ConnectToNewServer(const QString& server) {
  m_newServer = server.trimmed();
  struct Clear {
    QString& name;
    ~Clear() { name.clear(); }
  } clear{m_newServer};
  return Connect();
}

bool TMainData::SwitchConnection(bool multiUser, const QString& newServer) {
  // What is in force now, to come back to. A connection lost and not made
  // again since (Reconnect dropped it) would open the configured database
  // and the tables it had.
  const bool had = ServerConnected || m_lost;
  const bool hadMultiUser = MultiUser;
  const bool dropped = m_lost && !ServerConnected;
  const bool hadDatabase = DatabaseOpen || dropped;
  const bool hadTables = TablesOpen || (dropped && m_reopenTables);
  KeptLogin login{m_session.UserName(), m_session.Password()};
  QByteArray iniBefore;
  const bool iniExisted = QFileInfo::exists(IniFileName) && kelvo::ReadWholeFile(IniFileName, &iniBefore);
  {
    TIniFile ini(IniFileName);
    ini.WriteInteger(kSection, QStringLiteral("MultiUser"), multiUser ? 1 : 0);
    if (!ini.UpdateFile()) {
      ShowError("Cannot write " + IniFileName);
      return false;
    }
  }
  if (m_lost) {
    DropConnection();
  } else {
    try {
      Disconnect();
    } catch (const std::exception& e) {
      if (!IsConnectionLost(e)) throw;
      DropConnection();  // it went meanwhile: nothing to tell the server
    }
  }
  m_lost = false;
  bool made = false;
  try {
    made = newServer.isEmpty() ? Connect() : ConnectToNewServer(newServer);
  } catch (const std::exception& e) {
    if (!IsConnectionLost(e)) throw;
    ShowError(LostText(LostDuring::Action));
  }
  if (made) {
    // Another database: the rights held stay as the login gave them.
    m_rightsStored = false;
    return true;
  }

  // Not made: everything as it was.
  DropConnection();
  if (iniExisted ? !kelvo::WriteFileAtomically(IniFileName, iniBefore)
                 : QFileInfo::exists(IniFileName) && !QFile::remove(IniFileName))
    ShowError("Cannot write " + IniFileName);
  if (!had) return false;
  // In the mode it had, whatever database.ini says of the next start; the
  // copies of the login go with the way back, however it ends.
  struct WayBack {
    TMainData& data;
    KeptLogin& login;
    ~WayBack() {
      if (data.m_keptLogin) data.m_keptLogin->password.assign(data.m_keptLogin->password.size(), '\0');
      data.m_keptLogin.reset();
      data.m_keptMode.reset();
      login.password.assign(login.password.size(), '\0');
    }
  } wayBack{*this, login};
  if (hadMultiUser) m_keptLogin = login;
  m_keptMode = hadMultiUser;
  if (!Connect()) {
    // Told by Connect. Multi-user, it stays a lost connection that the
    // next database action makes again, with the same login.
    if (hadMultiUser) {
      DropConnection();
      m_session.SetUserName(login.user);
      m_session.SetPassword(login.password);
      m_reopenTables = hadTables;
      m_lost = true;
    }
    return false;
  }
  if (!hadDatabase)
    CloseDatabase();
  else if (hadTables && DatabaseExists())
    OpenTables();
  return false;
}

bool TMainData::ConnectServer() {
  // Busy, except while the user is asked about the server or logs in there.
  auto busy = std::make_unique<THourglass>();
  // A connection made before is given up first.
  if (m_database.Active()) CloseDatabase();
  if (ServerConnected || m_session.Active()) DisconnectServer();
  TIniFile ini(IniFileName);
  MultiUser = m_keptMode ? *m_keptMode : ini.ReadInteger(kSection, QStringLiteral("MultiUser"), 0) != 0;
  const bool newServer = !m_newServer.isEmpty();
  QString server =
      newServer ? m_newServer : ini.ReadString(kSection, QStringLiteral("ServerName"), QString()).trimmed();

  if (MultiUser) {
    const int port = ini.ReadInteger(kSection, QStringLiteral("Port"), 16000);
    if (port < 1 || port > 65535 || !m_transport.SetPort(uint16_t(port)).ok()) {
      ShowError("Port " + QString::number(port) + " in " + IniFileName + " is not a TCP port.");
      return false;
    }
    const int bound = ini.ReadInteger(kSection, QStringLiteral("ServerTimeoutMs"), kServerTimeoutMs);
    if (bound < kServerTimeoutLeastMs || bound > kServerTimeoutMostMs) {
      ShowError("ServerTimeoutMs " + QString::number(bound) + " in " + IniFileName + " is not a time-out from " +
                QString::number(kServerTimeoutLeastMs) + " to " + QString::number(kServerTimeoutMostMs) +
                " milliseconds.");
      return false;
    }
    m_transport.SetWaitBound(uint32_t(bound));
    bool found = false;
    if (server.isEmpty()) {
      server = FindServer();
      if (server.isEmpty()) return false;
      found = true;
    }
    (void)m_transport.SetServerName(db::ToEngine(server));
    busy.reset();
    // A server the search found is only a candidate: it is held to the
    // trusted fingerprint exactly as a named one.
    if (!TrustServer(ini, server, newServer)) return false;
    busy = std::make_unique<THourglass>();
    const TzrStatus activated = m_transport.Activate();
    bool asError = false;
    const QString failure = ActivationFailure(activated, &asError);
    if (!failure.isEmpty()) {
      if (asError)
        ShowError(failure);
      else
        Prompt().Message(MsgKind::Plain, QString(), failure);
      return false;
    }
    if (found) {
      // Its certificate passed (the trusted one, or the one just trusted):
      // the found server is the one to connect to from now on.
      ini.WriteString(kSection, QStringLiteral("ServerName"), server);
      if (!ini.UpdateFile()) {
        ShowError("Cannot write " + IniFileName);
        m_transport.Deactivate();
        return false;
      }
    }
    if (!m_remoteEngine.IsStarted()) m_remoteEngine.Activate();
    m_session.SetServerEngine(&m_remoteBinding);
    busy.reset();
    if (!LoginAtServer()) {
      m_session.Close();
      m_remoteEngine.Deactivate();
      m_transport.Deactivate();
      return false;
    }
  } else {
    if (!m_serverEngine.IsStarted()) m_serverEngine.Activate();
    m_session.SetServerEngine(&m_localBinding);
    m_session.Open();
    const QString folder = m_settings.configFolder + "data";
    if (!QDir().mkpath(folder)) {
      ShowError("Cannot create data folder " + folder);
      m_session.Close();
      return false;
    }
    if (!m_session.IsAlias(db::ToEngine(kOwnAlias)))
      m_session.AddAlias(db::ToEngine(kOwnAlias), QFile::encodeName(folder).toStdString());
  }
  ServerConnected = true;
  return true;
}

bool TMainData::TrustServer(TIniFile& ini, const QString& server, bool newServer) {
  const QString trusted =
      newServer ? QString()
                : QString::fromStdString(
                      zrNormaliseFingerprint(ini.ReadString(kSection, "ServerFingerprint", "").toStdString()));
  if (!trusted.isEmpty()) {
    // Each connection checks the server's certificate against the trusted
    // fingerprint as its handshake ends, before anything goes over it: no
    // probe of the certificate first, which would cost a handshake more.
    // A connection refused keeps what it was shown (RefusedCertificateText).
    m_transport.SetClientSocketSettings({false, trusted.toStdString()});
    return true;
  }
  std::string seenText;
  if (!TransportOk(m_transport.ProbeServerFingerprint(seenText, 8000), server))
    return false;
  const QString seen = QString::fromStdString(seenText);
  // Return alone trusts nothing: No is the default answer.
  if (Prompt().Question("Database server: " + server + "\nCertificate fingerprint: " + seen +
                            "\n\nTrust this database server?",
                        false, Ask::Destructive) != Answer::Yes)
    return false;
  ini.WriteString(kSection, QStringLiteral("ServerFingerprint"), seen);
  if (newServer) ini.WriteString(kSection, QStringLiteral("ServerName"), server);
  if (!ini.UpdateFile()) {
    ShowError("Cannot write " + IniFileName);
    return false;
  }
  m_transport.SetClientSocketSettings({false, seen.toStdString()});
  return true;
}

QString TMainData::RefusedCertificateText() const {
  const std::string seen = m_transport.RefusedCertificate();
  if (seen.empty()) return QString();
  const QString trusted =
      QString::fromStdString(zrNormaliseFingerprint(m_transport.ClientSocketSettings().pinnedFingerprint));
  // The line as the file holds it (the user looks for that text).
  QString stored = TIniFile(IniFileName).ReadString(kSection, QStringLiteral("ServerFingerprint"), QString()).trimmed();
  if (stored.isEmpty()) stored = trusted;
  return OtherCertificate(db::FromEngine(m_transport.ServerName()), QString::fromStdString(seen), trusted, IniFileName,
                          "ServerFingerprint=" + stored);
}

QString TMainData::LostText(LostDuring during) const {
  const QString refused = RefusedCertificateText();
  return refused.isEmpty() ? LostConnectionText(during) : refused + "\n" + LostConnectionText(during);
}

QString TMainData::ServerFullText(bool valuationsOpen) const {
  // The refusal carries no more than its code: which bound it met is the
  // server's log's to say.
  const QString full =
      "The database server " + db::FromEngine(m_transport.ServerName()) +
      " is full: it has no room for this program now. The programs working there hold the "
      "connections its server.ini gives them (connections in all, connections_per_account for "
      "the programs of one user), or more logins from this address wait there than it takes at "
      "once (pending_per_address).";
  if (!valuationsOpen) return full + QStringLiteral("\nTry again later, or ask the administrator.");
  return full + QStringLiteral(
                    "\nYour open valuations are kept; try again later (the next database action "
                    "connects once there is room), or ask the administrator.");
}

QString TMainData::ActivationFailure(const TzrStatus& activated, bool* asError) {
  if (asError) *asError = ToldAsError(activated);
  if (activated.ok()) return QString();
  // A connection that met another certificate than the trusted one names
  // both, the one its own handshake showed.
  if (activated.Code() == zrecCertificateRefused) {
    const QString other = RefusedCertificateText();
    if (!other.isEmpty()) return other;
  }
  return TransportFailure(activated, db::FromEngine(m_transport.ServerName()));
}

QString TMainData::ConnectTransport() {
  m_transport.Deactivate();  // a connection lost before: registered anew
  return ActivationFailure(m_transport.Activate());
}

bool TMainData::LoginAtServer(bool again) {
  if (m_keptLogin) {
    // The login the server admitted before, made again without a word;
    // the dialog shows only when the server refuses it now.
    m_session.SetUserName(m_keptLogin->user);
    m_session.SetPassword(m_keptLogin->password);
    try {
      THourglass busy;
      m_session.Open();
      m_serverUser = db::FromEngine(m_keptLogin->user);
      return true;
    } catch (const EzrDatabaseError& e) {
      if (e.ErrorCode() == zrecObjectInUse) {
        // No room on the server now: said so; the login is kept for the
        // next action to try again (SwitchConnection's way back).
        m_session.SetPassword(std::string());
        ShowError(ServerFullText(true));
        return false;
      }
      if (e.ErrorCode() != zrecUnknownUserOrPassword) throw;
      m_session.SetPassword(std::string());
    }
  }
  LoginService service(*this, LoginService::Against::Server,
                       again ? QStringLiteral("The connection to the database server was lost, and the server "
                                              "asks for the login again.")
                             : QString());
  TDBLoginForm login(service, TDBLoginForm::Mode::TypeUser);
  // Working on without the database is chosen at the start only.
  if (again) login.btnSkip->setVisible(false);
  const int result = Prompt().Exec(login);
  if (result == QDialog::Accepted) {
    m_serverUser = login.LoginName();
    return true;
  }
  ServerLoginOutcome = result == TDBLoginForm::Skip ? ServerLogin::Skipped : ServerLogin::GivenUp;
  return false;
}

QString TMainData::FindServer() {
  std::vector<std::string> names;
  const TzrStatus searched = m_transport.GetServerNames(names, 2000);
  if (searched.Code() == zrecCannotConnectToServer) {
    ShowError(QStringLiteral("Cannot find server - please make sure Zandrel service is running on server."));
    return QString();
  }
  if (!TransportOk(searched, QString())) return QString();
  return names.size() == 1 ? db::FromEngine(names.front()) : QString();
}

bool TMainData::OpenConfiguredAlias() {
  TIniFile ini(IniFileName);
  // The server looks the alias up (without regard to case) as it opens it,
  // and refuses one it does not have: no list of its aliases is read first.
  return OpenAlias(ini.ReadString(kSection, QStringLiteral("AliasName"), kOwnAlias).trimmed(), true);
}

bool TMainData::OpenAlias(const QString& alias, bool configured) {
  THourglass busy;
  m_database.SetAliasName(db::ToEngine(alias));
  try {
    m_database.Open();
  } catch (const EzrDatabaseError& e) {
    // The engine refuses a folder whose database another process has open
    // for writing (before anything in it is read or changed), or that it
    // cannot find.
    const bool unknown = configured && e.ErrorCode() == zrecUnknownDatabase;
    const QString refused = unknown ? QString() : AccessRefusalText(e.ErrorCode(), alias);
    if (!unknown && refused.isEmpty()) throw;
    m_database.SetAliasName(std::string());
    ShowError(unknown ? "AliasName: " + alias + " does not exist." : refused + kGoesOnWithout);
    return false;
  }
  // A restore killed part-way leaves its marker: the database is emptied
  // again, so it opens as it was before the restore.
  const std::vector<std::string> tables = TableNames();
  switch (backupfolder::FinishInterruptedRestore(m_database, &tables)) {
    case backupfolder::Interrupted::None:
      break;
    case backupfolder::Interrupted::Cleared:
      m_tableNames.reset();  // the tables were dropped
      ShowInformation(QStringLiteral("A restore into this database was interrupted; the tables it had restored were removed."));
      break;
    case backupfolder::Interrupted::Running:
      m_tableNames.reset();
      m_database.Close();
      m_database.SetAliasName(std::string());
      ShowError(QStringLiteral("A restore into this database is running; connect again when it is complete."));
      return false;
  }
  if (DatabaseExists() && !IsOwnDatabase()) {
    m_database.Close();
    m_database.SetAliasName(std::string());
    ShowError(QStringLiteral("Not a Kelvo Tessivar database."));
    return false;
  }
  DatabaseOpen = true;
  return true;
}

QString TMainData::AccessRefusalText(int32_t code, const QString& alias) const {
  const QString server = "The database server " + db::FromEngine(m_transport.ServerName());
  const QString folder = QDir::toNativeSeparators(m_settings.configFolder + "data");
  // What the account that opens the database's files may not do to them.
  const auto access = [&](const char* verb) {
    if (MultiUser)
      return server + " cannot " + verb + " the database " + alias + ": the account it runs as on the server's "
             "computer may not " + verb + " the database's folder or its files. The administrator gives that account "
             "read and write access to them (the server's log names the folder and the account).";
    return "The database in " + folder + " cannot be " + (verb[0] == 'w' ? "written" : "read") +
           ": your account may not " + verb + " that folder or its files. Give your account read and write access to "
           "them, or ask the administrator to.";
  };
  switch (code) {
    case zrecDatabaseReadOnly:
    case zrecTableReadOnly:
      return access("write");
    case zrecCannotAccessFile:
      return access("read");
    case zrecAliasDirectoryMissing:
      if (MultiUser)
        return server + " cannot open the database " + alias + ": the folder its server.ini gives for it does not "
               "exist on the server's computer, or the account the server runs as cannot reach it. The administrator "
               "corrects the alias " + alias + " in server.ini, or makes or restores its folder (the server's log "
               "names the folder).";
      return "The database folder " + folder + " cannot be reached by your account. Give your account read and "
             "write access to it, or ask the administrator to.";
    case zrecFolderInUse:
      if (MultiUser)
        return server + " cannot open the database " + alias + ": its folder is open in another program on the "
               "server's computer (another database server, or a copy of Kelvo Tessivar working on that folder on "
               "its own). The administrator stops that program, or gives each database server a folder of its own "
               "(the server's log names the folder).";
      return "The database in " + folder + " is open in another copy of Kelvo Tessivar (or in a database server)."
             "\n\nThe database on this computer serves one copy of the program at a time; several users share a "
             "database through the database server. Nothing was changed.";
    default:
      return QString();
  }
}

bool TMainData::OpenStep(const std::function<void()>& step) {
  try {
    step();
  } catch (const EDatabaseError& e) {
    if (IsConnectionLost(e)) throw;
    const auto* engine = dynamic_cast<const EzrDatabaseError*>(&e);
    int32_t code = engine ? engine->ErrorCode() : 0;
    // A change refused by a table that opened read-only ("Cannot modify a
    // read-only dataset"): the database cannot be written.
    if (AccessRefusalText(code, QString()).isEmpty() && AnyTableReadOnly()) code = zrecDatabaseReadOnly;
    if (AccessRefusalText(code, QString()).isEmpty()) throw;
    return RefuseOpening(code);
  }
  return true;
}

bool TMainData::RefuseOpening(int32_t code) {
  const QString alias = db::FromEngine(m_database.AliasName());
  try {
    CloseTables();
    CloseDatabase();
  } catch (const std::exception& e) {
    if (IsConnectionLost(e)) throw;
  }
  // A table that opened read-only is asked for writing again next time.
  for (TzrTable* t : SchemaTables()) t->SetReadOnly(false);
  m_database.SetAliasName(std::string());
  ShowError(AccessRefusalText(code, alias) + kGoesOnWithout);
  return false;
}

bool TMainData::AnyTableReadOnly() const {
  const std::vector<TzrTable*> tables = SchemaTables();
  return std::any_of(tables.begin(), tables.end(), [](const TzrTable* t) { return t->ReadOnly(); });
}

TMainData::TableListMemo::TableListMemo(TMainData& data) : m_data(data) {
  m_data.m_tableListMemo = true;
  m_data.m_tableNames.reset();
}

TMainData::TableListMemo::~TableListMemo() {
  m_data.m_tableListMemo = false;
  m_data.m_tableNames.reset();
}

std::vector<std::string> TMainData::TableNames() {
  if (!m_tableListMemo) return m_database.GetTableNames();
  if (!m_tableNames) m_tableNames = m_database.GetTableNames();
  return *m_tableNames;
}

bool TMainData::TableListed(const QString& name) {
  for (const std::string& t : TableNames())
    if (db::FromEngine(t).compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool TMainData::IsOwnDatabase() { return TableListed("TSystem") && m_system->SignatureMatches(kOwnAlias); }

bool TMainData::DatabaseExists() { return !TableNames().empty(); }

TMainData::ShownState TMainData::StateNow() {
  ShownState state;
  state.open = DatabaseOpen;
  if (DatabaseOpen) state.alias = db::FromEngine(m_database.AliasName());
  if (m_lost) return state;
  if (ServerConnected)
    for (const std::string& alias : m_session.GetAliasNames()) state.databases << db::FromEngine(alias);
  state.holdsTables = DatabaseOpen && !m_database.GetTableNames().empty();
  state.known = true;
  return state;
}

void TMainData::CreateDatabase(const QString& adminPasswordHash) {
  if (DatabaseExists()) {
    ShowInformation(QStringLiteral("Database already exists."));
    return;
  }
  THourglass busy;
  m_tableNames.reset();  // the tables made here are listed anew
  m_version->EnsureTable();
  m_system->EnsureTable();
  m_system->WriteSignature(kOwnAlias);
  // The administrator first: from here on the database always has one.
  m_user->EnsureTables();
  m_user->EnsureAdmin(adminPasswordHash);
  m_lookup->EnsureTable();
  m_property->EnsureTable();
  m_valuation->EnsureTables();
  m_tableNames.reset();
}

std::vector<TzrTable*> TMainData::OpenedTables() {
  return {&m_system->Table,     &m_property->Table, &m_lookup->Table,         &m_valuation->Table,
          &m_valuation->BlobTable, &m_user->Table,  &m_user->UserGroupTable};
}

std::vector<TzrTable*> TMainData::SchemaTables() const {
  return {&m_version->Table,   &m_system->Table,         &m_lookup->Table, &m_property->Table,
          &m_valuation->Table, &m_valuation->BlobTable, &m_user->Table,   &m_user->UserGroupTable};
}

QStringList TMainData::SchemaTableNames() const {
  QStringList names;
  for (const TzrTable* t : SchemaTables()) names << db::FromEngine(t->TableName());
  return names;
}

std::vector<TMainData::SchemaFault> TMainData::FindSchemaFaults(TzrDatabase& database,
                                                                const std::vector<std::string>& listed,
                                                                bool open) const {
  std::vector<SchemaFault> faults;
  for (const TzrTable* t : SchemaTables()) {
    const QString name = db::FromEngine(t->TableName());
    const bool there = std::any_of(listed.begin(), listed.end(), [&name](const std::string& l) {
      return db::FromEngine(l).compare(name, Qt::CaseInsensitive) == 0;
    });
    if (!there) {
      faults.push_back({name, QString()});
      continue;
    }
    if (!open) continue;
    TzrTable probe;
    db::Bind(probe, database, t->TableName().c_str());
    try {
      probe.Open();
      probe.Close();
    } catch (const EDatabaseError& e) {
      if (IsConnectionLost(e)) throw;
      const auto* engine = dynamic_cast<const EzrDatabaseError*>(&e);
      // Held by another session is no fault of the table.
      const int32_t code = engine ? engine->ErrorCode() : 0;
      if (code == zrecTableIsOpen || code == zrecFileLocked || code == zrecLockTimeout) continue;
      QString why = (engine ? db::ErrorText(*engine) : QString::fromLocal8Bit(e.what())).trimmed();
      if (why.endsWith('.')) why.chop(1);
      faults.push_back({name, why.isEmpty() ? "error " + QString::number(code) : why, code});
    }
  }
  return faults;
}

QString TMainData::SchemaFaultText(const std::vector<SchemaFault>& faults) const {
  QString text = "The database " + db::FromEngine(m_database.AliasName()) +
                 " cannot be used: a table of it is missing or damaged (a restore or a copy of its folder that "
                 "left a table out or cut one short).";
  for (const SchemaFault& f : faults)
    text += "\n  " + f.table + (f.why.isEmpty() ? QStringLiteral(": missing") : ": cannot be opened (" + f.why + ")");
  text += QStringLiteral("\nRestore a whole backup of the database: ");
  if (UsersWhole(faults)) {
    text += QStringLiteral("an administrator logs in, deletes the database in Database Admin, then restores the "
                           "backup there.");
  } else {
    // Nobody can log in to it: an empty database in its place takes the
    // restore.
    const QString folder = MultiUser ? "its folder on the database server, with the server stopped"
                                     : QDir::toNativeSeparators(m_settings.configFolder + "data") +
                                           ", with the program closed";
    text += "its users' tables are among these, so nobody can log in to it. Move its files out of " + folder +
            "; the next start makes a new, empty database, where ADMIN logs in, deletes it in Database Admin, then "
            "restores the backup there.";
  }
  return text + QStringLiteral(" The program goes on without the database.");
}

bool TMainData::UsersWholeDespiteFaults() const { return !m_schemaFaults.empty() && UsersWhole(m_schemaFaults); }

bool TMainData::UsersWhole(const std::vector<SchemaFault>& faults) const {
  return std::none_of(faults.begin(), faults.end(), [this](const SchemaFault& f) {
    return f.table.compare(db::FromEngine(m_user->Table.TableName()), Qt::CaseInsensitive) == 0 ||
           f.table.compare(db::FromEngine(m_user->UserGroupTable.TableName()), Qt::CaseInsensitive) == 0;
  });
}

bool TMainData::OpenTables() {
  m_schemaFaults.clear();
  const std::vector<std::string> listed = TableNames();
  if (listed.empty()) {
    ShowInformation(QStringLiteral("Database does not exist."));
    return false;
  }
  THourglass busy;
  // A table of the schema missing or not opening is told by name, before
  // anything else reads the tables (the version check reads TVersion).
  const auto refuse = [&](std::vector<SchemaFault> faults) {
    try {
      CloseTables();
    } catch (const std::exception& e) {
      if (IsConnectionLost(e)) throw;
    }
    m_schemaFaults = std::move(faults);
    // Whole, the users' tables stay open for the login (an administrator
    // then restores a backup).
    if (UsersWholeDespiteFaults())
      for (TzrTable* t : {&m_user->Table, &m_user->UserGroupTable}) t->Open();
    ShowError(SchemaFaultText(m_schemaFaults));
    return false;
  };
  // A table that does not open for want of access is the folder's fault,
  // not the table's: told as the database's, which closes.
  const auto refuseFor = [&](std::vector<SchemaFault> faults) {
    for (const SchemaFault& f : faults)
      if (!AccessRefusalText(f.code, QString()).isEmpty()) return RefuseOpening(f.code);
    return refuse(std::move(faults));
  };
  if (!FindSchemaFaults(m_database, listed, false).empty())
    return refuseFor(FindSchemaFaults(m_database, listed, true));
  bool versionRefused = false;
  std::vector<SchemaFault> faults;
  // A database that cannot be written (or read) is refused by OpenStep.
  if (!OpenStep([&] {
        try {
          if (!m_version->CheckVersion([this] { return UpgradeFromVersion1(); },
                                       [this] { return Version1AdminLogin(); })) {
            versionRefused = true;
            return;
          }
          // Over the network their cursors are asked for together: one round trip.
          TzrTable::OpenAll(OpenedTables());
        } catch (const EzrDatabaseError& e) {
          if (IsConnectionLost(e) || !AccessRefusalText(e.ErrorCode(), QString()).isEmpty()) throw;
          // A table that does not open is named; any other refusal goes on.
          faults = FindSchemaFaults(m_database, listed, true);
          if (faults.empty()) throw;
        }
      }))
    return false;
  if (versionRefused) {
    // The program ends; nothing is opened.
    TerminateRequested = true;
    return false;
  }
  if (!faults.empty()) return refuseFor(std::move(faults));
  // Tables that came back read-only: the server cannot write the database.
  if (AnyTableReadOnly()) return RefuseOpening(zrecDatabaseReadOnly);
  for (TzrTable* t : OpenedTables())
    if (t->ControlsDisabled()) t->EnableControls();
  TablesOpen = true;
  return true;
}

void TMainData::CloseTables() {
  THourglass busy;
  if (TablesOpen && !UserName.isEmpty()) {
    // The logged-in user's password may have changed since the login.
    try {
      bool found = false;
      const QString hash = m_user->StoredHash(UserName, &found);
      if (found) LoginPasswordHash = hash;
    } catch (...) {
      // Closing over a lost connection: the hash of the login stays.
    }
  }
  for (TzrTable* t : SchemaTables()) t->Close();
  for (TzrTable* t : OpenedTables())
    if (!t->ControlsDisabled()) t->DisableControls();
  TablesOpen = false;
}

void TMainData::CloseDatabase() {
  THourglass busy;
  m_tableNames.reset();
  if (TablesOpen) CloseTables();
  m_database.Close();
  DatabaseOpen = false;
}

bool TMainData::DropTables() {
  m_tableNames.reset();
  CloseTables();
  // TSystem first: every copy of the program that has the database open
  // holds it, so a database in use is refused before anything goes.
  QStringList deleted;
  for (TzrTable* t : {&m_system->Table, &m_version->Table, &m_lookup->Table, &m_valuation->Table,
                      &m_valuation->BlobTable, &m_property->Table, &m_user->Table, &m_user->UserGroupTable}) {
    try {
      m_database.DeleteTable(t->TableName());
    } catch (const EzrDatabaseError& e) {
      if (e.ErrorCode() != zrecTableIsOpen) throw;
      m_tableNames.reset();
      const QString name = db::FromEngine(t->TableName());
      ShowError("The database cannot be deleted: its table " + name + " is in use by another session. " +
                TableInUseText() + "\n\n" +
                (deleted.isEmpty() ? QStringLiteral("Nothing was deleted.")
                                   : "The tables " + deleted.join(", ") + " were deleted before " + name +
                                         " was refused; delete the database again once it is free."));
      return false;
    }
    deleted << db::FromEngine(t->TableName());
    // The users the login read go with the tables: a database made,
    // restored or imported here has users of its own, and the rights held
    // stay as the login gave them.
    m_rightsStored = false;
  }
  m_tableNames.reset();
  return true;
}

QString TMainData::EarlierServerText(const EzrDatabaseError& error) const {
  // A statement's failure has no code of its own: the server's text, after
  // the stage that failed, ends with the engine's code.
  const std::string& text = error.ErrorText();
  const std::string code = "[$" + QString::number(zrecDuplicatedAutoInc, 16).toUpper().toStdString() + "/" +
                           std::to_string(zrecDuplicatedAutoInc) + "]";
  if (!MultiUser || error.ErrorCode() != 0 || !text.starts_with("Query ") || !text.ends_with(code)) return QString();
  return "The database server " + db::FromEngine(m_transport.ServerName()) +
         " is of an earlier release than this program: its database engine refused a query this program "
         "needs. Ask the administrator to upgrade the database server (zandrel-server) to this program's "
         "release, then try again.";
}

QString TMainData::RefusalText(const EzrDatabaseError& error) const {
  if (QString earlier = EarlierServerText(error); !earlier.isEmpty()) return earlier;
  const int32_t code = error.ErrorCode();
  if (QString access = AccessRefusalText(code, db::FromEngine(m_database.AliasName())); !access.isEmpty())
    return access;
  QString why = db::ErrorText(error).trimmed();
  if (!why.isEmpty() && !why.endsWith('.')) why += '.';
  QString text = "The database refused this: " + why + (code ? " (error " + QString::number(code) + ")" : QString());
  switch (code) {
    case zrecTableIsOpen:
      return text + "\n" + TableInUseText();
    case zrecRecordLockedByOther:
    case zrecFileLocked:
    case zrecLockTimeout:
    case zrecRecordLockFailed:
    case zrecDeadlock:
      return text + QStringLiteral("\nAnother session holds it locked; try again once it is done.");
    case zrecRecordChangedByOther:
    case zrecRecordDeletedByOther:
    case zrecRecordDeleted:
      return text + QStringLiteral("\nAnother session changed or deleted it meanwhile; look at it again, then try "
                                   "again.");
    case zrecTableDoesNotExist:
    case zrecUnknownDatabase:
      return text + QStringLiteral("\nIt is not (or no longer) in the database.");
    default:
      return text;
  }
}

QString TMainData::TableInUseText() const {
  if (!MultiUser)
    return QStringLiteral("Close the windows of this program that use the database, then try again.");
  // The server drops the session of a program that ended without closing
  // it once no heartbeat came for twice its interval (its watchdog looks
  // every so often): about three intervals.
  const uint32_t seconds = std::max<uint32_t>(m_transport.HeartbeatInterval() * 3 / 1000, 1);
  return "Another copy of the program (or another client of the server) has it open; close it there. A program "
         "that ended without closing its session holds it until the server drops that session, about " +
         QString::number(seconds) + " s after the program's end.";
}

void TMainData::DisconnectServer() {
  m_session.Close();
  m_session.SetPassword(std::string());
  if (m_remoteEngine.IsStarted()) m_remoteEngine.Deactivate();
  // The session's close (and what went before it) reaches the server
  // before the connections go, whatever the network holds back: the
  // server would otherwise keep the session until its watchdog. A server
  // that does not answer holds this up for the wait bound at most.
  if (MultiUser && !m_lost) m_transport.EndConnections(m_transport.WaitBound());
  m_transport.Deactivate();
  ServerConnected = false;
}

void TMainData::Disconnect() {
  CloseDatabase();
  DisconnectServer();
}

bool TMainData::Version1AdminLogin() {
  m_version1LoginID = 0;
  // Nobody to log in: whoever opens the database is its administrator (as
  // at the login itself).
  if (!m_database.TableExists("TUser") || m_user->UserCount() == 0) return true;
  TzrQuery& users = m_user->Query;
  TzrQuery& groups = m_user->UserGroupQuery;
  int userID = 0;
  if (MultiUser) {
    // The server admitted the name; the version-1 tables give its rights.
    users.Open();
    if (users.Locate("User", {db::ToEngine(m_serverUser)}, 0)) userID = int(users.FieldByName("ID").AsInteger());
    users.Close();
  } else {
    LoginService service(*this, LoginService::Against::Version1Tables);
    TDBLoginForm login(service, TDBLoginForm::Mode::ChooseUser);
    if (Prompt().Exec(login) == QDialog::Accepted) userID = login.UserID();
  }
  bool admin = false;
  if (userID > 0) {
    users.Open();
    groups.Open();
    if (users.Locate("ID", {int64_t(userID)}, 0)) {
      const QString name = db::Text(users, "User");
      const int groupID = int(users.FieldByName("UserGroupID").AsInteger());
      // A user whose group is gone is an administrator only as ADMIN.
      admin = groups.Locate("ID", {int64_t(groupID)}, 0) ? groups.FieldByName("Admin").AsBoolean()
                                                         : name == QLatin1String("ADMIN");
    }
    users.Close();
    groups.Close();
  }
  // The login stands for the one after the upgrade (single-user).
  if (admin && !MultiUser) m_version1LoginID = userID;
  return admin;
}

bool TMainData::UpgradeFromVersion1() {
  try {
    m_lookup->Table.Close();
    m_user->Table.Close();
    m_version->Table.Close();
    // Restructuring keeps every row; run again after a failure it changes
    // nothing more.
    db::RestructureTable(m_lookup->Table);
    m_user->RestructureTables();
    m_user->Table.Open();
    m_version->Table.Open();
    {
      TTransaction t(m_database, {&m_user->Table, &m_version->Table});
      if (!m_user->HashStoredPasswords()) {
        ShowError(QStringLiteral("The database could not be upgraded: a password could not be hashed."));
        t.Rollback();
        m_user->Table.Close();
        m_version->Table.Close();
        return false;
      }
      m_version->AppendVersionRow();
      t.Commit();
    }
    m_user->Table.Close();
    m_version->Table.Close();
    return true;
  } catch (const std::exception& e) {
    m_user->Table.Close();
    m_version->Table.Close();
    ShowError("The database could not be upgraded: " + QString::fromLocal8Bit(e.what()));
    return false;
  }
}

// ---------------------------------------------------------------------------
// Login

void TMainData::SetRights(int userGroupID) { SetRightsFrom(m_user->UserGroupQuery, userGroupID); }

void TMainData::SetRightsFrom(TDataSet& groups, int userGroupID) {
  if (groups.Locate("ID", {int64_t(userGroupID)}, 0)) {
    TakeRights(groups);
  } else {
    ShowError(QStringLiteral("Unable to locate user group."));
    TakeGroupless();
  }
}

void TMainData::TakeGroupless() {
  Admin = UserName == QLatin1String("ADMIN");
  SavePriority = 3;
  DeletePriority = 3;
}

void TMainData::TakeRights(TDataSet& group) {
  SavePriority = int(group.FieldByName("SavePriority").AsInteger());
  DeletePriority = int(group.FieldByName("DeletePriority").AsInteger());
  Admin = group.FieldByName("Admin").AsBoolean();
}

bool TMainData::Login(bool* skip) {
  *skip = false;
  m_rightsStored = false;
  m_loggedOut = false;
  if (MultiUser && TablesOpen) return LoginFromTables();
  if (!m_database.TableExists("TUser") || m_user->UserCount() == 0) {
    Admin = true;
    return true;
  }
  TzrQuery& users = m_user->Query;
  TzrQuery& groups = m_user->UserGroupQuery;
  bool result = false;
  if (MultiUser) {
    // The server admitted the name; the tables give its rights.
    users.Open();
    groups.Open();
    if (users.Locate("User", {db::ToEngine(m_serverUser)}, 0)) {
      UserName = db::Text(users, "User");
      SetRights(int(users.FieldByName("UserGroupID").AsInteger()));
      m_rightsStored = true;
      m_rightsAlias = db::FromEngine(m_database.AliasName());
      result = true;
    } else {
      ShowNoDatabaseUser();
    }
  } else {
    int dialogResult = 0;
    int userID = 0;
    if (m_version1LoginID > 0) {
      // Logged in before the upgrade: not asked again.
      dialogResult = QDialog::Accepted;
      userID = m_version1LoginID;
      m_version1LoginID = 0;
    } else {
      LoginService service(*this, LoginService::Against::Tables);
      TDBLoginForm login(service, TDBLoginForm::Mode::ChooseUser);
      dialogResult = Prompt().Exec(login);
      userID = login.UserID();
    }
    if (dialogResult == QDialog::Accepted) {
      users.Open();
      groups.Open();
      if (users.Locate("ID", {int64_t(userID)}, 0)) {
        UserName = db::Text(users, "User");
        SetRights(int(users.FieldByName("UserGroupID").AsInteger()));
        m_rightsStored = true;
        m_rightsAlias = db::FromEngine(m_database.AliasName());
        result = true;
      } else {
        ShowError(QStringLiteral("Unable to locate user record."));
      }
    } else if (dialogResult == TDBLoginForm::Skip) {
      *skip = true;
      result = true;
    }
  }
  users.Close();
  groups.Close();
  if (result && !*skip) {
    LoginPasswordHash.clear();
    if (!UserName.isEmpty()) LoginPasswordHash = m_user->StoredHash(UserName);
  }
  if (result && m_settings.setUserFolder) m_settings.setUserFolder(UserFolder(UserName));
  return result;
}

bool TMainData::LoginFromTables() {
  // The tables are open (TUser and TUserGroup among them).
  TzrTable& users = m_user->Table;
  if (users.IsEmpty()) {
    Admin = true;
    return true;
  }
  // The user's row with its group's rights and the password hash, read by
  // one query rather than a search of each table.
  TzrQuery row;
  db::Bind(row, m_database, "LoginRow",
           "SELECT TUser.\"User\", TUser.PasswordHash, TUserGroup.SavePriority, TUserGroup.DeletePriority, "
           "TUserGroup.Admin FROM TUserGroup INNER JOIN TUser ON TUserGroup.ID = TUser.UserGroupID "
           "WHERE TUser.\"User\" = :UserName");
  row.Params()[0].SetValue(db::ToEngine(m_serverUser));
  row.Open();
  const bool joined = !row.IsEmpty();
  if (!joined) {
    row.Close();
    // No such user, or its group's row is gone: the tables tell which.
    if (!users.Locate("User", {db::ToEngine(m_serverUser)}, 0)) {
      ShowNoDatabaseUser();
      return false;
    }
  }
  TDataSet& user = joined ? static_cast<TDataSet&>(row) : users;
  UserName = db::Text(user, "User");
  LoginPasswordHash = db::Text(user, "PasswordHash");
  if (joined)
    TakeRights(row);
  else
    SetRightsFrom(m_user->UserGroupTable, int(users.FieldByName("UserGroupID").AsInteger()));
  m_rightsStored = true;
  m_rightsAlias = db::FromEngine(m_database.AliasName());
  row.Close();
  if (m_settings.setUserFolder) m_settings.setUserFolder(UserFolder(UserName));
  return true;
}

void TMainData::ShowNoDatabaseUser() {
  // Trying again would meet the same table: only the administrator can
  // mend it, so the start ends here, saying so (Skip at the next start
  // works without the database meanwhile).
  const QString alias = db::FromEngine(m_database.AliasName());
  ShowError("User does not exist.\n\nThe database server admitted you as " + m_serverUser + ", but the database " +
            alias + " has no user " + m_serverUser + ". Ask the administrator to add the user " + m_serverUser +
            " in Database Admin (Users).\n\nThe program will now close. To work without the database "
            "meanwhile, start it again and choose Skip at the login.");
}

QString TMainData::UserFolder(const QString& userName) const {
  QString encoded;
  for (const char c : userName.toUtf8()) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_')
      encoded += QLatin1Char(c);
    else
      encoded += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
  }
  return m_settings.configFolder + "Users/" + (encoded.isEmpty() ? QString() : encoded + "/");
}

// ---------------------------------------------------------------------------
// Rights

QString TMainData::Refusal(Right right, int priority, const QString& author,
                           int storedPriority) const {
  if (m_loggedOut)
    return QStringLiteral("You are logged out of the database. Start the program again to log in.");
  const auto wrongAuthor = [&](const char* verb) {
    return author.isEmpty() || author == UserName
               ? QString()
               : "You (" + UserName + ") cannot " + verb +
                     " this revision, since it was created by " + author;
  };
  const QString onlySave = "You can only save priority " + QString::number(SavePriority) + " or lower revisions.";
  switch (right) {
    case Right::Administer:
      return Admin ? QString() : QStringLiteral("This needs administrator rights.");
    case Right::Overwrite:
      if (QString said = wrongAuthor("overwrite"); !said.isEmpty()) return said;
      if (storedPriority < SavePriority)
        return "This is a priority " + QString::number(storedPriority) + " revision.  " + onlySave;
      // Then the priority it is to get, as a new revision's: an overwrite
      // raises no revision past the right.
      [[fallthrough]];
    case Right::Save:
      return priority >= SavePriority ? QString() : onlySave;
    case Right::Delete:
      if (QString said = wrongAuthor("delete"); !said.isEmpty()) return said;
      if (storedPriority <= 0 || storedPriority >= DeletePriority) return QString();
      return "This is a priority " + QString::number(storedPriority) +
             " revision.  You can only delete priority " + QString::number(DeletePriority) +
             " or lower revisions.";
    case Right::Change:
      return QString();
  }
  return QString();
}

bool TMainData::Holds(Right right, int priority, const QString& author, int storedPriority) const {
  return Refusal(right, priority, author, storedPriority).isEmpty();
}

bool TMainData::MayNow(Right right, int priority, const QString& author, int storedPriority) {
  if (!m_loggedOut && !ReadRightsAgain()) return false;
  const QString refusal = Refusal(right, priority, author, storedPriority);
  if (refusal.isEmpty()) return true;
  // Administrator rights in an error box, as ever; the priorities and the
  // authors in information boxes.
  if (right == Right::Administer || m_loggedOut)
    ShowError(refusal);
  else
    ShowInformation(refusal);
  return false;
}

bool TMainData::ReadRightsAgain() {
  // Rights of another database (Database Admin's Connect), or over a
  // connection known lost: those held.
  if (!m_rightsStored || !TablesOpen || m_lost ||
      db::FromEngine(m_database.AliasName()).compare(m_rightsAlias, Qt::CaseInsensitive) != 0)
    return true;
  // The user's group's rights by an inner join, as the login reads them:
  // servers of earlier releases refuse an outer join of two numbered
  // tables (their result numbers both ID columns, 15501), so a user
  // without a group is told from one who is gone by the users table alone,
  // and only when the join finds no row.
  TzrQuery row;
  db::Bind(row, m_database, "RightsNow",
           "SELECT TUserGroup.SavePriority, TUserGroup.DeletePriority, TUserGroup.Admin "
           "FROM TUserGroup INNER JOIN TUser ON TUserGroup.ID = TUser.UserGroupID WHERE "
           "TUser.\"User\" = :UserName");
  row.Params()[0].SetValue(db::ToEngine(UserName));
  // A lost connection raises, as the action's own first request would, to
  // be told by the action's handler as such.
  row.Open();
  const int save = SavePriority, del = DeletePriority;
  const bool admin = Admin;
  const bool grouped = !row.IsEmpty();
  if (grouped) TakeRights(row);
  row.Close();
  bool there = grouped;
  if (!grouped) {
    TzrQuery user;
    db::Bind(user, m_database, "UserNow", "SELECT \"User\" FROM TUser WHERE \"User\" = :UserName");
    user.Params()[0].SetValue(db::ToEngine(UserName));
    user.Open();
    there = !user.IsEmpty();
    user.Close();
    if (there) TakeGroupless();
  }
  if (!there) {
    // Deleted meanwhile: whatever the program holds open of the database
    // goes with the login.
    const QString name = UserName;
    m_loggedOut = true;
    m_rightsStored = false;
    UserName.clear();
    SavePriority = DeletePriority = 0;
    Admin = false;
    try {
      Disconnect();
    } catch (...) {
      DropConnection();
    }
    m_lost = false;
    ShowError("The user " + name +
              " is no longer in the database: it was deleted meanwhile. You are logged out of the "
              "database; your open valuations are kept. Start the program again to log in.");
    if (RightsChanged) RightsChanged();
    return false;
  }
  if ((save != SavePriority || del != DeletePriority || admin != Admin) && RightsChanged)
    RightsChanged();
  return true;
}

bool CheckConnectedDatabase(TMainData* data) {
  if (data && !data->EnsureConnected()) return false;
  if (!data || !data->ServerConnected) {
    ShowInformation(QStringLiteral("No database is connected."));
    return false;
  }
  if (!data->DatabaseExists()) {
    ShowInformation(QStringLiteral("Database does not exist."));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// A lost connection

bool IsConnectionLost(const std::exception& e) {
  const auto* error = dynamic_cast<const EzrDatabaseError*>(&e);
  return error && (error->ErrorCode() == zrecLostCommunication || error->ErrorCode() == zrecCannotConnectToServer ||
                   error->ErrorCode() == zrecCertificateRefused);
}

QString LostConnectionText(LostDuring during) {
  const QString lost = QStringLiteral("The connection to the database server was lost");
  switch (during) {
    case LostDuring::Action: break;
    case LostDuring::NothingStored:
      return lost + QStringLiteral(", and nothing was changed in the database. Your open valuations are kept; "
                                   "the next database action connects to the server again.");
    case LostDuring::CommitUnanswered:
      return lost + QStringLiteral(" just as the changes were being stored, so whether they were stored cannot be "
                                   "told. Your open valuations are kept; look at the property's revisions before "
                                   "doing this again.");
    case LostDuring::SaveUnanswered:
      return lost + QStringLiteral(" just as the changes were being stored, so whether they were stored cannot be "
                                   "told. Your open valuations are kept; once the server is back, the next save or "
                                   "close of this valuation looks whether they were stored, and does not store them "
                                   "twice.");
  }
  return lost + QStringLiteral(", so this could not be completed. Your open valuations are kept; the next database "
                               "action connects to the server again.");
}

void TMainData::ConnectionLost() {
  if (MultiUser && (ServerConnected || m_lost)) m_lost = true;
}

bool TMainData::EnsureConnected() {
  if (!MultiUser) return true;
  if (!m_lost) {
    if (!ServerConnected) return true;
    try {
      // One round trip: the database's, or the session's while none is
      // open (the administrator's Connect).
      if (DatabaseOpen)
        m_database.InTransaction();
      else
        (void)m_session.GetAliasNames();
      return true;
    } catch (const std::exception& e) {
      if (!IsConnectionLost(e)) throw;
      m_lost = true;
      // Not answered in time, or cancelled: trying again now would wait as
      // long again. A connection that met another certificate is told, not
      // tried past: a relay in the middle may pass the next one.
      QString why = WaitEndText();
      if (why.isEmpty()) why = RefusedCertificateText();
      if (!why.isEmpty()) return Reconnect(why);
    }
  }
  return Reconnect();
}

bool TMainData::RunAction(const std::function<void()>& action, LostDuring during) {
  bool reached = false;
  // A loss met by the check itself is told as any other.
  if (!TellEnd([&] { reached = EnsureConnected(); }, during) || !reached) return false;
  return TellEnd(action, during);
}

bool TMainData::TellEnd(const std::function<void()>& action, LostDuring during) {
  try {
    action();
    return true;
  } catch (const EzrDatabaseError& e) {
    ShowError(EndText(e, during));
  }
  return false;
}

QString TMainData::EndText(const EzrDatabaseError& error, LostDuring during) {
  if (dynamic_cast<const ECommitUnanswered*>(&error)) {
    ConnectionLost();
    return LostText(during == LostDuring::SaveUnanswered ? during : LostDuring::CommitUnanswered);
  }
  if (!IsConnectionLost(error)) return RefusalText(error);
  ConnectionLost();
  return LostText(during);
}

QString TMainData::WaitEndText() const {
  switch (TzrBasePooledTransport::LastWaitEnd()) {
    case TzrWaitScope::End::Open: break;
    case TzrWaitScope::End::TimedOut: {
      const uint32_t ms = m_transport.WaitBound();
      return "The database server " + db::FromEngine(m_transport.ServerName()) + " did not answer within " +
             (ms % 1000 ? QString::number(ms) + " ms." : QString::number(ms / 1000) + " s.");
    }
    case TzrWaitScope::End::Cancelled:
      return QStringLiteral("The wait for the database server was cancelled.");
  }
  return QString();
}

void TMainData::DropConnection() {
  // Over a dead transport the close requests do nothing; whatever a close
  // reports (a control reading its rows again, say) is of no use now, and
  // closing the database closes every dataset left open.
  try {
    CloseTables();
  } catch (...) {
  }
  try {
    m_database.Close();
  } catch (...) {
  }
  DatabaseOpen = false;
  TablesOpen = false;
  try {
    m_session.Close();
  } catch (...) {
  }
  try {
    if (m_remoteEngine.IsStarted()) m_remoteEngine.Deactivate();
  } catch (...) {
  }
  m_transport.Deactivate();
  ServerConnected = false;
}

bool TMainData::Reconnect(const QString& notNow) {
  if (ServerConnected) {
    // The first try since the loss: what was open over it goes.
    m_reopenTables = TablesOpen;
    DropConnection();
  }
  std::unique_ptr<THourglass> busy;
  const auto cannot = [this, &busy](const QString& why) {
    DropConnection();
    busy.reset();
    ShowError(QStringLiteral("The connection to the database server was lost and cannot be made again now:\n") + why +
              QStringLiteral("\nYour open valuations are kept; try again once the server is back."));
    return false;
  };
  if (!notNow.isEmpty()) return cannot(notNow);
  try {
    busy = std::make_unique<THourglass>();
    bool refused = false;
    QString failure = ConnectTransport();
    if (failure.isEmpty()) {
      if (!m_remoteEngine.IsStarted()) m_remoteEngine.Activate();
      m_session.SetServerEngine(&m_remoteBinding);
      try {
        m_session.Open();  // the name and password the server admitted before
      } catch (const EzrDatabaseError& e) {
        if (e.ErrorCode() == zrecObjectInUse) {
          // No room for it now, so still lost: the next action tries again,
          // and gets in once there is room.
          DropConnection();
          busy.reset();
          ShowError(ServerFullText(true));
          return false;
        }
        if (e.ErrorCode() != zrecUnknownUserOrPassword) throw;
        refused = true;
      }
    }
    // The server may be back with another certificate, which the pinned
    // fingerprint refused: that is said as at the first connection.
    if (!failure.isEmpty()) return cannot(failure);
    const QString userBefore = m_serverUser;  // the login the server admitted
    if (refused) {
      busy.reset();
      if (!LoginAtServer(true)) {
        DropConnection();
        return false;
      }
      busy = std::make_unique<THourglass>();
    }
    ServerConnected = true;
    if (!OpenConfiguredAlias()) return false;
    if (m_reopenTables && !OpenTables()) return false;
    if (m_serverUser != userBefore || UserName != m_serverUser) {
      // Someone else logged in, or the rights were never read (the start
      // broke off): the tables give them.
      bool skip = false;
      if (!Login(&skip)) {
        DropConnection();
        return false;
      }
    }
    m_lost = false;
    return true;
  } catch (const std::exception& e) {
    if (!IsConnectionLost(e)) throw;
    const QString refused = RefusedCertificateText();
    if (!refused.isEmpty()) return cannot(refused);
    return cannot(db::ErrorText(dynamic_cast<const EzrDatabaseError&>(e)));
  }
}
