// Two clients of one database, each case run on the in-process engine and
// through a server, against answers worked out by hand: the first client
// reads, changes and deletes where it stands after the second inserted or
// deleted a record before that place; reads answered from what the server
// sent ahead; a close that reaches the server at once; filters of the
// client's (callbacks) beside the server's; opens, switches and reads in a
// transaction beside the other's writes and transaction (also through a
// server at the plain level). Then two clients' datasets.
//
// The table: the kit's definition (Id int32, Name short string of 24:
// records of 36 bytes; the index ById's bookmark 29 bytes), 3,000 rows with
// Id = 10 + 3k. A cursor switched to ById gets the first records of that
// order sent ahead, with their bookmarks, as far as 64 KB holds: entries of
// 4 + 36 + 29 = 69 bytes after the 8-byte header are added while the batch
// is under 65,536 bytes, so 950 of them (8 + 69 x 949 = 65,489 < 65,536):
// ids 10 to 2,857. Reads past those are the server's.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "../../server/tests/support/zrsrTestSqlEngine.h"
#include "support/zrRemoteEngineKit.h"
#include "zrdbFilterText.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrdbTable.h"
#include "zrsrTimeoutHandling.h"

using namespace zrtest;

namespace {
// The helpers live in a namespace of their own: the folder's test files
// compile in batches that share one unnamed namespace.
namespace twoclients {

constexpr int kTableRows = 3000;
const std::string kById = "ById";

std::string NameOf(const std::vector<uint8_t>& r) { return std::string(reinterpret_cast<const char*>(r.data() + 5), r[4]); }

std::vector<uint8_t> Named(int32_t id, const std::string& name) {
  std::vector<uint8_t> r = Row(id);
  std::vector<uint8_t> text(25, 0);
  text[0] = uint8_t(name.size());
  std::memcpy(text.data() + 1, name.data(), name.size());
  Definition()->SetRecordField(1, r.data(), text.data());
  return r;
}

// Keeps the records of even id.
bool EvenIds(intptr_t, const void* record) {
  int32_t id = 0;
  std::memcpy(&id, record, 4);
  return id % 2 == 0;
}

// The two clients of a case, on one engine.
struct Clients {
  TzrAbstractDatabase* one = nullptr;
  TzrAbstractDatabase* two = nullptr;
  bool remote = false;
  // Checks that the server holds `objects` of the second client's
  // session: what it closed is let go when the close returns, as in
  // process.
  std::function<void(size_t objects)> secondHolds = [](size_t) {};
  // Whether the second client's transport holds posts back for its next
  // packet (none in process).
  std::function<bool()> secondHeldBack = [] { return false; };
  std::string table;

