// Session and database components over an engine double: login retries,
// activation order, effective time-outs, alias and path writers,
// transactions and table operations.
#include <gtest/gtest.h>

#include <set>

#include "zrdbSession.h"
#include "zrsdDataDictionary.h"

namespace {

// State shared by the engine doubles. It belongs to FakeEngine, so it outlives the sessions and
// databases that write to it and can be read after they close. A level of -1 means no transaction,
// and the first start raises it to 0. A nonzero startWithResult makes the next restricted start
// fail with that code.
struct Log {
  std::vector<std::string> calls;
  std::set<std::string> tables = {"Tenants"};
  int32_t level = -1;
  int32_t startWithResult = 0;
  uint32_t databaseTimeout = 0;
};

// Database double that keeps everything in the shared log. Tables are just names in a set, and
// transactions are just a nesting level.
class FakeDatabase final : public TzrClientEngineDatabase {
 public:
  explicit FakeDatabase(Log& log) : m_log(log) {}
  int32_t SetTimeout(uint32_t ms) override {
    m_log.databaseTimeout = ms;
    return 0;
  }
  int32_t TransactionStart(bool, bool) override {
    ++m_log.level;
    return 0;
  }
  // The call is recorded before the refusal, so a test can tell a start that the engine refused
  // from one that never got here. A refusal leaves the level alone.
  int32_t TransactionStartWith(bool, bool, std::span<TzrClientEngineCursor* const> cursors) override {
    m_log.calls.push_back("StartWith " + std::to_string(cursors.size()));
    if (m_log.startWithResult) return m_log.startWithResult;
    ++m_log.level;
    return 0;
  }
  // Below level 0 there is nothing to end. Otherwise the comma expression lowers the level by one
  // and answers 0, so two starts need two commits.
  int32_t TransactionCommit() override { return m_log.level < 0 ? zrecNoTransactionInProgress : (--m_log.level, 0); }
  int32_t TransactionRollback() override { return TransactionCommit(); }
  int32_t TransactionGetLevel(int32_t& level) override {
    level = m_log.level;
    return m_log.level < 0 ? zrecNoTransactionInProgress : 0;
  }
  // Keeps the name and ignores the definition; building a name that already exists succeeds.
  int32_t TableBuild(bool, const std::string& name, const TzrDataDictionary&) override {
    m_log.tables.insert(name);
    return 0;
  }
  // Answers with an error for a missing table, which the database component is expected to
  // swallow.
  int32_t TableDelete(const std::string& name) override {
    return m_log.tables.erase(name) ? 0 : zrecTableDoesNotExist;
  }
  int32_t TableEmpty(const std::string& name) override { return m_log.tables.count(name) ? 0 : zrecTableDoesNotExist; }
  int32_t TableExists(const std::string& name, bool& exists) override {
    exists = m_log.tables.count(name) > 0;
    return 0;
  }
  // Records the name as received, which shows whether the component removed the file extension.
  int32_t TableGetDictionary(const std::string& name, TzrDataDictionary&) override {
    m_log.calls.push_back("GetDictionary " + name);
    return 0;
  }
  int32_t TableList(std::vector<std::string>& names) override {
    names.assign(m_log.tables.begin(), m_log.tables.end());
    return 0;
  }

