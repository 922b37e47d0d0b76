// Named streams, the auto-increment counter and the stored table definition.
#include "support/zrTableKit.h"

namespace {

// Each test makes its own table with an auto-increment field and a short string, then works on the
// table's streams or counter directly; no records are inserted.
class StreamEngineTest : public TableTest {
 protected:
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
  TestTable* Make(const std::string& name = "s.zr1") {
    TestTable* t = nullptr;
    TzrStatus s = CreateTable(name, MakeDefinition({{"Id", zrtAutoInc, 0}, {"Name", zrtShortString, 20}}), t);
    EXPECT_TRUE(s.ok()) << s.Text();
    return t;
  }
  // Byte k is seed + 7k modulo 256. Over one block's 4064 bytes the pattern moves on by 32, so
  // blocks read back in the wrong order do not compare equal.
  static TzrMemoryStream Bytes(size_t n, uint8_t seed) {
    TzrMemoryStream b(n);
    for (size_t k = 0; k < n; ++k) b[k] = uint8_t(seed + k * 7);
    return b;
  }
};

TEST_F(StreamEngineTest, StreamLengthsTakeWholeBlocksAndRewritesKeepTheFirst) {
  TestTable* t = Make();
  // The first 32 bytes of a block are its header, which leaves 4064 for stream data.
  const size_t per = 4096 - 32;
  struct Case {
    // The lengths sit on the block boundaries: an empty stream still takes one block, 4064 bytes
    // fit in one, 4065 need two, and 3 * 4064 + 5 need four.
    size_t length;
    uint32_t blocks;
  } cases[] = {{0, 1}, {1, 1}, {per, 1}, {per + 1, 2}, {3 * per + 5, 4}};
  for (const Case& c : cases) {
    // The definition is a stream as well, so only the difference from this count says anything
    // about the probe.
    const uint32_t before = Report(t).streamBlocks;
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      ASSERT_TRUE(t->streams->WriteStream(&tx, "Probe", Bytes(c.length, 3)).ok());
      ASSERT_TRUE(DurableCommit(&tx).ok());
    }
    TzrTableCheckReport r = Report(t);
    EXPECT_TRUE(r.problems.empty()) << Check(t);
    TzrMemoryStream back;
    // Written as Probe, read as probe and deleted as PROBE: names are matched without regard to
    // case.
    ASSERT_TRUE(t->streams->ReadStream(nullptr, "probe", back).ok());
    EXPECT_EQ(back, Bytes(c.length, 3)) << c.length;
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    ASSERT_TRUE(t->streams->DeleteStream(&tx, "PROBE").ok());
    ASSERT_TRUE(DurableCommit(&tx).ok());
    // The stream and the name map (one block) came and went.
    EXPECT_EQ(r.streamBlocks - before, c.blocks + 1) << c.length;
    EXPECT_EQ(Report(t).streamBlocks, before);
  }
  // Rewriting with a shorter stream frees the surplus and keeps the root.
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  // Fills exactly three blocks. The 10 bytes written later need one, so two must turn up in the
  // free chain.
  ASSERT_TRUE(t->streams->WriteStream(&tx, "Long", Bytes(3 * per, 1)).ok());
  ASSERT_TRUE(DurableCommit(&tx).ok());
  const uint32_t freeBefore = Report(t).freeBlocks;
  TzrBaseTransaction tx2(m_mgr.get(), false, false);
  ASSERT_TRUE(t->streams->WriteStream(&tx2, "long", Bytes(10, 2)).ok());
  ASSERT_TRUE(DurableCommit(&tx2).ok());
  EXPECT_EQ(Report(t).freeBlocks, freeBefore + 2);
  EXPECT_EQ(Check(t), "");
  TzrMemoryStream back;
  ASSERT_TRUE(t->streams->ReadStream(nullptr, "Long", back).ok());
  EXPECT_EQ(back, Bytes(10, 2));
}

