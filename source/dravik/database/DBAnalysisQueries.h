// The statements of the database analysis: the report query (every
// property's active revision with its stored results) and the chart query
// (a total per group value), each rebuilt from its base text for the chosen
// group and total.
//
// Group and total names come only from the fixed lists below; anything
// else throws std::invalid_argument, so no chosen text reaches a statement.
// The user's filter joins the report query's WHERE as a rendered condition
// whose values are parameters (QueryRender.h), never pasted in.
//
// Plain text functions: no database, no widgets.

#ifndef DRAVIK_DATABASE_DBANALYSISQUERIES_H
#define DRAVIK_DATABASE_DBANALYSISQUERIES_H

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace dbanalysis {

// The item of the report's group list that groups nothing.
inline const QString kAllGroups = QStringLiteral("(All)");

// The choice lists, in their order; the first item of each chart list and
// the second of the report list ("Portfolio") are the initial ones.
const QStringList& ChartGroupItems();   // Portfolio, Region, Sector, Fund
const QStringList& ChartTotalItems();   // Gross, Net, RoundedNet, TotalCurrent, TotalERV
const QStringList& ReportGroupItems();  // (All), Portfolio, Region, Sector, Fund

// The base texts, lines joined by line breaks (the trailing blank lines
// included).
QString ReportBaseText();
QString ChartBaseText();

// The report statement: the base text with the rows' keys (",
// TValuation.PropertyID, TValuation.ID AS ValuationID" before its "FROM ")
// up to its first "ORDER BY", then " AND (<filter>) " when filterSql is
// not empty, then for a group field " AND TRIM(TProperty.<group>)<>'' ",
// then "ORDER BY TProperty.Name" for "(All)" or an empty group, else
// "ORDER BY TProperty.<group>, TProperty.Name".
QString ReportQueryText(const QString& base, const QString& group, const QString& filterSql);

// Where each column of the report statement comes from: its table
// ("TProperty" or "TValuation") and that table's column; the keys
// PropertyID and ValuationID among them.
struct ReportColumnSource {
  const char* column;
  const char* table;
  const char* tableColumn;
};
const std::vector<ReportColumnSource>& ReportColumnSources();

// The chart statement: every "TProperty.Portfolio" of the base text names
// the group instead, every "TValuation.Gross" the total and every
// "SumOfGross" becomes "SumOf<total>". Empty names leave the base's.
QString ChartQueryText(const QString& base, const QString& group, const QString& total);

// The chart query's value column for a total: "SumOf<total>".
QString ChartValueColumn(const QString& total);

// Why a report over the report statement of `group` and the user's filter
// (`filtered`: one is set) covers no property, in sentences for the user:
// no property has an active revision, no property meets the filter, or the
// group leaves out every property whose group field is empty. `count(g, f)`
// counts the rows of the statement rebuilt with group g, and with the
// filter when f.
using ReportRowCounter = std::function<int(const QString& group, bool withFilter)>;
QString EmptyReportReason(const QString& group, bool filtered, const ReportRowCounter& count);

// How far a run over the report's rows came: "1 of 3 properties", "0 of 1
// property".
QString HowFar(int done, int count);

// What a run tells of the properties it left out because the database
// changed after it read its rows: each name with "(deleted meanwhile)" or
// "(changed meanwhile)", and, for changed ones, that `action` ("Calculate")
// again takes them as they are now. Empty when there is none.
QString LeftOutMeanwhileText(const QStringList& deleted, const QStringList& changed, const QString& action);

}  // namespace dbanalysis

#endif  // DRAVIK_DATABASE_DBANALYSISQUERIES_H
