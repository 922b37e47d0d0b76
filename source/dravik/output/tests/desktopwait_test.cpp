// Tools > Check (F7) with the desktop's own shell and an `xdg-mime` that does
// not answer until the test lets it: the window is not held while the desktop
// is asked, the findings show once it answers, and no question is left
// running (Qt's "QProcess: Destroyed while process ... is still running")
// when the program ends first. Every wait is for a condition.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QDeadlineTimer>
#include <QTest>
#include <QTextBrowser>
#include <cerrno>
#include <csignal>

#include "FileUtil.h"
#include "HelpFrm.h"
#include "OutputFixture.h"

namespace {

// Qt's messages while it lives.
class QtMessageLog {
 public:
  QtMessageLog() { s_previous = qInstallMessageHandler(&QtMessageLog::Take); }
  ~QtMessageLog() { qInstallMessageHandler(s_previous); }
  static QStringList& Messages() {
    static QStringList messages;
    return messages;
  }

 private:
  static void Take(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Messages() << text;
    if (s_previous) s_previous(type, context, text);
  }
  static inline QtMessageHandler s_previous = nullptr;
};

// Processes events until `ready` holds; false after a minute without.
template <class Condition>
bool WaitUntil(Condition ready) {
  QDeadlineTimer deadline(60000);
  while (!ready()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qSleep(5);
  }
  return true;
}

class DesktopWaitTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    // An xdg-mime that writes its process id, then waits for "release" and
    // names no program (as on a machine without a browser).
    m_bin = m_sandbox.Path("fakebin");
    QDir().mkpath(m_bin);
    const QString script = m_bin + "/xdg-mime";
    ASSERT_TRUE(kelvo::WriteFileAtomically(
        script,
        "#!/bin/sh\n"
        "echo $$ > \"$KELVO_FAKE_DIR/started\"\n"
        "while [ ! -e \"$KELVO_FAKE_DIR/release\" ]; do sleep 0.01; done\n"
        "exit 0\n"));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_oldPath = qgetenv("PATH");
    qputenv("PATH", m_bin.toUtf8() + ":" + m_oldPath);
    qputenv("KELVO_FAKE_DIR", m_bin.toUtf8());
    SetDesktop(nullptr);  // the desktop's own shell, not the recording one
    // The fake answers only when released: a bound far beyond the test's
    // own waits, so that the program's 5 s never cuts it short on a busy
    // machine (which would count as "no answer" and open a browser instead).
    TEST_SetDesktopQueryLimitMs(10 * 60 * 1000);
    QtMessageLog::Messages().clear();

    TKelvo k;
    MakeShopValuation(k, "Kings Parade");
    AddRecord(k.TenantTable(), {{"Name", "No Terms"}});  // a finding: no review frequency
    ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
    m_main->show();
    m_main->activateWindow();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    StopDesktopQueries();
    TEST_SetDesktopQueryLimitMs(0);
    qputenv("PATH", m_oldPath);
    qunsetenv("KELVO_FAKE_DIR");
    OutputTest::TearDown();
  }
  // The fake's process id once it runs; 0 when it never started.
  qint64 StartedQuery() {
    const QString started = m_bin + "/started";
    if (!WaitUntil([&] { return QFile(started).size() > 0; })) return 0;
    QByteArray pid;
    kelvo::ReadWholeFile(started, &pid);
    return pid.trimmed().toLongLong();
  }
  THelpForm* CheckWindow() const { return m_main->findChild<THelpForm*>(); }

  QtMessageLog m_log;
  QString m_bin;
  QByteArray m_oldPath;
};

TEST_F(DesktopWaitTest, CheckDoesNotHoldTheWindowWhileTheDesktopIsAsked) {
  QTest::keyClick(m_main.get(), Qt::Key_F7);
  // F7 is done while xdg-mime still waits for its release: the window is
  // free to take the next keys.
  ASSERT_NE(StartedQuery(), 0);
  EXPECT_EQ(CheckWindow(), nullptr);
  QTest::keyClick(m_main.get(), Qt::Key_F7);  // and it takes F7 again
  ASSERT_TRUE(kelvo::WriteFileAtomically(m_bin + "/release", ""));
  // The desktop names no program: the findings show in the program's window.
  ASSERT_TRUE(WaitUntil([&] { return CheckWindow() && CheckWindow()->isVisible(); }));
  EXPECT_EQ(CheckWindow()->windowTitle(), "Kelvo Tessivar Check");
  EXPECT_TRUE(CheckWindow()->Browser()->toPlainText().startsWith(
      "Tenant No Terms has no rent review frequency."))
      << CheckWindow()->Browser()->toPlainText().toStdString();
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty());
  EXPECT_TRUE(QtMessageLog::Messages().filter("QProcess").isEmpty())
      << QtMessageLog::Messages().join('\n').toStdString();
}

TEST_F(DesktopWaitTest, AQuestionStillOpenWhenTheProgramEndsIsStopped) {
  QTest::keyClick(m_main.get(), Qt::Key_F7);
  const qint64 pid = StartedQuery();
  ASSERT_NE(pid, 0);
  StopDesktopQueries();  // as when the application object goes
  // The fake was ended and reaped: its process id is no longer there.
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
  QCoreApplication::processEvents();
  EXPECT_EQ(CheckWindow(), nullptr);  // nobody is told
  EXPECT_TRUE(QtMessageLog::Messages().filter("QProcess").isEmpty())
      << QtMessageLog::Messages().join('\n').toStdString();
}

}  // namespace
