#include "Income.h"

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <optional>

#include "PDate.h"
#include "Projection.h"
#include "Records.h"
#include "ValuationData.h"
#include "parrys.h"

namespace {


struct DateBasis {
  bool projected = false;  // ProjectValuationFlags bit 0
  bool projectedRates = false;  // bits 0 and 2
  int32_t valuation = 0;   // month of the ValuationDate
  int32_t projectedMonth = 0;  // month of the ProjectedDate
  int32_t base = 0;        // projected ? projectedMonth : valuation
};

DateBasis BasisOf(const PDataRecord* property) {
  DateBasis b;
  if (!property) return b;
  const int flags = property->Short(prop::ProjectValuationFlags);
  b.projected = (flags & 1) != 0;
  b.projectedRates = (flags & 5) == 5;
  b.valuation = ToMonth(property->Long(prop::ValuationDate));
  b.projectedMonth = ToMonth(property->Long(prop::ProjectedDate));
  b.base = b.projected ? b.projectedMonth : b.valuation;
  return b;
}

// A tenant's share of a cap type is the sum of ActionPerc / 100 over its
// pairs naming it (exactly); the main income takes the whole rent.

}  // namespace

PIncome::PIncome(const PValuationData* data, const PDataRecord* capType, DatesOnly) : PCashflow(data, capType) {
  if (capType) {
    m_currentRate = capType->Double(capt::CurrentRate);
    m_reversionaryRate = capType->Double(capt::ReversionaryRate);
    m_excessRate = capType->Double(capt::ExcessRate);
    m_projCurrentRate = capType->Double(capt::ProjCurrentRate);
    m_projReversionaryRate = capType->Double(capt::ProjReversionaryRate);
    m_projExcessRate = capType->Double(capt::ProjExcessRate);
    m_capFlags = capType->Short(capt::Flags);
  }
}

std::unique_ptr<PIncome> PIncome::DatesAndGross(const PValuationData* data, const PDataRecord* capType) {
  std::unique_ptr<PIncome> income(new PIncome(data, capType, DatesOnly{}));
  const std::vector<Member> members = income->Members();
  income->BuildDates(members);
  income->BuildGross(members, false);
  income->m_capType = nullptr;  // built: no record is read again
  return income;
}

PIncome::PIncome(const PValuationData* data, const PDataRecord* capType, PIncome* source)
    : PIncome(data, capType, DatesOnly{}) {
  if (!source) {
    Build(Members());
    return;
  }
  // The excess income of source: its excess at each of its dates.
  m_isExcess = true;
  if (source->m_sharesKnown) SetApportionShares(source->m_shareCurrent, source->m_shareERV, source->m_shareExcess);
  m_perpetual = source->m_perpetual;
  for (const auto& sp : source->m_points) {
    auto p = std::make_unique<PCashflowPoint>(sp->m_date);
    p->m_gross = sp->m_excess;
    m_points.push_back(std::move(p));
  }
  LineItems();
  m_capType = nullptr;  // built: rates and name are kept by value
}

PIncome::PIncome(const PValuationData* data, const PDataRecord* capType, const std::vector<Member>& members)
    : PIncome(data, capType, DatesOnly{}) {
  KELVO_ASSERT(capType != nullptr);
  Build(members);
}

void PIncome::Build(const std::vector<Member>& members) {
  if (m_capType) {
    double current = 0.0, erv = 0.0, excess = 0.0;
    for (const Member& m : members) {
      const double c = m.tenant->Double(ten::CurrentRent);
      const double e = m.tenant->Double(ten::GearedERV);
      current += m.share * c;
      erv += m.share * e;
      if (m.tenant->Short(ten::Overrented) != 0 && c > e) excess += m.share * (c - e);
    }
    SetApportionShares(current, erv, excess);
  }
  BuildDates(members);
  BuildGross(members, m_capType != nullptr);
  LineItems();
  m_capType = nullptr;  // built: rates and name are kept by value
}

