// zrsqlKeyRelations: choice of index and key range for each table of one OR
// term of a condition, and the key range a chosen relation sets at scan time.
//
// A factor that compares a column of a table with a value, another table's
// column, a list or a LIKE prefix offers a key relation on that column
// (TzrSqlKeyOffer). For every table the optimiser turns its offers into a
// key relation on one index, possibly over several leading segments (an
// equality chain, the last segment a range), compares the candidates by
// fixed rules and places the tables one after another into the term's
// ordered list, inner to outer. Tables left without a relation are scanned
// whole, outermost.
//
// Indexes never change results: a key range holds every row its factor
// accepts, and the factor is still evaluated on each row read, unless the
// range holds exactly the rows it accepts (see zrsqlRowBuilder.h). So "=" on a
// Single, Double or date-time key widens by the comparison's tolerance, a
// value not exact in the key's type is rounded outward (inclusive, clamped
// to the type's range), and a text relation uses only an index that orders
// texts as the comparison does: a case-sensitive comparison only binary,
// case-sensitive indexes; an IGNORE CASE one (or UPPER/LOWER of the column)
// only indexes that ignore case, and then only for "=", "IN" and prefixes,
// since the two foldings order the characters between the letters apart.
// A locale-ordered index serves a case-sensitive "=" or "IN" only: the
// collation ranks byte-equal texts equal, so the range of texts it ranks
// equal to the value holds every row "=" accepts, and the factor leaves
// out those it merely ranks equal (other case, accents, ...).
//
// Stateless apart from the objects passed in; not thread safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zrsqlValues.h"

class TzrDataDictionary;
class TzrSqlCondExp;
class TzrSqlCondTerm;
class TzrSqlNode;

// One segment of an index description.
struct TzrSqlIndexSegment {
  int32_t Field = 0;         // field number in the table
  bool Ascending = true;
  bool IgnoreCase = false;   // a text segment that folds case
  bool LocaleOrder = false;  // a text segment ordered by a locale's collation
  bool OtherEngine = false;  // built by a key field engine of its own: never used
};

// An index as the optimiser needs it.
struct TzrSqlIndexInfo {
  int32_t IndexNo = 1;  // position in the data dictionary; 0 is the sequential index
  bool Unique = false;
  std::vector<TzrSqlIndexSegment> Segments;
};

// What the optimiser asks of a table.
class TzrSqlKeyTable {
 public:
  virtual ~TzrSqlKeyTable() = default;
  virtual std::string DisplayName() const = 0;
  virtual std::string FieldName(int32_t field) const = 0;
  virtual TzrFieldType FieldType(int32_t field) const = 0;
  // The usable indexes (IndexNo 1 and up) in dictionary order.
  virtual const std::vector<TzrSqlIndexInfo>& Indexes() const = 0;
  virtual int64_t RecordCount() const = 0;
  // The field number of one of this table's columns; -1 for another table's.
  virtual int32_t FieldNumberOf(const TzrSqlFieldProxy* field) const = 0;
};

// A factor's offer of a key relation on one column of one table. One
// factor may offer on several tables (u.k = t.x offers on u and on t).
struct TzrSqlKeyOffer {
  const void* Factor = nullptr;  // identity of the offering factor
  TzrSqlNode* Arg = nullptr;     // the argument (an expression or an IN list); none in fixtures
  const TzrSqlKeyTable* Table = nullptr;
  int32_t Field = 0;
  bool SameCase = true;  // false for IGNORE CASE comparisons
  int Op = zrcoNone;     // already mirrored and negated as the factor needs
  // The argument: the tables it refers to (for a list: any member), whether
  // it is constant, whether its value is the NULL constant, whether a list.
  std::vector<const TzrSqlKeyTable*> ArgTables;
  bool ArgConstant = false;
  bool ArgNull = false;
  bool ArgList = false;
  std::string Text;  // the factor as SQL, for the trace
  std::string ArgText;

  bool ArgRefersTo(const TzrSqlKeyTable* t) const;
};

