// The first records a server sends ahead of a cursor set at its beginning:
// the same sequences of cursor calls run on the in-process engine and on
// the remote one give the same answers, at every protocol level a login
// may agree, whatever comes between the reads answered from the records
// held (writes through the cursor or another one, locks, searches, ranges,
// switches, clones), and the reads they answer cost no round trip.
#include <gtest/gtest.h>

#include <sstream>

#include "../../server/tests/support/zrsrTestSqlEngine.h"
#include "support/zrRemoteEngineKit.h"
#include "zrdbFilterText.h"

using namespace zrtest;

namespace {

// Over the least batch of the network, so that both engines read alike.
constexpr int32_t kBatchBytes = 300000;

// Rows stored in this order; by id they read 1 2 3 4 5.
constexpr int32_t kAheadRows[] = {3, 1, 5, 2, 4};

// How the cursor is made: an opened table, a query's result, an opened
// table switched to its index without keeping the place; the same with the
// switch named before the open (remote only), and named but not made.
enum class Made { Table, Result, Switched, Named, NamedUnused };

TzrAbstractCursor* MakeCursor(TzrAbstractDatabase& db, const std::string& table, Made made,
                              std::ostringstream& out) {
  TzrAbstractCursor* c = nullptr;
  if (made == Made::Result) {
    std::vector<uint8_t> prepare, params, result;
    int32_t stage = 0;
    out << db.ExecDirect(30000, "SELECT " + table, prepare, nullptr, params, c, 2, result, stage);
    return c;
  }
  if (made == Made::Named || made == Made::NamedUnused)
    if (auto* remote = dynamic_cast<TzrRemoteDatabase*>(&db)) remote->SetIndexOfNextOpen("ById");
  out << db.CursorOpen(c, table, 2, 1, 30000, nullptr);
  if (c && (made == Made::Switched || made == Made::Named)) {
    const std::string byId = "ById";
    out << c->SwitchToIndex(&byId, 0, false);
  }
  return c;
}

// Runs the calls of `steps` (one letter each) on a fresh cursor of a table
// of its own; every answer goes into the text.
//   B SetToBegin   N next   n next without a buffer   P prior   G get
//   E SetToEnd     K keep the bookmark    J back to it and get
//   A batch with bookmarks   a batch of at most 2 records without them
//   I insert through the cursor   i insert through another cursor
//   L get with a lock, then release   D delete   F search for id 4
//   R range from id 3   X switch to ById   C clone and get there
//   S clone switched to ById (named before the clone, remote only), read
//     its first record
std::string RunSteps(TzrAbstractDatabase& db, const std::string& table, Made made,
                const std::string& steps, uint64_t* exchanges = nullptr) {
  std::ostringstream out;
  auto def = Definition();
  out << db.TableBuild(false, table, *def) << " ";
  {
    TzrAbstractCursor* fill = nullptr;
    out << db.CursorOpen(fill, table, 2, 1, 30000, nullptr);
    for (int32_t id : kAheadRows) out << fill->RecordInsert(0, Row(id).data());
    FreeServerObject(fill);
  }
  TzrAbstractCursor* other = nullptr;
  out << db.CursorOpen(other, table, 2, 1, 30000, nullptr) << " ";
  const uint64_t before = TzrBasePooledTransport::ExchangesMade();
  TzrAbstractCursor* c = MakeCursor(db, table, made, out);
  out << ":";
  if (!c) return out.str();
  std::vector<uint8_t> r = Row(0);
  std::vector<uint8_t> mark;
  int32_t inserted = 100;
  auto read = [&](int32_t code) { out << " " << code << "/" << (code == 0 ? IdOf(r) : 0); };
  auto bookmarkSize = [&] {
    int32_t index = -1;
    (void)c->GetIndexID(index);
    return c->GetDictionary()->GetBookmarkSize(index);
  };
  for (const char step : steps) {
    out << " " << step;
    r = Row(0);
    switch (step) {
      case 'B': out << c->SetToBegin(); break;
      case 'N': read(c->RecordGetNext(0, r.data())); break;
      case 'n': out << c->RecordGetNext(0, nullptr); break;
      case 'P': read(c->RecordGetPrior(0, r.data())); break;
      case 'G': read(c->RecordGet(0, r.data())); break;
      case 'E': out << c->SetToEnd(); break;
      case 'K':
        mark.assign(size_t(bookmarkSize()), 0);
        out << c->GetBookmark(mark.data(), int32_t(mark.size()));
        break;
      case 'J':
        out << c->SetToBookmark(mark.data(), int32_t(mark.size()));
        read(c->RecordGet(0, r.data()));
        break;
      case 'A':
      case 'a': {
        std::vector<uint8_t> stream;
        const bool marks = step == 'A';
        out << c->RecordGetBatch(kBatchBytes, marks ? gboBookmarks : 0, stream, marks ? 0 : 2);
        // The stream whole: status, count, entries (and the end's length word).
        out << " [" << stream.size();
        if (stream.size() >= 8) {
          out << " " << int32_t(zrLoad32(stream.data())) << " " << int32_t(zrLoad32(stream.data() + 4));
          const size_t entry = 4 + size_t(c->GetDictionary()->GetRecordLength()) + (marks ? size_t(bookmarkSize()) : 0);
          for (size_t at = 8; at + entry <= stream.size(); at += entry) out << " " << int32_t(zrLoad32(stream.data() + at + 4));
        }
        out << "]";
        break;
      }
      case 'I': out << c->RecordInsert(0, Row(inserted++).data()); break;
      case 'i': out << other->RecordInsert(0, Row(inserted++).data()); break;
      case 'L': read(c->RecordGet(1, r.data())); out << " " << c->RecordRelLock(false); break;
      case 'D': out << c->RecordDelete(nullptr); break;
      case 'F': {
        const TzrLocateKey key{{1, ftInteger}, TzrVariant(int64_t(4))};
        TzrSimpleExpressionFilter match(zrBuildLocateExpression({&key, 1}, false, false));
        match.SetDictionary(c->GetDictionary());
        (void)match.Activate(nullptr);
        out << c->SetToFilterMatch(&match);
        break;
      }
      case 'R': out << c->RangeSet(1, 0, Row(3).data(), true, 0, 0, nullptr, false); break;
      case 'X': {
        const std::string byId = "ById";
        out << c->SwitchToIndex(&byId, 0, false);
        break;
      }
      case 'S': {
        if (auto* remote = dynamic_cast<TzrRemoteCursor*>(c)) remote->SetIndexOfNextClone("ById");
        TzrAbstractCursor* clone = nullptr;
        out << c->CursorClone(2, clone);
        if (clone) {
          const std::string byId = "ById";
          out << clone->SwitchToIndex(&byId, 0, false);
          read(clone->RecordGetNext(0, r.data()));
          FreeServerObject(clone);
        }
        break;
      }
      case 'C': {
        TzrAbstractCursor* clone = nullptr;
        out << c->CursorClone(2, clone);
        if (clone) {
          read(clone->SetToCursor(c) == 0 ? clone->RecordGet(0, r.data()) : -1);
          FreeServerObject(clone);
        }
        break;
      }
    }
  }
  if (exchanges) *exchanges = TzrBasePooledTransport::ExchangesMade() - before;
  FreeServerObject(c);
  FreeServerObject(other);
  return out.str();
}

const char* const kSequences[] = {
    "NNNNNNN",    // read past the end
    "NnNBNN",     // back to the beginning
    "NNGP",       // get and prior where the reads left the cursor
    "NNKNNJN",    // a bookmark kept from a read held
    "A", "NA", "aaa", "NaBNa", "NNNNNNA",  // batches from where the reads stand
    "NiNNNNNN",   // another cursor of the client writes
    "NNiBNN",     // and the cursor goes back to its beginning
    "NNINNNBN",   // the cursor itself writes
    "NFGNN",      // a search
    "NRBNNN",     // a range
    "NNXNN",      // another switch
    "NNCN",       // a clone set where the cursor stands
    "NSNN",       // a clone switched
    "NNDBNNNNN",  // a delete of the record read
    "NLNN",       // a locked read
    "EPPBN",      // the end and back
    "NNEIEPBN",   // appends: the end, then an insert
};

class RecordsAhead : public StorageLayer {};

TEST_F(RecordsAhead, SequencesAnswerAsInProcess) {
  const Made kinds[] = {Made::Table, Made::Result, Made::Switched, Made::Named, Made::NamedUnused};
  auto all = [&](TzrAbstractDatabase& db) {
    std::ostringstream out;
    int n = 0;
    for (Made made : kinds)
      for (const char* steps : kSequences)
        out << int(made) << " " << steps << " = " << RunSteps(db, "T" + std::to_string(n++), made, steps) << "\n";
    return out.str();
  };
  std::string inProcess;
  {
    TestSqlEngine sql;
    TempDir dir;
    TzrServerEngine engine;
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.SetSqlEngine(&sql);
    engine.Activate();
    ASSERT_EQ(engine.AliasHandler()->Add("Prop", dir.path.string()), 0);
    TzrAbstractSession* s = nullptr;
    ASSERT_EQ(engine.SessionOpen(s, "alice", "secret", 0), 0);
    TzrAbstractDatabase* db = nullptr;
    ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, 1, 30000), 0);
    inProcess = all(*db);
    FreeServerObject(db);
    engine.Deactivate();
  }
  // The records sent ahead, and the plain level without them: a client of
  // 10800, a server offering nothing new, an earlier server of ours that
  // sends them to a client that does not take them.
  const struct {
    const char* what;
    ServerKind server;
    int32_t clientVersion;
  } levels[] = {
      {"extensions", ServerKind::Full, zrClientVersionAhead},
      {"a client of 10800", ServerKind::Full, zrClientVersion},
      {"a server offering nothing new", ServerKind::NothingNew, zrClientVersionAhead},
      {"an earlier server", ServerKind::EarlierRelease, zrClientVersionAhead},
  };
  for (const auto& l : levels) {
    SCOPED_TRACE(l.what);
    TestSqlEngine sql;
    Server server(&sql, false, l.server);
    Client client(server.transport.BoundPort(), "", l.clientVersion);
    TzrRemoteEngineSession* s = client.Open();
    ASSERT_NE(s, nullptr);
    TzrAbstractDatabase* db = nullptr;
    ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, 1, 30000), 0);
    const std::string remote = all(*db);
    FreeServerObject(db);
    EXPECT_EQ(remote, inProcess);
  }
  // Worked out by hand: by id 1..5, then the end (8706) for good; a batch
  // from the beginning holds all five and the end; another cursor's insert
  // of 100 is read after 5.
  for (const char* line : {"2 NNNNNNN = 0 0000000 00: N 0/1 N 0/2 N 0/3 N 0/4 N 0/5 N 8706/0 N 8706/0\n",
                           "2 NiNNNNNN = 0 0000000 00: N 0/1 i0 N 0/2 N 0/3 N 0/4 N 0/5 N 0/100 N 8706/0\n"})
    EXPECT_NE(inProcess.find(line), std::string::npos) << line << inProcess;
  const size_t batch = inProcess.find("2 A = ");
  ASSERT_NE(batch, std::string::npos);
  EXPECT_NE(inProcess.substr(batch, inProcess.find('\n', batch) - batch).find(" 8706 5 1 2 3 4 5]"), std::string::npos)
      << inProcess;
}

