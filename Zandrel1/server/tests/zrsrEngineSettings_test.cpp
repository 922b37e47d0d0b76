// Engine options and settings streams, activation sizing, database share
// modes, folder naming, table-name rules and the alias handler.
#include "zrsrEngineSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "zrsrAliasHandler.h"
#include "zrsrTableNames.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with all its contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrsrXXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, which is why it gets the buffer of a
    // string that can be changed.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next call looks for it.
  void Touch(const std::string& name) const { std::ofstream(path_ + "/" + name) << "x"; }

 private:
  std::string path_;
};

TEST(EngineSettings, StreamRoundTripAndVersion) {
  TzrServerEngineSettings s;
  s.serverName = "Valuations";
  s.maxRAM = 512;
  s.tempStoreSize = 0;
  s.tempStorePath = "/var/tmp";
  s.journalClassName = "Tzr1xRollbackJournalEngine";
  s.options.Set(seoForceFailSafe);
  s.options.Set(seoIsSecure);
  std::vector<uint8_t> bytes;
  TzrFilerWriter writer(bytes);
  zrWriteEngineSettings(s, writer);
  TzrServerEngineSettings back;
  back.options.Set(seoReadOnly);  // reading clears the options first
  TzrFilerReader reader(bytes);
  ASSERT_TRUE(zrReadEngineSettings(reader, back).ok());
  EXPECT_EQ(back, s);
  // The reader must consume exactly what the writer wrote, with nothing left over.
  EXPECT_EQ(reader.Remaining(), 0u);

  // Version 2 is refused; a truncated stream changes nothing.
  std::vector<uint8_t> v2;
  TzrFilerWriter w2(v2);
  // The version is the first value in the stream, so this one number is enough to be refused.
  w2.WriteInteger(2);
  TzrFilerReader r2(v2);
  EXPECT_EQ(zrReadEngineSettings(r2, back).Code(), zrecIncompatibleStream);
  // Tries each proper prefix, from the empty stream to one byte short. Comparing with a default
  // object shows that no field was set before the failure.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TzrServerEngineSettings untouched;
    TzrFilerReader r(std::span<const uint8_t>(bytes.data(), cut));
    EXPECT_FALSE(zrReadEngineSettings(r, untouched).ok()) << cut;
    EXPECT_EQ(untouched, TzrServerEngineSettings());
  }
}

TEST(EngineSettings, UnknownOptionNamesAreIgnored) {
  std::vector<uint8_t> bytes;
  TzrFilerWriter w(bytes);
  // A version 1 stream by hand: the version, the five plain settings, then the options as a list
  // of names. Since options travel by name, one the reader doesn't know can be skipped.
  w.WriteInteger(1);
  w.WriteString("");
  w.WriteInteger(-1);
  w.WriteInteger(-1);
  w.WriteString("");
  w.WriteString("");
  w.WriteListBegin();
  w.WriteIdent("seoTurbo");
  w.WriteIdent("seoInMemOnly");
  w.WriteListEnd();
  TzrServerEngineSettings s;
  TzrFilerReader r(bytes);
  ASSERT_TRUE(zrReadEngineSettings(r, s).ok());
  EXPECT_EQ(s.options.bits, 1u << seoInMemOnly);
}

