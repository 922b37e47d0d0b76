// The desktop shell's check before it opens a file: the program that the
// desktop's MIME associations name must be able to start (xdg-open tells of
// one that cannot only on its standard error, after it was started).
//
// Each case lays out its own XDG folders: a mimeapps.list naming the handler
// of text/plain and the handler's .desktop file.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "DesktopShell.h"

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value)
      : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (m_had)
      qputenv(m_name, m_old);
    else
      qunsetenv(m_name);
  }

 private:
  const char* m_name;
  bool m_had;
  QByteArray m_old;
};

void WriteText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

TEST(DesktopShellCheck, TheHandlerOfTextMustBeAbleToStart) {
  struct Case {
    const char* name;
    QByteArray entry;  // the .desktop file; empty: the desktop names no handler
    bool opens;
  } cases[] = {
      {"no handler", "", false},
      {"a window program", "[Desktop Entry]\nType=Application\nExec=sh %F\n", true},
      {"a program that is not installed",
       "[Desktop Entry]\nType=Application\nExec=no-such-editor-x %F\n", false},
      {"TryExec not installed",
       "[Desktop Entry]\nType=Application\nTryExec=no-such-editor-x\nExec=sh %F\n", false},
      // vim's own entry: it asks for a terminal, and there is none to run it in.
      {"a terminal program without a terminal",
       "[Desktop Entry]\nType=Application\nTryExec=sh\nExec=sh %F\nTerminal=true\n", false},
      {"a terminal program with a terminal",
       "[Desktop Entry]\nType=Application\nExec=sh %F\nTerminal=true\n[Desktop Action "
       "New]\nExec=none\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    const QString config = root.filePath("config"), data = root.filePath("data");
    ScopedEnv configHome("XDG_CONFIG_HOME", config.toUtf8());
    ScopedEnv configDirs("XDG_CONFIG_DIRS", root.filePath("etc").toUtf8());
    ScopedEnv dataHome("XDG_DATA_HOME", data.toUtf8());
    ScopedEnv dataDirs("XDG_DATA_DIRS", root.filePath("share").toUtf8());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");
    // The terminal xdg-open would use: one that exists only in the last case.
    ScopedEnv terminal(
        "TERMINAL",
        QByteArray(c.opens && c.entry.contains("Terminal=true") ? "sh" : "no-such-terminal-x"));
    if (!c.entry.isEmpty()) {
      WriteText(config + "/mimeapps.list",
                "[Default Applications]\ntext/plain=test-editor.desktop\n");
      WriteText(data + "/applications/test-editor.desktop", c.entry);
    }
    EXPECT_EQ(DesktopCanOpenType("text/plain"), c.opens);
  }
}

}  // namespace
