// The program in multi-user mode when its database server goes away: the
// welcome dialog answered after the server restarted or stopped, the
// server lost in the middle of the start, saves
// after the server restarted, stopped and came back, a save, a new
// property and the browser's Make Active whose connection is cut at each
// of their requests in turn (before it is sent, once it is sent, after its
// answer), a Save As and a Delete cut at their commits, a server that refuses the login it admitted before, and a server
// that comes back with another certificate. The program never ends or
// shows the crash reporter; the user is told in plain words, the next
// database action connects again, and the open valuation and the stored
// data stay whole.

#include <QLineEdit>
#include <QMdiArea>
#include <QTableView>
#include <QTest>

#include "CommandLine.h"
#include "DBDialogFrm.h"
#include "DBDialogSupport.h"
#include "DBLoginFrm.h"
#include "DBPropertyDialog.h"
#include "DBSaveAsDialogFrm.h"
#include "DBSaveDialogFrm.h"
#include "DBServerProcess.h"
#include "DBTestSupport.h"
#include "DBWelcomeFrm.h"
#include "Kelvo.h"
#include "ProjFrm.h"

namespace lostserver {

using dbtest::Click;
using dbtest::ShowForInput;

const QString kLost = QStringLiteral("The connection to the database server was lost");
const QString kNotBack =
    QStringLiteral("The connection to the database server was lost and cannot be made again now:\nUnable to "
                   "connect to database server: 127.0.0.1\nYour open valuations are kept; try again once the "
                   "server is back.");

// A revision as stored: its number and its file's bytes.
struct Stored {
  int revisions = 0;  // TProperty.Revision of the property
  int active = 0;     // TProperty.ActiveRevision
  int rows = 0;       // TValuation rows of the property
  QByteArray file;    // the stored file of the revision asked for
  bool operator==(const Stored&) const = default;
};
void PrintTo(const Stored& s, std::ostream* os) {
  *os << "{revision " << s.revisions << ", active " << s.active << ", rows " << s.rows << ", file of "
      << s.file.size() << " bytes}";
}

class LostServerTest : public dbtest::ServerFixture {
 protected:
  // Hundreds of cuts, each followed by a login and most by a server killed
  // and started again: cheap password checks, and the server's commits
  // synced to memory.
  LostServerTest() : ServerFixture(dbtest::MemoryBackedTemplate()) { m_cheapLogins = true; }
  void SetUp() override {
    ServerFixture::SetUp();
    if (HasFatalFailure()) return;
    m_startup = std::make_unique<TStartupData>(m_sandbox.Environment());
    StartupData = m_startup.get();
    ASSERT_TRUE(kelvo::WriteFileAtomically(m_startup->Options->DataDir + "database.ini",
                                           Ini("ServerFingerprint=" + m_server.fingerprint + "\n").toUtf8()));
    m_data = std::make_unique<TMainData>(MainDataSettings(*m_startup));
    MainData = m_data.get();
    m_browser = std::make_unique<TDBDialogForm>(*MainData);
    DBDialogForm = m_browser.get();
    m_main = std::make_unique<TMainForm>();
    MainForm = m_main.get();
    m_main->resize(1000, 700);
  }
  void TearDown() override {
    m_main.reset();
    MainForm = nullptr;
    DBDialogForm = nullptr;
    m_browser.reset();
    MainData = nullptr;
    m_data.reset();
    StartupData = nullptr;
    m_startup.reset();
    QTemporaryDir empty;
    TKelvoOptions(empty.path(), Defaults()).LoadOptions();  // the engine's options are process-wide
  }

