// The record engine on real table files: slot geometry, the free-slot and
// free-block chains, stepping, scans and the salvage scan, with the table
// checker as the oracle after every change.
#include <fstream>
#include <map>

#include "support/zrTableKit.h"

namespace {

// A table whose records are L bytes: one byte array field of L - 4 bytes
// and the 4-byte null flags.
std::unique_ptr<TzrServerDataDict> Definition(int32_t recordLength) {
  return MakeDefinition({{"Data", zrtByteArray, recordLength - 4}});
}

std::vector<uint8_t> Rec(uint32_t length, uint32_t seed) {
  std::vector<uint8_t> r(length);
  for (uint32_t k = 0; k < length; ++k) r[k] = uint8_t(seed * 31 + k);
  return r;
}

void PatchRaw(const std::string& path, uint64_t offset, const void* bytes, size_t n) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(std::streamoff(offset));
  io.write(static_cast<const char*>(bytes), std::streamsize(n));
}

uint64_t Ref(uint32_t block, uint32_t slot) { return uint64_t(block) << 32 | slot; }

class RecordEngineTest : public TableTest {
 protected:
  TestTable* Make(int32_t length, const std::string& name = "t.zr1") {
    TestTable* t = nullptr;
    TzrStatus s = CreateTable(name, Definition(length), t);
    EXPECT_TRUE(s.ok()) << s.Text();
    return t;
  }
  uint64_t Insert(TestTable* t, TzrBaseTransaction* tx, uint32_t seed) {
    uint64_t ref = 0;
    TzrStatus s = t->records->InsertRecord(tx, ref, Rec(t->records->RecordLength(), seed).data());
    EXPECT_TRUE(s.ok()) << s.Text();
    return ref;
  }
};

TEST(RecordGeometry, FollowsTheSlotRules) {
  struct Case {
    uint32_t usable, length;
    uint16_t r, b, s, f;
  } cases[] = {
      {4096, 120, 33, 5, 120, 136},  // unaligned stride 123: bits 0 and 1 cleared, bit 3 would give 112
      {4096, 10, 401, 51, 10, 86},
      {4080, 12, 335, 42, 12, 60},   // encrypted block: (4048*8)/97 = 333? see below
      {65536, 65503, 1, 1, 65503, 33},
  };
  // The encrypted case by hand: R = (4048 * 8) / 97 = 333, B = 42,
  // S = (4080 - 74) / 333 = 12, F = 4080 - 3996 = 84.
  cases[2] = {4080, 12, 333, 42, 12, 84};
  for (const Case& c : cases) {
    uint16_t r, b, s, f;
    ASSERT_TRUE(Tzr1xRecordEngine::ComputeGeometry(c.usable, c.length, r, b, s, f)) << c.length;
    EXPECT_EQ(r, c.r) << c.length;
    EXPECT_EQ(b, c.b) << c.length;
    EXPECT_EQ(s, c.s) << c.length;
    EXPECT_EQ(f, c.f) << c.length;
    EXPECT_GE(f, b + 32);
  }
  uint16_t r, b, s, f;
  EXPECT_FALSE(Tzr1xRecordEngine::ComputeGeometry(65536, 65504, r, b, s, f));
}

TEST_F(RecordEngineTest, FreshTableHasHeaderDefinitionAndNoDataBlock) {
  TestTable* t = Make(120);
  auto* engine = static_cast<Tzr1xRecordEngine*>(t->records.get());
  EXPECT_EQ(engine->PerBlock(), 33);
  EXPECT_EQ(engine->Stride(), 120);
  EXPECT_EQ(engine->FirstSlot(), 136);
  TzrTableCheckReport r = Report(t);
  EXPECT_TRUE(r.problems.empty()) << Check(t);
  EXPECT_EQ(r.blockCount, 3u);    // the header, the index header and one block of the definition
  EXPECT_EQ(r.indexBlocks, 1u);
  EXPECT_EQ(r.streamBlocks, 1u);
  EXPECT_EQ(r.dataBlocks, 0u);
  EXPECT_EQ(std::filesystem::file_size(Path("t.zr1")), 4u * 4096);  // pre-extended to 4 blocks
  // The first record goes to slot 1 of the first data block (block 3).
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  EXPECT_EQ(Insert(t, &tx, 1), Ref(3, 1));
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(Check(t), "");
}

