/*
 * Builds a discounted cash flow with one point per month, then merges the months into periods and
 * discounts them. Build runs its stages in a fixed order: rents and running costs, capital items,
 * loans, purchase price and exit, then condensing and totals. The stages before condensing use a
 * month's offset from the start as its point index, so none can move behind it. The rolling IRR
 * and the goal seeks call Build again with another horizon or with temporarily changed Property
 * fields, which replaces the points each time.
 */
#include "DCF.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "PDate.h"
#include "Projection.h"
#include "RateSearch.h"
#include "Records.h"
#include "RentSchedule.h"
#include "Valuation.h"
#include "ValuationData.h"
#include "parrys.h"

namespace {

constexpr double kMonthly = 0.083333333333333333;  // 1/12

// Saves Property fields and puts them back when it goes, also when a
// calculation in between throws: the goal seeks change fields only for the
// length of a build.
class PropertyFieldSaver {
 public:
  explicit PropertyFieldSaver(PDataRecord* property) : m_property(property) {}
  PropertyFieldSaver(const PropertyFieldSaver&) = delete;
  PropertyFieldSaver& operator=(const PropertyFieldSaver&) = delete;
  ~PropertyFieldSaver() {
    if (!m_property) return;
    // Restoring in reverse order lets the oldest copy win when a field was saved twice.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
      std::memcpy(m_property->Data() + it->offset, it->bytes.data(), it->size);
  }
  void Save(size_t offset, size_t size) {
    if (!m_property) return;
    Saved s{offset, size, {}};
    std::memcpy(s.bytes.data(), m_property->Data() + offset, size);
    m_saved.push_back(s);
  }

 private:
  struct Saved {
    size_t offset, size;
    std::array<char, 8> bytes;
  };
  PDataRecord* m_property;
  std::vector<Saved> m_saved;
};

double Years(int32_t month, int32_t startMonth) { return (month - startMonth) * kMonthly; }

}  // namespace

// Months from the start to the next month on the quarter pattern, 0 when the start lies on it.
// With a quarterMonth of 3, 6, 9 or 12 a start in February takes s from 0 to 3, so the stub is 1;
// a start in March gives 0.
int QuarterStubMonths(int32_t startMonth, int quarterMonth) {
  if (quarterMonth == 0) return 0;
  const int m = FromMonth(startMonth) % 100;  // month number 1..12
  int s = quarterMonth % 3;
  while (s < m) s += 3;
  return s - m;
}

// ---------------------------------------------------------------------------
// PDCFCashflow

void PDCFCashflow::Clear() {
  // The cap-type incomes are made on first use and then kept, so they must go together with the
  // points.
  m_points.clear();
  m_incomeMap.clear();
  m_totalGearedERV = TotalGearedERV();
}

// VAT is worked on the gross of each VAT-marked capitalisation type, not on the point's own gross.
// A type's income of 12,000 with a multiplier of 1/12 and a rate of 20 percent adds 200.
void PDCFCashflow::AddVAT() {
  if (!m_data || m_points.empty()) return;
  PDefaultsInterface* options = m_data->Options();
  const double rate = options ? options->GetVATRate() / 100.0 : 0.0;
  for (const auto& c : m_data->Captypes()) {
    if (c->Short(capt::VAT) == 0) continue;
    for (auto& p : m_points) {
      const PCashflowPoint* q = IncomeAtMonth(c.get(), p->m_date);
      if (!q) continue;  // no income in force yet: no VAT
      double gross = q->m_gross;
      if (m_multiplier != 0.0) gross *= m_multiplier;
      p->m_vat += rate * gross;
    }
  }
}

