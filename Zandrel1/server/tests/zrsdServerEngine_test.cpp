/*
 * Checks how server objects own and free each other, how exceptions turn into result codes, how
 * extenders see and refuse actions, and how state components step up and down. Small concrete
 * classes over the fake bases stand in for real sessions, databases, cursors, statements and
 * tasks. Their destructors append to the shared g_freed, so a test can compare the exact order of
 * destruction. Stepper does the same for state changes, through a trace that the test owns. The
 * fixture activates the engine before a test opens its session, and the other objects are then
 * created under that session or its database.
 */
#include "zrsdServerEngine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "support/zrsdFakeServerObjects.h"

namespace {

std::vector<std::string> g_freed;  // destruction order, by object name

struct Log : TzrEventLog {
  std::vector<std::string> lines;
  void Write(std::string_view text) override { lines.emplace_back(text); }
};

class Engine final : public TzrBaseServerEngine {
 public:
  // Deactivates here and not in a base destructor: while this body runs the object is still an
  // Engine, so virtual calls still reach the overrides below.
  ~Engine() override { Deactivate(); }
  const char* ClassName() const override { return "Engine"; }
  // Must leave by exception, as [[noreturn]] promises. The veto test catches this type and reads
  // the code back from it.
  [[noreturn]] void RaiseEngineException(int32_t code) const override {
    throw EzrServerException(code);
  }
  int32_t SessionOpenEx(TzrAbstractSession*& session, const std::string&, const std::string&,
                        uint32_t timeout, int32_t clientVersion) override;
  // Kept by SessionOpenEx so that a test can see which version SessionOpen hands on when its
  // caller gives none.
  int32_t lastClientVersion = 0;
};

class Session final : public FakeSessionBase {
 public:
  Session(TzrBaseServerEngine& engine, uint32_t timeout) : FakeSessionBase(engine, timeout) {}
  // A fixed name is enough, since no test here opens more than one session.
  ~Session() override { g_freed.push_back("session"); }
};

class Database final : public FakeDatabaseBase {
 public:
  // Inside the parentheses name is the parameter, which hides the member, so the parameter is what
  // gets moved.
  Database(TzrAbstractSession& session, std::string name)
      : FakeDatabaseBase(session, 0), name(std::move(name)) {}
  // Frees itself while being destroyed, to show that this is ignored. Otherwise the destructor
  // would be entered again, and the expected lists hold each database once.
  ~Database() override {
    FreeServerObject(this);  // already being destroyed: nothing
    g_freed.push_back(name);
  }
  std::string name;
};

class Cursor final : public FakeCursorBase {
 public:
  Cursor(TzrAbstractDatabase& database, std::string name)
      : FakeCursorBase(database, 0), name(std::move(name)) {}
  ~Cursor() override { g_freed.push_back(name); }
  std::string name;
};

class Statement final : public FakeStatementBase {
 public:
  Statement(TzrAbstractDatabase& database, std::string name)
      : FakeStatementBase(database, 0), name(std::move(name)) {}
  ~Statement() override { g_freed.push_back(name); }
  std::string name;
};

class Task final : public FakeTaskBase {
 public:
  Task(TzrAbstractSession& session, std::string name)
      : FakeTaskBase(session), name(std::move(name)) {}
  ~Task() override { g_freed.push_back(name); }
  std::string name;
};

// Defined down here because creating a Session needs its complete type. User and password are
// ignored. A refused construction leaves by exception, so 0 is the only value returned.
int32_t Engine::SessionOpenEx(TzrAbstractSession*& session, const std::string&, const std::string&,
                              uint32_t timeout, int32_t clientVersion) {
  lastClientVersion = clientVersion;
  session = zrCreateServerObject<Session>(*this, timeout);
  return 0;
}

// An extender component whose extenders answer a fixed code for one action.
class Vetoer final : public TzrEngineExtenderComponent {
 public:
  const char* ClassName() const override { return "Vetoer"; }
  // Holds its component by reference, so a test can change action, code or throwInstead later and
  // extenders already attached to objects follow. The component must outlive them.
  struct Extender : TzrServerObjectExtender {
    Vetoer& owner;
    explicit Extender(Vetoer& o) : owner(o) {}
    int32_t Notify(TzrNotifyAction action, bool before, std::span<const TzrNotifyArg>) override {
      // Packs action and phase into one number: twice the action, plus 1 for "before". It is
      // recorded ahead of the throw, so a notification that fails is still seen.
      owner.seen.push_back(action * 2 + (before ? 1 : 0));
      if (action == owner.action && owner.throwInstead) throw std::runtime_error("extender broke");
      return action == owner.action ? owner.code : 0;
    }
  };
  std::unique_ptr<TzrServerObjectExtender> CreateExtender(TzrExtendableServerObject&) override {
    return std::make_unique<Extender>(*this);
  }
  // The one action that code and throwInstead apply to; other actions are answered with 0.
  TzrNotifyAction action = zrnaConstructed;
  int32_t code = 0;
  bool throwInstead = false;
  std::vector<int> seen;
};

class SessionEngineTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture and engine, but g_freed is global, and the previous engine's
  // destructor may have added names after that test's last check.
  void SetUp() override {
    g_freed.clear();
    engine.Activate();
  }
  Engine engine;
};

