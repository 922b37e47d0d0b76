/*
 * Lays out tenants on a grid in two layouts, one per Render method. The first totals all tenants
 * and then writes a block of rows for each; the second is split into steps that pass row positions
 * on through m_titleRow, m_headerRow, m_firstRow, m_row and m_lastRow, so they must run in
 * Render's order. TTenantMetrics carries the area sums and the current tenant's figures between
 * those steps. Both methods return false after a cancel, with the sheet partly laid out, and leave
 * saving and opening the workbook to others.
 */
#include "ExcelTenantSchedule.h"

#include <cmath>

#include "ExcelGrid.h"
#include "ExcelUtils.h"

namespace {

enum Align { kLeft = 0 };
const QString kWhole = QStringLiteral("#,0");
const QString kTwo = QStringLiteral("#0.00");
// The spreadsheet multiplies by 100 for display, so shares are stored as fractions: 0.25 shows as
// 25.000%.
const QString kPercent = QStringLiteral("0.000%");
const QString kDate = QStringLiteral("dd/mm/yyyy");

// A figure shown with two decimals is stored as shown.
double Round2(double v) { return std::round(v * 100.0) / 100.0; }
QString Fixed2(double v) { return QString::number(v, 'f', 2); }
// A zero divisor gives 0, so a schedule without area or ERV shows zeros and not infinities.
double Ratio(double a, double b) { return b != 0 ? a / b : 0.0; }

void Number(TExcelGrid& g, int col, int row, double v, const QString& format = QString()) {
  g.SetNumber(col, row, v);
  if (!format.isEmpty()) g.SetNumberFormat(col, row, format);
}

// Spreadsheets set dates to the right like numbers, hence the explicit left. For a null date the
// formats stay on an empty cell.
void LeftDate(TExcelGrid& g, int col, int row, const QDate& d) {
  g.SetDate(col, row, d);
  g.SetAlignment(col, row, kLeft);
  g.SetNumberFormat(col, row, kDate);
}

void Styles(TExcelGrid& g, int row, int firstCol, int lastCol, int flags) {
  for (int c = firstCol; c <= lastCol; ++c) g.SetFontStyle(c, row, flags);
}

QString ReviewsLine(const TScheduleTenant& t) {
  return QStringLiteral("Reviews ") + QString::number(t.reviewFrequency) + QStringLiteral(" years");
}

// The frame both layouts share: progress set up before the tenants, a step
// and a cancel check after each.
void StartProgress(IScheduleProgress& p, int tenants) {
  p.SetMax(tenants);
  p.SetCaption(QStringLiteral("Rendering Excel worksheet"));
  p.AddMessage(QStringLiteral("Rendering Excel worksheet.  Please wait..."));
  p.Show();
}

}  // namespace

