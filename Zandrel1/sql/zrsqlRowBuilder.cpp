// The row loop over a query block's sources: plain and optimised paths,
// outer joins, OR-term repeats, time-out checks and the "#L" trace.
#include "zrsqlRowBuilder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "zrsqlBlock.h"
#include "zrsqlExprEval.h"
#include "zrsqlTableKeys.h"
#include "zrsrServerCursor.h"
#include "zrsrTimeoutHandling.h"

namespace {

// A whole number with thousands separators, as the trace prints counts.
std::string Grouped(double n) {
  std::string digits = std::to_string(static_cast<long long>(std::llround(std::fabs(n))));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// An IN list gives one range per member, so it can only lead a relation:
// a list met in a later segment ends the key before that segment (the
// wider range still holds every row), and a list as a second bound of the
// first segment is dropped. A relation left without segments reads its
// table whole.
void KeepSingleValuedSegments(TzrSqlKeyRange& range) {
  if (!range.HasRelation()) return;
  TzrSqlKeyRelation& r = *range.Relation;
  for (int32_t s = 0; s < r.FieldCount; ++s) {
    TzrSqlKeyRelation::Segment& seg = r.Segments[s];
    if (s == 0 && seg.PrimaryOp == zrcoIn) {
      r.FieldCount = 1;
      break;
    }
    if ((seg.PrimaryArg && seg.PrimaryArg->ArgList) || seg.PrimaryOp == zrcoIn) {
      r.FieldCount = s;
      break;
    }
    if (seg.SecondaryArg && seg.SecondaryArg->ArgList) {
      seg.SecondaryOp = zrcoNone;
      seg.SecondaryArg = nullptr;
    }
  }
  if (r.FieldCount == 0) range.Relation.reset();
}

int CountUnkeyed(const TzrSqlKeyRangeList& list) {
  return static_cast<int>(std::ranges::count_if(list, [](const TzrSqlKeyRange& r) { return !r.HasRelation(); }));
}

// The index whose first segment serves an equality offer on its field, as
// the index choice would take it; a unique one-segment index first. None
// when no index serves.
const TzrSqlIndexInfo* IndexForEquality(const TzrSqlKeyOffer& offer) {
  const TzrSqlIndexInfo* best = nullptr;
  for (const TzrSqlIndexInfo& index : offer.Table->Indexes()) {
    if (index.Segments.empty() || index.Segments[0].Field != offer.Field ||
        !zrSqlSegmentServes(index.Segments[0], *offer.Table, offer))
      continue;
    if (!best || (index.Unique && index.Segments.size() == 1)) best = &index;
  }
  return best;
}

// Whether a factor bounds a column of the table by a value that reads no
// other table of the block, in a way a key range could use.
bool HasOwnFilter(const TzrSqlKeyTable* table, std::span<const TzrSqlKeyOffer> offers) {
  return std::ranges::any_of(offers, [&](const TzrSqlKeyOffer& o) {
    return o.Table == table && o.ArgTables.empty() && !o.ArgNull && zrSqlUsableKeyOp(o.Op);
  });
}

// The tables of a list from the outermost inward, for the trace.
std::string OuterToInnerNames(const TzrSqlKeyRangeList& list) {
  std::string out;
  for (auto it = list.rbegin(); it != list.rend(); ++it) out += (out.empty() ? "" : ", ") + it->Table->DisplayName();
  return out;
}

// A loop order built from the outermost table inward: each step takes a
// table that an equality on an indexed column ties to the tables already
// placed (or to constants), else one that some factor ties to them, else
// the first table left; those two are read whole. The
// index choice builds its lists from the innermost table outward, which
// leaves a chain of equalities (a.x = b.y, b.z = c.w, ...) mostly unkeyed;
// this order keys every link of such a chain.
TzrSqlKeyRangeList OutsideInOrder(const std::vector<TzrSqlKeyRange>& ranges, std::span<const TzrSqlKeyOffer> offers) {
  std::vector<const TzrSqlKeyTable*> placed;
  std::vector<bool> done(ranges.size(), false);
  TzrSqlKeyRangeList outerFirst;
  for (size_t step = 0; step < ranges.size(); ++step) {
    size_t pick = ranges.size();
    const TzrSqlKeyOffer* how = nullptr;
    const TzrSqlIndexInfo* index = nullptr;
    zrSqlCountPlanStep(static_cast<int64_t>(ranges.size()));  // every table left is examined once per step
    for (size_t i = 0; i < ranges.size() && !how; ++i) {
      if (done[i]) continue;
      for (const TzrSqlKeyOffer& o : offers) {
        if (o.Table != ranges[i].Table || o.Op != zrcoEqual || o.ArgList || o.ArgNull) continue;
        if (!std::ranges::all_of(o.ArgTables, [&](const TzrSqlKeyTable* t) {
              return std::ranges::find(placed, t) != placed.end();
            }))
          continue;
        if (const TzrSqlIndexInfo* x = IndexForEquality(o)) {
          pick = i, how = &o, index = x;
          break;
        }
      }
    }
    // Else a table a factor ties to the tables placed (it is filtered as
    // soon as it is read), else the first table left.
    for (size_t i = 0; i < ranges.size() && !how && pick == ranges.size(); ++i) {
      if (done[i] || placed.empty()) continue;
      for (const TzrSqlKeyOffer& o : offers)
        if (o.Table == ranges[i].Table && !o.ArgTables.empty() &&
            std::ranges::all_of(o.ArgTables, [&](const TzrSqlKeyTable* t) {
              return std::ranges::find(placed, t) != placed.end();
            })) {
          pick = i;
          break;
        }
    }
    // Else a table with a filter of its own (a column bounded by a value),
    // which passes fewer rows to the tables inside it.
    for (size_t i = 0; i < ranges.size() && !how && pick == ranges.size(); ++i)
      if (!done[i] && HasOwnFilter(ranges[i].Table, offers)) pick = i;
    if (!how)
      for (size_t i = 0; i < ranges.size() && pick == ranges.size(); ++i)
        if (!done[i]) pick = i;
    TzrSqlKeyRange r = ranges[pick];
    r.Relation.reset();
    if (how) {
      TzrSqlKeyRelation rel;
      rel.Factor = how;
      rel.IndexNo = index->IndexNo;
      rel.FieldCount = 1;
      rel.KeyFieldCount = static_cast<int32_t>(index->Segments.size());
      rel.UniqueIndex = index->Unique && index->Segments.size() == 1;
      rel.Segments[0].Field = how->Field;
      rel.Segments[0].PrimaryOp = zrcoEqual;
      rel.Segments[0].PrimaryArg = how;
      rel.Segments[0].Ascending = index->Segments[0].Ascending;
      r.Relation = rel;
    }
    done[pick] = true;
    placed.push_back(r.Table);
    outerFirst.push_back(std::move(r));
  }
  return TzrSqlKeyRangeList(outerFirst.rbegin(), outerFirst.rend());
}

// A rough count of the records a list reads: a keyed table gives about one
// row per outer row; a table that a factor ties to the outer tables is read
// whole per outer row but passes about one; any other multiplies the rows.
double EstimatedReads(const TzrSqlKeyRangeList& list, std::span<const TzrSqlKeyOffer> offers) {
  double rows = 1, reads = 0;
  std::vector<const TzrSqlKeyTable*> outer;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const double count = std::max<double>(1, static_cast<double>(it->Table->RecordCount()));
    const bool tied = std::ranges::any_of(offers, [&](const TzrSqlKeyOffer& o) {
      return o.Table == it->Table && std::ranges::all_of(o.ArgTables, [&](const TzrSqlKeyTable* t) {
               return std::ranges::find(outer, t) != outer.end();
             });
    });
    if (it->HasRelation()) {
      reads += rows * (it->Relation->IsEquality() ? 1 : count / 3);
      if (!it->Relation->IsEquality()) rows *= count / 3;
    } else {
      reads += rows * count;
      if (!tied) rows *= count;
    }
    outer.push_back(it->Table);
    reads = std::min(reads, 1e300), rows = std::min(rows, 1e300);
  }
  return reads;
}

// Whether a key of the type holds the integer as it is.
bool FitsIntegerKey(int64_t v, TzrFieldType t) {
  switch (t) {
    case zrtByte: return v >= 0 && v <= 255;
    case zrtInt8: return v >= -128 && v <= 127;
    case zrtWord16: return v >= 0 && v <= 65535;
    case zrtInt16: return v >= -32768 && v <= 32767;
    case zrtInt32: return v >= INT32_MIN && v <= INT32_MAX;
    case zrtWord32: case zrtAutoInc: return v >= 0 && v <= int64_t{UINT32_MAX};
    case zrtInt64: return true;
    default: return false;
  }
}

bool IsComparison(int op) { return op >= zrcoEqual && op <= zrcoGreaterOrEqual && op != zrcoNotEqual; }
bool IsLowerOp(int op) { return op == zrcoGreater || op == zrcoGreaterOrEqual; }

// Whether the factor that made the offer arg, its argument worth v in this
// scan, passes exactly the rows of the key range the scan reads (so it need
// not be evaluated on them): "column op v" with op one of = < <= > >=, the
// bare column the one ascending segment of the range's index, an integer
// column and v an integer the key holds as it is, and the factor repeatable
// and not negated. Such a range holds the keys that compare as the factor
// compares; an upper bound is exact only beside a lower one, which leaves out
// the NULL keys sorted before every value (the factor is UNKNOWN for them).
bool ImpliedByRange(const TzrSqlKeyRange& kr, const TzrSqlKeyOffer& arg, const TzrSqlVariant& v,
                    TzrSqlTableProxy& table) {
  if (!kr.HasRelation() || !v.IsInteger()) return false;
  const TzrSqlKeyRelation& r = *kr.Relation;
  const TzrSqlKeyRelation::Segment& seg = r.Segments[0];
  if (r.FieldCount != 1 || !seg.Ascending || !IsComparison(seg.PrimaryOp)) return false;
  // The second bound counts where zrSqlKeyBounds takes it: opposite the first.
  const bool secondUsed = seg.PrimaryOp != zrcoEqual && IsComparison(seg.SecondaryOp) &&
                          seg.SecondaryOp != zrcoEqual && IsLowerOp(seg.SecondaryOp) != IsLowerOp(seg.PrimaryOp);
  int op = zrcoNone;
  if (&arg == seg.PrimaryArg) op = seg.PrimaryOp;
  else if (secondUsed && &arg == seg.SecondaryArg) op = seg.SecondaryOp;
  else return false;
  const bool lowerBound = seg.PrimaryOp == zrcoEqual || IsLowerOp(seg.PrimaryOp) || secondUsed;
  if (op != zrcoEqual && !IsLowerOp(op) && !lowerBound) return false;
  if (arg.Op != op || !arg.SameCase || !FitsIntegerKey(v.Int, kr.Table->FieldType(seg.Field))) return false;
  const auto* factor = static_cast<const TzrSqlCondFactor*>(arg.Factor);
  auto* c = factor ? dynamic_cast<TzrSqlCPSimple*>(factor->Predicate.get()) : nullptr;
  if (!c || factor->Negated || !factor->Repeatable || c->Quantified || !IsComparison(c->Operator) || !c->Left ||
      !c->Right)
    return false;
  TzrSqlFieldProxy* field = table.FieldProxy(seg.Field);
  TzrSqlFieldRef* left = zrSqlLoneColumnRef(*c->Left);
  TzrSqlFieldRef* right = zrSqlLoneColumnRef(*c->Right);
  return (left && left->GetResolvedField() == field && arg.Arg == c->Right.get()) ||
         (right && right->GetResolvedField() == field && arg.Arg == c->Left.get());
}

}  // namespace