  // The database with the property "Market House" (revision 0), made by
  // another client.
  void MakeProperty() {
    dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
    dbtest::PushLogin(m_prompt, "admin", "root");
    ASSERT_TRUE(c.data->Connect());
    c.data->CreateDatabase();
    ASSERT_TRUE(c.data->OpenTables());
    int propertyID = 0;
    int valuationID = 0;
    ASSERT_TRUE(c.data->CreateProperty("Market House", "MH1", &propertyID, &valuationID, 3));
    m_prompt.dialogTitles.clear();
  }
  // The program's start in database mode: ADMIN logs in at the server,
  // then the welcome dialog shows; `meanwhile` runs while it does, then
  // OK is pressed (Open Property), and with `open` the browser opens the
  // property.
  bool StartAndAnswerWelcome(const std::function<void()>& meanwhile, bool open) {
    dbtest::PushLogin(m_prompt, "admin", "root");
    m_prompt.dialogs.push_back([meanwhile](QDialog& d) {
      ShowForInput(d);
      meanwhile();
      Click(dynamic_cast<TDBWelcomeForm&>(d).btnOK);
      return d.result();
    });
    if (open) OpenFromBrowser();
    return StartupData->Start(*m_main, TCommandLine({}));
  }
  // The browser: lists "Market House" alone and opens its revision.
  void OpenFromBrowser() {
    m_prompt.dialogs.push_back([](QDialog& d) {
      auto& f = dynamic_cast<TDBDialogForm&>(d);
      f.show();
      QAbstractItemModel* rows = f.tvProperties->model();
      EXPECT_EQ(rows->rowCount(), 1);
      EXPECT_EQ(rows->index(0, 0).data().toString(), "Market House");
      QTest::mouseClick(f.btnOpen, Qt::LeftButton);
      f.hide();
      return f.result();
    });
  }
  // File > Open once the server is back: the browser opens the property,
  // without a word.
  void OpenOnceBack() {
    m_prompt.messages.clear();
    OpenFromBrowser();
    m_main->Action("DBFileOpen")->trigger();
    EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
    ASSERT_NE(m_main->GetActiveProjectForm(), nullptr);
    EXPECT_EQ(m_main->GetActiveProjectForm()->windowTitle(), "Market House - Revision 0");
  }
  // Edit > Add Cost, typing the cost's name.
  void AddCost(const QString& name) {
    m_prompt.dialogs.push_back([name](QDialog& d) {
      ShowForInput(d);
      auto* box = d.findChild<QLineEdit*>(QStringLiteral("Name"));
      EXPECT_NE(box, nullptr);
      if (box) QTest::keyClicks(box, name);
      d.accept();
      return d.result();
    });
    m_main->Action("EditAddCost")->trigger();
  }
  // The "Save Valuation" dialog: New Revision made active, or Replace
  // Revision, and OK.
  void AnswerSave(bool newRevision) {
    m_prompt.dialogs.push_back([newRevision](QDialog& d) {
      auto& f = dynamic_cast<TDBSaveDialogForm&>(d);
      ShowForInput(d);
      if (newRevision) {
        Click(f.btnNew);
        Click(f.Active);
      }
      Click(f.btnOK);
      return d.result();
    });
  }
  // The program started with "Market House - Revision 0" open and changed.
  TProjectForm* OpenAndChange() {
    MakeProperty();
    if (!StartAndAnswerWelcome([] {}, true)) return nullptr;
    TProjectForm* form = m_main->GetActiveProjectForm();
    if (!form) return nullptr;
    AddCost("Repairs");
    return form->IsModified() ? form : nullptr;
  }

  // The property's rows and the stored file of a revision, read over the
  // program's own connection.
  Stored Read(int propertyID, int valuationID) {
    Stored s;
    EXPECT_TRUE(MainData->EnsureConnected());
    TzrTable& p = MainData->PropertyData().Table;
    if (p.Locate("ID", {int64_t(propertyID)}, 0)) {
      s.revisions = int(p.FieldByName("Revision").AsInteger());
      s.active = int(p.FieldByName("ActiveRevision").AsInteger());
    }
    TzrTable& v = MainData->ValuationData().Table;
    for (v.First(); !v.Eof(); v.Next())
      if (v.FieldByName("PropertyID").AsInteger() == propertyID) ++s.rows;
    if (v.Locate("ID", {int64_t(valuationID)}, 0)) {
      TzrTable& blobs = MainData->ValuationData().BlobTable;
      if (blobs.Locate("ID", {v.FieldByName("ValuationDataID").AsInteger()}, 0)) {
        const std::string bytes = MainData->ValuationData().BlobTableData().AsBytes();
        s.file = QByteArray(bytes.data(), qsizetype(bytes.size()));
      }
    }
    return s;
  }
  // The file the engine writes for the valuation.
  QByteArray EngineFile(TKelvo& kelvo) {
    const QString path = m_sandbox.Path("engine.val");
    EXPECT_TRUE(kelvo.SaveToFile(path));
    QByteArray bytes;
    EXPECT_TRUE(kelvo::ReadWholeFile(path, &bytes));
    return bytes;
  }

  // How a store cut off by the lost connection ended.
  enum class End { Stored, NotKnown, NothingStored };
  // One way of storing, as a row of CutEachRequestOf: made ready to run
  // again (a change to save, a new name, a revision not active), run as
  // the user does with the cut armed just before it, and checked by how it
  // ended: the window or browser and the stored rows, and after "not
  // known" the next action, which does not store it twice.
  struct Operation {
    std::string name;
    bool eachRequest;        // cut at each of its requests in turn; else at its commit alone
    LostDuring unanswered;   // told when its commit went unanswered
    std::function<void()> prepare;
    std::function<void(const std::function<void()>& arm)> run;
    std::function<void(End)> check;
  };
  // The properties named `name`: how many, and the last one's ID.
  int PropertiesNamed(const QString& name, int* propertyID = nullptr) {
    EXPECT_TRUE(MainData->EnsureConnected());
    int count = 0;
    TzrTable& p = MainData->PropertyData().Table;
    for (p.First(); !p.Eof(); p.Next())
      if (db::Text(p, "Name") == name) {
        ++count;
        if (propertyID) *propertyID = int(p.FieldByName("ID").AsInteger());
      }
    return count;
  }

