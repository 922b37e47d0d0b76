// The program in multi-user mode on a full database server: one of 8
// connections ("connections = 8" in its server.ini), which keeps 4 for
// logged-in programs, two programs' worth. A program that cannot log in,
// at the start or connecting again after its connection went, is told so
// in the program's words (never the engine's "Object is currently in
// use", never the crash reporter), keeps its open valuation, and the next
// database action once a place is free connects and works.

#include <QFileInfo>

#include "CrashReporter.h"
#include "LostServerFixture.h"

namespace lostserver {

const QString kFull = QStringLiteral(
    "The database server 127.0.0.1 is full: it has no room for this program now. The programs "
    "working there hold "
    "the connections its server.ini gives them (connections in all, connections_per_account for "
    "the programs of "
    "one user), or more logins from this address wait there than it takes at once "
    "(pending_per_address).");
const QString kFullAtLogin = kFull + QStringLiteral("\nTry again later, or ask the administrator.");
const QString kFullKept =
    kFull + QStringLiteral(
                "\nYour open valuations are kept; try again later (the next database action "
                "connects once there is room), or ask the administrator.");

class FullServerTest : public LostServerTest {
 protected:
  FullServerTest() { m_serverLines = "[limits]\nconnections = 8\n"; }
  void SetUp() override {
    LostServerTest::SetUp();
    if (HasFatalFailure()) return;
    // A third account, BOB ("Builder"), beside ADMIN and ANN; the server
    // reads its accounts file again at the next login.
    TzrAccountsFile accounts;
    accounts.TEST_UseFastHashing();
    const std::string path = m_dir.filePath("accounts").toStdString();
    ASSERT_TRUE(accounts.Load(path).ok());
    ASSERT_TRUE(accounts.Add("BOB", "Builder").ok());
    ASSERT_TRUE(accounts.Save(path).ok());
    m_reports = std::make_unique<QTemporaryDir>();
    TKelvoApplication::ReportFile = m_reports->filePath("bugreport.txt");
  }
  void TearDown() override {
    TKelvoApplication::ReportFile.clear();
    LostServerTest::TearDown();
  }
  // Another user's program (a connection module of its own, with its
  // heartbeat), logged in at the server, or null when the server refused
  // it `tries` times (its refusals told through the test's prompter).
  std::unique_ptr<dbtest::Connection> OtherProgram(const QString& user, const QString& password,
                                                   int tries = 1) {
    for (int k = 0; k < tries; ++k) {
      auto c = std::make_unique<dbtest::Connection>(
          Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
      dbtest::PushLogin(m_prompt, user, password);
      if (c->data->Connect()) return c;
    }
    return nullptr;
  }
  // A database action of the main window, as the application runs it: an
  // exception it lets out would reach the crash reporter.
  bool Run(const char* action) {
    return TKelvoApplication::Guarded([&] { m_main->Action(action)->trigger(); });
  }
  std::unique_ptr<QTemporaryDir> m_reports;
};

// ADMIN's program and ANN's hold the four places. BOB's program is refused
// at its login, told in the login dialog. ADMIN's program then loses its
// connections, and BOB's takes the places meanwhile: ADMIN's Save, which
// connects again, is refused for lack of room and says so, twice, the
// changed valuation kept; once BOB's program ends, the next Save connects
// and stores the revision. Before the fix the refused login reached the
// crash reporter as "Zandrel: zrSession: Object is currently in use
// [$3C8E/15502]", and the login dialog showed the engine's text.
TEST_F(FullServerTest, ALoginRefusedForRoomIsToldAndTheNextActionOnceThereIsRoomWorks) {
  TProjectForm* form = OpenAndChange();  // ADMIN's program: two of the four places
  ASSERT_NE(form, nullptr);
  const int propertyID = form->PropertyID;
  auto ann = OtherProgram("ann", "Sesame");
  ASSERT_TRUE(ann);

  m_prompt.messages.clear();
  EXPECT_FALSE(OtherProgram("bob", "Builder"));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({kFullAtLogin}));

  // ADMIN's program loses its connections (the network, say); BOB's program
  // takes their places once the server has seen them go.
  MainData->Transport().EndConnections(10000);
  MainData->Transport().Deactivate();
  auto bob = OtherProgram("bob", "Builder", 100);
  ASSERT_TRUE(bob);

  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    m_prompt.messages.clear();
    m_prompt.dialogTitles.clear();
    EXPECT_TRUE(Run("DBFileSave"));
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({kFullKept}));
    ASSERT_EQ(m_prompt.messages.size(), 1u);
    EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
    EXPECT_TRUE(m_prompt.dialogTitles.isEmpty()) << m_prompt.dialogTitles.join('|').toStdString();
    EXPECT_FALSE(QFileInfo::exists(TKelvoApplication::ReportFile));
    EXPECT_TRUE(form->IsModified());
    EXPECT_EQ(form->windowTitle(), "Market House - Revision 0");
    EXPECT_TRUE(MainData->ConnectionIsLost());
  }

  bob.reset();  // BOB's program ends: its places free
  m_prompt.messages.clear();
  AnswerSave(true);
  EXPECT_TRUE(Run("DBFileSave"));
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(form->windowTitle(), "Market House - Revision 1");
  const Stored after = Read(propertyID, form->ValuationID);
  EXPECT_EQ(after.revisions, 1);
  EXPECT_EQ(after.rows, 2);
  EXPECT_EQ(after.file, EngineFile(form->GetKelvo()));
  EXPECT_FALSE(MainData->ConnectionIsLost());
  EXPECT_FALSE(QFileInfo::exists(TKelvoApplication::ReportFile));
}

}  // namespace lostserver