bool TExcelTenantSchedule::Render() {
  TExcelGrid& g = m_grid;
  g.BeginUpdate();
  StartProgress(m_progress, static_cast<int>(m_data.tenants.size()));

  static const char* const kHeadings[19] = {
      "Number", "Tenant", "Floor", "Description", "Area", "Term", "Term Unexp", "RRD", "Break", "LED", "Rent",
      "Rent psf", "% Rent", "ERV", "ERV psf", "% ERV", "Over-rent/Rev(-ve)", "Over-rent/Rev(+ve)", "Comments"};
  for (int c = 1; c <= 19; ++c) {
    g.SetCell(c, 1, QLatin1String(kHeadings[c - 1]));
    g.SetFontStyle(c, 1, TExcelGrid::kBold);
  }

  double totalCurrent = 0, totalERV = 0, totalArea = 0;
  double termWeighted = 0, termERV = 0, unexpWeighted = 0, unexpERV = 0;
  // This needs a pass of its own, since each tenant's row shows its share of the totals of all
  // tenants.
  for (const TScheduleTenant& t : m_data.tenants) {
    totalCurrent += t.current;
    totalERV += t.erv;
    totalArea += t.totalArea;
    // Tenants without a term are left out of the weights too, so they do not pull the average
    // down. Terms of 10 and 5 years with ERVs of 300 and 100 give (3000 + 500) / 400 = 8.75.
    if (t.leaseTerm != 0) termWeighted += t.leaseTerm * t.erv, termERV += t.erv;
    if (t.leaseExpiryDate.isValid() && t.unexpiredTerm != 0) unexpWeighted += t.unexpiredTerm * t.erv, unexpERV += t.erv;
  }
  const double averageTerm = Ratio(termWeighted, termERV);
  const double averageUnexpired = Ratio(unexpWeighted, unexpERV);
  const double rentPerArea = Ratio(totalCurrent, totalArea);
  const double ervPerArea = Ratio(totalERV, totalArea);

  bool cancelled = false;
  double totalOverRent = 0;
  int r = 2;
  for (const TScheduleTenant& t : m_data.tenants) {
    g.SetCell(1, r, t.number);
    // "@" is the spreadsheet's text format, so a number such as 007 keeps its zeros when the cell
    // is edited there.
    g.SetNumberFormat(1, r, QStringLiteral("@"));
    g.SetCell(2, r, t.name);
    // Rows the Term column needs: the figure, the start date and the reviews make three, the
    // reviews alone one.
    int termLines = 1;
    if (t.leaseTerm != 0) {
      Number(g, 6, r, Round2(t.leaseTerm), QStringLiteral("0.00"));
      g.SetCell(6, r + 1, QStringLiteral("From ") + ScheduleDateText(t.leaseStartDate));
      g.SetCell(6, r + 2, ReviewsLine(t));
      termLines = 3;
    } else {
      g.SetCell(6, r, ReviewsLine(t));
    }
    if (t.unexpiredTerm != 0) Number(g, 7, r, Round2(t.unexpiredTerm), QStringLiteral("0.00"));
    // No format is set here, so SaveAs falls back to dd/mm/yyyy.
    g.SetDate(8, r, t.nextReviewDate);
    LeftDate(g, 9, r, t.breakDate);
    LeftDate(g, 10, r, t.leaseExpiryDate);
    Number(g, 11, r, t.current, kWhole);
    Number(g, 12, r, Ratio(t.current, t.totalArea), kTwo);
    Number(g, 13, r, Ratio(t.current, totalCurrent), kPercent);
    Number(g, 14, r, t.erv, kWhole);
    Number(g, 15, r, Ratio(t.erv, t.totalArea), kTwo);
    Number(g, 16, r, Ratio(t.erv, totalERV), kPercent);
    const bool expires = t.leaseExpiryDate.isValid();
    // An excess counts only for a lease with an expiry date and is never negative: a rent of
    // 120000 against an ERV of 100000 gives 20000, the reverse gives 0.
    const double overRent = expires && t.current > t.erv ? t.current - t.erv : 0.0;
    totalOverRent += overRent;
    Number(g, 17, r, overRent, kWhole);
    Number(g, 18, r, expires && overRent > 0 && totalERV > 0 ? overRent / totalERV : 0.0, kPercent);
    g.SetCell(19, r, t.notes);
    // The areas run down beside the term lines, starting on the tenant's own row.
    int a = r;
    for (const TScheduleArea& area : t.areas) {
      g.SetCell(3, a, area.floor);
      g.SetCell(4, a, area.description);
      Number(g, 5, a, area.area, kWhole);
      ++a;
    }
    // The longer of the two lists sets the block's height, plus a blank row: two areas beside
    // three term lines move r by 3 + 1 = 4. This comes before the cancel check so that the totals
    // still land below the last block.
    r += std::max(static_cast<int>(t.areas.size()), termLines) + 1;
    m_progress.StepIt();
    if (m_progress.Cancelled()) {
      cancelled = true;
      break;
    }
  }

  // With a single tenant of three lines r ends at 6: rows 2 to 4 hold the tenant, 5 and 6 stay
  // empty and the totals go to row 7.
  const int t = r + 1;  // the row after the last block's blank row stays empty
  if (totalArea != 0) Number(g, 5, t, totalArea, kWhole);
  if (averageTerm != 0) Number(g, 6, t, averageTerm, kTwo);
  if (averageUnexpired != 0) Number(g, 7, t, averageUnexpired, kTwo);
  // The formulas come after the tenant rows because SetFormula works out its cached result from
  // the cells already filled.
  g.SetFormula(11, t, SumFormula(11, 2, t - 1));
  Number(g, 12, t, rentPerArea, kTwo);
  for (int c : {13, 14, 16, 17}) g.SetFormula(c, t, SumFormula(c, 2, t - 1));
  Number(g, 15, t, ervPerArea, kTwo);
  if (totalERV != 0) Number(g, 18, t, totalOverRent / totalERV, kPercent);
  Styles(g, t, 1, 18, TExcelGrid::kBold | TExcelGrid::kItalic);
  g.SetCell(1, t + 1, QStringLiteral("Note: Average terms are weighted by ERV"));

  if (cancelled) return false;
  // Columns 1 and 19 are left out: fitted, column 1 would grow to the length of the note below the
  // totals, and column 19 to that of the longest comment.
  g.AutoFitColumns(2, 18);
  g.EndUpdate();
  return true;
}

