// The trust in the database server's certificate, for a server the network
// search found (database.ini without ServerName, the server answering the
// search) as for a named one: a trusted fingerprint holds for both (a
// server showing another certificate is refused naming both fingerprints,
// and database.ini keeps its fingerprint and server name); only when none is
// trusted is the server offered, and Return alone at that question trusts
// nothing.
//
// The trust as a table (ConnectionTrustTable): a named and a found server,
// pinned and not, the certificate trusted or another one, at the start, at
// the login and at a reconnect, a server speaking TLS or plain, and a
// relay in the middle answering only one connection with a certificate of
// its own (the Login press's, a reconnect's first, an attach after the
// login); what the user is told, that nothing past the TLS handshake
// reaches a server not trusted, and that a refused connection is not
// tried past. The administrator's change of server keeps the pin until
// the new server is trusted.
//
// The search broadcasts on the local network: these tests run inside a
// network namespace of their own (only the loopback, up), so they neither
// hear nor disturb the host's network; without the right to make one they
// are skipped.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "DBAdminFrm.h"
#include "DBServerProcess.h"
#include "DBTestSupport.h"
#include "IniFile.h"
#include "zrTestRelay.h"
#include "zrTestTlsPeer.h"

namespace {

// Makes this process's network namespace, its loopback up (every later
// thread and child process shares it).
bool EnterPrivateNetwork(std::string& why) {
  if (unshare(CLONE_NEWNET) != 0) {
    why = std::string("cannot make a network namespace: ") + std::strerror(errno);
    return false;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  if (!ok) why = std::string("cannot bring the loopback up: ") + std::strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

// A server that answers the search ("Office", on 127.0.0.1).
class FoundServerTest : public dbtest::ServerFixture {
 protected:
  FoundServerTest() {
    m_cheapLogins = true;
    m_serverLines = "[server]\ndiscovery = yes\n";
  }
  static void SetUpTestSuite() { s_ready = EnterPrivateNetwork(s_why); }
  void SetUp() override {
    if (!s_ready) GTEST_SKIP() << s_why;
    dbtest::ServerFixture::SetUp();
  }

  // database.ini of a client: the server named, or left to the search.
  QString ClientIni(bool named, const QString& fingerprint) const {
    return "[Settings]\nMultiUser=1\nServerName=" + QString(named ? "127.0.0.1" : "") +
           "\nPort=" + QString::number(m_server.port) +
           (fingerprint.isEmpty() ? QString() : "\nServerFingerprint=" + fingerprint) + "\n";
  }
  static QString ReadKey(dbtest::Connection& c, const char* key) {
    return TIniFile(c.ConfigFolder() + "database.ini").ReadString("Settings", key, QString());
  }
  // What the refusal of another certificate adds: the settings file by its
  // full path and the line of the pin to remove.
  static QString HowToTrust(dbtest::Connection& c, const QString& pinned) {
    const QString ini = QFileInfo(c.ConfigFolder() + "database.ini").absoluteFilePath();
    EXPECT_TRUE(QFileInfo(ini).isAbsolute());
    return "\nIf the server's certificate was changed on purpose (the database moved to another server, or the "
           "server has a new certificate), remove the line \"ServerFingerprint=" + pinned + "\" from " + ini +
           ": the next connection then shows the server's fingerprint and asks whether to trust it.";
  }

  // The next login dialog: `meanwhile` runs while it is open, then ADMIN's
  // login is typed and Login pressed, which must leave the dialog open (a
  // refusal), and Escape closes it.
  void LoginRefusedThenEscape(std::function<void()> meanwhile) {
    prompt.dialogs.push_back([meanwhile](QDialog& d) {
      auto& f = dynamic_cast<TDBLoginForm&>(d);
      d.show();
      meanwhile();
      QTest::keyClicks(f.User->lineEdit(), "admin");
      QTest::keyClicks(f.Password, "root");
      QTest::mouseClick(f.btnLogin, Qt::LeftButton);
      EXPECT_TRUE(d.isVisible());
      QTest::keyClick(&d, Qt::Key_Escape);
      return d.result();
    });
  }

  static bool s_ready;
  static std::string s_why;
  ScriptedPrompter prompt;
};
bool FoundServerTest::s_ready = false;
std::string FoundServerTest::s_why;

constexpr const char* kFound = "Office@127.0.0.1";  // the name the search gives

// While one lives, a dialog other than a message box that shows (the login
// dialog reached past a trust question) fails the test and is closed, so a
// server trusted by mistake ends the test instead of waiting for a user.
class TNoDialogs final : public QObject {
 public:
  TNoDialogs() { qApp->installEventFilter(this); }
  ~TNoDialogs() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog && !qobject_cast<QMessageBox*>(dialog) && event->type() == QEvent::Show) {
      ADD_FAILURE() << "a dialog showed: " << dialog->windowTitle().toStdString();
      QMetaObject::invokeMethod(dialog, [dialog] { dialog->reject(); }, Qt::QueuedConnection);
    }
    return false;
  }
};

TEST_F(FoundServerTest, ATrustedFingerprintHoldsForAFoundServerAsForANamedOne) {
  const QString other(64, QLatin1Char('a'));  // the practice's real server
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "found");
    const QString server = named ? "127.0.0.1" : kFound;

