// The server program's word on its aliases' folders at its start: each
// alias whose folder its account cannot serve as a database it reads and
// writes is one line of the log, naming the folder (or the file in it) and
// what the account needs; a folder that is fine is not named, and the
// server starts all the same. The server runs as an account the folders'
// modes bind (zrServerAccount.h: nobody, through setpriv, when the tests
// run as root), and the modes are those an administrator meets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/zrServerAccount.h"
#include "support/zrServerProgramKit.h"
#include "zrsrServerEngine.h"

using namespace zrtest;

namespace {

TEST(AliasFolders, EachFolderTheServersAccountCannotServeIsNamedAtTheStart) {
  TempDir dir;
  const std::filesystem::path& root = dir.path;
  const std::string config = (root / "server.ini").string();
  const auto folder = [&](const char* name) { return (root / name).string(); };
  for (const char* name : {"good", "unwritable", "filereadonly", "fileunread", "held"})
    std::filesystem::create_directory(folder(name));
  // Files the engine keeps there: a table, a journal, the counter file.
  for (const char* file : {"good/Rent.zr1", "good/zrTrans.cfg", "filereadonly/Rent.zr1", "filereadonly/Lease.zr1",
                           "fileunread/Rent.ZR1", "unwritable/Rent.zr1"})
    std::ofstream(folder(file)) << "table";
  std::ofstream(folder("notafolder")) << "a file";
  SaveTestAccounts(root / "accounts");
  std::ofstream(config) << "[server]\nname = Office\naddress = 127.0.0.1\nport = 0\nsecurity = plain\n[aliases]\n"
                        << "Good = " << folder("good") << "\nUnwritable = " << folder("unwritable")
                        << "\nFileReadOnly = " << folder("filereadonly") << "\nFileUnread = " << folder("fileunread")
                        << "\nMissing = " << folder("missing") << "\nNotAFolder = " << folder("notafolder")
                        << "\nHeld = " << folder("held") << "\n";
  const ServerAccount account = UnprivilegedServerAccount(root);
  if (!account.skip.empty()) GTEST_SKIP() << account.skip;

  ASSERT_EQ(chmod(folder("unwritable").c_str(), 0555), 0);
  ASSERT_EQ(chmod(folder("filereadonly/Lease.zr1").c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder("fileunread/Rent.ZR1").c_str(), 0), 0);
  struct Restore {
    std::function<void()> work;
    ~Restore() { work(); }
  } restore{[&] {
    (void)chmod(folder("unwritable").c_str(), 0755);
    (void)chmod(folder("fileunread/Rent.ZR1").c_str(), 0644);
  }};
  // Another program (an engine of this test) has "held" open for writing.
  TzrServerEngine holder;
  holder.Activate();
  TzrAbstractSession* session = nullptr;
  TzrAbstractDatabase* database = nullptr;
  ASSERT_EQ(holder.SessionOpen(session, "", "", 0), 0);
  ASSERT_EQ(session->DatabaseOpen(database, "Path", folder("held"), 2, 1, 0), 0);

  ServerProcess server;
  server.launcher = account.launcher;
  ASSERT_TRUE(server.Start(config));  // the ready line: it starts all the same
  const std::string as = " by the account " + account.text;
  const std::string give = ": give that account read and write access to the folder and its files";
  const std::vector<std::string> expected = {
      "alias FileReadOnly: the file " + folder("filereadonly/Lease.zr1") + " cannot be written" + as + give,
      "alias FileUnread: the file " + folder("fileunread/Rent.ZR1") + " cannot be read" + as + give,
      "alias Held: the folder " + folder("held") +
          " is open for writing in another program (another database server, or a program working on the "
          "database on its own): stop that program, or give each database server a folder of its own",
      "alias Missing: the folder " + folder("missing") +
          " does not exist: make it, or correct the alias's path in server.ini",
      "alias NotAFolder: " + folder("notafolder") + " is not a folder: correct the alias's path in server.ini",
      "alias Unwritable: the folder " + folder("unwritable") + " cannot be written" + as + give,
  };
  // The lines come in the order of the aliases' names, before the ready
  // line; none names Good (it would come before Held's).
  for (const std::string& line : expected) EXPECT_TRUE(server.WaitForLog("zandrel-server: " + line)) << line;
  for (const std::string& line : server.LogLines()) EXPECT_EQ(line.find("alias Good"), std::string::npos) << line;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  holder.Deactivate();
}

}  // namespace