TEST_F(RecordEngineTest, RecordsRoundTripThroughUpdateDeleteAndReopen) {
  TestTable* t = Make(120);
  const uint32_t L = 120;
  std::map<uint64_t, uint32_t> live;  // ref -> seed
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (uint32_t k = 1; k <= 100; ++k) live[Insert(t, &tx, k)] = k;
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  EXPECT_EQ(Report(t).dataBlocks, 4u);  // 33 per block
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    int k = 0;
    for (auto it = live.begin(); it != live.end();) {
      if (++k % 3 == 0) {
        ASSERT_TRUE(t->records->DeleteRecord(&tx, it->first).ok());
        it = live.erase(it);
      } else if (k % 3 == 1) {
        std::vector<uint8_t> old(L);
        ASSERT_TRUE(t->records->UpdateRecord(&tx, Rec(L, 1000 + k).data(), it->first, old.data()).ok());
        EXPECT_EQ(old, Rec(L, it->second));
        it->second = 1000 + k;
        ++it;
      } else {
        ++it;
      }
    }
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  EXPECT_EQ(Check(t), "");
  CloseTestTable(t);
  ASSERT_TRUE(OpenTestTable("t.zr1", t).ok());
  EXPECT_EQ(Check(t), "");
  uint32_t count = 0;
  ASSERT_TRUE(t->records->GetRecordCount(nullptr, count).ok());
  EXPECT_EQ(count, live.size());
  std::vector<uint8_t> buf(L);
  for (auto& [ref, seed] : live) {
    ASSERT_TRUE(t->records->ReadRecord(nullptr, buf.data(), ref).ok());
    EXPECT_EQ(buf, Rec(L, seed));
  }
  // Forward and backward stepping meet every record in reference order.
  std::vector<uint64_t> forward, backward;
  for (uint64_t ref = 0;;) {
    ASSERT_TRUE(t->records->NextRecord(nullptr, ref, ref, nullptr).ok());
    if (!ref) break;
    forward.push_back(ref);
  }
  for (uint64_t ref = 0;;) {
    ASSERT_TRUE(t->records->PriorRecord(nullptr, ref, ref, nullptr).ok());
    if (!ref) break;
    backward.insert(backward.begin(), ref);
  }
  std::vector<uint64_t> expected;
  for (auto& [ref, seed] : live) expected.push_back(ref);
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(backward, expected);
}

TEST_F(RecordEngineTest, FreedSlotsAreReusedLastFreedFirstAndFullBlocksRejoinTheChain) {
  TestTable* t = Make(120);
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  for (int k = 1; k <= 40; ++k) Insert(t, &tx, k);  // block 3 full (33), block 4 has 7
  ASSERT_TRUE(t->records->DeleteRecord(&tx, Ref(3, 7)).ok());
  ASSERT_TRUE(t->records->DeleteRecord(&tx, Ref(3, 3)).ok());
  EXPECT_EQ(Insert(t, &tx, 90), Ref(3, 3));  // the full block went to the head of the chain
  EXPECT_EQ(Insert(t, &tx, 91), Ref(3, 7));
  EXPECT_EQ(Insert(t, &tx, 92), Ref(4, 8));  // then on in the last block
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(Check(t), "");
}

// A block taken from the free chain for records keeps nothing of its former
// use: past the first record only the free-slot chain is written.
TEST_F(RecordEngineTest, DataBlockTakenFromTheFreeChainIsCleared) {
  TestTable* t = Make(120);
  uint32_t freed = 0;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    freed = Allocate(t->file, &tx, 0xEE);  // a block of some other use
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    ASSERT_TRUE(t->file->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok());
    TzrBlockRef b;
    ASSERT_TRUE(m_bm->GetBlock(t->file, &tx, b, true, freed).ok());
    ASSERT_TRUE(access->FreeBlock(b.Data()).ok());
    access.reset();
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  ASSERT_EQ(Insert(t, &tx, 1), Ref(freed, 1));
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(Check(t), "");
  auto* engine = static_cast<Tzr1xRecordEngine*>(t->records.get());
  const uint32_t usable = t->file->m_usableBlockSize;
  std::vector<uint8_t> expected(usable, 0);
  expected[32] = 1;  // the bitmap: slot 1 in use
  const std::vector<uint8_t> record = Rec(120, 1);
  std::copy(record.begin(), record.end(), expected.begin() + engine->FirstSlot());
  for (uint32_t s = 2; s <= engine->PerBlock(); ++s)
    Put32(&expected[engine->FirstSlot() + (s - 1) * engine->Stride()], s < engine->PerBlock() ? s + 1 : 0);
  TzrBlockRef b;
  ASSERT_TRUE(m_bm->GetBlock(t->file, nullptr, b, false, freed).ok());
  const std::vector<uint8_t> actual(b.Data(), b.Data() + usable);
  for (uint32_t at = 32; at < usable; ++at) ASSERT_EQ(actual[at], expected[at]) << "byte " << at;
}

