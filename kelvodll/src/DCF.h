// The discounted cash-flow appraisal of one valuation (PDCF).
//
// The horizon is laid out as one cash-flow point per month from the start
// month; the build fills the points (tenants' rent, review, reletting and
// void costs, VAT, head rents, outgoings, capital items, loans, the purchase
// price and the exit value), sums the months into reporting periods and
// computes each point's timed costs and net cash flow:
//
//   Timed    = ReviewCosts + RelettingCosts + VoidCosts + Net * TaxCost / 100
//   Cashflow = Net + Capr + Finance - Timed
//
// A point's time is (point month - start month) / 12 years, and
//
//   NPV(r) = sum of Cashflow * (1 + r)^-time        (r an annual fraction)
//   IRR    = the r at which NPV(r) = 0              (RateSearch.h)
//
// Periods: with a quarter month q the first QuarterStubMonths months stay
// single and the periods are quarters starting in the months congruent to q
// modulo 3; otherwise periods of `period months`. Every period is dated at
// its first month; the exit point, dated start + horizon, is a period of its
// own when the grouping ends exactly before it, else it joins the last one.
//
// Each engine object owns one PDCF. The consolidation uses a PDCF without
// valuation data only for its period layout (SetLayout, CreatePoints,
// CondensePeriods). Not thread-safe; used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Cashflow.h"
#include "KelvoDLL.h"
#include "VoidCosts.h"

class PValuationData;
struct PBisection;
struct PTimedAmount;

// The longest horizon the DCF lays out, in months. A longer one (a damaged
// DCFYears) would hold a point per month for thousands of years, and the
// rolling IRR rebuilds the flow once per period: such a calculation fails.
inline constexpr int64_t kMaxHorizonMonths = kMaxDCFHorizonMonths;

// Number of single months before the first quarter: 0 when quarterMonth is
// 0, else s - m (0, 1 or 2) where m is the start's month number (1..12) and s
// starts at quarterMonth mod 3 and grows by 3 while below m.
int QuarterStubMonths(int32_t startMonth, int quarterMonth);

// The DCF's cash flow: monthly points with the DCF's own line items.
class PDCFCashflow final : public PCashflow {
 public:
  explicit PDCFCashflow(const PValuationData* data) : PCashflow(data, nullptr) {}

  // Deletes every point and forgets the cap-type incomes looked up during the
  // last build, so the next build reads the records as they are then.
  void Clear();
  void AppendPoint(int32_t month) { m_points.push_back(std::make_unique<PCashflowPoint>(month)); }
  // Monthly points carry monthly amounts: annual amounts from records x 1/12.
  void SetMonthly() { m_multiplier = 0.083333333333333333; }
  // VAT: for every cap type with VAT set, VATRate % of its income's gross in
  // force at each point (x 1/12).
  void AddVAT();
  // Outgoings of Cost Types 0 and 1 month by month: a fixed amount as
  // Amount / 12, or, with its Inflation flag (Flags bit 0), as
  // Inflate(Amount, month) / 12 re-inflated every twelve months; a
  // percentage as Amount % of the point's gross. The EndDate month still pays.
  void AddMonthlyCosts();
  // Groups the points: `stub` single ones, then groups of `period` (each
  // point absorbing the next period - 1), dated at their first month.
  void Condense(int stub, int period);
};

class PDCF {
 public:
  // data: the valuation (not owned); null for a layout-only DCF.
  explicit PDCF(PValuationData* data);
  PDCF(const PDCF&) = delete;
  PDCF& operator=(const PDCF&) = delete;
  ~PDCF();

  // Layout. A quarter month other than 0 forces 3-month periods.
  void SetLayout(int32_t startMonth, int years, int periodMonths, int quarterMonth, int extraMonths);
  // Period months below 1 become 12; years and extra months both below 1
  // become 12 years; extra months above 11 become 11; a start month below 1
  // becomes the current month.
  void ApplyDefaults();
  int64_t GetMonthCount() const { return static_cast<int64_t>(m_years) * 12 + m_extraMonths; }
  void CreatePoints();
  void CondensePeriods();
  void Reset();

