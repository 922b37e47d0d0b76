/*
 * Decides, for one condition term, in which order tables are nested and through which index range
 * each is read, and later turns that choice into key bounds and scans. zrSqlOptimizeTerm calls
 * zrSqlFindKeyRelations twice; each round there builds the best relation of each table still
 * unplaced, compares the tables and moves the winner into a list whose front is the innermost
 * table. Relations point into the term's offers, which must stay in place while the list is used.
 * At scan time zrSqlSetRangeAndScan fetches the argument values and has them converted to bounds.
 * Bounds may be wider than the condition, so a scan can meet rows the condition rejects.
 */
#include "zrsqlKeyRelations.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <limits>

namespace {
// Shared by all threads that plan. Relaxed order is enough because the total is a plain count and
// guards no other data.
std::atomic<int64_t> g_planSteps{0};
}  // namespace

void zrSqlCountPlanStep(int64_t steps) { g_planSteps.fetch_add(steps, std::memory_order_relaxed); }

int64_t TEST_zrSqlPlanSteps() { return g_planSteps.load(std::memory_order_relaxed); }

bool zrSqlUsableKeyOp(int op) {
  return op == zrcoEqual || op == zrcoLessOrEqual || op == zrcoLess || op == zrcoGreater ||
         op == zrcoGreaterOrEqual || op == zrcoStartsWith || op == zrcoIn;
}

namespace {

bool UsableOp(int op) { return zrSqlUsableKeyOp(op); }

bool IsEqualOp(int op) { return op == zrcoEqual || op == zrcoIn; }

// The table is indexed by the operator's number, so its order must follow the zrco constants up to
// zrcoNotIn. A number outside that range prints as "?".
const char* OpText(int op) {
  static const char* const kTexts[] = {"", "=", "<=", "<", ">", ">=", "<>", "%", "%%", "IN", "NOTIN"};
  return op >= 0 && op <= zrcoNotIn ? kTexts[op] : "?";
}

std::string Bool(bool b) { return b ? " TRUE" : " FALSE"; }

bool IsTextKey(TzrFieldType t) {
  return t == zrtChar || t == zrtWideChar || t == zrtShortString || t == zrtNullString || t == zrtWideString ||
         t == zrtBlobMemo;
}

}  // namespace

// Tells whether the order of the segment puts the rows an offer accepts next to each other. Case
// plays no part for keys that are not text, which serve anything but a prefix search. For text, a
// comparison that respects case needs a segment that does too, and one that ignores case needs an
// IgnoreCase segment and an equality, IN or prefix operator.
bool zrSqlSegmentServes(const TzrSqlIndexSegment& seg, const TzrSqlKeyTable& table, const TzrSqlKeyOffer& offer) {
  if (seg.OtherEngine) return false;
  if (!IsTextKey(table.FieldType(seg.Field))) return offer.Op != zrcoStartsWith;
  // A collation ranks byte-equal texts equal, so the texts it ranks equal
  // to a value form one key range holding every row "=" accepts; its order
  // between unequal texts, and between the prefixes of texts, is not the
  // comparison's.
  if (seg.LocaleOrder) return offer.SameCase && IsEqualOp(offer.Op);
  if (offer.SameCase) return !seg.IgnoreCase;
  return seg.IgnoreCase && (offer.Op == zrcoEqual || offer.Op == zrcoIn || offer.Op == zrcoStartsWith);
}

