// The help: the pages delivered in help/ (every link and anchor resolves,
// every page is reached from the contents, every window of the topic table
// has its page), and the help window opened by Help > Contents, by F1 in
// each window and by the Help buttons, also above a modal dialog and from a
// message the help window owns.

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTextBrowser>
#include <QTreeWidget>
#include <functional>

#include "GoalSeekDCFFrm.h"
#include "GoalSeekTradFrm.h"
#include "Help.h"
#include "HelpFrm.h"
#include "Kelvo.h"
#include "ProjFrm.h"
#include "SensFrm.h"
#include "SysOpFrm.h"
#include "TestSupport.h"
#include "CapTypeFrm.h"
#include "CostFrm.h"
#include "LeaseFrm.h"
#include "OptFrm.h"
#include "PropFrm.h"
#include "TenFrm.h"
#include "TenantScheduleFrm.h"

namespace {

QString HelpSource() { return qEnvironmentVariable("KELVO_SOURCE_DIR") + "/help/"; }

QString ReadPage(const QString& file) {
  QFile f(HelpSource() + file);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// The targets of the page's href and src attributes.
QStringList LinksOf(const QString& html) {
  static const QRegularExpression link(QStringLiteral("(?:href|src)\\s*=\\s*\"([^\"]*)\""));
  QStringList out;
  for (auto it = link.globalMatch(html); it.hasNext();) out << it.next().captured(1);
  return out;
}

bool HasAnchor(const QString& html, const QString& anchor) {
  return html.contains("id=\"" + anchor + "\"") || html.contains("name=\"" + anchor + "\"");
}

// A key pressed and released in `w`, as typed.
void KeyClick(QWidget* w, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

bool IsExternal(const QString& link) {
  return link.startsWith("http://") || link.startsWith("https://") || link.startsWith("mailto:");
}

// Why `link` (from `page`) does not resolve; empty when it does.
QString Broken(const QString& page, const QString& link) {
  const QString file = link.section('#', 0, 0).isEmpty() ? page : link.section('#', 0, 0);
  const QString anchor = link.contains('#') ? link.section('#', 1) : QString();
  if (file.contains('/') || file.contains('\\')) return page + ": " + link + " leaves the help folder";
  if (!QFileInfo(HelpSource() + file).isFile()) return page + ": " + link + " has no file";
  if (!anchor.isEmpty() && !HasAnchor(ReadPage(file), anchor)) return page + ": " + link + " has no such anchor";
  return QString();
}

TEST(HelpPages, EveryLinkResolvesAndEveryPageIsReachedFromTheContents) {
  const QStringList pages = QDir(HelpSource()).entryList({"*.html"}, QDir::Files);
  ASSERT_TRUE(pages.contains(QLatin1String(help::kContents))) << HelpSource().toStdString();
  QStringList broken;
  for (const QString& page : pages) {
    const QString html = ReadPage(page);
    if (!html.contains("<title>") || html.contains("<title></title>")) broken << page + ": no title";
    for (const QString& link : LinksOf(html))
      if (!IsExternal(link))
        if (const QString why = Broken(page, link); !why.isEmpty()) broken << why;
  }
  EXPECT_TRUE(broken.isEmpty()) << broken.join('\n').toStdString();

  // Every page can be reached by links from the contents.
  QSet<QString> reached{QLatin1String(help::kContents)};
  QStringList queue{QLatin1String(help::kContents)};
  while (!queue.isEmpty()) {
    const QString page = queue.takeFirst();
    for (const QString& link : LinksOf(ReadPage(page))) {
      const QString file = link.section('#', 0, 0);
      if (IsExternal(link) || !file.endsWith(".html") || reached.contains(file)) continue;
      reached.insert(file);
      queue << file;
    }
  }
  for (const QString& page : pages) EXPECT_TRUE(reached.contains(page)) << page.toStdString() << " is not linked";
}

TEST(HelpPages, EveryWindowOfTheTopicTableHasItsPage) {
  QStringList broken;
  for (const QString& topic : help::TableTopics())
    if (const QString why = Broken("topic table", topic); !why.isEmpty()) broken << why;
  EXPECT_TRUE(broken.isEmpty()) << broken.join('\n').toStdString();
}

class HelpWindow : public ProgramTest {
 protected:
  void SetUp() override {
    Start();
    help::SetFolder(HelpSource());
    m_main->resize(1000, 700);
    m_main->show();
    m_main->activateWindow();
  }
  void TearDown() override {
    if (THelpForm* h = Shown()) delete h;
    help::SetFolder(QString());
    ProgramTest::TearDown();
  }

  // The help window on show, or null.
  static THelpForm* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* h = qobject_cast<THelpForm*>(w); h && h->isVisible()) return h;
    return nullptr;
  }
  // The topic on show after F1 in the focused widget of `window`.
  static QString F1In(QWidget* window) {
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    KeyClick(target, Qt::Key_F1);
    THelpForm* h = Shown();
    if (!h) return QStringLiteral("(no help window)");
    const QString fragment = h->Browser()->source().fragment();
    return h->CurrentTopic() + (fragment.isEmpty() ? QString() : "#" + fragment);
  }
  TProjectForm* NewDocument() {
    m_main->Action("FileNew")->trigger();
    return m_main->GetActiveProjectForm();
  }
};

TEST_F(HelpWindow, ContentsFromTheMenu) {
  m_main->Action("HelpContents")->trigger();
  THelpForm* h = Shown();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->CurrentTopic(), "index.html");
  EXPECT_TRUE(h->Browser()->toPlainText().contains("Kelvo Tessivar Help"));
  EXPECT_TRUE(m_prompt.messages.empty());
  Screenshot(*h, "help-contents");
  // Following a link keeps the window, and Contents comes back.
  h->Browser()->setSource(QUrl::fromLocalFile(HelpSource() + "tenant.html"));
  EXPECT_EQ(h->CurrentTopic(), "tenant.html");
  h->findChild<QPushButton*>("HelpContents")->click();
  EXPECT_EQ(h->CurrentTopic(), "index.html");
}

