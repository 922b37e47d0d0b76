// A random walk through the program from a fixed seed, as a valuer's keys
// and clicks: the example valuation open, then keys (letters, digits, Enter,
// Tab, Escape, arrows, F1 to F12, menu keys, Ctrl shortcuts, the context-menu
// key), clicks, right clicks and double clicks, all sent through the window
// system, so a modal window blocks what lies behind it, a popup takes the
// clicks and the keys go to the window that has the focus. File, print and
// page-setup dialogs are cancelled; messages and questions show as real
// boxes that the walk itself answers or closes. The same seed draws the same
// events.
//
// A crash, a sanitizer's report, an abort or a hang (no event for two
// minutes) prints the seed and the last 50 events before the program ends;
// an exception that reaches the crash reporter, or an item editor committed
// to a view it has left, fails the test with the same.

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "../TestSupport.h"
#include "DBDialogFrm.h"
#include "DBMainDat.h"
#include "DesktopShell.h"
#include "Help.h"
#include "Kelvo.h"
#include "ProjFrm.h"
#include "Services.h"

// Set by a sanitizer's runtime when one is linked: called after its report,
// before the process ends.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// ---------------------------------------------------------------------------
// The last events, kept where a signal handler can print them.

constexpr int kKeptEvents = 50;
constexpr size_t kLineBytes = 192;
char g_walkLines[kKeptEvents][kLineBytes];
char g_walkHead[128];
std::atomic<long> g_walkLogged{0};  // events logged in this walk
std::atomic<bool> g_walkActive{false};

void WriteStdErr(const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

// Prints why the walk ends, its seed and its last events, oldest first.
// Async-signal-safe: it only writes what is already formatted.
void PrintLastEvents(const char* why) {
  if (!g_walkActive.load()) return;
  WriteStdErr("\n*** random walk: ");
  WriteStdErr(why);
  WriteStdErr("\n*** ");
  WriteStdErr(g_walkHead);
  WriteStdErr(", the last events (the last one sent is the last line):\n");
  const long logged = g_walkLogged.load();
  for (long i = logged > kKeptEvents ? logged - kKeptEvents : 0; i < logged; ++i) {
    WriteStdErr("    ");
    WriteStdErr(g_walkLines[i % kKeptEvents]);
    WriteStdErr("\n");
  }
}

void OnSanitizerDeath() { PrintLastEvents("the program ended with a sanitizer's report (above)"); }

void OnFatalSignal(int sig) {
  PrintLastEvents(sig == SIGABRT ? "the program aborted" : "the program crashed (fatal signal)");
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The warnings that mean a fault of the program, not of the walk.
QtMessageHandler g_previousHandler = nullptr;
std::mutex g_faultMutex;
QStringList g_qtFaults;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_walkActive.load() && message.contains(QLatin1String("commitData called with an editor that does not belong"))) {
    const std::lock_guard<std::mutex> lock(g_faultMutex);
    g_qtFaults << QStringLiteral("after event %1: %2").arg(g_walkLogged.load()).arg(message);
  }
  if (type == QtFatalMsg) PrintLastEvents("Qt stopped the program");
  if (g_previousHandler) g_previousHandler(type, context, message);
}

// ---------------------------------------------------------------------------
// A hang: no event sent for a while, whatever the program is doing.

class THangWatch final {
 public:
  explicit THangWatch(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { Watch(); }) {}
  ~THangWatch() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  THangWatch(const THangWatch&) = delete;
  THangWatch& operator=(const THangWatch&) = delete;

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    long seen = g_walkLogged.load();
    auto since = std::chrono::steady_clock::now();
    while (!m_stop) {
      m_wake.wait_for(lock, std::chrono::seconds(1));
      const long now = g_walkLogged.load();
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > m_limit) {
        PrintLastEvents("the program hangs: no event could be sent for two minutes");
        std::abort();
      }
    }
  }

  const std::chrono::seconds m_limit;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;  // last: starts once the rest is made
};

// ---------------------------------------------------------------------------
// The walk's prompter and desktop.