namespace {

// Compares the factor, not the offer: a.x = b.y may have given an offer to both tables, and once
// one of them has used it, it must not also position the other.
bool ListUsesFactor(const TzrSqlKeyRangeList& list, const void* factor) {
  return std::ranges::any_of(list, [&](const TzrSqlKeyRange& r) {
    return r.HasRelation() && r.Relation->Factor->Factor == factor;
  });
}

// Looks at both arguments of each segment in use, since either one makes the placed table wait for
// a row of the given table.
bool ListDependsOn(const TzrSqlKeyRangeList& list, const TzrSqlKeyTable* table) {
  for (const TzrSqlKeyRange& r : list) {
    if (!r.HasRelation()) continue;
    for (int s = 0; s < r.Relation->FieldCount; ++s) {
      const TzrSqlKeyRelation::Segment& seg = r.Relation->Segments[s];
      if ((seg.PrimaryArg && seg.PrimaryArg->ArgRefersTo(table)) ||
          (seg.SecondaryArg && seg.SecondaryArg->ArgRefersTo(table)))
        return true;
    }
  }
  return false;
}

void TraceList(const TzrSqlKeyRangeList& list, TzrSqlTrace& trace) {
  if (!trace.On) return;
  ++trace.Indent;
  for (const TzrSqlKeyRange& r : list) {
    trace.Line(r.Table->DisplayName());
    if (!r.HasRelation()) {
      trace.Line(" no relation");
      continue;
    }
    const TzrSqlKeyRelation& k = *r.Relation;
    trace.Line(" Relational expressions: " + std::to_string(k.FieldCount));
    for (int s = 0; s < k.FieldCount; ++s) {
      const TzrSqlKeyRelation::Segment& seg = k.Segments[s];
      std::string line = "  " + r.Table->FieldName(seg.Field) + " " + OpText(seg.PrimaryOp) + " " +
                         (seg.PrimaryArg ? seg.PrimaryArg->ArgText : std::string());
      if (seg.SecondaryOp != zrcoNone && seg.SecondaryArg)
        line += " and " + std::string(OpText(seg.SecondaryOp)) + " " + seg.SecondaryArg->ArgText;
      trace.Line(line);
    }
    trace.Line(" Native index #: " + std::to_string(k.IndexNo));
  }
  --trace.Indent;
}

// The best of the candidates a factor builds, one per index on its column.
void BuildCandidates(std::span<const TzrSqlKeyOffer> term, const TzrSqlKeyOffer& f, const TzrSqlKeyTable& table,
                     int32_t dependency, const TzrSqlKeyRangeList& list, std::optional<TzrSqlKeyRelation>& best,
                     TzrSqlTrace& trace) {
  for (const TzrSqlIndexInfo& x : table.Indexes()) {
    // A range can only start at the first segment, so an index that merely has the field further
    // back is no candidate.
    if (x.Segments.empty() || x.Segments[0].Field != f.Field || !zrSqlSegmentServes(x.Segments[0], table, f)) continue;
    TzrSqlKeyRelation c;
    c.Factor = &f;
    c.IndexNo = x.IndexNo;
    c.UniqueIndex = x.Unique;
    c.FieldCount = 1;
    c.KeyFieldCount = static_cast<int32_t>(x.Segments.size());
    c.Dependency = dependency;
    c.Segments[0] = {f.Field, f.Op, &f, zrcoNone, nullptr, x.Segments[0].Ascending};
    // Segments beyond kMaxSegments are left out of the relation, while KeyFieldCount still tells
    // the full length of the index.
    int32_t limit = std::min<int32_t>(c.KeyFieldCount, TzrSqlKeyRelation::kMaxSegments);
    if (f.Op == zrcoEqual) {
      // The equality chain: each further segment while "=" holds on it.
      for (int32_t k = 1; k < limit; ++k) {
        const TzrSqlIndexSegment& xs = x.Segments[static_cast<size_t>(k)];
        // With an index on (a, b, c) and a = 1, b = 2, c > 3, c < 9, the loop takes b, then c with
        // ">" as the primary operator, then "<" as the secondary one, and ends with FieldCount 3.
        const TzrSqlKeyOffer* g = zrSqlFindRelation(term, &f, xs.Field, &table, nullptr, list);
        // The first segment without a fitting offer ends the chain, as later ones can't narrow the
        // range past a gap. IN ends it too, because it needs one range per member and
        // zrSqlSetRangeAndScan expects it alone on the first segment.
        if (!g || g->Op == zrcoIn || !zrSqlSegmentServes(xs, table, *g)) break;
        TzrSqlKeyRelation::Segment& seg = c.Segments[k];
        seg = {xs.Field, g->Op, g, zrcoNone, nullptr, xs.Ascending};
        c.FieldCount = k + 1;
        if (g->Op == zrcoEqual) continue;
        // Passing g as the second exclusion keeps the search from returning the same offer again
        // as its own counterpart.
        const TzrSqlKeyOffer* g2 = zrSqlFindRelation(term, &f, xs.Field, &table, g, list);
        if (g2 && zrSqlSegmentServes(xs, table, *g2)) seg.SecondaryOp = g2->Op, seg.SecondaryArg = g2;
        break;
      }
    } else {
      // A first operator other than "=" stops the key at this segment, so all that can be added is
      // a second relation on the same field, as in x > 3 and x < 9.
      const TzrSqlKeyOffer* g2 = zrSqlFindRelation(term, &f, f.Field, &table, nullptr, list);
      if (g2 && zrSqlSegmentServes(x.Segments[0], table, *g2))
        c.Segments[0].SecondaryOp = g2->Op, c.Segments[0].SecondaryArg = g2;
    }
    if (trace.On) {  // the texts are only built for the trace
      trace.Line("Relation field count: " + std::to_string(c.FieldCount));
      trace.Line("Candidate index #" + std::to_string(c.IndexNo));
    }
    // The first candidate is taken as it is. A later one must win the comparison, so among equals
    // the index listed first stays.
    if (!best) {
      trace.Line("Initial key relation");
      best = c;
    } else if (zrSqlCompareKeyRelations(c, *best, trace)) {
      trace.Line("New best key relation");
      best = c;
    }
  }
}

}  // namespace

bool TzrSqlKeyOffer::ArgRefersTo(const TzrSqlKeyTable* t) const {
  return std::ranges::find(ArgTables, t) != ArgTables.end();
}

