// zrsqlRowBuilder: the row loop of a query block or a join.
//
// Given its row sources (the ranges, in the order they were added) and a
// condition, the builder calls back once for every combination of one row
// from each source that satisfies the condition. It runs a nested loop:
//
// - plain path: the last range outermost, the first innermost, every range
//   read whole; a combination is abandoned as soon as the factors over the
//   ranges already positioned fail;
// - optimised path: when the index choice finds key relations, each OR term
//   runs its own loop in the order the optimiser chose, each range read
//   through its key range (the keys' values computed from the outer rows).
//   A combination that an earlier OR term produced already is dropped (a
//   record hash over the combinations' record references).
//
// Outer joins (two ranges): the builder remembers which rows of a preserved
// side found a partner, and afterwards produces each row that found none
// once, with the other side's columns NULL. Indexes never change results:
// every row read through a key is still checked against the whole term,
// but for the factors its key range holds exactly ("column op integer" on
// the one ascending segment of the index, an upper bound only beside a
// lower one), which pass every row the range reads and no other.
//
// The statement time-out is checked every 1000 records read. Under "#L" the
// work is traced into the statement's log.
//
// Not thread safe: used by one statement on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zrsqlQueryRunner.h"
#include "zrsrTimeoutHandling.h"

class TzrSqlBlock;
class TzrSqlCondExp;
struct TzrSqlKeyRange;

class TzrSqlRowBuilder {
 public:
  enum JoinKind { kNone = 0, kLeft = 1, kRight = 2, kFull = 3 };

  TzrSqlRowBuilder(TzrSqlBlock* block, TzrSqlEvalContext& context, TzrSqlCondExp* condition);
  ~TzrSqlRowBuilder();
  void AddRange(TzrSqlRowSource& source) { ranges_.push_back(&source); }
  // Keep the key plan of the first run for later ones (the ranges, their
  // tables and the condition stay the same; key values are computed anew
  // from the outer rows every scan).
  void KeepPlan(bool keep) { keepPlan_ = keep; }

  // Calls onRow for each combination, with every source on its row (an
  // unmatched outer-join row has the other side on its NULL row). Adds the
  // records it read to recordsRead. onRow may throw to stop the run.
  void Execute(bool useIndexes, JoinKind kind, const std::function<void()>& onRow, int32_t& recordsRead);
  // Whether the last Execute read through keys.
  bool UsedKeys() const { return usedKeys_; }

 private:
  struct Pass;
  void RowFound();
  void PlainLevel(int level);
  bool Optimised(const std::function<void()>& onRow);
  std::unique_ptr<Pass> Plan();
  void RunPlan(Pass& pass);
  void ScanLevel(Pass& pass, int level);
  void WriteUnmatched(int range, TzrNRecordHash& matched);
  bool MayReorder(const std::vector<TzrSqlKeyRange>& list) const;
  // One more record read, a step of the thread's long loops: the time-out
  // is checked every kzrStepsPerCheck steps, counted with those of the
  // loops around (a sub-query run for each outer row reads few records a
  // run, many in all).
  void Count() {
    ++read_;
    CheckTimeoutStep();
  }

  TzrSqlBlock* block_;
  TzrSqlEvalContext& ctx_;
  TzrSqlCondExp* condition_;
  std::vector<TzrSqlRowSource*> ranges_;
  JoinKind kind_ = kNone;
  bool useIndexes_ = true;
  bool usedKeys_ = false;
  const std::function<void()>* onRow_ = nullptr;
  std::unique_ptr<TzrNRecordHash> termRows_, leftMatched_, rightMatched_;
  bool firstTerm_ = true, lastTerm_ = true;
  int32_t read_ = 0;
  bool keepPlan_ = false;
  std::unique_ptr<Pass> pass_;
};
