// Several client threads against the dispatcher, for ThreadSanitizer: each
// thread has its own remote session on one shared engine and transport and
// builds, fills, counts and deletes its own tables while the others do the
// same.
#include <gtest/gtest.h>

#include <thread>

#include "../support/zrRemoteEngineKit.h"

using namespace zrtest;

namespace {

// Four workers run five rounds each against one server through one client engine. A session lasts
// as long as its worker, while a database, its table and its cursor live for one round. Workers
// report trouble only through an atomic counter, which the main thread reads once it has joined
// them all.
TEST(RemoteEngineThreads, SessionsOnManyThreadsShareOneEngine) {
  InitBlockLayer();
  InitSubEngines();
  {
    // The inner scope destroys the client and then the server before the sub-engines and the block
    // layer are shut down.
    Server server;
    Client client(server.transport.BoundPort());
    constexpr int kThreads = 4, kRounds = 5;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        TzrAbstractSession* s = nullptr;
        if (client.engine.SessionOpen(s, "alice", "secret", kTestRequestTimeoutMs) != 0) {
          ++failures;
          return;
        }
        for (int k = 0; k < kRounds; ++k) {
          TzrAbstractDatabase* db = nullptr;
          if (s->DatabaseOpen(db, "Name", "Prop", 2, 1, kTestRequestTimeoutMs) != 0) {
            ++failures;
            continue;
          }
          // Every round opens the same database, so the table name keeps them apart: thread 2 in
          // round 3 builds "T2_3".
          const std::string name = "T" + std::to_string(t) + "_" + std::to_string(k);
          bool exists = false;
          if (db->TableBuild(false, name, *Definition()) != 0) ++failures;
          if (db->TableExists(name, exists) != 0 || !exists) ++failures;
          TzrAbstractCursor* c = nullptr;
          if (db->CursorOpen(c, name, 2, 1, kTestRequestTimeoutMs, nullptr) == 0) {
            // Ids 1 to 3 go in through this cursor, so a count other than 3 means a lost or
            // foreign row.
            for (int id = 1; id <= 3; ++id)
              if (c->RecordInsert(0, Row(id).data()) != 0) ++failures;
            int64_t count = 0;
            if (c->GetRecordCount(count) != 0 || count != 3) ++failures;
            FreeServerObject(c);
          } else {
            ++failures;
          }
          if (db->TableDelete(name) != 0) ++failures;
          FreeServerObject(db);
        }
        FreeServerObject(s);
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
  }
  DoneSubEngines();
  DoneBlockLayer();
}

}  // namespace