TEST_F(StreamEngineTest, NamesAreListedInMapOrderThenTheDefinition) {
  TestTable* t = Make();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  // B is written first and also precedes a in byte order. The expected list a, B therefore shows
  // an order by name that ignores case.
  ASSERT_TRUE(t->streams->WriteStream(&tx, "B", Bytes(5, 1)).ok());
  ASSERT_TRUE(t->streams->WriteStream(&tx, "a", Bytes(6, 2)).ok());
  std::vector<std::string> names;
  ASSERT_TRUE(t->streams->GetStreamNames(&tx, names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "DICT"}));
  ASSERT_TRUE(t->streams->DeleteStream(&tx, "a").ok());
  ASSERT_TRUE(t->streams->DeleteStream(&tx, "b").ok());
  // The name went with the delete just before, in the same transaction, so the transaction sees
  // its own uncommitted changes.
  EXPECT_EQ(t->streams->DeleteStream(&tx, "b").Code(), zrecObjectNotFound);
  TzrMemoryStream none;
  EXPECT_EQ(t->streams->ReadStream(&tx, "never", none).Code(), zrecObjectNotFound);
  ASSERT_TRUE(DurableCommit(&tx).ok());
  std::vector<uint8_t> raw(4);
  TzrBlockRef header;
  ASSERT_TRUE(m_bm->GetHeaderBlock(t->file, nullptr, header, false).ok());
  // Offset 516 of the header block holds the first block of the name map. It returns to 0 once the
  // last user stream is deleted, although DICT still exists.
  EXPECT_EQ(Get32(header.Data() + 512 + 4), 0u);  // the map chain is gone
  EXPECT_EQ(Check(t), "");
  // A name of 256 characters cannot be kept in the map.
  TzrBaseTransaction tx2(m_mgr.get(), false, false);
  EXPECT_EQ(t->streams->WriteStream(&tx2, std::string(256, 'n'), Bytes(1, 1)).Code(), zrecInvalidParameter);
  // Goes through in the same transaction, so the refused name before it did not make the
  // transaction unusable.
  EXPECT_TRUE(t->streams->WriteStream(&tx2, std::string(255, 'n'), Bytes(1, 1)).ok());
}

TEST_F(StreamEngineTest, DefinitionIsStoredReadOnlyAndMissingOneIsReported) {
  TestTable* t = Make();
  TzrMemoryStream dict;
  ASSERT_TRUE(t->streams->ReadStream(nullptr, "dict", dict).ok());
  EXPECT_FALSE(dict.empty());
  CloseTestTable(t);
  ASSERT_TRUE(OpenTestTable("s.zr1", t).ok());
  EXPECT_EQ(t->dict->FieldCount(), 2);
  EXPECT_TRUE(t->dict->ReadOnly());
  try {
    t->dict->AddField("More", "", zrtInt32, 0, 0, false);
    ADD_FAILURE() << "a loaded definition took a field";
  } catch (const EzrServerDataDictException& e) {
    EXPECT_EQ(e.ErrorCode(), zrecDictionaryReadOnly);
  }
  // The refusal rests on the lock alone: after Unlock the very same call passes.
  t->dict->Unlock();
  EXPECT_NO_THROW(t->dict->AddField("More", "", zrtInt32, 0, 0, false));
  // Without its definition stream the table cannot be opened.
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    ASSERT_TRUE(t->streams->DeleteStream(&tx, "DICT").ok());
    EXPECT_EQ(t->streams->DeleteStream(&tx, "DICT").Code(), zrecObjectNotFound);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  CloseTestTable(t);
  TestTable* again = nullptr;
  TzrStatus s = OpenTestTable("s.zr1", again);
  EXPECT_EQ(s.Code(), zrecCannotOpenFile);
  EXPECT_EQ(s.Text(), "The data dictionary is missing (" + Path("s.zr1") + ")");
}

// Replaces the first occurrence of from by to.
std::vector<uint8_t> Patched(std::vector<uint8_t> b, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
  auto it = std::search(b.begin(), b.end(), from.begin(), from.end());
  EXPECT_NE(it, b.end());
  if (it == b.end()) return b;
  it = b.erase(it, it + from.size());
  b.insert(it, to.begin(), to.end());
  return b;
}

TEST_F(StreamEngineTest, VersionOneDefinitionIsStoredAsVersionTwoWithTheSameRecordLength) {
  // Three fields of 1, 4 and 2 bytes: data length 7. The version-1 stream
  // has version 1 and no null-flags offset after the data length.
  auto v2 = MakeDefinition({{"A", zrtBoolean, 0}, {"B", zrtInt32, 0}, {"C", zrtInt16, 0}});
  std::vector<uint8_t> bytes;
  v2->SaveToStream(bytes);
  // Only the last byte differs: the version goes from 2 to 1.
  bytes = Patched(bytes, {7, 7, 'Z', 'a', 'n', 'd', 'r', 'e', 'l', 2, 2}, {7, 7, 'Z', 'a', 'n', 'd', 'r', 'e', 'l', 2, 1});
  // Drops the two bytes 2, 8 that carry the null-flags offset, which a version-1 stream does not
  // have.
  bytes = Patched(bytes, {2, 7, 2, 8, 7, 16, 'C'}, {2, 7, 7, 16, 'C'});
  auto v1 = std::make_unique<TzrServerDataDict>();
  v1->LoadFromStream(bytes);
  ASSERT_EQ(v1->Version(), 1);
  // The 7 data bytes are rounded up to 8 and followed by 4 bytes of null flags, which makes 12.
  // The length must not change with the version, or stored records would no longer fit.
  EXPECT_EQ(v1->GetRecordLength(), 12);
  TestTable* t = nullptr;
  ASSERT_TRUE(CreateTable("v1.zr1", std::move(v1), t).ok());
  CloseTestTable(t);
  ASSERT_TRUE(OpenTestTable("v1.zr1", t).ok());
  // The definition went in as version 1, so storing it did the conversion; the reopened table
  // reads it back as version 2.
  EXPECT_EQ(t->dict->Version(), 2);
  EXPECT_EQ(t->dict->NullFlagsOffset(), 8);
  EXPECT_EQ(t->dict->GetRecordLength(), 12);
}

