// Fuzz target: recovery of a folder holding a hostile journal.
//
// The bytes become the journal "j.z$1" beside a table "t.zr1" in a scratch
// folder. Recovery either succeeds (the journal is gone) or fails with an
// engine code (the journal stays); it never writes outside the folder and
// never creates a file in it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zr1xFileHeader.h"
#include "zr1xJournal.h"

namespace {

// The scratch folder, removed when the process ends.
struct ScratchDir {
  ScratchDir() {
    InitBlockLayer();
    path =
        (std::filesystem::temp_directory_path() / ("zrjournal_fuzz_" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(path + "/folder");
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

const std::string& Scratch() {
  static const ScratchDir dir;
  return dir.path;
}

void Put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = Scratch() + "/folder";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // A table header naming 4 blocks, so that journaled images of blocks 0..3
  // fit it. (Seeds carry their checksums; a mutation that breaks one stops
  // at the check, which is the point of it.)
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(4 * 4096);
    std::memcpy(t.data(), "ZR!1", 4);
    t[32] = 4;
    return t;
  }();
  Put(folder + "/t.zr1", table.data(), table.size());
  Put(folder + "/j.z$1", data, size);
  const TzrStatus s = RecoverJournals(zr1xRollbackJournalEngineClass, folder);
  const bool journalLeft = std::filesystem::exists(folder + "/j.z$1");
  if (s.ok() == journalLeft) std::abort();  // gone exactly when recovered
  if (!s.ok() && s.Code() == 0) std::abort();
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(Scratch()))
    files += e.path().filename() != "folder";
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n != "t.zr1" && n != "j.z$1") std::abort();  // a file made from a journal's name
  }
  if (files != 0) std::abort();  // written outside the folder
  SetFolderAwaitsRecovery(FolderOf(folder + "/t.zr1"), false);
  // Blocks written far out make the table sparse and large: start afresh.
  std::filesystem::remove(folder + "/t.zr1");
  return 0;
}