 private:
  Log& m_log;
};

// Session double with its own alias list, which starts with "Data" and compares names by exact
// case.
class FakeSession final : public TzrClientEngineSession {
 public:
  explicit FakeSession(Log& log) : m_log(log) {}
  int32_t SetTimeout(uint32_t) override { return 0; }
  int32_t AliasAdd(const std::string& a, const std::string& p) override {
    if (m_aliases.count(a)) return zrecNameNotUnique;
    m_aliases[a] = p;
    return 0;
  }
  int32_t AliasGetList(std::vector<std::string>& list) override {
    for (auto& [a, p] : m_aliases) list.push_back(a);
    list.push_back("Data");  // the engine may repeat a name
    return 0;
  }
  // Recorded so that a test can prove a lookup was answered without asking the engine.
  int32_t AliasGetPath(const std::string& alias, std::string& path) override {
    m_log.calls.push_back("AliasGetPath " + alias);
    auto it = m_aliases.find(alias);
    if (it == m_aliases.end()) return zrecUnknownDatabase;
    path = it->second;
    return 0;
  }
  int32_t CloseInactiveFolders() override { return 0; }
  int32_t CloseInactiveTables() override { return 0; }
  // Logs the arguments as one line: kind, name, time-out, share mode and open mode, in that order.
  int32_t DatabaseOpen(std::unique_ptr<TzrClientEngineDatabase>& db, const std::string& kind, const std::string& name,
                       uint32_t timeout, int32_t share, int32_t open) override {
    m_log.calls.push_back("DatabaseOpen " + kind + " " + name + " " + std::to_string(timeout) + " " +
                          std::to_string(share) + " " + std::to_string(open));
    db = std::make_unique<FakeDatabase>(m_log);
    return 0;
  }

 private:
  Log& m_log;
  std::map<std::string, std::string> m_aliases = {{"Data", "/srv/kt"}};
};

// Accepts one pair of user and password. Refused attempts are counted too, and they leave the
// caller's session pointer untouched.
class FakeEngine final : public TzrClientEngine {
 public:
  int32_t SessionOpen(std::unique_ptr<TzrClientEngineSession>& session, const std::string& user, uint32_t,
                      const std::string& password) override {
    ++opens;
    log.calls.push_back("SessionOpen " + user);
    if (user != "valuer" || password != "right") return zrecUnknownUserOrPassword;
    session = std::make_unique<FakeSession>(log);
    return 0;
  }
  int opens = 0;
  Log log;
};

// The first attempt uses the stored password and isn't counted as a retry, so 3 retries with a
// wrong answer make 4 opens. A beep follows a refusal that still leaves a retry, hence 3 beeps for
// 4 refusals and none with 0 retries. Without a handler there is one beep and no second attempt.
TEST(Session, LoginRetries) {
  struct {
    int retries;
    bool handler;          // an OnLogin that always answers true
    const char* password;  // what the handler offers
    int expectedOpens, expectedBeeps;
    bool loggedOn;
  } cases[] = {
      {3, true, "wrong", 4, 3, false},
      {0, true, "wrong", 1, 0, false},
      {3, false, "", 1, 1, false},
      {3, true, "right", 2, 1, true},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    TzrSession session;
    session.SetName("Session");
    session.SetServerEngine(&engine);
    session.SetUserName("valuer");
    session.SetPassword("bad");
    session.PasswordRetries = c.retries;
    int beeps = 0;
    session.OnBeep = [&] { ++beeps; };
    if (c.handler)
      session.OnLogin = [&](TzrBaseSession&, std::string&, std::string& password, bool& ok) {
        // Overwrites the refused "bad", so the next attempt uses the password of the test case.
        password = c.password;
        ok = true;
      };
    if (c.loggedOn) {
      session.Open();
      EXPECT_TRUE(session.Active());
    } else {
      try {
        session.Open();
        ADD_FAILURE();
      } catch (const EzrDatabaseError& e) {
        EXPECT_EQ(e.ErrorCode(), zrecUnknownUserOrPassword);
      }
      EXPECT_EQ(session.State(), TzrComponentState::Inactive);
      // After the last refusal no half-open engine session may remain.
      EXPECT_EQ(session.EngineSession(), nullptr);
    }
    EXPECT_EQ(engine.opens, c.expectedOpens) << c.retries << c.handler;
    EXPECT_EQ(beeps, c.expectedBeeps) << c.retries << c.handler;
  }
  TzrSession noEngine;
  try {
    noEngine.Open();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecNoServerEngineConnected);
  }
}

// Engine double, session and database, linked and ready to open except for an alias or path. The
// engine is declared first, so it is destroyed after the components that use it.
struct Chain {
  FakeEngine engine;
  TzrSession session;
  TzrDatabase db;
  Chain() {
    session.SetName("Session");
    session.SetServerEngine(&engine);
    session.SetUserName("valuer");
    session.SetPassword("right");
    db.SetName("DB");
    db.SetSession(&session);
  }
};