  // The rows of CutEachRequestOf run by one test: each way runs as two
  // tests, so that none takes long.
  enum class Rows {
    Saves,                    // of the window, as a new revision and over its revision
    NewPropertyAndMakeActive  // after a save that makes revision 1
  };
  // Runs each way of storing of `rows` with its connection cut at each of
  // its requests in turn (or at its commit alone) at `step`: a save of the
  // changed "Market House" as a new revision made active and over its
  // revision, a new property, and the browser's Make Active. The server
  // goes with the connection (killed and started again) wherever a
  // transaction may be open on it. Each end is checked: what the user is
  // told and what each row checks.
  void CutEachRequestOf(TzrBasePooledTransport::RequestStep step, Rows rows) {
    using Step = TzrBasePooledTransport::RequestStep;
    TProjectForm* form = OpenAndChange();
    ASSERT_NE(form, nullptr);
    const int propertyID = form->PropertyID;
    int costs = 0;
    int made = 0;
    Stored before;           // the property's rows before the run
    QString caption;         // the window's caption before the run
    int valuationBefore = 0; // the revision the window showed
    QString name;            // the new property's
    int target = 0;          // the revision made active
    struct Browser {
      bool shown = false;       // still open once Make Active ended
      bool onTarget = false;    // the target revision selected
      bool targetActive = false;  // and drawn as the active one
      bool askedAgain = false;    // a second Make Active asked the question
    } browser;

    const auto save = [&](bool newRevision) {
      return Operation{
          newRevision ? "new revision" : "replace revision", newRevision, LostDuring::SaveUnanswered,
          [&] {
            if (!form->IsModified()) AddCost("Repairs " + QString::number(++costs));
            before = Read(propertyID, form->ValuationID);
            caption = form->windowTitle();
            valuationBefore = form->ValuationID;
          },
          [this, newRevision](const std::function<void()>& arm) {
            AnswerSave(newRevision);
            arm();
            m_main->Action("DBFileSave")->trigger();
          },
          [&, newRevision](End end) {
            const QByteArray sent = EngineFile(form->GetKelvo());
            const QString stored =
                newRevision ? "Market House - Revision " + QString::number(before.revisions + 1) : caption;
            const int added = newRevision ? 1 : 0;
            if (end == End::NothingStored) {
              EXPECT_TRUE(form->IsModified());
              EXPECT_EQ(form->windowTitle(), caption);
              EXPECT_EQ(form->ValuationID, valuationBefore);
              EXPECT_EQ(Read(propertyID, valuationBefore), before);
              return;
            }
            if (end == End::NotKnown) {
              EXPECT_TRUE(form->IsModified());
              EXPECT_EQ(form->windowTitle(), caption);
              EXPECT_EQ(form->ValuationID, valuationBefore);
              EXPECT_EQ(Read(propertyID, valuationBefore).rows, before.rows + added);
              // The next Save looks, finds the save stored and says so,
              // without the save dialog and without storing it again.
              m_prompt.messages.clear();
              m_prompt.dialogTitles.clear();
              m_main->Action("DBFileSave")->trigger();
              EXPECT_EQ(m_prompt.MessageTexts(),
                        QStringList({"The save that was cut off by the lost connection was stored: " + stored +
                                     " holds it, so it is not stored again."}));
              EXPECT_TRUE(m_prompt.dialogTitles.isEmpty()) << m_prompt.dialogTitles.join('|').toStdString();
            }
            EXPECT_FALSE(form->IsModified());
            EXPECT_EQ(form->windowTitle(), stored);
            EXPECT_EQ(form->ValuationID != valuationBefore, newRevision);
            const Stored after = Read(propertyID, form->ValuationID);
            EXPECT_EQ(after.rows, before.rows + added);
            EXPECT_EQ(after.revisions, before.revisions + added);
            EXPECT_EQ(after.active, newRevision ? before.revisions + 1 : before.active);
            EXPECT_EQ(after.file, sent);
          }};
    };
    // File > New: "Create New Property" named anew each run.
    const auto create = [&] {
      m_prompt.dialogs.push_back([&name](QDialog& d) {
        ShowForInput(d);
        auto& f = dynamic_cast<TDBPropertyDialog&>(d);
        dbtest::KeyClicks(f.Name, name);
        Click(f.btnOK);
        return d.result();
      });
      m_main->Action("FileNew")->trigger();
    };
    const Operation newProperty{
        "new property", true, LostDuring::CommitUnanswered,
        [&] {
          // Database mode opens one valuation at a time: New and Open wait
          // for the saved one's window to close, its changes dropped.
          if (form) {
            m_prompt.answers = {Answer::No};
            EXPECT_TRUE(form->close());
            form = nullptr;
          }
          name = "New House " + QString::number(++made);
        },
        [&](const std::function<void()>& arm) {
          arm();
          create();
        },
        [&](End end) {
          TProjectForm* shown = m_main->GetActiveProjectForm();
          int newID = 0;
          const int count = PropertiesNamed(name, &newID);
          if (end == End::NothingStored) {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(shown, nullptr);
            return;
          }
          EXPECT_EQ(count, 1);
          if (end == End::NotKnown) {
            // No window; a second try with the name finds it stored.
            EXPECT_EQ(shown, nullptr);
            m_prompt.messages.clear();
            create();
            EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Property already exists with name specified."}));
            EXPECT_EQ(m_main->GetActiveProjectForm(), nullptr);
            EXPECT_EQ(PropertiesNamed(name), 1);
            return;
          }
          // Its window shows revision 0 as stored, unchanged.
          ASSERT_NE(shown, nullptr);
          EXPECT_EQ(shown->windowTitle(), name + " - Revision 0");
          EXPECT_FALSE(shown->IsModified());
          EXPECT_EQ(shown->PropertyID, newID);
          const Stored stored = Read(newID, shown->ValuationID);
          EXPECT_EQ(stored.rows, 1);
          EXPECT_EQ(stored.file, EngineFile(shown->GetKelvo()));
          EXPECT_TRUE(shown->close());
        }};
    // The browser: a revision not active of "Market House" made active.
    const Operation makeActive{
        "make active", true, LostDuring::CommitUnanswered,
        [&] {
          // The last new property's window (its run made no request to cut) closed: Open waits for it.
          m_prompt.answers = {Answer::No};
          for (TProjectForm* f : m_main->ProjectForms()) EXPECT_TRUE(f->close());
          form = nullptr;
          before = Read(propertyID, 0);
        },
        [&](const std::function<void()>& arm) {
          browser = {};
          m_prompt.dialogs.push_back([&](QDialog& d) {
            auto& f = dynamic_cast<TDBDialogForm&>(d);
            f.show();
            // "Market House", first by name.
            f.tvProperties->setFocus();
            QTest::keyClick(f.tvProperties, Qt::Key_Home, Qt::ControlModifier);
            EXPECT_EQ(f.tvProperties->currentIndex().data().toString(), "Market House");
            QTableView* revisions = f.tvValuations;
            const auto rowOf = [revisions](int revision) {
              for (int row = 0; row < revisions->model()->rowCount(); ++row)
                if (revisions->model()->index(row, 0).data().toString() == QString::number(revision)) return row;
              return -1;
            };
            target = before.active == before.revisions ? before.revisions - 1 : before.revisions;
            const int row = rowOf(target);
            EXPECT_GE(row, 0) << "revision " << target;
            QTest::mouseClick(revisions->viewport(), Qt::LeftButton, {},
                              revisions->visualRect(revisions->model()->index(row, 0)).center());
            const int targetID = f.SelectedValuationID();
            m_prompt.answers = {Answer::Yes};
            arm();
            QTest::mouseClick(f.btnMakeActive, Qt::LeftButton);
            MainData->Transport().TEST_CutAt = nullptr;
            browser.shown = f.isVisible();
            browser.onTarget = f.SelectedValuationID() == targetID;
            const int now = rowOf(target);
            browser.targetActive = now >= 0 && f.IsActiveRevisionCell(revisions->model()->index(now, 0));
            // Once more: a revision shown active asks nothing.
            m_prompt.questions.clear();
            m_prompt.answers = {Answer::No};
            if (browser.shown) QTest::mouseClick(f.btnMakeActive, Qt::LeftButton);
            browser.askedAgain = !m_prompt.questions.isEmpty();
            f.hide();
            return int(QDialog::Rejected);
          });
          m_main->Action("DBFileOpen")->trigger();
        },
        [&](End end) {
          EXPECT_TRUE(browser.shown);
          EXPECT_TRUE(browser.onTarget);
          const bool active = end != End::NothingStored;  // the server carried out an unanswered commit
          EXPECT_EQ(browser.targetActive, active);
          EXPECT_EQ(browser.askedAgain, !active);
          const Stored after = Read(propertyID, 0);
          EXPECT_EQ(after.active, active ? target : before.active);
          EXPECT_EQ(after.rows, before.rows);
        }};

    std::vector<Operation> operations;
    if (rows == Rows::Saves) {
      operations = {save(true), save(false)};
    } else {
      // Make Active needs a revision that is not the active one.
      AnswerSave(true);
      m_main->Action("DBFileSave")->trigger();
      ASSERT_EQ(form->windowTitle(), "Market House - Revision 1");
      operations = {newProperty, makeActive};
    }
    for (const Operation& op : operations) {
      int cuts = 0;
      for (int at = 0; op.eachRequest || at == 0; ++at) {
        SCOPED_TRACE(op.name + (op.eachRequest ? ", request " + std::to_string(at) : ", its commit"));
        op.prepare();
        // The transport's view of the run: its requests in order, the cut
        // at the chosen one, and whether the commit's answer came first.
        int seen = -1;
        bool cut = false;
        bool started = false;
        bool commitAnswered = false;
        int32_t cutMessage = 0;
        const auto arm = [&] {
          MainData->Transport().TEST_CutAt = [&](Step s, int32_t message) {
            if (cut) return false;
            if (s == Step::BeforeSend) ++seen;
            if (message == zrmTransactionStartWith) started = true;
            if (message == zrmTransactionCommit && s == Step::AfterAnswer) commitAnswered = true;
            if (s != step || (op.eachRequest ? seen != at : message != zrmTransactionCommit)) return false;
            cut = true;
            cutMessage = message;
            if (started && !commitAnswered) {
              m_server.Kill();
              EXPECT_TRUE(m_server.Restart(m_config));
            }
            return true;
          };
        };
        m_prompt.messages.clear();
        op.run(arm);
        MainData->Transport().TEST_CutAt = nullptr;
        m_prompt.dialogs.clear();
        if (!cut) break;  // each request was cut once
        ++cuts;

        const End end = commitAnswered ? End::Stored
                        : cutMessage == zrmTransactionCommit && step == Step::AfterSend ? End::NotKnown
                        // The check of the connection before a save or a new property: made again, it goes on.
                        : at == 0 && cutMessage == zrmTransactionGetLevel && step != Step::AfterAnswer
                            ? End::Stored
                            : End::NothingStored;
        const QStringList told = end == End::NothingStored ? QStringList({LostConnectionText(LostDuring::NothingStored)})
                                 : end == End::NotKnown    ? QStringList({LostConnectionText(op.unanswered)})
                                                           : QStringList();
        EXPECT_EQ(m_prompt.MessageTexts(), told);
        op.check(end);
      }
      EXPECT_GT(cuts, op.eachRequest ? 1 : 0) << op.name;
    }
  }

