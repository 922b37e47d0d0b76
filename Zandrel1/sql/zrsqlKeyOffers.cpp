// What the factors of a condition term offer the index choice.
#include <cstdio>

#include "zrsqlExprEval.h"
#include "zrsqlKeyRelations.h"
#include "zrsqlNodes.h"
#include "zrsdDataDictionary.h"

namespace {

// Evaluates constant arguments: they read no column and no sub-query.
class ConstantContext final : public TzrSqlEvalContext {
 public:
  // Throwing here turns a read of a column into an exception that IsNullConstant catches, so an
  // argument that turns out not to be constant counts as not null.
  void FieldValue(TzrSqlFieldRef&, TzrSqlVariant&) override { throw EzrSqlError("not a constant"); }
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT&) override { throw EzrSqlError("not a constant"); }
  bool TableExpressionIsUnique(TzrSqlTableExp&) override { throw EzrSqlError("not a constant"); }
};

bool IsNullConstant(TzrSqlSimpleExpression& e) {
  ConstantContext ctx;
  TzrSqlVariant v;
  try {
    zrSqlComputeExpression(e, ctx, v);
  } catch (const std::exception&) {
    return false;  // an error shows at scan time, where the factor is evaluated
  }
  return v.IsNull();
}

}  // namespace

// Tries each factor against each table, so a factor such as a.x = b.y can give two offers, one per
// side, with the other side as the argument. The offers point into the condition tree and at the
// tables and own neither, so both must outlive them.
std::vector<TzrSqlKeyOffer> zrSqlKeyOffersOfTerm(TzrSqlCondTerm& term,
                                                 std::span<const TzrSqlKeyTableBinding> tables, bool withTexts) {
  std::vector<TzrSqlKeyOffer> offers;
  for (const std::unique_ptr<TzrSqlCondFactor>& factor : term.Factors) {
    for (const TzrSqlKeyTableBinding& own : tables) {
      TzrSqlFieldProxy* field = nullptr;
      bool exact = false;
      TzrSqlNode* other = nullptr;
      int op = zrcoNone;
      if (!factor->GetKeyRelation(own.Name, field, exact, other, op) || !field || !other) continue;
      const int32_t fieldNo = own.Table->FieldNumberOf(field);
      // An argument that reads the table itself is unknown until a row of that table is at hand,
      // so it can't position an index on it.
      if (fieldNo < 0 || zrSqlReferencesTable(*other, own.Name)) continue;
      TzrSqlKeyOffer o;
      o.Factor = factor.get();
      o.Arg = other;
      o.Table = own.Table;
      o.Field = fieldNo;
      o.SameCase = exact;
      o.Op = op;
      // These are the tables whose current row the argument needs. The planner must nest them
      // outside o.Table, and takes that order from this list.
      for (const TzrSqlKeyTableBinding& t : tables)
        if (t.Table != own.Table && zrSqlReferencesTable(*other, t.Name)) o.ArgTables.push_back(t.Table);
      if (auto* list = dynamic_cast<TzrSqlSimpleExpressionList*>(other)) {
        o.ArgList = true;
        o.ArgConstant = list->AllConstant();
      } else if (auto* e = dynamic_cast<TzrSqlSimpleExpression*>(other)) {
        o.ArgConstant = e->IsConstant();
        // The constant test comes first, so IsNullConstant never evaluates an argument that
        // depends on a row. A NULL constant is kept apart because zrSqlCompareKeyRelations does
        // not rank it as a literal.
        o.ArgNull = o.ArgConstant && IsNullConstant(*e);
      }
      if (withTexts) {
        o.Text = factor->EmitSQL();
        o.ArgText = other->EmitSQL();
      }
      offers.push_back(std::move(o));
    }
  }
  return offers;
}