// Type 0 is an annual amount charged at a twelfth per month, type 1 a percentage of the month's
// gross, so the gross must be set before. Offsets double as indexes, which needs one point per
// month.
void PDCFCashflow::AddMonthlyCosts() {
  if (!m_data || m_points.empty()) return;
  const int64_t a = m_points.front()->m_date;
  const int64_t count = static_cast<int64_t>(m_points.size());
  for (const auto& cp : m_data->Costs()) {
    const PDataRecord& c = *cp;
    const int type = c.Short(cost::Type);
    if (type != 0 && type != 1) continue;
    const int32_t endDate = c.Long(cost::EndDate);
    const int64_t last = (endDate == 0 ? kOpenEndMonth : ToMonth(endDate)) - a;
    const double amount = c.Double(cost::Amount);
    // An annual amount grows with inflation only when its Inflation flag is
    // set, as it does everywhere else in the engine.
    const bool inflated = (c.Short(cost::Flags) & 1) != 0;
    int64_t offset = std::max<int64_t>(0, ToMonth(c.Long(cost::StartDate)) - a);
    const int64_t first = offset;
    double d = amount;
    for (; offset < count && offset <= last; ++offset) {
      PCashflowPoint& p = *m_points[static_cast<size_t>(offset)];
      if (type == 0) {
        // Inflation steps once a year, counted from the start of the flow and not of the cost: a
        // cost that begins at offset 5 is inflated at offsets 5, 12, 24 and so on, and d holds in
        // between.
        if (inflated && (offset == first || offset % 12 == 0))
          d = m_data->Inflate(amount, static_cast<int>(a + offset));
        p.m_costs += d / 12.0;
      } else {
        p.m_costs += p.m_gross * amount / 100.0;
      }
    }
  }
}

// Leaves the first stub months as single points and adds up each following group in its first
// point, whose date stays. With a period of 3, 12 months plus the exit point give four groups and
// the exit on its own; with a stub of 1 they give one single month and four groups, the exit
// joining the last.
void PDCFCashflow::Condense(int stub, int period) {
  if (m_points.empty()) return;
  const size_t P = period > 1 ? static_cast<size_t>(period) : 1;
  const size_t n = m_points.size();
  std::vector<std::unique_ptr<PCashflowPoint>> out;
  out.reserve(n);
  size_t i = 0;
  for (; i < n && i < static_cast<size_t>(std::max(stub, 0)); ++i) out.push_back(std::move(m_points[i]));
  while (i < n) {
    std::unique_ptr<PCashflowPoint> head = std::move(m_points[i]);
    KELVO_ASSERT(head != nullptr);
    for (size_t k = i + 1; k < i + P && k < n; ++k) {
      const PCashflowPoint& q = *m_points[k];
      head->m_gross += q.m_gross;
      head->m_vat += q.m_vat;
      head->m_headRent += q.m_headRent;
      head->m_costs += q.m_costs;
      head->m_finance += q.m_finance;
      head->m_capital += q.m_capital;
      head->m_timedCosts += q.m_timedCosts;
      head->m_reviewCosts += q.m_reviewCosts;
      head->m_relettingCosts += q.m_relettingCosts;
      head->m_voidCosts += q.m_voidCosts;
      head->m_cashflow += q.m_cashflow;
      head->m_net += q.m_net;
    }
    out.push_back(std::move(head));
    i += P;
  }
  m_points = std::move(out);
}

// ---------------------------------------------------------------------------
// PDCF: layout

PDCF::PDCF(PValuationData* data) : m_data(data), m_cashflow(std::make_unique<PDCFCashflow>(data)) { Reset(); }

PDCF::~PDCF() { Reset(); }

void PDCF::SetLayout(int32_t startMonth, int years, int periodMonths, int quarterMonth, int extraMonths) {
  m_startMonth = startMonth;
  m_years = years;
  // A quarter pattern fixes the period at 3 months, whatever was asked for.
  m_periodMonths = quarterMonth != 0 ? 3 : periodMonths;
  m_quarterMonth = quarterMonth;
  m_extraMonths = extraMonths;
}

void PDCF::ApplyDefaults() {
  if (m_periodMonths < 1) m_periodMonths = 12;
  if (m_years < 1 && m_extraMonths < 1) {
    m_years = 12;
    m_extraMonths = 0;
  }
  if (m_extraMonths > 11) m_extraMonths = 11;
  if (m_startMonth < 1) m_startMonth = ToMonth(Today());
}

bool PDCF::HorizonValid() const {
  const int64_t h = GetMonthCount();
  return h >= 1 && h <= kMaxHorizonMonths;
}

void PDCF::Reset() {
  const int64_t h = GetMonthCount();
  // The limit has 12 months of room because CalculateForwardIncome resets with one year more than
  // the checked horizon. Beyond it the array stays empty instead of being sized from an invalid
  // count.
  m_monthlyGross.assign(h > 0 && h <= kMaxHorizonMonths + 12 ? static_cast<size_t>(h) : 0, 0.0);
  m_cashflow->Clear();
  m_voidCosts.reset();
}

void PDCF::CreatePoints() {
  const int64_t h = GetMonthCount();
  for (int64_t i = 0; i < h; ++i) m_cashflow->AppendPoint(static_cast<int32_t>(m_startMonth + i));
}