TzrSqlRowBuilder::TzrSqlRowBuilder(TzrSqlBlock* block, TzrSqlEvalContext& context, TzrSqlCondExp* condition)
    : block_(block), ctx_(context), condition_(condition) {}

void TzrSqlRowBuilder::RowFound() {
  // A combination an earlier OR term produced is not produced again.
  if (termRows_ && !firstTerm_ && termRows_->ContainsCurrent()) return;
  (*onRow_)();
  if (termRows_ && !lastTerm_) termRows_->AddCurrent();
  if (leftMatched_ && !ranges_[0]->NullRow()) leftMatched_->AddCurrent();
  if (rightMatched_ && !ranges_[1]->NullRow()) rightMatched_->AddCurrent();
}

void TzrSqlRowBuilder::PlainLevel(int level) {
  TzrSqlTableProxy& t = ranges_[static_cast<size_t>(level)]->Table();
  for (bool ok = t.First(); ok; ok = t.Next()) {
    Count();
    if (level > 0) {
      if (!condition_ || condition_->EvaluateAtLevel(level, ctx_)) PlainLevel(level - 1);
    } else if (!condition_ || condition_->Accepts(ctx_)) {
      RowFound();
    }
  }
}

void TzrSqlRowBuilder::WriteUnmatched(int range, TzrNRecordHash& matched) {
  TzrSqlRowSource& s = *ranges_[static_cast<size_t>(range)];
  s.ClearNullRow();
  for (bool ok = s.Table().First(); ok; ok = s.Table().Next()) {
    Count();
    if (!matched.ContainsCurrent()) (*onRow_)();
  }
}