// Reads from the beginning of a fresh cursor, its bookmarks and a batch of
// the whole result ask nothing more than making the cursor; a switch named
// before the open asks nothing either, nor does setting it at its end.
TEST_F(RecordsAhead, ReadsFromTheBeginningCostNoRoundTrip) {
  TestSqlEngine sql;
  Server server(&sql);
  Client client(server.transport.BoundPort());
  TzrRemoteEngineSession* s = client.Open();
  ASSERT_NE(s, nullptr);
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, 1, 30000), 0);
  const struct {
    Made made;
    const char* steps;
    uint64_t exchanges;  // from making the cursor on
  } cases[] = {
      {Made::Table, "NNKBNNNNNNA", 1},
      {Made::Result, "NBaaaB", 1},
      {Made::Switched, "NNNNNNNBA", 2},
      {Made::Named, "NNNNNNNBA", 1},
      // A write drops the records held: the reads after it are asked.
      {Made::Switched, "NINN", 5},
      // The switch not made: the server's cursor is switched back (posted)
      // before the read, which is asked.
      {Made::NamedUnused, "N", 2},
      // The end goes with the insert after it.
      {Made::Named, "EI", 2},
      // A clone switched as named costs its clone alone, and its close
      // (answered, as every close).
      {Made::Table, "S", 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    uint64_t exchanges = 99;
    const std::string text = RunSteps(*db, "Q" + std::to_string(n++), c.made, c.steps, &exchanges);
    EXPECT_EQ(text.find("15522"), std::string::npos) << text;
    EXPECT_EQ(exchanges, c.exchanges) << text;
  }
  FreeServerObject(db);
}

}  // namespace