void zrSqlTraceIndexListing(std::span<const TzrSqlKeyTable* const> tables, TzrSqlTrace& trace) {
  if (!trace.On) return;
  char line[160];
  trace.Line("Indices");
  trace.Line("-------");
  for (const TzrSqlKeyTable* t : tables) {
    trace.Line("Table: " + t->DisplayName());
    ++trace.Indent;
    if (t->Indexes().empty()) {
      trace.Line("No indices");
    } else {
      trace.Line("Indices:");
      trace.Line("# Unique Segments");
      trace.Line("- ------ --------");
      for (const TzrSqlIndexInfo& x : t->Indexes()) {
        // snprintf cuts a line that is too long for the buffer, which can happen below, where a
        // field name of any length is printed.
        std::snprintf(line, sizeof line, "%d %d      %d", x.IndexNo, x.Unique ? 1 : 0,
                      static_cast<int>(x.Segments.size()));
        trace.Line(line);
        ++trace.Indent;
        if (x.Segments.empty()) {
          trace.Line("no segments");
        } else {
          trace.Line("# Ignore case Ascending Field #");
          int n = 0;
          for (const TzrSqlIndexSegment& s : x.Segments) {
            std::snprintf(line, sizeof line, "%d %d           %d         %d (%s)", n++, s.IgnoreCase ? 1 : 0,
                          s.Ascending ? 1 : 0, s.Field, t->FieldName(s.Field).c_str());
            trace.Line(line);
          }
        }
        --trace.Indent;
      }
    }
    --trace.Indent;
  }
  trace.Line("");
}

std::vector<TzrSqlIndexInfo> zrSqlIndexInfosOf(const TzrDataDictionary& dictionary) {
  std::vector<TzrSqlIndexInfo> out;
  // Index 0 is passed over, and so are indexes without a composite key or key fields. IndexNo
  // keeps the dictionary's own number, so gaps in the list do no harm; zrSqlSetRangeAndScan relies
  // on it being at least 1.
  for (int i = 1; i < dictionary.IndexCount(); ++i) {
    const TzrIndexDescriptor* index = dictionary.Index(i);
    const TzrCompKeyDescriptor* key = index ? index->CompKey() : nullptr;
    if (!key || key->KeyFieldCount() == 0) continue;
    TzrSqlIndexInfo info;
    info.IndexNo = i;
    info.Unique = !index->allowDuplicates;
    for (int k = 0; k < key->KeyFieldCount(); ++k) {
      const TzrKeyFieldDescriptor* kf = key->GetKeyField(k);
      TzrSqlIndexSegment seg;
      seg.Field = kf->fieldNumber;
      seg.Ascending = kf->ascending;
      if (auto* text = dynamic_cast<const TzrTextKeyFieldDescriptor*>(kf)) seg.IgnoreCase = text->ignoreCase;
      seg.LocaleOrder = dynamic_cast<const TzrExtTextKeyFieldDescriptor*>(kf) != nullptr;
      seg.OtherEngine = !kf->keyFieldEngine.empty();
      info.Segments.push_back(seg);
    }
    out.push_back(std::move(info));
  }
  return out;
}

// Plans each term on its own, from the same unplaced ranges, so one table can be read through
// different indexes in different terms. usesKeys becomes true as soon as one term has placed a
// table by a key.
std::vector<std::unique_ptr<TzrSqlTermPlan>> zrSqlOptimizeCondition(TzrSqlCondExp& condition,
                                                                   std::span<const TzrSqlKeyTableBinding> bindings,
                                                                   const std::vector<TzrSqlKeyRange>& ranges,
                                                                   bool& usesKeys, TzrSqlTrace& trace) {
  usesKeys = false;
  trace.Line("");
  if (trace.On) trace.Line("Analyzing " + condition.EmitSQL() + ";");
  trace.Line("");
  trace.Line("Scanning for index relations");
  ++trace.Indent;
  std::vector<const TzrSqlKeyTable*> tables;
  for (const TzrSqlKeyRange& r : ranges) tables.push_back(r.Table);
  zrSqlTraceIndexListing(tables, trace);
  std::vector<std::unique_ptr<TzrSqlTermPlan>> plans;
  int number = 0;
  for (const std::unique_ptr<TzrSqlCondTerm>& term : condition.Terms) {
    ++number;
    if (trace.On) trace.Line("Term " + std::to_string(number) + term->EmitSQL());
    auto plan = std::make_unique<TzrSqlTermPlan>();
    // The relations in List point at elements of Offers. Offers must therefore be complete before
    // the optimizer runs and must not grow or be copied away afterwards. The plan lives on the
    // heap, so moving its unique_ptr into plans leaves those addresses valid.
    plan->Offers = zrSqlKeyOffersOfTerm(*term, bindings, trace.On);  // the texts only feed the trace
    bool termUsesKeys = false;
    plan->List = zrSqlOptimizeTerm(ranges, plan->Offers, termUsesKeys, trace);
    usesKeys = usesKeys || termUsesKeys;
    plans.push_back(std::move(plan));
  }
  --trace.Indent;
  return plans;
}
