#include "DesktopShell.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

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

class XdgShell final : public IDesktopShell {
 public:
  bool OpenDocument(const QString& path) override {
    return DesktopCanOpen(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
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
  // xdg-open tells of a missing program only on its standard error, after it
  // was started ("no method available", "x-terminal-emulator: not found"):
  // ask the desktop's MIME associations first, and look at the program they
  // name as xdg-open would start it.
  QProcess query;
  query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
  if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
    return true;  // the desktop cannot be asked: let xdg-open try its own ways
  const QString desktopFile = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
  if (desktopFile.isEmpty()) return false;
  const QString entryPath = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFile);
  if (entryPath.isEmpty()) return true;  // named but not found: xdg-open has other ways
  const QMap<QString, QString> entry = DesktopEntry(entryPath);
  const QString tryExec = entry.value(QStringLiteral("TryExec"));
  if (!tryExec.isEmpty() && !OnPath(tryExec)) return false;
  if (!OnPath(ProgramOf(entry.value(QStringLiteral("Exec"))))) return false;
  if (entry.value(QStringLiteral("Terminal")) == QLatin1String("true")) {
    // A window program has no terminal of its own: xdg-open runs the
    // program in $TERMINAL, else in x-terminal-emulator.
    const QString terminal = qEnvironmentVariable("TERMINAL");
    if (!OnPath(terminal.isEmpty() ? QStringLiteral("x-terminal-emulator") : ProgramOf(terminal))) return false;
  }
  return true;
}

IDesktopShell& Desktop() { return g_shell ? *g_shell : g_xdg; }
void SetDesktop(IDesktopShell* shell) { g_shell = shell; }
