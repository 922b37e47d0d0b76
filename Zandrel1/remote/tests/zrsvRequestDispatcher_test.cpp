// The remote engine against a listening transport on 127.0.0.1 whose
// requests the dispatcher runs on an in-process engine: one engine-level
// script run in process and remote gives the same results; the server's
// refusals of what a client must not do; malformed requests; object ids
// bound to their session; sessions freed by close and by the watchdog.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/zrRemoteEngineKit.h"
#include "zrdbFilterText.h"
#include "zrsdTaskStatus.h"

using namespace zrtest;

namespace {

std::vector<uint8_t> Name(const std::string& s) {
  std::vector<uint8_t> b(256, 0);
  b[0] = uint8_t(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}
std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::vector<uint8_t> Int32Bytes(int32_t v) {
  std::vector<uint8_t> b(4);
  zrStore32(b.data(), uint32_t(v));
  return b;
}

// The cursor part of the script, on table "Tenants".
void CursorScript(TzrAbstractDatabase& db, std::ostringstream& out) {
  TzrAbstractCursor* c = nullptr;
  out << "cursor " << db.CursorOpen(c, "Tenants", 2, 1, 30000, nullptr) << "\n";
  if (!c) return;
  std::vector<uint8_t> r = Row(0);
  auto walk = [&] {
    out << " [";
    int32_t code;
    while ((code = c->RecordGetNext(0, r.data())) == 0) out << " " << IdOf(r);
    out << " ] " << code;
  };
  for (int id : {3, 1, 2}) out << "insert " << c->RecordInsert(0, Row(id).data()) << "\n";
  int64_t count = -1;
  out << "count " << c->GetRecordCount(count) << " " << count << "\n";
  const std::string byId = "ById";
  int32_t index = -2;
  out << "switch " << c->SwitchToIndex(&byId, 0, false) << " " << c->GetIndexID(index) << " "
      << index << "\n";
  out << "begin " << c->SetToBegin();
  walk();
  out << "\nprior";
  int32_t code;
  while ((code = c->RecordGetPrior(0, r.data())) == 0) out << " " << IdOf(r);
  out << " " << code << "\n";
  out << "key " << c->SetToKey(zrksFirstEqual, 1, 0, Row(2).data());
  out << " " << c->RecordGetNext(0, r.data()) << " " << IdOf(r) << "\n";
  out << "for key " << c->RecordGetForKey(1, 0, Row(3).data(), r.data(), true, true) << " "
      << IdOf(r) << "\n";
  const int32_t size = c->GetDictionary()->GetBookmarkSize(index);
  std::vector<uint8_t> mark(static_cast<size_t>(size));
  int32_t cmp = 9;
  out << "bookmark " << c->GetBookmark(mark.data(), size) << " " << c->SetToBegin() << " "
      << c->SetToBookmark(mark.data(), size) << " " << c->RecordGet(0, r.data()) << " "
      << IdOf(r) << " " << c->CompareBookmarks(mark.data(), mark.data(), size, cmp) << " " << cmp
      << "\n";
  out << "range " << c->RangeSet(1, 0, Row(2).data(), true, 0, 0, nullptr, false) << " "
      << c->SetToBegin();
  walk();
  out << " " << c->RangeReset() << "\n";
  out << "modify " << c->SetToKey(zrksFirstEqual, 1, 0, Row(2).data()) << " "
      << c->RecordGetNext(1, r.data()) << " " << c->RecordModify(Row(20).data(), true) << " "
      << c->SetToBegin();
  walk();
  out << "\ndelete " << c->SetToKey(zrksFirstEqual, 1, 0, Row(20).data()) << " "
      << c->RecordGetNext(0, r.data()) << " " << c->RecordDelete(nullptr) << " "
      << c->GetRecordCount(count) << " " << count << "\n";
  {
    // A search whose filter is not one of the cursor's: it travels with
    // the request and selects there (id 3, not the first row).
    const TzrLocateKey key{{1, ftInteger}, TzrVariant(int64_t(3))};
    TzrSimpleExpressionFilter match(zrBuildLocateExpression({&key, 1}, false, false));
    match.SetDictionary(c->GetDictionary());
    (void)match.Activate(nullptr);
    out << "match " << c->SetToFilterMatch(&match) << " " << c->RecordGet(0, r.data()) << " " << IdOf(r) << "\n";
  }
  TzrFilterHandle filter = nullptr;
  out << "filter " << c->FilterAddCallback(0, [](intptr_t, const void* rec) {
    return *static_cast<const int32_t*>(rec) != 1;
  }, filter) << " " << c->FilterActivate(nullptr) << " " << c->SetToBegin();
  // A generous filter time-out: with none, the remote cursor's filter clock
  // runs out as soon as its tick count moves on.
  c->FilterSetTimeout(600000);
  walk();
  out << " " << c->GetRecordCount(count) << " " << count << " " << c->FilterRemove(nullptr)
      << "\n";
  int32_t state = 9;
  out << "table lock " << c->TableLockAcquire(zrtlWrite) << " "
      << c->TableIsLocked(zrtlWrite, state) << " " << state << " "
      << c->TableLockRelease(zrtlWrite, false) << "\n";
  const std::vector<uint8_t> note = {'h', 'i'};
  std::vector<uint8_t> back;
  TzrStringList streams;
  out << "stream " << c->StreamWrite("NOTE", note) << " " << c->StreamRead("NOTE", back) << " "
      << std::string(back.begin(), back.end()) << " " << c->StreamGetList(streams);
  for (const auto& s : streams) out << " " << s;
  out << " " << c->StreamDelete("NOTE") << "\n";
  TzrAbstractCursor* clone = nullptr;
  out << "clone " << c->CursorClone(2, clone);
  if (clone) {
    out << " " << clone->SetToBegin() << " " << clone->RecordGetNext(0, r.data()) << " "
        << IdOf(r);
    FreeServerObject(clone);
  }
  std::vector<uint8_t> batch;
  out << "\nbatch " << c->SetToBegin() << " " << c->RecordGetBatch(65536, 0, batch, 0) << " "
      << batch.size();
  batch.clear();
  out << " " << c->SetToBegin() << " " << c->RecordGetBatch(65536, gboBookmarks, batch, 1) << " "
      << batch.size();
  out << "\ndelete all " << c->DeleteRecords() << " " << c->GetRecordCount(count) << " "
      << count << "\n";
  FreeServerObject(c);
}

// The engine-level script: every result (codes and values) as one text.
std::string Script(TzrAbstractSession& session) {
  std::ostringstream out;
  TzrAbstractDatabase* db = nullptr;
  out << "open " << session.DatabaseOpen(db, "Name", "Prop", 2, 1, 30000) << "\n";
  if (!db) return out.str();
  auto def = Definition();
  out << "build " << db->TableBuild(false, "Tenants", *def) << "\n";
  out << "build again " << db->TableBuild(false, "TENANTS", *def) << "\n";
  bool exists = false;
  out << "exists " << db->TableExists("tenants", exists) << " " << exists << "\n";
  TzrStringList names;
  out << "list " << db->TableList(names);
  for (const auto& n : names) out << " " << n;
  out << "\n";
  TzrDataDictionary read;
  out << "dictionary " << db->TableGetDictionary("Tenants", read) << " " << read.FieldCount()
      << " " << read.GetRecordLength() << "\n";
  CursorScript(*db, out);
  int32_t level = -1;
  out << "level none " << db->TransactionGetLevel(level) << "\n";
  out << "start " << db->TransactionStart(false, false) << "\n";
  out << "start nested " << db->TransactionStart(false, false) << "\n";
  out << "level " << db->TransactionGetLevel(level) << " " << level << "\n";
  out << "commit " << db->TransactionCommit() << "\n";
  out << "rollback " << db->TransactionRollback() << "\n";
  out << "commit none " << db->TransactionCommit() << "\n";
  out << "rename " << db->TableRename("Tenants", "Units") << "\n";
  out << "rename bad " << db->TableRename("Units", "../x") << "\n";
  out << "delete missing " << db->TableDelete("Tenants") << "\n";
  // A background task: packing, followed through its status until done.
  TzrAbstractTaskInfo* task = nullptr;
  out << "pack " << db->TablePack("Units", task);
  if (task) {
    TzrTaskStatus status;
    bool completed = false;
    int32_t code = 0;
    for (int k = 0; k < 600000 && (code = task->GetStatus(completed, status)) == 0 && !completed;
         ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    out << " " << code << " " << completed << " " << status.status << " " << int(status.percent);
    FreeServerObject(task);
  }
  out << "\n";
  out << "empty " << db->TableEmpty("Units") << "\n";
  int64_t kb = 0;
  out << "free " << db->GetFreeSpace(kb) << " " << (kb > 0) << "\n";
  std::string path;
  out << "path " << db->GetPath(path) << " " << !path.empty() << "\n";
  out << "delete " << db->TableDelete("Units") << "\n";
  names.clear();
  out << "list " << db->TableList(names) << " " << names.size() << "\n";
  std::vector<TzrAliasDescriptor> aliases;
  out << "aliases " << session.AliasGetList(aliases) << " " << aliases.size();
  for (const auto& a : aliases) out << " " << a.name;
  out << "\n";
  TzrAbstractDatabase* second = nullptr;
  out << "unknown alias " << session.DatabaseOpen(second, "Name", "Nope", 2, 1, 0) << "\n";
  FreeServerObject(db);
  return out.str();
}

TEST_F(StorageLayer, SameResultsInProcessAndRemote) {
  std::string inProcess;
  {
    TempDir dir;
    TzrServerEngine engine;
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    ASSERT_EQ(engine.AliasHandler()->Add("Prop", dir.path.string()), 0);
    TzrAbstractSession* s = nullptr;
    ASSERT_EQ(engine.SessionOpen(s, "alice", "secret", 0), 0);
    inProcess = Script(*s);
    engine.Deactivate();
  }
  // Remote, at each level a login may agree: the extensions asked and
  // offered; the plain layouts asked of a full server, or offered alone;
  // the plain level against an earlier server of ours that sends replies
  // ahead to everyone. Every one gives the in-process results; a session at
  // the plain level gets no combined reply from a server of this release.
  const struct {
    const char* what;
    ServerKind server;
    int32_t clientVersion;
    int32_t level;    // the level both sides use
    bool combined;    // combined replies come
  } levels[] = {
      {"extensions", ServerKind::Full, zrClientVersionAhead, zrClientVersionAhead, true},
      {"a client of 10800", ServerKind::Full, zrClientVersion, zrClientVersion, false},
      {"a server offering nothing new", ServerKind::NothingNew, zrClientVersionAhead, zrClientVersion, false},
      {"an earlier server", ServerKind::EarlierRelease, zrClientVersionAhead, zrClientVersion, true},
  };
  for (const auto& l : levels) {
    SCOPED_TRACE(l.what);
    Server server(nullptr, false, l.server);
    Client client(server.transport.BoundPort(), "", l.clientVersion);
    TzrRemoteEngineSession* s = client.Open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ProtocolLevel(), l.level);
    const uint64_t combinedBefore = TzrBasePooledTransport::CombinedRepliesReceived();
    const std::string remote = Script(*s);
    EXPECT_EQ(TzrBasePooledTransport::CombinedRepliesReceived() > combinedBefore, l.combined);
    // Closes are posted: a request after them finds them done.
    std::vector<TzrAliasDescriptor> aliases;
    EXPECT_EQ(s->AliasGetList(aliases), 0);
    EXPECT_EQ(server.dispatcher.ObjectCount(s->ServerId()), 0u);  // the database was closed
    EXPECT_EQ(remote, inProcess);
  }
  EXPECT_NE(inProcess.find("build 0\n"), std::string::npos) << inProcess;
  // Worked out by hand from the script: rows 3, 1, 2 read back by id; the
  // range from 2 on; 2 changed to 20; 20 deleted; the callback filter drops 1.
  for (const char* line :
       {"level 0 1\n", "count 0 3\n", "begin 0 [ 1 2 3 ] 8706\n", "prior 3 2 1 8705\n",
        "range 0 0 [ 2 3 ] 8706 0\n", "modify 0 0 0 0 [ 1 3 20 ] 8706\n",
        "delete 0 0 0 0 2\n", "match 0 0 3\n", "filter 0 0 0 [ 3 ] 8706 0 1 0\n", "table lock 0 0 1 0\n",
        "delete all 0 0 0\n", "pack 0 0 1 0 "})  // started, status read, completed, status 0
    EXPECT_NE(inProcess.find(line), std::string::npos) << line << inProcess;
}

// What remote clients must not do, and requests that break their layout.
TEST_F(StorageLayer, ServerRefusesAndChecksRequests) {
  Server server;
  Client client(server.transport.BoundPort());
  TzrRemoteEngineSession* a = client.Open();
  TzrRemoteEngineSession* b = client.Open();
  ASSERT_TRUE(a && b);
  TzrAbstractDatabase* db = nullptr;
  for (const char* kind : {"Path", "path", "PATH", "Alias"})
    EXPECT_EQ(a->DatabaseOpen(db, kind, server.dir.path.string(), 2, 1, 0),
              zrecCapabilityNotSupported)
        << kind;
  // The kind "Name" in any letter case opens by alias.
  for (const char* kind : {"NAME", "name"}) {
    ASSERT_EQ(a->DatabaseOpen(db, kind, "Prop", 0, 1, 0), 0) << kind;
    FreeServerObject(db);
    db = nullptr;
  }
  EXPECT_EQ(a->AliasAdd("Mine", "/"), zrecCapabilityNotSupported);
  EXPECT_EQ(a->AliasDelete("Prop"), zrecCapabilityNotSupported);
  EXPECT_EQ(a->AliasModify("Prop", "Prop", "/"), zrecCapabilityNotSupported);
  ASSERT_EQ(a->DatabaseOpen(db, "Name", "Prop", 2, 1, 0), 0);
  const int32_t dbId = static_cast<TzrRemoteDatabase*>(db)->ServerId();

  struct Case {
    const char* what;
    TzrRemoteEngineSession* session;
    int32_t messageId;
    std::vector<uint8_t> data;
    int32_t expected;
  };
  const Case cases[] = {
      {"open one byte short", a, 289,
       Joined({Name("Name"), Name("Prop"), {2, 1}, {0, 0, 0}}), zrecInvalidParameter},
      {"commit with a long tail", a, 515, Joined({Int32Bytes(dbId), {0}}), zrecInvalidParameter},
      {"another session's database", b, 513, Joined({Int32Bytes(dbId), {0, 0}}), zrecInvalidHandle},
      {"unknown database id", a, 515, Int32Bytes(dbId + 1000), zrecInvalidHandle},
      {"database id as a cursor", a, 769, Int32Bytes(dbId), zrecInvalidHandle},
      {"path in a table name", a, 536, Joined({Int32Bytes(dbId), Name("../../etc/x")}), zrecInvalidTableName},
      {"build without a definition", a, 529, {2, uint8_t(dbId), 8, 6, 1, 'T', 7, 3}, zrecInvalidParameter},
      {"transaction with a count beyond the data", a, 514, {2, uint8_t(dbId), 8, 8, 4, 0, 0, 0, 1},
       zrecInvalidParameter},
      {"ExecDirect with a parameter past the end", a, 578,
       {2, uint8_t(dbId), 2, 0, 6, 1, 'x', 2, 1, 6, 1, 'P', 2, 8, 2, 100, 1, 1}, zrecInvalidParameter},
      {"cursor open with a cut index to switch to", a, 561,
       Joined({Int32Bytes(dbId), Name("Tenants"), {2, 1}, Int32Bytes(0), {4, 'B', 'y', 'I', 'd'}}), zrecInvalidParameter},
      {"unknown message", a, 4242, {}, zrecMessageUnrecognized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = Ask(*client.transport, c.session->ServerId(), c.messageId, c.data);
    EXPECT_EQ(r.error, c.expected);
    EXPECT_TRUE(r.data.empty());
  }
  // The database still works for its own session.
  int32_t level = 0;
  EXPECT_EQ(db->TransactionStart(false, false), 0);
  EXPECT_EQ(db->TransactionGetLevel(level), 0);
  EXPECT_EQ(level, 0);  // the outermost level is 0
  EXPECT_EQ(db->TransactionRollback(), 0);
}

// A session at the plain level: a cursor open or a clone naming the index
// the client switches to next (522 and 261 bytes, what the programs of an
// earlier release send with logins of 10800) is answered as its plain form
// is: its own message id (no combined reply), the cursor on the index the
// open leaves it on (the sequential access index, 0), not switched.
TEST_F(StorageLayer, PlainSessionsAnswerTheLongerFormsPlainly) {
  Server server;
  Client client(server.transport.BoundPort(), "", zrClientVersion);
  TzrRemoteEngineSession* s = client.Open();
  ASSERT_NE(s, nullptr);
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, 1, 0), 0);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Definition()), 0);
  const int32_t dbId = static_cast<TzrRemoteDatabase*>(db)->ServerId();
  const auto open = Joined({Int32Bytes(dbId), Name("Tenants"), {2, 1}, Int32Bytes(0)});
  auto indexOf = [&](int32_t cursor) {
    const Reply r = Ask(*client.transport, s->ServerId(), zrmGetIndexID, Int32Bytes(cursor));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.messageId, zrmGetIndexID);
    return r.data.size() == 4 ? int32_t(zrLoad32(r.data.data())) : -1;
  };
  for (const char* next : {"ById", ""}) {
    SCOPED_TRACE(next);
    Reply r = Ask(*client.transport, s->ServerId(), zrmCursorOpen, Joined({open, Name(next)}));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.messageId, zrmCursorOpen) << "a plain reply, not a combined one";
    ASSERT_GE(r.data.size(), 4u);
    ASSERT_EQ(r.data[0], 2) << "a small cursor id";
    const int32_t cursor = r.data[1];
    EXPECT_EQ(r.data[2], 2);
    EXPECT_EQ(r.data[3], 0) << "the index the open leaves it on";
    EXPECT_EQ(indexOf(cursor), 0) << "not switched";
    r = Ask(*client.transport, s->ServerId(), zrmCursorClone, Joined({Int32Bytes(cursor), {2}, Name("ById")}));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.messageId, zrmCursorClone);
    ASSERT_EQ(r.data.size(), 8u);
    EXPECT_EQ(zrLoad32(r.data.data() + 4), 0u);
    EXPECT_EQ(indexOf(int32_t(zrLoad32(r.data.data()))), 0) << "the clone not switched";
  }
  // Other lengths stay refused.
  Reply r = Ask(*client.transport, s->ServerId(), zrmCursorOpen, Joined({open, Name("ById"), {0}}));
  EXPECT_EQ(r.error, zrecInvalidParameter);
  EXPECT_TRUE(r.data.empty());
}