TEST_F(RecordEngineTest, DeletedAndInvalidReferencesAreRefusedWithTheirCodes) {
  TestTable* t = Make(120);
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  for (int k = 1; k <= 5; ++k) Insert(t, &tx, k);
  ASSERT_TRUE(t->records->DeleteRecord(&tx, Ref(3, 2)).ok());
  std::vector<uint8_t> buf(120);
  struct Case {
    uint64_t ref;
    int32_t code;
  } cases[] = {
      {Ref(3, 2), zrecRecordDeleted}, {Ref(3, 6), zrecRecordDeleted},        {Ref(3, 34), zrecInvalidRecordReference},
      {Ref(3, 0), zrecInvalidRecordReference}, {Ref(0, 1), zrecBlockNumberOutOfRange},
      {Ref(99, 1), zrecBlockNumberOutOfRange}, {Ref(1, 1), zrecNotDataBlock},  // block 1 is the index header
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t->records->ReadRecord(&tx, buf.data(), c.ref).Code(), c.code) << std::hex << c.ref;
    EXPECT_EQ(t->records->UpdateRecord(&tx, buf.data(), c.ref, nullptr).Code(), c.code) << std::hex << c.ref;
    EXPECT_EQ(t->records->DeleteRecord(&tx, c.ref).Code(), c.code) << std::hex << c.ref;
  }
  TzrStatus s = t->records->ReadRecord(&tx, nullptr, Ref(3, 2));
  EXPECT_NE(s.Text().find("Record has been deleted"), std::string::npos) << s.Text();
  // Stepping from a deleted record still finds its neighbours.
  uint64_t ref = 0;
  ASSERT_TRUE(t->records->NextRecord(&tx, ref, Ref(3, 2), nullptr).ok());
  EXPECT_EQ(ref, Ref(3, 3));
  ASSERT_TRUE(t->records->PriorRecord(&tx, ref, Ref(3, 2), nullptr).ok());
  EXPECT_EQ(ref, Ref(3, 1));
  // The deleted record's bytes are gone from its slot (only the free list).
  TzrBlockRef block;
  ASSERT_TRUE(m_bm->GetBlock(t->file, &tx, block, false, 3).ok());
  const uint8_t* slot = block.Data() + 136 + 120;
  EXPECT_EQ(std::count(slot + 4, slot + 120, 0), 116);
}

TEST_F(RecordEngineTest, EmptyTableStepsAndScansToNothing) {
  TestTable* t = Make(40);
  uint64_t ref = 77;
  ASSERT_TRUE(t->records->NextRecord(nullptr, ref, 0, nullptr).ok());
  EXPECT_EQ(ref, 0u);
  ref = 77;
  ASSERT_TRUE(t->records->PriorRecord(nullptr, ref, 0, nullptr).ok());
  EXPECT_EQ(ref, 0u);
  int calls = 0;
  ASSERT_TRUE(t->records->ScanRecords(nullptr, ref, nullptr, [&](const void*) { return ++calls, true; }, nullptr).ok());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ref, 0u);
}