void PDCF::CondensePeriods() {
  const int stub = m_quarterMonth == 0 ? 0 : QuarterStubMonths(m_startMonth, m_quarterMonth);
  m_cashflow->Condense(stub, m_periodMonths);
}

// ---------------------------------------------------------------------------
// PDCF: build

bool PDCF::Calculate() {
  try {
    if (!Build()) {
      m_npv = m_irr = 0.0;
      m_irrFound = false;
      return false;
    }
    const PDataRecord* property = m_data->PropertyRecord();
    CalculateNPV(property->Double(prop::DiscountRate) / 100.0);
    ComputeIRR();
    if (property->Short(prop::DCFFlags) & 2) CalculateRollingIRR();
    return true;
  } catch (...) {
    Reset();  // nothing half-built survives a failed calculation
    throw;
  }
}

void PDCF::ComputeIRR() {
  const std::optional<double> irr = RateForValue(0.0);
  m_irrFound = irr.has_value();
  m_irr = irr.value_or(0.0);
}

bool PDCF::Prepare() {
  Reset();
  if (!m_data || !m_data->PropertyRecord()) return false;
  ApplyDefaults();
  if (!HorizonValid()) {
    Reset();
    return false;
  }
  // Sized again because ApplyDefaults may have changed the month count since Reset.
  m_monthlyGross.assign(static_cast<size_t>(GetMonthCount()), 0.0);
  m_data->RentInfos(false);
  return true;
}

bool PDCF::Build(bool withPurchasePrice) {
  m_exitGross = m_exitPurchCosts = m_exitNet = m_exitPrice = m_exitSaleCosts = m_exitNetProceeds = 0.0;
  m_finalNetIncome = m_forwardIncome = 0.0;
  m_appliedPurchasePrice = 0.0;
  if (!Prepare()) return false;
  // Must be the first stage: CalculateFlows clears the points, and with them whatever other stages
  // had added.
  CalculateForwardIncome();
  AddCapitalItems();
  AddFinance();
  if (withPurchasePrice) SetPurchasePrice(m_data->PropertyRecord()->Double(prop::PurchasePrice));
  // The exit adds a point past the horizon, so it follows the loans, which take the horizon's
  // length from the point count.
  AddExit();
  CondensePeriods();
  UpdateTotals();
  return true;
}

void PDCF::CalculateForwardIncome() {
  // Only an exit on the capitalisation rate values the forward income: for
  // the other exits the flows of the year after the horizon, which leave
  // nothing behind but that figure, are not built.
  if (m_data->PropertyRecord()->Short(prop::ExitMethod) == 1) {
    ++m_years;
    CalculateFlows();
    --m_years;
    const int count = m_cashflow->Count();
    // Point count - 12 is the first month after the horizon: 5 years give 72 points here, and a
    // net of 1,000 at index 60 makes a forward income of 12,000.
    m_forwardIncome = count >= 12 ? 12.0 * m_cashflow->Point(count - 12)->m_net : 0.0;
  }
  CalculateFlows();
  m_finalNetIncome = m_cashflow->Count() > 0 ? m_cashflow->Point(m_cashflow->Count() - 1)->m_net : 0.0;
}

