// The program in multi-user mode over a network that stalls (both ways or
// one), is slower than the wait bound, or is cut at a chosen byte: the test
// relay sits between the program and a real zandrel-server, and
// each wait on the server meeting a fault is bounded to 300 ms (the bound of
// ServerTimeoutMs, generous while the network passes: a loaded machine may
// take longer for a login).
// Each action ends within the bound and says the truth with the messages
// of a lost connection: nothing was changed, whether it was stored cannot be
// told (the next Save looks, and never stores it twice), or it was stored.
// While a wait lasts the window repaints, the wait window offers Cancel
// (Escape), and nothing else reaches the document. The relay holds stalled
// bytes for ever and the bound is small, so no verdict races the clock.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

#include "DBServerWait.h"
#include "LostServerFixture.h"
#include "zrTestRelay.h"

namespace stallednetwork {

using lostserver::Stored;
using Way = TzrTestRelay::Way;
using Step = TzrBasePooledTransport::RequestStep;

// The bound of the waits that meet a fault, and of those while the network
// passes.
constexpr uint32_t kFaultBoundMs = 300;
constexpr int kPassingBoundMs = 60000;
// Far above the fault's bound: an action still running then hangs (the
// program waited minutes before).
constexpr double kHangS = 10;

QString CannotBeMadeAgain(const QString& why) {
  return "The connection to the database server was lost and cannot be made again now:\n" + why +
         "\nYour open valuations are kept; try again once the server is back.";
}

const QString kNotAnswered = CannotBeMadeAgain("The database server 127.0.0.1 did not answer within 300 ms.");
const QString kCannotConnect = CannotBeMadeAgain("Unable to connect to database server: 127.0.0.1");

class StalledNetworkTest : public lostserver::LostServerTest {
 protected:
  void SetUp() override {
    LostServerTest::SetUp();
    if (HasFatalFailure()) return;
    // No heartbeats: their bytes would share the relay's count of a cut
    // with the request the cut is meant for. The server then holds the
    // program's sessions for ten minutes without one.
    m_server.Stop();
    AmendIni(m_config) << "[limits]\nheartbeat_ms = 600000\nheartbeat_max_ms = 600000\n";
    ASSERT_TRUE(m_server.Restart(m_config));
    MainData->Transport().SetHeartbeatInterval(0);
    m_relay = std::make_unique<TzrTestRelay>(m_server.port);
    ASSERT_TRUE(m_relay->Listening());
    WriteIni(kPassingBoundMs);
  }
  void TearDown() override {
    if (m_relay) m_relay->Pass();
    LostServerTest::TearDown();
    m_relay.reset();
  }
  // The program's database.ini: the server through the relay, each wait
  // bounded to boundMs.
  // bound, when given, is written as ServerTimeoutMs.
  void WriteIni(std::optional<int> boundMs) {
    ASSERT_TRUE(kelvo::WriteFileAtomically(
        m_startup->Options->DataDir + "database.ini",
        ("[Settings]\nMultiUser=1\nServerName=127.0.0.1\nPort=" + QString::number(m_relay->Port()) +
         "\nServerFingerprint=" + m_server.fingerprint + "\n" +
         (boundMs ? "ServerTimeoutMs=" + QString::number(*boundMs) + "\n" : QString()))
            .toUtf8()));
  }
  // The fault struck, with the small bound for the waits that meet it.
  void Strike(const std::function<void(TzrTestRelay&)>& fault) {
    fault(*m_relay);
    MainData->Transport().SetWaitBound(kFaultBoundMs);
  }
  // The same as the chosen request is about to go out (its first byte
  // meets it), none before it.
  void ArmAt(int32_t message, std::function<void()> fault) {
    MainData->Transport().TEST_CutAt = [message, fault, done = false](Step step, int32_t m) mutable {
      if (!done && step == Step::BeforeSend && m == message) {
        done = true;
        fault();
      }
      return false;
    };
  }
  // The network back, and the server started again where a transaction of
  // the lost session may be open (its locks would hold the next save up
  // until the server's watchdog ends the session).
  void NetworkBack(bool restartServer) {
    MainData->Transport().TEST_CutAt = nullptr;
    MainData->Transport().SetWaitBound(kPassingBoundMs);
    if (restartServer) {
      m_server.Kill();
      ASSERT_TRUE(m_server.Restart(m_config));
    }
    m_relay->Pass();
  }

