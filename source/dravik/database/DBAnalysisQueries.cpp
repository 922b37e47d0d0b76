/*
 * Turns choices of group, total and filter into SQL by editing fixed base texts as plain strings,
 * and words the messages about a run. A caller passes a base text to ReportQueryText or
 * ChartQueryText, which check the names against the lists and then edit a copy, so the same base
 * serves for each new choice. The edits find their places by literal pieces such as "FROM ",
 * "ORDER BY" and "SumOfGross", so a base text and the function that edits it must be changed
 * together.
 */
#include "DBAnalysisQueries.h"

#include <stdexcept>

namespace dbanalysis {

namespace {

// Guards names that are about to be concatenated into SQL, where they cannot be parameters. An
// empty name passes, since the callers take it as no choice; the comparison is case-sensitive, so
// "region" throws where "Region" passes.
void Check(const QStringList& items, const QString& name, const char* what) {
  if (!name.isEmpty() && !items.contains(name))
    throw std::invalid_argument(std::string(what) + " is not one of the list: " + name.toStdString());
}

// The list is taken by value because the blank entries are appended to it. Each blank adds one
// trailing line break: "a", "b" with 2 blanks gives "a\nb\n\n".
QString Lines(QStringList lines, int blanks) {
  for (int i = 0; i < blanks; ++i) lines << QString();
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

const QStringList& ChartGroupItems() {
  static const QStringList k = {"Portfolio", "Region", "Sector", "Fund"};
  return k;
}

const QStringList& ChartTotalItems() {
  static const QStringList k = {"Gross", "Net", "RoundedNet", "TotalCurrent", "TotalERV"};
  return k;
}

const QStringList& ReportGroupItems() {
  static const QStringList k = {kAllGroups, "Portfolio", "Region", "Sector", "Fund"};
  return k;
}

// The WHERE clause has to stay last before ORDER BY, because ReportQueryText cuts there and
// appends its conditions with AND. A column added or renamed here needs its row in
// ReportColumnSources too.
QString ReportBaseText() {
  return Lines(
      {"SELECT TProperty.Name, TProperty.Number, ", "TValuation.Tenure,",
       "TProperty.Address1, TProperty.Address2, TProperty.Address3, TProperty.Address4, TProperty.Postcode,",
       "TProperty.Portfolio, TProperty.Region, TProperty.Sector, TProperty.Fund,",
       "TValuation.Revision, TValuation.Priority, TValuation.ValuationDate, TValuation.Gross, TValuation.Net, "
       "TValuation.RoundedNet,",
       "TValuation.TotalCurrent, TValuation.TotalERV,", "TValuation.TotalInitNetIncome, TValuation.TotalRevNetIncome,",
       "TValuation.GrossInitialYield AS InitialYield, TValuation.EquivalentYield, TValuation.GrossRevYield AS "
       "ReversionaryYield,",
       "TValuation.NPV, TValuation.IRR,", "TValuation.ValuationDataID", "FROM ",
       "TProperty INNER JOIN TValuation ON TProperty.ID = TValuation.PropertyID",
       "WHERE (TValuation.Revision=TProperty.ActiveRevision) ", "ORDER BY TProperty.Name"},
      15);
}

// Portfolio and Gross serve both as the defaults and as the marks ChartQueryText replaces, so they
// must stay spelled this way wherever they occur. The TRIM condition keeps blank group values out
// of the totals.
QString ChartBaseText() {
  return Lines({"SELECT TProperty.Portfolio, Sum(TValuation.Gross) AS SumOfGross",
                "FROM TProperty INNER JOIN TValuation ON TProperty.ID = TValuation.PropertyID",
                "WHERE (TValuation.Revision=TProperty.ActiveRevision) ", "AND (TRIM(TProperty.Portfolio)<>'') ",
                "GROUP BY TProperty.Portfolio", "ORDER BY SumOfGross Desc;"},
               5);
}

QString ReportQueryText(const QString& base, const QString& group, const QString& filterSql) {
  Check(ReportGroupItems(), group, "Report group");
  const bool grouped = !group.isEmpty() && group != kAllGroups;
  // The base stays unedited. The keys go in just before the line break that precedes "FROM ", so
  // they continue the column list after ValuationDataID.
  QString text = base;
  // The keys by which a run finds each row's property and revision again.
  if (const qsizetype from = text.indexOf(QLatin1String("FROM ")); from > 0)
    text.insert(from - 1, QStringLiteral(", TValuation.PropertyID, TValuation.ID AS ValuationID"));
  const qsizetype order = text.indexOf(QLatin1String("ORDER BY"));
  // Drops the base's own ordering together with the blank lines after it, leaving the text open at
  // the end of WHERE for more conditions.
  if (order >= 0) text.truncate(order);
  // The brackets hold a filter such as "a OR b" together; without them AND would bind tighter than
  // OR, and b alone would let in revisions that are not active.
  if (!filterSql.isEmpty()) text += QStringLiteral(" AND (") + filterSql + QStringLiteral(") ");
  if (grouped) {
    text += QStringLiteral(" AND TRIM(TProperty.") + group + QStringLiteral(")<>'' ");
    // Sorting by the group first brings the rows of one group value together, with names in order
    // inside it.
    text += QStringLiteral("ORDER BY TProperty.") + group + QStringLiteral(", TProperty.Name");
  } else {
    text += QStringLiteral("ORDER BY TProperty.Name");
  }
  return text;
}

// Must match the columns of ReportBaseText plus the two keys ReportQueryText adds. The first and
// last names differ where the statement uses AS: InitialYield is read from GrossInitialYield,
// ValuationID from ID.
const std::vector<ReportColumnSource>& ReportColumnSources() {
  static const std::vector<ReportColumnSource> k = {
      {"Name", "TProperty", "Name"},
      {"Number", "TProperty", "Number"},
      {"Address1", "TProperty", "Address1"},
      {"Address2", "TProperty", "Address2"},
      {"Address3", "TProperty", "Address3"},
      {"Address4", "TProperty", "Address4"},
      {"Postcode", "TProperty", "Postcode"},
      {"Portfolio", "TProperty", "Portfolio"},
      {"Region", "TProperty", "Region"},
      {"Sector", "TProperty", "Sector"},
      {"Fund", "TProperty", "Fund"},
      {"Tenure", "TValuation", "Tenure"},
      {"Revision", "TValuation", "Revision"},
      {"Priority", "TValuation", "Priority"},
      {"ValuationDate", "TValuation", "ValuationDate"},
      {"Gross", "TValuation", "Gross"},
      {"Net", "TValuation", "Net"},
      {"RoundedNet", "TValuation", "RoundedNet"},
      {"TotalCurrent", "TValuation", "TotalCurrent"},
      {"TotalERV", "TValuation", "TotalERV"},
      {"TotalInitNetIncome", "TValuation", "TotalInitNetIncome"},
      {"TotalRevNetIncome", "TValuation", "TotalRevNetIncome"},
      {"InitialYield", "TValuation", "GrossInitialYield"},
      {"EquivalentYield", "TValuation", "EquivalentYield"},
      {"ReversionaryYield", "TValuation", "GrossRevYield"},
      {"NPV", "TValuation", "NPV"},
      {"IRR", "TValuation", "IRR"},
      {"ValuationDataID", "TValuation", "ValuationDataID"},
      {"PropertyID", "TValuation", "PropertyID"},
      {"ValuationID", "TValuation", "ID"},
  };
  return k;
}

QString ChartQueryText(const QString& base, const QString& group, const QString& total) {
  Check(ChartGroupItems(), group, "Chart group");
  Check(ChartTotalItems(), total, "Chart total");
  QString text = base;
  // Replaces the field in SELECT, in the TRIM condition and in GROUP BY alike, so the three cannot
  // disagree.
  if (!group.isEmpty()) text.replace(QLatin1String("TProperty.Portfolio"), QStringLiteral("TProperty.") + group);
  if (!total.isEmpty()) {
    text.replace(QLatin1String("TValuation.Gross"), QStringLiteral("TValuation.") + total);
    // The alias is also the ORDER BY key, so both change at once: for "Net" the text reads
    // "Sum(TValuation.Net) AS SumOfNet" and "ORDER BY SumOfNet Desc".
    text.replace(QLatin1String("SumOfGross"), ChartValueColumn(total));
  }
  return text;
}

QString ChartValueColumn(const QString& total) { return QStringLiteral("SumOf") + total; }

// Meant for a report already found empty, and tests one cause at a time with at most three counts.
// Say 10 properties, 4 with a Region, and 3 meeting the filter but without one: the counts 10, 4
// and 3 are all above zero, so neither cause alone explains it and the last sentence, blaming the
// combination, is given.
QString EmptyReportReason(const QString& group, bool filtered, const ReportRowCounter& count) {
  const QString none = QStringLiteral("The report covers no property: ");
  if (count(kAllGroups, false) == 0) return none + QStringLiteral("no property has an active revision.");
  const bool grouped = !group.isEmpty() && group != kAllGroups;
  const bool groupLeavesAll = grouped && count(group, false) == 0;
  const bool filterLeavesAll = filtered && count(kAllGroups, true) == 0;
  const QString leftOut = QStringLiteral("the Group \"%1\" leaves out every property whose %1 is empty").arg(group);
  const QString choose = QStringLiteral(" Choose the Group \"%1\" to report them.").arg(kAllGroups);
  // No advice to choose "(All)" here, since the filter would still leave nothing.
  if (filterLeavesAll && groupLeavesAll)
    return none + QStringLiteral("no property meets the filter, and ") + leftOut +
           QStringLiteral(", which is every property.");
  if (filterLeavesAll) return none + QStringLiteral("no property meets the filter.");
  if (groupLeavesAll) return none + leftOut + QStringLiteral(", which is every property.") + choose;
  return none + QStringLiteral("the properties that meet the filter have no %1, and ").arg(group) + leftOut +
         QLatin1Char('.') + choose;
}

QString HowFar(int done, int count) {
  return QStringLiteral("%1 of %2 %3")
      .arg(done)
      .arg(count)
      .arg(count == 1 ? QStringLiteral("property") : QStringLiteral("properties"));
}

QString LeftOutMeanwhileText(const QStringList& deleted, const QStringList& changed, const QString& action) {
  if (deleted.isEmpty() && changed.isEmpty()) return QString();
  QString text = QStringLiteral("These properties were left out, deleted or changed in the database after the run "
                                "read its list:");
  for (const QString& name : deleted) text += QLatin1Char('\n') + name + QStringLiteral(" (deleted meanwhile)");
  for (const QString& name : changed) text += QLatin1Char('\n') + name + QStringLiteral(" (changed meanwhile)");
  // Only changed properties can be taken by another run, so a list of deleted ones alone ends
  // without this advice.
  if (!changed.isEmpty()) text += QLatin1Char('\n') + action + QStringLiteral(" again to take the changed ones as they are now.");
  return text;
}

}  // namespace dbanalysis