// File dialogs are cancelled; print, page-setup and print-preview dialogs
// are cancelled unshown; messages, questions and the program's own dialogs
// show and wait for the walk's keys and clicks.
class TWalkPrompter final : public IPrompter {
 public:
  TWalkPrompter() { SetPrompter(this); }
  ~TWalkPrompter() override { SetPrompter(nullptr); }
  TWalkPrompter(const TWalkPrompter&) = delete;
  TWalkPrompter& operator=(const TWalkPrompter&) = delete;

  QStringList crashReports;  // exceptions that reached the crash reporter
  int cancelled = 0;         // file and print dialogs cancelled
  // The file an open dialog titled so answers with (one inside the walk's
  // own folder); any other open dialog is cancelled.
  QHash<QString, QString> openNames;

  void Message(MsgKind kind, const QString& caption, const QString& text) override {
    m_qt.Message(kind, caption, text);
  }
  Answer Question(const QString& text, bool withCancel, Ask kind) override {
    return m_qt.Question(text, withCancel, kind);
  }
  QString OpenFileName(const QString& title, const QString&, const QString&) override {
    const QString name = openNames.value(title);
    return name.isEmpty() ? Cancel() : name;
  }
  QString SaveFileName(const QString&, const QString&, const QString&, const QString&, const QString&) override {
    return Cancel();
  }
  QString FolderName(const QString&, const QString&) override { return Cancel(); }
  QStringList OpenFileNames(const QString& title, const QString&, const QString&) override {
    const QString name = openNames.value(title);
    if (name.isEmpty()) Cancel();
    return name.isEmpty() ? QStringList() : QStringList{name};
  }
  int Exec(QDialog& dialog) override {
    if (auto* crash = qobject_cast<TCrashDialog*>(&dialog)) {
      crashReports << QStringLiteral("after event %1: %2").arg(g_walkLogged.load()).arg(CrashText(*crash));
      return QDialog::Rejected;  // Continue
    }
    if (qobject_cast<QFileDialog*>(&dialog) || dialog.inherits("QPrintDialog") ||
        dialog.inherits("QPageSetupDialog") || dialog.inherits("QPrintPreviewDialog")) {
      Cancel();
      return QDialog::Rejected;
    }
    return m_qt.Exec(dialog);
  }

 private:
  QString Cancel() {
    ++cancelled;
    return QString();
  }
  static QString CrashText(const QDialog& dialog) {
    QStringList lines;
    for (const QObject* o : dialog.findChildren<QObject*>()) {
      const QVariant text = o->property("plainText");
      if (text.isValid() && !text.toString().isEmpty()) lines << text.toString();
    }
    return lines.join('\n');
  }

  QtPrompter m_qt;
};

// Nothing of the desktop starts: no document viewer, editor, mail program or
// web browser.
class TNoDesktop final : public QObject, public IDesktopShell {
  Q_OBJECT

 public:
  TNoDesktop() {
    SetDesktop(this);
    for (const char* scheme : {"http", "https", "mailto", "file"})
      QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "Refuse");
  }
  ~TNoDesktop() override {
    for (const char* scheme : {"http", "https", "mailto", "file"})
      QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    SetDesktop(nullptr);
  }
  bool OpenDocument(const QString&) override { return false; }
  bool EditText(const QString&) override { return false; }
  bool SendMail(const QString&, const QStringList&) override { return false; }

 public slots:
  void Refuse(const QUrl&) {}
};

// ---------------------------------------------------------------------------
// The walk.

// splitmix64: the same numbers from the same seed on every platform.
class TWalkRandom final {
 public:
  explicit TWalkRandom(quint64 seed) : m_state(seed) {}
  quint64 Next() {
    quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return int(Next() % quint64(n)); }

 private:
  quint64 m_state;
};

struct TWalkKey {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* text;  // what the key types; null: nothing
  const char* name;
};