    // Another certificate: refused naming both, with no question, nothing
    // written.
    {
      prompt.messages.clear();
      prompt.questions.clear();
      dbtest::Connection c(ClientIni(named, other));
      EXPECT_FALSE(c.data->Connect());
      EXPECT_FALSE(c.data->ServerConnected);
      EXPECT_TRUE(prompt.questions.isEmpty()) << prompt.questions.join('|').toStdString();
      ASSERT_EQ(prompt.messages.size(), 1u);
      EXPECT_EQ(prompt.messages[0].text, "The database server " + server + " shows the certificate fingerprint " +
                                             m_server.fingerprint + ", not the trusted fingerprint " + other +
                                             ". The connection is refused." + HowToTrust(c, other));
      EXPECT_EQ(ReadKey(c, "ServerFingerprint"), other);
      EXPECT_EQ(ReadKey(c, "ServerName"), named ? "127.0.0.1" : "");
    }

    // Its own certificate trusted: connected with no question; a found
    // server is kept as the one to connect to.
    {
      prompt.messages.clear();
      prompt.questions.clear();
      dbtest::Connection c(ClientIni(named, m_server.fingerprint));
      dbtest::PushLogin(prompt, "admin", "root");
      EXPECT_TRUE(c.data->Connect());
      EXPECT_TRUE(c.data->ServerConnected);
      EXPECT_TRUE(prompt.questions.isEmpty()) << prompt.questions.join('|').toStdString();
      EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('|').toStdString();
      EXPECT_EQ(ReadKey(c, "ServerFingerprint"), m_server.fingerprint);
      EXPECT_EQ(ReadKey(c, "ServerName"), server);
      c.data->Disconnect();
    }
  }
}

TEST_F(FoundServerTest, ReturnAtTheQuestionToTrustANewServerTrustsNothing) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "found");
    dbtest::Connection c(ClientIni(named, QString()));
    {
      TReturnAnswers returns;
      TNoDialogs noDialogs;
      EXPECT_FALSE(c.data->Connect());
      // The question alone, answered No by its default button.
      EXPECT_EQ(returns.defaults, std::vector<QMessageBox::StandardButton>{QMessageBox::No});
      EXPECT_EQ(returns.buttons, std::vector<QMessageBox::StandardButtons>{QMessageBox::Yes | QMessageBox::No});
    }
    EXPECT_FALSE(c.data->ServerConnected);
    EXPECT_EQ(c.data->ServerLoginOutcome, TMainData::ServerLogin::None);  // no login dialog
    EXPECT_EQ(ReadKey(c, "ServerFingerprint"), "");
    EXPECT_EQ(ReadKey(c, "ServerName"), named ? "127.0.0.1" : "");
  }

  // The found server trusted by Yes: the question names it and its
  // fingerprint, and both are kept.
  dbtest::Connection c(ClientIni(false, QString()));
  prompt.answers = {Answer::Yes};
  dbtest::PushLogin(prompt, "admin", "root");
  EXPECT_TRUE(c.data->Connect());
  ASSERT_EQ(prompt.questions.size(), 1);
  EXPECT_EQ(prompt.questions[0], QString("Database server: ") + kFound + "\nCertificate fingerprint: " +
                                     m_server.fingerprint + "\n\nTrust this database server?");
  EXPECT_EQ(prompt.questionKinds, std::vector<Ask>{Ask::Destructive});
  EXPECT_EQ(ReadKey(c, "ServerFingerprint"), m_server.fingerprint);
  EXPECT_EQ(ReadKey(c, "ServerName"), kFound);
}

