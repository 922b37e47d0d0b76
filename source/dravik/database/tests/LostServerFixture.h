// The fixture of the multi-user tests whose database server goes away or
// whose network fails: the server running (cheap logins, its folder in
// memory), the program's main window, browser and connection over it, and
// the steps a user takes (start and log in, open, change, save), with what
// the database then holds.

#ifndef DRAVIK_DATABASE_TESTS_LOSTSERVERFIXTURE_H
#define DRAVIK_DATABASE_TESTS_LOSTSERVERFIXTURE_H

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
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

// The row of the browser's revisions grid that shows `revision`; -1 when
// none does.
inline int RevisionRow(QTableView* revisions, int revision) {
  for (int row = 0; row < revisions->model()->rowCount(); ++row)
    if (revisions->model()->index(row, 0).data().toString() == QString::number(revision)) return row;
  return -1;
}

// Clicks the row of the browser's revisions grid that shows `revision`.
inline void ClickRevision(QTableView* revisions, int revision) {
  const int row = RevisionRow(revisions, revision);
  EXPECT_GE(row, 0) << "revision " << revision;
  QTest::mouseClick(revisions->viewport(), Qt::LeftButton, {},
                    revisions->visualRect(revisions->model()->index(row, 0)).center());
}

// A revision as stored: its number and its file's bytes.
struct Stored {
  int revisions = 0;  // TProperty.Revision of the property
  int active = 0;     // TProperty.ActiveRevision
  int rows = 0;       // TValuation rows of the property
  QByteArray file;    // the stored file of the revision asked for
  bool operator==(const Stored&) const = default;
};
inline void PrintTo(const Stored& s, std::ostream* os) {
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
    TMainData::Settings settings = MainDataSettings(*m_startup);
    settings.serverWaitWindowAfterMs = m_waitWindowAfterMs;
    m_data = std::make_unique<TMainData>(std::move(settings));
    MainData = m_data.get();
    m_browser = std::make_unique<TDBDialogForm>(*MainData);
    DBDialogForm = m_browser.get();
    m_main = std::make_unique<TMainForm>();
    MainForm = m_main.get();
    m_main->resize(1000, 700);
  }
  void TearDown() override {
    ServerFixture::TearDown();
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
  // another client; `more` adds to it over that client's connection.
  void MakeProperty(const std::function<void(TMainData&)>& more = {}) {
    dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
    dbtest::PushLogin(m_prompt, "admin", "root");
    ASSERT_TRUE(c.data->Connect());
    c.data->CreateDatabase();
    ASSERT_TRUE(c.data->OpenTables());
    int propertyID = 0;
    int valuationID = 0;
    ASSERT_TRUE(c.data->CreateProperty("Market House", "MH1", &propertyID, &valuationID, 3));
    if (more) more(*c.data);
    m_prompt.dialogTitles.clear();
  }
  // The program started, ADMIN logged in, the welcome dialog cancelled,
  // nothing it said kept.
  void Start() {
    dbtest::PushLogin(m_prompt, "admin", "root");
    m_prompt.dialogs.push_back([](QDialog& d) {
      ShowForInput(d);
      Click(dynamic_cast<TDBWelcomeForm&>(d).btnCancel);
      return d.result();
    });
    ASSERT_TRUE(StartupData->Start(*m_main, TCommandLine({})));
    m_prompt.messages.clear();
    m_prompt.questions.clear();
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
  // File > Open once the server is back: the browser opens the property
  // (its active revision, named by `caption`), without a word.
  void OpenOnceBack(const QString& caption = QStringLiteral("Market House - Revision 0")) {
    m_prompt.messages.clear();
    OpenFromBrowser();
    m_main->Action("DBFileOpen")->trigger();
    EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
    ASSERT_NE(m_main->GetActiveProjectForm(), nullptr);
    EXPECT_EQ(m_main->GetActiveProjectForm()->windowTitle(), caption);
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
            target = before.active == before.revisions ? before.revisions - 1 : before.revisions;
            ClickRevision(f.tvValuations, target);
            const int targetID = f.SelectedValuationID();
            m_prompt.answers = {Answer::Yes};
            arm();
            QTest::mouseClick(f.btnMakeActive, Qt::LeftButton);
            MainData->Transport().TEST_CutAt = nullptr;
            browser.shown = f.isVisible();
            browser.onTarget = f.SelectedValuationID() == targetID;
            const int now = RevisionRow(f.tvValuations, target);
            browser.targetActive = now >= 0 && f.IsActiveRevisionCell(f.tvValuations->model()->index(now, 0));
            // Once more: a revision shown active asks nothing, and says so.
            m_prompt.questions.clear();
            m_prompt.answers = {Answer::No};
            const size_t told = m_prompt.messages.size();
            if (browser.shown) QTest::mouseClick(f.btnMakeActive, Qt::LeftButton);
            browser.askedAgain = !m_prompt.questions.isEmpty();
            if (browser.shown && !browser.askedAgain) {
              EXPECT_EQ(m_prompt.messages.size(), told + 1);
              if (m_prompt.messages.size() == told + 1) {
                EXPECT_EQ(m_prompt.messages.back().text, "This is the active revision already.");
                m_prompt.messages.pop_back();
              }
            }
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

  // The wait window of TMainData shows after this long (set before SetUp).
  uint32_t m_waitWindowAfterMs = 1000;
  ScriptedPrompter m_prompt;
  Sandbox m_sandbox;
  std::unique_ptr<TStartupData> m_startup;
  std::unique_ptr<TMainData> m_data;
  std::unique_ptr<TDBDialogForm> m_browser;
  std::unique_ptr<TMainForm> m_main;
};

}  // namespace lostserver

#endif  // DRAVIK_DATABASE_TESTS_LOSTSERVERFIXTURE_H