// The keys and their weights, after the monkey tool's: every letter and
// digit once, Enter, Tab and Escape often, and no key that ends the program
// by itself (Alt+F4, Ctrl+Q, Ctrl+W).
std::vector<TWalkKey> WalkKeys() {
  static const char* const kLetters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                         "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
  static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static const char* const kFunctionNames[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                               "F7", "F8", "F9", "F10", "F11", "F12"};
  std::vector<TWalkKey> keys;
  for (int i = 0; i < 26; ++i) keys.push_back({Qt::Key(Qt::Key_A + i), Qt::NoModifier, kLetters[i], kLetters[i]});
  for (int i = 0; i < 10; ++i) keys.push_back({Qt::Key(Qt::Key_0 + i), Qt::NoModifier, kDigits[i], kDigits[i]});
  const auto times = [&keys](int n, const TWalkKey& k) {
    for (int i = 0; i < n; ++i) keys.push_back(k);
  };
  times(6, {Qt::Key_Return, Qt::NoModifier, "\r", "Return"});
  times(6, {Qt::Key_Tab, Qt::NoModifier, "\t", "Tab"});
  times(2, {Qt::Key_Backtab, Qt::ShiftModifier, nullptr, "shift+Tab"});
  times(5, {Qt::Key_Escape, Qt::NoModifier, "\x1b", "Escape"});
  for (int i = 0; i < 2; ++i) {
    keys.push_back({Qt::Key_Up, Qt::NoModifier, nullptr, "Up"});
    keys.push_back({Qt::Key_Down, Qt::NoModifier, nullptr, "Down"});
    keys.push_back({Qt::Key_Left, Qt::NoModifier, nullptr, "Left"});
    keys.push_back({Qt::Key_Right, Qt::NoModifier, nullptr, "Right"});
  }
  keys.push_back({Qt::Key_Delete, Qt::NoModifier, "\x7f", "Delete"});
  keys.push_back({Qt::Key_Backspace, Qt::NoModifier, "\b", "BackSpace"});
  keys.push_back({Qt::Key_PageUp, Qt::NoModifier, nullptr, "Prior"});
  keys.push_back({Qt::Key_PageDown, Qt::NoModifier, nullptr, "Next"});
  keys.push_back({Qt::Key_Home, Qt::NoModifier, nullptr, "Home"});
  keys.push_back({Qt::Key_End, Qt::NoModifier, nullptr, "End"});
  keys.push_back({Qt::Key_Space, Qt::NoModifier, " ", "space"});
  keys.push_back({Qt::Key_Minus, Qt::NoModifier, "-", "minus"});
  keys.push_back({Qt::Key_Period, Qt::NoModifier, ".", "period"});
  keys.push_back({Qt::Key_Comma, Qt::NoModifier, ",", "comma"});
  keys.push_back({Qt::Key_Slash, Qt::NoModifier, "/", "slash"});
  for (int i = 0; i < 12; ++i) keys.push_back({Qt::Key(Qt::Key_F1 + i), Qt::NoModifier, nullptr, kFunctionNames[i]});
  static const char* const kAltNames[] = {"alt+f", "alt+e", "alt+o", "alt+g", "alt+t",
                                          "alt+r", "alt+w", "alt+c", "alt+h"};
  const Qt::Key altKeys[] = {Qt::Key_F, Qt::Key_E, Qt::Key_O, Qt::Key_G, Qt::Key_T,
                             Qt::Key_R, Qt::Key_W, Qt::Key_C, Qt::Key_H};
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 9; ++i) keys.push_back({altKeys[i], Qt::AltModifier, nullptr, kAltNames[i]});
  const struct {
    Qt::Key key;
    const char* name;
  } ctrl[] = {{Qt::Key_S, "ctrl+s"}, {Qt::Key_N, "ctrl+n"}, {Qt::Key_O, "ctrl+o"}, {Qt::Key_Tab, "ctrl+Tab"},
              {Qt::Key_A, "ctrl+a"}, {Qt::Key_C, "ctrl+c"}, {Qt::Key_V, "ctrl+v"}, {Qt::Key_Z, "ctrl+z"}};
  for (const auto& c : ctrl) keys.push_back({c.key, Qt::ControlModifier, nullptr, c.name});
  keys.push_back({Qt::Key_Insert, Qt::NoModifier, nullptr, "Insert"});
  keys.push_back({Qt::Key_F10, Qt::ShiftModifier, nullptr, "shift+F10"});
  keys.push_back({Qt::Key_Menu, Qt::NoModifier, nullptr, "Menu"});
  return keys;
}

