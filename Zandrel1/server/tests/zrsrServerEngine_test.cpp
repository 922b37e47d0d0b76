/*
 * Runs a real TzrServerEngine inside the test process and checks it from outside, by return codes,
 * object and folder counts, and the files it leaves on disk. Control goes from the engine to a
 * session, from the session to databases, and from a database to transactions and cursors. Engine
 * options are chosen before Open, which activates an inactive engine and logs in. A failed open is
 * expected to give a non-zero code and leave the caller's pointer null, while a refused setting
 * throws. The last test uses another fixture and damages a table file between two opens.
 */
#include "zrsrServerEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../../storage/tests/support/zrForkedHolder.h"
#include "../../storage/tests/support/zrHeaderBlocks.h"
#include "support/zrsrEngineFixture.h"
#include "support/zrsrRentTable.h"

namespace {

namespace fs = std::filesystem;

// Accepts exactly one pair, compared with case, so a test can vary the password alone and see the
// login refused.
struct Authenticator : TzrSessionAuthenticator {
  bool Authenticate(const std::string& user, const std::string& password) override {
    return user == "valuer" && password == "right";
  }
};

// gtest builds a new fixture object for each test, so no engine, session or folder carries over to
// the next one.
class ServerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string, not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrengXXXXXX").string();
    dir = mkdtemp(tmpl.data());
    // Set before activation, because changing this value on an active engine throws.
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
  }
  void TearDown() override {
    // The engine goes down before its directory is removed, so it no longer has files open there.
    // A test may have deactivated it already, so a second call has to be harmless.
    engine.Deactivate();
    fs::remove_all(dir);
  }
  // Leaves an engine that is already active as it is, so a test can also call this after its own
  // Activate. The check is an EXPECT because gtest's ASSERT cannot be used in a function that
  // returns a value; after a failed login the caller may get null.
  TzrAbstractSession* Open() {
    if (!engine.IsStarted()) engine.Activate();
    TzrAbstractSession* s = nullptr;
    EXPECT_EQ(engine.SessionOpen(s, "valuer", "right", 0), 0);
    return s;
  }
  // Builds a new option set each time, so the list replaces the earlier options and an empty list
  // clears them. Callers use it while the engine is inactive.
  void WithOptions(std::initializer_list<TzrServerEngineOption> list) {
    TzrServerEngineOptions o;
    for (auto x : list) o.Set(x);
    engine.SetOptions(o);
  }

  std::string dir;
  TzrServerEngine engine;
};

TEST_F(ServerEngineTest, SettingsChangeOnlyWhileInactive) {
  engine.Activate();
  EXPECT_EQ(engine.CacheSizeMB(), 16);
  // Setting the value already in force is accepted on an active engine; only a real change, such
  // as 16 to 32, throws.
  EXPECT_NO_THROW(engine.SetMaxRAM(16));  // unchanged
  EXPECT_THROW(engine.SetMaxRAM(32), EzrBaseException);
  // The name may change while the engine runs, and the alias handler's name follows it.
  engine.SetEngineName("Engine");
  EXPECT_EQ(engine.AliasHandler()->Name(), "Engine_AliasHandler");
  engine.Deactivate();
  engine.SetMaxRAM(32);
  EXPECT_EQ(engine.Settings().maxRAM, 32);
}

TEST_F(ServerEngineTest, SecureEngineNeedsAnAuthenticator) {
  WithOptions({seoIsSecure});
  engine.Activate();
  TzrAbstractSession* s = nullptr;
  // With the secure option and no authenticator even the right pair is refused; the engine does
  // not fall back to letting everyone in.
  EXPECT_EQ(engine.SessionOpen(s, "valuer", "right", 0), zrecUnknownUserOrPassword);
  EXPECT_EQ(s, nullptr);
  Authenticator auth;
  // The engine is given a pointer to a local object, which must live as long as logins are checked
  // against it.
  engine.SetAuthenticator(&auth);
  EXPECT_EQ(engine.SessionOpen(s, "valuer", "wrong", 0), zrecUnknownUserOrPassword);
  EXPECT_EQ(engine.SessionOpen(s, "valuer", "right", 0), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(static_cast<TzrServerSession*>(s)->ClientVersion(), 10800);
  // The two refused logins left no session object behind, so only the successful one counts.
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Session), 1);
}