  // A cursor on the table switched to ById (the first records sent ahead).
  TzrAbstractCursor* Open(TzrAbstractDatabase* db) const {
    TzrAbstractCursor* c = nullptr;
    if (db->CursorOpen(c, table, 2, 1, 0, nullptr) != 0) return nullptr;
    if (c->SwitchToIndex(&kById, 0, false) != 0) return nullptr;
    return c;
  }
};

// Answers as text: a read is its code, and its id when it succeeded.
std::string Read(int32_t code, const std::vector<uint8_t>& r) {
  return code == 0 ? std::to_string(IdOf(r)) : std::to_string(code);
}

// The second client's delete of a record by key.
std::string DeleteById(TzrAbstractCursor* c, int32_t id) {
  std::vector<uint8_t> r = Row(0);
  int32_t code = c->SetToKey(zrksFirstEqual, 1, 0, Row(id).data());
  if (code == 0) code = c->RecordGetNext(1, r.data());
  if (code == 0) code = c->RecordDelete(nullptr);
  return std::to_string(code);
}

// Whether a record of that id is stored, by the second client's cursor.
std::string Stored(TzrAbstractCursor* c, int32_t id) {
  std::vector<uint8_t> r = Row(0);
  const int32_t code = c->RecordGetForKey(1, 0, Row(id).data(), r.data(), true, true);
  return code == 0 ? NameOf(r).empty() ? "kept" : NameOf(r) : "gone";
}

// The dataset's search for a value of Id (a filter of its own, switched on).
int32_t Locate(TzrAbstractCursor* c, int32_t id) {
  const TzrLocateKey key{{1, ftInteger}, TzrVariant(int64_t(id))};
  TzrSimpleExpressionFilter search(zrBuildLocateExpression({&key, 1}, false, false));
  search.SetDictionary(c->GetDictionary());
  (void)search.Activate(nullptr);
  return c->SetToFilterMatch(&search);
}

// What a case works with: the clients, the cursor of each on the case's
// table (switched to ById; none when the case opens its own), closed when
// the case ends, and the text of its answers.
struct Scene {
  Clients& t;
  TzrAbstractCursor* c = nullptr;
  TzrAbstractCursor* d = nullptr;
  std::ostringstream out;
  Scene(Clients& clients, bool opens) : t(clients) {
    if (!opens) return;
    c = t.Open(t.one);
    d = t.Open(t.two);
  }
  ~Scene() {
    for (TzrAbstractCursor* cursor : {c, d})
      if (cursor) FreeServerObject(cursor);
  }
};

// The first client reads 50 records (all held), the second makes its
// write, and the first walks on past the records held (reads 51 to 960):
// the write's answer, the ids of reads 949 to 952, and how many reads gave
// the id before + 3.
void WalkPastAWrite(Scene& s, const std::function<std::string(TzrAbstractCursor*)>& write) {
  auto& [t, c, d, out] = s;
  std::vector<uint8_t> r = Row(0);
  for (int k = 0; k < 50; ++k) (void)c->RecordGetNext(0, r.data());
  out << write(d);
  int32_t before = IdOf(r);
  int steady = 0;
  for (int k = 50; k < 960; ++k) {
    if (c->RecordGetNext(0, r.data()) == 0 && IdOf(r) == before + 3) ++steady;
    if (k >= 948 && k <= 951) out << " " << IdOf(r);
    before = IdOf(r);
  }
  out << " " << steady;
}

struct Case {
  const char* name;
  std::function<void(Scene&)> run;
  const char* inProcess;  // by hand
  const char* remote;     // by hand; differs only where docs/engine.md says it may
  bool opens = true;      // whether the case starts with both cursors open
};

std::vector<Case> Cases() {
  return {
      // The first client reads 50 records (10, 13, ... 157, all held); the
      // second inserts id 1 before them. Reads, a locked read and the
      // delete go to 157; 154 stays.
      {"a read, a locked read and a delete after an insert before the place",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         for (int k = 0; k < 50; ++k) (void)c->RecordGetNext(0, r.data());
         out << IdOf(r) << " " << d->RecordInsert(0, Row(1).data());
         out << " " << Read(c->RecordGet(0, r.data()), r) << " " << Read(c->RecordGet(1, r.data()), r);
         out << " " << c->RecordDelete(nullptr) << " " << Stored(d, 157) << " " << Stored(d, 154);
       },
       "157 0 157 157 0 gone kept", "157 0 157 157 0 gone kept"},
      // The second deletes id 10 instead: the change goes to 157 (no key
      // violation with 160), which 160 does not share.
      {"a change after a delete before the place",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         for (int k = 0; k < 50; ++k) (void)c->RecordGetNext(0, r.data());
         out << IdOf(r) << " " << DeleteById(d, 10);
         out << " " << Read(c->RecordGet(0, r.data()), r);
         out << " " << c->RecordModify(Named(157, "changed").data(), true);
         out << " " << Stored(d, 157) << " " << Stored(d, 160);
       },
       "157 0 157 0 changed kept", "157 0 157 0 changed kept"},
      // The second deletes the record the first stands on (10, its first
      // read): its read answers 8708 (record deleted), its delete too, and
      // 13 and 16 stay; the next read is 13.
      {"the record stood on deleted by the other",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         out << Read(c->RecordGetNext(0, r.data()), r) << " " << DeleteById(d, 10);
         out << " " << Read(c->RecordGet(1, r.data()), r) << " " << c->RecordDelete(nullptr);
         out << " " << Stored(d, 13) << " " << Stored(d, 16) << " " << Read(c->RecordGetNext(0, r.data()), r);
       },
       "10 0 8708 8708 kept kept 13", "10 0 8708 8708 kept kept 13"},
      // After 50 reads the second inserts id 1; the first reads on past the
      // 950 records held (the 949th read is 2,857, the last held): every
      // id is the one before + 3, none twice.
      {"a walk past the records held after an insert before it",
       [](Scene& s) { WalkPastAWrite(s, [](TzrAbstractCursor* d) { return std::to_string(d->RecordInsert(0, Row(1).data())); }); },
       "0 2854 2857 2860 2863 910", "0 2854 2857 2860 2863 910"},
      {"a walk past the records held after a delete before it",
       [](Scene& s) { WalkPastAWrite(s, [](TzrAbstractCursor* d) { return DeleteById(d, 10); }); },
       "0 2854 2857 2860 2863 910", "0 2854 2857 2860 2863 910"},
      // The first finds 1003 (the record comes with the search's answer);
      // the second deletes it. A read without a lock may show the table as
      // it was at the first client's previous request (docs/engine.md says
      // so), never older: a locked read asks (8708), and so does every
      // read after it.
      {"a record found, then deleted by the other",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         out << Locate(c, 1003) << " " << DeleteById(d, 1003);
         out << " " << Read(c->RecordGet(0, r.data()), r) << " " << Read(c->RecordGet(1, r.data()), r);
         out << " " << Read(c->RecordGet(0, r.data()), r);
       },
       "0 0 8708 8708 8708", "0 0 1003 8708 8708"},
      // The first asks a BLOB's length (the BLOB, being small, comes with
      // it); the second writes "XYZ" at its start. The first's read of it
      // whole may show it as at its previous request, never older: its next
      // request (the length again) brings the new bytes.
      {"a BLOB's length asked, then the BLOB written by the other",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         auto memo = Definition();
         memo->AddField("Memo", "", zrtBlobMemo, 0, 0, false);
         const std::string table = t.table + "m";
         out << t.one->TableBuild(false, table, *memo);
         out << t.one->CursorOpen(c, table, 2, 1, 0, nullptr) << t.two->CursorOpen(d, table, 2, 1, 0, nullptr);
         int64_t blob = 0;
         out << c->BlobCreate(blob) << c->BlobWrite(blob, 0, 11, "hello world");
         std::vector<uint8_t> row(size_t(memo->GetRecordLength()));
         memo->InitRecord(row.data());
         const int32_t id = 1;
         memo->SetRecordField(0, row.data(), &id);
         memo->SetRecordField(2, row.data(), &blob);
         out << c->RecordInsert(0, row.data());
         std::string text(11, ' ');
         int64_t length = 0;
         int32_t got = 0;
         out << " " << c->BlobGetLength(blob, length) << " " << length << " " << d->BlobWrite(blob, 0, 3, "XYZ");
         out << " " << c->BlobRead(blob, 0, 11, text.data(), got) << " " << text;
         out << " " << c->BlobGetLength(blob, length) << " " << c->BlobRead(blob, 0, 11, text.data(), got) << " " << text;
       },
       "000000 0 11 0 0 XYZlo world 0 0 XYZlo world", "000000 0 11 0 0 hello world 0 0 XYZlo world", false},
      // The records held since the open show the table as it was then,
      // until the client's next request; after it, and after a reopen, the
      // other's change shows.
      {"records held, then changed by the other",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         std::vector<uint8_t> row = Row(0);
         int32_t code = d->SetToKey(zrksFirstEqual, 1, 0, Row(13).data());
         if (code == 0) code = d->RecordGetNext(1, row.data());
         if (code == 0) code = d->RecordModify(Named(13, "new").data(), true);
         out << code;
         (void)c->RecordGetNext(0, r.data());
         (void)c->RecordGetNext(0, r.data());
         out << " [" << NameOf(r) << "]";
         int64_t count = 0;
         out << " " << c->GetRecordCount(count) << " " << count << " " << c->SetToBegin();
         (void)c->RecordGetNext(0, r.data());
         (void)c->RecordGetNext(0, r.data());
         out << " [" << NameOf(r) << "]";
         FreeServerObject(c);
         c = t.Open(t.one);
         (void)c->RecordGetNext(0, r.data());
         (void)c->RecordGetNext(0, r.data());
         out << " [" << NameOf(r) << "]";
       },
       "0 [new] 0 3000 0 [new] [new]", "0 [] 0 3000 0 [new] [new]"},
      // The second opens the table and closes its cursor, then asks nothing
      // more: the server has let the cursor go when the close returns
      // (nothing waits for the second's next packet), so the first deletes
      // the table at once (refused with 10031 while it is open).
      {"a table closed by the other",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         d = t.Open(t.two);
         out << (d != nullptr);
         FreeServerObject(d);
         d = nullptr;
         out << " " << (t.secondHeldBack() ? "held back" : "sent");
         t.secondHolds(1);  // its database alone
         out << " " << t.one->TableDelete(t.table);
       },
       "1 sent 0", "1 sent 0", false},
      // A callback filter (even ids: 1,500 of the 3,000) and no filter
      // time-out set: a walk reads all of them, as no deadline runs.
      {"a callback filter without a time-out",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         TzrFilterHandle h = nullptr;
         out << c->FilterAddCallback(0, &EvenIds, h) << c->FilterActivate(nullptr);
         std::vector<uint8_t> r = Row(0);
         int n = 0;
         int32_t code = 0;
         while ((code = c->RecordGetNext(0, r.data())) == 0) ++n;
         out << " " << n << " " << code;
       },
       "00 1500 8706", "00 1500 8706"},
      // Under a callback filter: a batch (refused through the server: it
      // cannot see the filter, as docs/engine.md says), a search (13 is
      // refused by the filter, 16 found), a clone (it keeps the filter:
      // 10, 16, 22), a switch keeping the place on 13 (refused: 8709) and
      // on 16, a change of 13 (8709, unchanged).
      {"a callback filter's searches, clones, switches and changes",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         TzrFilterHandle h = nullptr;
         out << c->FilterAddCallback(0, &EvenIds, h) << c->FilterActivate(nullptr);
         std::vector<uint8_t> stream;
         const int32_t batch = c->RecordGetBatch(300000, 0, stream, 3);
         out << " " << batch << "/" << (batch == 0 ? int32_t(zrLoad32(stream.data() + 4)) : -1);
         std::vector<uint8_t> r = Row(0);
         out << " " << Locate(c, 13) << " " << Locate(c, 16) << " " << Read(c->RecordGet(0, r.data()), r);
         TzrAbstractCursor* clone = nullptr;
         out << " " << c->CursorClone(2, clone) << " " << clone->SetToBegin();
         for (int k = 0; k < 3; ++k) out << " " << Read(clone->RecordGetNext(0, r.data()), r);
         FreeServerObject(clone);
         const std::string sequential = "Sequential Access Index";
         for (int32_t id : {13, 16}) {
           out << " " << c->FilterDeactivate(nullptr) << c->SetToKey(zrksFirstEqual, 1, 0, Row(id).data());
           out << Read(c->RecordGetNext(0, r.data()), r) << c->FilterActivate(nullptr);
           out << " " << c->SwitchToIndex(&sequential, 0, true) << c->SwitchToIndex(&kById, 0, false);
         }
         out << " " << c->FilterDeactivate(nullptr) << c->SetToKey(zrksFirstEqual, 1, 0, Row(13).data());
         out << Read(c->RecordGetNext(0, r.data()), r) << c->FilterActivate(nullptr);
         out << " " << c->RecordModify(Named(13, "changed").data(), true) << " " << Stored(d, 13);
       },
       "00 0/3 8709 0 16 0 0 10 16 22 00130 87090 00160 00 00130 8709 kept",
       "00 12289/-1 8709 0 16 0 0 10 16 22 00130 87090 00160 00 00130 8709 kept"},
      // Under a callback filter (even ids), locked reads: 10 is locked; 13
      // is passed by (no lock taken); 16, which the second holds, is
      // refused (10241) and the cursor stays before it, so that once the
      // second lets it go the next locked read takes 16.
      {"a locked read under a callback filter meets a record the other holds",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         out << d->SetToKey(zrksFirstEqual, 1, 0, Row(16).data()) << Read(d->RecordGetNext(1, r.data()), r);
         TzrFilterHandle h = nullptr;
         out << " " << c->FilterAddCallback(0, &EvenIds, h) << c->FilterActivate(nullptr);
         out << " " << Read(c->RecordGetNext(1, r.data()), r) << " " << Read(c->RecordGetNext(1, r.data()), r);
         out << " " << d->RecordRelLock(false) << " " << Read(c->RecordGetNext(1, r.data()), r);
         int32_t state = -1;
         out << " " << d->SetToKey(zrksFirstEqual, 1, 0, Row(13).data()) << Read(d->RecordGetNext(1, r.data()), r);
         out << " " << c->RecordIsLocked(1, state) << state;
       },
       "016 00 10 10241 0 16 013 01", "016 00 10 10241 0 16 013 01"},
      // CompareBookmarks of two bookmarks that are none: 10021, the order 0.
      // RecordDelete with a buffer: through the server it receives the
      // deleted record (13); in process it is left as it was (docs/engine.md
      // says so).
      {"a failed comparison, a delete's buffer",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> junk(29, 0xEE);
         int32_t order = 99;
         out << c->CompareBookmarks(junk.data(), junk.data(), 29, order) << " " << order;
         std::vector<uint8_t> r = Row(0);
         (void)c->RecordGetNext(0, r.data());
         (void)c->RecordGetNext(0, r.data());
         r = Row(0);
         out << " " << c->RecordDelete(r.data()) << " " << IdOf(r);
       },
       "10021 0 0 0", "10021 0 0 13"},
  };
}

