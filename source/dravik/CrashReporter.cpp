/*
 * Turns an escaped exception into a message or a report, then lets the user decide how the program
 * goes on. notify and Guarded catch it and call HandleCurrentException, which sorts out lost
 * connections and passes everything else to HandleException. That builds the text, appends it to
 * ReportFile, runs TCrashDialog and acts on the choice. ReportFile is shared static state and must
 * be set before a report can reach the disk.
 */
#include "CrashReporter.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <cstdlib>
#include <exception>

#include "FileUtil.h"
#include "Help.h"
#include "PageKeys.h"
#include "Prompter.h"
#include "Services.h"

#ifndef KELVO_VERSION
#define KELVO_VERSION "0.0.0"
#endif

// Empty until set from outside; HandleException then skips the file and only shows the dialog.
QString TKelvoApplication::ReportFile;

QString BuildCrashReport(const QString& what, const QString& version, const QDateTime& when) {
  QString r;
  r += QStringLiteral("date/time          : %1\n").arg(when.toString(Qt::ISODate));
  r += QStringLiteral("program            : %1\n").arg(QCoreApplication::applicationFilePath());
  r += QStringLiteral("version            : %1\n").arg(version);
  r += QStringLiteral("operating system   : %1 (%2)\n").arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
  r += QStringLiteral("exception message  : %1\n").arg(what);
  r += QStringLiteral("------------------------------------------------------------\n");
  return r;
}

// Reads the old file, adds the report, trims from the front and rewrites the whole file. The
// result of the read is not checked, so a first report goes on to the write as well.
bool AppendCrashReport(const QString& fileName, const QString& report, qint64 maxBytes) {
  QByteArray bytes;
  kelvo::ReadWholeFile(fileName, &bytes);
  bytes += report.toUtf8();
  if (bytes.size() > maxBytes) {
    qsizetype cut = bytes.size() - maxBytes;
    // The search starts one byte early so that a cut already at a line start stays there. With
    // 50120 bytes and a limit of 50000, cut is 120: a newline at 119 keeps exactly 50000 bytes,
    // while a next newline at 150 moves the cut to 151 and keeps 49969. With no newline left, the
    // cut stays at 120. As size exceeds the limit here, cut - 1 is never negative.
    const qsizetype nl = bytes.indexOf('\n', cut - 1);
    cut = (nl >= 0 && nl + 1 <= bytes.size()) ? nl + 1 : cut;
    bytes = bytes.mid(cut);
  }
  return kelvo::WriteFileAtomically(fileName, bytes);
}

TCrashDialog::TCrashDialog(const QString& report, const QString& reportFile, QWidget* parent)
    : QDialog(parent), m_report(report), m_reportFile(reportFile) {
  setObjectName(QStringLiteral("CrashDialog"));
  setWindowTitle(QApplication::applicationName());
  auto* text = new QLabel(
      QStringLiteral("An error occurred in the program. A report was added to \"%1\".\n\n"
                     "You can continue working, restart or close the program.")
          .arg(reportFile),
      this);
  text->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* cont = buttons->addButton(QStringLiteral("&Continue"), QDialogButtonBox::AcceptRole);
  QPushButton* restart = buttons->addButton(QStringLiteral("&Restart"), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(QStringLiteral("C&lose"), QDialogButtonBox::DestructiveRole);
  QPushButton* view = buttons->addButton(QStringLiteral("&View report"), QDialogButtonBox::HelpRole);
  QPushButton* mail = buttons->addButton(QStringLiteral("&Mail report"), QDialogButtonBox::HelpRole);
  cont->setObjectName(QStringLiteral("Continue"));
  restart->setObjectName(QStringLiteral("Restart"));
  close->setObjectName(QStringLiteral("Close"));
  // Each of these three stores its choice before accept() ends the dialog. Escape or the close box
  // stores nothing, which leaves the initial Continue. View and Mail do not end the dialog, so the
  // user still has to choose afterwards.
  connect(cont, &QPushButton::clicked, this, [this] { m_choice = Continue; accept(); });
  connect(restart, &QPushButton::clicked, this, [this] { m_choice = Restart; accept(); });
  connect(close, &QPushButton::clicked, this, [this] { m_choice = Close; accept(); });
  connect(view, &QPushButton::clicked, this, &TCrashDialog::ViewReport);
  connect(mail, &QPushButton::clicked, this, &TCrashDialog::MailReport);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(buttons);
}

void TCrashDialog::ViewReport() {
  QDialog viewer(this);
  viewer.setWindowTitle(QStringLiteral("Bug report"));
  auto* edit = new QPlainTextEdit(m_report, &viewer);
  edit->setReadOnly(true);
  auto* layout = new QVBoxLayout(&viewer);
  layout->addWidget(edit);
  viewer.resize(640, 400);
  Prompt().Exec(viewer);
}

// Hands the whole report to the desktop's mail program as the body of a mailto URL; nothing is
// sent from here.
void TCrashDialog::MailReport() {
  QUrl url(QStringLiteral("mailto:"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), QApplication::applicationName() + " bug report");
  query.addQueryItem(QStringLiteral("body"), m_report);
  url.setQuery(query);
  if (!QDesktopServices::openUrl(url))
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("No mail program is set up on this desktop."));
}

