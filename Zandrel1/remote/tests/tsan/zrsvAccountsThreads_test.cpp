// The accounts file under threads, for ThreadSanitizer: logins checked on
// several threads while the administration command's side replaces the
// followed file again and again.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../support/zrRemoteTestKit.h"
#include "zrsvServerAccounts.h"

using namespace zrtest;

namespace {

// Logins checked while the file is replaced again and again see the old
// accounts or the new ones, never none: bob, in every version, is always
// admitted.
TEST(ServerAccountsThreads, LoginsCheckedWhileTheFileIsReplacedSeeOldOrNew) {
  TempDir dir;
  const std::string path = (dir.path / "accounts").string();
  TzrAccountsFile admin;
  admin.TEST_UseFastHashing();
  ASSERT_TRUE(admin.Add("bob", "pw").ok());
  ASSERT_TRUE(admin.Save(path).ok());
  TzrAccountsFile server;
  server.TEST_UseFastHashing();
  server.SetMaxConcurrentHashing(4);
  ASSERT_TRUE(server.Load(path).ok());
  server.FollowFile(nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> refused{0}, checked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!done.load()) {
        if (!server.Authenticate("BOB", "pw")) ++refused;
        ++checked;
      }
    });
  while (checked.load() == 0) std::this_thread::yield();  // the checks are under way
  bool saved = true;
  for (int n = 0; n < 40 && saved; ++n) {
    // Versions with and without a carol whose name grows.
    const std::string carol = "carol" + std::string(size_t(n / 2), 'x');
    saved = (n % 2 == 0 ? admin.Add(carol, "c") : admin.Remove(carol)).ok() && admin.Save(path).ok();
  }
  done = true;
  for (auto& t : threads) t.join();
  ASSERT_TRUE(saved);
  // A check after the last save takes it.
  ASSERT_TRUE(admin.Add("dave", "d").ok());
  ASSERT_TRUE(admin.Save(path).ok());
  EXPECT_TRUE(server.Authenticate("DAVE", "d"));
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(server.Size(), admin.Size()) << "the last version is in force";
}

}  // namespace