void PDCF::CalculateFlows() {
  Reset();
  // The new points carry no price, so SetPurchasePrice must not add an earlier one back.
  m_appliedPurchasePrice = 0.0;
  CreatePoints();
  const PDataRecord& property = *m_data->PropertyRecord();
  const double reviewCost = property.Double(prop::ReviewCost) / 100.0;
  const double relettingCost = property.Double(prop::RelettingCost) / 100.0;
  const int64_t h = GetMonthCount();
  PDCFCashflow& cf = *m_cashflow;
  const size_t points = static_cast<size_t>(cf.Count());
  std::vector<char> mask;

  for (const auto& tenant : m_data->Tenants()) {
    const PRentInfo* info = tenant->m_pRentInfo;
    if (!info) continue;
    const std::vector<double>& r =
        KeptMonthlySeries(*info, m_startMonth, static_cast<int>(h), m_data->Options()).Values();
    if (m_monthlyGross.size() < r.size()) m_monthlyGross.resize(r.size(), 0.0);
    for (size_t i = 0; i < r.size(); ++i) m_monthlyGross[i] += r[i];
    // The few marked months of a mask (marks are 1) charge cost x the
    // annual rent of their month to their point.
    auto charge = [&](double PCashflowPoint::*field, double cost) {
      const size_t end = std::min(mask.size(), points);
      for (size_t i = 0; i < end; ++i) {
        const void* mark = std::memchr(mask.data() + i, 1, end - i);
        if (!mark) break;
        i = static_cast<size_t>(static_cast<const char*>(mark) - mask.data());
        // r holds monthly rents, so a rent of 1,000 a month at a cost of 5 percent charges 600 in
        // the marked month.
        cf.Point(static_cast<int>(i))->*field += r[i] * 12.0 * cost;
      }
    };
    if (reviewCost != 0.0) {
      ReviewMonths(*info, r.size(), mask);
      charge(&PCashflowPoint::m_reviewCosts, reviewCost);
    }
    if (relettingCost != 0.0) {
      LettingMonths(*info, r.size(), mask);
      charge(&PCashflowPoint::m_relettingCosts, relettingCost);
    }
  }

  m_voidCosts = std::make_unique<PCostData>("Void Costs", m_startMonth, static_cast<int>(m_monthlyGross.size()));
  for (const auto& tenant : m_data->Tenants())
    if (tenant->Short(ten::Void) != 0) m_voidCosts->Add(std::make_unique<PTenantCost>(*m_voidCosts, *tenant));
  m_voidCosts->BuildAll();
  for (int k = 0; k < m_voidCosts->GetCount(); ++k) {
    const std::vector<double>& v = m_voidCosts->Item(k).Values();
    for (size_t j = 0; j < points && j < v.size(); ++j) cf.Point(static_cast<int>(j))->m_voidCosts += v[j];
  }

  for (size_t i = 0; i < points && i < m_monthlyGross.size(); ++i) cf.Point(static_cast<int>(i))->m_gross = m_monthlyGross[i];

  // The order matters from here: percentage costs read the gross set above, and the net is what
  // remains after VAT, head rents and costs.
  cf.SetMonthly();
  cf.AddVAT();
  cf.AddHeadRents();
  cf.AddMonthlyCosts();
  cf.ComputeNet();
}

void PDCF::AddCapitalItems() {
  const PDataRecord& property = *m_data->PropertyRecord();
  const int32_t valuationYM = YearMonth(property.Long(prop::ValuationDate));
  for (const auto& cp : m_data->Costs()) {
    const PDataRecord& c = *cp;
    const int type = c.Short(cost::Type);
    if (type != 2 && type != 3) continue;
    const int32_t startYM = YearMonth(c.Long(cost::StartDate));
    // An item dated before the valuation is moved to the valuation month, not dropped: one of
    // March 2020 with a valuation in June 2021 falls in June 2021 and is inflated to that month.
    const int32_t month = ToMonth(std::max(startYM, valuationYM));
    const int64_t index = static_cast<int64_t>(month) - m_startMonth;
    if (index < 0 || index >= m_cashflow->Count()) continue;  // outside the horizon
    PCashflowPoint& p = *m_cashflow->Point(static_cast<int>(index));
    double amount = c.Double(cost::Amount);
    if (c.Short(cost::Flags) & 1) amount = m_data->Inflate(amount, month);
    p.m_capital += type == 3 ? amount : -amount;
  }
}