TEST_F(StreamEngineTest, DamagedStreamChainsAreReportedNotFollowed) {
  TestTable* t = Make();
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    // 9000 bytes are 2 * 4064 + 872, hence three blocks.
    ASSERT_TRUE(t->streams->WriteStream(&tx, "U", Bytes(9000, 1)).ok());  // 3 blocks
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  std::vector<std::string> names;
  ASSERT_TRUE(t->streams->GetStreamNames(nullptr, names).ok());
  // Find the user stream's first block through its name map and point the
  // second block's next back at the first: a loop.
  TzrBlockRef header;
  ASSERT_TRUE(m_bm->GetHeaderBlock(t->file, nullptr, header, false).ok());
  const uint32_t mapRoot = Get32(header.Data() + 516);
  header.Release();
  TzrBlockRef map;
  ASSERT_TRUE(m_bm->GetBlock(t->file, nullptr, map, false, mapRoot).ok());
  // This offset suits a map whose only entry has a one-character name: past the 32-byte block
  // header come 4 bytes, 1 byte and the name itself, then the stream's first block number.
  const uint32_t first = Get32(map.Data() + 32 + 4 + 1 + 1);
  map.Release();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  TzrBlockRef b1;
  ASSERT_TRUE(m_bm->GetBlock(t->file, &tx, b1, false, first).ok());
  // Offset 16 of a block holds the number of the next block in its chain.
  const uint32_t second = Get32(b1.Data() + 16);
  b1.Release();
  TzrBlockRef b2;
  ASSERT_TRUE(m_bm->GetBlock(t->file, &tx, b2, true, second).ok());
  // The chain now runs first, second, first and so on, and no longer reaches the third block.
  Put32(b2.Data() + 16, first);
  b2.Release();
  TzrMemoryStream back;
  // Reading in the same transaction sees the altered link before it is committed. The loop must
  // end in an error, and the data gathered up to then must not be handed out.
  EXPECT_EQ(t->streams->ReadStream(&tx, "U", back).Code(), zrecCorruptFile);
  EXPECT_TRUE(back.empty());
  // Check takes no transaction, so the damage is committed before it runs.
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_NE(Check(t).find("reached twice"), std::string::npos) << Check(t);
}

// NextValue raises the stored counter by one and returns the result. A new table thus gives 1, and
// a counter set to 41 gives 42.
TEST_F(StreamEngineTest, AutoIncrementCountsFromOneAndNeverWraps) {
  TestTable* t = Make();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  uint32_t v = 0;
  ASSERT_TRUE(t->autoInc->NextValue(&tx, v).ok());
  EXPECT_EQ(v, 1u);
  ASSERT_TRUE(t->autoInc->SetValue(&tx, 41).ok());
  ASSERT_TRUE(t->autoInc->NextValue(&tx, v).ok());
  EXPECT_EQ(v, 42u);
  ASSERT_TRUE(t->autoInc->SetValue(&tx, 0xFFFFFFFEu).ok());
  ASSERT_TRUE(t->autoInc->NextValue(&tx, v).ok());
  EXPECT_EQ(v, 0xFFFFFFFFu);
  // The counter stands at the highest 32-bit value, so the call fails instead of going on to 0,
  // and GetValue shows that it left the counter alone.
  EXPECT_EQ(t->autoInc->NextValue(&tx, v).Code(), zrecTableFull);
  ASSERT_TRUE(t->autoInc->GetValue(&tx, v).ok());
  EXPECT_EQ(v, 0xFFFFFFFFu);
  // The counter may also be set lower; the 7 must still be there after the commit and reopening.
  ASSERT_TRUE(t->autoInc->SetValue(&tx, 7).ok());
  ASSERT_TRUE(DurableCommit(&tx).ok());
  CloseTestTable(t);
  ASSERT_TRUE(OpenTestTable("s.zr1", t).ok());
  ASSERT_TRUE(t->autoInc->GetValue(nullptr, v).ok());
  EXPECT_EQ(v, 7u);
}

}  // namespace
