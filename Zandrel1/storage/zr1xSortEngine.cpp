// zr1xSortEngine: in-memory quicksort, runs and five-way merges.
#include "zr1xSortEngine.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

namespace {

// Sorts records by the keys of one index, in memory while they fit and otherwise through sorted
// runs on disk. Add fills a buffer; each time a record finds it full, the buffer is sorted and
// written out as a run. The first GetNext ends adding: it sorts what is in memory, or writes the
// rest as a last run and merges until five or fewer runs remain. Later calls hand out the smallest
// of the inputs' current records. A run follows a fixed order too: append, rewind, then read.
constexpr size_t kFanIn = 5;

// A run kept in a temporary table file; the file goes with the run.
class TableRun final : public TzrSortRun {
 public:
  TableRun(TzrBufferManager* bm, TzrBaseTransactionMgr* transactions, std::string path)
      : m_bm(bm), m_transactions(transactions), m_path(std::move(path)) {}
  ~TableRun() override {
    // The record engine and the transaction work on the file, so they go first. The buffer
    // manager's blocks are released while the file object still exists, since they are looked up
    // by its pointer.
    m_records.reset();
    m_tx.reset();
    if (m_file) {
      if (m_file->IsOpen()) (void)m_file->Close();
      m_bm->ReleaseFileBlocks(m_file.get());
    }
    // The error_code form does not throw on a failed removal, which matters in a destructor.
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
  }

  TzrStatus Open(TzrDataDictionary& definition) {
    m_file = TzrBaseFile::CreateFileObject(true, m_path, m_bm);
    m_file->m_blockSizeIndex = definition.File(0)->blockSizeIndex;
    ZR_RETURN_IF_ERROR(m_file->Open(zrAccessReadWrite, zrShareExclusive, true, false));
    // One transaction covers the header and all appended records; it stays open until Rewind
    // commits it.
    m_tx = std::make_unique<TzrBaseTransaction>(m_transactions, false, false);
    ZR_RETURN_IF_ERROR(m_file->CreateHeader(m_tx.get(), zr1xSignature));
    return TzrBaseRecordEngine::CreateForDictionary(definition, m_file.get(), m_tx.get(), m_records);
  }

  TzrStatus Append(const void* record) override {
    // m_tx doubles as the phase flag: set while the run is written, null once it is read.
    if (!m_tx) return TzrStatus::Error(zrecInvalidParameter, "run is being read");
    uint64_t ref;
    return m_records->InsertRecord(m_tx.get(), ref, record);
  }
  TzrStatus Rewind() override {
    // A second Rewind finds no transaction and just restarts at the first record. The transaction
    // is dropped even when the commit fails, so Append is refused from then on.
    if (m_tx) {
      TzrStatus s = m_tx->CommitCurrentLevel();
      m_tx.reset();
      ZR_RETURN_IF_ERROR(s);
    }
    m_ref = 0;
    return TzrStatus::Ok();
  }
  TzrStatus Next(void* record, bool& got) override {
    // m_ref 0 stands for both "before the first" and "past the last", so a call after got came
    // back false would start over. Callers must stop at the first false.
    ZR_RETURN_IF_ERROR(m_records->NextRecord(nullptr, m_ref, m_ref, record));
    got = m_ref != 0;
    return TzrStatus::Ok();
  }

 private:
  TzrBufferManager* const m_bm;
  TzrBaseTransactionMgr* const m_transactions;
  const std::string m_path;
  std::unique_ptr<TzrBaseFile> m_file;
  std::unique_ptr<TzrBaseTransaction> m_tx;  // while written
  std::unique_ptr<TzrBaseRecordEngine> m_records;
  uint64_t m_ref = 0;  // last record read
};

// Shared by all stores of the process, so sorts running at once draw different file names; the
// process id in the name separates processes using one folder.
std::atomic<uint32_t> g_runNumber{0};

}  // namespace

// --- Run store ------------------------------------------------------------------------