// --- Opens, switches and reads beside another client's transaction ---------------------
// What the server reads ahead for a client in a transaction takes nothing
// the client's own calls would not: another client's writes go on as in
// process, and an open beside another client's uncommitted change answers
// at once. Each answer is followed, where it matters, by the lock and link
// waits begun since the last such count ("w0": none): a wait the server
// began on its own would show there (with time-outs of 0 a wait gives up at
// once, so a wrong one cannot hang the case either). The same answers in
// process and through a server at either level.

// Lock and link waits begun since `from`, which moves to now.
std::string WaitsSince(uint64_t& from) {
  const uint64_t now = zrLockWaitsBegun();
  const std::string text = "w" + std::to_string(now - from);
  from = now;
  return text;
}

// A cursor of the first client on the table switched to ById, made as the
// program makes one: through the server the open names the index, so the
// server switches it and reads its first records ahead with the open's
// answer (at the level that has them). The codes of the open and the switch.
std::string OpenAsTheProgram(Scene& s, TzrAbstractCursor*& cursor) {
  if (auto* remote = dynamic_cast<TzrRemoteDatabase*>(s.t.one)) remote->SetIndexOfNextOpen(kById);
  const int32_t open = s.t.one->CursorOpen(cursor, s.t.table, 2, 1, 0, nullptr);
  if (open != 0) return std::to_string(open);
  return std::to_string(open) + std::to_string(cursor->SwitchToIndex(&kById, 0, false));
}

// The second client, outside a transaction: a locked read of 460, its
// change, an insert of 1 and a delete of 13.
std::string WritesOfTheOther(TzrAbstractCursor* d) {
  std::vector<uint8_t> r = Row(0);
  std::ostringstream out;
  out << d->SetToKey(zrksFirstEqual, 1, 0, Row(460).data()) << " " << Read(d->RecordGetNext(1, r.data()), r);
  out << " " << d->RecordModify(Named(460, "changed").data(), true) << " " << d->RecordInsert(0, Row(1).data());
  out << " " << DeleteById(d, 13);
  return out.str();
}

