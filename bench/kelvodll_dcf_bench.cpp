// Times the discounted cash flow beside the traditional valuation on a
// valuation of 200 tenants over 20 capitalisation types, each with a 25-year
// schedule of five-yearly reviews, and a 25-year DCF in yearly periods with a
// projected-valuation exit:
//   BM_Calculate          Calculate (slot 21), the traditional valuation
//   BM_CalculateWithDCF   Calculate (slot 21) then CalculateDCF (slot 24)
//   BM_SensitivityRun     25 cells, each a full recalculation of both with
//                         another discount rate and growth rate
//   BM_GrowthGoalSeek     the growth rate for an IRR (slot 36)
// The counter "per_tenant_month" is the time per tenant-month (200 tenants x
// 300 months) of one pass: one recalculation, one sensitivity cell, one seek.
// The two recalculations also report "ratio_to_floor": their time over that
// of the plain loop of the same arithmetic (BenchValuation.h), measured in
// the same run; the goal is at most 7 for both.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchValuation.h"
#include "PDefaults.h"

namespace {

using bench::kYears;
using bench::PerTenantMonth;

void BuildValuation(PKelvoTessivar& engine) {
  bench::BuildValuation(engine);
  PDataRecord& p = *engine.Data().PropertyRecord();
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
}

// One recalculation: the traditional valuation alone (BM_Calculate), or with
// the DCF after it (BM_CalculateWithDCF), on the same valuation, so that one
// run gives both ratios to the floor.
template <bool kWithDCF>
void BM_Recalculate(benchmark::State& state) {
  PDefaults options;
  PKelvoTessivar engine(&options);
  BuildValuation(engine);
  PKelvoTessivarInterface& api = engine;
  bench::RunAgainstFloor(state, [&] {
    api.Calculate();
    if (kWithDCF) api.CalculateDCF();
    benchmark::DoNotOptimize(api.GetNPV());
  });
  state.counters["gross"] = api.GetGross();
  if (kWithDCF) {
    state.counters["npv"] = api.GetNPV();
    state.counters["irr"] = api.GetIRR();
  }
  state.counters["per_tenant_month"] = PerTenantMonth(1);
}
BENCHMARK(BM_Recalculate<false>)->Name("BM_Calculate")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recalculate<true>)->Name("BM_CalculateWithDCF")->Unit(benchmark::kMillisecond);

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
