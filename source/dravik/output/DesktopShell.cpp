#include "DesktopShell.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QProcess>
#include <QUrl>

namespace {

class XdgShell final : public IDesktopShell {
 public:
  bool OpenDocument(const QString& path) override {
    // xdg-open tells of a missing program only on its standard error, after
    // it was started: ask the desktop's MIME associations first.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QMimeDatabase().mimeTypeForFile(path).name()});
    if (query.waitForFinished(5000) && query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
        query.readAllStandardOutput().trimmed().isEmpty())
      return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
  bool EditText(const QString& path) override {
    // $VISUAL or $EDITOR may name a terminal editor; the desktop's handler
    // of plain text is the safer choice for a window program.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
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

IDesktopShell& Desktop() { return g_shell ? *g_shell : g_xdg; }
void SetDesktop(IDesktopShell* shell) { g_shell = shell; }
