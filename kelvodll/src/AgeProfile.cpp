/*
 * Collects a date and current rent from the tenants, sorts them and folds them into one entry per
 * calendar year, then works out shares in a further pass, since each needs the full total.
 */
#include "AgeProfile.h"

#include <algorithm>

#include "PDate.h"
#include "Records.h"
#include "ValuationData.h"

void PAgeProfile::Build(const PValuationData& data, bool byBreak) {
  Clear();
  for (const auto& t : data.Tenants()) {
    if (t->Short(ten::Void) != 0) continue;
    int32_t date = YearMonth(t->Long(ten::LeaseExpiryDate));
    const int32_t breakDate = t->Long(ten::BreakDate);
    if (byBreak && breakDate != 0) date = YearMonth(breakDate);
    if (date == 0) continue;
    m_entries.emplace_back(date, t->Double(ten::CurrentRent));
  }
  // Date order; tenants with equal dates keep their list order.
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const PLeaseExpiry& a, const PLeaseExpiry& b) { return a.m_date < b.m_date; });
  // One entry per year, holding the year's latest date and all its rent.
  std::vector<PLeaseExpiry> merged;
  for (const PLeaseExpiry& e : m_entries) {
    if (!merged.empty() && merged.back().m_date / 100 == e.m_date / 100) {
      merged.back().m_rent += e.m_rent;
      // Ascending order makes this the later date: 202603 with rent 10, then 202609 with 30,
      // become 202609 with 40.
      merged.back().m_date = e.m_date;
    } else {
      merged.push_back(e);
    }
  }
  m_entries = std::move(merged);

  for (const PLeaseExpiry& e : m_entries) m_totalRent += e.m_rent;
  double stillLet = 100.0;
  const PDataRecord* property = data.PropertyRecord();
  // Without a property record this is 0, so m_years comes out as the calendar year itself.
  const int32_t valuationYear = property ? YearMonth(property->Long(prop::ValuationDate)) / 100 : 0;
  for (PLeaseExpiry& e : m_entries) {
    if (m_totalRent != 0.0) e.m_percentage = e.m_rent / m_totalRent * 100.0;
    // Taken before the subtraction: yearly rents of 30 and 70 give 100, then 70.
    e.m_cumulative = stillLet;
    stillLet -= e.m_percentage;
    e.m_years = e.m_date / 100 - valuationYear;
  }
}