TEST_F(RecordEngineTest, ScansFilterStopAndUpdateInPlace) {
  TestTable* t = Make(40);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 1; k <= 300; ++k) Insert(t, &tx, k);  // several blocks
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  // Stopping on the third record leaves the reference there.
  uint64_t ref = 0;
  int calls = 0;
  ASSERT_TRUE(t->records->ScanRecords(nullptr, ref, nullptr, [&](const void*) { return ++calls < 3; }, nullptr).ok());
  EXPECT_EQ(ref, Ref(3, 3));
  // A filter passes only the records whose first byte is even.
  TzrCallbackFilter filter(0, [](intptr_t, const void* r) { return static_cast<const uint8_t*>(r)[0] % 2 == 0; });
  ASSERT_TRUE(filter.Activate(nullptr).ok());
  std::vector<uint8_t> copy(40);
  int passed = 0;
  ASSERT_TRUE(t->records
                  ->ScanRecords(nullptr, ref, copy.data(),
                                [&](const void* r) {
                                  EXPECT_EQ(r, copy.data());
                                  EXPECT_EQ(copy[0] % 2, 0);
                                  return ++passed, true;
                                },
                                &filter)
                  .ok());
  EXPECT_EQ(passed, 150);
  EXPECT_EQ(ref, 0u);
  // A filtered read answers the callback's verdict, or true when the filter
  // refused the record (seed 1 starts with 31, seed 2 with 62).
  bool proceed = false;
  int seen = 0;
  auto stop = [&](const void*) { return ++seen, false; };
  ASSERT_TRUE(t->records->ReadRecordFiltered(nullptr, nullptr, Ref(3, 1), stop, &filter, proceed).ok());
  EXPECT_TRUE(proceed);
  EXPECT_EQ(seen, 0);
  ASSERT_TRUE(t->records->ReadRecordFiltered(nullptr, nullptr, Ref(3, 2), stop, &filter, proceed).ok());
  EXPECT_FALSE(proceed);
  EXPECT_EQ(seen, 1);
  // For update: every record changed in place; a failing callback stops.
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    ASSERT_TRUE(t->records->ForEachRecordForUpdate(&tx, [](uint8_t* r) { return r[1] = 0xEE, 0; }).ok());
    int n = 0;
    EXPECT_EQ(t->records->ForEachRecordForUpdate(&tx, [&](uint8_t*) { return ++n == 5 ? zrecUpdateAborted : 0; }).Code(),
              zrecUpdateAborted);
    EXPECT_EQ(n, 5);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  int changed = 0;
  ASSERT_TRUE(t->records->ScanRecords(nullptr, ref, nullptr,
                                      [&](const void* r) { return changed += static_cast<const uint8_t*>(r)[1] == 0xEE, true; },
                                      nullptr).ok());
  EXPECT_EQ(changed, 300);
}

TEST_F(RecordEngineTest, SalvageScanFindsRecordsWhenTheChainIsBroken) {
  TestTable* t = Make(40);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 1; k <= 300; ++k) Insert(t, &tx, k);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  CloseTestTable(t);
  // Cut the chain after the first data block.
  const uint32_t zero = 0;
  PatchRaw(Path("t.zr1"), 3 * 4096 + 16, &zero, 4);
  ASSERT_TRUE(OpenTestTable("t.zr1", t).ok());
  EXPECT_NE(Check(t).find("last data block"), std::string::npos) << Check(t);
  int chained = 0, salvaged = 0;
  uint64_t ref = 0;
  ASSERT_TRUE(t->records->ScanRecords(nullptr, ref, nullptr, [&](const void*) { return ++chained, true; }, nullptr).ok());
  ASSERT_TRUE(t->records->ScanAllBlocks(nullptr, [&](uint64_t, const void*) { return ++salvaged, true; }).ok());
  EXPECT_LT(chained, 300);
  EXPECT_EQ(salvaged, 300);
}

TEST_F(RecordEngineTest, CheckerReportsBrokenBitmapsAndFreeLists) {
  TestTable* t = Make(120);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 1; k <= 10; ++k) Insert(t, &tx, k);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  CloseTestTable(t);
  const uint8_t bit = 0x03;  // slots 1 and 2 only: 8 records lose their bit
  PatchRaw(Path("t.zr1"), 3 * 4096 + 32, &bit, 1);
  ASSERT_TRUE(OpenTestTable("t.zr1", t).ok());
  const std::string found = Check(t);
  EXPECT_NE(found.find("slots in use"), std::string::npos) << found;
  EXPECT_NE(found.find("records"), std::string::npos) << found;
}

TEST_F(RecordEngineTest, RolledBackInsertsLeaveTheTableAsItWas) {
  TestTable* t = Make(40);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    Insert(t, &tx, 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 2; k <= 200; ++k) Insert(t, &tx, k);
    tx.RollbackCurrentLevel();
  }
  uint32_t count = 0;
  ASSERT_TRUE(t->records->GetRecordCount(nullptr, count).ok());
  EXPECT_EQ(count, 1u);
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  EXPECT_EQ(Insert(t, &tx, 2), Ref(3, 2));
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(Check(t), "");
}

}  // namespace