std::vector<Case> LockWaitCases() {
  const std::string sequential = "Sequential Access Index";
  return {
      // The first starts a transaction and opens the table, reading
      // nothing; the second's locked read, change, insert and delete go
      // through at once. The first then reads 1 (the other's insert), and
      // rolls back: the other's writes stay.
      {"an open in a transaction, reading nothing, beside the other's writes",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         uint64_t waits = zrLockWaitsBegun();
         TzrAbstractCursor* e = nullptr;
         out << t.one->TransactionStart(false, false) << " " << OpenAsTheProgram(s, e) << " " << WaitsSince(waits);
         out << " " << WritesOfTheOther(d) << " " << WaitsSince(waits);
         std::vector<uint8_t> r = Row(0);
         if (e) out << " " << Read(e->RecordGetNext(0, r.data()), r) << " " << WaitsSince(waits);
         if (e) FreeServerObject(e);
         out << " " << t.one->TransactionRollback();
         out << " " << Stored(d, 460) << " " << Stored(d, 1) << " " << Stored(d, 13);
       },
       "0 00 w0 0 460 0 0 0 w0 1 w0 0 changed kept gone", "0 00 w0 0 460 0 0 0 w0 1 w0 0 changed kept gone"},
      // The same with a switch (to record order, not keeping the place) of
      // a cursor opened before the transaction: the first record in record
      // order is still 10 after the other's writes.
      {"a switch in a transaction, reading nothing, beside the other's writes",
       [sequential](Scene& s) {
         auto& [t, c, d, out] = s;
         uint64_t waits = zrLockWaitsBegun();
         out << t.one->TransactionStart(false, false) << " " << c->SwitchToIndex(&sequential, 0, false) << " "
             << WaitsSince(waits);
         out << " " << WritesOfTheOther(d) << " " << WaitsSince(waits);
         std::vector<uint8_t> r = Row(0);
         out << " " << Read(c->RecordGetNext(0, r.data()), r) << " " << WaitsSince(waits);
         out << " " << t.one->TransactionRollback();
         out << " " << Stored(d, 460) << " " << Stored(d, 1) << " " << Stored(d, 13);
       },
       "0 0 w0 0 460 0 0 0 w0 10 w0 0 changed kept gone", "0 0 w0 0 460 0 0 0 w0 10 w0 0 changed kept gone"},
      // The second changes 460 in a transaction it keeps open. The first
      // starts one and opens the table: answered at once, no wait begun.
      // Its first read waits for the other's transaction: 10249 at once
      // (time-out 0), one wait begun. Once the other rolls back, its read
      // from the beginning gives 10; 460 keeps its name (none).
      {"an open in a transaction beside the other's uncommitted change",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         out << t.two->TransactionStart(false, false) << " " << d->SetToKey(zrksFirstEqual, 1, 0, Row(460).data());
         out << " " << Read(d->RecordGetNext(1, r.data()), r) << " " << d->RecordModify(Named(460, "held").data(), true);
         uint64_t waits = zrLockWaitsBegun();
         TzrAbstractCursor* e = nullptr;
         out << " " << t.one->TransactionStart(false, false) << " " << OpenAsTheProgram(s, e) << " "
             << WaitsSince(waits);
         if (e) {
           out << " " << Read(e->RecordGetNext(0, r.data()), r) << " " << WaitsSince(waits);
           out << " " << t.two->TransactionRollback() << " " << e->SetToBegin();
           out << " " << Read(e->RecordGetNext(0, r.data()), r) << " " << WaitsSince(waits);
           FreeServerObject(e);
         }
         out << " " << t.one->TransactionRollback() << " " << Stored(d, 460);
       },
       "0 0 460 0 0 00 w0 10249 w1 0 0 10 w0 0 kept", "0 0 460 0 0 00 w0 10249 w1 0 0 10 w0 0 kept"},
  };
}

std::vector<Case> AllCases() {
  std::vector<Case> all = Cases();
  for (Case& c : LockWaitCases()) all.push_back(std::move(c));
  return all;
}

std::string RunCases(Clients& t, const std::vector<Case>& cases,
                     const std::function<void(const std::string&)>& makeTable, bool remote) {
  std::ostringstream out;
  int n = 0;
  for (const Case& c : cases) {
    t.table = "C" + std::to_string(n++);
    makeTable(t.table);
    std::string got;
    {
      Scene scene(t, c.opens);
      c.run(scene);
      got = scene.out.str();
    }
    const std::string want = remote ? c.remote : c.inProcess;
    EXPECT_EQ(got, want) << c.name << (remote ? " (through the server)" : " (in process)");
    out << got << "\n";
  }
  return out.str();
}

// A valuer of the program: a client of the server, with the session,
// database and a table dataset of "Rows" on ById.
struct Valuer {
  Client client;
  TzrServerEngineBinding binding;
  TzrSession session;
  TzrDatabase db;
  TzrTable table;
  Valuer(uint16_t port, const std::string& name) : client(port), binding(client.engine) {
    session.SetName(name + "Session");
    session.SetServerEngine(&binding);
    session.SetUserName("alice");
    session.SetPassword("secret");
    db.SetName(name + "DB");
    db.SetSession(&session);
    db.SetAliasName("Prop");
    table.SetName(name + "Rows");
    table.SetDatabase(&db);
    table.SetTableName("Rows");
    table.SetIndexName("ById");
  }
  ~Valuer() {
    table.Close();
    session.Close();
  }
  int64_t Shown() const { return table.FieldByName("Id").AsInteger(); }
  // The name of a record by its id, read by locating it ("gone" when
  // there is none).
  std::string NameOf(int64_t id) {
    if (!table.Locate("Id", {TzrVariant(id)}, 0)) return "gone";
    return table.FieldByName("Name").AsString();
  }
};

// The cases' table as the first client writes it: the rows 10, 13, 16, ...
void FillRows(TzrAbstractDatabase* db, const std::string& table) {
  ASSERT_EQ(db->TableBuild(false, table, *Definition()), 0);
  TzrAbstractCursor* c = nullptr;
  ASSERT_EQ(db->CursorOpen(c, table, 2, 1, 0, nullptr), 0);
  ASSERT_EQ(c->RecordInsertBatch(BatchOfRows(kTableRows, [](int k) { return Row(10 + 3 * k); })), 0);
  FreeServerObject(c);
}

// Runs the cases with two clients of one in-process engine.
void WithClientsInProcess(const std::function<void(Clients&)>& run) {
  TempDir dir;
  TzrServerEngine engine;
  engine.Activate();
  ASSERT_EQ(engine.AliasHandler()->Add("Prop", dir.path.string()), 0);
  Clients t;
  for (TzrAbstractDatabase** db : {&t.one, &t.two}) {
    TzrAbstractSession* s = nullptr;
    ASSERT_EQ(engine.SessionOpen(s, "alice", "secret", 0), 0);
    ASSERT_EQ(s->DatabaseOpen(*db, "Name", "Prop", 2, 1, 0), 0);
  }
  run(t);
  engine.Deactivate();
}

// Two clients of one server of the kind given, logged in with the version
// given, each with the database open.
struct ServedClients {
  Server server;
  Client one, two;
  TzrRemoteEngineSession* s1 = nullptr;
  TzrRemoteEngineSession* s2 = nullptr;
  Clients t;
  ServedClients(ServerKind kind, int32_t version)
      : server(nullptr, false, kind),
        one(server.transport.BoundPort(), "", version),
        two(server.transport.BoundPort(), "", version) {
    t.remote = true;
    s1 = one.Open();
    s2 = two.Open();
    if (!s1 || !s2) return;
    EXPECT_EQ(s1->DatabaseOpen(t.one, "Name", "Prop", 2, 1, 0), 0);
    EXPECT_EQ(s2->DatabaseOpen(t.two, "Name", "Prop", 2, 1, 0), 0);
  }
  bool Ready() const { return s1 && s2 && t.one && t.two; }
};

}  // namespace twoclients

