/*
 * Loads the listed valuations one after another into a single engine object, recalculates each
 * over the same periods and writes its lines below those of the file before. Two running sums grow
 * meanwhile: the first eight lines in a local table, the net cash flow in the value list of the
 * engine's consolidation object. After the loop the purchase price and exit value are put into
 * that list, and NPV and IRR are taken from it. A sheet class at the side keeps what is written as
 * cells in a map.
 */
#include "ConsCashflow.h"

#include <QFileInfo>
#include <QLocale>
#include <vector>

#include "ConsData.h"
#include "Kelvo.h"

namespace {

// Money with thousands separators and no decimals, without the process
// locale.
QString Money(double v) {
  QLocale c = QLocale::c();
  // The C locale leaves out group separators by default; resetting its options brings them back,
  // so 1234567.8 becomes "1,234,568".
  c.setNumberOptions(QLocale::DefaultNumberOptions);
  return c.toString(v, 'f', 0);
}

}  // namespace

const char* const kConsLines[kConsLineCount] = {"Gross",        "Head Rent",       "Costs",
                                                "Net Income",   "Review Costs",    "Reletting Costs",
                                                "Finance",      "Capital Expenditure", "Net Cashflow"};

// The order must match kConsLines, since labels and figures are paired by index; the builder also
// relies on index 8 being the net cash flow.
std::array<double, kConsLineCount> ConsLinesOf(PPointInterface* p) {
  return {p->GetGross(),        p->GetHeadRent(),       p->GetCosts(),   p->GetNet(),     p->GetReviewCosts(),
          p->GetRelettingCosts(), p->GetFinance(), p->GetCapr(), p->GetCashflow()};
}

bool CalculateForConsolidation(TKelvo& kelvo, bool overrideGrowth, double growthRatePercent, int startDate, int years,
                               int periodMonths, int quarterMonth, int months) {
  PDataSet* property = kelvo.PropertyTable();
  if (property->RecordCount() == 0) return false;
  property->First();
  property->Edit();
  if (overrideGrowth) {
    property->FieldByName("GrowthMethod")->SetAsInteger(0);
    property->FieldByName("SingleGrowthRate")->SetAsFloat(growthRatePercent);
  }
  // With its own prices cleared, a valuation's cash flow carries no purchase or sale; the builder
  // adds one of each for the whole set. The edits must be posted before the DCF is calculated.
  property->FieldByName("PurchasePrice")->SetAsFloat(0.0);
  property->FieldByName("ExitMethod")->SetAsInteger(0);
  property->FieldByName("SalePrice")->SetAsFloat(0.0);
  property->Post();
  kelvo.CalculateDCFPeriods(startDate, years, periodMonths, quarterMonth, months);
  return true;
}

void TConsSheet::SetNumber(int col, int row, double value) {
  // The key is row first, then column, the reverse of the parameters; RowCount depends on that
  // order.
  Cell& c = m_cells[{row, col}];
  c.number = value;
  c.isNumber = true;
  c.text = QString::number(value, 'f', 2);
}

void TConsSheet::SetRowLabel(int row, const QString& label, int lastCol) {
  m_cells[{row, 0}].text = label;
  // Shading creates any cell that is missing, so a labelled row counts up to lastCol in
  // ColumnCount even before numbers arrive.
  for (int c = 0; c <= lastCol; ++c) m_cells[{row, c}].shaded = true;
}

void TConsSheet::AddTitle(int row, const QString& title) {
  Cell& c = m_cells[{row, 0}];
  c.text = title;
  c.shaded = true;
}

void TConsSheet::SetMonthHeading(int col, int row, int monthIndex) {
  m_cells[{row, col}].text = TKelvo::PMonthToStr(monthIndex);
}

void TConsSheet::SetSummaryLine(int row, const QString& label, double value, bool percent) {
  Cell& l = m_cells[{row, 0}];
  l.text = label;
  l.bold = true;
  // Column 3 is also the column of the first period, so summary values line up under it.
  Cell& v = m_cells[{row, 3}];
  v.number = value;
  v.isNumber = true;
  v.percent = percent;
  v.text = percent ? QString::number(value, 'f', 3) + QLatin1Char('%') : Money(value);
}

