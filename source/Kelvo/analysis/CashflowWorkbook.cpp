/*
 * Lays out a calculated valuation's cash flow with one column per period. ReadCashflowRows first
 * copies the engine's points into plain rows; BuildCashflow then works down the sheet with a
 * running row number and writes one field of those rows per line through FillRow. Tenant and
 * void-cost lines come straight from engine arrays instead, which OwnedFloats releases. Period j
 * sits in column j + 2 throughout, which keeps columns 0 and 1 for labels and tenant numbers.
 */
#include "CashflowWorkbook.h"

#include <memory>

#include "Kelvo.h"
#include "WorkbookSheet.h"

namespace {

// A caller-owned engine array, released on scope exit.
struct FloatsReleaser {
  void operator()(PFloats* f) const {
    if (f) f->Release();
  }
};
using OwnedFloats = std::unique_ptr<PFloats, FloatsReleaser>;

// One figure of each period in row `row`, headed `label` in column 0.
template <typename Field>
void FillRow(TWorkbookSheet& sheet, const std::vector<TCashflowRow>& rows, int row, const QString& label, Field field,
             bool negate, bool bold, bool percent) {
  // With no periods the loop does nothing and the row gets its label alone.
  for (size_t j = 0; j < rows.size(); ++j) {
    double v = field(rows[j]);
    if (negate) v = -v;
    // A percent cell is given a fraction: an irr of 7.5 is written as 0.075 with the percent flag
    // set.
    if (percent) v /= 100;
    sheet.SetNumber(static_cast<int>(j) + 2, row, percent, bold, v);
  }
  sheet.SetText(0, row, label);
}

// Colours the row from column 0 to `lastCol` but makes only the label bold; the figures are bold
// because the caller passes `bold` to FillRow for the same row.
void SetTotalLine(TWorkbookSheet& sheet, const QString& label, int lastCol, int row) {
  sheet.FillRange(0, row, lastCol, row, kPalettePaleBlue, 0, 0);
  sheet.SetText(0, row, label);
  sheet.SetBold(0, row, true);
}

}  // namespace

std::vector<TCashflowRow> ReadCashflowRows(TKelvo& valuation) {
  std::vector<TCashflowRow> rows;
  PCashflowInterface* flow = valuation.DCFCashflow();
  // Without a flow the result is empty, so BuildCashflow still writes its titles, labels and
  // summary lines, with no headings or totals by period.
  if (!flow) return rows;
  const int n = flow->GetCount();
  for (int i = 0; i < n; ++i) {
    PPointInterface* p = flow->GetPoint(i);
    TCashflowRow r;
    r.date = TKelvo::PMonthToStr(p->GetDate());
    r.gross = p->GetGross();
    r.headRent = p->GetHeadRent();
    r.costs = p->GetCosts();
    r.reviewCosts = p->GetReviewCosts();
    r.relettingCosts = p->GetRelettingCosts();
    r.voidCosts = p->GetVoidCosts();
    r.net = p->GetNet();
    r.finance = p->GetFinance();
    r.capr = p->GetCapr();
    r.cashflow = p->GetCashflow();
    r.value = p->GetValue();
    r.irr = p->GetIRR();
    rows.push_back(r);
  }
  return rows;
}