using namespace twoclients;

class TwoClients : public StorageLayer {};

TEST_F(TwoClients, CasesAnswerAsWorkedOut) {
  auto fill = [](Clients& t) { return [&t](const std::string& table) { FillRows(t.one, table); }; };
  WithClientsInProcess([&](Clients& t) { RunCases(t, AllCases(), fill(t), false); });
  {
    ServedClients c(ServerKind::Full, zrClientVersionAhead);
    ASSERT_TRUE(c.Ready());
    const int32_t second = c.s2->ServerId();
    c.t.secondHeldBack = [&c, second] { return c.two.transport->TEST_HoldsPostsOf(second); };
    c.t.secondHolds = [&c, second](size_t objects) {
      EXPECT_EQ(c.server.dispatcher.ObjectCount(second), objects)
          << "objects the server holds of the session";
    };
    RunCases(c.t, AllCases(), fill(c.t), true);
  }
  // The lock-wait cases at the plain level: a server set to 10800, and a
  // plain client of a server that has the extensions.
  for (const bool plainServer : {true, false}) {
    SCOPED_TRACE(plainServer ? "a server set to 10800" : "a client of the plain level");
    ServedClients c(plainServer ? ServerKind::NothingNew : ServerKind::Full,
                    plainServer ? zrClientVersionAhead : zrClientVersion);
    ASSERT_TRUE(c.Ready());
    RunCases(c.t, LockWaitCases(), fill(c.t), true);
  }
}

}  // namespace

namespace {

// Two valuers' datasets of one table through one server. The first scrolls
// to the 50th record (157: the rows are 10, 13, 16, ...); the second
// inserts a record before it (id 1) or deletes one (10); the first deletes
// or edits the record it shows. The change goes to 157, whatever moved
// before it; its neighbour 154 (or 160) is untouched. A reopen shows the
// other's change.
TEST_F(TwoClients, DatasetsChangeTheRecordTheyShow) {
  Server server;
  Client maker(server.transport.BoundPort());
  TzrRemoteEngineSession* s = maker.Open();
  ASSERT_NE(s, nullptr);
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, 1, 0), 0);
  Valuer first(server.transport.BoundPort(), "First"), second(server.transport.BoundPort(), "Second");
  // 157 after the change, then its neighbours 154 and 160, as the second
  // reads them (a record without a name reads "").
  struct {
    bool insertBefore;  // else the second deletes 10
    bool edit;          // else the first deletes what it shows
    const char* after;
  } cases[] = {
      {true, false, "gone,,"},
      {false, false, "gone,,"},
      {true, true, "changed,,"},
      {false, true, "changed,,"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.insertBefore ? "insert" : "delete") + " before, then " + (c.edit ? "edit" : "delete"));
    const std::string name = "Rows" + std::to_string(n++);
    ASSERT_EQ(db->TableBuild(false, name, *Definition()), 0);
    TzrAbstractCursor* fill = nullptr;
    ASSERT_EQ(db->CursorOpen(fill, name, 2, 1, 0, nullptr), 0);
    ASSERT_EQ(fill->RecordInsertBatch(BatchOfRows(kTableRows, [](int k) { return Row(10 + 3 * k); })), 0);
    FreeServerObject(fill);
    for (Valuer* v : {&first, &second}) {
      v->table.SetTableName(name);
      v->table.Open();
    }
    ASSERT_EQ(first.table.MoveBy(49), 49);
    ASSERT_EQ(first.Shown(), 157);
    if (c.insertBefore) {
      second.table.Append();
      second.table.FieldByName("Id").SetAsInteger(1);
      second.table.Post();
    } else {
      ASSERT_TRUE(second.table.Locate("Id", {TzrVariant(int64_t(10))}, 0));
      second.table.Delete();
    }
    if (c.edit) {
      first.table.Edit();
      first.table.FieldByName("Name").SetAsString("changed");
      first.table.Post();
    } else {
      first.table.Delete();
    }
    EXPECT_EQ(second.NameOf(157) + "," + second.NameOf(154) + "," + second.NameOf(160), c.after);
    // A reopen shows the second's change too.
    first.table.Close();
    first.table.Open();
    EXPECT_EQ(first.NameOf(1) + "," + first.NameOf(10), c.insertBefore ? "," : "gone,gone");
    first.table.Close();
    second.table.Close();
  }
}

}  // namespace

