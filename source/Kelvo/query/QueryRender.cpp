/*
 * Turns a condition tree into an SQL condition with named parameters and into a readable text, and
 * hands the parameters to a query. RenderSql and RenderText both check the depth and then use the
 * Render template, which handles groups, links and skipped rows; each passes its own function for
 * a single row, so both forms keep the same rows. Input that cannot be rendered throws
 * std::invalid_argument, which TryRender turns into a refusal message. BindFilterParams comes
 * last, on a query whose parameters carry the names RenderSql gave out.
 */
#include "QueryRender.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Kelvo.h"
#include "zrdbDataSetBase.h"

namespace kquery {

namespace {

[[noreturn]] void Refuse(const QString& message) {
  throw std::invalid_argument(message.toStdString());
}

bool IsLike(FilterOperator op) {
  return op == FilterOperator::StartsWith || op == FilterOperator::NotStartsWith ||
         op == FilterOperator::Contains || op == FilterOperator::NotContains;
}

bool IsNegatedLike(FilterOperator op) {
  return op == FilterOperator::NotStartsWith || op == FilterOperator::NotContains;
}

// Gives nullptr for IsNull and the four LIKE operators, so callers have to branch those off first,
// as both row functions do.
const char* ComparisonSign(FilterOperator op) {
  switch (op) {
    case FilterOperator::Equal:
      return "=";
    case FilterOperator::NotEqual:
      return "<>";
    case FilterOperator::LessThan:
      return "<";
    case FilterOperator::LessOrEqual:
      return "<=";
    case FilterOperator::GreaterThan:
      return ">";
    case FilterOperator::GreaterOrEqual:
      return ">=";
    default:
      return nullptr;
  }
}

// Doubles inner quotes: O'Neil becomes 'O''Neil'. Only the readable text uses this; the SQL
// carries its values as parameters.
QString Quoted(const QString& text) {
  QString doubled = text;
  doubled.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

// The field of a live row, checked against its operator and value.
const FilterField& CheckedField(const ConditionNode& row, const FilterStructure& structure) {
  const FilterField* field = structure.Find(row.field);
  if (!field) Refuse(QStringLiteral("Unknown filter field \"%1\"").arg(row.field));
  // The operator is checked before the value, so a Contains row on a number field is refused for
  // its operator whatever value it holds.
  const std::vector<FilterOperator> ops = OperatorsFor(field->kind);
  if (std::find(ops.begin(), ops.end(), row.op) == ops.end())
    Refuse(QStringLiteral("The field \"%1\" cannot be tested with \"%2\"")
               .arg(row.field, OperatorCaption(row.op)));
  // IsNull rows leave before the value checks, so a value left over from an earlier operator does
  // no harm.
  if (!OperatorTakesValue(row.op)) return *field;
  const QString bad = QStringLiteral("The value for \"%1\" is not valid").arg(row.field);
  switch (field->kind) {
    case FieldKind::Text:
      if (!std::holds_alternative<QString>(row.value)) Refuse(bad);
      break;
    case FieldKind::Integer:
      if (!std::holds_alternative<qint64>(row.value)) Refuse(bad);
      break;
    case FieldKind::Float:
      // Infinity and NaN are doubles to the variant but cannot serve as a number to compare with,
      // so they are refused too.
      if (!std::holds_alternative<double>(row.value) || !std::isfinite(std::get<double>(row.value)))
        Refuse(bad);
      break;
    case FieldKind::DateTime:
      if (!std::holds_alternative<QDateTime>(row.value) ||
          !std::get<QDateTime>(row.value).isValid())
        Refuse(bad);
      break;
  }
  return *field;
}

// The value as the readable text writes it.
QString ValueText(const FilterValue& value) {
  if (const auto* s = std::get_if<QString>(&value)) return Quoted(*s);
  if (const auto* i = std::get_if<qint64>(&value)) return QString::number(*i);
  // Fifteen significant digits hide binary rounding noise: 0.1 is written as 0.1, not
  // 0.1000000000000000055.
  if (const auto* d = std::get_if<double>(&value)) return QString::number(*d, 'g', 15);
  if (const auto* t = std::get_if<QDateTime>(&value)) return Quoted(FormatDateTime(*t));
  return {};
}

// Walks the tree once for both forms: row(field, node) gives a live row's
// piece; groups join their children's pieces.
template <typename RowFn>
QString Render(const ConditionNode& node, const FilterStructure& structure, bool upper,
               RowFn& row) {
  if (!node.isGroup) {
    // Has to come before the test for an empty value: an unread row has an empty value as well and
    // would otherwise drop out of the condition without a word, widening the result.
    if (node.enabled && OperatorTakesValue(node.op) && FirstUnreadRow(node, structure))
      Refuse(UnreadMessage(node, structure));
    if (!node.enabled ||
        (OperatorTakesValue(node.op) && std::holds_alternative<std::monostate>(node.value)))
      return {};
    return row(CheckedField(node, structure), node);
  }
  QStringList parts;
  for (const ConditionNode& child : node.children) {
    const QString part = Render(child, structure, upper, row);
    if (!part.isEmpty()) parts << part;
  }
  // Returns before any NOT is added, so a group without live rows yields nothing instead of "NOT
  // ()", and its parent skips it in turn.
  if (parts.isEmpty()) return {};
  // None is the negation of Any and NotAll the negation of All. For pieces a and b, None gives NOT
  // (a OR b) and NotAll gives NOT (a AND b).
  const bool any = node.link == GroupLink::Any || node.link == GroupLink::None;
  const QString joiner = any ? (upper ? QStringLiteral(" OR ") : QStringLiteral(" or "))
                             : (upper ? QStringLiteral(" AND ") : QStringLiteral(" and "));
  // The brackets stay even around a single piece, so a leading NOT covers the whole group and an
  // OR group keeps its meaning inside an AND group.
  const QString body = QLatin1Char('(') + parts.join(joiner) + QLatin1Char(')');
  const bool negated = node.link == GroupLink::None || node.link == GroupLink::NotAll;
  if (!negated) return body;
  return (upper ? QStringLiteral("NOT ") : QStringLiteral("not ")) + body;
}

QString LikePattern(FilterOperator op, const QString& typed) {
  // The typed text is escaped before the wildcards are added; the other way round they would
  // become literal. Contains with "a_b" gives "%a\_b%", StartsWith gives "a\_b%".
  const QString escaped = EscapeLike(typed);
  const bool contains = op == FilterOperator::Contains || op == FilterOperator::NotContains;
  return (contains ? QStringLiteral("%") : QString()) + escaped + QLatin1Char('%');
}

}  // namespace

QString EscapeLike(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar ch : text) {
    // The escape character is escaped as well, or one typed before another character would be
    // taken as the start of an escape sequence.
    if (ch == QLatin1Char('%') || ch == QLatin1Char('_') || ch == QLatin1Char(kLikeEscape))
      out += QLatin1Char(kLikeEscape);
    out += ch;
  }
  return out;
}

QString FormatDateTime(const QDateTime& value) {
  return value.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

namespace {

void CheckDepth(const ConditionNode& root) {
  // The root counts as level 0, so 32 nested groups below it pass and 33 are refused, before
  // Render starts.
  if (GroupDepth(root) > kMaxGroupDepth)
    Refuse(QStringLiteral("Groups nest deeper than %1 levels").arg(kMaxGroupDepth));
}

}  // namespace

RenderedFilter RenderSql(const ConditionNode& root, const FilterStructure& structure,
                         const QString& paramPrefix) {
  CheckDepth(root);
  RenderedFilter out;
  auto row = [&](const FilterField& field, const ConditionNode& node) -> QString {
    if (!OperatorTakesValue(node.op)) return field.column + QStringLiteral(" IS NULL");
    // The number comes from the parameters collected so far, so names follow the order of the rows
    // in the text. With the prefix "P" the first two are P1 and P2; an IS NULL row uses up no
    // number.
    const QString name = paramPrefix + QString::number(out.params.size() + 1);
    if (!IsLike(node.op)) {
      out.params.push_back({name, node.value});
      return field.column + QLatin1Char(' ') + QLatin1String(ComparisonSign(node.op)) +
             QStringLiteral(" :") + name;
    }
    out.params.push_back({name, LikePattern(node.op, std::get<QString>(node.value))});
    const QString like = field.column + QStringLiteral(" LIKE :") + name +
                         QStringLiteral(" ESCAPE '") + QLatin1Char(kLikeEscape) + QLatin1Char('\'');
    // The brackets make NOT apply to the whole LIKE test, its ESCAPE part included.
    return IsNegatedLike(node.op) ? QStringLiteral("NOT (") + like + QLatin1Char(')') : like;
  };
  out.sql = Render(root, structure, true, row);
  return out;
}

QString RenderText(const ConditionNode& root, const FilterStructure& structure) {
  CheckDepth(root);
  auto row = [](const FilterField& field, const ConditionNode& node) -> QString {
    const QString& f = field.expression;
    if (!OperatorTakesValue(node.op)) return f + QStringLiteral(" is null");
    if (!IsLike(node.op))
      return f + QLatin1Char(' ') + QLatin1String(ComparisonSign(node.op)) + QLatin1Char(' ') +
             ValueText(node.value);
    const QString& typed = std::get<QString>(node.value);
    const bool contains =
        node.op == FilterOperator::Contains || node.op == FilterOperator::NotContains;
    // Shows the text as typed, without the escape characters the SQL parameter has, so this form
    // is for reading and not for running.
    const QString like = f + QStringLiteral(" like ") +
                         Quoted((contains ? QStringLiteral("%") : QString()) + typed + "%");
    return IsNegatedLike(node.op) ? QStringLiteral("not(") + like + QLatin1Char(')') : like;
  };
  return Render(root, structure, false, row);
}

Rendering TryRender(const ConditionNode& root, const FilterStructure& structure,
                    const QString& paramPrefix) {
  Rendering out;
  try {
    out.filter = RenderSql(root, structure, paramPrefix);
    out.text = RenderText(root, structure);
  } catch (const std::invalid_argument& e) {
    // RenderSql may have filled the filter before RenderText threw; starting afresh means a
    // refusal never comes with half a result. Other exception types pass through to the caller.
    out = Rendering{};
    out.refusal = QString::fromStdString(e.what());
  }
  return out;
}

void BindFilterParams(TParams& queryParams, const std::vector<FilterParam>& params) {
  // Native date-times are milliseconds from the day before 1 January 0001;
  // 30 December 1899 is day 693594 of that count.
  constexpr double kDayOf30Dec1899 = 693594.0;
  constexpr double kMsPerDay = 86400000.0;
  static const QDate kDay0(1899, 12, 30);
  for (const FilterParam& p : params) {
    // Parameters are found by name, not position, so the statement and this list have to come from
    // the same rendering.
    TParam& param = queryParams.ParamByName(p.name.toStdString());
    if (const auto* s = std::get_if<QString>(&p.value)) {
      param.DataType = ftString;
      param.SetValue(TzrVariant(ToEngineText(*s).toStdString()));
    } else if (const auto* i = std::get_if<qint64>(&p.value)) {
      param.DataType = ftLargeint;
      param.SetValue(TzrVariant(int64_t{*i}));
    } else if (const auto* d = std::get_if<double>(&p.value)) {
      param.DataType = ftFloat;
      param.SetValue(TzrVariant(*d));
    } else if (const auto* t = std::get_if<QDateTime>(&p.value)) {
      // Dates before 30 December 1899 give a negative daysTo, which the offset absorbs. For 1
      // January 1900 06:00 it is 2, so days is 693596; times 86400000 plus 21600000 for the time
      // makes 59926716000000, which a double holds exactly.
      const double days = static_cast<double>(kDay0.daysTo(t->date())) + kDayOf30Dec1899;
      param.DataType = ftDateTime;
      param.SetValue(TzrVariant(days * kMsPerDay + t->time().msecsSinceStartOfDay()));
    } else {
      // A parameter without a value is cleared, so one left from an earlier run of the same query
      // does not stay behind.
      param.Clear();
    }
  }
}

}  // namespace kquery