  // The whole calculation: build, NPV at the Property's DiscountRate, IRR,
  // and the rolling IRR when DCFFlags bit 1 is set. False (and an empty cash
  // flow) when the valuation has no Property record or the horizon is not
  // from 1 to kMaxHorizonMonths months.
  bool Calculate();

  // The build and its steps (the goal seeks run them one by one). Build
  // returns false, leaving the cash flow empty, as Calculate does.
  bool Build(bool withPurchasePrice = true);
  void UpdateTotals();
  void SetPurchasePrice(double price);

  // NPV of the current points at the rate (annual fraction); stores the NPV
  // and each point's Value and discount factor.
  void CalculateNPV(double rate);
  // Rate in percent at which the present value of the current points is
  // target; nullopt when none lies in the allowed range. Stores nothing.
  std::optional<double> RateForValue(double target) const;
  // Each point's IRR: the IRR of holds ending one, two, ... periods on.
  void CalculateRollingIRR();

  // Goal seeks: they rebuild the points with altered Property fields, which
  // are restored before returning; the points stay those of the trial.
  double PurchasePriceForIRR(double irrPercent);
  // The sale price, before sale costs, whose net proceeds at the exit give
  // the IRR; 0 or below (uncompounded) when the flow without a sale already
  // yields more.
  double SalePriceForIRR(double irrPercent);
  std::optional<double> IRRForSalePrice(double salePrice);
  std::optional<double> IRRForGrowthRate(double growthPercent);
  // One step of a growth-rate search (IRR within 0.001 of the target).
  void GrowthStep(PBisection& search);

  PDCFCashflow& Cashflow() { return *m_cashflow; }
  PCostData* VoidCosts() { return m_voidCosts.get(); }
  int32_t StartMonth() const { return m_startMonth; }
  int PeriodMonths() const { return m_periodMonths; }
  int QuarterMonth() const { return m_quarterMonth; }
  double NPV() const { return m_npv; }
  double IRR() const { return m_irr; }
  bool IRRFound() const { return m_irrFound; }
  double FinalNetIncome() const { return m_finalNetIncome; }
  double ForwardIncome() const { return m_forwardIncome; }
  int32_t ExitMonth() const { return m_exitMonth; }
  double ExitGross() const { return m_exitGross; }
  double ExitPurchCosts() const { return m_exitPurchCosts; }
  double ExitNet() const { return m_exitNet; }
  double ExitPrice() const { return m_exitPrice; }
  double ExitSaleCosts() const { return m_exitSaleCosts; }
  double ExitNetProceeds() const { return m_exitNetProceeds; }

 private:
  bool Prepare();
  void CalculateFlows();
  void CalculateForwardIncome();
  void AddCapitalItems();
  void AddFinance();
  void AddExit();
  void ComputeIRR();
  bool HorizonValid() const;
  // The current points as (years from the start, cash flow) pairs.
  std::vector<PTimedAmount> TimedFlow() const;
  // The IRR with a method field set to 0 (the single figure) and its value
  // field to value; the stored NPV and IRR stay those of the calculation.
  std::optional<double> IRRWithChoice(size_t methodField, size_t valueField, double value);

  double m_appliedPurchasePrice = 0;  // price now charged to the first point's Capr
  int32_t m_startMonth = 0;           // month index of the first month
  int m_periodMonths = 0;
  int m_years = 0;
  int m_extraMonths = 0;
  int m_quarterMonth = 0;             // 0: no quarter alignment
  double m_npv = 0;
  double m_irr = 0;                   // percent; 0 also when none was found
  bool m_irrFound = false;
  double m_finalNetIncome = 0;        // monthly Net of the horizon's last month
  double m_forwardIncome = 0;         // 12 x Net of the first month after the horizon; 0 unless ExitMethod is 1
  int32_t m_exitMonth = 0;
  double m_exitGross = 0, m_exitPurchCosts = 0, m_exitNet = 0, m_exitPrice = 0, m_exitSaleCosts = 0,
         m_exitNetProceeds = 0;
  std::unique_ptr<PCostData> m_voidCosts;  // "Void Costs", rebuilt by every pass of the flows
  PValuationData* m_data;                  // not owned; null for a layout-only DCF
  std::unique_ptr<PDCFCashflow> m_cashflow;
  std::vector<double> m_monthlyGross;      // all tenants' monthly rent, one value per month
};
