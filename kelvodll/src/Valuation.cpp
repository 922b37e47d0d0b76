/*
 * Turns the rent and cost records into the valuation's figures: gross value, capital items,
 * purchase costs, net value and yields. Calculate drives the work: it builds an income for each
 * capitalisation type that has cash flow, sums them to Gross, searches for the equivalent yield,
 * then goes on to the net and the main income. The steps share the member figures, so their order
 * matters. Projected calculations alter Property fields for the length of one run and pass through
 * the same path. SetGross and SetNet rework one end of the sum from the other.
 */
#include "Valuation.h"

#include <cmath>
#include <cstring>

#include "PDate.h"
#include "Records.h"
#include "Strtools.h"
#include "ValuationData.h"
#include "parrys.h"

namespace {

// Halving a range 400 wide fifty times leaves about 4e-13 percent, so the money tolerance normally
// ends the search long before the steps run out.
constexpr int kEquivalentYieldSteps = 50;
constexpr double kEquivalentYieldBound = 200.0;  // the search runs over 0..400 percent
constexpr double kEquivalentYieldTolerance = 0.5;  // money: Gross within 50p of the target

// Restores Property fields that a calculation changes for its own duration,
// also when the calculation ends by an exception.
class PropertyFieldsGuard {
 public:
  // Takes its copies at construction, so it must be created before the first write to these
  // fields. A null Property is accepted and makes both ends do nothing.
  explicit PropertyFieldsGuard(PDataRecord* property) : m_property(property) {
    if (!m_property) return;
    m_valuation = m_property->Long(prop::ValuationDate);
    m_projected = m_property->Long(prop::ProjectedDate);
    m_flags = m_property->Short(prop::ProjectValuationFlags);
  }
  ~PropertyFieldsGuard() {
    if (!m_property) return;
    m_property->SetLong(prop::ValuationDate, m_valuation);
    m_property->SetLong(prop::ProjectedDate, m_projected);
    m_property->SetShort(prop::ProjectValuationFlags, m_flags);
  }
  PropertyFieldsGuard(const PropertyFieldsGuard&) = delete;
  PropertyFieldsGuard& operator=(const PropertyFieldsGuard&) = delete;

 private:
  // Not owned; the record must outlive the guard, whose destructor writes to it.
  PDataRecord* m_property;
  int32_t m_valuation = 0, m_projected = 0;
  int16_t m_flags = 0;
};

}  // namespace

// m_incomes, m_excessOf and m_captypeOf run in parallel by index and must be emptied together. The
// purchase lines are left alone here, since NetFromGross rewrites them in a calculation that
// completes.
void PValuation::ResetResults() {
  m_gross = m_net = m_roundedNet = 0;
  m_capitalExpenditure = m_capitalReceipts = 0;
  m_purchaseCosts = 0;
  m_initialNetIncome = m_reversionaryNetIncome = 0;
  m_equivalentYield = 0;
  m_equivalentYieldFound = false;
  m_initialYield = m_reversionaryYield = 0;
  m_mainIncome.reset();
  m_incomes.clear();
  m_excessIncomes.clear();
  m_excessOf.clear();
  m_captypeOf.clear();
  m_costValues.clear();
}

void PValuation::ClearResults() {
  ResetResults();
  for (double& line : m_purchaseLines) line = 0;
}

// The cache is emptied first so that factors from an earlier run or from trial yields do not carry
// over into this pass.
void PValuation::ValueIncomes() {
  m_gross = 0.0;
  PRateFactorCache& factors = m_factorCache;  // one pass: every income at its rates shares them
  factors.Clear();
  for (auto& income : m_incomes) {
    income->ValueIncome(nullptr, factors, false);
    m_gross += income->TotalValue();
  }
  for (auto& income : m_excessIncomes) {
    income->ValueIncome(nullptr, factors, false);
    m_gross += income->TotalValue();
  }
}