// Only the last segment in use decides, as those before it hold "=" by construction: a = 1, b = 2
// is an equality, a = 1, b > 2 is not. FieldCount must be at least 1.
bool TzrSqlKeyRelation::IsEquality() const { return IsEqualOp(Segments[FieldCount - 1].PrimaryOp); }

bool TzrSqlKeyRelation::IsClosed() const {
  return IsEquality() || Segments[FieldCount - 1].SecondaryOp != zrcoNone;
}

// Counts the leading segments with "=" or IN: a = 1, b = 2, c > 3 gives 2.
int32_t TzrSqlKeyRelation::EqualDepth() const {
  int32_t d = 0;
  while (d < FieldCount && IsEqualOp(Segments[d].PrimaryOp)) ++d;
  return d;
}

void TzrSqlKeyRelation::ClearSecondary() {
  for (Segment& s : Segments) s.SecondaryOp = zrcoNone, s.SecondaryArg = nullptr;
}

// Drops the text when tracing is off, but the caller has built it by then, which is why callers
// with costly texts test On themselves.
void TzrSqlTrace::Line(const std::string& text) {
  if (On) Lines.push_back(std::string(static_cast<size_t>(Indent), ' ') + text);
}

// Returns the first offer in term order that fits, or null. It serves the additional segments and
// secondary operators; the leading offer is chosen in zrSqlFindKeyRelations.
const TzrSqlKeyOffer* zrSqlFindRelation(std::span<const TzrSqlKeyOffer> term, const TzrSqlKeyOffer* excluded1,
                                        int32_t field, const TzrSqlKeyTable* table,
                                        const TzrSqlKeyOffer* excluded2, const TzrSqlKeyRangeList& list) {
  for (const TzrSqlKeyOffer& g : term) {
    if (&g == excluded1 || &g == excluded2 || g.Table != table || g.Field != field || !UsableOp(g.Op)) continue;
    if (ListUsesFactor(list, g.Factor)) continue;
    // Where a table goes in the list is decided by the leading offer's argument alone. An extra
    // argument that reads a placed table could end up outside that table, before its row is known,
    // so it is refused.
    if (std::ranges::any_of(list, [&](const TzrSqlKeyRange& r) { return g.ArgRefersTo(r.Table); })) continue;
    return &g;
  }
  return nullptr;
}

// Returns true when n should replace o. The criteria run from strongest to weakest and the first
// difference decides; a full tie keeps o. What decide adds after the reason is trace text without
// influence on the result.
bool zrSqlCompareKeyRelations(const TzrSqlKeyRelation& n, const TzrSqlKeyRelation& o, TzrSqlTrace& trace) {
  auto decide = [&](bool newWins, const char* why) {
    trace.Line(why);
    if (!newWins) return false;
    if (n.IsEquality() && !o.IsEquality()) {
      trace.Line("New key is unique");
    } else if (n.IsClosed()) {
      if (!o.IsClosed()) trace.Line("New key is a closed interval");
      else if (o.EqualDepth() < n.EqualDepth()) trace.Line("New key has more equal segments");
      else if (o.Depth() < n.Depth()) trace.Line("New key has more segments");
    } else if (n.UniqueIndex && !o.UniqueIndex) {
      trace.Line("New key is unique");
    }
    return true;
  };
  if (n.IsClosed() && o.IsClosed()) {
    // Equal segments count before total depth: a = 1, b = 2 (equal depth 2) beats a = 1, b > 2, b
    // < 9 (equal depth 1), though both are two deep.
    if (n.EqualDepth() != o.EqualDepth())
      return decide(n.EqualDepth() > o.EqualDepth(),
                    n.EqualDepth() > o.EqualDepth() ? "new has deeper equal depth" : "old has deeper equal depth");
    if (n.Depth() != o.Depth())
      return decide(n.Depth() > o.Depth(), n.Depth() > o.Depth() ? "new is deeper" : "old is deeper");
  } else if (n.IsClosed() != o.IsClosed()) {
    return decide(n.IsClosed(), n.IsClosed() ? "new is closed" : "old is closed");
  }
  if (n.IsEquality() != o.IsEquality())
    return decide(n.IsEquality(), n.IsEquality() ? "new is unique value" : "new is not unique value but best is");
  // A NULL constant is not counted as a literal, so a constant with a value is preferred to it.
  auto literal = [](const TzrSqlKeyRelation& r) {
    return r.Segments[0].PrimaryArg->ArgConstant && !r.Segments[0].PrimaryArg->ArgNull;
  };
  if (literal(n) != literal(o)) return decide(literal(n), literal(n) ? "new is literal" : "old is literal");
  if (n.UniqueIndex != o.UniqueIndex)
    return decide(n.UniqueIndex, n.UniqueIndex ? "new is unique relation key" : "old is unique relation key");
  // Reached when both or neither are literals, so a difference here means a NULL constant against
  // an argument that is not constant.
  bool nc = n.Segments[0].PrimaryArg->ArgConstant, oc = o.Segments[0].PrimaryArg->ArgConstant;
  if (nc != oc) return decide(nc, nc ? "new is literal" : "old is literal");
  trace.Line("relations have similar properties");
  return false;
}