// Covers the order of opening and closing and the way a time-out is inherited: -1 defers to the
// next level up, from dataset to database to session, while 0 is a value of its own.
TEST(Database, ActivationOrderAndEffectiveTimeouts) {
  Chain c;
  try {
    c.db.Open();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Zandrel: DB: AliasName or AliasPath must be specified [no error code]");
  }
  // The failed check must return the component to inactive so that it can be opened again once the
  // path is set.
  EXPECT_EQ(c.db.State(), TzrComponentState::Inactive);
  c.db.SetAliasPath("/srv/kt/");
  c.db.SetReadOnly(true);
  c.session.SetTimeout(0);
  c.db.Open();  // brings the session up first
  // The session comes before the database. The path has lost its trailing slash, and the time-out
  // is the session's 0, since the database has none set.
  EXPECT_EQ(c.engine.log.calls, (std::vector<std::string>{"SessionOpen valuer", "DatabaseOpen Path /srv/kt 0 1 0"}));
  // dataset -1 on database -1 on session 0 runs with 0
  EXPECT_EQ(zrEffectiveTimeout(-1, &c.db, &c.session), 0u);
  EXPECT_EQ(zrEffectiveTimeout(250, &c.db, &c.session), 250u);
  // With no database or session to inherit from, the default of 10000 applies.
  EXPECT_EQ(zrEffectiveTimeout(-1, nullptr, nullptr), 10000u);
  c.db.SetTimeout(700);
  // Changing the time-out of an open database reaches the engine right away.
  EXPECT_EQ(c.engine.log.databaseTimeout, 700u);
  // Back to inheriting, so that the following change of the session's time-out can take effect
  // here.
  c.db.SetTimeout(-1);
  c.session.SetTimeout(1234);  // re-applied to the open database
  EXPECT_EQ(c.engine.log.databaseTimeout, 1234u);
  // Closing the session closes its database first.
  c.session.Close();
  EXPECT_EQ(c.db.State(), TzrComponentState::Inactive);
  // The engine's database object has to be released, not just marked as closed.
  EXPECT_EQ(c.db.EngineDatabase(), nullptr);
}

TEST(Database, AliasAndPathWriters) {
  Chain c;
  // Blanks around the path go first and then a trailing slash, unless the slash is the whole path:
  // " / " becomes "/" and not an empty string.
  struct {
    const char* path;
    const char* stored;
  } paths[] = {{"  /srv/kt/  ", "/srv/kt"}, {"/", "/"}, {" / ", "/"}, {"relative/dir/", "relative/dir"}, {"", ""}};
  for (const auto& p : paths) {
    c.db.SetAliasPath(p.path);
    EXPECT_EQ(c.db.AliasPath(), p.stored) << p.path;
  }
  c.db.SetAliasPath("/srv/kt");
  // Alias and path exclude one another, so setting the alias clears the path.
  c.db.SetAliasName(" Data ");
  EXPECT_EQ(c.db.AliasName(), "Data");
  EXPECT_EQ(c.db.AliasPath(), "");
  c.db.Open();
  c.db.SetAliasName("DATA");  // restyle only: allowed while open
  EXPECT_EQ(c.db.AliasName(), "DATA");
  // A different alias would point to another database, which can't happen while this one is open.
  // The same goes for a path.
  EXPECT_THROW(c.db.SetAliasName("Other"), EzrDatabaseError);
  EXPECT_THROW(c.db.SetAliasPath("/x"), EzrDatabaseError);

  // The name is trimmed and compared without case, so " Data" and "data" give the same object. The
  // explicit database with the same alias isn't handed out in its place.
  TzrDatabase& implicit = c.session.FindOrCreateImplicitDatabase(" Data");
  EXPECT_EQ(&implicit, &c.session.FindOrCreateImplicitDatabase("data"));
  EXPECT_TRUE(implicit.Implicit());
  try {
    // Implicit databases are found by their alias, so changing it would break the lookup.
    implicit.SetAliasName("Other");
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorText(), "AliasName can't be changed for an implicit database");
  }

  // Aliases of the session.
  EXPECT_FALSE(c.session.IsAlias(""));
  EXPECT_TRUE(c.session.IsAlias("Data"));
  EXPECT_FALSE(c.session.IsAlias("Nope"));
  // The empty name was answered without a call to the engine.
  EXPECT_EQ(std::count(c.engine.log.calls.begin(), c.engine.log.calls.end(), "AliasGetPath "), 0);
  c.session.AddAlias("Archive", "/srv/old");
  // The engine's list holds "Data" twice; the component returns it once.
  EXPECT_EQ(c.session.GetAliasNames(), (std::vector<std::string>{"Archive", "Data"}));
  try {
    c.session.AddAlias("Archive", "/x");
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecNameNotUnique);
  }
}

