// The desktop shell's check before it opens a file: the program that the
// desktop's MIME associations name must be able to start (xdg-open tells of
// one that cannot only on its standard error, after it was started).
//
// Each case lays out its own XDG folders (the handler's .desktop file) and
// gives the desktop's answer to "which program opens text/plain" through the
// shell's test seam, so that the case checks the decision on that answer
// whatever the time xdg-mime would take. One test asks the real xdg-mime,
// with a bound of its own.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <optional>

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

// A case's XDG folders and terminal, set for the life of the object.
class XdgSandbox {
 public:
  explicit XdgSandbox(const QByteArray& terminal)
      : m_config("XDG_CONFIG_HOME", m_root.filePath("config").toUtf8()),
        m_configDirs("XDG_CONFIG_DIRS", m_root.filePath("etc").toUtf8()),
        m_data("XDG_DATA_HOME", m_root.filePath("data").toUtf8()),
        m_dataDirs("XDG_DATA_DIRS", m_root.filePath("share").toUtf8()),
        m_desktop("XDG_CURRENT_DESKTOP", ""),
        m_terminal("TERMINAL", terminal) {}
  QString Config() const { return m_root.filePath("config"); }
  QString Data() const { return m_root.filePath("data"); }

 private:
  QTemporaryDir m_root;
  ScopedEnv m_config, m_configDirs, m_data, m_dataDirs, m_desktop, m_terminal;
};

// The desktop's answers come from the test while it lives.
class ScopedDesktopAnswer {
 public:
  explicit ScopedDesktopAnswer(std::optional<QByteArray> answer) {
    TEST_SetDesktopQuery([answer](const QString& mimeType) {
      EXPECT_EQ(mimeType, "text/plain");
      return answer;
    });
  }
  ~ScopedDesktopAnswer() { TEST_SetDesktopQuery({}); }
};

void WriteText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

TEST(DesktopShellCheck, TheHandlerTheDesktopNamesMustBeAbleToStart) {
  const QByteArray kEditor = "test-editor.desktop\n";  // as xdg-mime prints it
  struct Case {
    const char* name;
    std::optional<QByteArray> answer;  // the desktop's; nothing: not answered in time
    QByteArray entry;                  // test-editor.desktop; empty: no such file
    bool opens;
  } cases[] = {
      {"no handler", QByteArray(""), "", false},
      {"a window program", kEditor, "[Desktop Entry]\nType=Application\nExec=sh %F\n", true},
      {"a program that is not installed", kEditor,
       "[Desktop Entry]\nType=Application\nExec=no-such-editor-x %F\n", false},
      {"TryExec not installed", kEditor,
       "[Desktop Entry]\nType=Application\nTryExec=no-such-editor-x\nExec=sh %F\n", false},
      // vim's own entry: it asks for a terminal, and there is none to run it in.
      {"a terminal program without a terminal", kEditor,
       "[Desktop Entry]\nType=Application\nTryExec=sh\nExec=sh %F\nTerminal=true\n", false},
      {"a terminal program with a terminal", kEditor,
       "[Desktop Entry]\nType=Application\nExec=sh %F\nTerminal=true\n[Desktop Action "
       "New]\nExec=none\n",
       true},
      // xdg-open has ways of its own to find a program: it is left to try.
      {"a handler named without its file", kEditor, "", true},
      // A slow desktop does not keep the user from opening the file: the
      // program tries, and says so when nothing starts.
      {"no answer in time", std::nullopt, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The terminal xdg-open would use: one that exists only in the case
    // that has a terminal.
    XdgSandbox xdg(c.opens && c.entry.contains("Terminal=true") ? "sh" : "no-such-terminal-x");
    if (!c.entry.isEmpty()) WriteText(xdg.Data() + "/applications/test-editor.desktop", c.entry);
    ScopedDesktopAnswer answer(c.answer);
    EXPECT_EQ(DesktopCanOpenType("text/plain"), c.opens);
  }
}

// The desktop's own associations, read by xdg-mime: a program named in
// mimeapps.list opens the file, and none is named without it.
TEST(DesktopShellCheck, TheDesktopsAssociationsAreAskedOf) {
  if (QStandardPaths::findExecutable("xdg-mime").isEmpty()) GTEST_SKIP() << "no xdg-mime";
  // xdg-mime is a shell script that has taken over 5 s on a busy machine:
  // this test gives it two minutes, so that only a desktop that never
  // answers could fail it.
  TEST_SetDesktopQueryLimitMs(120000);
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named in mimeapps.list" : "not named");
    XdgSandbox xdg("no-such-terminal-x");
    WriteText(xdg.Data() + "/applications/test-editor.desktop",
              "[Desktop Entry]\nType=Application\nExec=sh %F\n");
    if (named)
      WriteText(xdg.Config() + "/mimeapps.list",
                "[Default Applications]\ntext/plain=test-editor.desktop\n");
    EXPECT_EQ(DesktopCanOpenType("text/plain"), named);
  }
  TEST_SetDesktopQueryLimitMs(0);
}

}  // namespace