Tzr1xTableSortRunStore::Tzr1xTableSortRunStore(TzrBufferManager* bm, TzrBaseTransactionMgr* transactions,
                                               std::string folder, const TzrDataDictionary& runDefinition)
    : m_bm(bm), m_transactions(transactions), m_folder(std::move(folder)) {
  m_definition.Assign(runDefinition);
  while (m_definition.IndexCount() > 0) m_definition.RemoveIndex(0);
}

TzrStatus Tzr1xTableSortRunStore::CreateRun(std::unique_ptr<TzrSortRun>& run) {
  const std::string path = JoinPath(m_folder, zrFormat("zrsort_%d_%u.zr1", int(::getpid()), g_runNumber.fetch_add(1)));
  auto made = std::make_unique<TableRun>(m_bm, m_transactions, path);
  // If Open fails, made is destroyed here and removes its file; run and the count stay untouched.
  ZR_RETURN_IF_ERROR(made->Open(m_definition));
  ++m_made;
  run = std::move(made);
  return TzrStatus::Ok();
}

// --- Sort engine --------------------------------------------------------------------------

Tzr1xSortEngine::Tzr1xSortEngine(const TzrDataDictionary& table, const TzrIndexDescriptor& index,
                                 TzrSortRunStore& runs, uint32_t bufferBytes)
    : m_store(runs), m_length(uint32_t(table.GetRecordLength())) {
  // The table's own indexes are removed so that the sort index becomes index 0, the one the key
  // engine is created for.
  m_sortDefinition.Assign(table);
  while (m_sortDefinition.IndexCount() > 0) m_sortDefinition.RemoveIndex(0);
  m_sortDefinition.AddIndexCopy(index);
  m_sortDefinition.CheckValid();
  m_keys = TzrBaseKeyEngine::CreateForIndex(m_sortDefinition, nullptr, *m_sortDefinition.Index(0));
  m_key1 = m_keys->AllocateKey();
  m_key2 = m_keys->AllocateKey();
  // At least one record fits even when it is longer than bufferBytes. With the default 1048576
  // bytes and 100-byte records the capacity is 10485.
  m_capacity = m_length ? std::max<uint32_t>(1, bufferBytes / m_length) : 1;
  m_buffer.resize(size_t(m_capacity) * m_length);
  m_swap.resize(m_length);
}

Tzr1xSortEngine::~Tzr1xSortEngine() = default;

// Both keys are built in the shared buffers m_key1 and m_key2, so each call overwrites the keys of
// the one before.
int Tzr1xSortEngine::Compare(const uint8_t* a, const uint8_t* b) {
  (void)m_keys->BuildKey(a, m_key1.get(), 0, 0, 0);
  (void)m_keys->BuildKey(b, m_key2.get(), 0, 0, 0);
  return m_keys->CompareKeys(m_key1.get(), m_key2.get(), 0, 0);
}

void Tzr1xSortEngine::Swap(uint32_t i, uint32_t j) {
  // memcpy must not be given overlapping areas, and i equals j often while partitioning.
  if (i == j) return;
  std::memcpy(m_swap.data(), At(i), m_length);
  std::memcpy(At(i), At(j), m_length);
  std::memcpy(At(j), m_swap.data(), m_length);
}

