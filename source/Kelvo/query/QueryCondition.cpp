/*
 * Supplies the field table that conditions are built over, the operators and captions that go with
 * it, and the checks that find rows not ready to run. Rows hold a field's display name, and
 * FilterStructure::Find turns it into the field whose kind decides which operators apply and
 * whether a missing value matters. The tree functions recurse through children in order, so the
 * first hit is the topmost one in the tree. Pointers they return refer into the caller's tree and
 * last only while it is unchanged.
 */
#include "QueryCondition.h"

#include <algorithm>

namespace kquery {

const FilterField* FilterStructure::Find(const QString& displayName) const {
  // The match is exact and case-sensitive, and the first field of that name wins. The result
  // points into the fields vector, so adding fields to the structure can invalidate it.
  for (const FilterField& f : fields)
    if (f.displayName == displayName) return &f;
  return nullptr;
}

const FilterStructure& AnalysisFilterStructure() {
  // Built once, on the first call, and shared from then on; this is why pointers from Find into
  // this structure stay valid for the rest of the run.
  static const FilterStructure structure = [] {
    FilterStructure s;
    s.tables = {QStringLiteral("TProperty"), QStringLiteral("TValuation")};
    const QString property = QStringLiteral("Property"), valuation = QStringLiteral("Valuation");
    // An empty expression falls back to the display name, so only fields whose two names differ
    // have to pass one. An empty lookup means the field has no value list.
    auto add = [&s](const QString& group, const QString& name, FieldKind kind,
                    const QString& column, const QString& expression = {},
                    const QString& lookup = {}) {
      s.fields.push_back(
          {name, expression.isEmpty() ? name : expression, column, kind, group, lookup});
    };
    for (const char* name :
         {"Name", "Number", "Address1", "Address2", "Address3", "Address4", "Postcode"})
      add(property, name, FieldKind::Text, QStringLiteral("TProperty.") + name);
    // The name serves three times here: as display name, as column after "TProperty." and as the
    // lookup list's name.
    for (const char* name : {"Portfolio", "Sector", "Region", "Fund"})
      add(property, name, FieldKind::Text, QStringLiteral("TProperty.") + name, {}, name);
    // The report query's Revision is the valuation's (equal to the
    // property's ActiveRevision there).
    add(property, "Revision", FieldKind::Integer, "TValuation.Revision");
    add(valuation, "ValuationDate", FieldKind::DateTime, "TValuation.ValuationDate");
    add(valuation, "Priority", FieldKind::Integer, "TValuation.Priority");
    add(valuation, "Tenure", FieldKind::Integer, "TValuation.Tenure");
    for (const char* name : {"Gross", "Net", "RoundedNet", "EquivalentYield"})
      add(valuation, name, FieldKind::Float, QStringLiteral("TValuation.") + name);
    add(valuation, "InitialYield", FieldKind::Float, "TValuation.GrossInitialYield");
    // Three different names meet here: rows store "RevYield", the SQL tests
    // TValuation.GrossRevYield and the readable text says "ReversionaryYield".
    add(valuation, "RevYield", FieldKind::Float, "TValuation.GrossRevYield", "ReversionaryYield");
    for (const char* name :
         {"NPV", "IRR", "TotalInitNetIncome", "TotalRevNetIncome", "TotalCurrent", "TotalERV"})
      add(valuation, name, FieldKind::Float, QStringLiteral("TValuation.") + name);
    return s;
  }();
  return structure;
}

QString OperatorCaption(FilterOperator op) {
  switch (op) {
    case FilterOperator::Equal:
      return QStringLiteral("is equal to");
    case FilterOperator::NotEqual:
      return QStringLiteral("is not equal to");
    case FilterOperator::LessThan:
      return QStringLiteral("is less than");
    case FilterOperator::LessOrEqual:
      return QStringLiteral("is less than or equal to");
    case FilterOperator::GreaterThan:
      return QStringLiteral("is greater than");
    case FilterOperator::GreaterOrEqual:
      return QStringLiteral("is greater than or equal to");
    case FilterOperator::IsNull:
      return QStringLiteral("is null");
    case FilterOperator::StartsWith:
      return QStringLiteral("starts with");
    case FilterOperator::NotStartsWith:
      return QStringLiteral("does not start with");
    case FilterOperator::Contains:
      return QStringLiteral("contains");
    case FilterOperator::NotContains:
      return QStringLiteral("does not contain");
  }
  // Reached only by a value outside the enum, such as a bad cast; the caption is then empty.
  return {};
}

std::vector<FilterOperator> OperatorsFor(FieldKind kind) {
  std::vector<FilterOperator> ops;
  // Relies on the order of FilterOperator: the operators for every kind come first and end at
  // IsNull, and the text-only ones follow. A new operator placed on the wrong side of IsNull would
  // be offered for the wrong kinds.
  const int last = kind == FieldKind::Text ? static_cast<int>(FilterOperator::NotContains)
                                           : static_cast<int>(FilterOperator::IsNull);
  for (int i = 0; i <= last; ++i) ops.push_back(static_cast<FilterOperator>(i));
  return ops;
}

bool OperatorTakesValue(FilterOperator op) { return op != FilterOperator::IsNull; }

QString LinkCaption(GroupLink link) {
  switch (link) {
    case GroupLink::All:
      return QStringLiteral("all");
    case GroupLink::Any:
      return QStringLiteral("any");
    case GroupLink::None:
      return QStringLiteral("none");
    case GroupLink::NotAll:
      return QStringLiteral("not all");
  }
  return {};
}

const std::vector<GroupLink>& AllLinks() {
  static const std::vector<GroupLink> links = {GroupLink::All, GroupLink::Any, GroupLink::None,
                                               GroupLink::NotAll};
  return links;
}

FilterValue DefaultValue(FieldKind kind) {
  if (kind == FieldKind::DateTime) return QDateTime(QDate::currentDate(), QTime(0, 0));
  return {};
}

ConditionNode ConditionNode::Group(GroupLink link, std::vector<ConditionNode> children) {
  ConditionNode n;
  n.isGroup = true;
  n.link = link;
  n.children = std::move(children);
  return n;
}

ConditionNode ConditionNode::Row(const QString& field, FilterOperator op, FilterValue value,
                                 bool enabled) {
  ConditionNode n;
  n.field = field;
  n.op = op;
  n.value = std::move(value);
  n.enabled = enabled;
  return n;
}

int GroupDepth(const ConditionNode& root) {
  int deepest = 0;
  // Rows add nothing; a group counts one plus its own deepest group. A root holding a group that
  // holds another group gives 2, even if the inner one is empty.
  for (const ConditionNode& child : root.children)
    if (child.isGroup) deepest = std::max(deepest, 1 + GroupDepth(child));
  return deepest;
}

const ConditionNode* FirstUnreadRow(const ConditionNode& root, const FilterStructure& structure) {
  if (!root.isGroup) {
    const FilterField* field = structure.Find(root.field);
    // Text rows and rows with an unknown field are passed over here; the unknown field is refused
    // later, when the row is rendered.
    const bool typed = field && field->kind != FieldKind::Text;
    return root.enabled && typed && OperatorTakesValue(root.op) && !root.unread.isEmpty() ? &root
                                                                                          : nullptr;
  }
  for (const ConditionNode& child : root.children)
    if (const ConditionNode* found = FirstUnreadRow(child, structure)) return found;
  return nullptr;
}

const ConditionNode* FirstRowWithoutValue(const ConditionNode& root,
                                          const FilterStructure& structure) {
  if (!root.isGroup) {
    const FilterField* field = structure.Find(root.field);
    const bool typed = field && field->kind != FieldKind::Text;
    // Wider than the test in FirstUnreadRow: a number box left blank has no unread text, yet its
    // value is still monostate and counts as missing.
    const bool none = !root.unread.isEmpty() || std::holds_alternative<std::monostate>(root.value);
    return root.enabled && typed && OperatorTakesValue(root.op) && none ? &root : nullptr;
  }
  for (const ConditionNode& child : root.children)
    if (const ConditionNode* found = FirstRowWithoutValue(child, structure)) return found;
  return nullptr;
}

QString UnreadMessage(const ConditionNode& row, const FilterStructure& structure) {
  const FilterField* field = structure.Find(row.field);
  // A field the structure does not know gets the wording for a number.
  const FieldKind kind = field ? field->kind : FieldKind::Float;
  // Blanks alone are reported as an empty box instead of being shown between quotes.
  const QString typed = row.unread.trimmed();
  return row.field +
         (typed.isEmpty() ? QStringLiteral(": an empty box")
                          : QStringLiteral(": '") + typed + "'") +
         (kind == FieldKind::Integer    ? QStringLiteral(" is not a valid whole number.")
          : kind == FieldKind::DateTime ? QStringLiteral(" is not a valid date.")
                                        : QStringLiteral(" is not a valid number."));
}

}  // namespace kquery