  std::unique_ptr<TzrTestRelay> m_relay;
};

// A fault and what the user must be told of it.
struct Fault {
  const char* name;
  std::function<void(TzrTestRelay&)> strike;
  bool byBound;  // ended by the wait bound (else by the connection's reset)
  bool carried;  // a commit struck so was carried out by the server
};

const Fault kFaults[] = {
    {"stalled both ways", [](TzrTestRelay& r) { r.Stall(true, true); }, true, false},
    {"stalled towards the server", [](TzrTestRelay& r) { r.Stall(true, false); }, true, false},
    // The server has every request and answers it; the answer is held.
    {"stalled towards the program", [](TzrTestRelay& r) { r.Stall(false, true); }, true, true},
    {"slower than the bound", [](TzrTestRelay& r) { r.Delay(600000); }, true, false},
    {"cut in the request", [](TzrTestRelay& r) { r.CutAfter(Way::ToServer, 10); }, false, false},
    {"cut in the answer", [](TzrTestRelay& r) { r.CutAfter(Way::ToClient, 10); }, false, true},
};

// File > Open into each fault: the check of the connection finds it lost;
// not answered in time it is not tried again (that would wait as long
// again), cut it is tried once more and cannot be made; told either way,
// and Open works once the network is back.
TEST_F(StalledNetworkTest, OpenIntoAFaultEndsWithinTheBoundAndIsTold) {
  MakeProperty();
  ASSERT_TRUE(StartAndAnswerWelcome([] {}, true));
  ASSERT_NE(m_main->GetActiveProjectForm(), nullptr);
  EXPECT_TRUE(m_main->GetActiveProjectForm()->close());  // Open waits for it
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(MainData->EnsureConnected());
    m_prompt.messages.clear();
    m_prompt.dialogTitles.clear();
    Strike(f.strike);
    const auto start = std::chrono::steady_clock::now();
    m_main->Action("DBFileOpen")->trigger();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), kHangS);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({f.byBound ? kNotAnswered : kCannotConnect}));
    EXPECT_TRUE(m_prompt.dialogTitles.isEmpty()) << m_prompt.dialogTitles.join('|').toStdString();
    EXPECT_TRUE(MainData->ConnectionIsLost());
    NetworkBack(false);
  }
  OpenOnceBack();
}

// A Save (a new revision, made active) whose commit meets each fault, and
// one whose request inside its transaction does. The commit sent and
// unanswered is told as not known; the next Save looks: it finds the
// revision stored when the server carried the commit out (and says so,
// storing nothing), else it stores it, once. Struck inside the
// transaction, nothing was changed, and the next Save stores it.
TEST_F(StalledNetworkTest, ASaveIntoAFaultEndsWithinTheBoundAndIsNeverStoredTwice) {
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  const int propertyID = form->PropertyID;
  struct Where {
    const char* name;
    int32_t message;
    bool commit;
  };
  const Where wheres[] = {{"at its commit", zrmTransactionCommit, true},
                          {"inside its transaction", zrmRecordModify, false}};
  int costs = 0;
  for (const Where& w : wheres) {
    for (const Fault& f : kFaults) {
      SCOPED_TRACE(std::string(w.name) + ", " + f.name);
      if (!form->IsModified()) AddCost("Repairs " + QString::number(++costs));
      const Stored before = Read(propertyID, form->ValuationID);
      const QString caption = form->windowTitle();
      uint64_t answeredBefore = 0;  // bytes towards the program when the fault struck
      ArmAt(w.message, [&] {
        answeredBefore = m_relay->Arrived(Way::ToClient);
        Strike(f.strike);
      });
      m_prompt.messages.clear();
      AnswerSave(true);
      const auto start = std::chrono::steady_clock::now();
      m_main->Action("DBFileSave")->trigger();
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), kHangS);
      EXPECT_EQ(m_prompt.MessageTexts(),
                QStringList({LostConnectionText(w.commit ? LostDuring::SaveUnanswered : LostDuring::NothingStored)}));
      EXPECT_TRUE(form->IsModified());
      EXPECT_EQ(form->windowTitle(), caption);
      const bool stored = w.commit && f.carried;
      // A commit the server carries out is answered: the server goes only
      // once its answer has reached the relay (the wait may end first).
      if (stored) {
        EXPECT_TRUE(m_relay->WaitArrived(Way::ToClient, answeredBefore + 1));
      }
      NetworkBack(true);

      const QString revision = "Market House - Revision " + QString::number(before.revisions + 1);
      m_prompt.messages.clear();
      m_prompt.dialogTitles.clear();
      if (!stored) AnswerSave(true);
      m_main->Action("DBFileSave")->trigger();
      if (stored) {
        EXPECT_EQ(m_prompt.MessageTexts(),
                  QStringList({"The save that was cut off by the lost connection was stored: " + revision +
                               " holds it, so it is not stored again."}));
        EXPECT_TRUE(m_prompt.dialogTitles.isEmpty()) << m_prompt.dialogTitles.join('|').toStdString();
      } else {
        EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
      }
      EXPECT_FALSE(form->IsModified());
      EXPECT_EQ(form->windowTitle(), revision);
      const Stored after = Read(propertyID, form->ValuationID);
      EXPECT_EQ(after.rows, before.rows + 1);  // stored once
      EXPECT_EQ(after.revisions, before.revisions + 1);
      EXPECT_EQ(after.file, EngineFile(form->GetKelvo()));
    }
  }
}