QString WindowName(const QWindow* window) {
  if (!window) return QStringLiteral("(none)");
  const QWidget* widget = QWidget::find(window->winId());
  QString name = widget ? QString::fromLatin1(widget->metaObject()->className()) : QStringLiteral("QWindow");
  if (widget && !widget->objectName().isEmpty()) name += ' ' + widget->objectName();
  if (!window->title().isEmpty()) name += " \"" + window->title().left(40) + '"';
  return name;
}

// Sends `events` events drawn from `seed` into the program. Each step draws
// the same numbers whatever the program shows, so a seed always draws the
// same events; what the window system makes of them (which window takes a
// key, where a click lands) follows what is on show.
class TRandomWalk final : public QObject {
 public:
  TRandomWalk(quint64 seed, int events, TMainForm& main)
      : m_random(seed), m_events(events), m_main(main), m_keys(WalkKeys()) {
    snprintf(g_walkHead, sizeof g_walkHead, "seed %llu, %d events", static_cast<unsigned long long>(seed), events);
  }

  // Sends the events, then closes what they left open (menus, dialogs,
  // messages), and returns.
  void Run() {
    QEventLoop loop;
    m_loop = &loop;
    PostStep();
    loop.exec();
    m_loop = nullptr;
  }

  int WindowsShownAgain() const { return m_shownAgain; }

 private:
  void PostStep() { QMetaObject::invokeMethod(this, &TRandomWalk::Step, Qt::QueuedConnection); }

  // One event. The next one is posted when this one's handling is over, so
  // what the program posted meanwhile (a warning after a refused entry, a
  // deletion) runs first, as between a valuer's keys. When the event starts
  // a nested event loop (a modal dialog, a message, a question) or the
  // program processes events while handling it, the walk goes on in there.
  void Step() {
    if (!m_loop) return;
    if (m_sent >= m_events) {
      WindDown();
      return;
    }
    // Without a window manager nothing shows a closed main window again;
    // the walk does, as the monkey tool starts the program again.
    if (!m_main.isVisible()) {
      m_main.show();
      m_main.activateWindow();
      ++m_shownAgain;
    }
    const int kind = m_random.Below(100);
    const int keyIndex = m_random.Below(int(m_keys.size()));
    const quint64 windowDraw = m_random.Next();
    const double fx = m_random.Below(10000) / 10000.0;
    const double fy = m_random.Below(10000) / 10000.0;
    const bool right = m_random.Below(100) < 15;
    const bool twice = m_random.Below(100) < 10;
    ++m_sent;
    SendThenGoOn([&] {
      if (kind < 25)
        Click(windowDraw, fx, fy, right, twice);
      else if (kind < 29)
        Paste(keyIndex);
      else
        Key(m_keys[size_t(keyIndex)]);
    });
  }

  // What the clipboard can hold when a valuer pastes: text of the program
  // or of another one, a long text, a chart's image, nothing, rich text or
  // links only, and the data a window put there before it was closed.
  enum class TClipboardKind { Text, LongText, Image, Empty, Html, Links, ClosedTextBox, ClosedBrowser, Count };

