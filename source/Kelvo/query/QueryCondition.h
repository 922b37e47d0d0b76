// The typed condition tree a query-builder panel edits, the structure it is
// built over (tables, fields, their kinds and lookup lists) and the operators
// a field offers. Plain data: no widgets and no database; the renderer
// (QueryRender.h) turns a tree into SQL and into readable text.
//
//   group (link "all" | "any" | "none" | "not all")
//     row   [on/off] field operator value
//     group (link ...)
//       row ...
//
// A group holds rows and groups in order; a row names its field by display
// name, which the structure resolves to a kind and a column. Rows switched
// off, and rows still waiting for their value, take no part in the
// condition; an empty group, or one without a live row, is no condition at
// all.

#ifndef KELVO_QUERYCONDITION_H
#define KELVO_QUERYCONDITION_H

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <variant>
#include <vector>

namespace kquery {

// What a field holds, and so which value editor and operators it takes.
enum class FieldKind { Text, Integer, Float, DateTime };

struct FilterField {
  QString displayName;  // shown in the field list and used by rows to name the field
  QString expression;   // the report query's column name (the readable text shows it)
  QString column;  // the source column the SQL condition tests, e.g. "TValuation.GrossInitialYield"
  FieldKind kind = FieldKind::Text;
  QString group;       // the field list's group ("Property", "Valuation")
  QString lookupList;  // TLookup.Name of the value list ("" for none); text fields only
};

// The tables and fields a condition may use. Field expressions in rendered
// SQL come only from here.
struct FilterStructure {
  QStringList tables;
  std::vector<FilterField> fields;
  // The field of that display name; nullptr when there is none.
  const FilterField* Find(const QString& displayName) const;
};

// The analysis report's structure: TProperty and TValuation, 27 fields in
// the groups "Property" and "Valuation".
const FilterStructure& AnalysisFilterStructure();

// The values a lookup field offers, read from the database at run time
// ("select Value,Value from TLookup where Name='Portfolio'"). Called on the
// UI thread whenever a row's field becomes a lookup field.
class ILookupValues {
 public:
  virtual ~ILookupValues() = default;
  virtual QStringList Values(const QString& lookupList) = 0;
};

// In the order the operator lists show them.
enum class FilterOperator {
  Equal,
  NotEqual,
  LessThan,
  LessOrEqual,
  GreaterThan,
  GreaterOrEqual,
  IsNull,
  StartsWith,
  NotStartsWith,
  Contains,
  NotContains,
};

// "is equal to", "is less than", "starts with", ...
QString OperatorCaption(FilterOperator op);
// Text fields take all eleven operators, the others the first seven.
std::vector<FilterOperator> OperatorsFor(FieldKind kind);
bool OperatorTakesValue(FilterOperator op);  // all but IsNull

enum class GroupLink { All, Any, None, NotAll };
QString LinkCaption(GroupLink link);  // "all", "any", "none", "not all"
const std::vector<GroupLink>& AllLinks();

// A value of the kind of its row's field: QString for text, qint64 for
// integers, double for floats, QDateTime for dates and times (minutes).
// Empty while nothing is entered: such a row is not yet a condition.
using FilterValue = std::variant<std::monostate, QString, qint64, double, QDateTime>;

// The value a row of that kind starts with: empty, except today 00:00 for
// dates (a date editor always shows one).
FilterValue DefaultValue(FieldKind kind);

// One node of the tree: a group (isGroup; link and children) or a row
// (enabled, field, op, value).
struct ConditionNode {
  bool isGroup = false;
  // group
  GroupLink link = GroupLink::All;
  std::vector<ConditionNode> children;
  // row
  bool enabled = true;
  QString field;  // FilterField::displayName
  FilterOperator op = FilterOperator::Equal;
  FilterValue value;
  // What was typed for a number or a date when it does not read as one of
  // the field's kind ("abc", "600000x", "2.5" for a whole number); value is
  // empty then. Such a row is never dropped quietly: it is refused until
  // mended (RenderSql throws, FirstUnreadRow finds it).
  QString unread;

  static ConditionNode Group(GroupLink link, std::vector<ConditionNode> children = {});
  static ConditionNode Row(const QString& field, FilterOperator op, FilterValue value,
                           bool enabled = true);
  bool operator==(const ConditionNode&) const = default;
};

// Groups nest at most this deep below the top group (a group in the top
// group is at depth 1); deeper trees are refused. The SQL parser's own
// nesting limit lies well beyond what such a tree renders to.
inline constexpr int kMaxGroupDepth = 32;
// The deepest group's depth below root (0 for a tree of rows only).
int GroupDepth(const ConditionNode& root);

// The first row, depth first, that takes part but whose typed value did not
// read (ConditionNode::unread); nullptr when there is none.
const ConditionNode* FirstUnreadRow(const ConditionNode& root, const FilterStructure& structure);
// The first row, depth first, that takes part, tests a number or a date and
// holds no value a run can use: its typed value did not read, or nothing
// was entered. Such a row renders nothing while it waits (the windows'
// lists stay as they were), but a run is refused until it is mended or
// switched off. nullptr when there is none.
const ConditionNode* FirstRowWithoutValue(const ConditionNode& root,
                                          const FilterStructure& structure);
// "Gross: '600000x' is not a valid number." ("... a valid whole number."
// for integer fields, "... a valid date." for dates); for a row with
// nothing entered "Gross: an empty box is not a valid number.".
QString UnreadMessage(const ConditionNode& row, const FilterStructure& structure);

}  // namespace kquery

#endif  // KELVO_QUERYCONDITION_H