// Returns true when r1 should be placed before r2. Both must hold a relation, as it is
// dereferenced without a test; a null r2 means nothing has been chosen yet.
bool zrSqlCompareRanges(const TzrSqlKeyRange& r1, const TzrSqlKeyRange* r2, TzrSqlTrace& trace) {
  if (!r2) {
    trace.Line("no previous relation");
    return true;
  }
  trace.Line("Comparing relations");
  int n = 1;
  for (const TzrSqlKeyRange* r : {&r1, r2}) {
    trace.Line("Relation " + std::to_string(n++) + ":");
    const TzrSqlKeyRelation& k = *r->Relation;
    trace.Line(" Table name: " + r->Table->DisplayName());
    trace.Line(" Is unique?:" + Bool(k.IsEquality()));
    trace.Line(" Is closed segment?:" + Bool(k.IsClosed()));
    trace.Line(" Equal key depth: " + std::to_string(k.EqualDepth()));
    trace.Line(" Key depth: " + std::to_string(k.Depth()));
    trace.Line(" Relation key is unique?:" + Bool(k.UniqueIndex));
    trace.Line(" Record count: " + std::to_string(r->Table->RecordCount()));
    trace.Line(" Expression: " + (k.Factor ? k.Factor->Text : std::string()));
  }
  const TzrSqlKeyRelation &a = *r1.Relation, &b = *r2->Relation;
  auto say = [&](bool first, const char* why) {
    trace.Line(std::string(first ? "1" : "2") + " is better, " + why);
    return first;
  };
  if (a.IsEquality() != b.IsEquality()) return say(a.IsEquality(), "unique value");
  int64_t c1 = r1.Table->RecordCount(), c2 = r2->Table->RecordCount();
  if (a.IsClosed() && b.IsClosed()) {
    // For closed ranges, size comes first once it differs by more than a factor of two, so that
    // the big table gets its index: 1000 rows beat 400 whatever the depths, while 1000 against 600
    // goes on to compare depth.
    if (c1 > 2 * c2) return say(true, "more rows");
    if (c2 > 2 * c1) return say(false, "more rows");
    if (a.EqualDepth() != b.EqualDepth()) return say(a.EqualDepth() > b.EqualDepth(), "deeper equal key");
    if (a.Depth() != b.Depth()) return say(a.Depth() > b.Depth(), "deeper key");
  } else if (a.IsClosed() != b.IsClosed()) {
    return say(a.IsClosed(), "closed segment");
  }
  if (a.UniqueIndex != b.UniqueIndex) return say(a.UniqueIndex, "unique relation key");
  // Equal record counts answer false, so the table found earlier stays the best.
  return say(c2 < c1, "more rows");
}