TKelvoApplication::TKelvoApplication(int& argc, char** argv) : QApplication(argc, argv) {
  installEventFilter(new help::THelpKeyFilter(this));  // F1 in every window
}

bool TKelvoApplication::notify(QObject* receiver, QEvent* event) {
  try {
    // Ctrl+Tab in every window with pages, before any event filter takes it.
    if (TurnPageByKey(receiver, event)) return true;
    return QApplication::notify(receiver, event);
  } catch (...) {
    // A close whose question or save failed part-way is not agreed to: the
    // window and its changes stay.
    if (event->type() == QEvent::Close) event->ignore();
    HandleCurrentException();
  }
  return false;
}

// False does not mean that the program is ending: it comes back after a lost connection or when
// the user chose Continue. Restart and Close do not return at all.
bool TKelvoApplication::Guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (...) {
    HandleCurrentException();
  }
  return false;
}

void TKelvoApplication::HandleCurrentException() {
  try {
    // Rethrowing lets one place sort the exception by type for both callers. With no exception
    // being handled, this would end the program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    // Tested before the general case, so a lost connection leaves no report. Without a MainData
    // object there is nothing to mark, and the text comes from LostConnectionText.
    if (IsConnectionLost(e)) {
      if (MainData) MainData->ConnectionLost();
      ShowError(MainData ? MainData->LostText(LostDuring::Action) : LostConnectionText(LostDuring::Action));
      return;
    }
    HandleException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    HandleException(QStringLiteral("unknown exception"));
  }
}

void TKelvoApplication::HandleException(const QString& what) {
  const QString report = BuildCrashReport(what, QStringLiteral(KELVO_VERSION), QDateTime::currentDateTime());
  // Written before the dialog opens, so the report does not depend on what the user chooses there.
  if (!ReportFile.isEmpty()) AppendCrashReport(ReportFile, report);
  TCrashDialog dialog(report, ReportFile, QApplication::activeWindow());
  Prompt().Exec(dialog);
  switch (dialog.Chosen()) {
    case TCrashDialog::Continue: return;
    case TCrashDialog::Restart:
      // The first argument is the program itself, which is passed separately, so mid(1) keeps only
      // the rest. The new process is detached and outlives this one.
      QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
      // _Exit ends the process at once, without destructors, atexit handlers or close events, so
      // no window gets to ask about unsaved changes. It never returns, so this case cannot run on
      // into the next.
      std::_Exit(EXIT_FAILURE);
    case TCrashDialog::Close: std::_Exit(EXIT_FAILURE);
  }
}
