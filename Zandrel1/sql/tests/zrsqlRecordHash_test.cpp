#include "zrsqlRecordHash.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

struct HashFakeTable final : TzrNRecordRefSource {
  int64_t ref = 0;  // 0: no current row
  int64_t GetRecordRef() const override { return ref; }
};

TEST(RecordHash, OneTableFindsTheSameRowTheSecondTime) {
  HashFakeTable t;
  TzrNRecordHash hash;
  hash.AddTable(&t);
  t.ref = 4711;
  EXPECT_FALSE(hash.ContainsCurrent());
  EXPECT_TRUE(hash.AddCurrent());
  EXPECT_TRUE(hash.ContainsCurrent());
  EXPECT_FALSE(hash.AddCurrent());  // already there
  t.ref = 0;                        // no current row is a key of its own
  EXPECT_FALSE(hash.ContainsCurrent());
  EXPECT_TRUE(hash.AddCurrent());
  EXPECT_EQ(hash.EntryCount(), 2);
  hash.Clear();
  EXPECT_EQ(hash.EntryCount(), 0);
  EXPECT_FALSE(hash.ContainsCurrent());
  EXPECT_EQ(hash.BucketCount(), 2099u);
}

TEST(RecordHash, SwappedCombinationsAreDifferentKeys) {
  HashFakeTable a, b;
  TzrNRecordHash hash;
  hash.AddTable(&a);
  hash.AddTable(&b);
  a.ref = 10, b.ref = 20;
  EXPECT_TRUE(hash.AddCurrent());
  a.ref = 20, b.ref = 10;
  EXPECT_FALSE(hash.ContainsCurrent());
  EXPECT_TRUE(hash.AddCurrent());
  a.ref = 10, b.ref = 0;
  EXPECT_FALSE(hash.ContainsCurrent());
  EXPECT_EQ(hash.EntryCount(), 2);
}

// XOR would send (a, b) and (b, a) to one bucket and every (i, i) to bucket 0.
TEST(RecordHash, SwappedAndSequentialReferencesSpread) {
  constexpr uint64_t kBuckets = 2099;
  int sameBucket = 0, pairs = 0;
  for (int64_t a = 1; a <= 60; ++a)
    for (int64_t b = a + 1; b <= 60; ++b, ++pairs) {
      std::vector<int64_t> ab{a, b}, ba{b, a};
      if (TzrNRecordHash::BucketOf(ab, kBuckets) == TzrNRecordHash::BucketOf(ba, kBuckets)) ++sameBucket;
    }
  // 1770 pairs; a random pairing meets by chance about 1770/2099 < 1 time.
  EXPECT_LE(sameBucket, 5) << "of " << pairs;

  std::set<uint64_t> diagonal, runs;
  for (int64_t i = 1; i <= 1000; ++i) {
    std::vector<int64_t> same{i, i}, run{i, i + 1, i + 2};
    diagonal.insert(TzrNRecordHash::BucketOf(same, kBuckets));
    runs.insert(TzrNRecordHash::BucketOf(run, kBuckets));
  }
  // 1000 keys thrown at random into 2099 buckets fill 2099 * (1 - e^(-1000/2099)) = 795 on average.
  EXPECT_GT(diagonal.size(), 700u);
  EXPECT_GT(runs.size(), 700u);
}

TEST(RecordHash, GrowsPast4PerBucketAndKeepsEveryKey) {
  HashFakeTable a, b;
  TzrNRecordHash hash;
  hash.AddTable(&a);
  hash.AddTable(&b);
  // 4 * 2099 = 8396 keys fit the first size; the 8397th grows it to 4201.
  auto add = [&](int64_t i) {
    a.ref = i, b.ref = i;  // the diagonal: the worst case for XOR
    return hash.AddCurrent();
  };
  for (int64_t i = 1; i <= 8396; ++i) ASSERT_TRUE(add(i));
  EXPECT_EQ(hash.BucketCount(), 2099u);
  EXPECT_EQ(hash.SizeIndex(), 5);
  ASSERT_TRUE(add(8397));
  EXPECT_EQ(hash.BucketCount(), 4201u);
  EXPECT_EQ(hash.SizeIndex(), 6);
  EXPECT_EQ(hash.EntryCount(), 8397);
  for (int64_t i = 1; i <= 8397; ++i) {
    a.ref = i, b.ref = i;
    ASSERT_TRUE(hash.ContainsCurrent()) << i;
  }
  a.ref = 8398;
  EXPECT_FALSE(hash.ContainsCurrent());
  // Average 2 per bucket; a chain of 16 would mean the keys clump.
  EXPECT_LT(hash.LongestChain(), 16);
}

TEST(RecordHash, NextBucketCount) {
  struct Case {
    int32_t index;
    uint64_t count, next;
    int32_t nextIndex;
  } cases[] = {
      {5, 2099, 4201, 6},
      {14, 1078787, 2157587, 15},
      {15, 2157587, 4315175, 15},  // 2*2157587+1; digit sum 26, not a multiple of 3
      {15, 4, 11, 15},             // 2*4+1 = 9 is a multiple of 3: 9+2
      {15, 1, 5, 15},              // 3 -> 5
  };
  for (const Case& c : cases) {
    int32_t index = c.index;
    EXPECT_EQ(TzrNRecordHash::NextBucketCount(index, c.count), c.next) << c.count;
    EXPECT_EQ(index, c.nextIndex);
  }
}

}  // namespace
