// Lease-expiry ("age") profiles: how much of the property's current rent
// falls out of lease in each year, with its share of the total rent and the
// share still let before that year. The engine object owns two, one by the
// tenants' lease expiry dates and one that takes a tenant's break date where
// one is set; every valuation calculation rebuilds both.
#pragma once

#include <cstdint>
#include <vector>

#include "KelvoDLL.h"

class PValuationData;

// One expiry year of a profile.
class PLeaseExpiry final : public PLeaseExpiryInterface {
 public:
  PLeaseExpiry(int32_t date, double rent) : m_date(date), m_rent(rent) {}

  int GetDate() override { return m_date; }
  int GetYears() override { return m_years; }
  double GetRent() override { return m_rent; }
  double GetPercentage() override { return m_percentage; }
  double GetCumulative() override { return m_cumulative; }
  double GetExtra() override { return m_extra; }

  int32_t m_date;           // yyyymm: the latest expiry month of the year
  int32_t m_years = 0;      // entry year minus valuation year
  double m_rent;            // current rent expiring in the year
  double m_percentage = 0;  // rent / total rent x 100
  double m_cumulative = 0;  // percent of the total rent still let before this year
  double m_extra = 0;       // always 0
};

class PAgeProfile final : public PAgeProfileInterface {
 public:
  int GetCount() override { return static_cast<int>(m_entries.size()); }
  PLeaseExpiryInterface* GetEntry(int i) override { return &m_entries[static_cast<size_t>(i)]; }

  // Rebuilds the entries from the tenants (Void 0), by break date where set
  // when byBreak.
  void Build(const PValuationData& data, bool byBreak);
  void Clear() {
    m_entries.clear();
    m_totalRent = 0;
  }
  double TotalRent() const { return m_totalRent; }

 private:
  double m_totalRent = 0;
  std::vector<PLeaseExpiry> m_entries;  // date order after a build
};
