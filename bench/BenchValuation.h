// The valuation the engine benchmarks time: 200 tenants over 20
// capitalisation types, each tenant with a 25-year schedule of five-yearly
// reviews (a mix of projected-ERV and fixed-uplift steps, every third tenant
// over-rented, each apportioned 70/30 between two cap types), and ten costs of
// every type.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <string>
#include <vector>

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

// ---------------------------------------------------------------------------
// The arithmetic floor of a recalculation: the valuation's rent as a plain
// loop with nothing but the arithmetic. Each tenant's rent is projected month
// by month, 300 months, with an upward-only review every five years to its
// ERV grown at 2.5% a year (compounded monthly), and summed into the monthly
// cash flow; the flow is discounted at a monthly rate, and its IRR found by
// bisection over the aggregated months. The engine's recalculation does this
// and more (incomes by cap type, yields, costs, exit), so the ratio of the
// two says how far its bookkeeping lies above the arithmetic.

struct FloorTenant {
  double rent;      // monthly
  double erv;       // monthly, at the valuation date
  int firstReview;  // month offset of the first review
};

inline std::vector<FloorTenant> FloorTenants() {
  std::vector<FloorTenant> tenants;
  for (int t = 0; t < kTenants; ++t) {
    const double rent = 10000.0 + 250.0 * t;  // as BuildValuation
    tenants.push_back({rent / 12, (t % 3 == 0 ? rent * 0.9 : rent * 1.2) / 12, 12 * (1 + t % 5)});
  }
  return tenants;
}

// One pass; returns the NPV and sets *irr (monthly rate).
inline double FloorPass(const std::vector<FloorTenant>& tenants, std::vector<double>& flow, double* irr) {
  constexpr int kMonths = kYears * 12;
  static const double growth = std::pow(1.025, 1.0 / 12);  // ERV growth per month
  static const double discount = std::pow(1.08, -1.0 / 12);  // 8% a year, per month
  flow.assign(kMonths, 0.0);
  for (const FloorTenant& t : tenants) {
    double rent = t.rent, erv = t.erv;
    int review = t.firstReview;
    for (int m = 0; m < kMonths; ++m) {
      erv *= growth;
      if (m == review) {
        rent = std::max(rent, erv);  // upward only
        review += 60;
      }
      flow[m] += rent;
    }
  }
  flow[0] -= 40e6;  // the purchase
  auto npv = [&](double v) {
    double sum = 0, f = 1;
    for (double x : flow) sum += x * f, f *= v;
    return sum;
  };
  double lo = -0.05, hi = 0.2;  // monthly rates
  for (int i = 0; i < 50; ++i) {
    const double mid = 0.5 * (lo + hi);
    (npv(1 / (1 + mid)) > 0 ? lo : hi) = mid;
  }
  *irr = lo;
  return npv(discount);
}

// CPU seconds of this thread: the time it ran, whatever else the machine
// was doing (the floor and the engine are timed alike, so that a busy shared
// machine changes their ratio as little as it can).
inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// CPU seconds of one floor pass: the mean of a run of passes of about
// `seconds` in all.
inline double FloorSeconds(double seconds = 0.05) {
  const std::vector<FloorTenant> tenants = FloorTenants();
  std::vector<double> flow;
  double irr = 0;
  int passes = 0;
  const double start = ThreadSeconds();
  double elapsed = 0;
  do {
    benchmark::DoNotOptimize(FloorPass(tenants, flow, &irr));
    benchmark::DoNotOptimize(irr);
    ++passes;
    elapsed = ThreadSeconds() - start;
  } while (elapsed < seconds);
  return elapsed / passes;
}

// Times `pass` (one recalculation) as the benchmark's loop and reports,
// beside per_tenant_month, the floor's time per tenant-month and the ratio of
// the two, both in the thread's CPU time. The floor is timed right before
// and right after the loop; the mean of both is taken.
template <typename Pass>
void RunAgainstFloor(benchmark::State& state, Pass pass) {
  const double floorBefore = FloorSeconds();
  const double start = ThreadSeconds();
  for (auto _ : state) pass();
  const double elapsed = ThreadSeconds() - start;
  const double floor = 0.5 * (floorBefore + FloorSeconds());
  const double engine = elapsed / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  constexpr double kTenantMonths = static_cast<double>(kTenants) * kYears * 12;
  state.counters["floor_per_tenant_month"] = benchmark::Counter(floor / kTenantMonths * 1e9);  // ns
  state.counters["ratio_to_floor"] = engine / floor;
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