  // Puts one kind of data on the clipboard, then presses Ctrl+V.
  void Paste(int draw) {
    const auto kind = TClipboardKind(draw % int(TClipboardKind::Count));
    static const char* const kNames[] = {"text", "long text", "image", "nothing", "rich text only",
                                         "links only", "a closed text box's copy", "a closed browser's copy"};
    Log(QStringLiteral("clipboard: %1").arg(QLatin1String(kNames[int(kind)])));
    QClipboard* clipboard = QGuiApplication::clipboard();
    switch (kind) {
      case TClipboardKind::Text: clipboard->setText(QStringLiteral("Walk %1, 12.5%").arg(m_sent)); break;
      case TClipboardKind::LongText: clipboard->setText(QString(4000, QLatin1Char('w')) + "\n1/2/2025\t-3"); break;
      case TClipboardKind::Image: {
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        clipboard->setImage(image);
        break;
      }
      case TClipboardKind::Empty: clipboard->clear(); break;
      case TClipboardKind::Html: {
        auto* data = new QMimeData;  // the clipboard owns it
        data->setHtml(QStringLiteral("<table><tr><td><b>Rent</b></td><td>1,000</td></tr></table>"));
        clipboard->setMimeData(data);
        break;
      }
      case TClipboardKind::Links: {
        auto* data = new QMimeData;
        data->setUrls({QUrl(QStringLiteral("https://example.com/a")), QUrl::fromLocalFile("/tmp/x.val")});
        clipboard->setMimeData(data);
        break;
      }
      case TClipboardKind::ClosedTextBox: {
        auto box = std::make_unique<QPlainTextEdit>();
        box->setPlainText(QStringLiteral("Notes of a window\nsince closed"));
        QTest::keyClick(box.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box.get(), Qt::Key_C, Qt::ControlModifier);
        break;
      }
      case TClipboardKind::ClosedBrowser: {
        auto browser = std::make_unique<QTextBrowser>();
        browser->setHtml(QStringLiteral("<h2>Help</h2><p>A <i>page</i></p><img src=\"none.png\"><ul><li>one</li></ul>"));
        QTest::keyClick(browser.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(browser.get(), Qt::Key_C, Qt::ControlModifier);
        break;
      }
      case TClipboardKind::Count: break;
    }
    Key({Qt::Key_V, Qt::ControlModifier, nullptr, "ctrl+v"});
  }

  // Runs `send`. When it starts a nested event loop, or the program
  // processes events while handling it, the walk goes on in there at once;
  // else the next step is posted once `send` returns.
  void SendThenGoOn(const std::function<void()>& send) {
    QTimer nested;
    bool ranNested = false;
    nested.setSingleShot(true);
    connect(&nested, &QTimer::timeout, this, [this, &ranNested] {
      ranNested = true;
      Step();
    });
    nested.start(0);
    send();
    nested.stop();
    if (!ranNested) PostStep();
  }

  void Log(const QString& event) {
    const long n = g_walkLogged.load();
    const QByteArray line = QStringLiteral("%1 %2").arg(m_sent).arg(event).toUtf8();
    char* slot = g_walkLines[n % kKeptEvents];
    const size_t length = std::min(size_t(line.size()), kLineBytes - 1);
    memcpy(slot, line.constData(), length);
    slot[length] = '\0';
    g_walkLogged.store(n + 1);
    if (m_trace) fprintf(stderr, "%s\n", slot);
  }

  // The window that takes a key: an open popup (it grabs the keyboard), the
  // window with the focus, else a modal window, else the main window.
  QWindow* KeyWindow() const {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup->windowHandle();
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->isVisible()) return focus;
    if (QWidget* modal = QApplication::activeModalWidget()) return modal->windowHandle();
    return m_main.windowHandle();
  }

  void Key(const TWalkKey& k) {
    QPointer<QWindow> window = KeyWindow();
    Log(QStringLiteral("key %1 -> %2").arg(QLatin1String(k.name), WindowName(window)));
    const QString text = k.text ? QString::fromLatin1(k.text) : QString();
    if (!window) return;
    qt_handleKeyEvent(window, QEvent::KeyPress, k.key, k.modifiers, text);
    if (window) qt_handleKeyEvent(window, QEvent::KeyRelease, k.key, k.modifiers, text);
  }