// Places one table per round until no table is eligible, and returns whether it placed any. A
// placement uses up a factor and changes the dependencies of the rest, so relations and counts are
// rebuilt from scratch each round. Pass 0 takes tables with exactly one usable offer, before the
// tables with a choice in pass 1 can use up that factor.
bool zrSqlFindKeyRelations(std::vector<TzrSqlKeyRange>& candidates, std::span<const TzrSqlKeyOffer> term, int pass,
                           TzrSqlKeyRangeList& list, TzrSqlTrace& trace) {
  bool placedAny = false;
  for (;;) {
    zrSqlCountPlanStep(static_cast<int64_t>(candidates.size()));  // one look at every table left per placement
    for (TzrSqlKeyRange& r : candidates) {
      r.RelationCount = 0;
      if (trace.On) trace.Line("Looking for relations on " + r.Table->DisplayName());
      ++trace.Indent;
      std::optional<TzrSqlKeyRelation> best;
      if (r.Table->Indexes().empty()) trace.Line("table has no indices");
      for (const TzrSqlKeyOffer& f : term) {
        if (r.Table->Indexes().empty()) break;
        if (f.Table != r.Table || !UsableOp(f.Op) || ListUsesFactor(list, f.Factor)) continue;
        // The preserved side of an outer join must deliver its rows without a match too.
        // Positioning it by values of its partner would skip just those rows.
        if (r.Preserved && r.Partner && f.ArgRefersTo(r.Partner)) {
          trace.Line(f.Text + " is a relation to the table " + r.Partner->DisplayName());
          trace.Line("but using would violate the outer join, so we can't use it. Skipped.");
          continue;
        }
        if (trace.On) trace.Line("Checking dependencies on deeper tables for :" + f.ArgText);
        int32_t dependency = -1;
        // Searching from the back finds the outermost placed table the argument reads. What
        // matters later is whether there is one at all, since that decides at which end of the
        // list the table goes.
        for (int32_t i = static_cast<int32_t>(list.size()) - 1; i >= 0; --i)
          if (f.ArgRefersTo(list[static_cast<size_t>(i)].Table)) {
            dependency = i;
            break;
          }
        if (dependency >= 0) {
          if (trace.On)
            trace.Line("Deeper dependency found: " + list[static_cast<size_t>(dependency)].Table->DisplayName());
          // With a dependency the table would go innermost, but a placed table that takes its
          // argument from it needs it further out. Both can't hold, so the offer is passed over.
          if (ListDependsOn(list, r.Table)) {
            trace.Line("Can't use this - something else depends on it");
            continue;
          }
        } else {
          if (trace.On) trace.Line("No deeper dependency found on " + f.ArgText);
        }
        if (trace.On) {
          trace.Line("Relation found:");
          trace.Line("Column: " + r.Table->FieldName(f.Field));
          trace.Line("Is same case?:" + Bool(f.SameCase));
          trace.Line(std::string("Operator: ") + OpText(f.Op));
          trace.Line("Argument expression: " + f.ArgText);
          trace.Line("Looking for indexes on that column...");
        }
        size_t servingBefore = 0;
        // The test matches the one in BuildCandidates, so a count above zero means that at least
        // one candidate is built and best is set.
        for (const TzrSqlIndexInfo& x : r.Table->Indexes())
          if (!x.Segments.empty() && x.Segments[0].Field == f.Field && zrSqlSegmentServes(x.Segments[0], *r.Table, f))
            ++servingBefore;
        if (servingBefore == 0) {
          trace.Line("none found");
          continue;
        }
        if (trace.On) trace.Line(std::to_string(servingBefore) + " Index found");
        BuildCandidates(term, f, *r.Table, dependency, list, best, trace);
        // Counts offers, not indexes: one offer served by three indexes adds 1, so pass 0 still
        // accepts the table.
        ++r.RelationCount;
      }
      --trace.Indent;
      if (best) r.Relation = best;
      else r.Relation.reset();
    }

    trace.Line("Comparing key relations (if any)");
    TzrSqlKeyRange* b = nullptr;
    for (TzrSqlKeyRange& r : candidates) {
      bool eligible = pass == 0 ? r.RelationCount == 1 : r.RelationCount > 0;
      if (!eligible || !r.HasRelation()) continue;
      trace.Line(r.Table->DisplayName() + ") number of relations: " + std::to_string(r.RelationCount));
      if (zrSqlCompareRanges(r, b, trace)) b = &r;
    }
    if (!b || !b->HasRelation()) return placedAny;

    trace.Line("Best relation: " + b->Table->DisplayName());
    // The range is moved out before erase shifts the later elements down; b must not be used after
    // that.
    TzrSqlKeyRange placed = std::move(*b);
    candidates.erase(candidates.begin() + (b - candidates.data()));
    // Without a dependency the table goes outside those already placed; with one it goes
    // innermost, after the rows it reads. If a is placed by a.id = 5 and then b by b.ref = a.id,
    // the list is b, a.
    if (placed.Relation->Dependency == -1) list.push_back(std::move(placed));
    else list.insert(list.begin(), std::move(placed));
    for (TzrSqlKeyRange& r : candidates)
      if (r.Relation) r.Relation->Factor = nullptr;
    trace.Line("Ordered list so far(inner to outer):");
    TraceList(list, trace);
    placedAny = true;
  }
}

// Works on a copy of ranges with earlier results cleared, so the caller can reuse them for the
// next term. Each table comes back exactly once, with or without a relation.
TzrSqlKeyRangeList zrSqlOptimizeTerm(const std::vector<TzrSqlKeyRange>& ranges, std::span<const TzrSqlKeyOffer> term,
                                     bool& usesKeys, TzrSqlTrace& trace) {
  TzrSqlKeyRangeList list;
  std::vector<TzrSqlKeyRange> candidates = ranges;
  for (TzrSqlKeyRange& r : candidates) r.Relation.reset(), r.RelationCount = 0;
  trace.Line("Looking for relations with exactly one possible index solution");
  usesKeys = zrSqlFindKeyRelations(candidates, term, 0, list, trace);
  trace.Line("Ordered list (inner to outer):");
  TraceList(list, trace);
  trace.Line("Looking for relations with more than one possible index solution");
  // The call stands left of || so that the second pass runs even when the first has already placed
  // a table.
  usesKeys = zrSqlFindKeyRelations(candidates, term, 1, list, trace) || usesKeys;
  trace.Line("Ordered list (inner to outer):");
  TraceList(list, trace);
  // The tables left: the first of them ends up outermost.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    // These tables have no usable key and are read in full. They go outside the placed ones, so
    // that relations whose arguments read them find a current row.
    it->Relation.reset();
    list.push_back(std::move(*it));
  }
  candidates.clear();
  trace.Line("Ordered list of tables (inner to outer):");
  TraceList(list, trace);
  return list;
}