// Follows one database through transactions and table operations, mainly to see which engine
// results are raised, which are ignored and which are returned.
TEST(Database, TransactionsAndTables) {
  Chain c;
  c.db.SetAliasName("Data");
  try {
    // The database isn't open yet, and starting a transaction doesn't open it.
    c.db.StartTransaction(false);
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorText(), "This component must be started when performing this operation.");
  }
  c.db.Open();
  EXPECT_FALSE(c.db.InTransaction());
  EXPECT_TRUE(c.db.StartTransactionIfNone(false));
  // False means that a transaction was already running and none was started. A single commit
  // therefore ends it.
  EXPECT_FALSE(c.db.StartTransactionIfNone(false));
  c.db.Commit();
  EXPECT_FALSE(c.db.InTransaction());
  try {
    c.db.Commit();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecNoTransactionInProgress);
  }

  TzrClientEngineCursor cursor;
  try {
    // The second table has no cursor. Positions in the message count from 0, so it is reported as
    // table 1.
    c.db.StartTransactionWith({{"Tenants", &cursor}, {"Leases", nullptr}}, false);
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorText(), "Table 1 (Leases) must be active");
  }
  // The missing cursor was noticed before the engine was called.
  EXPECT_EQ(std::count(c.engine.log.calls.begin(), c.engine.log.calls.end(), "StartWith 2"), 0);
  // An engine refusal is raised, not handed back for the caller to ignore.
  c.engine.log.startWithResult = zrecFileLocked;
  try {
    c.db.StartTransactionWith({{"Tenants", &cursor}}, false);
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecFileLocked);
  }
  EXPECT_FALSE(c.db.InTransaction());
  c.engine.log.startWithResult = 0;
  c.db.StartTransactionWith({{"Tenants", &cursor}}, false);
  // The same call succeeds once the engine stops refusing, so the failed try left nothing behind
  // in the component.
  EXPECT_TRUE(c.db.InTransaction());
  c.db.Rollback();

  EXPECT_TRUE(c.db.TableExists("Tenants"));
  c.db.DeleteTable("Tenants");
  // The engine double answers that the table doesn't exist, and the component treats that as done.
  // EmptyTable raises for the same answer.
  EXPECT_NO_THROW(c.db.DeleteTable("Tenants"));  // missing: no error
  EXPECT_FALSE(c.db.TableExists("Tenants"));
  EXPECT_THROW(c.db.EmptyTable("Tenants"), EzrDatabaseError);
  TzrDataDictionary dict;
  // BuildTable and GetDataDictionary return the engine's code, so callers have to check it
  // themselves.
  EXPECT_EQ(c.db.BuildTable(true, "Leases", dict), 0);
  EXPECT_EQ(c.db.GetTableNames(), (std::vector<std::string>{"Leases"}));
  EXPECT_EQ(c.db.GetDataDictionary("Leases.zr1", dict), 0);
  // The extension was cut off before the name reached the engine.
  EXPECT_EQ(c.engine.log.calls.back(), "GetDictionary Leases");
}

}  // namespace
