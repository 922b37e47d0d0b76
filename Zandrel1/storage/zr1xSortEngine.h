// zr1xSortEngine: orders records by an index definition.
//
// Records are sorted in a buffer of 1 MB (an iterative quicksort); when more
// come than fit, each full buffer is written as a sorted run and the runs
// are merged, at most five at a time (intermediate merges of five into one
// first, the last five while reading). Two records compare by the keys the
// sort index builds of them; records with equal keys keep no particular
// order within a run, and a merge tie keeps the earlier input.
//
// Runs live behind TzrSortRunStore: the server gives its unnamed temporary
// tables; Tzr1xTableSortRunStore keeps each run in a temporary table file
// of its own (the record engine over the run definition), deleted with the
// run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zr1xKeys.h"
#include "zr1xRecordEngine.h"

// One sorted run: written once, then read from its start.
class TzrSortRun {
 public:
  virtual ~TzrSortRun() = default;  // the run's storage goes with it
  virtual TzrStatus Append(const void* record) = 0;
  // Ends writing; reading starts at the first record.
  virtual TzrStatus Rewind() = 0;
  // got false after the last record.
  virtual TzrStatus Next(void* record, bool& got) = 0;
};

class TzrSortRunStore {
 public:
  virtual ~TzrSortRunStore() = default;
  virtual TzrStatus CreateRun(std::unique_ptr<TzrSortRun>& run) = 0;
};

// Runs as temporary table files in a folder.
class Tzr1xTableSortRunStore final : public TzrSortRunStore {
 public:
  // runDefinition: the table definition the records follow (its indexes are
  // not used). Not owned; all must outlive the store's runs.
  Tzr1xTableSortRunStore(TzrBufferManager* bm, TzrBaseTransactionMgr* transactions, std::string folder,
                         const TzrDataDictionary& runDefinition);
  TzrStatus CreateRun(std::unique_ptr<TzrSortRun>& run) override;
  uint32_t RunsMade() const { return m_made; }

 private:
  TzrBufferManager* const m_bm;
  TzrBaseTransactionMgr* const m_transactions;
  const std::string m_folder;
  TzrDataDictionary m_definition;
  uint32_t m_made = 0;
};

class Tzr1xSortEngine {
 public:
  static constexpr uint32_t kBufferBytes = 1048576;
  // Sorts records of table by index (which need not belong to table).
  // Failures of the definition raise as the dictionary does.
  Tzr1xSortEngine(const TzrDataDictionary& table, const TzrIndexDescriptor& index, TzrSortRunStore& runs,
                  uint32_t bufferBytes = kBufferBytes);
  ~Tzr1xSortEngine();

  // Not after the first GetNext (9986). A full buffer is first written as a
  // run (its failure is answered).
  TzrStatus Add(const void* record);
  // The next record in order; 8706 after the last (and when none was added).
  TzrStatus GetNext(void* record);

  uint32_t Capacity() const { return m_capacity; }  // records in the buffer
  uint32_t RunCount() const { return uint32_t(m_runs.size()); }

 private:
  int Compare(const uint8_t* a, const uint8_t* b);
  uint8_t* At(uint32_t i) { return m_buffer.data() + size_t(i) * m_length; }
  void Swap(uint32_t i, uint32_t j);
  TzrStatus SortBuffer();
  TzrStatus WriteRun();
  TzrStatus Merge(std::vector<std::unique_ptr<TzrSortRun>>& inputs, TzrSortRun* into);
  TzrStatus StartReading();
  TzrStatus Advance(size_t input);

  TzrDataDictionary m_sortDefinition;
  std::unique_ptr<TzrBaseKeyEngine> m_keys;
  std::unique_ptr<uint8_t[]> m_key1, m_key2;
  TzrSortRunStore& m_store;
  const uint32_t m_length;  // record length, bytes
  uint32_t m_capacity;      // records
  std::vector<uint8_t> m_buffer, m_swap;
  uint32_t m_count = 0;      // records in the buffer
  uint32_t m_readAt = 0;     // next record of the buffer to hand out
  uint8_t m_state = 0;       // 0 new, 1 adding, 2 reading
  std::vector<std::unique_ptr<TzrSortRun>> m_runs;    // oldest first
  std::vector<std::unique_ptr<TzrSortRun>> m_inputs;  // final merge inputs
  std::vector<std::vector<uint8_t>> m_current;        // each input's current record
};