  ScriptedPrompter m_prompt;
  Sandbox m_sandbox;
  std::unique_ptr<TStartupData> m_startup;
  std::unique_ptr<TMainData> m_data;
  std::unique_ptr<TDBDialogForm> m_browser;
  std::unique_ptr<TMainForm> m_main;
};

// The server restarted while the welcome dialog showed: OK finds the
// connection gone, logs in again as before and opens the property.
TEST_F(LostServerTest, WelcomeAnsweredAfterTheServerRestartedOpensTheProperty) {
  MakeProperty();
  EXPECT_TRUE(StartAndAnswerWelcome(
      [this] {
        m_server.Kill();
        ASSERT_TRUE(m_server.Restart(m_config));
      },
      true));
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Login", "Kelvo Tessivar", "Open Property"}));  // no second login
  TProjectForm* form = m_main->GetActiveProjectForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Market House - Revision 0");
  EXPECT_FALSE(MainData->ConnectionIsLost());
  EXPECT_EQ(MainData->UserName, "ADMIN");
}

// The server stopped while the welcome dialog showed: the user is told,
// the program goes on; once the server is back, Open connects again.
TEST_F(LostServerTest, WelcomeAnsweredAfterTheServerStoppedIsToldAndOpenWorksOnceItIsBack) {
  MakeProperty();
  EXPECT_TRUE(StartAndAnswerWelcome([this] { m_server.Kill(); }, false));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({kNotBack}));
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
  EXPECT_TRUE(m_main->ProjectForms().isEmpty());
  EXPECT_TRUE(MainData->ConnectionIsLost());
  EXPECT_TRUE(MainData->DatabaseMode);

