#include "DesktopShell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <optional>

namespace {

// The [Desktop Entry] keys of a .desktop file.
QMap<QString, QString> DesktopEntry(const QString& file) {
  QMap<QString, QString> keys;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
  bool inEntry = false;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.startsWith('[')) {
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    if (inEntry && eq > 0 && !line.startsWith('#')) keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  return keys;
}

// The program of an Exec or TryExec value: its first word.
QString ProgramOf(const QString& exec) {
  const QStringList words = QProcess::splitCommand(exec);
  return words.isEmpty() ? QString() : words.first();
}

bool OnPath(const QString& program) {
  if (program.isEmpty()) return false;
  if (program.contains('/')) return QFileInfo(program).isExecutable();
  return !QStandardPaths::findExecutable(program).isEmpty();
}

// How long the desktop is given to name the program of a MIME type, unless
// a test set its own bound (g_queryLimitMs).
constexpr int kDesktopQueryMs = 5000;
int g_queryLimitMs = 0;
// A test's answers in place of xdg-mime's; empty in the program.
DesktopQueryAnswer g_testQuery;

QStringList DesktopQueryArguments(const QString& mimeType) {
  return {QStringLiteral("query"), QStringLiteral("default"), mimeType};
}

// Whether the program that `xdg-mime query default` answered can start:
// `answer` is its standard output, or nothing when the desktop could not be
// asked (xdg-mime missing, failed or too slow), in which case xdg-open is
// left to try its own ways.
bool HandlerCanStart(const std::optional<QByteArray>& answer) {
  // xdg-open tells of a missing program only on its standard error, after it
  // was started ("no method available", "x-terminal-emulator: not found"):
  // ask the desktop's MIME associations first, and look at the program they
  // name as xdg-open would start it.
  if (!answer) return true;
  const QString desktopFile = QString::fromUtf8(*answer).trimmed();
  if (desktopFile.isEmpty()) return false;
  const QString entryPath =
      QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFile);
  if (entryPath.isEmpty()) return true;  // named but not found: xdg-open has other ways
  const QMap<QString, QString> entry = DesktopEntry(entryPath);
  const QString tryExec = entry.value(QStringLiteral("TryExec"));
  if (!tryExec.isEmpty() && !OnPath(tryExec)) return false;
  if (!OnPath(ProgramOf(entry.value(QStringLiteral("Exec"))))) return false;
  if (entry.value(QStringLiteral("Terminal")) == QLatin1String("true")) {
    // A window program has no terminal of its own: xdg-open runs the
    // program in $TERMINAL, else in x-terminal-emulator.
    const QString terminal = qEnvironmentVariable("TERMINAL");
    if (!OnPath(terminal.isEmpty() ? QStringLiteral("x-terminal-emulator") : ProgramOf(terminal)))
      return false;
  }
  return true;
}

// The `xdg-mime` queries of OpenDocumentLater still running, each with the
// caller to tell. Used on the GUI thread only. A child of the application
// object, so that a query still running when the program ends is killed and
// waited for instead of its process being destroyed while it runs.
class DesktopQueries final : public QObject {
 public:
  // The one instance; made on first use.
  static DesktopQueries& Instance() {
    static QPointer<DesktopQueries> instance;
    if (!instance) instance = new DesktopQueries(QCoreApplication::instance());
    return *instance;
  }
  ~DesktopQueries() override { StopAll(); }

