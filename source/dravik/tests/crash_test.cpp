// The crash reporter: reports appended to "bugreport.txt" within 50000
// bytes, and exceptions from event handlers caught by the application.

#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "CrashReporter.h"
#include "TestSupport.h"

namespace {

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
  EXPECT_EQ(bytes, (report + report).toUtf8());

  const QString big = BuildCrashReport(QString(3000, 'x'), "1.0.0", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(AppendCrashReport(file, i % 2 ? big : report));
  ASSERT_TRUE(kelvo::ReadWholeFile(file, &bytes));
  EXPECT_LE(bytes.size(), 50000);
  EXPECT_GT(bytes.size(), 50000 - big.toUtf8().size());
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
  EXPECT_TRUE(prompt.dialogs.empty());
  TKelvoApplication::ReportFile.clear();
}

}  // namespace
