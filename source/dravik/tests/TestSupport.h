// Shared helpers of the program's widget tests: the application object, a
// scripted prompter, a sandbox with its own home, XDG folders and temporary
// path, and a fixture running the program's start-up data and main window in
// that sandbox.

#ifndef DRAVIK_TESTS_TESTSUPPORT_H
#define DRAVIK_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "CrashReporter.h"
#include "FileUtil.h"
#include "KelvoDLL.h"
#include "KelvoOpt.h"
#include "MainFrm.h"
#include "Prompter.h"
#include "Services.h"
#include "StartupDat.h"

// Renders `w` on white into "screenshots/<name>.png" below the working
// folder (the tests run in build/tests); false when the file is not written.
inline bool SavePicture(QWidget& w, const QString& name) {
  QDir().mkpath(QStringLiteral("screenshots"));
  QCoreApplication::processEvents();
  QImage image(w.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  w.render(&image);
  return image.save("screenshots/" + name + ".png");
}

// The same, as a test expectation.
inline void Screenshot(QWidget& w, const QString& name) {
  EXPECT_TRUE(SavePicture(w, name)) << name.toStdString();
}

// The application object lives for the whole test program.
class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "dravik_test";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<TKelvoApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvo Tessivar"));
  }
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<TKelvoApplication> m_app;
};

inline ::testing::Environment* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The questions of the program whose Yes deletes or overwrites stored data,
// or discards or replaces what the user typed: each must be asked as
// destructive, so that its default button is No.
struct TDestructiveQuestion {
  enum Match { Whole, Start, Inside };
  const char* text;
  Match match;
};
inline const TDestructiveQuestion kDestructiveQuestions[] = {
    // Database administration: the database, groups, users, active revisions.
    {"ALL data will be lost!  Are you sure you want to delete the database selected?", TDestructiveQuestion::Whole},
    {"ALL data will be lost! Absolutely sure?", TDestructiveQuestion::Whole},
    {"Delete group?", TDestructiveQuestion::Whole},
    {"Delete user?", TDestructiveQuestion::Whole},
    {"Are you sure?", TDestructiveQuestion::Whole},  // reset the active revisions
    {"This database was made by an earlier version of Kelvo Tessivar. Upgrade it now?",
     TDestructiveQuestion::Start},
    // The property browser and the saving of revisions.
    {"Delete revision?", TDestructiveQuestion::Whole},
    {"This is the active revision.  Are you sure you want to delete?", TDestructiveQuestion::Whole},
    {"Revalue revision?", TDestructiveQuestion::Whole},
    {"Make this valuation the active revision?", TDestructiveQuestion::Whole},
    {". Replace it with what could be read? The rest of the stored valuation is then lost.",
     TDestructiveQuestion::Inside},
    // The document window, its editors and its tools.
    {"Are you sure you want to delete \"", TDestructiveQuestion::Inside},  // a record
    {"Delete tenant?", TDestructiveQuestion::Whole},
    {"Lose any changes to tenant?", TDestructiveQuestion::Whole},
    {"Update ERV?", TDestructiveQuestion::Whole},
    {"This will update valuation to use a single yield of ", TDestructiveQuestion::Start},
    {"This will update DCF to use ", TDestructiveQuestion::Start},
    {"Update relet dates in all opened valuations?", TDestructiveQuestion::Whole},
    {"Restore default file locations?", TDestructiveQuestion::Whole},
    {"Delete series?", TDestructiveQuestion::Whole},
    {"Clear chart?", TDestructiveQuestion::Whole},
    {"Are you sure you want to remove all valuations from selection?", TDestructiveQuestion::Whole},
    {" already exists.\nDo you want to replace it?", TDestructiveQuestion::Inside},  // a typed file name
    // A database server's certificate seen for the first time.
    {"\n\nTrust this database server?", TDestructiveQuestion::Inside},
};

inline bool IsDestructiveQuestion(const QString& text) {
  for (const TDestructiveQuestion& q : kDestructiveQuestions) {
    const QString t = QString::fromUtf8(q.text);
    switch (q.match) {
      case TDestructiveQuestion::Whole: if (text == t) return true; break;
      case TDestructiveQuestion::Start: if (text.startsWith(t)) return true; break;
      case TDestructiveQuestion::Inside: if (text.contains(t)) return true; break;
    }
  }
  return false;
}

