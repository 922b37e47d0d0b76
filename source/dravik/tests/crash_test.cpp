// The crash reporter: reports appended to "bugreport.txt" within 50000
// bytes, exceptions from event handlers and start-up steps caught by the
// application, a lost database connection told in plain words instead, and
// a close whose handler failed refused.

#include <QCloseEvent>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "CrashReporter.h"
#include "DBMainDat.h"
#include "TestSupport.h"

namespace {

// An exception raised in an event handler or in a guarded start-up step ends in one of two ways: a
// lost database connection becomes a plain error message, and anything else goes into the report
// file and then a crash dialog. The tests raise such exceptions on purpose and watch both ends
// through a scripted prompter, which must exist before the exception is raised. The report path is
// a static member of the application, so tests that set it point it into their own temporary
// folder and clear it at the end. The first test covers the report text and the trimming of the
// file alone.
TEST(CrashReport, AppendsAndKeepsTheLastBytesInWholeLines) {
  QTemporaryDir dir;
  const QString file = dir.filePath("bugreport.txt");
  const QString report = BuildCrashReport("No records!", "1.0.0", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
  EXPECT_TRUE(report.contains("exception message  : No records!"));
  EXPECT_TRUE(report.contains("version            : 1.0.0"));
  ASSERT_TRUE(AppendCrashReport(file, report));
  ASSERT_TRUE(AppendCrashReport(file, report));
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(file, &bytes));
  // Well below the limit nothing is cut: the second report simply follows the first.
  EXPECT_EQ(bytes, (report + report).toUtf8());

  const QString big = BuildCrashReport(QString(3000, 'x'), "1.0.0", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
  // Odd turns write the big report, 20 in all with more than 3000 bytes each, so over 60000 bytes
  // are written and the file must be trimmed. The last turn, 39, is odd, so a big report ends the
  // file.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(AppendCrashReport(file, i % 2 ? big : report));
  ASSERT_TRUE(kelvo::ReadWholeFile(file, &bytes));
  EXPECT_LE(bytes.size(), 50000);
  // Guards against cutting too much: what is left may fall short of the limit by less than one big
  // report.
  EXPECT_GT(bytes.size(), 50000 - big.toUtf8().size());
  // The cut may fall inside a report but not inside a line, so the file must begin with the start
  // of some report line.
  EXPECT_TRUE(bytes.startsWith("date/time") || bytes.startsWith("program") || bytes.startsWith("version") ||
              bytes.startsWith("operating") || bytes.startsWith("exception") || bytes.startsWith("---"))
      << bytes.left(40).toStdString();
  EXPECT_TRUE(bytes.endsWith(big.toUtf8()));
}

class Thrower final : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("Recordset not in Edit/Insert mode!");
    return QObject::event(e);
  }
};

TEST(CrashReport, AnExceptionInAnEventIsReportedAndTheProgramGoesOn) {
  QTemporaryDir dir;
  TKelvoApplication::ReportFile = dir.filePath("bugreport.txt");
  ScriptedPrompter prompt;
  // Queued before the event is sent, because sendEvent returns only after the dialog has been
  // answered.
  prompt.dialogs.push_back([](QDialog& d) {
    EXPECT_NE(dynamic_cast<TCrashDialog*>(&d), nullptr);
    d.findChild<QPushButton*>("Continue")->click();
    return d.result();
  });
  Thrower thrower;
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&thrower, &event);  // does not throw out of here
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(TKelvoApplication::ReportFile, &bytes));
  EXPECT_TRUE(bytes.contains("Recordset not in Edit/Insert mode!"));
  // The handler has been taken from the queue, which proves that the crash dialog was asked for.
  EXPECT_TRUE(prompt.dialogs.empty());
  // The path outlives this test while its folder does not, so later tests must not find it still
  // set.
  TKelvoApplication::ReportFile.clear();
}

// Raises what it is given from its event handler.
class RaiseOnEvent final : public QObject {
 public:
  explicit RaiseOnEvent(std::function<void()> raise) : m_raise(std::move(raise)) {}
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) m_raise();
    return QObject::event(e);
  }

 private:
  std::function<void()> m_raise;
};

// Through an event handler and through a start-up step alike: a lost
// connection to the database server (and one that cannot be reached) is
// told as such, with no report; anything else is reported.
TEST(CrashReport, ALostConnectionIsToldPlainlyAndAnythingElseReported) {
  QTemporaryDir dir;
  TKelvoApplication::ReportFile = dir.filePath("bugreport.txt");
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool reported;
  };
  // The third case is a database error too, so being one is not enough to escape the report. The
  // last throws an int, which a handler for std::exception alone would miss.
  const Case cases[] = {
      {"lost communication", [] { throw EzrDatabaseError(zrecLostCommunication); }, false},
      {"server not reached", [] { throw EzrDatabaseError(zrecCannotConnectToServer, "refused"); }, false},
      {"another database error", [] { throw EzrDatabaseError(zrecRecordLockFailed); }, true},
      {"a program error", [] { throw std::runtime_error("Recordset not in Edit/Insert mode!"); }, true},
      {"not an exception class", [] { throw 7; }, true},
  };
  for (const Case& c : cases) {
    for (const bool asStep : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (asStep ? ", start-up step" : ", event"));
      // A file left by the turn before would make the existence check below pass or fail for the
      // wrong reason.
      QFile::remove(TKelvoApplication::ReportFile);
      ScriptedPrompter prompt;
      // Cases that are not reported queue no handler, so a crash dialog there fails the test in
      // the prompter.
      if (c.reported)
        prompt.dialogs.push_back([](QDialog& d) {
          EXPECT_NE(dynamic_cast<TCrashDialog*>(&d), nullptr);
          d.findChild<QPushButton*>("Continue")->click();
          return d.result();
        });
      if (asStep) {
        // Guarded returns false when the step threw, whether or not a report was made, and true
        // when it ran through, as checked after the loop.
        EXPECT_FALSE(TKelvoApplication::Guarded(c.raise));
      } else {
        RaiseOnEvent target(c.raise);
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&target, &event);
      }
      EXPECT_TRUE(prompt.dialogs.empty());
      EXPECT_EQ(QFileInfo::exists(TKelvoApplication::ReportFile), c.reported);
      if (c.reported) {
        EXPECT_TRUE(prompt.messages.empty());
      } else {
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
        EXPECT_EQ(prompt.messages[0].text, LostConnectionText(LostDuring::Action));
      }
    }
  }
  EXPECT_TRUE(TKelvoApplication::Guarded([] {}));
  TKelvoApplication::ReportFile.clear();
}

// A window whose close handler fails (its save lost the connection, say)
// stays open.
TEST(CrashReport, ACloseWhoseHandlerFailedIsRefused) {
  class FailingClose final : public QWidget {
   protected:
    // A close event starts out accepted and this handler throws before it could refuse it, so the
    // refusal has to come from the application that catches the exception.
    void closeEvent(QCloseEvent*) override { throw EzrDatabaseError(zrecLostCommunication); }
  };
  ScriptedPrompter prompt;
  FailingClose window;
  window.show();
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(prompt.MessageTexts(), QStringList({LostConnectionText(LostDuring::Action)}));
}

}  // namespace