// The wait window: shown at once here (it waits a second in the program),
// the bound ten minutes, the relay holding the commit's answer for ever.
class WaitWindowTest : public StalledNetworkTest {
 protected:
  WaitWindowTest() { m_waitWindowAfterMs = 0; }
};

// While a Save's commit waits for its answer (which the relay holds after
// the server sent it), the event loop runs: a timer fires, the main window
// repaints, the wait window says what it waits for, and neither keys nor
// the mouse reach the document (no second save starts). Escape cancels
// the wait; the save is told as not known, and the next Save finds it
// stored and stores nothing.
TEST_F(WaitWindowTest, TheWindowStaysAliveDuringAWaitAndEscapeEndsIt) {
  WriteIni(600000);
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  const int propertyID = form->PropertyID;
  const Stored before = Read(propertyID, form->ValuationID);

  // Paint events of the main window and the widgets in it.
  struct PaintCounter : QObject {
    QWidget* window = nullptr;
    int paints = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint && o->isWidgetType() && static_cast<QWidget*>(o)->window() == window) ++paints;
      return false;
    }
  } painted;
  painted.window = m_main.get();
  qApp->installEventFilter(&painted);

  bool stalled = false;
  uint64_t answerBefore = 0;
  ArmAt(zrmTransactionCommit, [&] {
    answerBefore = m_relay->Arrived(Way::ToClient);
    m_relay->Stall(false, true);
    stalled = true;
  });
  struct Seen {
    bool fired = false;        // the timer fired while the commit waited
    bool repainted = false;    // the main window repainted meanwhile
    QString text;              // what the wait window said
    bool modal = false;
    int dialogs = 0;           // dialogs asked for meanwhile
  } seen;
  int paintsAtStall = -1;
  QElapsedTimer guard;  // the test ends rather than hang
  guard.start();
  bool done = false;
  std::function<void()> watch = [&] {
    if (done) return;
    if (guard.elapsed() > 120000) {
      if (TServerWaitForm* wait = MainData->ServerWait().Form()) QTest::keyClick(wait, Qt::Key_Escape);
      return;
    }
    // Until the server has answered the commit (the relay holds the
    // answer), look again at the next turn: an earlier request of the save
    // may be waiting, or the commit still going out.
    if (!stalled || m_relay->Arrived(Way::ToClient) <= answerBefore) {
      QTimer::singleShot(5, watch);
      return;
    }
    seen.fired = true;
    if (paintsAtStall < 0) {
      paintsAtStall = painted.paints;
      m_main->update();
      QTimer::singleShot(5, watch);
      return;
    }
    if (painted.paints == paintsAtStall) {  // the update not painted yet
      QTimer::singleShot(5, watch);
      return;
    }
    seen.repainted = true;
    TServerWaitForm* wait = MainData->ServerWait().Form();
    ASSERT_NE(wait, nullptr);
    seen.text = wait->lblWait->text();
    seen.modal = QApplication::activeModalWidget() == wait;
    // The user tries the document: typing, Ctrl+S, a click on the menus.
    const int dialogs = int(m_prompt.dialogTitles.size());
    QTest::keyClick(m_main->windowHandle(), Qt::Key_X);
    QTest::keyClick(m_main->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QTest::mouseClick(m_main->windowHandle(), Qt::LeftButton, {}, QPoint(20, 10));
    QApplication::processEvents();
    seen.dialogs = int(m_prompt.dialogTitles.size()) - dialogs;
    done = true;
    QTest::keyClick(wait, Qt::Key_Escape);
  };
  QTimer::singleShot(0, watch);

  m_prompt.messages.clear();
  AnswerSave(true);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_TRUE(seen.fired);
  EXPECT_TRUE(seen.repainted);
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.text.startsWith("Waiting for the database server 127.0.0.1 to answer...")) << seen.text.toStdString();
  EXPECT_TRUE(seen.text.contains(" of at most 600 s, then the connection counts as lost.")) << seen.text.toStdString();
  EXPECT_EQ(seen.dialogs, 0);
  EXPECT_EQ(MainData->ServerWait().Form(), nullptr);  // closed with the wait
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({LostConnectionText(LostDuring::SaveUnanswered)}));
  EXPECT_TRUE(form->IsModified());

  NetworkBack(false);
  m_prompt.messages.clear();
  m_main->Action("DBFileSave")->trigger();
  const QString revision = "Market House - Revision " + QString::number(before.revisions + 1);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"The save that was cut off by the lost connection was stored: " +
                                                  revision + " holds it, so it is not stored again."}));
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(Read(propertyID, form->ValuationID).rows, before.rows + 1);
  qApp->removeEventFilter(&painted);
}

