// The trust in the database server's certificate, for a server the network
// search found (database.ini without ServerName, the server answering the
// search) as for a named one: a trusted fingerprint holds for both (a
// server showing another certificate is refused naming both fingerprints,
// and database.ini keeps its fingerprint and server name); only when none is
// trusted is the server offered, and Return alone at that question trusts
// nothing.
//
// The search broadcasts on the local network: these tests run inside a
// network namespace of their own (only the loopback, up), so they neither
// hear nor disturb the host's network; without the right to make one they
// are skipped.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <cerrno>
#include <cstring>

#include "DBServerProcess.h"
#include "DBTestSupport.h"
#include "IniFile.h"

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
                                             ". The connection is refused.");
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

}  // namespace