TEST_F(ServerEngineTest, OpeningDatabases) {
  TzrAbstractSession* s = Open();
  ASSERT_EQ(s->AliasAdd("Main", dir), 0);
  // The first three rows succeed: kinds and alias names match without regard to case, and a path
  // may be spelled differently. "Alias" is refused as a kind although "Main" is a known alias.
  struct Case {
    const char* kind;
    std::string where;
    int32_t code;
  } cases[] = {
      {"Name", "main", 0},
      {"path", dir, 0},
      {"PATH", dir + "/./", 0},
      {"Alias", "Main", zrecCapabilityNotSupported},
      {"Name", "Other", zrecUnknownDatabase},
      {"Path", dir + "/missing", zrecAliasDirectoryMissing},
  };
  for (const Case& c : cases) {
    TzrAbstractDatabase* db = nullptr;
    EXPECT_EQ(s->DatabaseOpen(db, c.kind, c.where, 2, 1, 0), c.code) << c.kind << " " << c.where;
    // One comparison checks both directions: success must give a database, and failure must leave
    // the pointer null.
    EXPECT_EQ(db == nullptr, c.code != 0);
  }
  EXPECT_EQ(engine.FolderCount(), 1);  // every spelling shares one folder
  // The databases opened in the loop were not freed, so the session still has one to return.
  TzrAbstractDatabase* db = s->FirstDatabase();
  std::string path;
  ASSERT_EQ(db->GetPath(path), 0);
  // GetPath returns the resolved path, which can differ from dir where the temporary directory is
  // reached through a symbolic link.
  EXPECT_EQ(path, fs::canonical(dir).string());
  int64_t kb = 0;
  EXPECT_EQ(db->GetFreeSpace(kb), 0);
  EXPECT_GT(kb, 0);
  EXPECT_TRUE(fs::exists(dir + "/zrTrans.cfg"));

  // In-memory folders never touch the disk; one name, one folder.
  TzrAbstractDatabase *m1 = nullptr, *m2 = nullptr;
  // A leading "#" selects an in-memory folder. Both spellings meet in one folder, so the count
  // goes from 1 to 2, not 3.
  ASSERT_EQ(s->DatabaseOpen(m1, "Path", "#scratch", 2, 1, 0), 0);
  ASSERT_EQ(s->DatabaseOpen(m2, "Path", "#Scratch", 2, 1, 0), 0);
  EXPECT_EQ(engine.FolderCount(), 2);
}

// In DatabaseOpen the fourth argument is the open mode, 2 for writing and 0 for reading, and the
// fifth the share mode, 1 for shared and 0 for exclusive.
TEST_F(ServerEngineTest, ShareModes) {
  TzrAbstractSession* s = Open();
  TzrAbstractDatabase *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(s->DatabaseOpen(a, "Path", dir, 2, 1, 0), 0);
  ASSERT_EQ(s->DatabaseOpen(b, "Path", dir, 2, 1, 0), 0);
  EXPECT_EQ(s->DatabaseOpen(c, "Path", dir, 2, 0, 0), zrecCannotOpenExclusive);
  EXPECT_EQ(c, nullptr);
  // Both shared databases have to go before the exclusive open can succeed; one left open would
  // still block it.
  FreeServerObject(a);
  FreeServerObject(b);
  ASSERT_EQ(s->DatabaseOpen(c, "Path", dir, 2, 0, 0), 0);
  // An exclusive holder keeps out even a shared open that only wants to read.
  EXPECT_EQ(s->DatabaseOpen(a, "Path", dir, 0, 1, 0), zrecCannotOpenExclusive);
}

TEST_F(ServerEngineTest, ReadOnlyEngine) {
  WithOptions({seoReadOnly});
  TzrAbstractSession* s = Open();
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Path", dir, 2, 1, 0), 0);
  // The open asked for mode 2 and succeeded, but the engine lowered it to 0, so callers cannot
  // rely on the mode they requested.
  EXPECT_EQ(static_cast<TzrServerDatabase*>(db)->OpenMode(), 0);
  TzrDataDictionary dictionary;
  EXPECT_EQ(db->TableBuild(false, "Tenants", dictionary), zrecDatabaseReadOnly);
  EXPECT_FALSE(fs::exists(dir + "/zrTrans.cfg"));  // only read, never written
}