std::vector<std::vector<PIncome::Member>> PIncome::MembersByCaptype(const PValuationData& data) {
  const int count = data.Captypes().Count();
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (const auto& ct : data.Captypes()) names.push_back(ct->Text(capt::Name, capt::NameSize));
  std::unordered_map<std::string_view, std::vector<int>> byName;  // cap type indexes by name
  for (int c = 0; c < count; ++c) byName[names[static_cast<size_t>(c)]].push_back(c);
  const bool emptyNamed = byName.count(std::string_view()) != 0;  // else an empty pair names no cap type

  std::vector<std::vector<Member>> members(static_cast<size_t>(count));
  std::vector<double> share(static_cast<size_t>(count), 0.0);
  std::vector<int> named;  // the cap types the tenant names, in the order first named
  for (const auto& tp : data.Tenants()) {
    PDataRecord& t = *tp;
    named.clear();
    for (int j = 0; j < ten::kActions; ++j) {
      // As RecordTextEquals compares: the field's text up to its NUL (at most
      // ActionNameSize - 1 characters) equals the name.
      const char* text = t.Data() + ten::ActionName(j);
      if (text[0] == 0 && !emptyNamed) continue;
      const auto found = byName.find(std::string_view(text, strnlen(text, ten::ActionNameSize - 1)));
      if (found == byName.end()) continue;
      for (int c : found->second) {
        if (std::find(named.begin(), named.end(), c) == named.end()) {
          named.push_back(c);
          share[static_cast<size_t>(c)] = 0.0;
        }
        share[static_cast<size_t>(c)] += t.Double(ten::ActionPerc(j)) / 100.0;
      }
    }
    for (int c : named) members[static_cast<size_t>(c)].push_back({&t, share[static_cast<size_t>(c)]});
  }
  return members;
}

std::vector<PIncome::Member> PIncome::Members() const {
  std::vector<Member> members;
  for (const auto& tp : m_data->Tenants()) {
    PDataRecord& t = *tp;
    if (!m_capType) {
      members.push_back({&t, 1.0});
      continue;
    }
    bool in = false;
    double share = 0.0;
    for (int j = 0; j < ten::kActions; ++j) {
      if (!RecordTextEquals(t, ten::ActionName(j), ten::ActionNameSize, m_capTypeName)) continue;
      in = true;
      share += t.Double(ten::ActionPerc(j)) / 100.0;
    }
    if (in) members.push_back({&t, share});
  }
  return members;
}

void PIncome::BuildDates(const std::vector<Member>& members) {
  const PDataRecord* property = m_data->PropertyRecord();
  const DateBasis b = BasisOf(property);
  if (!b.projected) AddPointAt(b.valuation);

  for (const auto& lp : m_data->Leases()) {
    const PDataRecord& l = *lp;
    if (l.Short(lease::Tenure) != 1) continue;
    if (m_capType) {
      const PDataRecord* linked = CapTypeOfLease(l);
      if (linked && linked != m_capType) continue;
    }
    const int type = l.Short(lease::HeadRentType);
    if (type == 1 || type == 4) {
      for (int s = 0; s < 11; ++s) {
        const int32_t m = ToMonth(l.Long(lease::HeadDate(s)));
        if (m > b.base) AddPointAt(m);
      }
    }
    AddPointAt(ToMonth(l.Long(lease::ExpiryDate)));
    m_perpetual = false;  // the income ends at the lease expiry
  }

  // The tenants' step months and the costs' months, added at once (the
  // same points as one AddPointAt each).
  const int32_t cutOff = !m_perpetual && !m_points.empty() ? m_points.back()->m_date : 0;
  std::vector<int32_t> months;
  months.reserve(members.size() * 4);
  for (const Member& member : members) {
    const PRentInfo* info = member.tenant->m_pRentInfo;
    KELVO_ASSERT(info != nullptr);  // pRentInfo: the rent infos are built first
    for (int k = 0; k < PRentInfo::kSlots; ++k) {
      if (k > 0 && info->StepDate(k) == 0) break;
      const int32_t m = ToMonth(info->StepDate(k));
      if (!(m > b.valuation)) continue;
      if (!m_perpetual && m > cutOff) continue;
      months.push_back(m);
    }
  }

  for (const auto& cp : m_data->Costs()) {
    const int type = cp->Short(cost::Type);
    if (type == 2 || type == 3) continue;
    const int32_t start = ToMonth(cp->Long(cost::StartDate));
    const int32_t end = ToMonth(cp->Long(cost::EndDate));
    if (start > b.base) months.push_back(start);
    if (end > b.base) months.push_back(end);
  }
  AddPointsAt(months);
}