const TConsSheet::Cell* TConsSheet::At(int col, int row) const {
  auto it = m_cells.find({row, col});
  return it == m_cells.end() ? nullptr : &it->second;
}

// Keys sort by row first, so the last key holds the highest row in use.
int TConsSheet::RowCount() const { return m_cells.empty() ? 0 : m_cells.rbegin()->first.first + 1; }

int TConsSheet::ColumnCount() const {
  int n = 0;
  for (const auto& [key, cell] : m_cells) n = std::max(n, key.second + 1);
  return n;
}

int TConsSheet::ColumnWidth(int col) const {
  auto it = m_widths.find(col);
  return it == m_widths.end() ? 0 : it->second;
}

TConsResult BuildConsolidatedCashflow(const QStringList& files, const TConsOptions& o, IConsSheet& sheet,
                                      const TConsFileHook& beforeFile, const TConsProgress& progress) {
  TConsResult result;
  TKelvo kelvo;
  PConsInterface* cons = kelvo.Consolidation();
  const int start = TKelvo::DateTimeToPDate(o.startDate);
  cons->SetPeriods(start, o.term, o.interval, o.quarterIndex, o.months);
  PInts* dates = cons->GetDates();
  PFloats* values = cons->GetValues();
  const int periods = dates->GetCount();
  result.periods = periods;

  sheet.BeginSheet();
  sheet.SetColumnWidth(0, 120);
  sheet.SetColumnWidth(1, 120);
  for (int j = 0; j < periods; ++j) sheet.SetMonthHeading(j + 3, 1, dates->GetValue(j));

  double exitIncome = 0;
  // One entry a period with the first eight lines; the ninth, the net cash flow, is summed in
  // `values` instead.
  std::vector<std::array<double, 8>> totals(static_cast<size_t>(periods), std::array<double, 8>{});
  int row = 2;
  for (const QString& path : files) {
    if (beforeFile && !beforeFile(path)) {
      // Cancelling only leaves the loop: totals, NPV and IRR are still worked out from the files
      // done so far, and the result ends with both ok and cancelled set.
      result.cancelled = true;
      break;
    }
    try {
      if (!kelvo.LoadWholeFile(path, FileSubject(path))) {
        // A file that does not load leaves nine empty rows and adds nothing to the totals.
        row += 9;
        continue;
      }
    } catch (const EValuationDamaged& e) {
      // The run stops here, as at any error: the caller discards the sheet.
      result.error = e.Message() + QLatin1Char('.');
      return result;
    }
    const QString fileName = QFileInfo(path).fileName();
    if (progress) progress(fileName);
    if (!CalculateForConsolidation(kelvo, o.overrideGrowth, o.growthRate, start, o.term, o.interval, o.quarterIndex,
                                   o.months))
      continue;
    PDataSet* property = kelvo.PropertyTable();
    // Taken before the next load replaces the valuation in `kelvo`; the factor 12 turns a monthly
    // income into a yearly one for the capitalisation below.
    exitIncome += 12 * kelvo.FinalNetIncome();

    sheet.AddTitle(row++, fileName);
    sheet.SetText(0, row, TKelvo::FieldAsString(property->FieldByName("Name")));
    sheet.SetText(1, row, TKelvo::FieldAsString(property->FieldByName("Number")));
    ++row;
    PDataSet* tenants = kelvo.TenantTable();
    if (tenants->RecordCount() > 0) {
      for (tenants->First(); !tenants->Eof(); tenants->Next()) {
        sheet.SetText(0, row, TKelvo::FieldAsString(tenants->FieldByName("Name")));
        sheet.SetText(1, row, TKelvo::FieldAsString(tenants->FieldByName("Number")));
        PFloats* rents = kelvo.TenantCashflow();
        if (rents) {
          for (int j = 0; j < rents->GetCount(); ++j) sheet.SetNumber(j + 3, row, rents->GetValue(j));
          // The list is given back once its figures are copied to the sheet; it must not be read
          // after this.
          rents->Release();
        }
        ++row;
      }
    }

    PCashflowInterface* dcf = kelvo.DCFCashflow();
    const int n = dcf ? dcf->GetCount() : 0;
    // `totals` has exactly `periods` entries, so a longer cash flow would write past its end. A
    // shorter one is accepted and leaves the later periods unchanged.
    if (n > periods) {
      // The run stops here; the caller reports it and discards the sheet.
      result.error = QStringLiteral("CashflowCount %1 exceeds SerialCount %2").arg(n).arg(periods);
      return result;
    }
    for (int j = 0; j < n; ++j) {
      // Labels are written once, and only if there is a period to show; n + 2 is the column of the
      // last one.
      if (j == 0)
        for (int k = 0; k < 9; ++k) sheet.SetRowLabel(row + k, QLatin1String(kConsLines[k]), n + 2);
      const std::array<double, 9> lines = ConsLinesOf(dcf->GetPoint(j));
      for (int k = 0; k < 9; ++k) sheet.SetNumber(j + 3, row + k, lines[static_cast<size_t>(k)]);
      // Adds to the consolidation object's own list, from which NPV and IRR are computed after the
      // loop.
      values->SetValue(j, values->GetValue(j) + lines[8]);
      for (int k = 0; k < 8; ++k) totals[static_cast<size_t>(j)][static_cast<size_t>(k)] += lines[static_cast<size_t>(k)];
    }
    row += 9;
  }

  sheet.SetText(0, row, QStringLiteral("Totals"));
  for (int k = 0; k < 8; ++k) {
    sheet.SetText(0, row + k, QLatin1String(kConsLines[k]));
    for (int j = 0; j < periods; ++j) sheet.SetNumber(j + 3, row + k, totals[static_cast<size_t>(j)][static_cast<size_t>(k)]);
  }
  // Eight lines were written; stepping nine leaves a blank row before the summary.
  row += 9;

  // An exit income of 12,000 a year at a rate of 8 percent gives 12,000 / 0.08 = 150,000. A rate
  // of 0 gives an exit value of 0 instead of a division by zero.
  const double exitValue =
      o.capRateExit ? (o.capRate != 0 ? exitIncome / (o.capRate / 100) : 0.0) : o.salePrice;
  result.exitValue = exitValue;
  const int f = row;
  sheet.SetText(0, f, QStringLiteral("Purchase Price"));
  sheet.SetText(0, f + 1, QStringLiteral("Exit Value"));
  sheet.SetText(0, f + 2, QStringLiteral("Net Cashflow"));
  sheet.SetText(0, f + 3, QStringLiteral("Present Value"));
  sheet.SetNumber(3, f, o.purchaseValue);
  sheet.SetNumber(periods + 2, f + 1, exitValue);
  if (periods > 0) {
    // The price goes out in the first period and the exit value comes in with the last; with a
    // single period both fall on the same entry. This has to happen before NPV and IRR are asked
    // for, or they would leave out both amounts.
    values->SetValue(0, values->GetValue(0) - o.purchaseValue);
    values->SetValue(periods - 1, values->GetValue(periods - 1) + exitValue);
  }
  // The option is a percentage and the engine takes a fraction: 10 becomes 0.1.
  result.npv = cons->NPV(o.discountRate / 100);
  PFloats* present = cons->GetPresentValues();
  for (int j = 0; j < periods; ++j) {
    sheet.SetNumber(j + 3, f + 2, values->GetValue(j));
    sheet.SetNumber(j + 3, f + 3, present->GetValue(j));
  }
  result.irr = cons->IRR();
  sheet.SetSummaryLine(f + 4, QStringLiteral("Purchase Price"), o.purchaseValue, false);
  sheet.SetSummaryLine(f + 5, QStringLiteral("Exit Value"), exitValue, false);
  sheet.SetSummaryLine(f + 6, QStringLiteral("NPV"), result.npv, false);
  sheet.SetSummaryLine(f + 7, QStringLiteral("IRR"), result.irr, true);
  sheet.EndSheet();
  result.ok = true;
  return result;
}