// A process killed while it built a table leaves "<table>.zr1.<pid>.<n>
// .building" beside the tables: the next engine that opens the folder for
// writing removes it; one that can only read leaves every file alone.
TEST_F(ServerEngineTest, OpeningForWritingRemovesUnfinishedBuilds) {
  const auto touch = [](const std::string& path) { std::ofstream(path) << "x"; };
  // Only the first name fits the whole pattern. "notes.building" has the ending but no table part
  // or numbers, and "plans.zr1.bak" has the table part but another ending, so both must survive.
  for (const char* name : {"tenants.zr1.4242.7.building", "tenants.zr1", "notes.building", "plans.zr1.bak"})
    touch(dir + "/" + name);
  {
    WithOptions({seoReadOnly});
    TzrAbstractSession* s = Open();
    TzrAbstractDatabase* db = nullptr;
    ASSERT_EQ(s->DatabaseOpen(db, "Path", dir, 2, 1, 0), 0);
    EXPECT_TRUE(fs::exists(dir + "/tenants.zr1.4242.7.building"));
    // Closes the folder and lets the options change, so the next open meets the directory anew and
    // this time may write.
    engine.Deactivate();
  }
  WithOptions({});
  TzrAbstractSession* s = Open();
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Path", dir, 2, 1, 0), 0);
  EXPECT_FALSE(fs::exists(dir + "/tenants.zr1.4242.7.building"));
  for (const char* kept : {"tenants.zr1", "notes.building", "plans.zr1.bak"}) EXPECT_TRUE(fs::exists(dir + "/" + kept)) << kept;
}

// The embedded engine serves one process at a time: a folder that an engine
// of another process has open for writing is refused with its own code, and
// the refused open changes nothing in it (a journal of the holder's stays).
// The hold goes with the holder's process, so a killed holder blocks nothing.
TEST_F(ServerEngineTest, AFolderOpenInAnotherProcessIsRefusedUntilItsHolderEnds) {
  testkit::ForkedHolder holder([&] {  // an engine of its own with the folder open
    // Never deleted, so no destructor can close the folder early; the hold lasts as long as the
    // child process.
    auto* engine = new TzrServerEngine;  // kept until the child is killed
    engine->SetMaxRAM(16);
    engine->SetTempStoreSize(0);
    engine->Activate();
    TzrAbstractSession* s = nullptr;
    TzrAbstractDatabase* db = nullptr;
    return engine->SessionOpen(s, "valuer", "right", 0) == 0 && s->DatabaseOpen(db, "Path", dir, 2, 1, 0) == 0;
  });
  ASSERT_TRUE(holder.Holds());
  // Written after the holder has opened the folder, so a refused open that cleaned up leftovers
  // would show as a missing file below.
  std::ofstream(dir + "/7.z$1") << "the holder's journal";

  // Maps each file name to its size and last write time, so a file added, removed or rewritten
  // makes two snapshots differ.
  const auto snapshot = [&] {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
    for (const auto& e : fs::directory_iterator(dir))
      files[e.path().filename().string()] = {fs::file_size(e.path()), fs::last_write_time(e.path())};
    return files;
  };
  const auto before = snapshot();
  TzrAbstractSession* s = Open();
  // Reading is refused as well as writing: the hold is on the whole folder, whatever the second
  // process wants to do.
  for (int32_t openMode : {2, 0}) {
    TzrAbstractDatabase* db = nullptr;
    EXPECT_EQ(s->DatabaseOpen(db, "Path", dir, openMode, 1, 0), zrecFolderInUse) << openMode;
    EXPECT_EQ(db, nullptr);
  }
  EXPECT_EQ(engine.FolderCount(), 0);  // nothing kept that a later open would meet
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(GetErrorText(zrecFolderInUse), "Database folder is in use by another program.");

  holder.End();  // killed: its hold goes with it
  TzrAbstractDatabase* db = nullptr;
  // The session that was refused before is used again, which shows that the refusals left nothing
  // in it that blocks a later open.
  ASSERT_EQ(s->DatabaseOpen(db, "Path", dir, 2, 1, 0), 0);
  EXPECT_FALSE(static_cast<TzrServerDatabase*>(db)->Folder().IsReadOnly());
}