// --- A search, key search or locked walk that fails on the other's transaction ---
//
// The first client works in a transaction beside the second one's: a read of
// the table needs the transaction's read link on it, refused while the
// second's transaction has written the table; a locked read, delete or
// change needs the write link, refused while the second's has read it. The
// time-out is 0, so a refusal is at once: 10249 ("Lock time out."; a delete
// answers it as 10241). In process such a call fails before it moves the
// cursor, and the cursor stays where it stood: at the ends even a read
// answers 8705 or 8706 first, needing no link. Through the server it must
// stay there too, at either protocol level, whether the server runs the
// search or the client walks the records for it (the plain level, or a
// filter of the client's). Once the second client rolls back, the reads
// show where the cursor stood.
namespace {
namespace failedsearches {

using twoclients::Clients;
using twoclients::Locate;
using twoclients::Read;
using twoclients::Scene;
using twoclients::kTableRows;

struct PlaceCase {
  const char* name;
  std::function<void(Scene&)> run;
  const char* want;  // by hand, in process and through the server alike
};

// The state byte of the cursor's bookmark (4: on a record, 1: at the
// beginning, 5: at the end, 2 and 3: on a crack), or the failure.
std::string MarkState(TzrAbstractCursor* c) {
  std::vector<uint8_t> mark(size_t(Definition()->GetBookmarkSize(0)));
  const int32_t code = c->GetBookmark(mark.data(), int32_t(mark.size()));
  return code == 0 ? "@" + std::to_string(mark[8]) : std::to_string(code);
}

std::vector<PlaceCase> PlaceCases() {
  return {
      // The second inserts in its transaction. The first reads 10, starts
      // its own and searches 1159: 10249, and the cursor stays on 10 (its
      // locked reads fail the same way, the delete too); after the second's
      // rollback it reads 10 again, then 13.
      {"a search refused on a record, then reads, a locked read and a delete",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         out << t.two->TransactionStart(false, false) << d->RecordInsert(0, Row(20000).data());
         out << " " << c->RecordDelete(nullptr) << " " << Read(c->RecordGetNext(0, r.data()), r);
         out << " " << t.one->TransactionStart(false, false) << " " << Locate(c, 1159);
         out << " " << Read(c->RecordGetPrior(1, r.data()), r) << " " << Read(c->RecordGet(1, r.data()), r);
         out << " " << c->RecordDelete(nullptr) << " " << MarkState(c);
         out << " " << t.two->TransactionRollback();
         out << " " << Read(c->RecordGet(0, r.data()), r) << " " << Read(c->RecordGetNext(1, r.data()), r);
         out << " " << t.one->TransactionRollback();
       },
       "00 8705 10 0 10249 10249 10249 10241 @4 0 10 13 0"},
      // At the end: the search is refused, the cursor stays at the end, so a
      // read forward answers 8706 at once and one back is refused; after the
      // rollback the read back gives the last record, 9007.
      {"a search refused at the end",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         out << t.two->TransactionStart(false, false) << d->RecordInsert(0, Row(20000).data());
         out << " " << c->SetToEnd() << t.one->TransactionStart(false, false) << " " << Locate(c, 1159);
         out << " " << Read(c->RecordGetNext(0, r.data()), r) << " " << Read(c->RecordGetPrior(0, r.data()), r);
         out << " " << MarkState(c) << " " << t.two->TransactionRollback();
         out << " " << Read(c->RecordGetNext(0, r.data()), r) << " " << Read(c->RecordGetPrior(0, r.data()), r);
         out << " " << t.one->TransactionRollback();
       },
       "00 00 10249 8706 10249 @5 0 8706 9007 0"},
      // The same at the beginning, the search failing twice; a locked read
      // back answers 8705 at once.
      {"a search refused at the beginning",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         out << t.two->TransactionStart(false, false) << d->RecordInsert(0, Row(20000).data());
         out << " " << c->SetToBegin() << t.one->TransactionStart(false, false) << " " << Locate(c, 1159);
         out << " " << Locate(c, 13) << " " << Read(c->RecordGetPrior(1, r.data()), r);
         out << " " << MarkState(c) << " " << t.two->TransactionRollback();
         out << " " << Read(c->RecordGetNext(0, r.data()), r) << " " << t.one->TransactionRollback();
       },
       "00 00 10249 10249 8705 @1 0 10 0"},
      // Key searches refused the same way (SetToKey, RecordGetForKey): the
      // cursor stays on 16, the third record read; 19 comes next.
      {"key searches refused",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         for (int k = 0; k < 3; ++k) (void)c->RecordGetNext(0, r.data());
         out << IdOf(r) << " " << t.two->TransactionStart(false, false) << d->RecordInsert(0, Row(20000).data());
         out << " " << t.one->TransactionStart(false, false);
         out << " " << c->SetToKey(zrksFirstEqual, 1, 0, Row(1159).data());
         out << " " << Read(c->RecordGetForKey(1, 0, Row(1159).data(), r.data(), true, true), r);
         out << " " << MarkState(c) << " " << t.two->TransactionRollback();
         out << " " << Read(c->RecordGetNext(0, r.data()), r) << " " << t.one->TransactionRollback();
       },
       "16 00 0 10249 10249 @4 0 19 0"},
      // Under a filter of the client's (even ids) the first client reads 10
      // in its transaction (a read link); the second's transaction reads
      // too (a key search). A locked read forward needs the write link, refused: the cursor
      // stays on 10 (not on 16, the next record the filter passes); after the
      // rollback the next read gives 16, and a search refused before it
      // (the second inserting again) leaves the cursor on 16 as well.
      {"a locked walk under a filter of the client's refused, then a search",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         TzrFilterHandle h = nullptr;
         out << c->FilterAddCallback(0, &twoclients::EvenIds, h) << c->FilterActivate(nullptr);
         out << " " << t.one->TransactionStart(false, false) << " " << Read(c->RecordGetNext(0, r.data()), r);
         out << " " << t.two->TransactionStart(false, false) << d->SetToKey(zrksFirstEqual, 1, 0, Row(10).data());
         out << " " << Read(c->RecordGetNext(1, r.data()), r) << " " << MarkState(c);
         out << " " << t.two->TransactionRollback() << " " << Read(c->RecordGetNext(0, r.data()), r);
         out << " " << t.one->TransactionRollback() << t.one->TransactionStart(false, false);
         out << " " << t.two->TransactionStart(false, false) << d->RecordInsert(0, Row(20000).data());
         out << " " << Locate(c, 100) << " " << t.two->TransactionRollback();
         out << " " << Read(c->RecordGet(0, r.data()), r) << " " << Read(c->RecordGetNext(0, r.data()), r);
         out << " " << t.one->TransactionRollback();
       },
       "00 0 10 00 10249 @4 0 16 00 00 10249 0 16 22 0"},
      // The same walk meeting the end: from 9004 (the last even id) a locked
      // read forward finds only 9007, which the filter refuses. Beside the
      // second's reading transaction it is refused (10249) and the cursor
      // stays on 9004; after the rollback it meets the end (8706). The same
      // back from 10 to the beginning (8705).
      {"a locked walk under a filter of the client's that meets an end",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         TzrFilterHandle h = nullptr;
         out << c->FilterAddCallback(0, &twoclients::EvenIds, h) << c->FilterActivate(nullptr);
         out << " " << t.one->TransactionStart(false, false) << " " << c->SetToKey(zrksFirstEqual, 1, 0, Row(9004).data());
         out << Read(c->RecordGetNext(0, r.data()), r);
         out << " " << t.two->TransactionStart(false, false) << d->SetToKey(zrksFirstEqual, 1, 0, Row(10).data());
         out << " " << Read(c->RecordGetNext(1, r.data()), r) << " " << MarkState(c) << " " << t.two->TransactionRollback();
         out << " " << Read(c->RecordGetNext(1, r.data()), r) << " " << MarkState(c) << " " << t.one->TransactionRollback();
         out << " " << t.one->TransactionStart(false, false) << c->SetToBegin() << Read(c->RecordGetNext(0, r.data()), r);
         out << " " << t.two->TransactionStart(false, false) << d->SetToKey(zrksFirstEqual, 1, 0, Row(10).data());
         out << " " << Read(c->RecordGetPrior(1, r.data()), r) << " " << MarkState(c) << " " << t.two->TransactionRollback();
         out << " " << Read(c->RecordGetPrior(1, r.data()), r) << " " << MarkState(c) << " " << t.one->TransactionRollback();
       },
       "00 0 09004 00 10249 @4 0 8706 @5 0 0010 00 10249 @4 0 8705 @1 0"},
      // A delete under a filter of the client's beside the second's reading
      // transaction: the record's lock needs the write link, refused, which
      // the in-process delete answers 10241 (the cursor stays on 10); after
      // the rollback 10 is deleted, 13 kept.
      {"a delete under a filter of the client's refused the table's write link",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         TzrFilterHandle h = nullptr;
         out << c->FilterAddCallback(0, &twoclients::EvenIds, h) << c->FilterActivate(nullptr);
         out << " " << t.one->TransactionStart(false, false) << " " << Read(c->RecordGetNext(0, r.data()), r);
         out << " " << t.two->TransactionStart(false, false) << d->SetToKey(zrksFirstEqual, 1, 0, Row(10).data());
         out << " " << c->RecordDelete(nullptr) << " " << MarkState(c) << " " << t.two->TransactionRollback();
         out << " " << c->RecordDelete(nullptr) << " " << t.one->TransactionCommit();
         out << " " << twoclients::Stored(d, 10) << " " << twoclients::Stored(d, 13);
       },
       "00 0 10 00 10241 @4 0 0 0 gone kept"},
      // A locked insert of a record the filter of the client's hides (odd
      // ids) makes the checks of any write first: beside the second's
      // uncommitted change the table is held (10245); after the rollback the
      // filter refuses it (10258) and an even id goes in. In the first's own
      // transaction the refused insert still joins the table for writing, so
      // the second's insert (outside one) waits for it: 10249 until the
      // first rolls back, then 0. Neither odd id is stored.
      {"a locked insert the filter of the client's hides, beside the other's transaction",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         TzrFilterHandle h = nullptr;
         out << c->FilterAddCallback(0, &twoclients::EvenIds, h) << c->FilterActivate(nullptr);
         out << " " << t.two->TransactionStart(false, false) << d->SetToKey(zrksFirstEqual, 1, 0, Row(460).data());
         out << Read(d->RecordGetNext(1, r.data()), r) << " " << d->RecordModify(twoclients::Named(460, "held").data(), true);
         out << " " << c->RecordInsert(1, Row(20001).data()) << " " << t.two->TransactionRollback();
         out << " " << c->RecordInsert(1, Row(20001).data()) << " " << c->RecordInsert(1, Row(20002).data());
         out << " " << t.one->TransactionStart(false, false) << " " << c->RecordInsert(1, Row(20003).data());
         out << " " << d->RecordInsert(0, Row(20004).data()) << " " << t.one->TransactionRollback();
         out << " " << d->RecordInsert(0, Row(20004).data());
         out << " " << twoclients::Stored(d, 20001) << " " << twoclients::Stored(d, 20002) << " "
             << twoclients::Stored(d, 20003);
       },
       "00 00460 0 10245 0 10258 0 0 10258 10249 0 0 gone kept gone"},
      // A modify under a filter of the client's with no current record (the
      // cursor at the beginning, in the first's transaction) answers 8705
      // and takes nothing: the second's insert of a stored id meets the key
      // (9729), of a new one goes in, and its transaction's change of 10 too.
      {"a modify under a filter of the client's without a current record takes nothing",
       [](Scene& s) {
         auto& [t, c, d, out] = s;
         std::vector<uint8_t> r = Row(0);
         TzrFilterHandle h = nullptr;
         out << c->FilterAddCallback(0, &twoclients::EvenIds, h) << c->FilterActivate(nullptr);
         out << " " << t.one->TransactionStart(false, false) << " " << c->RecordModify(Row(20).data(), false);
         out << " " << d->RecordInsert(0, Row(10).data()) << " " << d->RecordInsert(0, Row(20000).data());
         out << " " << t.two->TransactionStart(false, false) << d->SetToKey(zrksFirstEqual, 1, 0, Row(10).data());
         out << Read(d->RecordGetNext(1, r.data()), r) << " " << d->RecordModify(twoclients::Named(10, "held").data(), true);
         out << " " << t.two->TransactionCommit() << " " << t.one->TransactionRollback();
         out << " " << twoclients::Stored(d, 10) << " " << twoclients::Stored(d, 20000);
       },
       "00 0 8705 9729 0 0010 0 0 0 held kept"},
  };
}

