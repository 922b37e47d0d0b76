// Seeded sequences of engine calls run twice: on the in-process engine and
// through a real zandrel-server, every answer compared (codes, records,
// bookmarks, counts, batches, BLOB bytes).
//
// Two clients: the second inserts, changes and deletes records (and writes
// BLOBs) between the first one's calls. The in-process reference is given
// the same calls in the same order, with the one latitude the remote engine
// takes: a read answered without a request (records sent ahead, a reply sent
// ahead, a BLOB sent with its length) shows the table as it was at the
// client's own previous request to the server. So the second client's calls
// wait in a queue for the reference and are applied (their own answers
// compared) just before the first client's next call that did reach the
// server; a call that asked nothing must answer as the reference does
// without them. Every call of the second client reaches the server (checked),
// so its answers are always the current ones.
//
// Three clients: besides, every client begins, commits and rolls back
// transactions, and the second and third lock records and keep them
// locked, so that the first one's opens, switches, searches and reads meet
// their uncommitted changes and locks, in its own transactions and outside
// them; at each protocol level (the extensions, a server offering nothing
// new, a first client of 10800 against the default server). Every cursor
// and database has the time-out 0: a lock or table held by another gives
// up at once (10249, 10241), so both sides meet the same waits, none, and
// no answer depends on time. The reference's queue stays exact: inside a
// transaction a read asks nothing only of records the server read inside
// it (a transaction's start is a request, which drops those held).
//
// The default suite runs enough seeds to find a walk that lands elsewhere
// after another client's insert or delete before its place; the label
// "long" runs many more (ctest -L long). ZANDREL_DIFF_SEED=n runs seed n
// alone, ZANDREL_DIFF_TRACE=1 prints every step with both answers,
// ZANDREL_DIFF_ALL=1 runs every seed past a difference, and
// ZANDREL_DIFF_SHRINK=1 shrinks a differing seed's steps to the fewest that
// still differ at a step of the same kind (printed with both answers).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "support/zrServerProgramKit.h"
#include "zr1xFileHeader.h"
#include "zrdbFilterText.h"
#include "zrsqlEngine.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

using namespace zrtest;