// Amounts are signed from the borrower's side: drawing adds, interest and repayment subtract. Type
// 4 pays interest only and repays the sum at the end; type 5 is paid off by level payments. The
// column is zeroed first, so a second run does not double the loans.
void PDCF::AddFinance() {
  PDCFCashflow& cf = *m_cashflow;
  const int64_t h = cf.Count();
  for (int i = 0; i < cf.Count(); ++i) cf.Point(i)->m_finance = 0.0;
  const PDataRecord& property = *m_data->PropertyRecord();
  // A loan given as a percentage uses the recorded price, also in a build that leaves the purchase
  // price out.
  const double purchasePrice = property.Double(prop::PurchasePrice);
  auto at = [&](int64_t m) -> PCashflowPoint* { return m >= 0 && m < h ? cf.Point(static_cast<int>(m)) : nullptr; };

  for (int pass = 4; pass <= 5; ++pass) {  // loans first, then amortised loans
    for (const auto& cp : m_data->Costs()) {
      const PDataRecord& c = *cp;
      if (c.Short(cost::Type) != pass) continue;
      const bool ofPrice = (c.Short(cost::Flags) & 2) != 0;
      const double A = ofPrice ? c.Double(cost::Amount) / 100.0 * purchasePrice : c.Double(cost::Amount);
      int64_t s = static_cast<int64_t>(ToMonth(c.Long(cost::StartDate))) - m_startMonth;
      if (s < 1) s = 0;
      const int64_t endOffset = static_cast<int64_t>(ToMonth(c.Long(cost::EndDate))) - m_startMonth;
      // An end that is not after the drawing month means that the loan runs to the last month of
      // the horizon.
      const int64_t e = endOffset > s ? endOffset : h - 1;
      if (s >= h) continue;  // drawn after the horizon: no trace at all
      const double r = c.Double(cost::DiscountRate) / 100.0;
      if (pass == 4) {
        at(s)->m_finance += A;
        // Interest stays on the full amount, with both end months charged: 120,000 at 5 percent
        // costs 500 a month.
        for (int64_t m = s; m <= e && m < h; ++m) at(m)->m_finance -= A * r / 12.0;
        // at(e) is null when the loan outlives the horizon; its repayment then falls outside the
        // flow.
        if (PCashflowPoint* p = at(e)) p->m_finance -= A;
      } else {
        // Both end months count: offsets 0 to 59 make 60 months, so n is 5 years.
        const double n = static_cast<double>(e - s + 1) / 12.0;
        // F carries the future value with a minus sign, so a positive one lowers the level payment
        // and is paid as a lump in month e.
        const double F = ofPrice ? -(purchasePrice * c.Double(cost::FutureValue) / 100.0) : -c.Double(cost::FutureValue);
        at(s)->m_finance += A;
        const double payment = F == 0.0 ? A * AnnualEquivalentFactor(n, r) / 12.0
                                        : (A * AnnualEquivalentFactor(n, r) + F * SinkingFundFactor(n, r)) / 12.0;
        for (int64_t m = s; m <= e && m < h; ++m) at(m)->m_finance -= payment;
        if (F != 0.0)
          if (PCashflowPoint* p = at(e)) p->m_finance += F;
      }
    }
  }
}

void PDCF::SetPurchasePrice(double price) {
  if (m_cashflow->Count() == 0) return;
  // Adds back the price applied before and takes off the new one, leaving the month's other
  // capital items alone: going from 100 to 80 adds 20.
  m_cashflow->Point(0)->m_capital += m_appliedPurchasePrice - price;
  m_appliedPurchasePrice = price;
}

void PDCF::AddExit() {
  PDataRecord& property = *m_data->PropertyRecord();
  const int32_t exitMonth = static_cast<int32_t>(m_startMonth + GetMonthCount());
  PCashflowPoint* exitPoint = m_cashflow->AddPointAt(exitMonth);
  m_exitGross = m_exitPurchCosts = m_exitNet = m_exitPrice = m_exitSaleCosts = m_exitNetProceeds = 0.0;
  const int method = property.Short(prop::ExitMethod);
  if (method == 0) {  // sale value
    m_exitGross = m_exitPrice = property.Double(prop::SalePrice);
  } else if (method == 1) {  // capitalisation rate on the forward income
    const double capRate = property.Double(prop::ExitCapRate) / 100.0;
    const PDataRecord* head = m_data->HeadLease();
    double factor;
    if (head && head->Short(lease::Tenure) != 0) {
      // Leasehold: the income lasts until the head lease expires; one that
      // has expired by the exit leaves nothing to sell.
      const double years = (ToMonth(head->Long(lease::ExpiryDate)) - exitMonth) / 12.0;
      factor = years > 0.0 ? YPSingle(years, capRate) : 0.0;
    } else {
      // Without a leasehold the income is valued in perpetuity: a rate of 8 percent gives 12.5, so
      // a forward income of 12,000 is worth 150,000.
      factor = Reciprocal(capRate);
    }
    m_exitGross = factor * m_forwardIncome;
    m_exitPurchCosts = m_data->PurchaseCostsForPrice(m_exitGross);
    m_exitNet = m_exitGross - m_exitPurchCosts;
    m_exitPrice = m_exitNet;
  } else {  // the traditional valuation projected to the exit month
    const bool projectedRates = (property.Short(prop::DCFFlags) & 1) != 0;
    PropertyFieldSaver saver(&property);
    saver.Save(prop::CapMethod, 2);
    if (projectedRates) property.SetShort(prop::CapMethod, 1);
    PValuation exitValuation(m_data, PValuation::Scope::ValueOnly);
    exitValuation.CalculateProjected(FromMonth(exitMonth), projectedRates);
    m_exitGross = exitValuation.Gross();
    m_exitPurchCosts = exitValuation.PurchaseCosts();
    m_exitNet = exitValuation.Net();
    m_exitPrice = property.Short(prop::ProjectedExitValue) != 0 ? m_exitNet : m_exitGross;
  }
  m_exitMonth = exitMonth;
  // Sale costs come off the price under each exit method: 150,000 at 2 percent leaves 147,000.
  m_exitSaleCosts = m_exitPrice * property.Double(prop::SaleCosts) / 100.0;
  m_exitNetProceeds = m_exitPrice - m_exitSaleCosts;
  if (exitPoint) exitPoint->m_capital += m_exitNetProceeds;
}