// Whether the outside-in order may replace the index choice's order of a
// term: three or more tables of which two or more are read whole, or an
// inner join of two tables one of which is read whole (when both are
// keyable, the index choice keys the one with the better index, which may
// leave the table with a filter of its own read whole outermost). Outer
// joins keep the index choice's order.
bool TzrSqlRowBuilder::MayReorder(const TzrSqlKeyRangeList& list) const {
  if (ranges_.size() >= 3) return CountUnkeyed(list) >= 2;
  return ranges_.size() == 2 && kind_ == kNone && CountUnkeyed(list) >= 1;
}

// The optimised path's state: a key view per range, the plan of every OR
// term, and the bookkeeping of the loop that runs them. Made by the first
// run; a builder that keeps its plan runs it again.
struct TzrSqlRowBuilder::Pass {
  std::vector<int> levelOf;                     // the level each range has in the running term
  std::vector<std::unordered_set<int64_t>> seen;  // rows an IN range read already
  std::vector<std::vector<const TzrSqlCondFactor*>> implied;  // per range: its factors its key range holds
  std::vector<uint8_t> inRange;                  // whether each range reads an IN list (not a bit vector: read per row)
  TzrSqlCondTerm* term = nullptr;
  const TzrSqlKeyRangeList* list = nullptr;
  std::vector<size_t> rangeAt;  // the range of each level of the running term
  std::vector<std::unique_ptr<TzrSqlTableKeys>> keys;
  std::vector<std::unique_ptr<TzrSqlTermPlan>> plans;
  bool usesKeys = false;
  bool ranOnce = false;  // the terms' levels are assigned; they stay so for later runs
};