// ServerTimeoutMs outside its range is refused at the connection, naming
// the file; nothing connects. Within it, it bounds the waits; not given,
// they are bounded to 15 s.
TEST_F(StalledNetworkTest, TheServerTimeoutBoundsTheWaitsAndOutsideItsRangeIsRefused) {
  for (const int bound : {0, 99, 3600001}) {
    SCOPED_TRACE(bound);
    WriteIni(bound);
    m_prompt.messages.clear();
    EXPECT_FALSE(MainData->Connect());
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList({"ServerTimeoutMs " + QString::number(bound) + " in " + MainData->IniFileName +
                           " is not a time-out from 100 to 3600000 milliseconds."}));
    EXPECT_EQ(m_relay->Accepted(), 0);
  }
  for (const std::optional<int> bound : {std::optional<int>(100), std::optional<int>(3600000), std::optional<int>()}) {
    WriteIni(bound);
    dbtest::PushLogin(m_prompt, "admin", "root");
    const bool connected = MainData->Connect();
    EXPECT_EQ(MainData->Transport().WaitBound(), uint32_t(bound.value_or(15000)));
    // 100 ms may run out before a busy machine has made the connection and
    // the login: that is the bound at work, not a fault.
    if (bound != 100) EXPECT_TRUE(connected) << m_prompt.MessageTexts().join('|').toStdString();
    m_prompt.dialogs.clear();
    m_prompt.messages.clear();
    MainData->Disconnect();
  }
}

}  // namespace stallednetwork