// Review, reletting and void costs are subtracted through m_timedCosts, while capital and finance
// carry their own signs and are added. Tax is a share of the net: 20 percent of 1,000 adds 200 to
// the timed costs.
void PDCF::UpdateTotals() {
  const PDataRecord* property = m_data ? m_data->PropertyRecord() : nullptr;
  const double tax = property ? property->Double(prop::TaxCost) / 100.0 : 0.0;
  for (int i = 0; i < m_cashflow->Count(); ++i) {
    PCashflowPoint& p = *m_cashflow->Point(i);
    p.m_timedCosts = p.m_reviewCosts + p.m_relettingCosts + p.m_voidCosts + p.m_net * tax;
    p.m_cashflow = p.m_net + p.m_capital + p.m_finance - p.m_timedCosts;
  }
}

// ---------------------------------------------------------------------------
// PDCF: results

void PDCF::CalculateNPV(double rate) {
  // Each period is discounted whole from the date of its first month: one dated 12 months after
  // the start has the factor 1/1.08, about 0.926, at a rate of 0.08.
  RequireFiniteRate("discount rate", rate);
  m_npv = 0.0;
  for (int i = 0; i < m_cashflow->Count(); ++i) {
    PCashflowPoint& p = *m_cashflow->Point(i);
    p.m_factor = PresentValue(Years(p.m_date, m_startMonth), rate);
    p.m_value = p.m_cashflow * p.m_factor;
    m_npv += p.m_value;
  }
}

std::vector<PTimedAmount> PDCF::TimedFlow() const {
  std::vector<PTimedAmount> flow;
  flow.reserve(static_cast<size_t>(m_cashflow->Count()));
  for (int i = 0; i < m_cashflow->Count(); ++i) {
    const PCashflowPoint& p = *m_cashflow->Point(i);
    flow.push_back({Years(p.m_date, m_startMonth), p.m_cashflow});
  }
  return flow;
}

std::optional<double> PDCF::RateForValue(double target) const {
  const std::optional<double> rate =
      SolveRateForValue(TimedFlow(), target, RateLimitsFrom(m_data ? m_data->Options() : nullptr),
                        m_data ? &m_data->RateGrid() : nullptr);
  if (!rate) return std::nullopt;
  return *rate * 100.0;
}

void PDCF::CalculateRollingIRR() {
  const int P = m_periodMonths;
  const int savedYears = m_years, savedExtra = m_extraMonths;
  const int64_t n = GetMonthCount() / P;
  std::vector<double> rolling;
  rolling.reserve(static_cast<size_t>(n + 1));
  // Each step builds the whole flow for a horizon of k periods. With P = 3 and k = 5 the 15 months
  // become 1 year and 3 extra months; the split keeps the extra within the cap of 11 in
  // ApplyDefaults.
  for (int64_t k = 1; k <= n + 1; ++k) {
    m_years = static_cast<int>(P * k / 12);
    m_extraMonths = static_cast<int>(P * k % 12);
    rolling.push_back(Build() ? RateForValue(0.0).value_or(0.0) : 0.0);
  }
  m_years = savedYears;
  m_extraMonths = savedExtra;
  // The trials replaced the points, so the real horizon is built and valued again before the
  // rolling rates are written on them.
  Build();
  CalculateNPV(m_data->PropertyRecord()->Double(prop::DiscountRate) / 100.0);
  ComputeIRR();
  // Without a stub, point k starts where a horizon of k periods ends, hence rolling[k - 1]; point
  // 0 gets none.
  for (int k = 1; k < m_cashflow->Count() && static_cast<size_t>(k - 1) < rolling.size(); ++k)
    m_cashflow->Point(k)->m_irr = rolling[static_cast<size_t>(k - 1)];
}