  // Asks which program opens `mimeType`; `done` gets HandlerCanStart's answer.
  void Ask(const QString& mimeType, std::function<void(bool)> done) {
    if (g_testQuery) {
      done(HandlerCanStart(g_testQuery(mimeType)));
      return;
    }
    auto* query = new QProcess(this);
    m_waiting.insert(query, std::move(done));
    // Too slow an answer counts as none; the kill ends in finished().
    auto* limit = new QTimer(query);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, query, [query] { query->kill(); });
    connect(query, &QProcess::finished, this,
            [this, query](int exitCode, QProcess::ExitStatus status) {
              std::optional<QByteArray> answer;
              if (status == QProcess::NormalExit && exitCode == 0)
                answer = query->readAllStandardOutput();
              Finish(query, answer);
            });
    connect(query, &QProcess::errorOccurred, this, [this, query](QProcess::ProcessError error) {
      // Only a process that never ran sends no finished().
      if (error == QProcess::FailedToStart) Finish(query, std::nullopt);
    });
    query->setStandardInputFile(QProcess::nullDevice());
    limit->start(DesktopQueryLimitMs());
    query->start(QStringLiteral("xdg-mime"), DesktopQueryArguments(mimeType));
  }

  void StopAll() {
    const QList<QProcess*> running = m_waiting.keys();
    m_waiting.clear();
    for (QProcess* query : running) {
      query->disconnect(this);
      query->kill();
      query->waitForFinished(-1);
      delete query;
    }
  }

 private:
  explicit DesktopQueries(QObject* parent) : QObject(parent) {}

  void Finish(QProcess* query, const std::optional<QByteArray>& answer) {
    const auto waiting = m_waiting.find(query);
    if (waiting == m_waiting.end()) return;  // told already
    const std::function<void(bool)> done = std::move(waiting.value());
    m_waiting.erase(waiting);
    query->disconnect(this);
    query->deleteLater();  // it has ended (or never started)
    done(HandlerCanStart(answer));
  }

  QHash<QProcess*, std::function<void(bool)>> m_waiting;
};

class XdgShell final : public IDesktopShell {
 public:
  bool OpenDocument(const QString& path) override {
    return DesktopCanOpen(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
  void OpenDocumentLater(const QString& path, std::function<void(bool)> done) override {
    DesktopQueries::Instance().Ask(
        QMimeDatabase().mimeTypeForFile(path).name(), [path, done = std::move(done)](bool canOpen) {
          done(canOpen && QDesktopServices::openUrl(QUrl::fromLocalFile(path)));
        });
  }
  bool EditText(const QString& path) override {
    // $VISUAL or $EDITOR may name a terminal editor; the desktop's handler
    // of plain text is the safer choice for a window program.
    return DesktopCanOpenType(QStringLiteral("text/plain")) &&
           QProcess::startDetached(QStringLiteral("xdg-open"), {path});
  }
  bool SendMail(const QString& subject, const QStringList& attachments) override {
    QStringList args{QStringLiteral("--utf8"), QStringLiteral("--subject"), subject};
    for (const QString& a : attachments) args << QStringLiteral("--attach") << a;
    return QProcess::execute(QStringLiteral("xdg-email"), args) == 0;
  }
};

XdgShell g_xdg;
IDesktopShell* g_shell = nullptr;

}  // namespace

bool DesktopCanOpen(const QString& path) { return DesktopCanOpenType(QMimeDatabase().mimeTypeForFile(path).name()); }

bool DesktopCanOpenType(const QString& mimeType) {
  if (g_testQuery) return HandlerCanStart(g_testQuery(mimeType));
  QProcess query;
  query.setStandardInputFile(QProcess::nullDevice());
  query.start(QStringLiteral("xdg-mime"), DesktopQueryArguments(mimeType));
  std::optional<QByteArray> answer;
  if (query.waitForFinished(DesktopQueryLimitMs())) {
    if (query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0)
      answer = query.readAllStandardOutput();
  } else if (query.state() != QProcess::NotRunning) {
    query.kill();  // not left running when `query` goes
    query.waitForFinished(-1);
  }
  return HandlerCanStart(answer);
}

int DesktopQueryLimitMs() { return g_queryLimitMs > 0 ? g_queryLimitMs : kDesktopQueryMs; }
void TEST_SetDesktopQueryLimitMs(int ms) { g_queryLimitMs = ms; }
void TEST_SetDesktopQuery(DesktopQueryAnswer answer) { g_testQuery = std::move(answer); }

void StopDesktopQueries() { DesktopQueries::Instance().StopAll(); }

IDesktopShell& Desktop() { return g_shell ? *g_shell : g_xdg; }
void SetDesktop(IDesktopShell* shell) { g_shell = shell; }
