// The query behind the property lists of database mode (the property
// browser and the PISCES export): every TProperty row, narrowed by one
// filter column and its typed value, in the order of the grid's sorted
// columns.
//
//   SELECT * FROM TProperty  WHERE UPPER(Portfolio) LIKE UPPER(:FilterValue) ESCAPE '\' ORDER BY
//   Number DESC, Name
//
// Column names come only from the fixed filter list and from the columns the
// grid shows; the typed value never enters the text. It is the parameter
// ":FilterValue", with "%", "_" and the escape character escaped and "%"
// appended, so it matches literally as a prefix in any letter case (the
// engine's UPPER on both sides, Windows-1252 letters included). An empty
// value, or the column "(All)", filters nothing.
//
// Plain values; no engine calls except BindParams. Not thread-safe.

#ifndef KELVO_PROPERTYLISTQUERY_H
#define KELVO_PROPERTYLISTQUERY_H

#include <QString>
#include <QStringList>
#include <vector>

#include "QueryRender.h"

class TParams;

namespace kquery {

class PropertyListQuery final {
 public:
  struct SortColumn {
    QString field;
    bool descending = false;
    bool operator==(const SortColumn&) const = default;
  };

  // "(All)", "Name", "Number", "Portfolio", "Region", "Sector", "Fund": the
  // filter list, in the order the forms show it.
  static const QStringList& FilterColumns();
  // True for the columns whose values the filter offers as a list
  // (Portfolio, Region, Sector, Fund); Name and Number take free text.
  static bool FilterHasValueList(const QString& column);
  // "SELECT DISTINCT <column> FROM TProperty" for a column with a value
  // list; std::invalid_argument for any other.
  static QString DistinctValuesSql(const QString& column);
  // The rows whose column (Name or Number) contains `text` anywhere, in any
  // letter case, in the table's order: "SELECT * FROM TProperty WHERE
  // LOWER(<column>) LIKE LOWER(:FindText) ESCAPE '\'" with the parameter
  // "%" + escaped text + "%". std::invalid_argument for another column.
  static RenderedFilter ContainsSql(const QString& column, const QString& text);

  // `sortable`: the fields of the grid's columns, the only ones it sorts by.
  explicit PropertyListQuery(QStringList sortable = {QStringLiteral("Name"),
                                                     QStringLiteral("Number")});

  // The filter column (one of FilterColumns) and the value as typed;
  // std::invalid_argument for a column outside the list, nothing changed.
  void SetFilter(const QString& column, const QString& value);
  // The sorted columns in their sort order; std::invalid_argument for a
  // field the grid does not show (or named twice), nothing changed.
  void SetSort(std::vector<SortColumn> columns);

  const QString& FilterColumn() const { return m_column; }
  const QString& FilterValue() const { return m_value; }
  const std::vector<SortColumn>& Sort() const { return m_sort; }
  // "ORDER BY Number DESC, Name", or empty without sorted columns.
  QString OrderBy() const;

  // The statement and its parameter (none without a filter).
  RenderedFilter Build() const;
  // Build's parameters into a query's list (Windows-1252 texts).
  void BindParams(TParams& params) const;

 private:
  QStringList m_sortable;
  QString m_column = QStringLiteral("(All)");
  QString m_value;
  std::vector<SortColumn> m_sort;
};

}  // namespace kquery

#endif  // KELVO_PROPERTYLISTQUERY_H