// Returns true whenever it returns; failure leaves as an exception. The project argument goes just
// to RentInfos, while the capital items look at the Property's flag, so a projected run needs both
// set, as CalculateProjected does.
bool PValuation::Calculate(bool project) {
  try {
    ResetResults();
    m_data->RentInfos(project);
    const PDataRecord* property = m_data->PropertyRecord();

    const std::vector<std::vector<PIncome::Member>> members = PIncome::MembersByCaptype(*m_data);
    for (int c = 0; c < m_data->Captypes().Count(); ++c) {
      const PDataRecord* ct = m_data->Captypes().Record(c);
      auto income = std::make_unique<PIncome>(m_data, ct, members[static_cast<size_t>(c)]);
      // A type without cash flow gets no income, so positions in m_incomes can differ from Captype
      // indexes. With types 0, 1 and 2 where 1 is empty, m_captypeOf becomes 0, 2.
      if (income->Count() == 0) continue;
      int excessIndex = -1;
      if (income->HasExcess()) {
        // Built from the base income while the local pointer still holds it. The later move into
        // m_incomes transfers ownership without changing the object's address.
        m_excessIncomes.push_back(std::make_unique<PIncome>(m_data, ct, income.get()));
        excessIndex = static_cast<int>(m_excessIncomes.size()) - 1;
      }
      m_incomes.push_back(std::move(income));
      m_excessOf.push_back(excessIndex);
      m_captypeOf.push_back(c);
    }

    ValueIncomes();
    if (m_scope == Scope::Whole) {  // the search leaves Gross as it is: the net below never reads its yield
      std::optional<double> yield = SolveEquivalentYield();
      m_equivalentYieldFound = yield.has_value();
      m_equivalentYield = yield.value_or(0.0);  // the search leaves the incomes at their own rates
    }

    // The capital totals must be in place first, because NetFromGross reads both.
    ValueCapitalItems();
    NetFromGross();

    m_roundedNet = m_net;
    if (property) {
      const double step = property->Double(prop::NetRound);
      if (step != 0.0) m_roundedNet = Strtools::RoundToMultiple(m_net, step);
      // A nonzero NetSay overrides the rounding: with a net of 1,234,567 and a NetSay of 1,250,000
      // the rounded net is 1,250,000, while m_net keeps the calculated figure.
      const double say = property->Double(prop::NetSay);
      if (say != 0.0) m_roundedNet = say;
    }

    if (m_scope == Scope::ValueOnly) return true;  // the main income reads the figures above, never writes them

    m_mainIncome = std::make_unique<PIncome>(m_data, nullptr);
    for (int i = 0; i < m_mainIncome->Count(); ++i) {
      PCashflowPoint& p = *m_mainIncome->Point(i);
      p.m_yield = p.m_net != 0.0 && m_gross != 0.0 ? p.m_net / m_gross * 100.0 : 0.0;
    }
    const int count = m_mainIncome->Count();
    if (count > 0) m_initialNetIncome = m_mainIncome->Point(0)->m_net;
    // A perpetual income takes its last point as the reversion, any other the last but one: of
    // four points, index 3 or index 2. A single point that is not perpetual leaves the reversion
    // at 0.
    if (m_mainIncome->Perpetual()) {
      if (count > 0) m_reversionaryNetIncome = m_mainIncome->Point(count - 1)->m_net;
    } else if (count > 1) {
      m_reversionaryNetIncome = m_mainIncome->Point(count - 2)->m_net;
    }
    if (m_gross != 0.0) {
      m_initialYield = m_initialNetIncome / m_gross * 100.0;
      m_reversionaryYield = m_reversionaryNetIncome / m_gross * 100.0;
    }
  } catch (...) {
    ClearResults();  // no half-built incomes or figures survive a failed calculation
    throw;
  }
  return true;
}