  // Still gone: told again, nothing else.
  m_prompt.messages.clear();
  m_main->Action("DBFileOpen")->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({kNotBack}));

  ASSERT_TRUE(m_server.Restart(m_config));
  OpenOnceBack();
}

// The server goes in the middle of the start, once the login was
// accepted: the step that finds it gone is told, the program goes on
// without the welcome dialog, and Open connects again later, with the
// user's rights read then.
TEST_F(LostServerTest, ServerLostDuringTheStartIsToldAndTheProgramGoesOn) {
  MakeProperty();
  dbtest::PushLogin(m_prompt, "admin", "root", {}, [this] { m_server.Kill(); });
  EXPECT_TRUE(StartupData->Start(*m_main, TCommandLine({})));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({LostConnectionText(LostDuring::Action)}));
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Login"}));
  EXPECT_TRUE(MainData->ConnectionIsLost());
  EXPECT_TRUE(m_main->DatabaseMode());

  ASSERT_TRUE(m_server.Restart(m_config));
  OpenOnceBack();
  EXPECT_EQ(MainData->UserName, "ADMIN");
  EXPECT_TRUE(MainData->Admin);
}

// A changed revision while the server is stopped: Save says so and keeps
// the changes, the closing question names the revision; once the server
// is back the same Save stores the new revision.
TEST_F(LostServerTest, SaveAfterTheServerStoppedAndCameBackStoresTheRevision) {
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  const int propertyID = form->PropertyID;
  const int revision0 = form->ValuationID;
  const Stored before = Read(propertyID, revision0);
  ASSERT_EQ(before.rows, 1);

  m_server.Kill();
  m_prompt.messages.clear();
  m_main->Action("DBFileSave")->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({kNotBack}));
  EXPECT_TRUE(form->IsModified());
  m_prompt.messages.clear();
  m_prompt.answers = {Answer::Cancel};
  EXPECT_FALSE(form->close());
  EXPECT_EQ(m_prompt.questions, QStringList({"Do you want to save the changes you made to Market House - Revision 0?"}));
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty());

  ASSERT_TRUE(m_server.Restart(m_config));
  AnswerSave(true);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(form->windowTitle(), "Market House - Revision 1");
  const Stored after = Read(propertyID, form->ValuationID);
  EXPECT_EQ(after.revisions, 1);
  EXPECT_EQ(after.active, 1);
  EXPECT_EQ(after.rows, 2);
  EXPECT_EQ(after.file, EngineFile(form->GetKelvo()));
  EXPECT_EQ(Read(propertyID, revision0).file, before.file);  // revision 0 as it was
}

