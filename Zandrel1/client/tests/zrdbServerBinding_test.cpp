// The session and database components on the in-process server engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrsrServerEngine.h"

namespace {

namespace fs = std::filesystem;

struct Authenticator : TzrSessionAuthenticator {
  bool Authenticate(const std::string& user, const std::string& password) override {
    return user == "valuer" && password == "right";
  }
};

class OnServerEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zrdbXXXXXX";
    dir = mkdtemp(tmpl);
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

TEST_F(OnServerEngine, LogsOnAfterARetryAndRunsTransactions) {
  int asked = 0;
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
  EXPECT_THROW(db.StartTransactionWith({{"Tenants", &foreign}}, false), EzrDatabaseError);
  EXPECT_FALSE(db.InTransaction());

  session.AddAlias("Main", dir);
  EXPECT_TRUE(session.IsAlias("Main"));
  EXPECT_FALSE(session.IsAlias("Nope"));

  session.Close();
  EXPECT_EQ(db.State(), TzrComponentState::Inactive);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Database), 0);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Session), 0);
}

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
    EXPECT_NE(std::string(e.what()).find("Zandrel: Session: "), std::string::npos) << e.what();
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(session.State(), TzrComponentState::Inactive);
  EXPECT_EQ(db.State(), TzrComponentState::Inactive);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Session), 0);
}

}  // namespace
