// The cash-flow workbook of a calculated valuation: one column per DCF
// period (from column 2), rows for each tenant's rent, the void costs, the
// expenditure lines, the head rent, the finance line, the net cash flow, its
// present value, optionally the rolling IRR, and the discount rate and IRR
// summary lines.

#ifndef KELVO_ANALYSIS_CASHFLOWWORKBOOK_H
#define KELVO_ANALYSIS_CASHFLOWWORKBOOK_H

#include <QString>
#include <vector>

class TKelvo;
class TWorkbookSheet;

// One period of the DCF cash flow, as the reports read it.
struct TCashflowRow {
  QString date;  // "MM/YYYY"
  double gross = 0, headRent = 0, costs = 0, reviewCosts = 0, relettingCosts = 0, voidCosts = 0;
  double net = 0, finance = 0, capr = 0, cashflow = 0, value = 0, irr = 0;
  double TotalExpenditure() const { return capr - costs - reviewCosts - relettingCosts; }
};

// The periods of the valuation's last DCF (empty before one).
std::vector<TCashflowRow> ReadCashflowRows(TKelvo& valuation);

// Fills `sheet` from the valuation's last calculation (the caller has run
// the traditional valuation and the DCF). Engine exceptions pass through.
void BuildCashflow(TWorkbookSheet& sheet, TKelvo& valuation);

#endif  // KELVO_ANALYSIS_CASHFLOWWORKBOOK_H