void PIncome::BuildGross(const std::vector<Member>& members, bool splitExcess) {
  const PDataRecord* property = m_data->PropertyRecord();
  const DateBasis b = BasisOf(property);

  struct TenantTerms {
    const PDataRecord* tenant;
    const PRentInfo* info;
    // The step in force at a month is the last k with from[k] <= month
    // (PRentInfo::StepsFrom), none when there is no such k; as from[k]
    // ascends with k, it never moves back as the points' dates ascend.
    const int32_t* from;
    double share;        // cap-type income: the tenant's share
    double ervShare;     // share of the ERV the rent is split at
    double erv;          // geared ERV, grown to the projected date when projecting
    bool mayExcess;      // over-rented, or valued as at a later date
    // Main income: ActionPerc of each pair and the month its lease ends it (0: never).
    double pairPerc[ten::kActions];
    double pairShare[ten::kActions];  // pairPerc / 100
    int nonZeroPair[ten::kActions];   // the pairs whose pairPerc is not 0, in order
    int nonZeroPairs;
    int32_t pairEnd[ten::kActions];
  };
  // Main income: the cap types whose leasehold lease ends their share of the
  // rent, with the month it ends (-1: at month 0, so always).
  std::vector<std::pair<std::string, int32_t>> endingCapTypes;
  if (!m_capType) {
    for (const auto& ct : m_data->Captypes()) {
      const std::string name = ct->Text(capt::Name, capt::NameSize);
      bool seen = false;  // the first cap type of a name is the one the name finds
      for (const auto& e : endingCapTypes) seen = seen || e.first == name;
      if (seen) continue;
      int32_t end = 0;
      if (ct->Short(capt::Type) == 1) {
        const PDataRecord* l = m_data->LeaseForCaptype(*ct);
        if (l && l->Short(lease::Tenure) == 1) {
          end = ToMonth(l->Long(lease::ExpiryDate));
          if (end <= 0) end = -1;
        }
      }
      endingCapTypes.emplace_back(name, end);
    }
    // Only the names whose lease ends a share are looked for below.
    std::erase_if(endingCapTypes, [](const auto& e) { return e.second == 0; });
  }

  std::vector<TenantTerms> terms;
  terms.reserve(static_cast<size_t>(m_data->Tenants().Count()));
  for (const Member& member : members) {
    const PDataRecord& t = *member.tenant;
    const double share = member.share;
    const PRentInfo* info = t.m_pRentInfo;
    KELVO_ASSERT(info != nullptr);
    TenantTerms tt{};
    tt.tenant = &t;
    tt.info = info;
    tt.from = info->StepsFrom();
    tt.share = share;
    tt.erv = t.Double(ten::GearedERV);
    if (b.projected) tt.erv = info->KeptGrowERV(tt.erv, b.projectedMonth);
    tt.mayExcess = t.Short(ten::Overrented) != 0 || b.projected;
    if (!m_capType) {
      for (int j = 0; j < ten::kActions; ++j) {
        tt.pairPerc[j] = t.Double(ten::ActionPerc(j));
        tt.pairShare[j] = tt.pairPerc[j] / 100.0;
        if (tt.pairPerc[j] != 0.0) tt.nonZeroPair[tt.nonZeroPairs++] = j;
        tt.pairEnd[j] = 0;
        for (const auto& e : endingCapTypes) {
          if (RecordTextEquals(t, ten::ActionName(j), ten::ActionNameSize, e.first)) {
            tt.pairEnd[j] = e.second;
            break;
          }
        }
      }
    }
    terms.push_back(tt);
  }

  // The tenants outside, the points inside: each point's gross and excess
  // take the same terms in the same order (the tenants') as point by point.
  const size_t n = m_points.size();
  std::vector<int32_t> dates(n);
  bool ascending = true;  // as they always are; should they not, each point's step is found afresh
  for (size_t i = 0; i < n; ++i) {
    dates[i] = m_points[i]->m_date;
    if (i > 0 && dates[i] < dates[i - 1]) ascending = false;
  }
  std::vector<double> grossSums(n, 0.0), excessSums(n, 0.0);
  double* const gross = grossSums.data();
  double* const excess = excessSums.data();
  for (const TenantTerms& tt : terms) {
    // The points in turn, a run of points in one step at a time: the run of
    // step k ends at the first point dated from[k + 1] or later.
    int step = -1;
    for (size_t i = 0; i < n;) {
      const int32_t date = dates[i];
      if (!ascending) step = -1;
      while (step + 1 < PRentInfo::kUserSteps && tt.from[step + 1] <= date) ++step;
      size_t end = i + 1;
      if (ascending) {
        const int32_t next = step + 1 < PRentInfo::kUserSteps ? tt.from[step + 1] : INT32_MAX;
        while (end < n && dates[end] < next) ++end;
      }
      if (step < 0) {
        i = end;
        continue;
      }
      const double a = tt.info->StepAmount(step);
      if (!m_capType) {
        // A pair of 0% adds a zero to a finite rent, which leaves the gross
        // as it is (a sum from +0 is never -0): only the others are added.
        const bool finite = std::isfinite(a);
        const int pairs = finite ? tt.nonZeroPairs : ten::kActions;
        for (; i < end; ++i) {
          for (int q = 0; q < pairs; ++q) {
            const int j = finite ? tt.nonZeroPair[q] : q;
            if (tt.pairEnd[j] != 0 && tt.pairEnd[j] <= dates[i]) continue;  // its lease has expired
            gross[i] += tt.pairShare[j] * a;
          }
        }
        continue;
      }
      // A step whose date text holds "$C" is never split.
      if (splitExcess && tt.mayExcess && a > tt.erv && !tt.info->HasText(step, PRentInfo::kCoreOnlyDate)) {
        const double over = tt.share * a - tt.share * tt.erv;
        if (over > 0.0) m_hasExcess = true;
        const double add = tt.share * tt.erv;
        for (; i < end; ++i) {
          excess[i] += over;
          gross[i] += add;
        }
      } else {
        const double add = tt.share * a;
        for (; i < end; ++i) gross[i] += add;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    m_points[i]->m_gross = gross[i];
    m_points[i]->m_excess = excess[i];
  }
}

void PIncome::LineItems() {
  AddHeadRents();
  AddIncomeCosts();
  ComputeNet();
  if (!m_perpetual && !m_points.empty()) {
    PCashflowPoint& last = *m_points.back();
    last.m_gross = last.m_layer = last.m_costs = last.m_headRent = last.m_net = last.m_value = 0.0;
  }
  if (!m_capTypeName.empty() || m_capType)
    for (auto& p : m_points) p->m_capTypeName = m_capTypeName;
}

void PIncome::ComputeLayers() {
  double previous = 0.0;
  for (auto& p : m_points) {
    p->m_layer = p->m_net - previous;
    previous = p->m_net;
  }
}

void PIncome::Condense() {
  bool removed = true;
  while (removed) {
    removed = false;
    for (size_t i = 1; i < m_points.size(); ++i) {
      if (m_points[i]->m_net == m_points[i - 1]->m_net) {
        m_points.erase(m_points.begin() + static_cast<long>(i));
        removed = true;
        break;
      }
    }
  }
}

IncomeRates PIncome::GetIncomeRates(const double* singleYield) const {
  IncomeRates r;
  const PDataRecord* property = m_data->PropertyRecord();
  if (!property) return r;
  r.sinking = property->Double(prop::SinkingFund);
  r.tax = property->Double(prop::TaxRate);
  r.quarterly = property->Short(prop::TradIncomeBasis);
  r.nominal = property->Short(prop::UseNominal);
  const bool projectedRates = (property->Short(prop::ProjectValuationFlags) & 5) == 5;
  if (m_isExcess) {
    r.term = r.reversion = projectedRates ? m_projExcessRate : m_excessRate;
    r.third = r.term;
  } else {
    r.term = projectedRates ? m_projCurrentRate : m_currentRate;
    r.reversion = projectedRates ? m_projReversionaryRate : m_reversionaryRate;
  }
  const bool single = singleYield != nullptr || property->Short(prop::CapMethod) == 0;
  if (single) {
    r.term = r.reversion = singleYield ? *singleYield : property->Double(prop::SingleYield);
    if (m_isExcess) r.third = r.term;
  }
  const bool dual = m_isExcess ? property->Short(prop::ExcessDualRate) != 0 : (m_capFlags & 1) != 0;
  if (!dual) r.sinking = r.tax = 0.0;
  return r;
}

void PIncome::ValueIncome(const double* singleYield) {
  PRateFactorCache factors;
  ValueIncome(singleYield, factors, false);
}

void PIncome::ValueIncome(const double* singleYield, PRateFactorCache& cache, bool totalOnly) {
  const PDataRecord* property = m_data->PropertyRecord();
  if (!totalOnly) {
    ComputeLayers();
    const PDefaultsInterface* options = m_data->Options();
    if (options && const_cast<PDefaultsInterface*>(options)->GetCondenseIncome() != 0) Condense();
    for (auto& p : m_points) {
      p->m_rate = p->m_factor = p->m_value = p->m_yearsValued = p->m_yearsDeferred = p->m_yield = 0.0;
    }
  }
  m_totalValue = 0.0;
  if (!property || m_points.empty()) return;

  const DateBasis b = BasisOf(property);
  const IncomeRates r = GetIncomeRates(singleYield);
  const bool quarterly = r.quarterly != 0, nominal = r.nominal != 0;
  const int method = property->Short(prop::YPMethod);
  const bool hardcore = method == 1 && !m_isExcess;  // other values are valued as term and reversion
  const size_t n = m_points.size();
  const int32_t from = b.projected ? b.projectedMonth : b.valuation;

  // The factors of the term rate (first point) and of the reversion rate.
  // (One object for both when the rates are equal: the shortcut below is
  // taken for the reversion's factors only.)
  const PRateFactors& termFactors = cache.Factors(r.term / 100.0, r.sinking / 100.0, r.tax / 100.0, quarterly, nominal);
  const PRateFactors& reversionFactors =
      n > 1 && r.reversion != r.term
          ? cache.Factors(r.reversion / 100.0, r.sinking / 100.0, r.tax / 100.0, quarterly, nominal)
          : termFactors;
  // The present value of a deferment to month m: (m - from) / 12 years.
  auto presentValue = [&](const PRateFactors& f, int32_t m) { return cache.PresentValue(f, m - from); };

  // Term and reversion: the deferment of every point once; a period's
  // years' purchase then follows from the deferments of its two ends when it
  // discounts on the same base (one power per point instead of two).
  // The total is the sum of the values of the points valued, in date order:
  // the others' values are +0, which leave a sum that is never -0 unchanged.
  double total = 0.0;
  double nextPresentValue = 0.0;  // deferment of point i + 1 at the reversion rate, once known
  for (size_t i = 0; i < n; ++i) {
    PCashflowPoint& p = *m_points[i];
    const PRateFactors& f = i == 0 ? termFactors : reversionFactors;
    const bool last = i + 1 == n;
    double factor = 0.0, value = 0.0, yearsValued = 0.0;
    bool valued = false;
    bool stop = false;
    if (!hardcore) {
      const double deferment = i > 0 && nextPresentValue > 0.0 ? nextPresentValue : presentValue(f, p.m_date);
      nextPresentValue = 0.0;
      if (!last) {
        const int32_t next = m_points[i + 1]->m_date;
        if (next > p.m_date) {  // years > 0
          const double years = (next - p.m_date) / 12.0;
          // Deferred 0 to 400 years (month counts: exact against the years).
          if (f.SharesPresentValueBase() && &f == &reversionFactors && p.m_date >= from && next - from <= 4800) {
            nextPresentValue = presentValue(f, m_points[i + 1]->m_date);
            factor = f.DeferredYearsPurchase(deferment, nextPresentValue);
          } else {
            factor = f.YearsPurchase(years) * deferment;
          }
          value = p.m_net * factor;
          yearsValued = years;
          valued = true;
        }
      } else if (m_perpetual) {
        factor = f.Perpetuity() * deferment;
        value = p.m_net * factor;
        yearsValued = -1.0;
        valued = true;
      }
    } else if (last && m_perpetual) {
      // Hardcore: each layer of income valued from its own date.
      factor = f.Perpetuity() * presentValue(f, p.m_date);
      value = p.m_layer * factor;
      yearsValued = -1.0;
      valued = stop = true;
    } else {
      double yp = 0.0;
      if (m_perpetual) {
        yp = f.Perpetuity();
        yearsValued = -1.0;
      } else {
        const double years = (m_points[n - 1]->m_date - p.m_date) / 12.0;
        if (years > 0.0) yp = f.YearsPurchase(years);
        yearsValued = years;
      }
      factor = yp * presentValue(f, p.m_date);
      value = p.m_layer * factor;
      valued = true;
    }
    if (valued) total += value;
    if (!totalOnly) {
      p.m_rate = i == 0 ? r.term : r.reversion;
      p.m_yearsDeferred = (p.m_date - from) / 12.0;
      p.m_endMonth = last ? 0 : m_points[i + 1]->m_date;
      p.m_factor = factor;
      p.m_value = value;
      p.m_yearsValued = yearsValued;
    }
    if (stop) break;
  }
  m_totalValue = total;
  if (!totalOnly && m_totalValue != 0.0)
    for (auto& p : m_points) p->m_yield = p->m_net / m_totalValue * 100.0;
}

size_t PIncome::TrialDeferments::Slot(int32_t months) {
  const auto at = std::lower_bound(m_slotOf.begin(), m_slotOf.end(), std::make_pair(months, size_t{0}));
  if (at != m_slotOf.end() && at->first == months) return at->second;
  m_months.push_back(months);
  m_slotOf.insert(at, {months, m_months.size() - 1});
  return m_months.size() - 1;
}

const double* PIncome::TrialDeferments::PresentValues(const PRateFactors& f, PRateFactorCache& cache) {
  for (const auto& [factors, values] : m_valued)
    if (factors == &f) return values.data();
  m_valued.emplace_back(&f, std::vector<double>(m_months.size()));
  std::vector<double>& values = m_valued.back().second;
  cache.PresentValues(f, m_months.data(), m_months.size(), values.data());
  return values.data();
}

PIncome::YieldTrials::YieldTrials(PIncome& income, TrialDeferments& deferments) : m_income(income) {
  const PDataRecord* property = income.m_data->PropertyRecord();
  if (!property) return;
  const DateBasis b = BasisOf(property);
  const double anyYield = 0.0;  // the rates but the yield
  const IncomeRates r = income.GetIncomeRates(&anyYield);
  m_sinking = r.sinking / 100.0;
  m_tax = r.tax / 100.0;
  m_quarterly = r.quarterly != 0;
  m_nominal = r.nominal != 0;
  m_perpetual = income.m_perpetual;
  const bool hardcore = property->Short(prop::YPMethod) == 1 && !income.m_isExcess;
  const int32_t from = b.projected ? b.projectedMonth : b.valuation;
  const size_t n = income.m_points.size();
  m_deferredOnly = !hardcore;
  for (size_t i = 0; i < n && m_deferredOnly; ++i) {
    const int32_t date = income.m_points[i]->m_date;
    if (date < from) m_deferredOnly = false;
    if (i + 1 < n && !(income.m_points[i + 1]->m_date > date)) m_deferredOnly = false;
    if (i + 1 == n && date - from > 4800) m_deferredOnly = false;
  }
  if (!m_deferredOnly) return;
  m_slots.reserve(n);
  m_nets.reserve(n);
  for (const auto& p : income.m_points) {
    m_slots.push_back(deferments.Slot(p->m_date - from));
    m_nets.push_back(p->m_net);
  }
}

double PIncome::YieldTrials::Total(double y, PRateFactorCache& cache, TrialDeferments& deferments) {
  if (!m_deferredOnly) {
    m_income.ValueIncome(&y, cache, true);
    return m_income.m_totalValue;
  }
  // As ValueIncome: at a single rate the term and reversion factors are one.
  const PRateFactors& f = cache.Factors(y / 100.0, m_sinking, m_tax, m_quarterly, m_nominal);
  if (!f.SharesPresentValueBase()) {
    m_income.ValueIncome(&y, cache, true);
    return m_income.m_totalValue;
  }
  // The points' deferments; each period then is worth its net times the
  // difference of the deferments of its two ends (DeferredYearsPurchase),
  // the last point in perpetuity when the income is perpetual, else nothing.
  // The same figures, summed in the same order, as ValueIncome's.
  const double* pv = deferments.PresentValues(f, cache);
  const size_t n = m_nets.size();
  double total = 0.0;
  for (size_t i = 0; i + 1 < n; ++i) {
    const double factor = f.DeferredYearsPurchase(pv[m_slots[i]], pv[m_slots[i + 1]]);
    const double value = m_nets[i] * factor;
    total += value;
  }
  if (n > 0 && m_perpetual) {
    const double factor = f.Perpetuity() * pv[m_slots[n - 1]];
    const double value = m_nets[n - 1] * factor;
    total += value;
  }
  m_income.m_totalValue = total;
  return total;
}