namespace {
// The helpers live in a namespace of their own: the folder's test files
// compile in batches that share one unnamed namespace.
namespace differential {

// --- The table -------------------------------------------------------------------------------
//
// T: Id int32 (unique index ById), Name short string of 30 (index ByName,
// case-insensitive, with duplicates), Grp int32, null in every eleventh row
// (index ByGrp, descending, with duplicates), Note short string of 200,
// Memo BLOB. Rows 10, 13, 16, ... (Id = 10 + 3k): the first records sent
// ahead of a fresh cursor (64 KB) hold about 230 of them, so walks run
// both inside and past them. The first client inserts ids 2 mod 3, the
// second ids 0 mod 3 (and a few below 10).

constexpr int kRows = 600;
constexpr int kId = 0, kName = 1, kGrp = 2, kNote = 3, kMemo = 4;
const char* const kNames[] = {"alpha", "Beta", "GAMMA", "delta", "Alpha", "beta", "epsilon"};

std::unique_ptr<TzrDataDictionary> TableDefinition() {
  auto d = std::make_unique<TzrDataDictionary>();
  d->AddField("Id", "", zrtInt32, 0, 0, false);
  d->AddField("Name", "", zrtShortString, 30, 0, false);
  d->AddField("Grp", "", zrtInt32, 0, 0, false);
  d->AddField("Note", "", zrtShortString, 200, 0, false);
  d->AddField("Memo", "", zrtBlobMemo, 0, 0, false);
  d->AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(kId);
  auto* name = dynamic_cast<TzrTextKeyFieldDescriptor*>(
      d->AddIndex("ByName", 0, true, "")->CompKey()->AddKeyField(kName, &TzrTextKeyFieldDescriptor::StaticClass()));
  name->ignoreCase = true;
  d->AddIndex("ByGrp", 0, true, "")->CompKey()->AddKeyField(kGrp)->ascending = false;
  return d;
}

const TzrDataDictionary& Table() {
  static const std::unique_ptr<TzrDataDictionary> d = TableDefinition();
  return *d;
}

void SetText(std::vector<uint8_t>& r, int field, const std::string& text) {
  const TzrFieldDescriptor& f = *Table().Field(field);
  std::vector<uint8_t> v(size_t(f.length), 0);
  const size_t n = std::min(text.size(), v.size() - 1);
  v[0] = uint8_t(n);
  std::memcpy(v.data() + 1, text.data(), n);
  Table().SetRecordField(field, r.data(), v.data());
}

void SetInt(std::vector<uint8_t>& r, int field, int32_t value) { Table().SetRecordField(field, r.data(), &value); }

std::vector<uint8_t> MakeRow(int32_t id, int variant) {
  std::vector<uint8_t> r(size_t(Table().GetRecordLength()));
  Table().InitRecord(r.data());
  SetInt(r, kId, id);
  SetText(r, kName, kNames[unsigned(variant) % std::size(kNames)]);
  if (variant % 11 != 0) SetInt(r, kGrp, variant % 7);
  SetText(r, kNote, variant % 5 == 0 ? std::string(200, char('a' + variant % 26)) : "n" + std::to_string(variant));
  return r;
}

int32_t IntOf(const TzrDataDictionary& d, int field, const uint8_t* r) {
  bool isNull = true;
  int32_t v = 0;
  if (field >= d.FieldCount() || d.Field(field)->fieldType != zrtInt32) return -1;
  d.GetRecordField(field, r, isNull, &v);
  return isNull ? -1 : v;
}

int64_t BlobOf(const std::vector<uint8_t>& r) {
  if (r.size() != size_t(Table().GetRecordLength())) return 0;
  bool isNull = true;
  int64_t blob = 0;
  Table().GetRecordField(kMemo, r.data(), isNull, &blob);
  return isNull ? 0 : blob;
}

uint32_t Fnv(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

// The callback filter: a record passes unless its id leaves 1 when divided
// by userData (2 to 5), so that every kind of walk meets records it skips.
bool KeepRecord(intptr_t userData, const void* record) {
  int32_t id = 0;
  std::memcpy(&id, static_cast<const uint8_t*>(record) + Table().Field(kId)->offset, 4);
  return id % int32_t(userData) != 1;
}

// --- Steps -----------------------------------------------------------------------------------

enum class Op : uint8_t {
  // the first client
  Open, Begin, End, Next, Prior, Get, RelLock, Mark, GoMark, CompareMarks, Key, ForKey, Range,
  RangeReset, Switch, AddExpression, AddCallback, Activate, Deactivate, Remove, FilterTime, Locate,
  Insert, Modify, Delete, Batch, Count, Clone, BlobNew, BlobRead, Walk,
  TxBegin, TxCommit, TxRollback,
  // another client's (the second's or the third's)
  C2Insert, C2Delete, C2Modify, C2Blob, C2Begin, C2Commit, C2Rollback, C2Lock, C2Unlock,
};

const char* const kOpNames[] = {
    "Open", "Begin", "End", "Next", "Prior", "Get", "RelLock", "Mark", "GoMark", "CompareMarks", "Key",
    "ForKey", "Range", "RangeReset", "Switch", "AddExpression", "AddCallback", "Activate", "Deactivate",
    "Remove", "FilterTime", "Locate", "Insert", "Modify", "Delete", "Batch", "Count", "Clone", "BlobNew",
    "BlobRead", "Walk", "TxBegin", "TxCommit", "TxRollback", "C2Insert", "C2Delete", "C2Modify", "C2Blob",
    "C2Begin", "C2Commit", "C2Rollback", "C2Lock", "C2Unlock"};

struct Step {
  Op op;
  uint32_t a = 0, b = 0, c = 0;
  int who = 1;  // another client's step: 2 or 3
  bool SecondClient() const { return op >= Op::C2Insert; }
  std::string Text() const {
    std::string name = kOpNames[int(op)];
    if (SecondClient() && who == 3) name[1] = '3';
    return name + "(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ")";
  }
};

// Weights of the first client's steps, in Op order (reads dominate, as a
// browsing client's do; opening again often gives fresh records sent ahead).
constexpr int kWeights[] = {6, 3, 2, 30, 6, 7, 2, 4, 3, 2, 4, 2, 2, 1, 3, 2, 2, 2, 1, 1, 1, 3,
                            3, 3, 3, 2, 2, 2, 1, 2, 5};

// Three clients: the first's steps as above and its transactions begun,
// committed and rolled back; a third of the steps are the other two
// clients' (writes, transactions they leave open for a while, commit or
// roll back, records they lock and keep locked).
constexpr int kWeightsWithTransactions[] = {6, 3, 2, 30, 6, 7, 2, 4, 3, 2, 4, 2, 2, 1, 3, 2, 2, 2, 1, 1, 1, 3,
                                            3, 3, 3, 2, 2, 2, 1, 2, 5, 3, 2, 1};
constexpr int kOtherClientWeights[] = {3, 2, 3, 1, 2, 1, 1, 2, 1};
static_assert(std::size(kWeightsWithTransactions) == size_t(Op::C2Insert));
static_assert(std::size(kOtherClientWeights) == size_t(Op::C2Unlock) - size_t(Op::C2Insert) + 1);

enum class ClientCount { One, Two, Three };

std::vector<Step> MakeSteps(uint32_t seed, int count, ClientCount clients) {
  std::mt19937 rng(seed);
  std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
  std::discrete_distribution<int> pickThree(std::begin(kWeightsWithTransactions), std::end(kWeightsWithTransactions));
  std::discrete_distribution<int> pickOther(std::begin(kOtherClientWeights), std::end(kOtherClientWeights));
  std::vector<Step> steps;
  steps.push_back({Op::Open, 0, 0, 0});
  for (int k = 0; k < count; ++k) {
    if (clients == ClientCount::Three) {
      Step s{Op(pickThree(rng)), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
      if (rng() % 3 == 0) {
        s.op = Op(int(Op::C2Insert) + pickOther(rng));
        s.who = 2 + int(rng() % 2);
      }
      steps.push_back(s);
      continue;
    }
    Step s{Op(pick(rng)), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
    // A fifth of the steps are the second client's; half of them near the
    // beginning of the table, before where the first client reads.
    if (clients == ClientCount::Two && rng() % 5 == 0) s.op = Op(int(Op::C2Insert) + int(rng() % 4));
    steps.push_back(s);
  }
  return steps;
}

// --- One engine's side -----------------------------------------------------------------------

// Where the first client's calls reached the server: recorded by the remote
// run, followed by the reference (which applies the second client's queued
// calls before such a call).
struct Calls {
  std::vector<bool> sent;  // remote: one per call of the first client
  size_t next = 0;         // reference: the next call's place in `sent`
  std::function<void()> beforeSent;  // reference: applies the queue
};

struct Side {
  bool remote = false;
  TzrAbstractDatabase* db1 = nullptr;  // the first client's
  TzrAbstractDatabase* db2 = nullptr;  // the second client's
  TzrAbstractDatabase* db3 = nullptr;  // the third client's
  std::string table;
  TzrAbstractCursor* c1 = nullptr;
  TzrAbstractCursor* c2 = nullptr;
  TzrAbstractCursor* c3 = nullptr;
  std::vector<std::vector<uint8_t>> marks;
  std::vector<TzrFilterHandle> filters;
  std::vector<uint8_t> last;  // the last record the first client read
  Calls* calls = nullptr;
  bool secondFailed = false;  // remote: a call of the second client asked nothing

  ~Side() {
    for (TzrAbstractDatabase* db : {db1, db2, db3})
      for (int k = 0; db && k < 64 && db->TransactionRollback() == 0; ++k) {
      }
    for (TzrAbstractCursor* c : {c1, c2, c3})
      if (c) FreeServerObject(c);
  }
  // A call of the first client. reachesServer: it takes effect there
  // whether it asks or not (a close, whose post the server serves before
  // the client's next request, after the second client's calls made
  // meanwhile).
  template <class F>
  auto Call(F f, bool reachesServer = false) {
    if (remote) {
      const uint64_t before = TzrBasePooledTransport::ExchangesMade();
      auto r = f();
      calls->sent.push_back(reachesServer || TzrBasePooledTransport::ExchangesMade() != before);
      return r;
    }
    if (calls->next < calls->sent.size() && calls->sent[calls->next] && calls->beforeSent) calls->beforeSent();
    ++calls->next;
    return f();
  }
  // A call of the second client: each must reach the server.
  template <class F>
  int32_t Call2(F f) {
    const uint64_t before = TzrBasePooledTransport::ExchangesMade();
    const int32_t r = f();
    if (remote && TzrBasePooledTransport::ExchangesMade() == before) secondFailed = true;
    return r;
  }
  // Frees the first client's cursor: a close reaches the server with the
  // client's next request, after the second client's calls made meanwhile.
  void Free(TzrAbstractCursor*& c) {
    Call(
        [&] {
          FreeServerObject(c);
          return 0;
        },
        true);
    c = nullptr;
  }
  const TzrDataDictionary& Dict() const { return *c1->GetDictionary(); }
  // Another client's cursor and database (the step's who).
  TzrAbstractCursor& Other(const Step& st) const { return st.who == 3 ? *c3 : *c2; }
  TzrAbstractDatabase& OtherDb(const Step& st) const { return st.who == 3 ? *db3 : *db2; }
  int32_t Index() {
    int32_t index = -1;
    return Call([&] { return c1->GetIndexID(index); }) == 0 ? index : -2;
  }
};

void Record(std::ostream& out, const TzrDataDictionary& d, int32_t code, const std::vector<uint8_t>& r) {
  out << code;
  if (code == 0 && !r.empty()) out << "/" << IntOf(d, kId, r.data()) << ":" << std::hex << Fnv(r.data(), r.size()) << std::dec;
}

// A record buffer of the cursor's definition whose key field for the index
// (none: Id) holds a value drawn from v.
std::vector<uint8_t> KeyRow(const TzrDataDictionary& d, int32_t index, uint32_t v) {
  std::vector<uint8_t> r(size_t(d.GetRecordLength()));
  d.InitRecord(r.data());
  if (&d != &Table() && d.GetRecordLength() != Table().GetRecordLength()) return r;
  if (index == 1) {
    SetText(r, kName, kNames[v % std::size(kNames)]);
  } else if (index == 2) {
    if (v % 9 != 0) SetInt(r, kGrp, int32_t(v % 8));
  } else {
    SetInt(r, kId, int32_t(v % (3 * kRows + 40)));
  }
  return r;
}

const char* const kFilterTexts[] = {"Grp > 2", "Grp <> 4", "Name = 'beta'", "Id > 700", "Id < 400 and Grp <> 1"};

// Runs one step on one side; its answers go to out. remoteAnswer: the
// remote side's answer to the same step (the reference reads what the
// remote engine refused by design from it).
void RunStep(Side& s, const Step& st, std::ostream& out, const std::string& remoteAnswer) {
  const TzrDataDictionary& T = Table();
  std::vector<uint8_t> buf;
  auto sized = [&] {
    buf.assign(size_t(s.Dict().GetRecordLength()), 0);
    return buf.data();
  };
  auto kept = [&](int32_t code) {
    if (code == 0) s.last = buf;
    Record(out, s.Dict(), code, buf);
  };
  if (!st.SecondClient() && !s.c1 && st.op != Op::Open) {
    out << "-";
    return;
  }
  switch (st.op) {
    case Op::Open: {
      if (s.c1) s.Free(s.c1);
      s.marks.clear();
      s.filters.clear();
      s.last.clear();
      const uint32_t how = st.a % 6;
      const std::string names[] = {"ById", "ByName", "ByGrp"};
      if (how == 5) {
        // A query's result, live or not.
        const std::string sql = st.b % 2 ? "SELECT * FROM " + s.table + " WHERE Grp <> 3"
                                         : "SELECT Id, Name, Grp FROM " + s.table + " ORDER BY Name, Id";
        std::vector<uint8_t> prepare, params, result;
        int32_t stage = 0;
        out << s.Call([&] {
          return s.db1->ExecDirect(0, sql, prepare, nullptr, params, s.c1, 2, result, stage);
        }) << "/" << stage;
      } else {
        const std::string& name = names[st.b % 3];
        if (how == 1 && s.remote) static_cast<TzrRemoteDatabase*>(s.db1)->SetIndexOfNextOpen(name);
        out << s.Call([&] { return s.db1->CursorOpen(s.c1, s.table, 2, 1, 0, nullptr); });
        if (s.c1 && (how == 1 || how == 2)) out << " " << s.Call([&] { return s.c1->SwitchToIndex(&name, 0, false); });
      }
      break;
    }
    case Op::Begin: out << s.Call([&] { return s.c1->SetToBegin(); }); break;
    case Op::End: out << s.Call([&] { return s.c1->SetToEnd(); }); break;
    case Op::Next:
    case Op::Prior: {
      const uint8_t lock = st.a % 4 == 0;
      void* b = st.a % 8 == 3 ? nullptr : sized();
      const int32_t code = s.Call([&] {
        return st.op == Op::Next ? s.c1->RecordGetNext(lock, b) : s.c1->RecordGetPrior(lock, b);
      });
      if (b) kept(code); else out << code;
      break;
    }
    case Op::Get: {
      const uint8_t lock = st.a % 4 == 0;
      sized();
      kept(s.Call([&] { return s.c1->RecordGet(lock, buf.data()); }));
      break;
    }
    case Op::RelLock: out << s.Call([&] { return s.c1->RecordRelLock(st.a % 5 == 0); }); break;
    case Op::Mark: {
      const int32_t index = s.Index();
      // Physical order's bookmark is the 24-byte base.
      const int32_t size = index >= 0 && index < s.Dict().IndexCount() ? s.Dict().GetBookmarkSize(index) : 24;
      std::vector<uint8_t> mark(static_cast<size_t>(size));
      const int32_t code = s.Call([&] { return s.c1->GetBookmark(mark.data(), int32_t(mark.size())); });
      out << code;
      if (code == 0) {
        out << ":" << std::hex << Fnv(mark.data(), mark.size()) << std::dec;
        s.marks.push_back(std::move(mark));
      }
      break;
    }
    case Op::GoMark: {
      if (s.marks.empty()) break;
      const std::vector<uint8_t>& mark = s.marks[st.a % s.marks.size()];
      out << s.Call([&] { return s.c1->SetToBookmark(mark.data(), int32_t(mark.size())); });
      break;
    }
    case Op::CompareMarks: {
      if (s.marks.empty()) break;
      const std::vector<uint8_t>& m1 = s.marks[st.a % s.marks.size()];
      const std::vector<uint8_t>& m2 = s.marks[st.b % s.marks.size()];
      if (m1.size() != m2.size()) break;
      int32_t order = 99;
      out << s.Call([&] { return s.c1->CompareBookmarks(m1.data(), m2.data(), int32_t(m1.size()), order); });
      out << "/" << order;
      break;
    }
    case Op::Key: {
      const std::vector<uint8_t> key = KeyRow(s.Dict(), s.Index(), st.b);
      const int32_t partial = s.Index() == 1 && st.c % 4 == 0 ? 2 : 0;
      out << s.Call([&] {
        return s.c1->SetToKey(TzrKeySearchAction(st.a % 6), 1, partial, key.data());
      });
      break;
    }
    case Op::ForKey: {
      const std::vector<uint8_t> key = KeyRow(s.Dict(), s.Index(), st.b);
      sized();
      kept(s.Call([&] {
        return s.c1->RecordGetForKey(1, 0, key.data(), buf.data(), st.a % 3 != 0, st.a % 5 != 0);
      }));
      break;
    }
    case Op::Range: {
      const int32_t index = s.Index();
      const std::vector<uint8_t> low = KeyRow(s.Dict(), index, st.b);
      const std::vector<uint8_t> high = KeyRow(s.Dict(), index, st.b + 1 + st.c % 400);
      const bool hasLow = st.a % 4 != 1, hasHigh = st.a % 4 != 2;
      out << s.Call([&] {
        return s.c1->RangeSet(1, 0, hasLow ? low.data() : nullptr, st.a & 4, 1, 0, hasHigh ? high.data() : nullptr,
                              st.a & 8);
      });
      break;
    }
    case Op::RangeReset: out << s.Call([&] { return s.c1->RangeReset(); }); break;
    case Op::Switch: {
      const bool keep = st.b % 3 == 0;
      if (st.c % 2) {
        const std::string names[] = {"ById", "ByName", "ByGrp"};
        out << s.Call([&] { return s.c1->SwitchToIndex(&names[st.a % 3], 0, keep); });
      } else {
        out << s.Call([&] { return s.c1->SwitchToIndex(nullptr, int32_t(st.a % 4) - 1, keep); });
      }
      s.marks.clear();
      break;
    }
    case Op::AddExpression: {
      const TzrDataDictionary& d = s.Dict();
      const std::vector<uint8_t> expression = zrBuildFilterExpression(
          kFilterTexts[st.a % std::size(kFilterTexts)], 0, [&](std::string_view name, TzrFilterField& f) {
            for (int k = 0; k < d.FieldCount(); ++k)
              if (d.Field(k)->name == name) {
                f = {k + 1, d.Field(k)->fieldType == zrtInt32 ? ftInteger : ftString};
                return true;
              }
            return false;
          });
      TzrFilterHandle h = nullptr;
      out << s.Call([&] { return s.c1->FilterAddSimpleExpression(expression.data(), h); });
      if (h) s.filters.push_back(h);
      break;
    }
    case Op::AddCallback: {
      TzrFilterHandle h = nullptr;
      out << s.Call([&] { return s.c1->FilterAddCallback(intptr_t(2 + st.a % 4), &KeepRecord, h); });
      if (h) s.filters.push_back(h);
      break;
    }
    case Op::Activate:
    case Op::Deactivate:
    case Op::Remove: {
      const size_t n = s.filters.size();
      const size_t at = st.a % (n + 1);
      const TzrFilterHandle h = at < n ? s.filters[at] : nullptr;
      const int32_t code = s.Call([&] {
        return st.op == Op::Activate   ? s.c1->FilterActivate(h)
               : st.op == Op::Deactivate ? s.c1->FilterDeactivate(h)
                                         : s.c1->FilterRemove(h);
      });
      out << code;
      if (st.op == Op::Remove && code == 0) {
        if (h) s.filters.erase(s.filters.begin() + ptrdiff_t(at));
        else s.filters.clear();
      }
      break;
    }
    case Op::FilterTime: out << s.Call([&] { return s.c1->FilterSetTimeout(st.a % 2 ? 60000 : 0); }); break;
    case Op::Locate: {
      // As the dataset's Locate: a search filter of its own, switched on,
      // then the record found.
      const int field = int(st.a % 3) == 1 ? kName : int(st.a % 3) == 2 ? kGrp : kId;
      if (field >= s.Dict().FieldCount()) break;
      TzrVariant value = field == kName ? TzrVariant(std::string(kNames[st.b % std::size(kNames)]))
                                        : TzrVariant(int64_t(field == kGrp ? st.b % 8 : 10 + st.b % (3 * kRows)));
      const TzrLocateKey key{{field + 1, field == kName ? ftString : ftInteger}, value};
      TzrSimpleExpressionFilter search(zrBuildLocateExpression({&key, 1}, st.c % 2 == 0, false));
      search.SetDictionary(&s.Dict());
      (void)search.Activate(nullptr);
      const int32_t code = s.Call([&] { return s.c1->SetToFilterMatch(&search); });
      out << code;
      if (code == 0) {
        sized();
        out << " ";
        kept(s.Call([&] { return s.c1->RecordGet(0, buf.data()); }));
      }
      break;
    }
    case Op::Insert: {
      if (s.Dict().GetRecordLength() != T.GetRecordLength()) break;
      const std::vector<uint8_t> row = MakeRow(11 + 3 * int32_t(st.b % (kRows + 60)), int(st.c % 50));
      out << s.Call([&] { return s.c1->RecordInsert(st.a % 3 == 0, row.data()); });
      break;
    }
    case Op::Modify: {
      if (s.Dict().GetRecordLength() != T.GetRecordLength()) break;
      std::vector<uint8_t> row = s.last.size() == size_t(T.GetRecordLength()) ? s.last : MakeRow(10, 0);
      switch (st.a % 4) {
        case 0: SetText(row, kName, kNames[st.b % std::size(kNames)]); break;
        case 1: SetInt(row, kGrp, int32_t(st.b % 8)); break;
        case 2: SetInt(row, kId, 11 + 3 * int32_t(st.b % (kRows + 60))); break;
        default: SetText(row, kNote, "changed " + std::to_string(st.b % 100)); break;
      }
      out << s.Call([&] { return s.c1->RecordModify(row.data(), st.c % 3 != 0); });
      break;
    }
    case Op::Delete: out << s.Call([&] { return s.c1->RecordDelete(nullptr); }); break;
    case Op::Batch: {
      const TzrRecordGetBatchExOptions options = TzrRecordGetBatchExOptions(st.a % 4);
      const int32_t bytes = st.b % 2 ? 300000 : INT32_MAX;
      const int32_t limit = st.c % 3 == 0 ? 0 : int32_t(st.c % 40);
      std::vector<uint8_t> stream;
      // Under a filter of the client's a batch is refused by design (the
      // server cannot evaluate it); the reference takes that answer and
      // makes no batch.
      const std::string refused = "refused by design";
      if (!s.remote && remoteAnswer == refused) {
        (void)s.Call([&] { return 0; });
        out << refused;
        break;
      }
      const int32_t code = s.Call([&] { return s.c1->RecordGetBatch(bytes, options, stream, limit); });
      if (s.remote && code == zrecCapabilityNotSupported) {
        auto* rc = static_cast<TzrRemoteCursor*>(s.c1);
        if (rc->FilterHolder() && rc->FilterHolder()->IsActive() && rc->FilterHolder()->IsLocal()) {
          out << refused;
          break;
        }
      }
      out << code;
      if (stream.size() >= 8)
        out << "/" << int32_t(zrLoad32(stream.data())) << "/" << int32_t(zrLoad32(stream.data() + 4)) << ":"
            << std::hex << Fnv(stream.data() + 8, stream.size() - 8) << std::dec;
      break;
    }
    case Op::Count: {
      int64_t n = -1;
      const int32_t mode = int32_t(st.a % 6);
      out << s.Call([&] { return mode == 5 ? s.c1->GetRecordCount(n) : s.c1->GetRecordCountEx(mode, n); });
      out << "/" << n;
      break;
    }
    case Op::Clone: {
      TzrAbstractCursor* clone = nullptr;
      out << s.Call([&] { return s.c1->CursorClone(st.a % 3 == 0 ? 0 : 2, clone); });
      if (!clone) break;
      out << " " << s.Call([&] { return clone->SetToCursor(s.c1); });
      for (int k = 0; k < 3; ++k) {
        sized();
        out << " ";
        Record(out, s.Dict(), s.Call([&] { return k == 0 ? clone->RecordGet(0, buf.data()) : clone->RecordGetNext(0, buf.data()); }),
               buf);
      }
      s.Free(clone);
      break;
    }
    case Op::BlobNew: {
      if (s.last.size() != size_t(T.GetRecordLength()) || s.Dict().GetRecordLength() != T.GetRecordLength()) break;
      const int32_t sizes[] = {0, 1, 11, 65536, 262144, 262145, 1048576};
      const int32_t size = sizes[st.a % 8 < 6 ? st.a % 3 + (st.a % 8 == 5 ? 3 : 0) : 3 + st.b % 4];
      int64_t blob = 0;
      out << s.Call([&] { return s.c1->BlobCreate(blob); });
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t('a' + (k * 7 + st.b) % 26);
      out << " " << s.Call([&] { return s.c1->BlobWrite(blob, 0, size, bytes.data()); });
      std::vector<uint8_t> row = s.last;
      T.SetRecordField(kMemo, row.data(), &blob);
      out << " " << s.Call([&] { return s.c1->RecordModify(row.data(), true); });
      break;
    }
    case Op::BlobRead: {
      const int64_t blob = BlobOf(s.last);
      if (blob == 0) break;
      int64_t length = -1;
      out << s.Call([&] { return s.c1->BlobGetLength(blob, length); }) << "/" << length;
      if (length < 0) break;
      const bool whole = st.a % 3 != 0;
      const int64_t offset = whole ? 0 : length / 2;
      const int32_t want = whole ? int32_t(length) : 100;
      std::vector<uint8_t> bytes(size_t(std::max(want, 1)));
      int32_t got = -1;
      out << " " << s.Call([&] { return s.c1->BlobRead(blob, offset, want, bytes.data(), got); }) << "/" << got;
      if (got > 0) out << ":" << std::hex << Fnv(bytes.data(), size_t(got)) << std::dec;
      break;
    }
    case Op::Walk: {
      // A run of reads forward (or back), as a grid scrolled: past the
      // records sent ahead as often as within them.
      const int n = 1 + int(st.a % 260);
      const bool back = st.b % 4 == 0;
      uint32_t ids = 0;
      int32_t code = 0;
      int k = 0;
      for (; k < n && code == 0; ++k) {
        sized();
        code = s.Call([&] { return back ? s.c1->RecordGetPrior(0, buf.data()) : s.c1->RecordGetNext(0, buf.data()); });
        if (code == 0) {
          s.last = buf;
          ids = ids * 31 + Fnv(buf.data(), buf.size());
        }
      }
      out << k << "/" << code << ":" << std::hex << ids << std::dec;
      break;
    }
    case Op::TxBegin: out << s.Call([&] { return s.db1->TransactionStart(false, false); }); break;
    case Op::TxCommit: out << s.Call([&] { return s.db1->TransactionCommit(); }); break;
    case Op::TxRollback: out << s.Call([&] { return s.db1->TransactionRollback(); }); break;
    // --- Another client: positions by key on ById, then writes. ---
    case Op::C2Insert: {
      const int32_t id = st.a % 4 == 0 ? int32_t(1 + st.b % 9) : 12 + 3 * int32_t(st.b % (st.a % 2 ? 60 : kRows));
      const std::vector<uint8_t> row = MakeRow(id, int(st.c % 50));
      out << s.Call2([&] { return s.Other(st).RecordInsert(0, row.data()); });
      break;
    }
    case Op::C2Delete:
    case Op::C2Modify:
    case Op::C2Blob:
    case Op::C2Lock: {
      TzrAbstractCursor& c = s.Other(st);
      const int32_t id = 10 + 3 * int32_t(st.b % (st.a % 2 ? 60 : kRows));
      const std::vector<uint8_t> key = MakeRow(id, 0);
      out << s.Call2([&] { return c.SetToKey(zrksFirstEqual, 1, 0, key.data()); });
      std::vector<uint8_t> row(size_t(T.GetRecordLength()));
      const int32_t read = s.Call2([&] { return c.RecordGetNext(1, row.data()); });
      out << " ";
      Record(out, T, read, row);
      if (read != 0 || st.op == Op::C2Lock) break;  // a lock taken is kept
      if (st.op == Op::C2Delete) {
        out << " " << s.Call2([&] { return c.RecordDelete(nullptr); });
      } else if (st.op == Op::C2Modify) {
        if (st.c % 3 == 0) SetInt(row, kId, 12 + 3 * int32_t(st.c % kRows));
        else SetText(row, kName, kNames[st.c % std::size(kNames)]);
        out << " " << s.Call2([&] { return c.RecordModify(row.data(), true); });
      } else {
        const int64_t blob = BlobOf(row);
        if (blob) out << " " << s.Call2([&] { return c.BlobWrite(blob, 0, 3, "XYZ"); });
        out << " " << s.Call2([&] { return c.RecordRelLock(false); });
      }
      break;
    }
    case Op::C2Unlock: out << s.Call2([&] { return s.Other(st).RecordRelLock(true); }); break;
    case Op::C2Begin: out << s.Call2([&] { return s.OtherDb(st).TransactionStart(false, false); }); break;
    case Op::C2Commit: out << s.Call2([&] { return s.OtherDb(st).TransactionCommit(); }); break;
    case Op::C2Rollback: out << s.Call2([&] { return s.OtherDb(st).TransactionRollback(); }); break;
  }
}

// The protocol levels a run is made at: the extensions (the default), a
// server set to offer nothing new (protocol = 10800), and a first client
// of the plain level (a login of 10800) against the default server.
enum class RunLevel { Extended, ServerAt10800, PlainClient };

const char* LevelName(RunLevel level) {
  return level == RunLevel::Extended ? "extended" : level == RunLevel::ServerAt10800 ? "server at 10800" : "plain client";
}

}  // namespace differential

using namespace differential;

// --- The engines -----------------------------------------------------------------------------

struct TwinClient {
  std::unique_ptr<TzrWinsockTransport> transport;
  TzrRemoteServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrAbstractDatabase* db = nullptr;
  TwinClient(uint16_t port, int32_t version) {
    transport = MakeClient(port, true, "", 0);
    transport->SetTimeout(kTestRequestTimeoutMs);
    // Calls of time-out 0 (no deadline: a lock held by another gives up at
    // once) wait this long for their answers.
    transport->SetReplyMargin(2 * kTestRequestTimeoutMs);
    transport->SetClientVersion(version);
    EXPECT_TRUE(transport->Activate().ok());
    engine.SetTransport(transport.get());
    engine.Activate();
    EXPECT_EQ(engine.SessionOpen(session, "guest", "guest", 0), 0);
    if (session) {
      EXPECT_EQ(session->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
    }
  }
  ~TwinClient() {
    engine.Deactivate();
    transport->Deactivate();
  }
};

class Differential : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    engine.SetSqlEngine(&sql);
    engine.Activate();
    ASSERT_EQ(engine.AliasHandler()->Add("Prop", dir.path.string()), 0);
    for (TzrAbstractDatabase** db : {&db1, &db2, &db3}) {
      TzrAbstractSession* s = nullptr;
      ASSERT_EQ(engine.SessionOpen(s, "alice", "secret", 0), 0);
      ASSERT_EQ(s->DatabaseOpen(*db, "Name", "Prop", 2, kzrShareShared, 0), 0);
    }
  }
  void TearDown() override {
    three.reset();
    two.reset();
    one.reset();
    engine.Deactivate();
    DoneSubEngines();
    DoneBlockLayer();
  }

  // The server and the three remote clients, at `at`.
  void Start(RunLevel at) {
    level = at;
    if (level == RunLevel::ServerAt10800) AmendIni(folder.config) << "[server]\nprotocol = 10800\n";
    ASSERT_TRUE(server.Start(folder.config));
    one = std::make_unique<TwinClient>(server.port,
                                       level == RunLevel::PlainClient ? zrClientVersion : zrClientVersionAhead);
    two = std::make_unique<TwinClient>(server.port, zrClientVersionAhead);
    three = std::make_unique<TwinClient>(server.port, zrClientVersionAhead);
    ASSERT_NE(one->db, nullptr);
    ASSERT_NE(two->db, nullptr);
    ASSERT_NE(three->db, nullptr);
  }

  // Builds table `name` on both sides (the same rows in the same order).
  void MakeTable(const std::string& name) {
    for (TzrAbstractDatabase* db : {db1, one->db}) {
      ASSERT_EQ(db->TableBuild(false, name, Table()), 0);
      TzrAbstractCursor* fill = nullptr;
      ASSERT_EQ(db->CursorOpen(fill, name, 2, 1, 0, nullptr), 0);
      ASSERT_EQ(fill->RecordInsertBatch(BatchOfRows(kRows, [](int k) { return MakeRow(10 + 3 * k, k); })), 0);
      FreeServerObject(fill);
    }
  }

  struct Failure {
    std::string text;  // empty: every answer alike
    Op op = Op::Open;  // the step that differed
  };

  // Runs steps on both sides over a fresh table `name`: the first
  // difference (with the steps before it), or none. Every transaction is
  // rolled back and every cursor closed after.
  Failure RunSteps(const std::vector<Step>& steps, const std::string& name, ClientCount clients, bool trace) {
    Failure failure;
    const int failedBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    MakeTable(name);
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failedBefore)
      return {"the table was not made", Op::Open};
    Calls calls;
    Side remote, reference;
    remote.remote = true;
    remote.db1 = one->db;
    remote.db2 = two->db;
    reference.db1 = db1;
    reference.db2 = db2;
    if (clients == ClientCount::Three) {
      remote.db3 = three->db;
      reference.db3 = db3;
    }
    for (Side* s : {&remote, &reference}) {
      s->table = name;
      s->calls = &calls;
      const std::string byId = "ById";
      for (auto [db, c] : {std::pair{s->db2, &s->c2}, std::pair{s->db3, &s->c3}}) {
        if (db && (db->CursorOpen(*c, name, 2, 1, 0, nullptr) != 0 || (*c)->SwitchToIndex(&byId, 0, false) != 0))
          return {"the other clients' cursors were not opened", Op::Open};
      }
    }
    struct Queued {
      size_t at;
      std::string answer;
    };
    std::vector<Queued> queue;
    auto history = [&](size_t upTo) {
      std::ostringstream h;
      for (size_t k = upTo > 12 ? upTo - 12 : 0; k <= upTo && k < steps.size(); ++k)
        h << "  #" << k << " " << steps[k].Text() << "\n";
      return h.str();
    };
    auto fail = [&](const std::string& text, Op op) {
      if (failure.text.empty()) failure = {text, op};
    };
    calls.beforeSent = [&] {
      for (const Queued& q : queue) {
        std::ostringstream out;
        RunStep(reference, steps[q.at], out, "");
        if (trace) std::printf("  #%zu %s in process = %s\n", q.at, steps[q.at].Text().c_str(), out.str().c_str());
        if (out.str() != q.answer)
          fail("another client's step #" + std::to_string(q.at) + " " + steps[q.at].Text() + ": remote " + q.answer +
                   ", in process " + out.str() + "\n" + history(q.at),
               steps[q.at].op);
      }
      queue.clear();
    };
    for (size_t k = 0; k < steps.size() && failure.text.empty(); ++k) {
      std::ostringstream r;
      RunStep(remote, steps[k], r, "");
      if (remote.secondFailed) {
        fail("another client's step #" + std::to_string(k) + " asked nothing of the server", steps[k].op);
        break;
      }
      if (steps[k].SecondClient()) {
        if (trace) std::printf("#%zu %s = %s (queued)\n", k, steps[k].Text().c_str(), r.str().c_str());
        queue.push_back({k, r.str()});
        continue;
      }
      std::ostringstream p;
      RunStep(reference, steps[k], p, r.str());
      if (trace) std::printf("#%zu %s = %s | %s\n", k, steps[k].Text().c_str(), r.str().c_str(), p.str().c_str());
      if (r.str() != p.str())
        fail("step #" + std::to_string(k) + " " + steps[k].Text() + ": remote " + r.str() + ", in process " + p.str() +
                 "\n" + history(k),
             steps[k].op);
    }
    return failure;
  }

