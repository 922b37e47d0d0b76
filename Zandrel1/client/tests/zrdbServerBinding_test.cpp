// The session and database components on the in-process server engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "zrdbServerBinding.h"
#include "zrreRemoteServerEngine.h"
#include "zrdbSession.h"
#include "zrsrServerEngine.h"

namespace {

namespace fs = std::filesystem;

// Accepts one pair of user and password; everything else is refused.
struct Authenticator : TzrSessionAuthenticator {
  bool Authenticate(const std::string& user, const std::string& password) override {
    return user == "valuer" && password == "right";
  }
};

// Runs the session and database against a secured engine in the same process, on a fresh temporary
// directory. The session starts with a password the authenticator refuses, so a test gets in by
// answering OnLogin or by setting the right password first.
class OnServerEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrdbXXXXXX").string();
    dir = mkdtemp(tmpl.data());
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    TzrServerEngineOptions o;
    o.Set(seoIsSecure);
    engine.SetOptions(o);
    engine.SetAuthenticator(&auth);
    engine.Activate();
    session.SetName("Session");
    session.SetServerEngine(&binding);
    session.SetUserName("valuer");
    session.SetPassword("wrong");
    db.SetName("DB");
    db.SetSession(&session);
  }
  // Closing the session also closes its database, and the directory goes last, once the engine has
  // stopped using it.
  void TearDown() override {
    session.Close();
    engine.Deactivate();
    fs::remove_all(dir);
  }
  std::string dir;
  Authenticator auth;
  TzrServerEngine engine;
  TzrServerEngineBinding binding{engine};
  TzrSession session;
  TzrDatabase db;
};

// Opening the database opens the session on the way. The stored password fails, the handler is
// asked once and its answer is accepted.
TEST_F(OnServerEngine, LogsOnAfterARetryAndRunsTransactions) {
  int asked = 0;
  // The handler gets user, password and verdict by reference: what it writes is used for the next
  // attempt, and ok = true asks for that attempt.
  session.OnLogin = [&](TzrBaseSession&, std::string&, std::string& password, bool& ok) {
    ++asked;
    password = "right";
    ok = true;
  };
  db.SetAliasPath(dir + "/");
  db.Open();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Session), 1);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Database), 1);

  EXPECT_FALSE(db.InTransaction());
  db.StartTransaction(false);
  EXPECT_TRUE(db.InTransaction());
  db.StartTransaction(false);  // nested level
  // Ends the inner level alone, so the transaction is still open until the rollback ends the outer
  // one.
  db.Commit();
  EXPECT_TRUE(db.InTransaction());
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  try {
    db.Commit();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecNoTransactionInProgress);
  }
  // A cursor of no engine is refused, and raised.
  TzrClientEngineCursor foreign;
  // A refused start must not leave a transaction open either.
  EXPECT_THROW(db.StartTransactionWith({{"Tenants", &foreign}}, false), EzrDatabaseError);
  EXPECT_FALSE(db.InTransaction());

  session.AddAlias("Main", dir);
  EXPECT_TRUE(session.IsAlias("Main"));
  EXPECT_FALSE(session.IsAlias("Nope"));

  session.Close();
  EXPECT_EQ(db.State(), TzrComponentState::Inactive);
  // The counts come from the engine itself, so they show that its objects were released and not
  // just that the components went inactive.
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Database), 0);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Session), 0);
}

// The handler agrees to retry but leaves the wrong password in place, so it is asked as often as
// PasswordRetries allows, here twice, before the error comes through.
TEST_F(OnServerEngine, RefusedLoginLeavesNothingOpen) {
  session.PasswordRetries = 2;
  int asked = 0;
  session.OnLogin = [&](TzrBaseSession&, std::string&, std::string&, bool& ok) {
    ++asked;
    ok = true;
  };
  db.SetAliasPath(dir);
  try {
    db.Open();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecUnknownUserOrPassword);
    // The database was opened, but the message names the session, since that is where the login
    // failed.
    EXPECT_NE(std::string(e.what()).find("Zandrel: Session: "), std::string::npos) << e.what();
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(session.State(), TzrComponentState::Inactive);
  EXPECT_EQ(db.State(), TzrComponentState::Inactive);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Session), 0);
}

}  // namespace

// --- The request interface ---------------------------------------------------------

namespace {

// Requests need a remote session. An in-process one answers with the same connection error whether
// it is open or closed, and Post, which returns no code, must simply do nothing.
TEST_F(OnServerEngine, AnInProcessSessionCarriesNoRequests) {
  session.SetPassword("right");
  session.Open();
  const uint8_t data[] = {1, 2};
  EXPECT_EQ(session.Request(500, data, 0, nullptr), zrecCannotConnectToServer);
  session.Post(500, data, 0);  // nothing to do
  session.Close();
  EXPECT_EQ(session.Request(500, data, 0, nullptr), zrecCannotConnectToServer);
}

// Replaces the transport with a recorder, so the message number, time-out and bytes can be checked
// without a network.
TEST(RemoteRequests, GoToTheRemoteSessionWithTheSessionsTimeout) {
  TzrRemoteServerEngine remote;
  struct Sent {
    int32_t messageId;
    int32_t timeout;
    std::vector<uint8_t> data;
  };
  std::vector<Sent> sent;
  // Replies from within the send call, so Request has its answer at once and never has to wait for
  // another thread.
  remote.TEST_SetSender([&](int32_t, void* cookie, const TzrReplyCallback& reply, std::span<const uint8_t> data,
                            int32_t timeout, int32_t messageId) {
    sent.push_back({messageId, timeout, {data.begin(), data.end()}});
    const uint8_t answer[] = {9, 8};
    reply(messageId, 0, answer, cookie);
  });
  remote.Activate();
  // Logs on by handing out a remote session of server id 77.
  struct Engine : TzrClientEngine {
    explicit Engine(TzrRemoteServerEngine& e) : remote(e) {}
    // Skips the login check and passes the session's time-out on to the remote session, which
    // later uses it as the default.
    int32_t SessionOpen(std::unique_ptr<TzrClientEngineSession>& s, const std::string&, uint32_t timeout,
                        const std::string&) override {
      s = zrBindServerSession(remote.TEST_OpenSession(77, timeout));
      return 0;
    }
    TzrRemoteServerEngine& remote;
  } engine(remote);
  TzrSession session;
  session.SetServerEngine(&engine);
  session.SetTimeout(700);
  session.Open();
  const uint8_t data[] = {1, 2, 3};
  std::vector<uint8_t> reply;
  EXPECT_EQ(session.Request(500, data, 0, &reply), 0);
  EXPECT_EQ(reply, (std::vector<uint8_t>{9, 8}));
  // A caller that doesn't want the reply passes null and still gets the result code. The 50
  // overrides the 700 of the session.
  EXPECT_EQ(session.Request(501, data, 50, nullptr), 0);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].messageId, 500);
  EXPECT_EQ(sent[0].timeout, 700);  // 0 takes the session's time-out
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(sent[1].messageId, 501);
  EXPECT_EQ(sent[1].timeout, 50);
  session.Close();
  remote.Deactivate();
}

}  // namespace
