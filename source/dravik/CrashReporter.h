// The crash reporter: an exception that escapes an event handler is caught
// by TKelvoApplication::notify (in every event loop, a dialog's own too),
// and one that escapes a start-up step by TKelvoApplication::Guarded. A
// lost connection to the database server is an expected event: it is told
// in plain words and the connection marked for the next database action to
// make again. Anything else is written as a report to "bugreport.txt" in
// the per-user folder (the file keeps its last 50000 bytes) and shown in a
// dialog that lets the user continue, restart, close, view or mail the
// report. A close event whose handler failed is refused, so that a window
// holding changes stays.

#ifndef DRAVIK_CRASHREPORTER_H
#define DRAVIK_CRASHREPORTER_H

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <functional>

// The text of one report.
QString BuildCrashReport(const QString& what, const QString& version, const QDateTime& when);

// Appends `report` to `fileName`, keeping at most `maxBytes` (whole lines,
// oldest dropped). False when the file could not be written.
bool AppendCrashReport(const QString& fileName, const QString& report, qint64 maxBytes = 50000);

class TCrashDialog final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TCrashDialog)

 public:
  enum Choice { Continue, Restart, Close };
  TCrashDialog(const QString& report, const QString& reportFile, QWidget* parent = nullptr);
  Choice Chosen() const { return m_choice; }

 private:
  void ViewReport();
  void MailReport();

  QString m_report;
  QString m_reportFile;
  Choice m_choice = Continue;
};

class TKelvoApplication final : public QApplication {
  Q_OBJECT

 public:
  TKelvoApplication(int& argc, char** argv);
  // Ctrl+Tab turns pages first (PageKeys.h); then the event is delivered,
  // an exception escaping its handler reported.
  bool notify(QObject* receiver, QEvent* event) override;

  // Runs a step outside the event loop (the start-up's) as an event handler
  // runs: an exception escaping it is handled as there. False when one did.
  static bool Guarded(const std::function<void()>& step);
  // Handles the exception being handled (call only inside a catch block):
  // a lost connection told plainly, anything else reported.
  static void HandleCurrentException();
  // Reports `what` and asks the user how to go on.
  static void HandleException(const QString& what);
  // Where reports go (the per-user folder's "bugreport.txt").
  static QString ReportFile;
};

#endif  // DRAVIK_CRASHREPORTER_H