// The server restarted while the valuation was being edited: the closing
// question's Yes saves it over its revision at once.
TEST_F(LostServerTest, ClosingAfterTheServerRestartedSavesOverTheRevision) {
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  const int propertyID = form->PropertyID;
  const int revision0 = form->ValuationID;
  const QByteArray changed = EngineFile(form->GetKelvo());
  m_server.Kill();
  ASSERT_TRUE(m_server.Restart(m_config));
  m_prompt.answers = {Answer::Yes};
  AnswerSave(false);
  EXPECT_TRUE(form->close());
  EXPECT_EQ(m_prompt.questions, QStringList({"Do you want to save the changes you made to Market House - Revision 0?"}));
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  const Stored after = Read(propertyID, revision0);
  EXPECT_EQ(after.rows, 1);
  EXPECT_EQ(after.file, changed);
}

// The connection goes in the middle of a save: inside its transaction, or
// as its commit was about to go out (the server rolls it back either way).
// The user is told so, the window keeps its changes, nothing of the save is
// stored, and the next Save (once) stores the revision.
TEST_F(LostServerTest, ASaveCutOffByTheServerStoresNothingAndTheNextSaveStoresIt) {
  struct Case {
    const char* name;
    std::function<void(TMainData&, std::function<void()>)> hook;
  };
  using Step = TzrBasePooledTransport::RequestStep;
  const Case cases[] = {
      {"inside the transaction", [](TMainData& d, std::function<void()> f) { d.TEST_RowHeld = std::move(f); }},
      {"with the commit about to go",
       [](TMainData& d, std::function<void()> f) {
         if (!f) {
           d.Transport().TEST_CutAt = nullptr;
           return;
         }
         d.Transport().TEST_CutAt = [f](Step step, int32_t message) {
           if (step != Step::BeforeSend || message != zrmTransactionCommit) return false;
           f();
           return true;
         };
       }},
  };
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  const int propertyID = form->PropertyID;
  int revision = form->ValuationID;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stored before = Read(propertyID, revision);
    c.hook(*MainData, [this] {
      m_server.Kill();
      ASSERT_TRUE(m_server.Restart(m_config));
    });
    m_prompt.messages.clear();
    AnswerSave(true);
    m_main->Action("DBFileSave")->trigger();
    c.hook(*MainData, nullptr);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({LostConnectionText(LostDuring::NothingStored)}));
    EXPECT_TRUE(form->IsModified());
    EXPECT_EQ(form->ValuationID, revision);
    EXPECT_EQ(Read(propertyID, revision), before);

    m_prompt.messages.clear();
    AnswerSave(true);
    m_main->Action("DBFileSave")->trigger();
    EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
    EXPECT_FALSE(form->IsModified());
    const Stored after = Read(propertyID, form->ValuationID);
    EXPECT_EQ(after.revisions, before.revisions + 1);
    EXPECT_EQ(after.rows, before.rows + 1);
    EXPECT_EQ(after.file, EngineFile(form->GetKelvo()));
    revision = form->ValuationID;
    AddCost("Rates");
  }
}