// Answers every prompt from queues; records what was shown. An unexpected
// prompt fails the test and answers as if cancelled.
class ScriptedPrompter final : public IPrompter {
 public:
  struct Shown {
    MsgKind kind;
    QString caption;
    QString text;
  };
  std::vector<Shown> messages;
  QStringList questions;
  std::vector<Ask> questionKinds;  // of `questions`, in order
  QStringList dialogTitles;
  QStringList filters;  // of the file dialogs, in the pipe form the program passes
  std::deque<Answer> answers;
  std::deque<QString> openNames;
  std::deque<QString> saveNames;
  std::deque<QString> folderNames;
  std::deque<std::function<int(QDialog&)>> dialogs;
  std::function<void()> whileFileDialog;  // runs while a file dialog would be open
  // Messages show as the program shows them: a real message box that takes
  // the focus from the window behind and runs its own event loop, closed as
  // soon as it has the focus. What that focus change and loop set off in the
  // window behind (a cell editor closed under a commit, a box read again)
  // happens as it would for the user.
  bool modalMessages = false;

  ScriptedPrompter() { SetPrompter(this); }
  ~ScriptedPrompter() override { SetPrompter(nullptr); }

  void Message(MsgKind kind, const QString& caption, const QString& text) override {
    messages.push_back({kind, caption, text});
    if (modalMessages) ShowAndClose(kind, caption, text);
  }
  using IPrompter::Question;
  Answer Question(const QString& text, bool withCancel, Ask kind) override {
    questions << text;
    questionKinds.push_back(kind);
    // Every question whose Yes deletes, overwrites or discards data is asked
    // as destructive (No its default button), and no other is; the question
    // about unsaved work on closing has a kind of its own, always with Cancel.
    if (kind == Ask::UnsavedWork)
      EXPECT_TRUE(withCancel) << "unsaved work asked without Cancel: " << text.toStdString();
    else
      EXPECT_EQ(kind, IsDestructiveQuestion(text) ? Ask::Destructive : Ask::Ordinary)
          << "asked as " << (kind == Ask::Destructive ? "destructive" : "ordinary") << ": " << text.toStdString();
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return withCancel ? Answer::Cancel : Answer::No;
    }
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  QString OpenFileName(const QString& title, const QString&, const QString& filter) override {
    dialogTitles << title;
    filters << filter;
    if (whileFileDialog) whileFileDialog();
    return Pop(openNames, title);
  }
  QString SaveFileName(const QString& title, const QString&, const QString&, const QString& filter,
                       const QString&) override {
    dialogTitles << title;
    filters << filter;
    if (whileFileDialog) whileFileDialog();
    return Pop(saveNames, title);
  }
  QString FolderName(const QString& title, const QString&) override {
    dialogTitles << title;
    return Pop(folderNames, title);
  }
  int Exec(QDialog& dialog) override {
    dialogTitles << dialog.windowTitle();
    if (dialogs.empty()) {
      ADD_FAILURE() << "unexpected dialog: " << dialog.windowTitle().toStdString();
      return QDialog::Rejected;
    }
    auto handler = std::move(dialogs.front());
    dialogs.pop_front();
    return handler(dialog);
  }

  QStringList MessageTexts() const {
    QStringList out;
    for (const Shown& s : messages) out << s.text;
    return out;
  }

 private:
  // Closes each message box once its button has the focus; a box that never
  // gets it (no window activation) fails the test instead of waiting forever.
  class TMessageBoxCloser final : public QObject {
   public:
    TMessageBoxCloser() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* w = qobject_cast<QWidget*>(watched);
      auto* box = w ? qobject_cast<QMessageBox*>(w->window()) : nullptr;
      if (!box) return false;
      if (event->type() == QEvent::FocusIn)
        QMetaObject::invokeMethod(box, [box] { box->done(QMessageBox::Ok); }, Qt::QueuedConnection);
      if (event->type() == QEvent::Show && w == box)
        QTimer::singleShot(30000, box, [box] {
          ADD_FAILURE() << "the message box never had the focus: " << box->text().toStdString();
          box->done(QMessageBox::Ok);
        });
      return false;
    }
  };
  static void ShowAndClose(MsgKind kind, const QString& caption, const QString& text) {
    TMessageBoxCloser closer;
    QtPrompter().Message(kind, caption, text);
  }

  static QString Pop(std::deque<QString>& q, const QString& title) {
    if (q.empty()) {
      ADD_FAILURE() << "unexpected file dialog: " << title.toStdString();
      return QString();
    }
    QString s = q.front();
    q.pop_front();
    return s;
  }
};