// The client's level against the server: the default, a server offering the
// plain layouts alone, a client asking for them alone.
struct Level {
  const char* name;
  ServerKind kind;
  int32_t version;
};

}  // namespace failedsearches
}  // namespace

namespace {
using namespace failedsearches;

void RunPlaceCases(Clients& t, const std::function<void(const std::string&)>& makeTable, const std::string& how) {
  int n = 0;
  for (const PlaceCase& c : PlaceCases()) {
    t.table = "P" + std::to_string(n++);
    makeTable(t.table);
    std::string got;
    {
      Scene scene(t, true);
      c.run(scene);
      got = scene.out.str();
    }
    EXPECT_EQ(got, c.want) << c.name << " (" << how << ")";
  }
}

TEST_F(TwoClients, FailedSearchesLeaveThePlaceAsInProcess) {
  auto fill = [](Clients& t) { return [&t](const std::string& table) { FillRows(t.one, table); }; };
  WithClientsInProcess([&](Clients& t) { RunPlaceCases(t, fill(t), "in process"); });
  for (const Level& level : {Level{"the default level", ServerKind::Full, zrClientVersionAhead},
                             Level{"a server of the plain level", ServerKind::NothingNew, zrClientVersionAhead},
                             Level{"a client of the plain level", ServerKind::Full, zrClientVersion}}) {
    ServedClients c(level.kind, level.version);
    ASSERT_TRUE(c.Ready());
    ASSERT_EQ(c.s1->TakesAhead(), level.kind == ServerKind::Full && level.version == zrClientVersionAhead);
    RunPlaceCases(c.t, fill(c.t), level.name);
  }
}

// A search walked on the client (the plain level) asks where the cursor
// stood in the flight of its first batch: a search found in it, or refused,
// is one exchange, and so is the read after it (the cursor set where the
// search left it with that read's request).
TEST_F(TwoClients, SearchWalkedOnTheClientAsksNoMoreThanItsBatches) {
  Server server;
  Client one(server.transport.BoundPort(), "", zrClientVersion), two(server.transport.BoundPort(), "", zrClientVersion);
  TzrAbstractDatabase* db1 = nullptr;
  TzrAbstractDatabase* db2 = nullptr;
  ASSERT_EQ(one.Open()->DatabaseOpen(db1, "Name", "Prop", 2, 1, 0), 0);
  ASSERT_EQ(two.Open()->DatabaseOpen(db2, "Name", "Prop", 2, 1, 0), 0);
  ASSERT_EQ(db1->TableBuild(false, "S", *Definition()), 0);
  TzrAbstractCursor* c = nullptr;
  TzrAbstractCursor* d = nullptr;
  ASSERT_EQ(db1->CursorOpen(c, "S", 2, 1, 0, nullptr), 0);
  ASSERT_EQ(db2->CursorOpen(d, "S", 2, 1, 0, nullptr), 0);
  ASSERT_EQ(c->RecordInsertBatch(BatchOfRows(kTableRows, [](int k) { return Row(10 + 3 * k); })), 0);
  const std::string byId = "ById";
  ASSERT_EQ(c->SwitchToIndex(&byId, 0, false), 0);
  std::vector<uint8_t> r = Row(0);
  auto asked = [](const std::function<std::string()>& call) {
    const uint64_t before = TzrBasePooledTransport::ExchangesMade();
    const std::string answer = call();
    return answer + "/" + std::to_string(TzrBasePooledTransport::ExchangesMade() - before);
  };
  std::string got = asked([&] { return std::to_string(twoclients::Locate(c, 1003)); });
  got += " " + asked([&] { return Read(c->RecordGet(0, r.data()), r); });
  ASSERT_EQ(db2->TransactionStart(false, false), 0);
  ASSERT_EQ(d->RecordInsert(0, Row(20000).data()), 0);
  ASSERT_EQ(db1->TransactionStart(false, false), 0);
  got += " " + asked([&] { return std::to_string(twoclients::Locate(c, 13)); });
  ASSERT_EQ(db2->TransactionRollback(), 0);
  got += " " + asked([&] { return Read(c->RecordGet(0, r.data()), r); });
  EXPECT_EQ(got, "0/1 1003/1 10249/1 1003/1");
  EXPECT_EQ(db1->TransactionRollback(), 0);
  FreeServerObject(c);
  FreeServerObject(d);
}

}  // namespace