  // A click at a point of one of the windows on show (as a pointer can
  // reach any of them; the window system decides what takes it).
  void Click(quint64 windowDraw, double fx, double fy, bool right, bool twice) {
    QList<QWindow*> shown;
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->isVisible() && w->type() != Qt::ToolTip && w->width() > 20 && w->height() > 10) shown << w;
    if (shown.isEmpty()) {
      Key({Qt::Key_Escape, Qt::NoModifier, "\x1b", "Escape"});
      return;
    }
    QPointer<QWindow> window = shown[int(windowDraw % quint64(shown.size()))];
    const QPointF at(int(fx * window->width()), int(fy * window->height()));
    const Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
    Log(QStringLiteral("click%1%2 %3,%4 in %5")
            .arg(right ? 3 : 1)
            .arg(twice ? "x2" : "")
            .arg(at.x())
            .arg(at.y())
            .arg(WindowName(window)));
    // Far apart in time from the click before, so that only a double
    // click's second press makes a double click.
    m_time += 5000;
    const QPointF global = window->mapToGlobal(at);
    qt_handleMouseEvent(window, at, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, Qt::NoModifier, m_time);
    for (int i = 0; i < (twice ? 2 : 1) && window; ++i) {
      m_time += 20;
      qt_handleMouseEvent(window, at, global, button, button, QEvent::MouseButtonPress, Qt::NoModifier, m_time);
      if (!window) return;
      m_time += 20;
      qt_handleMouseEvent(window, at, global, Qt::NoButton, button, QEvent::MouseButtonRelease, Qt::NoModifier,
                          m_time);
    }
  }

  // After the last event: closes popups, then modal windows, and ends the
  // walk's loop once none is left. A question is answered No (nothing more
  // is saved); a window gets Escape three times, then Cancel (reject), then
  // is closed as a plain dialog, bypassing what its own closing asks.
  void WindDown() {
    if (++m_windDown > 500) {
      PrintLastEvents("the walk could not close the windows it left open");
      std::abort();
    }
    if (QWidget* popup = QApplication::activePopupWidget()) {
      SendThenGoOn([popup] { popup->close(); });
      return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      m_loop->quit();
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    const int tries = box ? ++m_questions[box->text()] : ++m_tries[modal];
    if (box && box->button(QMessageBox::No) && tries <= 2) {
      // No first; asked again (No kept a window open), Yes.
      const QMessageBox::StandardButton answer = tries == 1 ? QMessageBox::No : QMessageBox::Yes;
      Log(QStringLiteral("%1 in %2").arg(tries == 1 ? "No" : "Yes", WindowName(modal->windowHandle())));
      SendThenGoOn([box, answer] { box->button(answer)->click(); });
    } else if (tries <= 3) {
      SendThenGoOn([this] { Key({Qt::Key_Escape, Qt::NoModifier, "\x1b", "Escape (closing)"}); });
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      Log(QStringLiteral("closing %1").arg(WindowName(modal->windowHandle())));
      if (tries == 4)
        SendThenGoOn([dialog] { dialog->reject(); });
      else
        SendThenGoOn([dialog] { dialog->QDialog::done(QDialog::Rejected); });
    } else {
      Log(QStringLiteral("closing %1").arg(WindowName(modal->windowHandle())));
      SendThenGoOn([modal] { modal->close(); });
    }
  }

  TWalkRandom m_random;
  const int m_events;
  TMainForm& m_main;
  const std::vector<TWalkKey> m_keys;
  QEventLoop* m_loop = nullptr;
  int m_sent = 0;
  int m_windDown = 0;  // steps since the last event
  QHash<const QWidget*, int> m_tries;  // steps to close each modal window
  QHash<QString, int> m_questions;     // each question's answers
  int m_shownAgain = 0;
  int m_time = 1000;  // the events' time stamps, in ms
  // KELVO_WALK_TRACE=1 prints every event as it is sent.
  const bool m_trace = qEnvironmentVariableIntValue("KELVO_WALK_TRACE") != 0;
};

// ---------------------------------------------------------------------------
// The test.