// A save, a new property and Make Active cut off at each of their requests
// in turn: before the request is sent, once it is sent (the server carries
// it out; its answer is lost), and right after its answer. Cut before the
// commit went out, nothing is stored and the user is told so (a cut at the
// first request, the check of the connection, is mended by connecting
// again and the work goes on); the commit sent and unanswered is told as
// not known, and the next try finds it made and does not make it twice;
// once the commit is answered it is stored and the window or browser shows
// it, whatever breaks after.
TEST_F(LostServerTest, ASaveCutBeforeEachOfItsRequestsIsSentIsToldAsItEnded) {
  CutEachRequestOf(TzrBasePooledTransport::RequestStep::BeforeSend, Rows::Saves);
}
TEST_F(LostServerTest, ANewPropertyOrMakeActiveCutBeforeEachOfItsRequestsIsSentIsToldAsItEnded) {
  CutEachRequestOf(TzrBasePooledTransport::RequestStep::BeforeSend, Rows::NewPropertyAndMakeActive);
}
TEST_F(LostServerTest, ASaveCutOnceEachOfItsRequestsIsSentIsToldAsItEnded) {
  CutEachRequestOf(TzrBasePooledTransport::RequestStep::AfterSend, Rows::Saves);
}
TEST_F(LostServerTest, ANewPropertyOrMakeActiveCutOnceEachOfItsRequestsIsSentIsToldAsItEnded) {
  CutEachRequestOf(TzrBasePooledTransport::RequestStep::AfterSend, Rows::NewPropertyAndMakeActive);
}
TEST_F(LostServerTest, ASaveCutAfterEachOfItsAnswersIsToldAsItEnded) {
  CutEachRequestOf(TzrBasePooledTransport::RequestStep::AfterAnswer, Rows::Saves);
}
TEST_F(LostServerTest, ANewPropertyOrMakeActiveCutAfterEachOfItsAnswersIsToldAsItEnded) {
  CutEachRequestOf(TzrBasePooledTransport::RequestStep::AfterAnswer, Rows::NewPropertyAndMakeActive);
}

// Save As whose commit went out and was carried out, its answer lost:
// told as not known. Closing the window once the server is back looks,
// finds the new property stored, says so and closes without asking, and
// the property is stored once.
TEST_F(LostServerTest, ClosingAfterAnUnansweredSaveAsFindsItStoredAndAsksNothing) {
  using Step = TzrBasePooledTransport::RequestStep;
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  MainData->Transport().TEST_CutAt = [this](Step step, int32_t message) {
    if (step != Step::AfterSend || message != zrmTransactionCommit) return false;
    m_server.Kill();
    EXPECT_TRUE(m_server.Restart(m_config));
    return true;
  };
  m_prompt.messages.clear();
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& f = dynamic_cast<TDBSaveAsDialogForm&>(d);
    ShowForInput(d);
    dbtest::KeyClicks(f.Name, "Market House West");
    Click(f.btnOK);
    return d.result();
  });
  m_main->Action("DBFileSaveAs")->trigger();
  MainData->Transport().TEST_CutAt = nullptr;
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({LostConnectionText(LostDuring::SaveUnanswered)}));
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(form->windowTitle(), "Market House - Revision 0");
  const QByteArray sent = EngineFile(form->GetKelvo());

  m_prompt.messages.clear();
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(m_prompt.questions.isEmpty()) << m_prompt.questions.join('|').toStdString();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"The save that was cut off by the lost connection was stored: "
                                                  "Market House West - Revision 0 holds it, so it is not stored "
                                                  "again."}));
  ASSERT_TRUE(MainData->EnsureConnected());
  TzrTable& p = MainData->PropertyData().Table;
  ASSERT_TRUE(p.Locate("Name", {db::ToEngine(QStringLiteral("Market House West"))}, 0));
  const int propertyID = int(p.FieldByName("ID").AsInteger());
  int rows = 0;
  int valuationID = 0;
  TzrTable& v = MainData->ValuationData().Table;
  for (v.First(); !v.Eof(); v.Next())
    if (v.FieldByName("PropertyID").AsInteger() == propertyID) {
      ++rows;
      valuationID = int(v.FieldByName("ID").AsInteger());
    }
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(Read(propertyID, valuationID).file, sent);
}