// Looks for the one yield that, applied to every income, gives back the present Gross. m_gross
// serves as the running sum of each trial, so it is saved here and restored on both ways out. An
// empty result means no trial came close enough.
std::optional<double> PValuation::SolveEquivalentYield() {
  const double savedGross = m_gross;
  PBisection search(kEquivalentYieldSteps, kEquivalentYieldBound);
  search.Reset(m_gross, kEquivalentYieldSteps, kEquivalentYieldBound);
  try {
    // Trials: only Gross counts, every point is valued again below. Gross is
    // summed as ValueIncomes sums it, the incomes first, then the excess ones.
    PIncome::TrialDeferments deferments;
    std::vector<PIncome::YieldTrials> trials;
    trials.reserve(m_incomes.size() + m_excessIncomes.size());
    for (auto& income : m_incomes) trials.emplace_back(*income, deferments);
    for (auto& income : m_excessIncomes) trials.emplace_back(*income, deferments);
    while (search.BeginTrial()) {
      const double y = search.m_trial;
      m_gross = 0.0;
      m_factorCache.Clear();  // one pass: every income at the same trial yield shares them
      deferments.NewTrial();
      for (auto& trial : trials) m_gross += trial.Total(y, m_factorCache, deferments);
      if (std::fabs(m_gross - search.m_target) > kEquivalentYieldTolerance || !(m_gross > 0.0)) {
        // Value falls as yield rises, so a Gross above the target means the trial yield is too
        // low. For 50,000 a year in perpetuity and a target of 1,000,000, 4 percent gives
        // 1,250,000 and raises the low bound; 5 percent hits the target.
        if (m_gross > search.m_target) {
          search.RaiseLow();
        } else if (m_gross < search.m_target) {
          search.LowerHigh();
        } else {
          // Reached when Gross equals a target that is not positive, or is not a number. Neither
          // bound can move, so the step is counted by hand to let the loop end.
          ++search.m_count;
        }
      } else {
        search.Found();
        break;
      }
    }
    // The incomes and Gross as they were before the search.
    ValueIncomes();
  } catch (...) {
    m_gross = savedGross;
    throw;
  }
  m_gross = savedGross;
  if (search.m_state == PBisection::kFound) return search.m_trial;
  return std::nullopt;
}

bool PValuation::CalculateProjected(int32_t projectedDate, bool useProjectedRates) {
  PDataRecord* property = m_data->PropertyRecord();
  PropertyFieldsGuard guard(property);
  if (property) {
    // Bit 0 marks the run as projected and bit 2 selects the projected rates; other bits are kept.
    // Flags of 2 become 7 with projected rates and 3 without.
    int flags = property->Short(prop::ProjectValuationFlags) | 1;
    flags = useProjectedRates ? (flags | 4) : (flags & ~4);
    property->SetShort(prop::ProjectValuationFlags, static_cast<int16_t>(flags));
    property->SetLong(prop::ProjectedDate, projectedDate);
  }
  return Calculate(true);
}

bool PValuation::CalculateAt(int valuationMonth, int projectedMonth, bool useProjectedRates) {
  PDataRecord* property = m_data->PropertyRecord();
  // CalculateProjected has a guard of its own, but that one saves the ValuationDate already
  // changed below. This outer guard brings back the original.
  PropertyFieldsGuard guard(property);
  if (property) property->SetLong(prop::ValuationDate, FromMonth(valuationMonth));
  return CalculateProjected(FromMonth(projectedMonth), useProjectedRates);
}

void PValuation::ValueCapitalItems() {
  m_capitalExpenditure = m_capitalReceipts = 0.0;
  // One entry per Cost record, in record order, so the index matches the record. Costs of other
  // types and items skipped below keep 0.
  m_costValues.assign(static_cast<size_t>(m_data->Costs().Count()), 0.0);
  const PDataRecord* property = m_data->PropertyRecord();
  if (!property || property->Long(prop::ValuationDate) < 100000) return;
  const bool projecting = (property->Short(prop::ProjectValuationFlags) & 1) != 0;
  const int32_t base = projecting ? property->Long(prop::ProjectedDate) : property->Long(prop::ValuationDate);
  const int32_t baseMonth = ToMonth(base);
  for (int i = 0; i < m_data->Costs().Count(); ++i) {
    const PDataRecord& c = *m_data->Costs().Record(i);
    const int type = c.Short(cost::Type);
    if (type != 2 && type != 3) continue;
    const int32_t start = c.Long(cost::StartDate);
    double value = 0.0;
    // An undated item counts in full at the valuation date but is worth nothing in a projection.
    if (!(projecting && start == 0)) {
      double amount = c.Double(cost::Amount);
      if (projecting && (c.Short(cost::Flags) & 1)) amount = m_data->Inflate(amount, baseMonth);
      // Time is counted in months: a start 18 months after the base gives 1.5 years. An item dated
      // before the base month has a negative term and keeps the value 0.
      const double term = start != 0 ? (ToMonth(start) - baseMonth) / 12.0 : 0.0;
      if (term >= 0.0) value = PresentValue(term, c.Double(cost::DiscountRate) / 100.0) * amount;
    }
    m_costValues[static_cast<size_t>(i)] = value;
    if (type == 2) m_capitalExpenditure += value; else m_capitalReceipts += value;
  }
}