TEST_F(SessionEngineTest, ParentsFreeChildrenInOrderAndCountersReturnToZero) {
  TzrAbstractSession* session = nullptr;
  ASSERT_EQ(engine.SessionOpen(session, "u", "p", 1000), 0);
  // The version SessionOpen passes on by itself.
  EXPECT_EQ(engine.lastClientVersion, 10800);
  auto* db = zrCreateServerObject<Database>(*session, "db");
  // Cursors and statements are created alternately, so the expected order below can only come from
  // freeing kind by kind, not from one list of all children.
  zrCreateServerObject<Cursor>(*db, "cursor1");
  zrCreateServerObject<Statement>(*db, "statement1");
  zrCreateServerObject<Cursor>(*db, "cursor2");
  zrCreateServerObject<Statement>(*db, "statement2");
  zrCreateServerObject<Task>(*session, "task");
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Cursor), 2);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Statement), 2);

  std::vector<std::string> names, values;
  engine.GetStatisticNames(names);
  engine.GetStatisticValues(values);
  EXPECT_EQ(names, (std::vector<std::string>{"Sessions", "Databases", "Cursors", "Statements"}));
  EXPECT_EQ(values, (std::vector<std::string>{"1", "1", "2", "2"}));

  // Nothing is freed by hand: deactivating takes down the session, and the rest of the tree goes
  // with it.
  engine.Deactivate();
  // A parent's own destructor runs first, then its base frees the children:
  // tasks before databases, statements before cursors, newest first.
  EXPECT_EQ(g_freed, (std::vector<std::string>{"session", "task", "db", "statement2", "statement1",
                                               "cursor2", "cursor1"}));
  for (auto kind : {TzrServerObjectKind::Session, TzrServerObjectKind::Database,
                    TzrServerObjectKind::Cursor, TzrServerObjectKind::Statement})
    EXPECT_EQ(engine.LiveCount(kind), 0);
  EXPECT_EQ(engine.FirstSession(), nullptr);
}

TEST_F(SessionEngineTest, FreeingAChildUnlinksIt) {
  TzrAbstractSession* session = nullptr;
  ASSERT_EQ(engine.SessionOpen(session, "u", "p", 0), 0);
  auto* db = zrCreateServerObject<Database>(*session, "db");
  auto* c1 = zrCreateServerObject<Cursor>(*db, "c1");
  auto* c2 = zrCreateServerObject<Cursor>(*db, "c2");
  auto* c3 = zrCreateServerObject<Cursor>(*db, "c3");
  // New cursors go to the head, so the list is c3, c2, c1. Taking out c2 must join c3 and c1 in
  // both directions.
  FreeServerObject(c2);  // from the middle
  FreeServerObject(nullptr);
  EXPECT_EQ(db->FirstCursor(), c3);
  EXPECT_EQ(c3->links.next, c1);
  EXPECT_EQ(c1->links.prev, c3);
  FreeServerObject(c3);  // the head
  EXPECT_EQ(db->FirstCursor(), c1);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Cursor), 1);
  FreeServerObject(session);
  // c2 and c3 went by hand. Freeing the session then frees the database, whose only cursor left is
  // c1.
  EXPECT_EQ(g_freed, (std::vector<std::string>{"c2", "c3", "session", "db", "c1"}));
}