// While one lives, the program's own (Qt) prompter is in use and every
// question box it shows is answered by one press of Return, as by a user who
// presses Return at once; `defaults` records each box's default button. The
// prompter in use before comes back when it goes.
class TReturnAnswers final : public QObject {
 public:
  TReturnAnswers() : m_previous(&Prompt()) {
    SetPrompter(nullptr);
    qApp->installEventFilter(this);
  }
  ~TReturnAnswers() override {
    qApp->removeEventFilter(this);
    SetPrompter(m_previous);
  }
  TReturnAnswers(const TReturnAnswers&) = delete;
  TReturnAnswers& operator=(const TReturnAnswers&) = delete;

  std::vector<QMessageBox::StandardButton> defaults;
  std::vector<QMessageBox::StandardButtons> buttons;  // of each box

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box || event->type() != QEvent::Show) return false;
    defaults.push_back(box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton);
    buttons.push_back(box->standardButtons());
    // Pressed once the box's own loop runs, on the widget with its focus.
    QMetaObject::invokeMethod(
        box,
        [box] {
          QWidget* target = box->focusWidget() ? box->focusWidget() : box;
          QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
          QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
          QCoreApplication::sendEvent(target, &press);
          if (box->isVisible()) QCoreApplication::sendEvent(target, &release);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  IPrompter* m_previous;
};

// A private home: program folder, XDG folders and temporary path below one
// temporary folder.
class Sandbox {
 public:
  Sandbox() {
    kelvo::ForceDirectories(ProgramFolder());
    kelvo::ForceDirectories(Path("home/Documents"));
  }
  QString Path(const QString& rel) const { return m_dir.filePath(rel); }
  QString ProgramFolder() const { return Path("bin/"); }

  TStartupEnvironment Environment() const {
    TStartupEnvironment env;
    env.programPath = ProgramFolder() + "dravik";
    env.folders.home = Path("home");
    env.folders.tempPath = Path("tmp");
    env.folders.documents = Path("home/Documents");
    env.detectNetwork = false;
    env.showSplash = false;
    kelvo::ForceDirectories(env.folders.tempPath);
    return env;
  }

 private:
  QTemporaryDir m_dir;
};

// A test of the running program: a sandbox, a scripted prompter, and the
// start-up data, main data and main window made over that sandbox (the
// globals point at them while they live).
class ProgramTest : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // The start-up data for `env`.
  void Prepare(const TStartupEnvironment& env) {
    m_startup = std::make_unique<TStartupData>(env);
    StartupData = m_startup.get();
  }
  // The main data and main window over the prepared start-up data.
  void MakeWindows() {
    m_mainData = std::make_unique<TMainData>(MainDataSettings(*m_startup));
    MainData = m_mainData.get();
    m_main = std::make_unique<TMainForm>();
    MainForm = m_main.get();
  }
  // Prepares the sandbox's environment and makes the windows.
  void Start() {
    Prepare(m_sandbox.Environment());
    MakeWindows();
  }
  // Closes the window and drops the data, newest first.
  void Stop() {
    m_main.reset();
    MainForm = nullptr;
    m_mainData.reset();
    MainData = nullptr;
    m_startup.reset();
    StartupData = nullptr;
  }
  // The engine's options object is process-wide: back to its defaults.
  static void ResetEngineOptions() {
    QTemporaryDir empty;
    TKelvoOptions(empty.path(), Defaults()).LoadOptions();
  }

  Sandbox m_sandbox;
  ScriptedPrompter m_prompt;
  std::unique_ptr<TStartupData> m_startup;
  std::unique_ptr<TMainData> m_mainData;
  std::unique_ptr<TMainForm> m_main;
};

#endif  // DRAVIK_TESTS_TESTSUPPORT_H