// The browser's Delete whose commit was answered just before the connection
// went: nothing is told as failed, and the list, read again over a new
// connection, shows the revision gone.
TEST_F(LostServerTest, ADeleteAnsweredJustBeforeTheConnectionWentIsNotToldAsFailed) {
  using Step = TzrBasePooledTransport::RequestStep;
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  AnswerSave(true);
  m_main->Action("DBFileSave")->trigger();
  ASSERT_EQ(form->windowTitle(), "Market House - Revision 1");
  const int propertyID = form->PropertyID;
  const int revision1 = form->ValuationID;
  ASSERT_TRUE(form->close());  // File > Open is offered with no valuation open
  m_prompt.messages.clear();
  m_prompt.questions.clear();
  QStringList listed;
  m_prompt.dialogs.push_back([&listed, this](QDialog& d) {
    auto& f = dynamic_cast<TDBDialogForm&>(d);
    f.show();
    QTableView* revisions = f.tvValuations;  // highest first: revision 0 in the second row
    QTest::mouseClick(revisions->viewport(), Qt::LeftButton, {},
                      revisions->visualRect(revisions->model()->index(1, 0)).center());
    MainData->Transport().TEST_CutAt = [](Step step, int32_t message) {
      return step == Step::AfterAnswer && message == zrmTransactionCommit;
    };
    m_prompt.answers = {Answer::Yes};
    QTest::mouseClick(f.btnDelete, Qt::LeftButton);
    MainData->Transport().TEST_CutAt = nullptr;
    for (int row = 0; row < revisions->model()->rowCount(); ++row)
      listed << revisions->model()->index(row, 0).data().toString();
    f.hide();
    return int(QDialog::Rejected);
  });
  m_main->Action("DBFileOpen")->trigger();
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_EQ(m_prompt.questions, QStringList({"Delete revision?"}));
  EXPECT_EQ(listed, QStringList({"1"}));
  const Stored after = Read(propertyID, revision1);
  EXPECT_EQ(after.rows, 1);
  EXPECT_EQ(after.revisions, 1);
  EXPECT_EQ(after.active, 1);
}

// The server came back with another password for the account: the login
// it admitted before is refused, so the login dialog asks again, saying
// why; the save then goes on.
TEST_F(LostServerTest, ARefusedLoginAsksAgainAndTheSaveGoesOn) {
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  m_server.Kill();
  ASSERT_EQ(dbtest::RunTool(m_config, "user remove ADMIN", ""), 0);
  ASSERT_EQ(dbtest::RunTool(m_config, "user add ADMIN", "changed\n"), 0);
  ASSERT_TRUE(m_server.Restart(m_config));
  m_prompt.dialogTitles.clear();
  dbtest::PushLogin(m_prompt, "admin", "changed", [](TDBLoginForm& f) {
    EXPECT_TRUE(f.HintLabel->isVisible());
    EXPECT_TRUE(f.HintLabel->text().startsWith(kLost));
    EXPECT_FALSE(f.btnSkip->isVisible());
  });
  AnswerSave(false);
  m_main->Action("DBFileSave")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Login", "Save Valuation"}));
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(MainData->UserName, "ADMIN");
}

// The server came back with another certificate: the pinned fingerprint
// refuses it, without a question, and nothing is saved.
TEST_F(LostServerTest, AServerBackWithAnotherCertificateIsRefused) {
  TProjectForm* form = OpenAndChange();
  ASSERT_NE(form, nullptr);
  const QString trusted = m_server.fingerprint;
  m_server.Kill();
  ASSERT_TRUE(QFile::remove(m_dir.filePath("server.pem")));
  ASSERT_TRUE(m_server.Restart(m_config));
  ASSERT_NE(m_server.fingerprint, trusted);
  m_prompt.messages.clear();
  m_main->Action("DBFileSave")->trigger();
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_TRUE(m_prompt.messages[0].text.startsWith(kLost + " and cannot be made again now"))
      << m_prompt.messages[0].text.toStdString();
  EXPECT_TRUE(m_prompt.messages[0].text.contains("shows the certificate fingerprint " + m_server.fingerprint +
                                                 ", not the trusted fingerprint " + trusted))
      << m_prompt.messages[0].text.toStdString();
  EXPECT_TRUE(m_prompt.questions.isEmpty());
  EXPECT_TRUE(form->IsModified());
  EXPECT_TRUE(MainData->ConnectionIsLost());
}

}  // namespace lostserver
