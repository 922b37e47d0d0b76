// Times the discounted cash flow beside the traditional valuation on a
// valuation of 200 tenants over 20 capitalisation types, each with a 25-year
// schedule of five-yearly reviews, and a 25-year DCF in yearly periods with a
// projected-valuation exit:
//   BM_CalculateWithDCF   Calculate (slot 21) then CalculateDCF (slot 24)
//   BM_SensitivityRun     25 cells, each a full recalculation of both with
//                         another discount rate and growth rate
//   BM_GrowthGoalSeek     the growth rate for an IRR (slot 36)
// The counter "per_tenant_month" is the time per tenant-month (200 tenants x
// 300 months) of one pass: one recalculation, one sensitivity cell, one seek.
#include <benchmark/benchmark.h>

#include <string>

#include "Kelvo.h"
#include "PDefaults.h"
#include "Records.h"
#include "ValuationData.h"

namespace {

constexpr int kTenants = 200;
constexpr int kCapTypes = 20;
constexpr int kYears = 25;

void BuildValuation(PKelvoTessivar& engine) {
  engine.NewValuation("");
  PValuationData& data = engine.Data();
  PDataRecord& p = *data.PropertyRecord();
  p.SetLong(prop::ValuationDate, 20200101);
  p.SetShort(prop::TradIncomeBasis, 1);
  p.SetDouble(prop::NetRound, 1000);
  // DCF: 25 years in yearly periods, bought at 40m, exit at the projected
  // traditional value, review and reletting costs, tax, a loan.
  p.SetShort(prop::DCFYears, kYears);
  p.SetShort(prop::DCFPeriod, 12);
  p.SetDouble(prop::PurchasePrice, 40e6);
  p.SetDouble(prop::DiscountRate, 8);
  p.SetShort(prop::ExitMethod, 2);
  p.SetDouble(prop::SaleCosts, 2.5);
  p.SetDouble(prop::ReviewCost, 5);
  p.SetDouble(prop::RelettingCost, 10);
  p.SetDouble(prop::TaxCost, 10);
  p.SetShort(prop::GrowthMethod, 0);
  p.SetDouble(prop::SingleGrowthRate, 2.5);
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

constexpr double kTenantMonths = static_cast<double>(kTenants) * kYears * 12;

benchmark::Counter PerTenantMonth(double passes) {
  return benchmark::Counter(kTenantMonths * passes, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_CalculateWithDCF(benchmark::State& state) {
  PDefaults options;
  PKelvoTessivar engine(&options);
  BuildValuation(engine);
  PKelvoTessivarInterface& api = engine;
  for (auto _ : state) {
    api.Calculate();
    api.CalculateDCF();
    benchmark::DoNotOptimize(api.GetNPV());
  }
  state.counters["npv"] = api.GetNPV();
  state.counters["irr"] = api.GetIRR();
  state.counters["per_tenant_month"] = PerTenantMonth(1);
}
BENCHMARK(BM_CalculateWithDCF)->Unit(benchmark::kMillisecond);

void BM_SensitivityRun(benchmark::State& state) {
  PDefaults options;
  PKelvoTessivar engine(&options);
  BuildValuation(engine);
  PKelvoTessivarInterface& api = engine;
  PDataRecord& p = *engine.Data().PropertyRecord();
  for (auto _ : state) {
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 5; ++col) {
        p.SetDouble(prop::DiscountRate, 6 + row);
        p.SetDouble(prop::SingleGrowthRate, 1 + 0.5 * col);
        api.Calculate();
        api.CalculateDCF();
        benchmark::DoNotOptimize(api.GetNPV());
      }
    }
  }
  state.counters["per_tenant_month"] = PerTenantMonth(25);
}
BENCHMARK(BM_SensitivityRun)->Unit(benchmark::kMillisecond);

void BM_GrowthGoalSeek(benchmark::State& state) {
  PDefaults options;
  PKelvoTessivar engine(&options);
  BuildValuation(engine);
  PKelvoTessivarInterface& api = engine;
  api.Calculate();
  api.CalculateDCF();
  const double target = api.GetIRR() + 0.5;
  double growth = 0;
  bool found = false;
  for (auto _ : state) {
    found = api.GrowthRateForIRR(target, &growth);
    benchmark::DoNotOptimize(growth);
  }
  state.counters["found"] = found;
  state.counters["growth"] = growth;
  state.counters["per_tenant_month"] = PerTenantMonth(1);
}
BENCHMARK(BM_GrowthGoalSeek)->Unit(benchmark::kMillisecond);

}  // namespace
