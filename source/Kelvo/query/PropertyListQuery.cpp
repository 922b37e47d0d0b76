/*
 * Builds the SELECT statements for lists over TProperty, keeping typed text out of the SQL by
 * sending it as LIKE parameters. SetFilter and SetSort check their input and store it; Build later
 * reads that state and joins the filter part and the OrderBy text into one statement. BindParams
 * runs Build again to fill a query's parameters, so the statement text has to come from the same
 * filter state. The static functions touch no object state and serve value lists and text
 * searches.
 */
#include "PropertyListQuery.h"

#include <algorithm>
#include <stdexcept>

namespace kquery {

namespace {

const QString kAll = QStringLiteral("(All)");
const QString kEscapeClause =
    QStringLiteral(" ESCAPE '") + QLatin1Char(kLikeEscape) + QLatin1Char('\'');

[[noreturn]] void Refuse(const char* what, const QString& column) {
  throw std::invalid_argument(std::string(what) + ": " + column.toStdString());
}

}  // namespace

const QStringList& PropertyListQuery::FilterColumns() {
  static const QStringList kColumns = {kAll,
                                       QStringLiteral("Name"),
                                       QStringLiteral("Number"),
                                       QStringLiteral("Portfolio"),
                                       QStringLiteral("Region"),
                                       QStringLiteral("Sector"),
                                       QStringLiteral("Fund")};
  return kColumns;
}

bool PropertyListQuery::FilterHasValueList(const QString& column) {
  // The threshold is the position of Portfolio; the three entries before it have no list. An
  // unknown column gives index -1 and so false as well, which DistinctValuesSql relies on to
  // refuse it.
  return FilterColumns().indexOf(column) >= 3;
}

QString PropertyListQuery::DistinctValuesSql(const QString& column) {
  if (!FilterHasValueList(column)) Refuse("no value list for the filter column", column);
  return QStringLiteral("SELECT DISTINCT ") + column + QStringLiteral(" FROM TProperty");
}

RenderedFilter PropertyListQuery::ContainsSql(const QString& column, const QString& text) {
  if (column != QLatin1String("Name") && column != QLatin1String("Number"))
    Refuse("not a find column", column);
  RenderedFilter out;
  out.sql = QStringLiteral("SELECT * FROM TProperty WHERE LOWER(") + column +
            QStringLiteral(") LIKE LOWER(:FindText)") + kEscapeClause;
  out.params.push_back(
      {QStringLiteral("FindText"), QLatin1Char('%') + EscapeLike(text) + QLatin1Char('%')});
  return out;
}

PropertyListQuery::PropertyListQuery(QStringList sortable) : m_sortable(std::move(sortable)) {
  // These names go into ORDER BY unquoted, so only ASCII letters and digits pass; a blank, a dot
  // or an underscore is refused.
  for (const QString& c : m_sortable)
    if (c.isEmpty() || !std::all_of(c.begin(), c.end(), [](QChar ch) {
          return ch.isLetterOrNumber() && ch.unicode() < 128;
        }))
      Refuse("not a column name", c);
}

void PropertyListQuery::SetFilter(const QString& column, const QString& value) {
  // The comparison is case-sensitive, so "name" is refused. It comes before both assignments
  // because column and value must change together.
  if (!FilterColumns().contains(column)) Refuse("not a filter column", column);
  m_column = column;
  m_value = value;
}

void PropertyListQuery::SetSort(std::vector<SortColumn> columns) {
  QStringList seen;
  for (const SortColumn& c : columns) {
    if (!m_sortable.contains(c.field) || seen.contains(c.field))
      Refuse("not a sort column", c.field);
    seen << c.field;
  }
  m_sort = std::move(columns);
}

QString PropertyListQuery::OrderBy() const {
  QStringList parts;
  for (const SortColumn& c : m_sort)
    parts << (c.descending ? c.field + QStringLiteral(" DESC") : c.field);
  return parts.isEmpty() ? QString()
                         : QStringLiteral("ORDER BY ") + parts.join(QStringLiteral(", "));
}

RenderedFilter PropertyListQuery::Build() const {
  RenderedFilter out;
  out.sql = QStringLiteral("SELECT * FROM TProperty");
  if (m_column != kAll && !m_value.isEmpty()) {
    // The filter part begins with its own blank: two stand before WHERE.
    out.sql += QStringLiteral("  WHERE UPPER(") + m_column +
               QStringLiteral(") LIKE UPPER(:FilterValue)") + kEscapeClause;
    // With "50%" typed, the parameter becomes "50\%%": the typed percent sign is literal and only
    // the last one is a wildcard.
    out.params.push_back({QStringLiteral("FilterValue"), EscapeLike(m_value) + QLatin1Char('%')});
  }
  const QString order = OrderBy();
  if (!order.isEmpty()) out.sql += QLatin1Char(' ') + order;
  return out;
}

void PropertyListQuery::BindParams(TParams& params) const {
  BindFilterParams(params, Build().params);
}

}  // namespace kquery