// The delivered reports and charts beside the sandbox's program, so that
// the walk reaches their windows too, and the example valuation in its
// documents; answers the example's path.
QString CopyProgramFiles(const Sandbox& sandbox) {
  const QString source = qEnvironmentVariable("KELVO_SOURCE_DIR") + '/';
  for (const char* folder : {"reports", "charts"}) {
    const QString from = source + folder + '/';
    const QString to = sandbox.ProgramFolder() + folder + '/';
    QDir().mkpath(to);
    for (const QString& f : QDir(from).entryList(QDir::Files)) QFile::copy(from + f, to + f);
  }
  const QString valuation = sandbox.Path("home/Documents/example.val");
  EXPECT_TRUE(QFile::copy(source + "data/example.val", valuation));
  help::SetFolder(source + "help/");
  return valuation;
}

class RandomWalk : public ProgramTest, public ::testing::WithParamInterface<quint64> {
 protected:
  void SetUp() override {
    m_valuation = CopyProgramFiles(m_sandbox);
    ResetEngineOptions();
    Start();
    m_main->resize(1280, 960);
    m_main->show();
    m_main->activateWindow();
    m_main->OpenFile(m_valuation);
    ASSERT_NE(m_main->GetActiveProjectForm(), nullptr);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    QApplication::setQuitOnLastWindowClosed(true);
    // The documents go without their close question.
    for (TProjectForm* f : m_main->ProjectForms()) f->SetModified(false);
    ProgramTest::TearDown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    help::SetFolder(QString());
    ResetEngineOptions();
  }

  QString m_valuation;
};

// Walks `events` events from `seed` through the program behind `main`,
// then fails the test on what the walk saw (exceptions that reached the crash
// reporter, faults Qt warned of). A crash, an abort or a sanitizer's report
// ends the process with the seed and the last events. `openNames`: the
// files open dialogs answer with, by title.
void WalkAndCheck(quint64 seed, int events, TMainForm& main, const QHash<QString, QString>& openNames = {}) {
  // The fixture's scripted prompter gives way to the walk's.
  TWalkPrompter prompter;
  prompter.openNames = openNames;
  TNoDesktop desktop;
  g_walkLogged.store(0);
  {
    const std::lock_guard<std::mutex> lock(g_faultMutex);
    g_qtFaults.clear();
  }
  g_walkActive.store(true);
  g_previousHandler = qInstallMessageHandler(OnQtMessage);
  const bool sanitized = __sanitizer_set_death_callback != nullptr;
  if (sanitized) __sanitizer_set_death_callback(OnSanitizerDeath);
  // A sanitizer reports fatal signals itself (and then calls the callback);
  // an abort it leaves alone.
  std::vector<std::pair<int, void (*)(int)>> previous;
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    if (sig == SIGABRT || !sanitized) previous.emplace_back(sig, std::signal(sig, OnFatalSignal));

  {
    THangWatch watch(std::chrono::seconds(120));
    TRandomWalk walk(seed, events, main);
    walk.Run();
  }

  for (const auto& [sig, handler] : previous) std::signal(sig, handler);
  if (sanitized) __sanitizer_set_death_callback(nullptr);
  qInstallMessageHandler(g_previousHandler);
  g_walkActive.store(false);

  QString last;
  for (long i = std::max(0L, g_walkLogged.load() - kKeptEvents); i < g_walkLogged.load(); ++i)
    last += QStringLiteral("    ") + QString::fromUtf8(g_walkLines[i % kKeptEvents]) + '\n';
  EXPECT_TRUE(prompter.crashReports.isEmpty())
      << g_walkHead << ": an exception reached the crash reporter:\n"
      << prompter.crashReports.join("\n").toStdString() << "\nlast events:\n"
      << last.toStdString();
  const std::lock_guard<std::mutex> lock(g_faultMutex);
  EXPECT_TRUE(g_qtFaults.isEmpty()) << g_walkHead << ":\n"
                                    << g_qtFaults.join("\n").toStdString() << "\nlast events:\n"
                                    << last.toStdString();
}

TEST_P(RandomWalk, NoCrashHangOrAbort) { WalkAndCheck(GetParam(), 2000, *m_main); }

