// A started in-process engine with one session and a fresh disk folder,
// for tests of the server's table work.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

class TzrEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrengXXXXXX").string();
    dir = mkdtemp(tmpl.data());
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    ASSERT_EQ(engine.SessionOpen(session, "u", "p", 0), 0);
  }
  void TearDown() override {
    engine.Deactivate();
    std::filesystem::remove_all(dir);
    DoneSubEngines();
    DoneBlockLayer();
  }
  // A database on path (a folder, or "#name" in memory) of session s.
  TzrServerDatabase* OpenDatabase(const std::string& path, int32_t openMode = 2,
                                  uint32_t timeout = 1000, TzrAbstractSession* s = nullptr) {
    TzrAbstractDatabase* d = nullptr;
    EXPECT_EQ((s ? s : session)->DatabaseOpen(d, "Path", path, openMode, 1, timeout), 0) << path;
    return static_cast<TzrServerDatabase*>(d);
  }

  std::string dir;
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
};