void TTenantMetrics::SumTenants(const TScheduleData& data) {
  // Starting from zero lets the sums be taken again without doubling.
  sumTotalArea = sumTotalAreaSqm = sumTotalAreaSqft = 0;
  for (const TScheduleTenant& t : data.tenants) {
    sumTotalArea += t.totalArea;
    sumTotalAreaSqm += t.totalAreaSqm;
    sumTotalAreaSqft += t.totalAreaSqft;
  }
}

void TTenantMetrics::LoadTenant(const TScheduleTenant& t) {
  current = t.current;
  erv = t.erv;
  leaseTerm = t.leaseTerm;
  totalAreaSqm = t.totalAreaSqm;
  totalAreaSqft = t.totalAreaSqft;
  // A tenant without area gets rates of 0. Ratio guards each unit as well, should only one of the
  // two areas be zero.
  const bool area = t.totalArea != 0;
  rentPerSqm = area ? Ratio(current, totalAreaSqm) : 0;
  rentPerSqft = area ? Ratio(current, totalAreaSqft) : 0;
  ervPerSqm = area ? Ratio(erv, totalAreaSqm) : 0;
  ervPerSqft = area ? Ratio(erv, totalAreaSqft) : 0;
}

bool TExcelTenantSchedule2::Render() {
  TExcelGrid& g = m_grid;
  g.BeginUpdate();
  StartProgress(m_progress, static_cast<int>(m_data.tenants.size()));

  // This sets m_headerRow, which WriteHeadings and m_firstRow build on. SumTenants must also run
  // before the loop, as WriteTenantRow tests its area sum.
  WritePropertyLines();
  WriteHeadings();
  m_metrics.SumTenants(m_data);
  // The headings take two rows, names and units. With both property lines present the title is on
  // row 3, the headings on 5 and 6, and the first tenant on 7.
  m_firstRow = m_headerRow + 2;
  m_row = m_firstRow;

  bool cancelled = false;
  for (const TScheduleTenant& t : m_data.tenants) {
    g.TopBorder(m_row, 1, 16);
    m_metrics.LoadTenant(t);
    WriteTenantRow(t);
    m_progress.StepIt();
    if (m_progress.Cancelled()) {
      cancelled = true;
      break;
    }
  }

  // This row stays empty under the closing line, and the totals follow on b + 1. m_lastRow has to
  // be set before WriteTotals and DrawColumnLines, which both read it.
  const int b = m_row;  // the next free row
  g.TopBorder(b, 1, 16);
  m_lastRow = b - 1;
  WriteTotals(b + 1);
  if (cancelled) return false;

  g.SetRangeSmallFont(1, m_firstRow, b + 1, 18);
  DrawColumnLines();
  g.AutoFitColumns(2, 15);
  // Comments are wrapped, and SaveAs does not measure wrapped cells, so their column gets a fixed
  // width.
  g.SetColumnWidth(16, 20);
  g.AutoFitRows(m_firstRow, b + 1);
  WriteTitle();
  g.EndUpdate();
  return true;
}

void TExcelTenantSchedule2::WritePropertyLines() {
  int row = 1;
  for (const QString& line : {m_data.propertyName, m_data.propertyNumber}) {
    // An empty line takes no row, so what follows moves up: the title lands on row 1, 2 or 3.
    if (line.isEmpty()) continue;
    m_grid.SetCell(1, row, line);
    m_grid.SetFontStyle(1, row, TExcelGrid::kBold);
    ++row;
  }
  m_titleRow = row;
  m_headerRow = row + 2;
}

void TExcelTenantSchedule2::WriteHeadings() {
  TExcelGrid& g = m_grid;
  const int h = m_headerRow;
  const struct {
    int col;
    const char* text;
  } heads[] = {{1, "No."},         {2, "Tenant"},      {3, "Floor"},       {4, "Area"},
               {6, "Term"},        {7, "Rent Review Date"}, {8, "Break Date"}, {9, "Lease Expiry Date"},
               {10, "Passing Rent"}, {13, "Market Rent"}, {16, "Comments"}};
  for (const auto& head : heads) g.SetCell(head.col, h, QLatin1String(head.text));
  for (int c = 7; c <= 9; ++c) g.SetWrapText(c, h, true);
  Styles(g, h, 1, 16, TExcelGrid::kBold);
  g.TopBorder(h, 1, 16);
  // Colour 15 is the light grey of the palette; it covers both heading rows.
  g.SetRangeColor(1, h, 15, h + 1, 16);
  const struct {
    int col;
    const char* text;
  } units[] = {{4, "sqm"}, {5, "sqft"}, {11, "psm"}, {12, "psf"}, {14, "psm"}, {15, "psf"}};
  for (const auto& unit : units) g.SetCell(unit.col, h + 1, QLatin1String(unit.text));
  // These lines separate the group names from their units: area over columns 4 and 5, passing rent
  // over 10 to 12, market rent over 13 to 15.
  g.TopBorder(h + 1, 4, 5);
  g.TopBorder(h + 1, 10, 12);
  g.TopBorder(h + 1, 13, 15);
  Styles(g, h + 1, 1, 16, TExcelGrid::kBold);
}