// The relation of one table, on one index.
struct TzrSqlKeyRelation {
  static constexpr int kMaxSegments = 16;
  struct Segment {
    int32_t Field = -1;
    int PrimaryOp = zrcoNone;
    const TzrSqlKeyOffer* PrimaryArg = nullptr;
    int SecondaryOp = zrcoNone;
    const TzrSqlKeyOffer* SecondaryArg = nullptr;  // also the factor of the second bound
    bool Ascending = true;
  };
  const TzrSqlKeyOffer* Factor = nullptr;  // gave segment 0; none: no longer valid
  int32_t IndexNo = 0;
  int32_t FieldCount = 1;
  int32_t KeyFieldCount = 0;
  bool UniqueIndex = false;
  int32_t Dependency = -1;  // ordered-list position segment 0 depends on
  Segment Segments[kMaxSegments];

  bool IsEquality() const;
  bool IsClosed() const;
  int32_t EqualDepth() const;
  int32_t Depth() const { return FieldCount; }
  void ClearSecondary();
};

// Whether an operator can bound a key range ("=", "<", "<=", ">", ">=",
// a LIKE prefix, IN); "<>", NOT LIKE and NOT IN cannot.
bool zrSqlUsableKeyOp(int op);

// Whether an index segment orders its column as the offer's comparison
// does, so that a key range holds every row the offer accepts. A segment
// ordered by a locale's collation serves only same-case "=" and "IN".
bool zrSqlSegmentServes(const TzrSqlIndexSegment& seg, const TzrSqlKeyTable& table, const TzrSqlKeyOffer& offer);

// One table's place in the loop nest.
struct TzrSqlKeyRange {
  const TzrSqlKeyTable* Table = nullptr;
  bool Preserved = false;                   // the preserved side of an outer join
  const TzrSqlKeyTable* Partner = nullptr;  // the other side of that join
  std::optional<TzrSqlKeyRelation> Relation;
  int32_t RelationCount = 0;
  bool HasRelation() const { return Relation && Relation->Factor; }
};

// Trace lines, each indented one blank per nesting step.
struct TzrSqlTrace {
  bool On = false;
  int Indent = 0;
  std::vector<std::string> Lines;
  void Line(const std::string& text);
};

// The ordered list of one term, inner to outer.
using TzrSqlKeyRangeList = std::vector<TzrSqlKeyRange>;

// The first offer of the term on (table, field) with a usable operator that
// is neither excluded one, not used by the list, and whose argument refers
// to no table of the list. Null when none.
const TzrSqlKeyOffer* zrSqlFindRelation(std::span<const TzrSqlKeyOffer> term, const TzrSqlKeyOffer* excluded1,
                                        int32_t field, const TzrSqlKeyTable* table,
                                        const TzrSqlKeyOffer* excluded2, const TzrSqlKeyRangeList& list);
// True when the new relation is better than the best so far.
bool zrSqlCompareKeyRelations(const TzrSqlKeyRelation& n, const TzrSqlKeyRelation& o, TzrSqlTrace& trace);
// True when the candidate table is placed before the best so far (none: true).
bool zrSqlCompareRanges(const TzrSqlKeyRange& r1, const TzrSqlKeyRange* r2, TzrSqlTrace& trace);
// Places tables of the candidates into the list; true when it placed one.
bool zrSqlFindKeyRelations(std::vector<TzrSqlKeyRange>& candidates, std::span<const TzrSqlKeyOffer> term, int pass,
                           TzrSqlKeyRangeList& list, TzrSqlTrace& trace);
// The whole plan of one term: both passes, then the tables left, the first
// of them outermost. usesKeys tells whether a table was placed by a key.
TzrSqlKeyRangeList zrSqlOptimizeTerm(const std::vector<TzrSqlKeyRange>& ranges, std::span<const TzrSqlKeyOffer> term,
                                     bool& usesKeys, TzrSqlTrace& trace);

// A key range as the table view takes it.
struct TzrSqlKeyBounds {
  std::vector<TzrSqlVariant> Low, High;
  int32_t LowCount = 0, HighCount = 0;
  bool LowInclusive = true, HighInclusive = true;
  int32_t PartialLength = 0;
};

