// zrsqlRecordHash: a set of combinations of current rows.
//
// TzrNRecordHash keeps tuples of N 64-bit record references, one per table
// in the order the tables were added. The row builder uses it to drop a
// joined row that a second OR term would produce again, and to remember
// which rows of an outer join's preserved side found a partner.
//
// Buckets are chains, newest first. The bucket count starts at 2099 and
// grows through a table of primes (each a little more than twice the one
// before) whenever the entries pass four per bucket, so the average chain
// stays at most 4. Past the table's last prime the count doubles plus one,
// skipping multiples of 3.
//
// The bucket of a key mixes the references in order (not XOR): a swapped
// pair or a run of equal references would otherwise all meet in a single
// bucket, and joins produce exactly such keys.
//
// Not thread safe: one hash belongs to one row builder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// What a table offers the hash: the reference of its current row, 0 when
// it has none.
class TzrNRecordRefSource {
 public:
  virtual ~TzrNRecordRefSource() = default;
  virtual int64_t GetRecordRef() const = 0;
};

class TzrNRecordHash {
 public:
  static constexpr int32_t kInitialSizeIndex = 5;
  static constexpr int32_t kLastSizeIndex = 15;

  TzrNRecordHash();

  // Appends a table to the key; all tables come before the first key. The
  // table is not owned and must outlive its use here.
  void AddTable(const TzrNRecordRefSource* table);
  // Adds the tuple of the tables' current references; false when present.
  bool AddCurrent();
  // Whether the tuple of the tables' current references is present.
  bool ContainsCurrent() const;
  // Forgets every key; the tables and the bucket count stay.
  void Clear();

  // The same on an explicit key of TableCount() references.
  bool Add(std::span<const int64_t> key);
  bool Contains(std::span<const int64_t> key) const;

  int32_t TableCount() const { return static_cast<int32_t>(tables_.size()); }
  int32_t EntryCount() const { return entryCount_; }
  int32_t SizeIndex() const { return sizeIndex_; }
  uint64_t BucketCount() const { return heads_.size(); }
  // The longest chain (for tests and diagnostics).
  int32_t LongestChain() const;

  // The bucket count after growing from count at sizeIndex, and the new index.
  static uint64_t NextBucketCount(int32_t& sizeIndex, uint64_t count);
  // The bucket of a key among bucketCount buckets.
  static uint64_t BucketOf(std::span<const int64_t> key, uint64_t bucketCount);

 private:
  static constexpr int32_t kNoNode = -1;
  std::span<const int64_t> KeyOf(int32_t node) const;
  int32_t Find(std::span<const int64_t> key, uint64_t& bucket) const;
  void CurrentKey(std::vector<int64_t>& key) const;
  void Resize();

  std::vector<const TzrNRecordRefSource*> tables_;  // not owned
  int32_t entryCount_ = 0;
  int32_t sizeIndex_ = kInitialSizeIndex;
  std::vector<int32_t> heads_;   // per bucket: first node, kNoNode when empty
  std::vector<int32_t> next_;    // per node: next node of its chain
  std::vector<int64_t> keys_;    // node i's key: TableCount() references from i * TableCount()
  mutable std::vector<int64_t> scratch_;  // the current key being built
};