TEST_F(ServerEngineTest, TransactionLevels) {
  TzrAbstractSession* s = Open();
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Path", "#tx", 2, 1, 0), 0);
  int32_t level = -1;
  EXPECT_EQ(db->TransactionCommit(), zrecNoTransactionInProgress);
  EXPECT_EQ(db->TransactionGetLevel(level), zrecNoTransactionInProgress);
  // Levels count from 0: the first start gives level 0 and the nested one level 1. Each commit
  // takes one level off, and the transaction ends when level 0 is committed.
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  ASSERT_EQ(db->TransactionGetLevel(level), 0);
  EXPECT_EQ(level, 1);
  ASSERT_EQ(db->TransactionCommit(), 0);
  ASSERT_EQ(db->TransactionGetLevel(level), 0);
  EXPECT_EQ(level, 0);
  ASSERT_EQ(db->TransactionCommit(), 0);
  EXPECT_EQ(db->TransactionCommit(), zrecNoTransactionInProgress);

  ASSERT_EQ(db->TransactionStart(false, false), 0);
  // Once marked corrupt, the transaction accepts neither a commit nor a nested start. It stays in
  // place until a rollback ends it.
  ASSERT_EQ(db->TransactionCorrupted(), 0);
  EXPECT_EQ(db->TransactionCommit(), zrecTransactionCorrupt);
  EXPECT_EQ(db->TransactionStart(false, false), zrecTransactionCorrupt);
  EXPECT_EQ(db->TransactionGetLevel(level), 0);  // still there
  EXPECT_EQ(db->TransactionRollback(), 0);
  EXPECT_EQ(db->TransactionRollback(), zrecNoTransactionInProgress);
  // The address of an int posing as a cursor: the call has to answer with a code, and must do so
  // before it starts a transaction.
  TzrAbstractCursor* foreign = reinterpret_cast<TzrAbstractCursor*>(&level);
  EXPECT_EQ(db->TransactionStartWith(false, false, std::span(&foreign, 1)), zrecInvalidHandle);
  EXPECT_EQ(db->TransactionGetLevel(level), zrecNoTransactionInProgress);  // nothing started
  // An empty cursor list is valid and starts a transaction like the plain call. The start after it
  // nests, so level 1 is open when TearDown deactivates the engine.
  ASSERT_EQ(db->TransactionStartWith(false, false, {}), 0);
  // Left running: freeing the database rolls it back.
  ASSERT_EQ(db->TransactionStart(false, false), 0);
}

TEST_F(ServerEngineTest, DeactivationFreesEverything) {
  TzrAbstractSession* s = Open();
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Path", dir, 2, 1, 0), 0);
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  // Called with a transaction still running. It frees the session and database too, so s and db
  // must not be used afterwards.
  engine.Deactivate();
  for (auto kind : {TzrServerObjectKind::Session, TzrServerObjectKind::Database,
                    TzrServerObjectKind::Cursor, TzrServerObjectKind::Statement})
    EXPECT_EQ(engine.LiveCount(kind), 0);
  EXPECT_EQ(engine.FolderCount(), 0);
  EXPECT_EQ(engine.BufferManager(), nullptr);
}

TEST_F(ServerEngineTest, InactiveFoldersClose) {
  WithOptions({seoCloseInactiveFolders});
  TzrAbstractSession* s = Open();
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Path", dir, 2, 1, 0), 0);
  EXPECT_EQ(engine.FolderCount(), 1);
  // With the option set, freeing the folder's last database closes the folder at once.
  FreeServerObject(db);
  EXPECT_EQ(engine.FolderCount(), 0);
  engine.Deactivate();
  engine.SetOptions({});
  // Deactivation freed the earlier session, so a new one is needed before the same steps run
  // without the option.
  s = Open();
  ASSERT_EQ(s->DatabaseOpen(db, "Path", dir, 2, 1, 0), 0);
  FreeServerObject(db);
  // Without the option the unused folder stays open until CloseInactiveFolders is called.
  EXPECT_EQ(engine.FolderCount(), 1);
  EXPECT_EQ(s->CloseInactiveFolders(), 0);
  EXPECT_EQ(engine.FolderCount(), 0);
}

TEST_F(ServerEngineTest, AliasSlotsKeepTheOldAliasOnAClash) {
  TzrAbstractSession* s = Open();
  ASSERT_EQ(s->AliasAdd("Main", "/a"), 0);
  ASSERT_EQ(s->AliasAdd("Archive", "/b"), 0);
  EXPECT_EQ(s->AliasAdd("main", "/c"), zrecNameNotUnique);
  // Renaming "Main" to a name already taken must fail as a whole: the old alias stays, still with
  // "/a", and the list still holds two entries.
  EXPECT_EQ(s->AliasModify("Main", "Archive", ""), zrecNameNotUnique);
  std::string path;
  EXPECT_EQ(s->AliasGetPath("Main", path), 0);
  EXPECT_EQ(path, "/a");
  std::vector<TzrAliasDescriptor> list;
  EXPECT_EQ(s->AliasGetList(list), 0);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(s->AliasDelete("Nope"), zrecUnknownDatabase);
}

