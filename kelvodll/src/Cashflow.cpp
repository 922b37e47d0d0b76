#include "Cashflow.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "Income.h"
#include "PDate.h"
#include "Records.h"
#include "Strtools.h"
#include "ValuationData.h"

namespace {

bool NoCaseEquals(const std::string& a, const std::string& b) {
  return Strtools::Stricmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool RecordTextEquals(const PDataRecord& record, size_t offset, size_t size, const std::string& text) {
  const char* p = record.Data() + offset;
  if (text.size() < size - 1) return std::memcmp(p, text.c_str(), text.size() + 1) == 0;  // with its NUL
  return text.size() == size - 1 && std::memcmp(p, text.data(), size - 1) == 0;  // a full field
}

PCashflow::PCashflow(const PValuationData* data, const PDataRecord* capType)
    : m_data(data), m_capType(capType) {
  if (capType) m_capTypeName = capType->Text(capt::Name, capt::NameSize);
  m_totalGearedERV = TotalGearedERV();
}

PCashflow::~PCashflow() = default;

std::optional<PCashflow::PointList::iterator> PCashflow::InsertPosition(int32_t month) {
  if (month == 0) return std::nullopt;
  auto at = std::lower_bound(m_points.begin(), m_points.end(), month,
                             [](const std::unique_ptr<PCashflowPoint>& p, int32_t d) { return p->m_date < d; });
  if (!m_duplicates && at != m_points.end() && (*at)->m_date == month) return std::nullopt;
  return at;
}

bool PCashflow::InsertPoint(std::unique_ptr<PCashflowPoint>& point) {
  const auto at = InsertPosition(point->m_date);
  if (!at) return false;
  m_points.insert(*at, std::move(point));
  return true;
}

// Most dates asked for are there already (every tenant of an income reviews
// on the same few dates): the place is found before a point is made.
PCashflowPoint* PCashflow::AddPointAt(int32_t month) {
  const auto at = InsertPosition(month);
  if (!at) return nullptr;
  return m_points.insert(*at, std::make_unique<PCashflowPoint>(month))->get();
}

void PCashflow::AddPointsAt(std::vector<int32_t>& months) {
  if (months.empty()) return;
  // The distinct months in ascending order: marked in a table over their
  // span when it is not much longer than the list, else sorted.
  const auto [lo, hi] = std::minmax_element(months.begin(), months.end());
  const int64_t first = *lo, span = static_cast<int64_t>(*hi) - first + 1;
  if (span <= 4 * static_cast<int64_t>(months.size()) + 256) {
    std::vector<char> mark(static_cast<size_t>(span), 0);
    for (int32_t m : months) mark[static_cast<size_t>(m - first)] = 1;
    months.clear();
    for (int64_t i = 0; i < span; ++i)
      if (mark[static_cast<size_t>(i)]) months.push_back(static_cast<int32_t>(first + i));
  } else {
    std::sort(months.begin(), months.end());
    months.erase(std::unique(months.begin(), months.end()), months.end());
  }
  // Merged with the points there already, which ascend without repeats.
  PointList merged;
  merged.reserve(m_points.size() + months.size());
  auto at = m_points.begin();
  for (int32_t m : months) {
    if (m == 0) continue;  // as InsertPosition: no point at month 0
    while (at != m_points.end() && (*at)->m_date < m) merged.push_back(std::move(*at++));
    if (at != m_points.end() && (*at)->m_date == m) continue;
    merged.push_back(std::make_unique<PCashflowPoint>(m));
  }
  while (at != m_points.end()) merged.push_back(std::move(*at++));
  m_points.swap(merged);
}

PCashflowPoint* PCashflow::FindPointAtDate(int32_t month) const {
  for (const auto& p : m_points)
    if (p->m_date == month) return p.get();
  return nullptr;
}

const PCashflowPoint* PCashflow::IncomeAtMonth(const PDataRecord* capType, int32_t month) {
  const PIncome& income = IncomeFor(capType);
  const PCashflowPoint* found = nullptr;
  for (int i = 0; i < income.Count(); ++i) {
    if (income.Point(i)->m_date > month) break;
    found = income.Point(i);
  }
  return found;
}

PIncome& PCashflow::IncomeFor(const PDataRecord* capType) {
  auto& slot = m_incomeMap[capType];
  if (!slot) slot = PIncome::DatesAndGross(m_data, capType);
  KELVO_ASSERT(slot != nullptr);
  return *slot;
}

bool PCashflow::TenantInIncome(const PDataRecord& tenant) const {
  if (!m_capType) return true;
  for (int j = 0; j < ten::kActions; ++j)
    if (RecordTextEquals(tenant, ten::ActionName(j), ten::ActionNameSize, m_capTypeName)) return true;
  return false;
}

const PDataRecord* PCashflow::CapTypeOfLease(const PDataRecord& lease) const {
  const std::string name = lease.Text(lease::Name, lease::NameSize);
  for (const auto& c : m_data->Captypes())
    if (c->Short(capt::Type) == 1 && RecordTextEquals(*c, capt::LinkTo, capt::LinkToSize, name)) return c.get();
  return nullptr;
}

const PDataRecord* PCashflow::CapTypeOfCost(const PDataRecord& cost) const {
  const std::string name = cost.Text(cost::Name, cost::NameSize);
  for (const auto& c : m_data->Captypes())
    if (c->Short(capt::Type) == 2 && RecordTextEquals(*c, capt::LinkTo, capt::LinkToSize, name)) return c.get();
  return nullptr;
}

double PCashflow::TotalGearedERV() const {
  if (!m_data) return 0.0;
  double sum = 0.0;
  for (const auto& t : m_data->Tenants()) sum += t->Double(ten::GearedERV);
  return sum;
}

double PCashflow::Apportion(double x, bool linked) {
  if (m_totalGearedERV == 0.0 || !m_capType) return 0.0;
  if (!m_sharesKnown) {
    for (const auto& t : m_data->Tenants()) {
      const double current = t->Double(ten::CurrentRent);
      const double erv = t->Double(ten::GearedERV);
      const bool overrented = t->Short(ten::Overrented) != 0;
      for (int j = 0; j < ten::kActions; ++j) {
        if (!RecordTextEquals(*t, ten::ActionName(j), ten::ActionNameSize, m_capTypeName)) continue;
        const double s = t->Double(ten::ActionPerc(j)) / 100.0;
        m_shareCurrent += s * current;
        m_shareERV += s * erv;
        if (overrented && current > erv) m_shareExcess += s * (current - erv);
      }
    }
    m_sharesKnown = true;
  }
  if (!linked) x = x * m_shareERV / m_totalGearedERV;
  // A cap type whose tenants pay no rent at all has no excess part.
  const double k = m_shareCurrent != 0.0 ? x * m_shareExcess / m_shareCurrent : 0.0;
  const PDefaultsInterface* options = m_data->Options();
  const bool split = options && const_cast<PDefaultsInterface*>(options)->GetApportionCoreExcess();
  if (m_isExcess) return split ? k : 0.0;
  return split ? x - k : x;
}

double PCashflow::HeadRentAmount(int32_t month, double gross, const char* text, const PDataRecord& lease) {
  const double amount = Strtools::TextToDouble(text);
  const bool percentage = std::strchr(text, '%') != nullptr;
  if (percentage) {
    double g = gross;
    if (!m_capType) {
      if (const PDataRecord* linked = CapTypeOfLease(lease)) {
        const PCashflowPoint* p = IncomeAtMonth(linked, month);
        g = p ? p->m_gross : 0.0;
        if (m_multiplier != 0.0) g *= m_multiplier;
      }
    }
    double threshold = lease.Double(lease::MinThreshold);
    double basic = lease.Double(lease::BasicHeadRent);
    double allowance = lease.Double(lease::Allowance);
    if (m_capType) {
      threshold = Apportion(threshold, false);
      basic = Apportion(basic, false);
      allowance = Apportion(allowance, false);
    }
    if (m_multiplier != 0.0) {
      threshold *= m_multiplier;
      basic *= m_multiplier;
      allowance *= m_multiplier;
    }
    if (g > allowance) g -= allowance;
    double result;
    if (lease.Short(lease::MinimumType) == 1) {  // basic minimum
      if (g > basic) g -= basic;
      result = basic + amount / 100.0 * g;
    } else {  // guaranteed minimum (also for a type a damaged file may hold)
      result = amount / 100.0 * g;
      if (result < threshold) result = threshold;
    }
    double capSum = lease.Double(lease::AdditionalCapSum);
    if (m_capType) capSum = Apportion(capSum, false);
    return result + capSum;
  }
  double a = m_multiplier != 0.0 ? amount * m_multiplier : amount;
  if (!m_capType) return a;
  const PDataRecord* linked = CapTypeOfLease(lease);
  if (linked && linked != m_capType) return 0.0;
  return Apportion(a, linked != nullptr);
}

void PCashflow::AddHeadRents() {
  if (m_points.empty()) return;
  const size_t refIndex = m_perpetual || m_points.size() < 2 ? m_points.size() - 1 : m_points.size() - 2;
  const double referenceGross = m_points[refIndex]->m_gross;
  for (const auto& lp : m_data->Leases()) {
    const PDataRecord& l = *lp;
    if (l.Short(lease::Tenure) == 0) continue;
    if (m_capType) {
      const PDataRecord* linked = CapTypeOfLease(l);
      if (linked && linked != m_capType) continue;
    }
    const int32_t expiry = ToMonth(l.Long(lease::ExpiryDate));
    const int type = l.Short(lease::HeadRentType);
    if (type == 0) {  // annual equity: a percentage of the income at the fixed rate
      char text[64];
      Strtools::DoubleToFixed(l.Double(lease::FixedRate), text, 8);
      std::strcat(text, "%");
      for (auto& p : m_points)
        if (p->m_date < expiry) p->m_headRent += HeadRentAmount(p->m_date, p->m_gross, text, l);
      continue;
    }
    double carried = 0.0;   // fixed stepped: the amount of the step in force
    int carriedStep = -1;   // the step whose amount is carried
    for (auto& p : m_points) {
      if (p->m_date >= expiry) continue;
      int step = -1;
      for (int s = 10; s >= 1 && step < 0; --s) {
        const int32_t d = l.Long(lease::HeadDate(s));
        if (d != 0 && ToMonth(d) <= p->m_date) step = s;
      }
      if (step < 0) {
        const int32_t d = l.Long(lease::HeadDate(0));
        if (d == 0 || ToMonth(d) <= p->m_date) step = 0;
      }
      if (step < 0) continue;
      const std::string text = l.Text(lease::HeadRent(step), lease::HeadRentSize);
      const int32_t stepDate = l.Long(lease::HeadDate(step));
      if (type == 1 || type == 2) {
        p->m_headRent += HeadRentAmount(p->m_date, p->m_gross, text.c_str(), l);
      } else if (type == 3) {
        p->m_headRent += HeadRentAmount(p->m_date, referenceGross, text.c_str(), l);
      } else {  // 4, fixed stepped (and any type a damaged file may hold)
        // Worked out at the step's own date and carried on; a step that began
        // before the first point is worked out where it is first in force.
        if (stepDate == 0 || ToMonth(stepDate) == p->m_date || step != carriedStep)
          carried = HeadRentAmount(p->m_date, p->m_gross, text.c_str(), l);
        carriedStep = step;
        if (!m_isExcess || p->m_gross != 0.0) p->m_headRent += carried;
      }
    }
  }
}

bool PCashflow::NamesCapType(const char* action) const {
  return action[0] != 0 && std::strcmp(action, "(none)") != 0;
}

void PCashflow::AddIncomeCosts() {
  if (m_points.empty()) return;
  const int32_t firstMonth = m_points.front()->m_date;
  for (auto& p : m_points) p->m_costs = 0.0;
  for (const auto& cp : m_data->Costs()) {
    const PDataRecord& c = *cp;
    const int type = c.Short(cost::Type);
    if (type == 2 || type == 3) continue;  // capital items are not outgoings
    const int32_t start = ToMonth(c.Long(cost::StartDate));
    const int32_t endDate = c.Long(cost::EndDate);
    const int32_t end = endDate == 0 ? kOpenEndMonth : ToMonth(endDate);
    const PDataRecord* linked = CapTypeOfCost(c);
    if (m_capType && linked && linked != m_capType) continue;
    const std::string action = c.Text(cost::Action, cost::ActionSize);
    const double amount = c.Double(cost::Amount);
    const PDataRecord* byName = nullptr;
    if (!m_capType && type == 1 && !linked) byName = m_data->CaptypeByName(action);
    const bool named = m_capType && NamesCapType(action.c_str());
    const bool ownCapType = named && NoCaseEquals(action, m_capTypeName);
    const bool otherCapType = named && !ownCapType;
    double fixed = 0.0;  // a fixed amount's figure, worked out at its first point
    bool fixedKnown = false;
    // The cap-type income a percentage is taken of, made when first asked
    // for (as IncomeAtMonth does), and the last of its points dated on or
    // before the point's date: as the points' dates ascend, `at` only moves
    // forward, and it restarts should a date ever come before the last one.
    const PDataRecord* ct = !m_capType ? (linked ? linked : byName) : nullptr;
    const PIncome* income = nullptr;
    int at = -1;
    int32_t lastDate = INT32_MIN;
    for (auto& p : m_points) {
      if (!(start <= p->m_date && p->m_date < end)) continue;
      if (type == 1) {  // a percentage of the income
        double base = p->m_gross;
        if (m_capType) {
          if (otherCapType) continue;
        } else if (ct) {
          if (!income) income = &IncomeFor(ct);
          if (p->m_date < lastDate) at = -1;
          lastDate = p->m_date;
          while (at + 1 < income->Count() && income->Point(at + 1)->m_date <= p->m_date) ++at;
          base = at >= 0 ? income->Point(at)->m_gross : 0.0;
        }
        p->m_costs += base * amount / 100.0;
      } else if (type == 0) {  // a fixed annual amount, the same at every point
        if (otherCapType) continue;
        if (!fixedKnown) {
          fixed = m_multiplier != 0.0 ? amount * m_multiplier : amount;
          if (c.Short(cost::Flags) & 1) fixed = m_data->Inflate(fixed, firstMonth);
          if (m_capType) fixed = Apportion(fixed, ownCapType || linked == m_capType);
          fixedKnown = true;
        }
        p->m_costs += fixed;
      }
    }
  }
}

void PCashflow::ComputeNet() {
  for (auto& p : m_points) p->m_net = p->m_gross - p->m_headRent - p->m_costs - p->m_vat;
}