TzrSqlRowBuilder::~TzrSqlRowBuilder() = default;

bool TzrSqlRowBuilder::Optimised(const std::function<void()>&) {
  // Under "#L" the plan is made and traced every run.
  if (!(keepPlan_ && pass_ && !(block_ && block_->Logging()))) pass_ = Plan();
  if (!pass_->usesKeys) return false;
  if (block_) block_->Log("Was optimized");
  usedKeys_ = true;
  RunPlan(*pass_);
  return true;
}

std::unique_ptr<TzrSqlRowBuilder::Pass> TzrSqlRowBuilder::Plan() {
  const size_t n = ranges_.size();
  auto pass = std::make_unique<Pass>();
  Pass* p = pass.get();
  p->levelOf.assign(n, 0);
  p->seen.resize(n);
  p->inRange.assign(n, false);
  p->implied.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<const TzrSqlCondFactor*>* implied = &p->implied[i];
    p->keys.push_back(std::make_unique<TzrSqlTableKeys>(ranges_[i]->Table(), [this, p, i, implied] {
      Count();
      // IN ranges may overlap (repeated or near-equal members): a row is read once.
      if (p->inRange[i] && !p->seen[i].insert(ranges_[i]->GetRecordRef()).second) return;
      const int level = p->levelOf[i];
      const int top = static_cast<int>(p->rangeAt.size()) - 1;
      if (p->term->EvaluateEnteringLevel(level, top, ctx_, implied->empty() ? nullptr : implied) != TzrSqlTruth::True)
        return;
      if (level > 0)
        ScanLevel(*p, level - 1);
      else
        RowFound();
    }));
  }
  auto& keys = p->keys;
  std::vector<TzrSqlKeyTableBinding> bindings;
  std::vector<TzrSqlKeyRange> krs;
  for (size_t i = 0; i < n; ++i) {
    bindings.push_back({keys[i].get(), ranges_[i]->Qualifier()});
    TzrSqlKeyRange r;
    r.Table = keys[i].get();
    if (n == 2 && ((i == 0 && (kind_ == kLeft || kind_ == kFull)) || (i == 1 && (kind_ == kRight || kind_ == kFull)))) {
      r.Preserved = true;
      r.Partner = keys[1 - i].get();
    }
    krs.push_back(r);
  }
  TzrSqlTrace trace;
  trace.On = (block_ && block_->Logging());
  bool usesKeys = false;
  std::vector<std::unique_ptr<TzrSqlTermPlan>>& plans = p->plans;
  try {
    plans = zrSqlOptimizeCondition(*condition_, bindings, krs, usesKeys, trace);
  } catch (...) {
    for (const std::string& line : trace.Lines) block_->Log(line);
    throw;
  }
  for (const std::string& line : trace.Lines) block_->Log(line);
  // Without a key the plain loop reads the tables in FROM order, the last
  // outermost, so that is the order the outside-in one must beat; a star
  // join listing its centre first would otherwise multiply the rows of every
  // table around it. The plain loop reads a condition of several OR terms in
  // one pass where a plan reads the tables once per term, so without a key
  // only a condition of one term is reordered, and only when that saves at
  // least half the reads.
  const bool keyed = usesKeys;
  for (auto& plan : plans) {
    if (!MayReorder(plan->List) || (!keyed && plans.size() != 1)) continue;
    TzrSqlKeyRangeList other = OutsideInOrder(krs, plan->Offers);
    const double reads = EstimatedReads(other, plan->Offers);
    const double planned = EstimatedReads(keyed ? plan->List : krs, plan->Offers);
    if (reads >= (keyed ? planned : planned / 2)) continue;
    plan->List = std::move(other);
    usesKeys = true;
    if (block_)
      block_->Log("Tables ordered from the outermost inward: " + OuterToInnerNames(plan->List) + " (" +
                  std::to_string(CountUnkeyed(plan->List)) + " read whole, about " + Grouped(reads) +
                  " records to read instead of " + Grouped(planned) + ")");
  }
  p->usesKeys = usesKeys;
  if (!usesKeys) return pass;
  for (auto& plan : plans)
    for (TzrSqlKeyRange& kr : plan->List) KeepSingleValuedSegments(kr);
  return pass;
}