TEST_F(SessionEngineTest, ExceptionConversion) {
  Log log;
  engine.SetEventLog(&log);
  struct Case {
    const char* what;
    std::function<void()> raise;
    int32_t code;
  } cases[] = {
      {"engine code", [] { throw EzrServerException(zrecKeyViolation); }, zrecKeyViolation},
      {"engine without code", [] { throw EzrBaseException("plain"); }, zrecNoErrorCode},
      {"operating system",
       [] { throw std::system_error(std::make_error_code(std::errc::io_error)); },
       zrecUnknownOSError},
      {"memory", [] { throw std::bad_alloc(); }, zrecInsufficientMemory},
      {"other", [] { throw std::runtime_error("odd"); }, zrecUnexpectedException},
      {"not an exception class", [] { throw 42; }, zrecUnexpectedException},
  };
  TzrAbstractSession* session = nullptr;
  ASSERT_EQ(engine.SessionOpen(session, "u", "p", 0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // zrGuarded must catch whatever the callable throws, even the plain int, and return the
    // matching code; an exception that got through would fail the test.
    EXPECT_EQ(zrGuarded(*session,
                        [&]() -> int32_t {
                          c.raise();
                          return 0;
                        }),
              c.code);
  }
  // One line per converted exception. This is an ASSERT because the next line indexes the vector;
  // entry 4 is the fifth case, "other".
  ASSERT_EQ(log.lines.size(), std::size(cases));
  EXPECT_EQ(log.lines[4], "Exception Cvt: odd");
  // The log is a local and dies before the fixture's engine, so the engine must let go of it
  // first.
  engine.SetEventLog(nullptr);
}

TEST_F(SessionEngineTest, ExtendersSeeEveryObjectAndMayVeto) {
  Vetoer vetoer;
  engine.AddLinkedComponent(vetoer);
  TzrAbstractSession* session = nullptr;
  ASSERT_EQ(engine.SessionOpen(session, "u", "p", 0), 0);  // not started: no extender
  EXPECT_TRUE(vetoer.seen.empty());

  vetoer.Activate();
  auto* db = zrCreateServerObject<Database>(*session, "db");
  EXPECT_EQ(vetoer.seen, (std::vector<int>{zrnaConstructed * 2}));  // after, not before
  // Here action is still zrnaConstructed, so the extender answers 0 for a table deletion.
  EXPECT_EQ(db->Notify(zrnaTableDelete, true, {std::string_view("t")}), 0);

  // A veto of the construction raises the engine's exception and leaves
  // nothing behind.
  vetoer.code = zrecInsufficientRights;
  // EXPECT_THROW checks only the type, so the inner handler checks the code and throws again to
  // satisfy it.
  EXPECT_THROW(
      {
        try {
          zrCreateServerObject<Cursor>(*db, "vetoed");
        } catch (const EzrServerException& e) {
          EXPECT_EQ(e.ErrorCode(), zrecInsufficientRights);
          throw;
        }
      },
      EzrServerException);
  EXPECT_EQ(db->FirstCursor(), nullptr);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Cursor), 0);
  // The notification comes after construction, so the cursor did exist for a moment and undoing it
  // runs its destructor.
  EXPECT_EQ(g_freed, (std::vector<std::string>{"vetoed"}));

  // A veto of an operation; an extender's exception is its conversion.
  vetoer.action = zrnaTableDelete;
  EXPECT_EQ(db->Notify(zrnaTableDelete, true, {std::string_view("t")}), zrecInsufficientRights);
  vetoer.throwInstead = true;
  EXPECT_EQ(db->Notify(zrnaTableDelete, true, {std::string_view("t")}), zrecUnexpectedException);

  // Earlier entries would hide the one of interest. throwInstead is still set but concerns only
  // zrnaTableDelete, so freeing the database goes through.
  vetoer.seen.clear();
  FreeServerObject(db);
  EXPECT_EQ(vetoer.seen, (std::vector<int>{zrnaDestroying * 2 + 1}));
  // The component is a local and the engine outlives it, so it is unlinked while both exist.
  engine.RemoveLinkedComponent(vetoer);
  vetoer.Deactivate();
}

// --- State component -----------------------------------------------------------------