// A session's objects go with its close; a client that stops sending is
// dropped by the watchdog and its exclusive database is free again.
TEST_F(StorageLayer, SessionsFreedByCloseAndByWatchdog) {
  Server server;
  server.transport.SetDefaultHeartbeat(1000);
  {
    Client first(server.transport.BoundPort());
    TzrRemoteEngineSession* s = first.Open();
    TzrAbstractDatabase* db = nullptr;
    ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, kzrShareExclusive, 0), 0);
    ASSERT_EQ(db->TransactionStart(false, false), 0);
    const int32_t sid = s->ServerId();
    EXPECT_EQ(server.dispatcher.ObjectCount(sid), 1u);
    FreeServerObject(s);  // database close, then session close (no reply)
    // The session close has no reply: wait for the server to act on it.
    for (int k = 0; k < 60000 && server.host.OpenSessions() != 0; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(server.host.OpenSessions(), 0);
    EXPECT_EQ(server.dispatcher.ObjectCount(sid), 0u);
  }
  Client holder(server.transport.BoundPort());
  TzrRemoteEngineSession* h = holder.Open();
  TzrAbstractDatabase* held = nullptr;
  ASSERT_EQ(h->DatabaseOpen(held, "Name", "Prop", 2, kzrShareExclusive, 0), 0);
  ASSERT_EQ(held->TransactionStart(false, false), 0);

  Client other(server.transport.BoundPort());
  TzrRemoteEngineSession* o = other.Open();
  TzrAbstractDatabase* db = nullptr;
  EXPECT_EQ(o->DatabaseOpen(db, "Name", "Prop", 2, 1, 0), zrecCannotOpenExclusive);
  // The holder falls silent: past twice its heartbeat the watchdog closes
  // it, rolling back and closing its database. The other client spoke last.
  server.clock.Advance(2500);
  ASSERT_EQ(o->CloseInactiveTables(), 0);  // refreshes the other client
  server.transport.RunWatchdogOnce();
  EXPECT_EQ(o->DatabaseOpen(db, "Name", "Prop", 2, 1, 0), 0);
}

}  // namespace