// ---------------------------------------------------------------------------
// PDCF: goal seeks

double PDCF::PurchasePriceForIRR(double irrPercent) {
  // The price is paid at time 0, where the factor is 1, so the net present value of the other
  // items at the wanted rate is the price that brings the total to 0.
  const double saved = m_appliedPurchasePrice;
  SetPurchasePrice(0.0);
  if (!Build(false)) return 0.0;
  CalculateNPV(irrPercent / 100.0);
  const double price = m_npv;
  SetPurchasePrice(saved);  // back on the first point; totals not recomputed
  return price;
}

// Builds with a sale price of 0, so that a negative NPV is the shortfall which the sale has to
// cover.
double PDCF::SalePriceForIRR(double irrPercent) {
  PDataRecord* property = m_data ? m_data->PropertyRecord() : nullptr;
  if (!property) return 0.0;
  PropertyFieldSaver saver(property);
  saver.Save(prop::ExitMethod, 2);
  saver.Save(prop::SalePrice, 8);
  property->SetShort(prop::ExitMethod, 0);
  property->SetDouble(prop::SalePrice, 0.0);
  if (!Build()) return 0.0;
  const double rate = irrPercent / 100.0;
  CalculateNPV(rate);
  double v = -m_npv;
  if (v > 0.0) {
    // The shortfall carried forward to the date at which the exit proceeds
    // are discounted (the exit's own period, or the last period it joined),
    // then grossed up for the sale costs taken off the price.
    const int count = m_cashflow->Count();
    const int32_t exitDate = count > 0 ? m_cashflow->Point(count - 1)->m_date : m_exitMonth;
    // A shortfall of 1,000 at 10 percent with the exit 2 years on becomes 1,210, and sale costs of
    // 2 percent raise it to about 1,234.69.
    v *= CompoundAmount(Years(exitDate, m_startMonth), 1.0, rate);
    const double kept = 1.0 - property->Double(prop::SaleCosts) / 100.0;
    if (kept > 0.0) v /= kept;
  }
  return v;
}

std::optional<double> PDCF::IRRForSalePrice(double salePrice) {
  return IRRWithChoice(prop::ExitMethod, prop::SalePrice, salePrice);
}

std::optional<double> PDCF::IRRForGrowthRate(double growthPercent) {
  return IRRWithChoice(prop::GrowthMethod, prop::SingleGrowthRate, growthPercent);
}

// Builds once with the method field at 0 and the given value. The trial's points stay in place
// afterwards, and GrowthStep reads them through TimedFlow.
std::optional<double> PDCF::IRRWithChoice(size_t methodField, size_t valueField, double value) {
  PDataRecord* property = m_data ? m_data->PropertyRecord() : nullptr;
  if (!property) return std::nullopt;
  PropertyFieldSaver saver(property);
  saver.Save(methodField, 2);
  saver.Save(valueField, 8);
  property->SetShort(methodField, 0);
  property->SetDouble(valueField, value);
  const double npv = m_npv, irr = m_irr;
  const bool found = m_irrFound;
  std::optional<double> result = Build() ? RateForValue(0.0) : std::nullopt;
  m_npv = npv, m_irr = irr, m_irrFound = found;  // the stored figures stay those of the calculation
  return result;
}

// Makes one trial of the search, so the caller repeats it while the state is searching. Higher
// growth is taken to raise the IRR, so an IRR above the target lowers the upper bound.
void PDCF::GrowthStep(PBisection& search) {
  if (search.m_state != PBisection::kSearching) return;
  if (!search.BeginTrial()) return;  // given up
  const std::optional<double> irr = IRRForGrowthRate(search.m_trial);
  if (!irr) {
    // No IRR in the allowed range: above it when the trial's flow is still
    // worth more than nothing at the highest rate, else below it.
    const PRateLimits limits = RateLimitsFrom(m_data ? m_data->Options() : nullptr);
    if (PresentValueOf(TimedFlow(), limits.high) > 0.0) search.LowerHigh();
    else search.RaiseLow();
    return;
  }
  const double x = *irr;
  if (std::fabs(x - search.m_target) <= 0.001) search.Found();
  else if (x > search.m_target) search.LowerHigh();
  else search.RaiseLow();
}