namespace stallednetwork {

// The browser open, the network meets each fault, and a revision row is
// clicked: the click's check of the connection ends within the bound and
// is told as a lost connection that cannot be made again now, with no
// question after it; the browser stays, and works again once the network
// is back.
TEST_F(StalledNetworkTest, ARevisionClickedInTheBrowserDuringAFaultEndsWithinTheBound) {
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  AnswerSave(true);
  m_main->Action("DBFileSave")->trigger();
  ASSERT_EQ(form->windowTitle(), "Market House - Revision 1");
  m_prompt.answers = {Answer::No};
  ASSERT_TRUE(form->close());
  m_prompt.answers.clear();  // a question during a click is unexpected

  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    double seconds = -1;
    QStringList told;
    QStringList asked;  // questions and dialogs during the click
    bool shownAfter = false;
    m_prompt.dialogs.push_back([&](QDialog& d) {
      auto& b = dynamic_cast<TDBDialogForm&>(d);
      b.show();
      QTableView* revisions = b.tvValuations;
      EXPECT_EQ(revisions->model()->rowCount(), 2);
      m_prompt.messages.clear();
      m_prompt.questions.clear();
      const qsizetype dialogs = m_prompt.dialogTitles.size();
      Strike(f.strike);
      const auto start = std::chrono::steady_clock::now();
      const QModelIndex other = revisions->model()->index(revisions->currentIndex().row() == 0 ? 1 : 0, 0);
      QTest::mouseClick(revisions->viewport(), Qt::LeftButton, {}, revisions->visualRect(other).center());
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      told = m_prompt.MessageTexts();
      asked = m_prompt.questions + m_prompt.dialogTitles.mid(dialogs);
      shownAfter = b.isVisible();
      NetworkBack(false);
      b.hide();
      return int(QDialog::Rejected);
    });
    m_main->Action("DBFileOpen")->trigger();
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, kHangS);
    EXPECT_TRUE(shownAfter);
    // The click, as each action of the browser, first checks the
    // connection, as File > Open does.
    EXPECT_EQ(told, QStringList({f.byBound ? kNotAnswered : kCannotConnect}));
    EXPECT_TRUE(asked.isEmpty()) << asked.join('|').toStdString();
  }

  // Back: Open connects again and opens the active revision.
  OpenOnceBack("Market House - Revision 1");
}

// Login pressed in the login dialog into each fault: the login ends within
// the bound and is told as a server that cannot be reached or did not
// answer in time; the dialog stays for another try, which logs in once the
// network is back.
TEST_F(StalledNetworkTest, ALoginIntoAFaultEndsWithinTheBoundAndTheDialogStays) {
  MakeProperty();
  struct Seen {
    const Fault* fault;
    double seconds = -1;
    QStringList told;
    bool shown = false;
  };
  std::vector<Seen> seen;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& login = dynamic_cast<TDBLoginForm&>(d);
    d.show();
    QTest::keyClicks(login.User->lineEdit(), "admin");
    QTest::keyClicks(login.Password, "root");
    for (const Fault& f : kFaults) {
      m_prompt.messages.clear();
      Strike(f.strike);
      const auto start = std::chrono::steady_clock::now();
      QTest::mouseClick(login.btnLogin, Qt::LeftButton);
      seen.push_back({&f, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                      m_prompt.MessageTexts(), d.isVisible()});
      NetworkBack(false);
    }
    m_prompt.messages.clear();
    QTest::mouseClick(login.btnLogin, Qt::LeftButton);
    return d.result();
  });
  m_prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });  // the welcome
  ASSERT_TRUE(StartupData->Start(*m_main, TCommandLine({})));
  ASSERT_EQ(seen.size(), std::size(kFaults));
  const QString unreachable = "Unable to connect to database server: 127.0.0.1";
  const QString notAnswered = "The database server 127.0.0.1 did not answer within 300 ms.";
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.fault->name);
    EXPECT_LT(s.seconds, kHangS);
    // A login the server did not answer in time is said so, not sent
    // again (which would wait as long again); one cut off is tried once
    // more over a new connection, which cannot be made.
    ASSERT_EQ(s.told.size(), 1);
    EXPECT_EQ(s.told.front(), s.fault->byBound ? notAnswered : unreachable);
    EXPECT_TRUE(s.shown);
  }
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_TRUE(m_prompt.questions.isEmpty()) << m_prompt.questions.join('|').toStdString();
  EXPECT_TRUE(MainData->TablesOpen);
  EXPECT_EQ(MainData->UserName, "ADMIN");
}