  // Removes steps from a differing sequence while it still differs at a
  // step of the same kind: the sequence left, printed with both answers.
  void Shrink(std::vector<Step> steps, const std::string& name, ClientCount clients, Op op) {
    int tries = 0;
    for (size_t size = steps.size() / 2; size >= 1; size /= 2) {
      for (size_t at = 0; at + size <= steps.size() && tries < 600;) {
        std::vector<Step> fewer = steps;
        fewer.erase(fewer.begin() + ptrdiff_t(at), fewer.begin() + ptrdiff_t(at + size));
        const Failure f = RunSteps(fewer, name + "s" + std::to_string(++tries), clients, false);
        if (!f.text.empty() && f.op == op)
          steps = std::move(fewer);
        else
          at += size;
      }
    }
    std::printf("shrunk to %zu steps after %d runs:\n", steps.size(), tries);
    for (const Step& st : steps) std::printf("  %s\n", st.Text().c_str());
    (void)RunSteps(steps, name + "z", clients, true);
  }

  // Runs a seed's steps on both sides; a difference fails the test (with
  // the seed, the step and the steps before it). ZANDREL_DIFF_SHRINK=1
  // shrinks a differing seed.
  void RunSeed(uint32_t seed, int count, ClientCount clients) {
    const char* const kinds[] = {"a", "b", "c"};
    const std::string name = "T" + std::to_string(seed) + kinds[int(clients)];
    const std::vector<Step> steps = MakeSteps(seed, count, clients);
    const Failure failure = RunSteps(steps, name, clients, std::getenv("ZANDREL_DIFF_TRACE") != nullptr);
    const char* const what[] = {" (one client)", " (two clients)", " (three clients)"};
    EXPECT_TRUE(failure.text.empty()) << "seed " << seed << " (" << LevelName(level) << ")" << what[int(clients)]
                                      << ": " << failure.text;
    if (!failure.text.empty() && std::getenv("ZANDREL_DIFF_SHRINK")) Shrink(steps, name, clients, failure.op);
  }

