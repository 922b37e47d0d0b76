// Loading and saving a valuation of 200 tenants: the whole file read and
// scanned per kind, the whole file encoded, and the safe save (temporary
// file, sync, rename).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Kelvo.h"
#include "Records.h"
#include "ValFile.h"
#include "ValuationData.h"

namespace fs = std::filesystem;

namespace {

// A file of one Property, 200 tenants with rent steps and area lines, and a
// few cap types, leases and costs.
fs::path MakeValuation(PKelvoTessivar& engine, const char* name) {
    engine.NewValuation("");
    PDataSet* tenants = engine.GetTable("Tenant");
    for (int i = 0; i < 200; ++i) {
        tenants->Insert();
        tenants->FieldByName("Name")->SetAsString(("Tenant " + std::to_string(i)).c_str());
        tenants->FieldByName("CurrentRent")->SetAsFloat(10000.0 + i);
        // The operators bind as (i % 12) * 100, which steps the month digits of a yyyymmdd number:
        // tenant 0 expires 20300101, tenant 11 20301201, and tenant 12 starts again at 20300101.
        tenants->FieldByName("LeaseExpiryDate")->SetAsInteger(20300101 + i % 12 * 100);
        // The amounts are entered as formula text, not as numbers, and the index counts from 0.
        for (int s = 0; s < 4; ++s) tenants->IndexedFieldByName("Amount", s)->SetAsString("current*1.05");
        for (int a = 0; a < 10; ++a) tenants->IndexedFieldByName("Area", a)->SetAsFloat(100.0 + a);
        tenants->Post();
    }
    for (const char* table : {"Captype", "Lease", "Cost"}) {
        PDataSet* t = engine.GetTable(table);
        for (int i = 0; i < 5; ++i) {
            t->Insert();
            t->FieldByName("Name")->SetAsString(("Item " + std::to_string(i)).c_str());
            t->Post();
        }
    }
    // The process id in the name keeps two runs at the same time from writing the same file. The
    // caller removes the file.
    const fs::path path = fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid()) + ".val");
    engine.SaveFile(path.c_str());
    return path;
}

// One engine writes the file and a second one loads it, so the loading engine never held the built
// data before the first pass.
void BM_Load200Tenants(benchmark::State& state) {
    PKelvoTessivar source(nullptr);
    const fs::path path = MakeValuation(source, "kelvo_bench_load_");
    PKelvoTessivar engine(nullptr);
    for (auto _ : state) {
        bool ok = engine.LoadFile(path.c_str());
        benchmark::DoNotOptimize(ok);
    }
    // The size is read before the file is removed, because fs::file_size throws on a missing path.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
    fs::remove(path);
}
BENCHMARK(BM_Load200Tenants);

void BM_Encode200Tenants(benchmark::State& state) {
    PKelvoTessivar engine(nullptr);
    const fs::path path = MakeValuation(engine, "kelvo_bench_encode_");
    PValuationData& d = engine.Data();
    // These are pointers to the lists inside the engine's data, so the engine must outlive the
    // array. Encoding works from them in memory and the loop does not touch the file.
    const PDataRecordList* const order[] = {&d.Properties(), &d.Leases(), &d.Tenants(), &d.Captypes(), &d.Costs()};
    for (auto _ : state) {
        auto bytes = EncodeValuation(order);
        benchmark::DoNotOptimize(bytes.data());
    }
    fs::remove(path);
}
BENCHMARK(BM_Encode200Tenants);

void BM_Save200Tenants(benchmark::State& state) {
    PKelvoTessivar engine(nullptr);
    // This call already saves once to the path, so the timed saves replace an existing file
    // instead of creating a new one.
    const fs::path path = MakeValuation(engine, "kelvo_bench_save_");
    for (auto _ : state) {
        bool ok = engine.SaveFile(path.c_str());
        benchmark::DoNotOptimize(ok);
    }
    fs::remove(path);
}
BENCHMARK(BM_Save200Tenants)->Unit(benchmark::kMicrosecond);

}  // namespace