void BuildCashflow(TWorkbookSheet& sheet, TKelvo& valuation) {
  const std::vector<TCashflowRow> rows = ReadCashflowRows(valuation);
  const int n = static_cast<int>(rows.size());
  const bool readOnly = sheet.ReadOnly();
  sheet.BeginSheet();
  sheet.SetReadOnly(readOnly);  // building leaves the read-only flag as it was
  for (int j = 0; j < n; ++j) sheet.SetHeading(j + 2, 1, rows[static_cast<size_t>(j)].date);
  int r = 2;

  // Rental income: one row per tenant, then the total.
  sheet.AddTitle(&r, QStringLiteral("RENTAL INCOME"));
  // The loop moves the table's own cursor and does not put it back, so a caller that relies on the
  // current tenant must set it again.
  PDataSet* tenants = valuation.TenantTable();
  if (tenants->RecordCount() > 0) {
    for (tenants->First(); !tenants->Eof(); tenants->Next()) {
      sheet.SetText(0, r, TKelvo::FieldAsString(tenants->FieldByName("Name")));
      sheet.SetText(1, r, TKelvo::FieldAsString(tenants->FieldByName("Number")));
      // TenantCashflow takes no tenant argument, so it is called while the table stands on the
      // tenant whose row is being filled. The array is released at the end of each pass; when it
      // is null the row keeps its name and number without figures.
      OwnedFloats rent(valuation.TenantCashflow());
      if (rent)
        for (int j = 0; j < rent->GetCount(); ++j) sheet.SetNumber(j + 2, r, false, false, rent->GetValue(j));
      ++r;
    }
  }
  // The total is the period's own gross figure, not a sum of the tenant rows above.
  FillRow(sheet, rows, r, QStringLiteral("Total Rent"), [](const TCashflowRow& x) { return x.gross; }, false, false,
          false);
  // The row number moves on only here, because FillRow and SetRowLabel must work on the same row.
  sheet.SetRowLabel(QStringLiteral("Total Rent"), n, r++);

  // Void costs: only when the DCF has a void-cost section with items.
  PSectionInterface* voids = valuation.VoidCosts();
  if (voids && voids->GetCount() > 0) {
    sheet.AddTitle(&r, QStringLiteral("VOID COSTS"));
    for (int i = 0; i < voids->GetCount(); ++i) {
      // The item is only read and not released here, unlike the array that PeriodArray returns for
      // it.
      PFloats* item = voids->GetItem(i);
      sheet.SetText(0, r, FromEngineText(item->GetName()));
      OwnedFloats periods(valuation.PeriodArray(item));
      if (periods)
        for (int j = 0; j < periods->GetCount(); ++j) sheet.SetNumber(j + 2, r, false, false, -periods->GetValue(j));
      ++r;
    }
    // Negated like the item lines above, so a void cost of 250 shows as -250 in both.
    FillRow(sheet, rows, r, QStringLiteral("Total Void Costs"), [](const TCashflowRow& x) { return x.voidCosts; },
            true, false, false);
    sheet.SetRowLabel(QStringLiteral("Total Void Costs"), n, r++);
  }

  sheet.AddTitle(&r, QStringLiteral("EXPENDITURE"));
  FillRow(sheet, rows, r++, QStringLiteral("Costs"), [](const TCashflowRow& x) { return x.costs; }, true, false, false);
  FillRow(sheet, rows, r++, QStringLiteral("Review Costs"), [](const TCashflowRow& x) { return x.reviewCosts; }, true,
          false, false);
  FillRow(sheet, rows, r++, QStringLiteral("Reletting Costs"), [](const TCashflowRow& x) { return x.relettingCosts; },
          true, false, false);
  // Capital expenditure keeps its sign, as TotalExpenditure adds it and subtracts the other three.
  // With costs 100, review costs 20, reletting costs 30 and capr -50 the lines show -100, -20, -30
  // and -50, and the total is -200.
  FillRow(sheet, rows, r++, QStringLiteral("Capital Expenditure"), [](const TCashflowRow& x) { return x.capr; }, false,
          false, false);
  FillRow(sheet, rows, r, QStringLiteral("Total Expenditure"), [](const TCashflowRow& x) { return x.TotalExpenditure(); },
          false, false, false);
  sheet.SetRowLabel(QStringLiteral("Total Expenditure"), n, r++);

  sheet.AddTitle(&r, QStringLiteral("HEAD RENT"));
  FillRow(sheet, rows, r, QStringLiteral("Total Head Rent"), [](const TCashflowRow& x) { return x.headRent; }, true,
          false, false);
  sheet.SetRowLabel(QStringLiteral("Total Head Rent"), n, r++);

  sheet.AddTitle(&r, QStringLiteral("FINANCE"));
  FillRow(sheet, rows, r, QStringLiteral("Total Finance"), [](const TCashflowRow& x) { return x.finance; }, false,
          false, false);
  sheet.SetRowLabel(QStringLiteral("Total Finance"), n, r++);

  FillRow(sheet, rows, r, QStringLiteral("NET CASHFLOW"), [](const TCashflowRow& x) { return x.cashflow; }, false, true,
          false);
  // The last period column is n + 1: 12 periods fill columns 2 to 13.
  SetTotalLine(sheet, QStringLiteral("NET CASHFLOW"), n + 1, r++);
  FillRow(sheet, rows, r, QStringLiteral("PV"), [](const TCashflowRow& x) { return x.value; }, false, true, false);
  SetTotalLine(sheet, QStringLiteral("PV"), n + 1, r++);

  PDataSet* property = valuation.PropertyTable();
  // These values stand when the property table has no record: a zero rate and no rolling IRR line.
  double discountRate = 0;
  bool rollingIRR = false;
  if (property->RecordCount() > 0) {
    property->First();
    discountRate = property->FieldByName("DiscountRate")->AsFloat();
    // Only the bit of value 2 counts: flags 3 and 6 turn the line on, 5 does not.
    rollingIRR = (property->FieldByName("DCFFlags")->AsInteger() & 2) != 0;
  }
  if (rollingIRR) {
    FillRow(sheet, rows, r, QStringLiteral("ROLLING IRR"), [](const TCashflowRow& x) { return x.irr; }, false, true,
            true);
    SetTotalLine(sheet, QStringLiteral("ROLLING IRR"), n + 1, r++);
  }
  sheet.SetSummaryLine(QStringLiteral("Discount Rate"), r++, discountRate, true);
  if (valuation.IRRFound())
    sheet.SetSummaryLine(QStringLiteral("IRR"), r++, valuation.IRR(), true);
  else
    sheet.SetSummaryNotAvailable(QStringLiteral("IRR"), r++);
  // Both are counts, one past the last index used: with 12 periods the last column is 13 and
  // usedColumns is 14.
  sheet.usedRows = r;
  sheet.usedColumns = n + 2;
}