// --- A close made while the closer's connections are busy ---
//
// The server lets a client hold one connection. The second client's
// heartbeat holds it when the second closes its cursor (or its database,
// the cursor with it), and in some cases a request of its other session
// waits for that connection too; the close waits for it, and the
// heartbeat then lets it go. The server comes late to what the second
// client posts: not before the first client's next request, unless the
// call that posted it waits for an answer on that connection after it (a
// test plug-in holds such posts back). The close returns once the server
// has made it, so the first client's delete of the table right after is
// done (0, as in process), not refused as the table in use (10031); and
// the other session's request is answered without the second's session
// asking anything more (a connection kept for the closed cursor's session
// held the one place until then).
namespace {
namespace busyclose {

// A latch opened once; a wait is bounded generously (never a set time),
// answering whether it was opened.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    m_opened.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_opened.wait_for(lock, std::chrono::milliseconds(kTestRequestTimeoutMs),
                             [this] { return m_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_opened;
  bool m_open = false;
};

// Holds back the posts of one session (from `session` on) until the test
// lets them go or the closing thread asks something on that session's
// connection: a server whose thread for that connection gets to a post
// only when the client waits for what follows it there.
class LatePosts final : public TzrCommandHandlerPlugin {
 public:
  std::string Name() const override { return "a late"; }  // before the dispatcher ("engine")
  bool HandleMessage(TzrServerMessage& m) override {
    if (m.IsRequest() || !m.session || m.session->id != session.load()) return false;
    m_letGo.Wait();
    return false;  // the dispatcher serves it
  }
  void LetGo() { m_letGo.Open(); }
  std::atomic<int32_t> session{0};

 private:
  Gate m_letGo;
};

// A server that lets each client hold one connection (its heartbeat
// announced none), two clients, each with the database open; the second
// with a second session.
struct BusyPair {
  LatePosts late;  // outlives the server, whose threads may still offer it posts
  Server server;
  std::optional<Client> one, two;
  TzrAbstractDatabase* db1 = nullptr;
  TzrAbstractDatabase* db2 = nullptr;
  TzrRemoteEngineSession* s2 = nullptr;
  TzrRemoteEngineSession* other = nullptr;
  BusyPair() {
    server.transport.SetConnectionShares(1, 16, 8);
    server.handler.RegisterPlugin(&late);
    one.emplace(server.transport.BoundPort());
    two.emplace(server.transport.BoundPort());
    TzrRemoteEngineSession* s1 = one->Open();
    s2 = two->Open();
    other = two->Open();
    if (s1) {
      EXPECT_EQ(s1->DatabaseOpen(db1, "Name", "Prop", 2, 1, 0), 0);
    }
    if (s2) {
      EXPECT_EQ(s2->DatabaseOpen(db2, "Name", "Prop", 2, 1, 0), 0);
    }
  }
  ~BusyPair() {
    late.LetGo();
    // Its session asks something last: a connection that a close left
    // kept for that session goes back to the pool, for the sessions' ends.
    std::vector<TzrAliasDescriptor> aliases;
    if (s2) (void)s2->AliasGetList(aliases);
    two.reset();
    one.reset();
  }
  bool Ready() const { return db1 && db2 && other; }
};

}  // namespace busyclose
}  // namespace

namespace {
using namespace busyclose;

TEST_F(TwoClients, ACloseIsMadeBeforeItReturnsWhileTheConnectionsAreBusy) {
  const struct {
    const char* name;
    bool database;      // the second closes its database, else its cursor
    bool otherWaiting;  // a request of its other session waits for the connection too
  } cases[] = {
      {"the cursor, the heartbeat holding the connection", false, false},
      {"the cursor, a request of another session waiting as well", false, true},
      {"the database, the heartbeat holding the connection", true, false},
      {"the database, a request of another session waiting as well", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BusyPair p;
    ASSERT_TRUE(p.Ready());
    ASSERT_EQ(p.db1->TableBuild(false, "T", *Definition()), 0);
    TzrAbstractCursor* cursor = nullptr;
    ASSERT_EQ(p.db2->CursorOpen(cursor, "T", 2, 1, 0, nullptr), 0);
    TzrBasePooledTransport& second = *p.two->transport;

    Gate beatHolds, beatGoes;
    std::atomic<int> awaitingRoom{0};
    std::atomic<std::thread::id> closer{};
    second.TEST_HeartbeatHolds = [&] {
      beatHolds.Open();
      (void)beatGoes.Wait();
    };
    second.TEST_AwaitsRoom = [&] { ++awaitingRoom; };
    second.TEST_CutAt = [&](TzrBasePooledTransport::RequestStep step, int32_t) {
      if (step == TzrBasePooledTransport::RequestStep::BeforeSend &&
          std::this_thread::get_id() == closer.load())
        p.late.LetGo();  // the closing call waits for an answer behind its posts
      return false;
    };
    p.late.session = p.s2->ServerId();

    std::thread beat([&] { second.SendHeartbeat(); });
    ASSERT_TRUE(beatHolds.Wait());
    std::atomic<bool> otherAnswered{false};
    int32_t otherCode = -1;
    std::thread otherAsks;
    if (c.otherWaiting) {
      otherAsks = std::thread([&] {
        std::vector<TzrAliasDescriptor> aliases;
        otherCode = p.other->AliasGetList(aliases);
        otherAnswered = true;
      });
      EXPECT_TRUE(WaitUntil([&] { return awaitingRoom.load() == 1; }));
    }
    std::thread closes([&] {
      closer = std::this_thread::get_id();
      if (c.database)
        FreeServerObject(p.db2);
      else
        FreeServerObject(cursor);
    });
    EXPECT_TRUE(WaitUntil([&] { return awaitingRoom.load() == (c.otherWaiting ? 2 : 1); }));
    beatGoes.Open();
    beat.join();
    closes.join();

    EXPECT_EQ(p.db1->TableDelete("T"), 0) << "the second's cursor still held the table";
    if (c.otherWaiting) {
      EXPECT_TRUE(WaitUntil([&] { return otherAnswered.load(); }))
          << "the other session's request still waits for the connection";
      // The second's session asks something: a connection kept for it
      // comes back to the pool.
      p.late.LetGo();
      std::vector<TzrAliasDescriptor> aliases;
      (void)p.s2->AliasGetList(aliases);
      otherAsks.join();
      EXPECT_EQ(otherCode, 0);
    }
    second.TEST_CutAt = nullptr;
    second.TEST_HeartbeatHolds = nullptr;
    second.TEST_AwaitsRoom = nullptr;
    if (c.database) p.db2 = nullptr;
  }
}

}  // namespace