TEST_F(HelpWindow, MissingPageIsNamedInTheWindow) {
  help::ShowTopic(m_main.get(), "no-such-page.html");
  ASSERT_NE(Shown(), nullptr);
  EXPECT_TRUE(Shown()->Browser()->toPlainText().contains("no-such-page.html"));
}

TEST_F(HelpWindow, F1InEachWindowOpensItsTopic) {
  EXPECT_EQ(F1In(m_main.get()), "main-window.html");
  TProjectForm* doc = NewDocument();
  ASSERT_NE(doc, nullptr);
  doc->Tree()->setFocus();
  EXPECT_EQ(F1In(m_main.get()), "document-window.html");

  TKelvo* k = &doc->GetKelvo();
  const struct {
    const char* topic;
    std::function<QDialog*()> make;
  } windows[] = {
      {"property.html", [&] { return new TPropertyForm(k, doc); }},
      {"tenant.html", [&] { return new TTenantForm(k, doc); }},
      {"captype.html", [&] { return new TCaptypeForm(k, doc); }},
      {"cost.html", [&] { return new TCostForm(k, doc); }},
      {"lease.html", [&] { return new TLeaseForm(k, doc); }},
      {"options.html", [&] { return new TOptionsForm(k, doc); }},
      {"tenant-schedule.html", [&] { return new TTenantScheduleForm(k, doc); }},
      {"goal-seek-traditional.html", [&] { return new TGSTradForm(k, doc); }},
      {"goal-seek-dcf.html", [&] { return new TGSDCFForm(k, doc); }},
      {"sensitivity.html", [&] { return new TSensForm(k, doc); }},
      {"system-options.html", [&] { return new TSystemOptionsForm(m_main.get()); }},
  };
  for (const auto& w : windows) {
    std::unique_ptr<QDialog> dialog(w.make());
    dialog->show();
    dialog->activateWindow();
    EXPECT_EQ(F1In(dialog.get()), w.topic) << dialog->objectName().toStdString();
  }
}

TEST_F(HelpWindow, HelpButtonsAndF1WorkAboveAModalDialog) {
  TProjectForm* doc = NewDocument();
  ASSERT_NE(doc, nullptr);
  TGSDCFForm seek(&doc->GetKelvo(), doc);
  seek.setWindowModality(Qt::ApplicationModal);
  seek.show();
  seek.activateWindow();
  QCoreApplication::processEvents();
  QPushButton* button = nullptr;
  for (QDialogButtonBox* box : seek.findChildren<QDialogButtonBox*>())
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == QDialogButtonBox::HelpRole) button = qobject_cast<QPushButton*>(b);
  ASSERT_NE(button, nullptr);
  QWidget* before = QApplication::focusWidget();
  ASSERT_NE(before, nullptr);
  button->click();
  QCoreApplication::processEvents();  // the desktop's activation
  THelpForm* h = Shown();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->CurrentTopic(), "goal-seek-dcf.html");
  // The modal dialog does not block the help window: it takes the keys.
  EXPECT_EQ(QApplication::activeWindow(), h);
  EXPECT_EQ(QApplication::focusWidget(), h->Browser());
  // Escape closes it, and the dialog has the keys again.
  KeyClick(h->Browser(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Shown(), nullptr);
  EXPECT_EQ(QApplication::activeWindow(), &seek);
  EXPECT_EQ(QApplication::focusWidget(), before);
}

// A message that comes up while the help window has the keys belongs to the
// help window; F1 in it used to move the help window by deleting it, and the
// message with it while the message still ran.
TEST_F(HelpWindow, F1InAMessageOwnedByTheHelpWindowKeepsBoth) {
  m_main->Action("HelpContents")->trigger();
  QCoreApplication::processEvents();  // the desktop's activation
  const QPointer<THelpForm> h = Shown();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(QApplication::activeWindow(), h.data());

  // In the message: F1, then OK once F1 is handled.
  class TF1ThenOk final : public QObject {
   public:
    TF1ThenOk() { qApp->installEventFilter(this); }
    QPointer<QMessageBox> box;
    QPointer<QWidget> boxOwner;
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* w = qobject_cast<QWidget*>(watched);
      auto* shown = w ? qobject_cast<QMessageBox*>(w->window()) : nullptr;
      if (!shown || box || event->type() != QEvent::FocusIn) return false;
      box = shown;
      boxOwner = shown->parentWidget();
      QMetaObject::invokeMethod(
          shown,
          [this] {
            KeyClick(box->focusWidget() ? box->focusWidget() : box.data(), Qt::Key_F1);
            if (box) box->done(QMessageBox::Ok);
          },
          Qt::QueuedConnection);
      return false;
    }
  } script;
  QtPrompter().Message(MsgKind::Information, QString(), QStringLiteral("No errors found."));
  EXPECT_EQ(script.boxOwner.data(), h.data());
  EXPECT_TRUE(script.box.isNull());  // closed by its OK, gone with its scope
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->isVisible());
  EXPECT_EQ(h->CurrentTopic(), "index.html");
}

}  // namespace