  // Seeds first to last, or the one ZANDREL_DIFF_SEED names; the first
  // seed that differs ends the run (with ZANDREL_DIFF_ALL=1 every seed runs).
  void RunSeeds(uint32_t first, uint32_t last, int count, ClientCount clients) {
    if (const char* one = std::getenv("ZANDREL_DIFF_SEED")) first = last = uint32_t(std::strtoul(one, nullptr, 10));
    const bool all = std::getenv("ZANDREL_DIFF_ALL") != nullptr;
    for (uint32_t seed = first; seed <= last && (all || !HasFailure()); ++seed) RunSeed(seed, count, clients);
  }

  RunLevel level = RunLevel::Extended;
  TestServerFolder folder;
  ServerProcess server;
  std::unique_ptr<TwinClient> one, two, three;
  TempDir dir;
  TzrSqlEngine sql;
  TzrServerEngine engine;
  TzrAbstractDatabase* db1 = nullptr;
  TzrAbstractDatabase* db2 = nullptr;
  TzrAbstractDatabase* db3 = nullptr;
};

// Seeds of 200 steps each: one client alone answers exactly as in process.
TEST_F(Differential, OneClientAnswersAsInProcess) {
  Start(RunLevel::Extended);
  RunSeeds(1, 20, 200, ClientCount::One);
}

// Two clients: the first answers as in process beside the second's writes.
// (Seeds 6, 8, 20, 27 and 30 found reads, a walk and a change landing on
// another record when the cursor's place was counted in records from the
// beginning.)
TEST_F(Differential, TwoClientsAnswerAsInProcess) {
  Start(RunLevel::Extended);
  RunSeeds(1, 40, 200, ClientCount::Two);
}

// Three clients, with transactions and record locks, at each level: the
// first answers as in process beside the others' writes, locks and
// transactions (opens and switches inside its transactions beside another
// client's uncommitted change, searches and reads that fail on a lock).
TEST_F(Differential, ThreeClientsAnswerAsInProcess) {
  Start(RunLevel::Extended);
  RunSeeds(1, 40, 200, ClientCount::Three);
}

TEST_F(Differential, ThreeClientsAtAServerOf10800) {
  Start(RunLevel::ServerAt10800);
  RunSeeds(1, 40, 200, ClientCount::Three);
}

TEST_F(Differential, ThreeClientsWithAPlainClient) {
  Start(RunLevel::PlainClient);
  RunSeeds(1, 40, 200, ClientCount::Three);
}

// The same over many more seeds (label "long": ctest -L long).
TEST_F(Differential, LongOneClient) {
  Start(RunLevel::Extended);
  RunSeeds(1000, 1399, 300, ClientCount::One);
}

TEST_F(Differential, LongTwoClients) {
  Start(RunLevel::Extended);
  RunSeeds(2000, 2599, 300, ClientCount::Two);
}

TEST_F(Differential, LongThreeClients) {
  Start(RunLevel::Extended);
  RunSeeds(3000, 3399, 300, ClientCount::Three);
}

TEST_F(Differential, LongThreeClientsAtAServerOf10800) {
  Start(RunLevel::ServerAt10800);
  RunSeeds(3000, 3399, 300, ClientCount::Three);
}

TEST_F(Differential, LongThreeClientsWithAPlainClient) {
  Start(RunLevel::PlainClient);
  RunSeeds(3000, 3399, 300, ClientCount::Three);
}

}  // namespace
