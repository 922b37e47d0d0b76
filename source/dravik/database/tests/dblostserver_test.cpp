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

#include <QLabel>

#include "LostServerFixture.h"

namespace lostserver {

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
    QTableView* revisions = f.tvValuations;
    ClickRevision(revisions, 0);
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