INSTANTIATE_TEST_SUITE_P(Seeds, RandomWalk, ::testing::Values(4711u, 1u, 2u, 3u, 99u));

// The walk in database mode: the embedded database with three properties
// (the last one with two revisions), ADMIN logged in with every right, and
// the first property opened from the property browser. The walk reaches the
// browser, analysis, cash flow, administration and the imports, which read
// a CSV file (even seeds) or a PISCES file (odd seeds) of the walk's own
// folder, as does Open External File; every other file dialog, and so
// every one that would write, is cancelled.
class DatabaseWalk : public ProgramTest, public ::testing::WithParamInterface<quint64> {
 protected:
  void SetUp() override {
    const QString valuation = CopyProgramFiles(m_sandbox);
    const QString fixtures = qEnvironmentVariable("KELVO_SOURCE_DIR") + "/source/dravik/database/tests/fixtures/";
    const QString imports = m_sandbox.Path("home/Documents/imports/");
    QDir().mkpath(imports);
    for (const char* f : {"two_blocks.csv", "CSVImport.map", "two_properties_15.pie"})
      ASSERT_TRUE(QFile::copy(fixtures + f, imports + f)) << f;
    m_openNames.insert(QStringLiteral("Import"),
                       imports + (GetParam() % 2 == 0 ? "two_blocks.csv" : "two_properties_15.pie"));
    m_openNames.insert(QStringLiteral("Open External File"), valuation);
    ResetEngineOptions();
    Start();
    m_browser = std::make_unique<TDBDialogForm>(*MainData);
    DBDialogForm = m_browser.get();
    m_main->resize(1280, 960);
    m_main->show();
    m_main->activateWindow();
    m_main->SetMode(true);
    ASSERT_TRUE(MainData->Connect());
    MainData->CreateDatabase();
    ASSERT_TRUE(MainData->OpenTables());
    MainData->UserName = QStringLiteral("ADMIN");
    MainData->SavePriority = 1;
    MainData->DeletePriority = 1;
    MainData->Admin = true;
    TKelvo kelvo;
    ASSERT_TRUE(kelvo.LoadFromFile(valuation));
    int valuationID = 0;
    int propertyID = 0;
    for (const char* name : {"Market House", "Dock Yard", "Quay Side"})
      ASSERT_TRUE(MainData->SaveAsNewProperty(QLatin1String(name), QStringLiteral("N-%1").arg(name[0]), true, kelvo,
                                              3, &valuationID, &propertyID));
    ASSERT_TRUE(MainData->SaveNewRevision(propertyID, &valuationID, kelvo, true, 3));
    // Open, as the user opens a property: the browser, then Open on its
    // first row.
    m_prompt.dialogs.push_back([](QDialog& d) {
      auto& browser = dynamic_cast<TDBDialogForm&>(d);
      browser.show();
      QTest::mouseClick(browser.btnOpen, Qt::LeftButton);
      browser.hide();
      return browser.result();
    });
    m_main->Action("DBFileOpen")->trigger();
    ASSERT_NE(m_main->GetActiveProjectForm(), nullptr);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    QApplication::setQuitOnLastWindowClosed(true);
    for (TProjectForm* f : m_main->ProjectForms()) f->SetModified(false);
    // As the program ends: the windows, the browser, then the data.
    m_main.reset();
    MainForm = nullptr;
    DBDialogForm = nullptr;
    m_browser.reset();
    ProgramTest::TearDown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    help::SetFolder(QString());
    ResetEngineOptions();
  }

  std::unique_ptr<TDBDialogForm> m_browser;
  QHash<QString, QString> m_openNames;
};

TEST_P(DatabaseWalk, NoCrashHangOrAbort) { WalkAndCheck(GetParam(), 3000, *m_main, m_openNames); }

// Each seed runs as a test of its own (see source/CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(Seeds, DatabaseWalk, ::testing::Values(11u, 12u, 13u, 100u, 14u, 145u));

}  // namespace

#include "randomwalk_test.moc"
