// The sort engine in memory and over runs in temporary table files, against
// std::stable_sort.
#include <algorithm>
#include <random>

#include "support/zrTableKit.h"
#include "zr1xSortEngine.h"

namespace {

// Records of 1000 bytes: K (Int32), then a 992-byte payload; sorted by K.
class SortTest : public TableTest {
 protected:
  // The base SetUp goes first because Sort relies on the managers and the directory of the base
  // fixture. The index refers to field 0, so K has to be added first.
  void SetUp() override {
    TableTest::SetUp();
    m_table.AddField("K", "", zrtInt32, 0, 0, false);
    m_table.AddField("Payload", "", zrtByteArray, 992, 0, false);
    m_index = TzrIndexDescriptor::CreateNumbered(0, "ByK", 0);
    m_index->CompKey()->AddKeyField(0);
    m_table.CheckValid();
  }
  // The fill repeats for serials 256 apart, as only its low byte counts. Copying the whole serial
  // over the first four bytes keeps records with equal keys distinguishable.
  std::vector<uint8_t> Record(int32_t k, uint32_t serial) {
    std::vector<uint8_t> r(m_table.GetRecordLength());
    m_table.InitRecord(r.data());
    m_table.SetRecordField(0, r.data(), &k);
    std::vector<uint8_t> payload(992);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(serial * 7 + i);
    std::memcpy(payload.data(), &serial, 4);
    m_table.SetRecordField(1, r.data(), payload.data());
    return r;
  }
  static int32_t KeyOf(const std::vector<uint8_t>& r) {
    int32_t k;
    std::memcpy(&k, r.data(), 4);
    return k;
  }
  // Sorts n records with keys from keyOf and answers them in output order.
  std::vector<std::vector<uint8_t>> Sort(uint32_t n, const std::function<int32_t(uint32_t)>& keyOf,
                                         std::vector<std::vector<uint8_t>>& input, uint32_t& runsMade) {
    // The engine works on the store, so the store is declared first and destroyed last. Both are
    // gone when Sort returns, which lets a test check the directory for leftover run files.
    Tzr1xTableSortRunStore store(m_bm.get(), m_mgr.get(), m_dir, m_table);
    Tzr1xSortEngine sort(m_table, *m_index, store);
    EXPECT_EQ(sort.Capacity(), 1048u);
    input.clear();
    for (uint32_t i = 0; i < n; ++i) {
      input.push_back(Record(keyOf(i), i));
      EXPECT_TRUE(sort.Add(input.back().data()).ok());
    }
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> r(m_table.GetRecordLength());
    for (;;) {
      TzrStatus s = sort.GetNext(r.data());
      if (s.Code() == zrecAtEndOfTable) break;
      EXPECT_TRUE(s.ok()) << s.Text();
      // Leaves the loop on any other error, which might otherwise repeat without end.
      if (!s.ok()) break;
      out.push_back(r);
    }
    // Read after the last record, so that tables made while merging are counted too.
    runsMade = store.RunsMade();
    return out;
  }

  TzrDataDictionary m_table;
  std::unique_ptr<TzrIndexDescriptor> m_index;
};

TEST_F(SortTest, SortsBeyondTheBufferThroughRunsAndMerges) {
  struct Case {
    uint32_t records;
    // A full buffer of 1048 records needs no table; one record more gives two runs. 13 * 1048 + 5
    // records fill 13 buffers and part of another, so 14 of the 17 tables are first runs and the
    // other 3 come from merging.
    uint32_t runs;  // temporary tables made
  } cases[] = {{0, 0}, {1, 0}, {1048, 0}, {1049, 2}, {6 * 1048, 7}, {13 * 1048 + 5, 17}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    // Unique keys: the order is fully defined and must be std::stable_sort's.
    std::vector<int32_t> keys(c.records);
    // The first 2500 keys are negative (-5000 to -2), so a comparison that ignored the sign would
    // fail here.
    for (uint32_t i = 0; i < c.records; ++i) keys[i] = int32_t(i) * 2 - 5000;
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<std::vector<uint8_t>> input;
    uint32_t runs = 0;
    auto out = Sort(c.records, [&](uint32_t i) { return keys[i]; }, input, runs);
    auto expected = input;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return KeyOf(a) < KeyOf(b); });
    EXPECT_TRUE(out == expected) << c.records;
    EXPECT_EQ(runs, c.runs) << c.records;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 0);  // every run file went
}

TEST_F(SortTest, EqualKeysComeOutInKeyOrderWithNothingLost) {
  std::vector<std::vector<uint8_t>> input;
  uint32_t runs = 0;
  std::mt19937 rng(5);
  // 7353 records share 50 keys, so equal keys occur within a run and across runs. The lambda
  // ignores the index and draws the next number on each call.
  auto out = Sort(7 * 1048 + 17, [&](uint32_t) { return int32_t(rng() % 50); }, input, runs);
  auto expected = input;
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return KeyOf(a) < KeyOf(b); });
  ASSERT_EQ(out.size(), expected.size());
  // Only the keys are compared by position; the order among records with equal keys is left open.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(KeyOf(out[i]), KeyOf(expected[i])) << i;
  // Sorting both sides by all their bytes makes the comparison independent of that order, while a
  // lost, doubled or altered record still shows.
  std::sort(out.begin(), out.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(out == expected);
}

}  // namespace