// A peer on 127.0.0.1 speaking plain: on each connection it reads the
// first TLS record, answers with a 32-byte packet header of zeros (as a
// peer of the plain layouts might), then takes what else comes until the
// connection ends. What each connection carried is kept.
class TPlainPeer {
 public:
  TPlainPeer() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 8) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~TPlainPeer() {
    shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  // The bytes of each connection that has ended.
  std::vector<std::vector<uint8_t>> Ended() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ended;
  }
  uint16_t port = 0;

 private:
  void Serve() {
    for (;;) {
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      std::vector<uint8_t> got;
      uint8_t buf[4096];
      bool answered = false;
      for (;;) {
        const ssize_t r = recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        got.insert(got.end(), buf, buf + r);
        if (!answered && got.size() >= 5 && got.size() >= size_t(5 + (got[3] << 8 | got[4]))) {
          const uint8_t header[32] = {};
          (void)!send(c, header, sizeof header, MSG_NOSIGNAL);
          answered = true;
        }
      }
      close(c);
      std::lock_guard<std::mutex> lock(m_lock);
      m_ended.push_back(std::move(got));
    }
  }
  int m_fd = -1;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::vector<uint8_t>> m_ended;
};

// Waits on observable state with a generous bound (a guard against a hang,
// never a verdict).
template <class Pred>
bool WaitFor(Pred pred) {
  for (int k = 0; k < 60000 && !pred(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

// The TLS records in `bytes`, by their content type (22 handshake, 21
// alert, 23 application data); {-1} when they do not split into records.
std::vector<int> RecordTypes(const std::vector<uint8_t>& bytes) {
  std::vector<int> types;
  for (size_t at = 0; at < bytes.size();) {
    if (bytes.size() - at < 5) return {-1};
    types.push_back(bytes[at]);
    at += 5 + (bytes[at + 3] << 8 | bytes[at + 4]);
    if (at > bytes.size()) return {-1};
  }
  return types;
}

// One row of the trust table.
struct TrustCase {
  const char* name;
  bool named;        // database.ini names the server (else the search finds it)
  enum Pin { None, Same, Other } pin;
  // When the server shows what it shows; with a relay, which connection
  // meets the relay's certificate (its second in each case): the Login
  // press's, the first one lost meanwhile; a reconnect's first; an attach
  // of a request after the login, the first connection busy.
  enum When { Start, Login, Reconnect, SecondAtLogin, FirstAtReconnect, AttachAfterLogin } when;
  // The server, ours in plain, a plain peer, or the server behind a relay
  // that answers the chosen connection with a certificate of its own.
  enum Peer { Tls, PlainServer, PlainPeer, Relay } peer;
  // What the user is told ({server}, {seen}, {trusted} filled in); empty:
  // connected without a word.
  const char* told;
};

const QString kNotTls = QStringLiteral(
    "Unable to connect to database server: {server}\nThe server did not answer with TLS, so nothing was sent to it: "
    "neither the login nor the password.");
const QString kOther = QStringLiteral(
    "The database server {server} shows the certificate fingerprint {seen}, not the trusted fingerprint {trusted}. "
    "The connection is refused.{how}");
const QString kLostOther = QStringLiteral(
    "The connection to the database server was lost and cannot be made again now:\n") + kOther +
    QStringLiteral("\nYour open valuations are kept; try again once the server is back.");

TEST_F(FoundServerTest, ConnectionTrustTable) {
  const QString elsewhere(64, QLatin1Char('a'));  // a fingerprint of another server
  const TrustCase cases[] = {
      // At the start, a server speaking TLS.
      {"named, its own pinned", true, TrustCase::Same, TrustCase::Start, TrustCase::Tls, ""},
      {"found, its own pinned", false, TrustCase::Same, TrustCase::Start, TrustCase::Tls, ""},
      {"named, another pinned", true, TrustCase::Other, TrustCase::Start, TrustCase::Tls, "other"},
      {"found, another pinned", false, TrustCase::Other, TrustCase::Start, TrustCase::Tls, "other"},
      // At the start, a server speaking plain: ours (it ends the
      // connection on the ClientHello), and a peer answering in plain.
      {"named plain server, pinned", true, TrustCase::Other, TrustCase::Start, TrustCase::PlainServer, "plain"},
      {"named plain server, none pinned", true, TrustCase::None, TrustCase::Start, TrustCase::PlainServer, "plain"},
      {"named plain peer, pinned", true, TrustCase::Other, TrustCase::Start, TrustCase::PlainPeer, "plain"},
      {"named plain peer, none pinned", true, TrustCase::None, TrustCase::Start, TrustCase::PlainPeer, "plain"},
      // The server back with another certificate while the login dialog
      // is open, and once the connection was lost.
      {"named, changed at the login", true, TrustCase::Same, TrustCase::Login, TrustCase::Tls, "other"},
      {"found, changed at the login", false, TrustCase::Same, TrustCase::Login, TrustCase::Tls, "other"},
      {"named, changed before a reconnect", true, TrustCase::Same, TrustCase::Reconnect, TrustCase::Tls, "lost"},
      {"found, changed before a reconnect", false, TrustCase::Same, TrustCase::Reconnect, TrustCase::Tls, "lost"},
      // A relay in the middle of some connections only (of a named server:
      // a found one is reached at the port its answer to the search gives).
      {"named, the relay's at the login", true, TrustCase::Same, TrustCase::SecondAtLogin, TrustCase::Relay, "other"},
      {"named, the relay's at a reconnect", true, TrustCase::Same, TrustCase::FirstAtReconnect, TrustCase::Relay,
       "lost"},
      {"named, the relay's at an attach", true, TrustCase::Same, TrustCase::AttachAfterLogin, TrustCase::Relay,
       "lost"},
  };
  QTemporaryDir relayDir;  // the relay's certificate
  ASSERT_TRUE(relayDir.isValid());
  // A server speaking plain, for the plain rows. It ends a connection
  // whose first bytes are no packet of its own (a ClientHello) at once:
  // the login and the password would come only after the handshake.
  QTemporaryDir plainDir;
  ASSERT_TRUE(plainDir.isValid());
  const std::string plainConfig = dbtest::WriteServerConfig(plainDir);
  AmendIni(plainConfig) << "[server]\nsecurity = plain\n";
  ASSERT_TRUE(dbtest::WriteCheapAccounts(plainDir));
  dbtest::ServerProcess plainServer;
  ASSERT_TRUE(plainServer.Start(plainConfig));

  for (const TrustCase& t : cases) {
    SCOPED_TRACE(t.name);
    prompt.messages.clear();
    prompt.questions.clear();
    prompt.dialogs.clear();
    const QString server = t.named ? QStringLiteral("127.0.0.1") : QString(kFound);
    const QString trusted = t.pin == TrustCase::Same ? m_server.fingerprint
                            : t.pin == TrustCase::Other ? elsewhere
                                                        : QString();
    QString ini = ClientIni(t.named, trusted);
    TPlainPeer peer;
    if (t.peer == TrustCase::PlainServer)
      ini.replace("Port=" + QString::number(m_server.port), "Port=" + QString::number(plainServer.port));
    if (t.peer == TrustCase::PlainPeer) {
      ASSERT_NE(peer.port, 0);
      ini.replace("Port=" + QString::number(m_server.port), "Port=" + QString::number(peer.port));
    }
    std::unique_ptr<TzrTestTlsPeer> middle;
    std::unique_ptr<TzrTestRelay> relay;
    if (t.peer == TrustCase::Relay) {
      middle = std::make_unique<TzrTestTlsPeer>(relayDir.filePath("relay.pem").toStdString());
      ASSERT_TRUE(middle->Listening());
      relay = std::make_unique<TzrTestRelay>(m_server.port);
      ASSERT_TRUE(relay->Listening());
      relay->Divert(middle->Port(), [](int n) { return n == 2; });
      ini.replace("Port=" + QString::number(m_server.port), "Port=" + QString::number(relay->Port()));
    }
    dbtest::Connection c(ini);
    // No heartbeat: its connections would take the relay's numbers.
    if (relay) c.data->Transport().SetHeartbeatInterval(0);
    QString seen = relay ? QString::fromStdString(middle->Fingerprint()) : m_server.fingerprint;
    // The server restarted with a new certificate (on its port).
    const auto newCertificate = [&] {
      m_server.Kill();
      ASSERT_TRUE(QFile::remove(m_dir.filePath("server.pem")));
      ASSERT_TRUE(m_server.Restart(m_config));
      ASSERT_NE(m_server.fingerprint, trusted);
      seen = m_server.fingerprint;
    };
    bool connected = false;
    // After the login over the first connection, the database with its
    // tables open.
    const auto loggedIn = [&] {
      dbtest::PushLogin(prompt, "admin", "root");
      ASSERT_TRUE(c.data->Connect());
      if (!c.data->DatabaseExists()) c.data->CreateDatabase();
      ASSERT_TRUE(c.data->OpenTables());
      ASSERT_EQ(relay->Accepted(), 1);
    };
    if (t.when == TrustCase::SecondAtLogin) {
      // The first connection is dropped while the dialog is open (as by
      // the server's login time-out); Login answers, then the dialog is
      // cancelled.
      LoginRefusedThenEscape([&] {
        EXPECT_EQ(relay->Accepted(), 1);
        relay->CloseAll();
      });
      connected = c.data->Connect();
    } else if (t.when == TrustCase::FirstAtReconnect) {
      loggedIn();
      relay->CloseAll();  // the connection lost
      connected = c.data->EnsureConnected();
    } else if (t.when == TrustCase::AttachAfterLogin) {
      loggedIn();
      // The first connection busy (as with a request of another thread):
      // the next request attaches a second one.
      ASSERT_TRUE(c.data->Transport().TEST_HoldConnection().ok());
      connected = c.data->EnsureConnected();
    } else if (t.when == TrustCase::Login) {
      // The certificate changes while the dialog is open; Login answers,
      // then the dialog is cancelled.
      LoginRefusedThenEscape(newCertificate);
      connected = c.data->Connect();
    } else if (t.when == TrustCase::Reconnect) {
      dbtest::PushLogin(prompt, "admin", "root");
      ASSERT_TRUE(c.data->Connect());
      if (!c.data->DatabaseExists()) c.data->CreateDatabase();
      ASSERT_TRUE(c.data->OpenTables());
      newCertificate();
      connected = c.data->EnsureConnected();
    } else {
      if (!t.told[0]) dbtest::PushLogin(prompt, "admin", "root");
      connected = c.data->Connect();
    }
    EXPECT_EQ(connected, !t.told[0]);
    EXPECT_TRUE(prompt.questions.isEmpty()) << prompt.questions.join('|').toStdString();
    QString told = QString(t.told) == "other"   ? kOther
                   : QString(t.told) == "lost"  ? kLostOther
                   : QString(t.told) == "plain" ? kNotTls
                                                : QString();
    told.replace("{server}", server).replace("{seen}", seen).replace("{trusted}", trusted);
    told.replace("{how}", HowToTrust(c, trusted));
    EXPECT_EQ(prompt.MessageTexts().join('|'), told);
    // database.ini keeps what it had.
    EXPECT_EQ(ReadKey(c, "ServerFingerprint"), trusted);
    if (t.peer == TrustCase::PlainPeer) {
      // One connection, which carried a ClientHello and at most a TLS
      // alert after it: no application data, no packet of the program's
      // own (a connect, a login), and no second try.
      ASSERT_TRUE(WaitFor([&] { return !peer.Ended().empty(); }));
      const auto ended = peer.Ended();
      ASSERT_EQ(ended.size(), 1u);
      const std::vector<int> types = RecordTypes(ended[0]);
      ASSERT_FALSE(types.empty());
      EXPECT_EQ(types[0], 22);
      EXPECT_EQ(ended[0][5], 1) << "a ClientHello";
      for (size_t k = 1; k < types.size(); ++k) EXPECT_EQ(types[k], 21) << "record " << k;
    }
    if (relay) {
      // No further try after the refused connection, and nothing crossed
      // it past the handshake: neither a packet nor any other data.
      EXPECT_EQ(relay->Accepted(), 2);
      ASSERT_TRUE(middle->WaitEnded(1));
      const auto ended = middle->EndedConnections();
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_TRUE(ended[0].handshakeDone);
      EXPECT_EQ(ended[0].dataBytes, 0u);
      // The next action tries again, and reaches the real server past the
      // relay.
      prompt.messages.clear();
      if (t.when == TrustCase::SecondAtLogin) {
        dbtest::PushLogin(prompt, "admin", "root");
        EXPECT_TRUE(c.data->Connect());
      } else {
        EXPECT_TRUE(c.data->EnsureConnected());
      }
      EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('|').toStdString();
      EXPECT_EQ(relay->Accepted(), 3);
      EXPECT_EQ(ReadKey(c, "ServerFingerprint"), trusted);
    }
    c.data->Disconnect();
  }
}

// The administrator's change of server (typed, or Auto Detect) asks to
// trust the new one; Return (No) keeps the server and the fingerprint
// trusted before, and Yes stores the new server with its own fingerprint.
TEST_F(FoundServerTest, AChangeOfServerKeepsThePinUntilTheNewServerIsTrusted) {
  const QString before(64, QLatin1Char('b'));
  const QString ini = "[Settings]\nMultiUser=1\nServerName=office\nPort=" + QString::number(m_server.port) +
                      "\nServerFingerprint=" + before + "\n";
  dbtest::Connection c("[Settings]\nMultiUser=0\n");
  c.OpenNew();
  c.data->Admin = true;
  for (const bool autoDetect : {false, true}) {
    SCOPED_TRACE(autoDetect ? "Auto Detect" : "typed");
    kelvo::WriteFileAtomically(c.ConfigFolder() + "database.ini", ini.toUtf8());
    auto f = std::make_unique<TDBAdminForm>(*c.data);
    f->LoadSettings();
    f->show();
    f->FindServer = [] { return QStringLiteral("127.0.0.1"); };
    ASSERT_EQ(f->ServerName->text(), "office");
    {
      TReturnAnswers returns;
      if (autoDetect) {
        f->cmdAutoDetect->setFocus();
        QTest::keyClick(f->cmdAutoDetect, Qt::Key_Space);
      } else {
        // Typed in the box, applied by Single User then Multi User.
        f->ServerName->setFocus();
        QTest::keyClick(f->ServerName, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f->ServerName, "127.0.0.1");
        f->btnSingleUser->setFocus();
        QTest::keyClick(f->btnSingleUser, Qt::Key_Space);
        EXPECT_EQ(ReadKey(c, "ServerName"), "office");
        EXPECT_EQ(ReadKey(c, "ServerFingerprint"), before);
        f->btnMultiUser->setFocus();
        QTest::keyClick(f->btnMultiUser, Qt::Key_Space);
      }
      EXPECT_EQ(returns.defaults, std::vector<QMessageBox::StandardButton>{QMessageBox::No});
    }
    EXPECT_EQ(ReadKey(c, "ServerName"), "office");
    EXPECT_EQ(ReadKey(c, "ServerFingerprint"), before);
    EXPECT_EQ(f->ServerName->text(), "office");
    // No changes nothing: the program keeps the database it had.
    EXPECT_TRUE(c.data->ServerConnected);
    EXPECT_FALSE(c.data->MultiUser);
    EXPECT_TRUE(c.data->TablesOpen);
    // As Single User applied it, or as it was.
    EXPECT_EQ(ReadKey(c, "MultiUser"), autoDetect ? "1" : "0");
    EXPECT_EQ(f->btnMultiUser->isChecked(), autoDetect);
  }

  // Yes: the new server and its fingerprint, stored together.
  kelvo::WriteFileAtomically(c.ConfigFolder() + "database.ini", ini.toUtf8());
  auto f = std::make_unique<TDBAdminForm>(*c.data);
  f->LoadSettings();
  f->show();
  f->FindServer = [] { return QStringLiteral("127.0.0.1"); };
  prompt.answers = {Answer::Yes};
  dbtest::PushLogin(prompt, "admin", "root");
  f->cmdAutoDetect->setFocus();
  QTest::keyClick(f->cmdAutoDetect, Qt::Key_Space);
  ASSERT_EQ(prompt.questions.size(), 1);
  EXPECT_EQ(ReadKey(c, "ServerName"), "127.0.0.1");
  EXPECT_EQ(ReadKey(c, "ServerFingerprint"), m_server.fingerprint);
  EXPECT_TRUE(c.data->ServerConnected);
  c.data->Disconnect();
}

}  // namespace