void TExcelTenantSchedule2::WriteTenantRow(const TScheduleTenant& t) {
  TExcelGrid& g = m_grid;
  const int r = m_row;
  g.SetCell(1, r, t.number);
  g.SetNumberFormat(1, r, QStringLiteral("@"));
  g.SetCell(2, r, t.name);
  g.SetDate(7, r, t.nextReviewDate);
  LeftDate(g, 8, r, t.breakDate);
  LeftDate(g, 9, r, t.leaseExpiryDate);
  Number(g, 10, r, m_metrics.current, kWhole);
  Number(g, 11, r, m_metrics.rentPerSqm, kTwo);
  Number(g, 12, r, m_metrics.rentPerSqft, kTwo);
  Number(g, 13, r, m_metrics.erv, kWhole);
  Number(g, 14, r, m_metrics.ervPerSqm, kTwo);
  Number(g, 15, r, m_metrics.ervPerSqft, kTwo);
  g.SetCell(16, r, t.notes);
  g.SetWrapText(16, r, true);

  // Two lists grow down from row r independently, areas through `a` and lease terms through
  // `term`; the longer one decides where the next tenant starts.
  int a = r;
  for (const TScheduleArea& area : t.areas) {
    g.SetCell(3, a, area.description);
    Number(g, 4, a, area.areaSqm, kWhole);
    Number(g, 5, a, area.areaSqft, kWhole);
    ++a;
  }
  // The test is on the sum over all tenants, so once the schedule has any area, a tenant without
  // one gets a Total line too.
  if (m_metrics.sumTotalArea != 0) {
    g.SetCell(3, a, QStringLiteral("Total"));
    Number(g, 4, a, m_metrics.totalAreaSqm, kWhole);
    Number(g, 5, a, m_metrics.totalAreaSqft, kWhole);
    ++a;
  }
  int term = r;
  if (m_metrics.leaseTerm != 0) {
    g.SetCell(6, term++, Fixed2(m_metrics.leaseTerm) + QStringLiteral(" years"));
    g.SetCell(6, term++, QStringLiteral("From ") + ScheduleDateText(t.leaseStartDate));
  }
  g.SetCell(6, term++, ReviewsLine(t));
  // Both counters already point past their last line, so no blank row is left: from row 7, two
  // areas with a total and three term lines both end at 10. The reviews line guarantees at least
  // one row per tenant.
  m_row = std::max(a, term);
}

void TExcelTenantSchedule2::WriteTotals(int s) {
  TExcelGrid& g = m_grid;
  // The area totals come from the metrics and not from a SUM, because columns 4 and 5 also hold
  // each tenant's Total line and would be counted twice.
  if (m_metrics.sumTotalAreaSqm != 0) Number(g, 4, s, m_metrics.sumTotalAreaSqm, kWhole);
  if (m_metrics.sumTotalAreaSqft != 0) Number(g, 5, s, m_metrics.sumTotalAreaSqft, kWhole);
  g.SetCell(2, s, QStringLiteral("Totals"));
  g.SetFormula(10, s, SumFormula(10, m_firstRow, m_lastRow));
  g.SetFormula(13, s, SumFormula(13, m_firstRow, m_lastRow));
  Styles(g, s, 1, 16, TExcelGrid::kBold | TExcelGrid::kItalic);
}

void TExcelTenantSchedule2::DrawColumnLines() {
  // The left border of column 17 closes the table on the right of column 16. The lines stop at the
  // last tenant row, above the totals.
  for (int c = 1; c <= 17; ++c) m_grid.LeftBorder(c, m_headerRow, m_lastRow);
}

void TExcelTenantSchedule2::WriteTitle() {
  m_grid.SetCell(3, m_titleRow, QStringLiteral("SCHEDULE OF ACCOMMODATION, TENANCIES AND MARKET RENTS"));
  m_grid.SetFontStyle(3, m_titleRow, TExcelGrid::kBold);
  // The title row lies above m_firstRow, so the small font set over the tenant rows does not reach
  // it.
  m_grid.SetFontSize(3, m_titleRow, 16);
}
