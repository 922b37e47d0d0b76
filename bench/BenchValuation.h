// The valuation the engine benchmarks time: 200 tenants over 20
// capitalisation types, each tenant with a 25-year schedule of five-yearly
// reviews (a mix of projected-ERV and fixed-uplift steps, every third tenant
// over-rented, each apportioned 70/30 between two cap types), and ten costs of
// every type.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "Kelvo.h"
#include "Records.h"
#include "ValuationData.h"

namespace bench {

constexpr int kTenants = 200;
constexpr int kCapTypes = 20;
constexpr int kYears = 25;

// The "per_tenant_month" counter: the time of one iteration divided by the
// tenant-months (kTenants x kYears x 12) of `passes` projections.
inline benchmark::Counter PerTenantMonth(double passes) {
  constexpr double kTenantMonths = static_cast<double>(kTenants) * kYears * 12;
  return benchmark::Counter(kTenantMonths * passes,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

inline void BuildValuation(PKelvoTessivar& engine) {
  engine.NewValuation("");
  PValuationData& data = engine.Data();
  PDataRecord& p = *data.PropertyRecord();
  p.SetLong(prop::ValuationDate, 20200101);
  p.SetShort(prop::TradIncomeBasis, 1);
  p.SetDouble(prop::NetRound, 1000);
  for (int c = 0; c < kCapTypes; ++c) {
    PDataRecord* ct = data.Captypes().Append(data.Captypes().NewRecord());
    ct->SetText(capt::Name, capt::NameSize, "Cap type " + std::to_string(c));
    ct->SetDouble(capt::CurrentRate, 5.0 + 0.1 * c);
    ct->SetDouble(capt::ReversionaryRate, 6.0 + 0.1 * c);
    ct->SetDouble(capt::ExcessRate, 9.0);
  }
  for (int c = 0; c < 10; ++c) {
    PDataRecord* cost = data.Costs().Append(data.Costs().NewRecord());
    cost->SetText(cost::Name, cost::NameSize, "Cost " + std::to_string(c));
    cost->SetShort(cost::Type, static_cast<int16_t>(c % 4));
    cost->SetDouble(cost::Amount, c % 4 == 1 ? 2.0 : 1000.0 * (c + 1));  // Type 1: percent of income
    cost->SetDouble(cost::DiscountRate, 7);
    cost->SetLong(cost::StartDate, 20210101 + 10000 * c);
  }
  for (int t = 0; t < kTenants; ++t) {
    PDataRecord* r = data.Tenants().Append(data.Tenants().NewRecord());
    r->SetText(ten::Name, ten::NameSize, "Tenant " + std::to_string(t));
    const double rent = 10000.0 + 250.0 * t;
    r->SetDouble(ten::CurrentRent, rent);
    r->SetDouble(ten::TotERV, t % 3 == 0 ? rent * 0.9 : rent * 1.2);  // every third over-rented
    r->SetShort(ten::Overrented, t % 3 == 0 ? 1 : 0);
    r->SetDouble(ten::Gearing, 100);
    r->SetDouble(ten::GrowthRate, 3);
    r->SetShort(ten::Frequency, 5);
    const int firstReview = 2020 + 1 + t % 5;
    r->SetLong(ten::RentReviewDate, firstReview * 10000 + 101);
    r->SetLong(ten::LeaseExpiryDate, (2020 + kYears) * 10000 + 1231);
    r->SetText(ten::Date(0), ten::DateSize, "01/01/2020");
    r->SetText(ten::Amount(0), ten::AmountSize, std::to_string(static_cast<int>(rent)));
    for (int s = 1; s <= kYears / 5; ++s) {
      r->SetText(ten::Date(s), ten::DateSize, "01/01/" + std::to_string(firstReview + 5 * (s - 1)));
      r->SetText(ten::Amount(s), ten::AmountSize, s % 2 ? "projerv" : "erv*1.02");
    }
    r->SetText(ten::ActionName(0), ten::ActionNameSize, "Cap type " + std::to_string(t % kCapTypes));
    r->SetDouble(ten::ActionPerc(0), 70);
    r->SetText(ten::ActionName(1), ten::ActionNameSize, "Cap type " + std::to_string((t + 7) % kCapTypes));
    r->SetDouble(ten::ActionPerc(1), 30);
  }
}

}  // namespace bench