double PValuation::PurchaseCostsOnGross(double x) const { return m_data->PurchaseCostsForPrice(x); }

// The five lines on the net price x: percentage lines x * amount / 100, fixed
// lines their amount; lines of any other type take no part.
static double PurchaseLines(const PDataRecord* property, double x, double (&lines)[5]) {
  double total = 0.0;
  for (int i = 0; i < 5; ++i) {
    // Cleared before the checks, so a missing Property or an unknown type leaves 0 and not the
    // previous run's figure.
    lines[i] = 0.0;
    if (!property) continue;
    const int type = property->Short(prop::PurchType(i));
    const double amount = property->Double(prop::PurchAmount(i));
    if (type == 1) lines[i] = amount * x / 100.0;
    else if (type == 0) lines[i] = amount;
    total += lines[i];
  }
  return total;
}

// The method decides what the costs are charged on. With a Gross of 1,000,000 and net expenditure
// of 100,000, method 1 works them out on 900,000 and method 0 on the full 1,000,000.
void PValuation::NetFromGross() {
  const PDataRecord* property = m_data->PropertyRecord();
  const int method = property ? property->Short(prop::PurchCostMethod) : 0;
  const double capitalNet = m_capitalExpenditure - m_capitalReceipts;
  double x;
  if (method == 1) {  // post capital expenditure
    m_purchaseCosts = PurchaseCostsOnGross(m_gross - capitalNet);
    m_net = m_gross - capitalNet - m_purchaseCosts;
    x = m_net;
  } else {  // 0, pre capital expenditure (and any value a damaged file may hold)
    m_purchaseCosts = PurchaseCostsOnGross(m_gross);
    m_net = m_gross - capitalNet - m_purchaseCosts;
    x = m_net + capitalNet;
  }
  // Called for the breakdown into lines; the total it returns is dropped, as m_purchaseCosts was
  // already set above.
  PurchaseLines(property, x, m_purchaseLines);
}

// The reverse of NetFromGross. For a net of 900,000, expenditure of 100,000 and one 5 percent
// line, method 0 gives costs of 50,000 and a Gross of 1,050,000; method 1 gives 45,000 and
// 1,045,000.
void PValuation::GrossFromNet() {
  const PDataRecord* property = m_data->PropertyRecord();
  const int method = property ? property->Short(prop::PurchCostMethod) : 0;
  const double capitalNet = m_capitalExpenditure - m_capitalReceipts;
  const double x = method == 1 ? m_net : m_net + capitalNet;
  m_purchaseCosts = PurchaseLines(property, x, m_purchaseLines);
  m_gross = x + m_purchaseCosts;
  if (method == 1) m_gross += capitalNet;
}

// Uses the capital totals as they stand, and leaves the rounded net, the yields and the incomes
// unchanged.
void PValuation::SetGross(double gross) {
  m_gross = gross;
  NetFromGross();
}

// The capital items are valued afresh before the Gross is derived, since GrossFromNet reads their
// totals.
void PValuation::SetNet(double net) {
  m_net = net;
  ValueCapitalItems();
  GrossFromNet();
}

// Matches by address, so the argument must be one of the pointers held in m_incomes. Null comes
// back both for an unknown income and for one without an excess part.
PIncome* PValuation::ExcessIncomeOf(const PIncome* income) const {
  for (size_t i = 0; i < m_incomes.size(); ++i)
    if (m_incomes[i].get() == income) return m_excessOf[i] >= 0 ? m_excessIncomes[static_cast<size_t>(m_excessOf[i])].get() : nullptr;
  return nullptr;
}

// Takes the index of the Captype record, not a position in m_incomes, and adds the excess part to
// its base income. A type that got no income yields 0.
double PValuation::CapTypeValue(int captypeIndex) const {
  double sum = 0.0;
  for (size_t i = 0; i < m_incomes.size(); ++i) {
    if (m_captypeOf[i] != captypeIndex) continue;
    sum += m_incomes[i]->TotalValue();
    if (m_excessOf[i] >= 0) sum += m_excessIncomes[static_cast<size_t>(m_excessOf[i])]->TotalValue();
  }
  return sum;
}
