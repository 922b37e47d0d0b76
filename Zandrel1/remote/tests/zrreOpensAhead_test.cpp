// Cursor opens asked for ahead, in one flight (TzrRemoteDatabase::
// OpenCursorsAhead): the opens made as announced cost that one round trip
// and read as the in-process engine reads; a write of the client's own
// between the flight and an open is seen, another client's is seen from
// the client's next request on; an open made otherwise is asked, and the
// cursors opened ahead that no open takes are closed with the client's
// next request, so that nobody else finds them open.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <sstream>

#include "support/zrRemoteEngineKit.h"

using namespace zrtest;

namespace {

constexpr int32_t kSharedOpen = 1;
constexpr int32_t kExclusiveOpen = 0;
const std::string kById = "ById";

// Two clients of one database: in process (two sessions of one engine), or
// two remote clients of one server.
class Pair {
 public:
  explicit Pair(bool remote) {
    if (remote) {
      m_server = std::make_unique<Server>();
      for (auto& c : m_clients) c = std::make_unique<Client>(m_server->transport.BoundPort());
    } else {
      m_local.SetMaxRAM(16);
      m_local.SetTempStoreSize(0);
      m_local.Activate();
      EXPECT_EQ(m_local.AliasHandler()->Add("Prop", m_dir.path.string()), 0);
    }
    for (int i = 0; i < 2; ++i) {
      TzrAbstractSession* s = nullptr;
      if (remote)
        s = m_clients[i]->Open();
      else
        EXPECT_EQ(m_local.SessionOpen(s, "alice", "secret", 0), 0);
      if (s) EXPECT_EQ(s->DatabaseOpen(m_db[i], "Name", "Prop", 2, 1, 30000), 0);
    }
  }
  ~Pair() {
    for (TzrAbstractDatabase* db : m_db)
      if (db) FreeServerObject(&db->Session());
    m_clients = {};
    m_server.reset();
    if (m_local.IsStarted()) m_local.Deactivate();
  }
  TzrAbstractDatabase& A() { return *m_db[0]; }
  TzrAbstractDatabase& B() { return *m_db[1]; }
  TzrBasePooledTransport* TransportOfA() { return m_clients[0] ? m_clients[0]->transport.get() : nullptr; }