struct Stepper final : TzrStateComponent {
  Stepper(std::string n, std::vector<std::string>& trace) : trace(trace) { SetName(std::move(n)); }
  // Deactivates while Stop and Unprepare still resolve to this class. The trace is written here
  // too, so it must outlive the Stepper.
  ~Stepper() override { Deactivate(); }
  const char* ClassName() const override { return "Stepper"; }
  void Prepare() override { Step("prepare"); }
  void Start() override { Step("start"); }
  void Stop() override { Step("stop"); }
  void Unprepare() override { Step("unprepare"); }
  void DependencyDestroyed(TzrStateComponent& other) override {
    trace.push_back(Name() + " lost " + other.Name());
  }
  // Records the step before failing, so a trace also shows the step that threw.
  void Step(const std::string& step) {
    trace.push_back(Name() + " " + step);
    if (step == failAt) throw EzrServerException(zrecInvalidParameter);
  }
  std::vector<std::string>& trace;
  std::string failAt;
};

TEST(StateComponent, DependenciesComeUpFirstAndGoDownFirst) {
  std::vector<std::string> trace;
  Stepper engine("engine", trace), session("session", trace);
  session.AddDependency(engine);
  session.Activate();
  // Activating the session brings up the engine it depends on. Both take one step before either
  // takes the next: both prepare, then both start.
  EXPECT_EQ(trace, (std::vector<std::string>{"engine prepare", "session prepare", "engine start",
                                             "session start"}));
  trace.clear();
  engine.Deactivate();
  // Deactivating the engine also takes down the session that depends on it, and at each step the
  // dependent goes first.
  EXPECT_EQ(trace, (std::vector<std::string>{"session stop", "engine stop", "session unprepare",
                                             "engine unprepare"}));
  EXPECT_EQ(session.State(), TzrComponentState::Inactive);
}

TEST(StateComponent, FailedStepWhileActivatingDeactivatesCompletely) {
  std::vector<std::string> trace;
  Log log;
  Stepper c("c", trace);
  c.SetEventLog(&log);
  c.failAt = "start";
  EXPECT_THROW(c.Activate(), EzrServerException);
  EXPECT_EQ(c.State(), TzrComponentState::Inactive);
  // Preparing succeeded, so it is undone by unprepare. There is no stop, since the component never
  // reached Started.
  EXPECT_EQ(trace, (std::vector<std::string>{"c prepare", "c start", "c unprepare"}));
  ASSERT_EQ(log.lines.size(), 1u);
  // rfind with position 0 can only match at the very start, so this compares a prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(
      log.lines[0].rfind(
          "Error while changing state (Stopped -> Started): EzrServerException: Zandrel: ", 0),
      0u)
      << log.lines[0];
  // A failing step while deactivating is ignored.
  c.failAt = "stop";
  c.Activate();
  EXPECT_NO_THROW(c.Deactivate());
  EXPECT_EQ(c.State(), TzrComponentState::Inactive);
}

TEST(StateComponent, GuardsRegistryAndDestroyedDependencies) {
  std::vector<std::string> trace;
  Stepper c("c", trace);
  EXPECT_NO_THROW(c.CheckInactive());
  EXPECT_THROW(c.CheckActive(), EzrBaseException);
  // Stopped lies between the two ends, so both checks must refuse it.
  c.SetState(TzrComponentState::Stopped);
  EXPECT_THROW(c.CheckInactive(), EzrBaseException);
  EXPECT_THROW(c.CheckActive(), EzrBaseException);
  c.Activate();
  EXPECT_NO_THROW(c.CheckActive());

  {
    // Dies at the end of the block while c still depends on it, and c must be told.
    Stepper gone("gone", trace);
    c.AddDependency(gone);
    EXPECT_TRUE(c.DependsOn(gone));
  }
  EXPECT_EQ(trace.back(), "c lost gone");

  // Static, because the registry hands back this very address. Lookup ignores case, and a second
  // registration of the same name is an error.
  static const TzrComponentClass cls{"Stepper", nullptr};
  RegisterComponentClass(cls);
  EXPECT_EQ(FindComponentClass("stepper"), &cls);
  EXPECT_THROW(RegisterComponentClass(cls), EzrBaseException);
  // The registry outlives this test, so the entry is taken out again.
  UnregisterComponentClass(cls);
  EXPECT_EQ(FindComponentClass("Stepper"), nullptr);
}

TEST(Thousands, FormatsWithoutTheLocale) {
  EXPECT_EQ(zrFormatThousands(0), "0");
  EXPECT_EQ(zrFormatThousands(999), "999");
  EXPECT_EQ(zrFormatThousands(1000), "1,000");
  // The sign is not counted as a digit: seven digits group as 1, 234 and 567.
  EXPECT_EQ(zrFormatThousands(-1234567), "-1,234,567");
}

}  // namespace