void TzrSqlRowBuilder::ScanLevel(Pass& p, int level) {
  const size_t ri = p.rangeAt[static_cast<size_t>(level)];
  const TzrSqlKeyRange& kr = (*p.list)[static_cast<size_t>(level)];
  p.inRange[ri] = kr.HasRelation() && kr.Relation->Segments[0].PrimaryOp == zrcoIn;
  p.seen[ri].clear();
  // The factors this scan's key range holds exactly are not evaluated on its rows.
  std::vector<const TzrSqlCondFactor*>& implied = p.implied[ri];
  implied.clear();
  // The callbacks capture one pointer each, so that making them allocates nothing.
  struct Scan {
    const TzrSqlKeyRange& kr;
    TzrSqlTableProxy& table;
    std::vector<const TzrSqlCondFactor*>& implied;
    TzrSqlEvalContext& ctx;
  } scan{kr, ranges_[ri]->Table(), implied, ctx_};
  auto value = [s = &scan](const TzrSqlKeyOffer& arg) {
    TzrSqlVariant v = zrSqlKeyArgument(arg, s->ctx);
    if (ImpliedByRange(s->kr, arg, v, s->table)) s->implied.push_back(static_cast<const TzrSqlCondFactor*>(arg.Factor));
    return v;
  };
  auto members = [c = &ctx_](const TzrSqlKeyOffer& arg) { return zrSqlKeyListMembers(arg, *c); };
  zrSqlSetRangeAndScan(kr, *p.keys[ri], value, members);
}