 private:
  TempDir m_dir;
  TzrServerEngine m_local;
  std::unique_ptr<Server> m_server;
  std::array<std::unique_ptr<Client>, 2> m_clients;
  std::array<TzrAbstractDatabase*, 2> m_db{};
};

// Tables T0, T1, T2 holding the ids 10k+1 .. 10k+3 (k the table's number),
// made through db.
std::string MakeTables(TzrAbstractDatabase& db) {
  std::ostringstream out;
  for (int t = 0; t < 3; ++t) {
    const std::string name = "T" + std::to_string(t);
    out << db.TableBuild(false, name, *Definition());
    TzrAbstractCursor* fill = nullptr;
    out << db.CursorOpen(fill, name, 2, 1, 30000, nullptr);
    for (int id = 1; id <= 3; ++id) out << fill->RecordInsert(0, Row(10 * t + id).data());
    FreeServerObject(fill);
  }
  return out.str();
}

// The opens of `tables` announced to a remote database (the index ById
// named with each); nothing in process.
void Announce(TzrAbstractDatabase& db, std::initializer_list<const char*> tables, int32_t shareMode = kSharedOpen) {
  auto* remote = dynamic_cast<TzrRemoteDatabase*>(&db);
  if (!remote) return;
  std::vector<TzrRemoteDatabase::OpenAhead> opens;
  for (const char* t : tables) opens.push_back({t, 2, shareMode, 30000, kById});
  remote->OpenCursorsAhead(opens);
}

// Opens the table as announced (ById named, then switched to), or
// exclusively without naming an index; its code goes into out.
TzrAbstractCursor* Open(TzrAbstractDatabase& db, const std::string& table, std::ostringstream& out,
                        int32_t shareMode = kSharedOpen) {
  TzrAbstractCursor* c = nullptr;
  if (auto* remote = dynamic_cast<TzrRemoteDatabase*>(&db); remote && shareMode == kSharedOpen)
    remote->SetIndexOfNextOpen(kById);
  out << " open " << table << " " << db.CursorOpen(c, table, 2, shareMode, 30000, nullptr);
  if (c && shareMode == kSharedOpen) out << "/" << c->SwitchToIndex(&kById, 0, false);
  return c;
}

// Every id from the cursor's beginning, without a lock.
void ReadAll(TzrAbstractCursor& c, std::ostringstream& out) {
  out << " [" << c.SetToBegin();
  std::vector<uint8_t> r = Row(0);
  for (int32_t code = 0; (code = c.RecordGetNext(0, r.data())) == 0;) out << " " << IdOf(r);
  out << "]";
}

// An exclusive open by the other client: 0 when nobody holds the table
// open, refused otherwise; its cursor is closed again.
void TryExclusive(TzrAbstractDatabase& db, const std::string& table, std::ostringstream& out) {
  TzrAbstractCursor* c = Open(db, table, out, kExclusiveOpen);
  if (c) FreeServerObject(c);
}

// Runs a case in process and through the server on fresh tables: both
// write the expected text; through the server it takes `exchanges` round
// trips when given.
void RunBothWays(const std::function<void(Pair&, std::ostringstream&)>& run, const char* expected,
                 std::optional<uint64_t> exchanges = std::nullopt) {
  std::string text[2];
  for (const bool remote : {false, true}) {
    Pair p(remote);
    ASSERT_EQ(MakeTables(p.A()), "000000000000000");
    std::ostringstream out;
    const uint64_t before = TzrBasePooledTransport::ExchangesMade();
    run(p, out);
    if (remote && exchanges) EXPECT_EQ(TzrBasePooledTransport::ExchangesMade() - before, *exchanges);
    text[remote] = out.str();
  }
  EXPECT_EQ(text[0], expected);
  EXPECT_EQ(text[1], text[0]);
}

class OpensAhead : public StorageLayer {};

// The opens made as announced, in process and through the server alike,
// and each case's round trips from the flight to the end of the reads,
// and one for each close (the server answers it once it has closed the
// cursor).
TEST_F(OpensAhead, OpensAsAnnouncedReadAsInProcessInOneRoundTrip) {
  struct Case {
    const char* name;
    std::function<void(Pair&, std::ostringstream&)> run;
    uint64_t exchanges;  // through the server
    const char* expected;  // by hand
  };
  const std::vector<Case> cases = {
      {"each opened as announced, then read",
       [](Pair& p, std::ostringstream& out) {
         Announce(p.A(), {"T0", "T1", "T2"});
         std::vector<TzrAbstractCursor*> open;
         for (const char* t : {"T0", "T1", "T2"}) open.push_back(Open(p.A(), t, out));
         for (TzrAbstractCursor* c : open) ReadAll(*c, out), FreeServerObject(c);
       },
       1 + 3, " open T0 0/0 open T1 0/0 open T2 0/0 [0 1 2 3] [0 11 12 13] [0 21 22 23]"},
      // The table emptied is held open by nobody: the cursor opened ahead
      // on it is closed before the request goes.
      {"a write of the client's own between: the opens after it are asked",
       [](Pair& p, std::ostringstream& out) {
         Announce(p.A(), {"T0", "T1", "T2"});
         TzrAbstractCursor* t0 = Open(p.A(), "T0", out);
         ReadAll(*t0, out);
         out << " empty " << p.A().TableEmpty("T1");
         TzrAbstractCursor* t1 = Open(p.A(), "T1", out);
         ReadAll(*t1, out);
         FreeServerObject(t0);
         FreeServerObject(t1);
       },
       // The flight, the emptying, T1's open.
       3 + 2, " open T0 0/0 [0 1 2 3] empty 0 open T1 0/0 [0]"},
      {"announced, opened in another order: asked",
       [](Pair& p, std::ostringstream& out) {
         Announce(p.A(), {"T0", "T1"});
         TzrAbstractCursor* t1 = Open(p.A(), "T1", out);
         ReadAll(*t1, out);
         TzrAbstractCursor* t0 = Open(p.A(), "T0", out);
         ReadAll(*t0, out);
         FreeServerObject(t0);
         FreeServerObject(t1);
       },
       3 + 2, " open T1 0/0 [0 11 12 13] open T0 0/0 [0 1 2 3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunBothWays(c.run, c.expected, c.exchanges);
  }
}

// Another client's insert after the flight: the open taken from it reads
// the table as it was at the flight, the client's previous request; from
// its next request on, the insert is read.
TEST_F(OpensAhead, AnotherClientsWriteIsReadFromTheNextRequestOn) {
  Pair p(true);
  ASSERT_EQ(MakeTables(p.A()), "000000000000000");
  std::ostringstream out;
  Announce(p.A(), {"T0", "T1"});
  TzrAbstractCursor* other = Open(p.B(), "T1", out);
  out << " B inserts " << other->RecordInsert(0, Row(14).data());
  FreeServerObject(other);
  TzrAbstractCursor* t0 = Open(p.A(), "T0", out);
  TzrAbstractCursor* t1 = Open(p.A(), "T1", out);
  std::ostringstream first;
  ReadAll(*t1, first);
  bool exists = false;
  out << " exists " << p.A().TableExists("T2", exists) << exists;
  ReadAll(*t1, out);
  FreeServerObject(t0);
  FreeServerObject(t1);
  EXPECT_EQ(out.str(), " open T1 0/0 B inserts 0 open T0 0/0 open T1 0/0 exists 01 [0 11 12 13 14]");
  // Never older than the flight; as at the flight, or as now.
  EXPECT_TRUE(first.str() == " [0 11 12 13]" || first.str() == " [0 11 12 13 14]") << first.str();
}

// The cursors opened ahead that no open takes hold no table once the
// client has sent its next request: the other client opens them
// exclusively as in process; a table the client did open stays refused.
TEST_F(OpensAhead, CursorsNotTakenAreClosedWithTheNextRequest) {
  struct Case {
    const char* name;
    std::function<void(Pair&, std::ostringstream&)> run;
    const char* expected;  // by hand; 10253: cannot open exclusively, another session has it open
  };
  const std::vector<Case> cases = {
      {"opened in another order",
       [](Pair& p, std::ostringstream& out) {
         Announce(p.A(), {"T0", "T1", "T2"});
         TzrAbstractCursor* t2 = Open(p.A(), "T2", out);
         for (const char* t : {"T0", "T1", "T2"}) TryExclusive(p.B(), t, out);
         FreeServerObject(t2);
       },
       " open T2 0/0 open T0 0 open T1 0 open T2 10253"},
      {"the first taken, then another request",
       [](Pair& p, std::ostringstream& out) {
         Announce(p.A(), {"T0", "T1", "T2"});
         TzrAbstractCursor* t0 = Open(p.A(), "T0", out);
         bool exists = false;
         out << " exists " << p.A().TableExists("T2", exists) << exists;
         for (const char* t : {"T0", "T1", "T2"}) TryExclusive(p.B(), t, out);
         FreeServerObject(t0);
       },
       " open T0 0/0 exists 01 open T0 10253 open T1 0 open T2 0"},
      {"announced exclusively, then another request",
       [](Pair& p, std::ostringstream& out) {
         Announce(p.A(), {"T0", "T1"}, kExclusiveOpen);
         bool exists = false;
         out << " exists " << p.A().TableExists("T2", exists) << exists;
         for (const char* t : {"T0", "T1"}) TryExclusive(p.B(), t, out);
       },
       " exists 01 open T0 0 open T1 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunBothWays(c.run, c.expected);
  }
}

// A flight cut before it goes out sends nothing: every open announced
// answers 11276 and nobody holds a table; cut after the server answered,
// the answers are lost (11276) as a single request's would be.
TEST_F(OpensAhead, ACutFlightAnswersEachOpenAsALostConnection) {
  using Step = TzrBasePooledTransport::RequestStep;
  for (const Step step : {Step::BeforeSend, Step::AfterSend}) {
    SCOPED_TRACE(int(step));
    Pair p(true);
    ASSERT_EQ(MakeTables(p.A()), "000000000000000");
    int seen = 0;
    p.TransportOfA()->TEST_CutAt = [&](Step s, int32_t message) {
      if (message != zrmCursorOpen || s != step) return false;
      return ++seen == (step == Step::BeforeSend ? 2 : 1);
    };
    std::ostringstream out;
    Announce(p.A(), {"T0", "T1"});
    p.TransportOfA()->TEST_CutAt = nullptr;
    EXPECT_EQ(seen, step == Step::BeforeSend ? 2 : 1);
    for (const char* t : {"T0", "T1"}) EXPECT_EQ(Open(p.A(), t, out), nullptr);
    EXPECT_EQ(out.str(), " open T0 11276 open T1 11276");
    std::ostringstream other;
    TryExclusive(p.B(), "T0", other);
    if (step == Step::BeforeSend) EXPECT_EQ(other.str(), " open T0 0");
  }
}

}  // namespace