// What the refusal log was told (zrSetTableRefusalLog).
std::vector<std::string> g_refusals;

// The log hook and g_refusals are shared by the whole process, so each test has to put both back.
class CutTableTest : public TzrEngineFixture {
 protected:
  void TearDown() override {
    // Unhooked first, so nothing the engine does while closing can add lines after the list is
    // cleared.
    zrSetTableRefusalLog(nullptr);
    g_refusals.clear();
    TzrEngineFixture::TearDown();
  }
};

// A table file shorter than its header says is refused when a cursor opens
// it or its definition is read: the code of a damaged file, the engine's
// text naming the file and both sizes for the client, and one line of the
// log naming the database, the table and the same, once for a run of
// refused opens.
TEST_F(CutTableTest, ACursorOnATableFileCutShortIsRefusedAndLogged) {
  zrSetTableRefusalLog([](const std::string& text) { g_refusals.push_back(text); });
  TzrServerDatabase* db = OpenDatabase(dir);
  TzrRentTable rent(false);
  ASSERT_EQ(db->TableBuild(false, "Rent", *rent.def), 0);
  FreeServerObject(db);
  // Freeing the database alone may leave its folder open. Closing it makes the next open read the
  // shortened file from disk.
  ASSERT_EQ(session->CloseInactiveFolders(), 0);
  const std::string file = zrTableFileIn(dir);
  ASSERT_FALSE(file.empty());
  const zrHeaderSize header = zrReadHeaderSize(file);
  ASSERT_EQ(header.blockSize, 4096u);
  const uint32_t blocks = header.blocks;
  // With at least two blocks, cutting into the last one leaves the first whole, so the header can
  // still be read and compared with the size.
  ASSERT_GE(blocks, 2u);
  // Keeps all blocks but the last, plus 10 bytes of that one. With 2 blocks this is 4106 bytes
  // where the header counts 8192.
  const uint64_t keep = uint64_t(blocks - 1) * 4096 + 10;
  fs::resize_file(file, keep);
  const std::string sizes = file + ": the file holds " + std::to_string(keep) + " bytes, but its header counts " +
                            std::to_string(blocks) + " blocks of 4096 bytes (" +
                            std::to_string(uint64_t(blocks) * 4096) + " bytes)";

  db = OpenDatabase(dir);
  // The second attempt must fail with the same code and text as the first, although the log stays
  // silent for it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    TzrAbstractCursor* cursor = nullptr;
    EXPECT_EQ(db->CursorOpen(cursor, "Rent", 2, 1, 1000, nullptr), zrecCorruptFile) << attempt;
    EXPECT_EQ(cursor, nullptr);
    EXPECT_NE(db->OpenFailureText().find(sizes), std::string::npos) << db->OpenFailureText();
  }
  // Its definition read without a cursor: the same.
  TzrDataDictionary definition;
  EXPECT_EQ(db->TableGetDictionary("Rent", definition), zrecCorruptFile);
  EXPECT_NE(db->OpenFailureText().find(sizes), std::string::npos) << db->OpenFailureText();
  // Three refusals, two by cursor and one by definition, gave a single line.
  ASSERT_EQ(g_refusals.size(), 1u);  // not again within the minute
  EXPECT_NE(g_refusals[0].find("database \"" + dir + "\": table \"Rent\" cannot be opened: Corrupt file"),
            std::string::npos)
      << g_refusals[0];
  EXPECT_NE(g_refusals[0].find(sizes), std::string::npos) << g_refusals[0];
  // A table that does not exist is no damage: neither told nor logged.
  TzrAbstractCursor* cursor = nullptr;
  EXPECT_EQ(db->CursorOpen(cursor, "Nothing", 2, 1, 1000, nullptr), zrecTableDoesNotExist);
  // The text of the earlier refusals is gone too, so a client does not see an old message beside a
  // new code.
  EXPECT_TRUE(db->OpenFailureText().empty());
  EXPECT_EQ(g_refusals.size(), 1u);
  FreeServerObject(db);
}

}  // namespace
