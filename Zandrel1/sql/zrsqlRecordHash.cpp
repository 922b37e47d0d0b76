/*
 * Keeps a set of fixed-width keys, each holding one record reference per registered table, to tell
 * whether a combination of rows was met before. Nodes are plain indexes: a node's key lies in
 * keys_, its successor in next_, and heads_ starts the chain of each bucket. Tables are registered
 * before the first key goes in. AddCurrent and ContainsCurrent read the tables' current references
 * into the shared scratch_ and then work like Add and Contains.
 */
#include "zrsqlRecordHash.h"

#include <algorithm>
#include <cassert>

namespace {

// Primes, each a little more than twice the one before.
constexpr uint64_t kBucketCounts[16] = {59,    127,    257,    521,    1049,   2099,    4201,    8419,
                                        16843, 33703,  67409,  134837, 269683, 539389, 1078787, 2157587};

// splitmix64's finaliser: every input bit reaches every output bit.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

TzrNRecordHash::TzrNRecordHash() : heads_(kBucketCounts[kInitialSizeIndex], kNoNode) {}

void TzrNRecordHash::AddTable(const TzrNRecordRefSource* table) {
  // The number of tables is the key width that KeyOf multiplies by, so it must not change once
  // keys are stored.
  assert(table && entryCount_ == 0);
  tables_.push_back(table);
}

uint64_t TzrNRecordHash::NextBucketCount(int32_t& sizeIndex, uint64_t count) {
  if (sizeIndex < kLastSizeIndex) return kBucketCounts[++sizeIndex];
  // Beyond the prime list the count stays odd and not divisible by 3: 100 gives 201, then 203.
  uint64_t grown = 2 * count + 1;
  return grown % 3 == 0 ? grown + 2 : grown;
}

uint64_t TzrNRecordHash::BucketOf(std::span<const int64_t> key, uint64_t bucketCount) {
  // Position-dependent: each reference is folded into the running value
  // before it is mixed, so (a, b) and (b, a) differ.
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (int64_t ref : key) h = Mix(h ^ static_cast<uint64_t>(ref));
  return h % bucketCount;
}

std::span<const int64_t> TzrNRecordHash::KeyOf(int32_t node) const {
  size_t n = tables_.size();
  // With 3 tables, node 2 occupies keys_[6] to keys_[8]. The span is invalidated when Add
  // reallocates keys_.
  return {keys_.data() + static_cast<size_t>(node) * n, n};
}

int32_t TzrNRecordHash::Find(std::span<const int64_t> key, uint64_t& bucket) const {
  bucket = BucketOf(key, heads_.size());
  for (int32_t node = heads_[bucket]; node != kNoNode; node = next_[static_cast<size_t>(node)])
    if (std::ranges::equal(KeyOf(node), key)) return node;
  return kNoNode;
}

bool TzrNRecordHash::Add(std::span<const int64_t> key) {
  assert(key.size() == tables_.size() && !key.empty());
  uint64_t bucket;
  // A miss still sets bucket, which the insertion below reuses.
  if (Find(key, bucket) != kNoNode) return false;
  int32_t node = entryCount_++;
  keys_.insert(keys_.end(), key.begin(), key.end());
  next_.push_back(heads_[bucket]);
  heads_[bucket] = node;
  // Chains average at most four nodes: with 59 buckets, the 237th key triggers growth.
  if (static_cast<uint64_t>(entryCount_) > 4 * heads_.size()) Resize();
  return true;
}

bool TzrNRecordHash::Contains(std::span<const int64_t> key) const {
  assert(key.size() == tables_.size());
  uint64_t bucket;
  return Find(key, bucket) != kNoNode;
}

void TzrNRecordHash::CurrentKey(std::vector<int64_t>& key) const {
  key.clear();
  for (const TzrNRecordRefSource* table : tables_) key.push_back(table->GetRecordRef());
}

bool TzrNRecordHash::AddCurrent() {
  CurrentKey(scratch_);
  return Add(scratch_);
}

bool TzrNRecordHash::ContainsCurrent() const {
  CurrentKey(scratch_);
  return Contains(scratch_);
}

void TzrNRecordHash::Clear() {
  // The bucket count and the tables stay for the next fill.
  std::ranges::fill(heads_, kNoNode);
  next_.clear();
  keys_.clear();
  entryCount_ = 0;
}

void TzrNRecordHash::Resize() {
  uint64_t count = NextBucketCount(sizeIndex_, heads_.size());
  std::vector<int32_t> heads(count, kNoNode);
  // Every node goes to the head of its new bucket.
  for (int32_t node = 0; node < entryCount_; ++node) {
    uint64_t bucket = BucketOf(KeyOf(node), count);
    // Overwriting links in place works because the loop goes by node number, not along the old
    // chains.
    next_[static_cast<size_t>(node)] = heads[bucket];
    heads[bucket] = node;
  }
  heads_.swap(heads);
}

int32_t TzrNRecordHash::LongestChain() const {
  int32_t longest = 0;
  for (int32_t head : heads_) {
    int32_t length = 0;
    for (int32_t node = head; node != kNoNode; node = next_[static_cast<size_t>(node)]) ++length;
    longest = std::max(longest, length);
  }
  return longest;
}