// The browser's Open pressed into each fault: its check of the connection
// ends within the bound and is told as File > Open's; no window opens, and
// Open works once the network is back.
TEST_F(StalledNetworkTest, OpeningARevisionIntoAFaultEndsWithinTheBoundAndIsTold) {
  MakeProperty();
  ASSERT_TRUE(StartAndAnswerWelcome([] {}, true));
  ASSERT_NE(m_main->GetActiveProjectForm(), nullptr);
  EXPECT_TRUE(m_main->GetActiveProjectForm()->close());  // Open waits for it
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    std::chrono::steady_clock::time_point start;
    m_prompt.dialogs.push_back([&](QDialog& d) {
      auto& b = dynamic_cast<TDBDialogForm&>(d);
      b.setResult(QDialog::Rejected);  // as each show starts
      b.show();
      m_prompt.messages.clear();
      Strike(f.strike);
      start = std::chrono::steady_clock::now();
      QTest::mouseClick(b.btnOpen, Qt::LeftButton);
      b.hide();
      return b.result();
    });
    m_main->Action("DBFileOpen")->trigger();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), kHangS);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({f.byBound ? kNotAnswered : kCannotConnect}));
    EXPECT_TRUE(m_prompt.questions.isEmpty()) << m_prompt.questions.join('|').toStdString();
    EXPECT_EQ(m_main->GetActiveProjectForm(), nullptr);
    EXPECT_TRUE(MainData->ConnectionIsLost());
    NetworkBack(false);
  }
  OpenOnceBack();
}

// The browser's Make Active pressed into each fault (its check of the
// connection meets it, before the question; a commit cut or unanswered is
// a row of the cut tests): it ends within the bound, told as File > Open's
// check, and nothing changed; once the network is back it makes the
// revision active.
TEST_F(StalledNetworkTest, MakeActiveIntoAFaultEndsWithinTheBoundAndChangesNothing) {
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  const int propertyID = form->PropertyID;
  AnswerSave(true);  // revision 1, made active
  m_main->Action("DBFileSave")->trigger();
  ASSERT_EQ(form->windowTitle(), "Market House - Revision 1");
  m_prompt.answers = {Answer::No};
  ASSERT_TRUE(form->close());
  m_prompt.answers.clear();

  // File > Open, revision 0 chosen in the browser and Make Active pressed
  // (its question answered Yes) with `fault` struck; what was told.
  const auto makeActive = [&](const std::function<void(TzrTestRelay&)>& fault, double* seconds) {
    QStringList told;
    m_prompt.dialogs.push_back([&](QDialog& d) {
      auto& b = dynamic_cast<TDBDialogForm&>(d);
      b.show();
      lostserver::ClickRevision(b.tvValuations, 0);
      m_prompt.messages.clear();
      m_prompt.questions.clear();
      if (fault)
        Strike(fault);
      else
        m_prompt.answers = {Answer::Yes};
      const auto start = std::chrono::steady_clock::now();
      QTest::mouseClick(b.btnMakeActive, Qt::LeftButton);
      if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      told = m_prompt.MessageTexts();
      EXPECT_EQ(m_prompt.questions,
                fault ? QStringList() : QStringList({"Make this valuation the active revision?"}));
      b.hide();
      return int(QDialog::Rejected);
    });
    m_main->Action("DBFileOpen")->trigger();
    return told;
  };

  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    double seconds = -1;
    const QStringList told = makeActive(f.strike, &seconds);
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, kHangS);
    ASSERT_FALSE(told.isEmpty());
    EXPECT_EQ(told.front(), f.byBound ? kNotAnswered : kCannotConnect);
    for (const QString& t : told) EXPECT_TRUE(t.startsWith(lostserver::kLost)) << t.toStdString();
    // A wait that ran out is not followed by a connection made again within
    // the same press (which would wait as long again and say more).
    if (f.byBound) EXPECT_EQ(told.size(), 1) << told.join('|').toStdString();
    // The server goes with the connection: a transaction the fault left
    // open there would hold the property's row.
    NetworkBack(true);
    EXPECT_EQ(Read(propertyID, 0).active, 1);
  }
  EXPECT_TRUE(makeActive(nullptr, nullptr).isEmpty());
  EXPECT_EQ(Read(propertyID, 0).active, 0);
}

}  // namespace stallednetwork