// Iterative quicksort with a stack of ranges; median of three above 15
// records; the larger part is pushed, the smaller sorted next.
TzrStatus Tzr1xSortEngine::SortBuffer() {
  if (m_count < 2) return TzrStatus::Ok();
  std::vector<std::pair<int64_t, int64_t>> stack;
  stack.push_back({0, int64_t(m_count) - 1});
  // The pivot is compared from a copy, because swaps may move the record it was taken from.
  std::vector<uint8_t> pivot(m_length);
  uint32_t steps = 0;
  while (!stack.empty()) {
    auto [lo, hi] = stack.back();
    stack.pop_back();
    while (lo < hi) {
      int64_t i, j;
      if (hi - lo + 1 > 15) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        // These three steps leave lo <= mid <= hi. The median then goes to hi - 1, so only lo + 1
        // to hi - 2 is left to partition; for 0 to 19, mid is 10 and the pivot waits at 18.
        if (Compare(At(uint32_t(mid)), At(uint32_t(lo))) < 0) Swap(uint32_t(mid), uint32_t(lo));
        if (Compare(At(uint32_t(hi)), At(uint32_t(lo))) < 0) Swap(uint32_t(hi), uint32_t(lo));
        if (Compare(At(uint32_t(hi)), At(uint32_t(mid))) < 0) Swap(uint32_t(hi), uint32_t(mid));
        Swap(uint32_t(mid), uint32_t(hi - 1));
        std::memcpy(pivot.data(), At(uint32_t(hi - 1)), m_length);
        i = lo;
        j = hi - 1;
        for (;;) {
          // No bounds test is needed: the pivot at hi - 1 stops i, and the record at lo, not above
          // the pivot, stops j.
          while (Compare(At(uint32_t(++i)), pivot.data()) < 0) {}
          while (Compare(pivot.data(), At(uint32_t(--j))) < 0) {}
          if (++steps % 100 == 0) ZR_RETURN_IF_ERROR(zrCheckTimeout());
          if (i >= j) break;
          Swap(uint32_t(i), uint32_t(j));
        }
        Swap(uint32_t(i), uint32_t(hi - 1));  // the pivot to its place
        j = i - 1;
        i = i + 1;
      } else {
        std::memcpy(pivot.data(), At(uint32_t(lo + (hi - lo) / 2)), m_length);
        i = lo;
        j = hi;
        // Example: keys 5 2 4 1 3 with pivot 4 become 3 2 1 4 5 after two swaps, ending with i = 3
        // and j = 2. Then 0 to 2 is pushed and 3 to 4 sorted next.
        while (i <= j) {
          while (Compare(At(uint32_t(i)), pivot.data()) < 0) ++i;
          while (Compare(pivot.data(), At(uint32_t(j))) < 0) --j;
          if (++steps % 100 == 0) ZR_RETURN_IF_ERROR(zrCheckTimeout());
          if (i <= j) Swap(uint32_t(i++), uint32_t(j--));
        }
      }
      // [lo, j] and [i, hi]: push the larger, go on with the smaller.
      if (j - lo > hi - i) {
        if (lo < j) stack.push_back({lo, j});
        lo = i;
      } else {
        if (i < hi) stack.push_back({i, hi});
        hi = j;
      }
    }
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSortEngine::WriteRun() {
  ZR_RETURN_IF_ERROR(SortBuffer());
  std::unique_ptr<TzrSortRun> run;
  ZR_RETURN_IF_ERROR(m_store.CreateRun(run));
  for (uint32_t k = 0; k < m_count; ++k) ZR_RETURN_IF_ERROR(run->Append(At(k)));
  m_runs.push_back(std::move(run));
  // Emptied only after the whole run is written and kept.
  m_count = 0;
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSortEngine::Add(const void* record) {
  if (m_state == 2) return TzrStatus::Error(zrecInvalidParameter, "records cannot be added once reading began");
  m_state = 1;
  // The buffer is written when a record finds it full, not when it fills up, so exactly m_capacity
  // records are still sorted without a run.
  if (m_count == m_capacity) ZR_RETURN_IF_ERROR(WriteRun());
  std::memcpy(At(m_count++), record, m_length);
  return TzrStatus::Ok();
}

// Merges the inputs (each rewound) into a run; ties keep the earlier input.
TzrStatus Tzr1xSortEngine::Merge(std::vector<std::unique_ptr<TzrSortRun>>& inputs, TzrSortRun* into) {
  std::vector<std::vector<uint8_t>> current(inputs.size(), std::vector<uint8_t>(m_length));
  std::vector<bool> live(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) {
    bool got = false;
    ZR_RETURN_IF_ERROR(inputs[k]->Rewind());
    ZR_RETURN_IF_ERROR(inputs[k]->Next(current[k].data(), got));
    live[k] = got;
  }
  for (uint32_t written = 1;; ++written) {
    // inputs.size() means "none found yet"; if it remains after the loop, every input is
    // exhausted.
    size_t best = inputs.size();
    for (size_t k = 0; k < inputs.size(); ++k)
      if (live[k] && (best == inputs.size() || Compare(current[k].data(), current[best].data()) < 0)) best = k;
    if (best == inputs.size()) return TzrStatus::Ok();
    ZR_RETURN_IF_ERROR(into->Append(current[best].data()));
    bool got = false;
    ZR_RETURN_IF_ERROR(inputs[best]->Next(current[best].data(), got));
    live[best] = got;
    if (written % 1000 == 0) ZR_RETURN_IF_ERROR(zrCheckTimeout());
  }
}

TzrStatus Tzr1xSortEngine::StartReading() {
  m_state = 2;
  if (m_runs.empty()) {  // all in memory
    m_readAt = 0;
    return SortBuffer();
  }
  if (m_count) ZR_RETURN_IF_ERROR(WriteRun());
  // Each round replaces five runs by one: 12 runs become 8, then 4, and the loop ends. The merged
  // run goes to the back, so the oldest runs are merged first.
  while (m_runs.size() > kFanIn) {
    std::vector<std::unique_ptr<TzrSortRun>> inputs;
    for (size_t k = 0; k < kFanIn; ++k) inputs.push_back(std::move(m_runs[k]));
    m_runs.erase(m_runs.begin(), m_runs.begin() + kFanIn);
    std::unique_ptr<TzrSortRun> merged;
    ZR_RETURN_IF_ERROR(m_store.CreateRun(merged));
    ZR_RETURN_IF_ERROR(Merge(inputs, merged.get()));
    m_runs.push_back(std::move(merged));  // the inputs go here
  }
  // From here on RunCount answers 0.
  m_inputs = std::move(m_runs);
  m_runs.clear();
  m_current.assign(m_inputs.size(), std::vector<uint8_t>(m_length));
  // k advances only past an input that gave a record; after an erase the next one already stands
  // at k. m_inputs and m_current must keep matching positions.
  for (size_t k = 0; k < m_inputs.size();) {
    bool got = false;
    ZR_RETURN_IF_ERROR(m_inputs[k]->Rewind());
    ZR_RETURN_IF_ERROR(m_inputs[k]->Next(m_current[k].data(), got));
    if (got) {
      ++k;
    } else {
      m_inputs.erase(m_inputs.begin() + k);
      m_current.erase(m_current.begin() + k);
    }
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSortEngine::Advance(size_t k) {
  bool got = false;
  ZR_RETURN_IF_ERROR(m_inputs[k]->Next(m_current[k].data(), got));
  if (!got) {  // the last input takes the exhausted one's place
    std::swap(m_inputs[k], m_inputs.back());
    std::swap(m_current[k], m_current.back());
    // This destroys the exhausted run and with it its storage, before the sort is finished.
    m_inputs.pop_back();
    m_current.pop_back();
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSortEngine::GetNext(void* record) {
  if (m_state != 2) ZR_RETURN_IF_ERROR(StartReading());
  if (m_inputs.empty()) {
    // Also reached when the last merge input is used up: WriteRun left m_count at 0, so the end is
    // answered.
    if (m_readAt >= m_count) return TzrStatus::Error(zrecAtEndOfTable);
    std::memcpy(record, At(m_readAt++), m_length);
    return TzrStatus::Ok();
  }
  size_t best = 0;
  for (size_t k = 1; k < m_inputs.size(); ++k)
    if (Compare(m_current[k].data(), m_current[best].data()) < 0) best = k;
  // Copied out first, as Advance overwrites this input's current record with its next one.
  std::memcpy(record, m_current[best].data(), m_length);
  return Advance(best);
}