TEST(ActivationSizing, CacheAndTemporaryStorage) {
  constexpr uint64_t kGB = 1024ull * 1024 * 1024;
  // 0 and -1 both ask for a size to be chosen, here half of the 2 GB of memory; a positive size is
  // taken as given.
  EXPECT_EQ(zrCacheSizeMB(0, 2 * kGB), 1024);
  EXPECT_EQ(zrCacheSizeMB(-1, 2 * kGB), 1024);
  EXPECT_EQ(zrCacheSizeMB(64, 2 * kGB), 64);
  // For -1 the size is the smaller of ten times the cache and a third of what the volume can take.
  // With a 100 MB cache the first is 1000. 300 MB free gives 100; a largest file just under 2 GB
  // gives 682, however much space is free. Without volume figures the result is 0.
  struct Case {
    const char* what;
    int32_t tempStoreSize;
    int64_t cacheMB;
    std::optional<TzrVolumeSpace> volume;
    int64_t expected;
  } cases[] = {
      {"given", 7, 100, std::nullopt, 7},
      {"zero is given too", 0, 100, TzrVolumeSpace{100 * kGB, UINT64_MAX}, 0},
      {"ten times the cache", -1, 100, TzrVolumeSpace{100 * kGB, UINT64_MAX}, 1000},
      {"a third of the free space", -1, 100, TzrVolumeSpace{300ull * 1024 * 1024, UINT64_MAX}, 100},
      {"the largest file", -1, 100, TzrVolumeSpace{100 * kGB, 2 * kGB - 1}, 682},
      {"volume unreadable", -1, 100, std::nullopt, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrTempStoreSizeMB(c.tempStoreSize, c.cacheMB, c.volume), c.expected) << c.what;
  EXPECT_EQ(zrTemporaryPath("  /data/tmp \t"), "/data/tmp");
  // A blank setting falls back to some path; which one depends on the machine, so only its
  // presence is checked.
  EXPECT_FALSE(zrTemporaryPath("   ").empty());
  EXPECT_GT(zrPhysicalMemoryBytes(), 0u);
}

TEST(DatabaseOpen, ShareModeConflicts) {
  using M = TzrOpenDatabaseModes;
  // Modes are pairs of access and sharing. Access 0 reads and 2 reads and writes; sharing 0 is
  // exclusive, 1 is shared and 2 is the third mode. The request is held against each database
  // already open, so one clash is enough: {2, 1} gets along with {2, 1} but not with the {0, 2}
  // beside it.
  struct Case {
    std::vector<M> open;
    M request;
    bool conflict;
  } cases[] = {
      {{}, {2, 0}, false},
      {{{2, 1}}, {2, 1}, false},          // two shared read-write side by side
      {{{2, 1}}, {2, 0}, true},           // then an exclusive request
      {{{0, 0}}, {0, 1}, true},           // the first is exclusive
      {{{2, 1}, {0, 2}}, {2, 1}, true},   // shared read-write vs a third-mode database
      {{{2, 1}, {0, 2}}, {0, 1}, false},  // shared read-only is fine
      {{{2, 2}}, {2, 2}, true},           // third mode read-write vs third mode
      {{{2, 2}}, {0, 2}, false},
      {{{0, 1}}, {0, 2}, true},  // third mode vs a read-only database
      {{{2, 1}}, {2, 2}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(zrDatabaseOpenConflicts(cases[i].open, cases[i].request), cases[i].conflict)
        << "case " << i;
  // Mode 1 is treated as read-write; with the flag set, a read-write request comes down to
  // read-only.
  EXPECT_EQ(zrEffectiveOpenMode(1, false), 2);
  EXPECT_EQ(zrEffectiveOpenMode(2, true), 0);
}

TEST(DatabaseOpen, FolderNaming) {
  TempDir dir;
  TzrSimpleAliasHandler aliases;
  // The extra "/./" shows that the resolved path is the canonical one and not the text stored with
  // the alias.
  ASSERT_EQ(aliases.Add("Main", dir.path() + "/./"), 0);
  std::string path, alias;
  bool inMemory = false;
  ASSERT_TRUE(zrResolveDatabaseFolder("name", "MAIN", &aliases, path, alias, inMemory).ok());
  EXPECT_EQ(path, fs::canonical(dir.path()).string());
  // The alias comes back as the caller spelled it, not as it was added.
  EXPECT_EQ(alias, "MAIN");
  EXPECT_FALSE(inMemory);
  // An in-memory name needs no alias handler and no folder on disk; it serves as its own path.
  ASSERT_TRUE(zrResolveDatabaseFolder("path", "#scratch", nullptr, path, alias, inMemory).ok());
  EXPECT_TRUE(inMemory);
  EXPECT_EQ(path, "#scratch");
  // Without a handler names can't be looked up at all, which is told apart from a name the handler
  // doesn't know.
  EXPECT_EQ(zrResolveDatabaseFolder("Name", "Main", nullptr, path, alias, inMemory).Code(),
            zrecCapabilityNotSupported);
  EXPECT_EQ(zrResolveDatabaseFolder("Name", "Other", &aliases, path, alias, inMemory).Code(),
            zrecUnknownDatabase);
  EXPECT_EQ(zrResolveDatabaseFolder("Alias", "Main", &aliases, path, alias, inMemory).Code(),
            zrecCapabilityNotSupported);
  EXPECT_EQ(
      zrResolveDatabaseFolder("Path", dir.path() + "/missing", &aliases, path, alias, inMemory)
          .Code(),
      zrecAliasDirectoryMissing);
  // A file where the folder should be gives the same code as a folder that is missing.
  dir.Touch("plain");
  EXPECT_EQ(zrResolveDatabaseFolder("Path", dir.path() + "/plain", &aliases, path, alias, inMemory)
                .Code(),
            zrecAliasDirectoryMissing);
}

TEST(TableNames, FileNameRule) {
  struct Case {
    // A std::string and not a character pointer, so that the last case keeps its embedded zero
    // byte and full length of 3.
    std::string name;
    bool valid;
  } cases[] = {
      {"Tenants", true},     {"Tenants.zr1", true},
      {"Tenants.ZR1", true}, {"Rent Reviews", true},
      {"", false},           {".zr1", false},
      {"a.b", false},        {"a/b", false},
      {"a\\b", false},       {"a:b", false},
      {"a*", false},         {"a?", false},
      {"a|b", false},        {"\"a\"", false},
      {"<tmp>", false},      {std::string("a\0b", 3), false},
  };
  // The table's own extension is dropped in either case before the rule applies. "Tenants.ZR1"
  // therefore passes, ".zr1" leaves nothing, and "a.b" still has its dot.
  for (const Case& c : cases)
    EXPECT_EQ(zrCheckTableFileName(c.name).ok(), c.valid) << "'" << c.name << "'";
  EXPECT_TRUE(zrIsTemporaryTableName("<x>"));
  // At least one character is needed between the brackets.
  EXPECT_FALSE(zrIsTemporaryTableName("<>"));
  EXPECT_FALSE(zrIsTemporaryTableName("<x"));
  EXPECT_EQ(zrStripTableExtension("T.Zr1"), "T");
  EXPECT_TRUE(zrSameTableName("Tenants", "TENANTS"));
}

TEST(TableNames, FilesAreFoundWithoutRegardToCase) {
  TempDir dir;
  dir.Touch("Tenants.ZR1");
  dir.Touch("notes.txt");
  std::string path;
  bool exists = false;
  ASSERT_TRUE(zrFindTableFile(dir.path(), "tenants", "zr1", path, exists).ok());
  EXPECT_TRUE(exists);
  // An existing file is reported under its name on disk; for a missing one, below, the path is
  // built from the name as asked for.
  EXPECT_EQ(path, dir.path() + "/Tenants.ZR1");
  ASSERT_TRUE(zrFindTableFile(dir.path(), "Leases", "zr1", path, exists).ok());
  EXPECT_FALSE(exists);
  EXPECT_EQ(path, dir.path() + "/Leases.zr1");
  std::vector<std::string> names;
  ASSERT_TRUE(zrListTableFiles(dir.path(), names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"Tenants"});
  // This needs a file system that tells case apart; elsewhere it would only rewrite the first
  // file.
  dir.Touch("TENANTS.zr1");  // differs only in case: ambiguous
  EXPECT_EQ(zrFindTableFile(dir.path(), "Tenants", "zr1", path, exists).Code(), zrecNameNotUnique);
}

TEST(AliasHandler, Slots) {
  TzrSimpleAliasHandler h;
  EXPECT_EQ(h.Add("Main", "/data/main"), 0);
  EXPECT_EQ(h.Add("MAIN", "/elsewhere"), zrecNameNotUnique);
  EXPECT_EQ(h.Add("Archive", "/data/archive"), 0);
  // Starts with a value to show that a failed lookup clears it.
  std::string path = "stale";
  EXPECT_EQ(h.GetPath("nope", path), zrecUnknownDatabase);
  EXPECT_EQ(path, "");
  EXPECT_EQ(h.GetPath("main", path), 0);
  EXPECT_EQ(path, "/data/main");

  // Path only; then a rename keeping the path; a rename onto another alias is
  // refused and keeps the old alias.
  EXPECT_EQ(h.Modify("Main", "", "/data/main2"), 0);
  EXPECT_EQ(h.Modify("Main", "Current", ""), 0);
  EXPECT_EQ(h.GetPath("Current", path), 0);
  EXPECT_EQ(path, "/data/main2");
  EXPECT_EQ(h.Modify("Current", "archive", ""), zrecNameNotUnique);
  EXPECT_EQ(h.GetPath("Current", path), 0);
  // The name found to be taken is the alias's own, which must not count as a duplicate.
  EXPECT_EQ(h.Modify("Current", "CURRENT", "/x"), 0);  // a change of case only
  EXPECT_EQ(h.Modify("Gone", "", "/x"), zrecUnknownDatabase);

  // Starts with one entry because GetList appends: 1 + 2 = 3. For the same reason the list is
  // cleared before it is read again below.
  std::vector<TzrAliasDescriptor> list{{"kept", "/k"}};
  EXPECT_EQ(h.GetList(list), 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].name, "Archive");
  EXPECT_EQ(list[2].name, "CURRENT");
  EXPECT_EQ(list[2].path, "/x");

  EXPECT_EQ(h.Delete("archive"), 0);
  EXPECT_EQ(h.Delete("archive"), zrecUnknownDatabase);
  EXPECT_EQ(h.Clear(), 0);
  list.clear();
  h.GetList(list);
  EXPECT_TRUE(list.empty());
}

TEST(AliasHandler, SettingsStream) {
  TzrSimpleAliasHandler h;
  h.Add("b", "/b");
  h.Add("a", "/a");
  std::vector<uint8_t> bytes;
  TzrFilerWriter w(bytes);
  h.WriteSettings(w);
  TzrSimpleAliasHandler back;
  // Must be gone after reading, since the stream replaces the aliases and is not merged into them.
  back.Add("old", "/old");
  TzrFilerReader r(bytes);
  ASSERT_TRUE(back.ReadSettings(r).ok());
  std::vector<TzrAliasDescriptor> list;
  back.GetList(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a");
  EXPECT_EQ(list[1].path, "/b");

  // A truncated stream fails and keeps the aliases; a duplicate pair is skipped.
  TzrFilerReader cut(std::span<const uint8_t>(bytes.data(), bytes.size() - 1));
  EXPECT_EQ(back.ReadSettings(cut).Code(), zrecIncompatibleStream);
  list.clear();
  back.GetList(list);
  EXPECT_EQ(list.size(), 2u);
  std::vector<uint8_t> dup;
  TzrFilerWriter wd(dup);
  wd.WriteInteger(1);
  wd.WriteListBegin();
  // Names and paths alternate. "X" equals "x" without regard to case, so the first pair wins and
  // the path is "/1".
  for (const char* s : {"x", "/1", "X", "/2"}) wd.WriteString(s);
  wd.WriteListEnd();
  TzrFilerReader rd(dup);
  ASSERT_TRUE(back.ReadSettings(rd).ok());
  std::string path;
  EXPECT_EQ(back.GetPath("x", path), 0);
  EXPECT_EQ(path, "/1");
}

}  // namespace