// --- Key bounds ---------------------------------------------------------------------

namespace {

// Gives the value range of an integer key type, or false with lo and hi untouched for other types.
bool IntegerKey(TzrFieldType t, long double& lo, long double& hi) {
  switch (t) {
    case zrtByte: lo = 0, hi = 255; return true;
    case zrtWord16: lo = 0, hi = 65535; return true;
    case zrtWord32:
    case zrtAutoInc: lo = 0, hi = 4294967295.0L; return true;
    case zrtInt8: lo = -128, hi = 127; return true;
    case zrtInt16: lo = -32768, hi = 32767; return true;
    case zrtInt32: lo = -2147483648.0L, hi = 2147483647.0L; return true;
    case zrtInt64:
      lo = static_cast<long double>(std::numeric_limits<int64_t>::min());
      hi = static_cast<long double>(std::numeric_limits<int64_t>::max());
      return true;
    default: return false;
  }
}

bool FloatKey(TzrFieldType t) { return t == zrtSingle || t == zrtDouble || t == zrtExtended; }
bool DateKey(TzrFieldType t) { return t == zrtDate || t == zrtTime || t == zrtDateTime; }

long double ValueOf(const TzrSqlVariant& v) {
  if (v.IsInteger() || v.Kind == TzrSqlKind::Boolean) return static_cast<long double>(v.Int);
  if (v.Kind == TzrSqlKind::Currency) return static_cast<long double>(v.Int) / 10000.0L;
  return v.AsDouble();
}

bool Numeric(const TzrSqlVariant& v) {
  return v.IsNumeric() || v.Kind == TzrSqlKind::Boolean || v.Kind == TzrSqlKind::DateTime;
}

// x in the key's type, rounded down (toward lower values) or up, clamped to
// the type's range. exact turns false when the value moved.
TzrSqlVariant Outward(const TzrSqlVariant& v, long double x, TzrFieldType t, bool up, bool& exact) {
  long double lo, hi;
  if (IntegerKey(t, lo, hi)) {
    if (v.IsInteger() && v.Kind != TzrSqlKind::Currency && x == static_cast<long double>(v.Int) && x >= lo && x <= hi)
      return TzrSqlVariant::Integer(v.Int);
    // For 2.5 this gives 2 downward and 3 upward, and exact turns false. Clamping counts as a move
    // as well: 300 on a byte key becomes 255.
    long double r = std::isnan(x) ? x : (up ? std::ceil(x) : std::floor(x));
    if (std::isnan(r)) return v;
    if (r != x) exact = false;
    if (r < lo) r = lo, exact = false;
    if (r > hi) r = hi, exact = false;
    return TzrSqlVariant::Integer(static_cast<int64_t>(r));
  }
  if (t == zrtCurrency) {
    if (v.Kind == TzrSqlKind::Currency && x == ValueOf(v)) return v;
    // Currency is counted in ten-thousandths: 1.23456 becomes 12345.6, and so 12345 downward or
    // 12346 upward.
    long double scaled = x * 10000.0L, r = up ? std::ceil(scaled) : std::floor(scaled);
    if (std::isnan(r)) return v;
    if (r != scaled) exact = false;
    r = std::clamp(r, static_cast<long double>(std::numeric_limits<int64_t>::min()),
                   static_cast<long double>(std::numeric_limits<int64_t>::max()));
    return TzrSqlVariant::Currency(static_cast<int64_t>(r));
  }
  if (t == zrtSingle) {
    long double m = std::numeric_limits<float>::max();
    float f = static_cast<float>(std::clamp(x, -m, m));
    // The conversion to float rounds to the nearest value, which may lie on the inner side of x.
    // One step outward keeps the bound from cutting off matching rows.
    if (up && static_cast<long double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    if (!up && static_cast<long double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    if (static_cast<long double>(f) != x) exact = false;
    return TzrSqlVariant::Single(f);
  }
  if (FloatKey(t) || DateKey(t)) {
    double d = static_cast<double>(x);
    if (up && static_cast<long double>(d) < x) d = std::nextafter(d, std::numeric_limits<double>::infinity());
    if (!up && static_cast<long double>(d) > x) d = std::nextafter(d, -std::numeric_limits<double>::infinity());
    if (static_cast<long double>(d) != x) exact = false;
    return DateKey(t) ? TzrSqlVariant::DateTime(d) : TzrSqlVariant::Float(d);
  }
  return v;
}

// The lowest and highest key values "=" v accepts on a key of type t.
void EqualSpan(const TzrSqlVariant& v, TzrFieldType t, TzrSqlVariant& low, TzrSqlVariant& high, bool& exact) {
  // Nulls and texts are not rounded: the value is both ends of its span and exact stays as it was.
  if (v.IsNull() || !Numeric(v)) {
    low = high = v;
    return;
  }
  // An integer within an integer key's range is its own span (as Outward
  // answers it on both sides), without the long double steps.
  if (long double lo = 0, hi = 0; v.IsInteger() && v.Kind != TzrSqlKind::Currency && IntegerKey(t, lo, hi) &&
                                  static_cast<long double>(v.Int) >= lo && static_cast<long double>(v.Int) <= hi) {
    low = high = TzrSqlVariant::Integer(v.Int);
    return;
  }
  long double x = ValueOf(v), tol = 0;
  if (FloatKey(t)) tol = kzrSqlNumericTolerance;
  if (DateKey(t)) tol = kzrSqlDateTimeTolerance;
  // A tolerance makes the span wider than one value even when the value itself fits the type, so
  // the caller must not go on with later segments.
  if (tol > 0) exact = false;
  if (DateKey(t)) {  // along the time line, which the stored values follow
    const auto d = static_cast<double>(x), span = static_cast<double>(tol);
    low = TzrSqlVariant::DateTime(zrSqlShiftDateTime(d, -span));
    high = TzrSqlVariant::DateTime(zrSqlShiftDateTime(d, span));
    return;
  }
  // On an integer key 2.5 gives the span 2 to 3. No row there equals 2.5, but the range leaves
  // that for the condition to find.
  low = Outward(v, x - tol, t, false, exact);
  high = Outward(v, x + tol, t, true, exact);
}

// One end of a range; as long as Set is false, that end is open.
struct Side {
  bool Set = false;
  TzrSqlVariant Value;
  bool Inclusive = true;
};

bool UpperOp(int op) { return op == zrcoLess || op == zrcoLessOrEqual; }
bool LowerOp(int op) { return op == zrcoGreater || op == zrcoGreaterOrEqual; }

Side BoundSide(int op, const TzrSqlVariant& v, TzrFieldType t) {
  Side s;
  s.Set = true;
  s.Inclusive = op == zrcoLessOrEqual || op == zrcoGreaterOrEqual;
  if (v.IsNull() || !Numeric(v)) {
    s.Value = v;
    return s;
  }
  bool exact = true;
  s.Value = Outward(v, ValueOf(v), t, UpperOp(op), exact);
  // A moved value has to be included. "< 300" on a byte key is clamped to 255, and leaving 255 out
  // would lose rows that match.
  if (!exact) s.Inclusive = true;
  return s;
}

}  // namespace

// Low and High are meant in key order, not value order, so they change places on descending
// segments. primary, secondary and keyTypes are parallel to the segments of the relation.
TzrSqlKeyBounds zrSqlKeyBounds(const TzrSqlKeyRelation& r, std::span<const TzrSqlVariant> primary,
                               std::span<const TzrSqlVariant> secondary, std::span<const TzrFieldType> keyTypes) {
  int32_t n = r.FieldCount;
  assert(n >= 1 && primary.size() >= static_cast<size_t>(n) && keyTypes.size() >= static_cast<size_t>(n));
  TzrSqlKeyBounds b;
  // The equality prefix; a value that must widen ends the key there, as a
  // closed range on that segment.
  for (int32_t s = 0; s < n - 1; ++s) {
    assert(r.Segments[s].PrimaryOp == zrcoEqual);
    TzrSqlVariant lo, hi;
    bool exact = true;
    EqualSpan(primary[static_cast<size_t>(s)], keyTypes[static_cast<size_t>(s)], lo, hi, exact);
    if (!r.Segments[s].Ascending) std::swap(lo, hi);  // a descending key starts at the larger value
    b.Low.push_back(lo);
    b.High.push_back(hi);
    // Between two different values of this segment the later ones can hold anything, so bounds on
    // them would narrow the range at its edges at most.
    if (!exact) {
      b.LowCount = b.HighCount = s + 1;
      return b;
    }
  }
  const TzrSqlKeyRelation::Segment& last = r.Segments[n - 1];
  const TzrSqlVariant& p = primary[static_cast<size_t>(n - 1)];
  TzrFieldType t = keyTypes[static_cast<size_t>(n - 1)];
  if (last.PrimaryOp == zrcoEqual) {
    TzrSqlVariant lo, hi;
    bool exact = true;
    EqualSpan(p, t, lo, hi, exact);
    if (!last.Ascending) std::swap(lo, hi);
    b.Low.push_back(lo), b.High.push_back(hi);
    b.LowCount = b.HighCount = n;
    return b;
  }
  if (last.PrimaryOp == zrcoStartsWith) {
    // The counts cover just the whole segments ahead of the prefix, and PartialLength marks the
    // prefix itself. For a = 1 and b starting with "Smi" the counts are 1 and PartialLength is 3.
    b.Low.push_back(p), b.High.push_back(p);
    b.LowCount = b.HighCount = n - 1;
    b.PartialLength = static_cast<int32_t>(p.AsString().size());
    return b;
  }
  assert(UpperOp(last.PrimaryOp) || LowerOp(last.PrimaryOp));
  Side lower, upper;
  (UpperOp(last.PrimaryOp) ? upper : lower) = BoundSide(last.PrimaryOp, p, t);
  int sop = last.SecondaryOp;
  // The second operator is used when it bounds the opposite side: x > 3 with x < 9 gives both
  // ends, while x > 3 with x > 5 keeps the primary bound alone.
  if (secondary.size() >= static_cast<size_t>(n) &&
      ((UpperOp(last.PrimaryOp) && LowerOp(sop)) || (LowerOp(last.PrimaryOp) && UpperOp(sop))))
    (UpperOp(sop) ? upper : lower) = BoundSide(sop, secondary[static_cast<size_t>(n - 1)], t);
  const Side& lowSide = last.Ascending ? lower : upper;
  const Side& highSide = last.Ascending ? upper : lower;
  // An open side gets an empty value as a placeholder that its count leaves out. For a = 1, b > 3
  // on ascending integer keys, Low is (1, 3) with count 2, exclusive, and High has count 1,
  // inclusive, so the range ends with the last key where a is 1.
  b.Low.push_back(lowSide.Set ? lowSide.Value : TzrSqlVariant());
  b.High.push_back(highSide.Set ? highSide.Value : TzrSqlVariant());
  b.LowCount = lowSide.Set ? n : n - 1;
  b.HighCount = highSide.Set ? n : n - 1;
  b.LowInclusive = !lowSide.Set || lowSide.Inclusive;
  b.HighInclusive = !highSide.Set || highSide.Inclusive;
  return b;
}

std::vector<TzrSqlKeyBounds> zrSqlInKeyBounds(std::span<const TzrSqlVariant> members, TzrFieldType keyType,
                                              bool ascending) {
  std::vector<TzrSqlKeyBounds> out;
  for (const TzrSqlVariant& m : members) {
    // "=" with NULL is never true, so such a member needs no range. Members are neither sorted nor
    // merged here: two equal ones give two ranges over the same rows.
    if (m.IsNull()) continue;
    TzrSqlKeyBounds b;
    TzrSqlVariant lo, hi;
    bool exact = true;
    EqualSpan(m, keyType, lo, hi, exact);
    if (!ascending) std::swap(lo, hi);
    b.Low = {lo}, b.High = {hi};
    b.LowCount = b.HighCount = 1;
    out.push_back(std::move(b));
  }
  return out;
}

// Opens one table of the list for the current rows of the tables outside it. The arguments are
// asked for anew on each call, because a join argument changes with those rows.
void zrSqlSetRangeAndScan(const TzrSqlKeyRange& range, TzrSqlKeyView& view, const TzrSqlKeyArgValue& value,
                          const TzrSqlKeyListValues& members) {
  if (!range.HasRelation()) {
    view.SetIndex(-1);
    view.Scan();
    return;
  }
  const TzrSqlKeyRelation& r = *range.Relation;
  // The view numbers indexes one lower than the relation does, and -1 stands for no index, as
  // above.
  view.SetIndex(r.IndexNo - 1);
  if (r.Segments[0].PrimaryOp == zrcoIn) {
    assert(r.FieldCount == 1 && r.Segments[0].PrimaryArg && r.Segments[0].PrimaryArg->ArgList);
    std::vector<TzrSqlVariant> list = members(*r.Segments[0].PrimaryArg);
    // Each member gets its own range and scan. An empty list, or one of nulls, scans nothing,
    // which is right as IN accepts no row then.
    for (const TzrSqlKeyBounds& b :
         zrSqlInKeyBounds(list, range.Table->FieldType(r.Segments[0].Field), r.Segments[0].Ascending)) {
      view.SetRange(b);
      view.Scan();
    }
    return;
  }
  std::vector<TzrSqlVariant> primary, secondary;
  std::vector<TzrFieldType> types;
  for (int32_t s = 0; s < r.FieldCount; ++s) {
    const TzrSqlKeyRelation::Segment& seg = r.Segments[s];
    assert(seg.PrimaryArg && !seg.PrimaryArg->ArgList);
    primary.push_back(value(*seg.PrimaryArg));
    // The empty value keeps secondary aligned with primary, so that both can be indexed by
    // segment.
    secondary.push_back(seg.SecondaryOp != zrcoNone && seg.SecondaryArg ? value(*seg.SecondaryArg)
                                                                         : TzrSqlVariant());
    types.push_back(range.Table->FieldType(seg.Field));
  }
  view.SetRange(zrSqlKeyBounds(r, primary, secondary, types));
  view.Scan();
}
