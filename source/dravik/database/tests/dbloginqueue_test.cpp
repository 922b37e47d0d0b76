// The program's login waiting in the database server's queue: another
// client's password check is held by the server (its test setting
// ZANDREL_TEST_HOLD_LOGINS keeps every check until a file exists), so the
// program's login, from the same address, waits for its turn far past the
// program's ServerTimeoutMs. The server tells it that it waits; the program
// shows so in its wait window and logs in once its turn comes, instead of
// saying that the server did not answer.

#include <QFile>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "DBServerWait.h"
#include "LostServerFixture.h"

namespace loginqueue {

using dbtest::Click;
using dbtest::ShowForInput;

constexpr int kBoundMs = 3000;  // ServerTimeoutMs: six of the server's notices

class LoginQueueTest : public lostserver::LostServerTest {
 protected:
  LoginQueueTest() { m_waitWindowAfterMs = 200; }
  void SetUp() override {
    ASSERT_TRUE(m_holds.isValid());
    m_release = m_holds.filePath("release");
    Release();  // no check held while the fixture sets up
    setenv("ZANDREL_TEST_HOLD_LOGINS", m_release.toLocal8Bit().constData(), 1);
    LostServerTest::SetUp();
    unsetenv("ZANDREL_TEST_HOLD_LOGINS");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kelvo::WriteFileAtomically(
        m_startup->Options->DataDir + "database.ini",
        Ini("ServerFingerprint=" + m_server.fingerprint + "\nServerTimeoutMs=" + QString::number(kBoundMs) + "\n")
            .toUtf8()));
  }
  void TearDown() override {
    Release();  // a check still held goes on, so the server stops
    LostServerTest::TearDown();
  }
  void Release() {
    QFile f(m_release);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  void Hold() {
    QFile::remove(m_release + ".held");
    ASSERT_TRUE(QFile::remove(m_release));
  }
  // Until the server holds a password check (at most a minute).
  bool AwaitHeld() {
    for (int k = 0; k < 6000 && !QFile::exists(m_release + ".held"); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return QFile::exists(m_release + ".held");
  }

  QTemporaryDir m_holds;
  QString m_release;  // while it does not exist, the server holds every password check
};

// ANN's client logs in and the server holds her check; ADMIN starts the
// program and presses Login. His login waits behind hers more than twice
// the program's bound: the wait window says it waits for its turn, with
// her login ahead of it, and once her check is let go both log in and
// the program starts without a word. Before, the program gave up after
// ServerTimeoutMs with "The database server 127.0.0.1 did not answer
// within 3 s." while the server was still working through its queue.
TEST_F(LoginQueueTest, TheProgramsLoginWaitsItsTurnPastItsTimeOutAndLogsIn) {
  MakeProperty();
  Hold();
  TzrWinsockTransport ann;
  (void)ann.SetServerName("127.0.0.1");
  ASSERT_TRUE(ann.SetPort(m_server.port).ok());
  ann.SetClientSocketSettings({false, m_server.fingerprint.toStdString()});
  ASSERT_TRUE(ann.Activate().ok());
  std::future<TzrStatus> annLogin = std::async(std::launch::async, [&ann] {
    int32_t sid = 0;
    return ann.SessionOpen("ANN", "Sesame", 60000, sid);
  });
  ASSERT_TRUE(AwaitHeld());

  // What the wait window says while the login is queued; once it has said
  // so for more than twice the bound, the server lets ANN's check go.
  QString queuedText;
  std::chrono::steady_clock::time_point queuedSince;
  const auto guard = std::chrono::steady_clock::now();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QFile::exists(m_release)) return;
    TServerWaitForm* wait = MainData->ServerWait().Form();
    const QString text = wait ? wait->lblWait->text() : QString();
    if (queuedText.isEmpty() && text.startsWith("Your login waits for its turn")) {
      queuedText = text;
      queuedSince = std::chrono::steady_clock::now();
    }
    const auto now = std::chrono::steady_clock::now();
    if ((!queuedText.isEmpty() && now - queuedSince > std::chrono::milliseconds(2 * kBoundMs + 1000)) ||
        now - guard > std::chrono::minutes(2))  // the test ends rather than hang
      Release();
  });
  watch.start(50);

  dbtest::PushLogin(m_prompt, "admin", "root");
  m_prompt.dialogs.push_back([](QDialog& d) {
    ShowForInput(d);
    Click(dynamic_cast<TDBWelcomeForm&>(d).btnCancel);
    return d.result();
  });
  EXPECT_TRUE(StartupData->Start(*m_main, TCommandLine({})));
  watch.stop();
  Release();  // ANN's check goes on (already, unless the login failed)
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_TRUE(queuedText.startsWith("Your login waits for its turn at the database server 127.0.0.1, which checks "
                                    "the logins that came before it (1 ahead of yours)."))
      << queuedText.toStdString();
  EXPECT_TRUE(queuedText.contains("The program waits as long as the server's queue takes; Cancel gives up the login."))
      << queuedText.toStdString();
  EXPECT_TRUE(MainData->ServerConnected);
  EXPECT_EQ(MainData->ServerWait().Form(), nullptr);  // closed with the wait
  EXPECT_TRUE(annLogin.get().ok());
  ann.Deactivate();
}

}  // namespace loginqueue