void TzrSqlRowBuilder::RunPlan(Pass& p) {
  const size_t n = ranges_.size();
  auto& keys = p.keys;
  auto indexOf = [&](const TzrSqlKeyTable* t) {
    for (size_t i = 0; i < n; ++i)
      if (keys[i].get() == t) return i;
    throw EzrSqlError("Internal error: a planned range without its table");
  };
  // The tables go back to their natural order, unless the plan is kept:
  // its tables serve only its next run, which sets their keys again.
  struct Restore {
    std::vector<std::unique_ptr<TzrSqlTableKeys>>& keys;
    bool keep;
    ~Restore() {
      for (auto& k : keys) try {
          if (!keep) k->SetIndex(-1);
        } catch (...) {
        }
    }
  } restore{keys, keepPlan_};

  if (p.plans.size() >= 2) {
    termRows_ = std::make_unique<TzrNRecordHash>();
    for (TzrSqlRowSource* r : ranges_) termRows_->AddTable(r);
  }
  firstTerm_ = true;
  for (size_t t = 0; t < p.plans.size(); ++t) {
    lastTerm_ = t + 1 == p.plans.size();
    p.term = condition_->Terms[t].get();
    p.list = &p.plans[t]->List;
    p.rangeAt.clear();
    std::vector<std::string> names;
    for (const TzrSqlKeyRange& kr : *p.list) {
      const size_t ri = indexOf(kr.Table);
      p.levelOf[ri] = static_cast<int>(p.rangeAt.size());
      p.rangeAt.push_back(ri);
      if (!p.ranOnce) names.push_back(ranges_[ri]->Qualifier());
    }
    if (!p.ranOnce) p.term->AssignLevels(names);
    if (!p.rangeAt.empty()) ScanLevel(p, static_cast<int>(p.rangeAt.size()) - 1);
    firstTerm_ = false;
  }
  termRows_.reset();
  p.ranOnce = true;
}

void TzrSqlRowBuilder::Execute(bool useIndexes, JoinKind kind, const std::function<void()>& onRow,
                               int32_t& recordsRead) {
  read_ = 0;
  onRow_ = &onRow;
  kind_ = kind;
  useIndexes_ = useIndexes;
  usedKeys_ = false;
  firstTerm_ = lastTerm_ = true;
  termRows_.reset();
  leftMatched_.reset();
  rightMatched_.reset();
  for (TzrSqlRowSource* r : ranges_) r->ClearNullRow();
  if (kind != kNone && ranges_.size() != 2) throw EzrSqlError("Internal error: an outer join of other than two tables");
  const bool logging = block_ && block_->Logging();
  // Only the trace reads the time (a clock read for every run of a sub-query otherwise).
  const auto started = logging ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  double theoretical = 1;
  if (logging) {
    block_->Log("");
    block_->Log("Processing join");
    block_->Indent();
    for (TzrSqlRowSource* r : ranges_) {
      int64_t count = 0;
      if (r->Table().Cursor().GetRecordCountInternal(0, count) != 0) count = 0;
      theoretical *= static_cast<double>(count);
      block_->Log(r->Qualifier() + "Records in table:" + Grouped(static_cast<double>(count)));
    }
    block_->Outdent();
  }
  if (kind == kLeft || kind == kFull) {
    leftMatched_ = std::make_unique<TzrNRecordHash>();
    leftMatched_->AddTable(ranges_[0]);
  }
  if (kind == kRight || kind == kFull) {
    rightMatched_ = std::make_unique<TzrNRecordHash>();
    rightMatched_->AddTable(ranges_[1]);
  }
  try {
    if (ranges_.empty()) {
      // No tables: one combination, the empty one.
      if (!condition_ || condition_->Accepts(ctx_)) RowFound();
    } else {
      const bool optimised = useIndexes && condition_ && Optimised(onRow);
      if (!optimised) {
        if (block_) block_->Log("Was not optimized");
        if (condition_) {
          std::vector<std::string> names;
          for (TzrSqlRowSource* r : ranges_) names.push_back(r->Qualifier());
          condition_->AssignLevels(names);
        }
        // Whole tables are read in the order their records lie in.
        for (TzrSqlRowSource* r : ranges_) r->Table().Cursor().SwitchToIndexInternal(nullptr, -1, false);
        PlainLevel(static_cast<int>(ranges_.size()) - 1);
      }
    }
    // The rows of a preserved side that found no partner, once each.
    if (leftMatched_) {
      ranges_[1]->SetNullRow();
      WriteUnmatched(0, *leftMatched_);
    }
    if (rightMatched_) {
      ranges_[0]->SetNullRow();
      WriteUnmatched(1, *rightMatched_);
    }
  } catch (...) {
    termRows_.reset();
    leftMatched_.reset();
    rightMatched_.reset();
    recordsRead += read_;
    throw;
  }
  leftMatched_.reset();
  rightMatched_.reset();
  recordsRead += read_;
  if (logging) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    block_->Log("Theoretical max rows to read:" + Grouped(ranges_.empty() ? 0 : theoretical));
    block_->Log("Records read:" + Grouped(read_));
    block_->Log("Elapsed: " + std::to_string(ms));
    block_->Log("");
  }
}
