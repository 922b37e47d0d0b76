// A table of 100,000 records, each with a BLOB of 0 to 300 KB, written,
// closed, reopened and read back in full; the checker must find the file
// sound and the counts must add up.
//
// By default most BLOBs are small (0 to 500 bytes) and every 100th is large
// (up to 300 KB, one exactly 300 KB), which keeps the run short.
// KELVO_FULL_TABLE_TEST=1 spreads every BLOB over 0 to 300 KB (log-uniform:
// some gigabytes of data; for manual runs).
#include <cmath>
#include <cstdlib>
#include <random>

#include "support/zrTableKit.h"

namespace {

// Ids run from 1 to this value inclusive, so arrays indexed by id need one entry more.
constexpr uint32_t kRecords = 100000;
constexpr uint32_t kMaxBlob = 300 * 1024;

// The generator is seeded with the id, so the size depends on the two arguments alone. The
// read-back pass calls this again instead of keeping a list of sizes, and must pass the same full.
uint32_t BlobSize(uint32_t id, bool full) {
  std::mt19937 rng(id);
  // The exponential of a draw from 0 up to ln(307201) lies from 1 up to 307201; less 1 and
  // truncated, that is 0 to 307200. A draw at the middle of the range gives about 553, so roughly
  // half of the BLOBs stay below that.
  if (full) return uint32_t(std::exp(std::uniform_real_distribution<double>(0, std::log(double(kMaxBlob) + 1))(rng)) - 1);
  // Must come before the modulo rule, because 500 is a multiple of 100 and would otherwise get a
  // random size.
  if (id == 500) return kMaxBlob;
  return id % 100 == 0 ? rng() % (kMaxBlob + 1) : rng() % 501;
}

// Overwrites b with bytes that follow from the id and keeps its size. A BLOB attached to the wrong
// record therefore shows up as different content, not just as a different length.
void Fill(std::vector<uint8_t>& b, uint32_t id) {
  uint32_t x = id * 2246822519u + 7;
  // The top byte is taken because the low bits of such a generator modulo 2^32 repeat quickly; the
  // lowest one merely alternates.
  for (auto& c : b) c = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
}

using LargeTableTest = TableTest;

TEST_F(LargeTableTest, HundredThousandRecordsWithBlobsSurviveReopening) {
  // Only the presence of the variable counts, so a value of 0 also selects the full run.
  const bool full = std::getenv("KELVO_FULL_TABLE_TEST") != nullptr;
  TestTable* t = nullptr;
  {
    auto dict = MakeDefinition({{"Id", zrtInt32, 0}, {"Name", zrtShortString, 24}, {"Memo", zrtBlobMemo, 0}});
    ASSERT_TRUE(CreateTable("big.zr1", std::move(dict), t).ok());
  }
  const TzrDataDictionary& d = *t->dict;
  const uint32_t L = uint32_t(d.GetRecordLength());
  std::vector<uint64_t> refs(kRecords + 1);
  std::vector<uint8_t> record(L), bytes;
  uint64_t totalBytes = 0;
  // The inner loop advances id, so each outer pass is one transaction of up to 2000 records, 50 in
  // all.
  for (uint32_t id = 1; id <= kRecords;) {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (uint32_t k = 0; k < 2000 && id <= kRecords; ++k, ++id) {
      d.InitRecord(record.data());
      const int32_t value = int32_t(id);
      d.SetRecordField(0, record.data(), &value);
      // Byte 0 holds the length and the text starts at 1: 1 + 24 characters + the terminator
      // snprintf writes make 26.
      char name[26] = {};
      const int n = std::snprintf(name + 1, sizeof name - 1, "Unit %u", id);
      name[0] = char(n);
      d.SetRecordField(1, record.data(), name);
      uint64_t blob = 0;
      ASSERT_TRUE(t->blobs->CreateBlob(&tx, blob).ok());
      bytes.resize(BlobSize(id, full));
      Fill(bytes, id);
      totalBytes += bytes.size();
      TzrStatus s = t->blobs->Write(&tx, 0, blob, uint32_t(bytes.size()), bytes.data());
      ASSERT_TRUE(s.ok()) << id << ": " << s.Text();
      d.SetRecordField(2, record.data(), &blob);
      ASSERT_TRUE(t->records->InsertRecord(&tx, refs[id], record.data()).ok());
    }
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  CloseTestTable(t);

  ASSERT_TRUE(OpenTestTable("big.zr1", t).ok());
  const TzrDataDictionary& e = *t->dict;
  uint32_t count = 0;
  ASSERT_TRUE(t->records->GetRecordCount(nullptr, count).ok());
  EXPECT_EQ(count, kRecords);
  std::vector<uint8_t> back;
  uint32_t seen = 0;
  uint64_t readBytes = 0;
  uint64_t ref = 0;
  std::vector<uint8_t> copy(L);
  TzrStatus scan = t->records->ScanRecords(nullptr, ref, copy.data(), [&](const void* r) {
    bool isNull = false;
    int32_t id = 0;
    e.GetRecordField(0, r, isNull, &id);
    uint64_t blob = 0;
    e.GetRecordField(2, r, isNull, &blob);
    // The range test comes first so that a damaged id cannot index outside refs. ScanRecords keeps
    // ref at the record being visited, which must be where the insert put it.
    if (id < 1 || uint32_t(id) > kRecords || refs[id] != ref) {
      ADD_FAILURE() << "record " << id << " at an unexpected place";
      return false;
    }
    char name[26] = {};
    e.GetRecordField(1, r, isNull, name);
    if (std::string(name + 1, uint8_t(name[0])) != "Unit " + std::to_string(id)) {
      ADD_FAILURE() << "record " << id << " has another name";
      return false;
    }
    uint32_t length = 0, read = 0;
    if (!t->blobs->GetLength(nullptr, length, blob, nullptr).ok() || length != BlobSize(id, full)) {
      ADD_FAILURE() << "record " << id << ": BLOB length " << length;
      return false;
    }
    // Zeroing removes the previous record's bytes, so a read that delivers too little cannot pass
    // on leftovers.
    back.assign(length, 0);
    bytes.resize(length);
    Fill(bytes, id);
    if (!t->blobs->Read(nullptr, 0, blob, length, nullptr, back.data(), read).ok() || read != length || back != bytes) {
      ADD_FAILURE() << "record " << id << ": BLOB differs";
      return false;
    }
    readBytes += length;
    ++seen;
    return true;
  }, nullptr);
  ASSERT_TRUE(scan.ok()) << scan.Text();
  EXPECT_EQ(seen, kRecords);
  EXPECT_EQ(readBytes, totalBytes);

  TzrTableCheckReport r = Report(t);
  EXPECT_TRUE(r.problems.empty()) << Check(t);
  EXPECT_EQ(r.records, kRecords);
  auto* engine = static_cast<Tzr1xRecordEngine*>(t->records.get());
  // Rounds up to whole blocks: with 33 records per block, 100 records would give (100 + 32) / 33 =
  // 4.
  EXPECT_EQ(r.dataBlocks, (kRecords + engine->PerBlock() - 1) / engine->PerBlock());  // no gaps: nothing was deleted
  EXPECT_EQ(r.freeBlocks, 0u);
  EXPECT_EQ(std::filesystem::file_size(Path("big.zr1")) / 4096, uint64_t(r.blockCount));
}

}  // namespace