// The bounds of a relation from the evaluated arguments: primary[s] and
// secondary[s] per segment in use (secondary only where a SecondaryOp is),
// keyTypes[s] the type of index segment s. Not for "IN" relations.
TzrSqlKeyBounds zrSqlKeyBounds(const TzrSqlKeyRelation& r, std::span<const TzrSqlVariant> primary,
                               std::span<const TzrSqlVariant> secondary, std::span<const TzrFieldType> keyTypes);
// One key range per non-NULL member of an IN list, in list order.
std::vector<TzrSqlKeyBounds> zrSqlInKeyBounds(std::span<const TzrSqlVariant> members, TzrFieldType keyType,
                                              bool ascending = true);

// The table a FROM item stands for, under the name its columns carry.
struct TzrSqlKeyTableBinding {
  const TzrSqlKeyTable* Table = nullptr;
  std::string Name;
};

// The offers of every factor of the term on every table, factors in order.
// An offer whose argument refers to its own table is dropped. Constant
// arguments are evaluated once to learn whether they are NULL. The offers'
// texts (Text, ArgText) are only for the trace; withTexts false skips them.
std::vector<TzrSqlKeyOffer> zrSqlKeyOffersOfTerm(TzrSqlCondTerm& term,
                                                 std::span<const TzrSqlKeyTableBinding> tables,
                                                 bool withTexts = true);

// The composite-key indexes of a table's definition (the sequential access
// index and other key kinds left out), in dictionary order.
std::vector<TzrSqlIndexInfo> zrSqlIndexInfosOf(const TzrDataDictionary& dictionary);

// The plan of one OR term: its offers (which the relations point into) and
// its ordered list, inner to outer.
struct TzrSqlTermPlan {
  std::vector<TzrSqlKeyOffer> Offers;
  TzrSqlKeyRangeList List;
};

// Plans every OR term of the condition over the ranges (the FROM tables,
// with their outer-join marks); bindings name the ranges' tables. usesKeys
// tells whether some term reads a table through a key.
std::vector<std::unique_ptr<TzrSqlTermPlan>> zrSqlOptimizeCondition(TzrSqlCondExp& condition,
                                                                   std::span<const TzrSqlKeyTableBinding> bindings,
                                                                   const std::vector<TzrSqlKeyRange>& ranges,
                                                                   bool& usesKeys, TzrSqlTrace& trace);

// The "#L" listing of the tables' indexes.
void zrSqlTraceIndexListing(std::span<const TzrSqlKeyTable* const> tables, TzrSqlTrace& trace);

// The planner's steps: every visit of a condition node by the rewriting
// (one condition, term or factor asked for a step) and every table the join
// order examines while it places one. Counted for the test hook only.
void zrSqlCountPlanStep(int64_t steps = 1);
// Test hook: the steps counted so far in this process. Thread safe.
int64_t TEST_zrSqlPlanSteps();

// What a range needs of its table view at scan time.
class TzrSqlKeyView {
 public:
  virtual ~TzrSqlKeyView() = default;
  // The view's index number: the dictionary's IndexNo - 1; -1 sequential.
  virtual void SetIndex(int32_t viewIndex) = 0;
  // Limits the rows to the key range. The key holds Count full segments,
  // then PartialLength characters of the next segment's text.
  virtual void SetRange(const TzrSqlKeyBounds& bounds) = 0;
  // Reads every row of the current range (or of the table) in index order.
  virtual void Scan() = 0;
};

// Evaluates an argument of the current outer rows: an expression, or each
// member of an IN list.
using TzrSqlKeyArgValue = std::function<TzrSqlVariant(const TzrSqlKeyOffer& arg)>;
using TzrSqlKeyListValues = std::function<std::vector<TzrSqlVariant>(const TzrSqlKeyOffer& arg)>;

// Sets the range's index and key range and scans it: without a relation
// the whole table; for "IN" one range per non-NULL member.
void zrSqlSetRangeAndScan(const TzrSqlKeyRange& range, TzrSqlKeyView& view, const TzrSqlKeyArgValue& value,
                          const TzrSqlKeyListValues& members);