namespace {

// In a transaction the server reads ahead only a table the transaction has
// read or written already: reading another would take a link of the
// transaction that another client's write waits for, which the client's
// own calls have not taken. A table the transaction has not touched yet is
// opened in one round trip and each read asks (five records and the end:
// 7 in all); once read, a second cursor's open brings its records as
// outside a transaction, and its reads ask nothing (1).
TEST_F(RecordsAhead, InATransactionOnlyTablesItHoldsAreReadAhead) {
  Server server;
  Client client(server.transport.BoundPort());
  TzrRemoteEngineSession* s = client.Open();
  ASSERT_NE(s, nullptr);
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, 1, 30000), 0);
  ASSERT_EQ(db->TableBuild(false, "T", *Definition()), 0);
  TzrAbstractCursor* fill = nullptr;
  ASSERT_EQ(db->CursorOpen(fill, "T", 2, 1, 30000, nullptr), 0);
  for (int32_t id : kAheadRows) ASSERT_EQ(fill->RecordInsert(0, Row(id).data()), 0);
  FreeServerObject(fill);
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  // Opens as named, reads to the end: the ids read and the round trips.
  auto openAndRead = [&](TzrAbstractCursor*& c) {
    std::ostringstream out;
    const uint64_t before = TzrBasePooledTransport::ExchangesMade();
    c = MakeCursor(*db, "T", Made::Named, out);
    std::vector<uint8_t> r = Row(0);
    int32_t code = 0;
    while (c && (code = c->RecordGetNext(0, r.data())) == 0) out << " " << IdOf(r);
    out << " " << code << " (" << TzrBasePooledTransport::ExchangesMade() - before << ")";
    return out.str();
  };
  TzrAbstractCursor* first = nullptr;
  TzrAbstractCursor* second = nullptr;
  EXPECT_EQ(openAndRead(first), "00 1 2 3 4 5 8706 (7)");
  EXPECT_EQ(openAndRead(second), "00 1 2 3 4 5 8706 (1)");
  FreeServerObject(first);
  FreeServerObject(second);
  EXPECT_EQ(db->TransactionRollback(), 0);
  FreeServerObject(db);
}

}  // namespace
