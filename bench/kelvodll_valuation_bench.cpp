// Times the traditional valuation (engine slot 21) on a valuation of 200
// tenants over 20 capitalisation types, each tenant with a 25-year schedule
// of five-yearly reviews. The counter "per_tenant_month" is the time per
// tenant-month of projected rent (200 tenants x 300 months); the goal is
// within 20 ns.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchValuation.h"
#include "PDefaults.h"

namespace {

using bench::BuildValuation;
using bench::PerTenantMonth;

void BM_Calculate(benchmark::State& state) {
  PDefaults options;
  PKelvoTessivar engine(&options);
  BuildValuation(engine);
  PKelvoTessivarInterface& api = engine;
  for (auto _ : state) {
    api.Calculate();
    benchmark::DoNotOptimize(api.GetGross());
  }
  state.counters["gross"] = api.GetGross();
  state.counters["eq_yield"] = api.GetEquivalentYield();
  state.counters["per_tenant_month"] = PerTenantMonth(1);
}
BENCHMARK(BM_Calculate)->Unit(benchmark::kMicrosecond);

}  // namespace
