// Opening a large PISCES 1.5 file: a generated file of 256 MB (the largest
// the program opens) holding about 100,000 properties of two let units
// each, opened as the database import opens it (File service: validation,
// the reader's load, the checksum) and then every property read into a
// valuation, one after the other.
//
// Each run is a child process of its own, so the peak memory it reports is
// its own: the growth of the child's peak resident size from just before
// the open to the end of the last read. Counters:
//   file_mb       size of the file
//   open_s        seconds of the open (the iteration time is open and reads)
//   read_s        seconds of reading every property
//   peak_mb       peak resident memory growth
//   peak_vs_file  peak_mb over file_mb (goal: at most 4)
//   properties    properties listed (and read) in the run
//
// KELVO_PISCES_BENCH_MB (a number) sets the file's size in MB for a quicker
// look; the goal holds for the default. The file goes to $KELVO_BENCH_DIR,
// else the system's temporary folder, and is removed at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchChild.h"
#include "BenchPrompter.h"
#include "Kelvo.h"
#include "PISCESFile.h"
#include "PiscesArchive.h"
#include "Prompter.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 4;  // the peak over the file's size

// One property of two units, each let with a break, areas and a category
// of its own; `i` makes its names, references and figures its own.
std::string Property(long i) {
  const std::string n = std::to_string(i);
  const std::string rent = std::to_string(20000 + i % 5000);
  std::string p;
  p.reserve(2600);
  p += "    <Property Reference=\"P-" + n + "\" Fund=\"Core Fund\" Currency=\"GBP\" Dimensions=\"M\">\n";
  p += "      <Address SecondaryAddressableObject=\"Building " + n + "\" PrimaryAddressableObject=\"" + n +
       "\" Street=\"Quay Street\"\n"
       "               Locality=\"Old Town\" Town=\"Bristol\" PostalCounty=\"Avon\" Postcode=\"BS1 4QA\" "
       "Country=\"UK\"/>\n"
       "      <Category Type=\"Region\" Class=\"South West\"/>\n"
       "      <Category Type=\"Sector\" Class=\"Retail\"/>\n"
       "      <Category Type=\"Primary Use\" Class=\"Shop\"/>\n"
       "      <Note>Corner building with &amp; shops</Note>\n"
       "      <Floor Level=\"0\">Ground</Floor>\n"
       "      <Job Date=\"24/06/2005\">\n"
       "        <TenureInterest Type=\"2\" LeaseHoldBasis=\"1\" LeaseStartDate=\"25/03/1990\" "
       "ExpiryDate=\"24/03/2089\"\n"
       "                        NextReview=\"25/03/2010\" ReviewFrequency=\"0/0/5\" Landlord=\"City Estates\"\n"
       "                        HeadRentPercentage=\"10\" BaseRent=\"1500\" Margin=\"2.5\" "
       "CurrentRent=\"1500\">Head lease</TenureInterest>\n";
  for (const char* unit : {"1", "2"}) {
    p += std::string("        <Unit Index=\"") + unit + "\" RoundedERV=\"" + rent +
         "\" ActivityCode=\"A1\" CapitalizationCategory=\"Retail\">Shop " + unit +
         "\n"
         "          <Job>\n"
         "            <Interest TenantName=\"Tenant " +
         n + "/" + unit + "\" Reference=\"T" + unit + "\" CurrentRent=\"" + rent +
         "\" UpwardsOnly=\"true\"\n"
         "                      ReviewFrequency=\"0/0/5\" ReviewPercentage=\"100\" LeaseStartDate=\"25/12/2000\"\n"
         "                      ExpiryDate=\"24/12/2025\" NextReview=\"25/12/2010\" EndVoidPeriod=\"0/3/0\">\n"
         "              <Break Active=\"yes\" Date=\"24/12/2015\" WhoseOption=\"2\"/>\n"
         "            </Interest>\n"
         "          </Job>\n"
         "          <Area Index=\"1\" FloorIndex=\"0\" Nominal=\"50\" RateOrPercentage=\"400\" "
         "ERV=\"20000\">Zone A</Area>\n"
         "          <Area Index=\"2\" FloorIndex=\"0\" Nominal=\"60\" RateOrPercentage=\"200\" "
         "ERV=\"12000\">Zone B</Area>\n"
         "        </Unit>\n";
  }
  p += "        <CapitalValuationMethod Method=\"1\" YieldBasis=\"2\" YpFrequency=\"Q\" YpOccurence=\"A\">\n"
       "          <CapRates Type=\"Group\" CapCategory=\"Retail\" Initial=\"6.5\" Reversion=\"7\"/>\n"
       "          <PurchasersCost Amount=\"4\" Basis=\"P\">Stamp duty</PurchasersCost>\n"
       "        </CapitalValuationMethod>\n"
       "        <DCFValuationMethod AnalysisPeriod=\"0/0/10\" DiscountRate=\"8.5\"/>\n"
       "      </Job>\n"
       "    </Property>\n";
  return p;
}

// Writes a PISCES 1.5 file of at most `bytes` bytes, as many properties as
// fit, with its checksum; the number of properties, or -1.
long WriteFile(const std::string& path, long long bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Pisces Version=\"1.5\">\n  <Group>\n";
  std::fputs(head.c_str(), f);
  long long written = static_cast<long long>(head.size());
  const long long tail = 400;  // the group's end, the checksum and the root's end
  long count = 0;
  for (;;) {
    const std::string p = Property(count);
    if (written + static_cast<long long>(p.size()) + tail > bytes) break;
    std::fwrite(p.data(), 1, p.size(), f);
    written += static_cast<long long>(p.size());
    ++count;
  }
  const std::string c = std::to_string(count);
  const std::string end = "  </Group>\n  <Checksum Group=\"1\" Property=\"" + c + "\" Job=\"" + std::to_string(count * 3) +
                          "\" Unit=\"" + std::to_string(count * 2) + "\" TenureInterest=\"" + c + "\" Interest=\"" +
                          std::to_string(count * 2) + "\" CapitalValuationMethod=\"" + c +
                          "\" DCFValuationMethod=\"" + c + "\"/>\n</Pisces>\n";
  std::fputs(end.c_str(), f);
  return std::fclose(f) == 0 ? count : -1;
}

struct Measured {
  double openSeconds = -1;
  double readSeconds = -1;
  double peakKb = -1;
  int properties = 0;
};

// Opens the file and reads every property, in a child process.
Measured OpenAndReadAll(const std::string& path) {
  return bench::InChild<Measured>([&] {
    static int argc = 1;
    static char name[] = "dravik_pisces_bench";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bench::SilentPrompter prompter;
    SetPrompter(&prompter);
    TKelvo::SetDateSeparator('/');
    Measured m;
    const long before = bench::PeakKb();
    const auto start = std::chrono::steady_clock::now();
    TPiscesFile file;
    file.DefaultTemplate.clear();
    std::unique_ptr<pisces::PiscesReader> reader = file.Open(QString::fromStdString(path));
    if (!reader) return m;
    m.openSeconds = bench::Seconds(start);
    m.properties = reader->PropertyCount();
    const auto reads = std::chrono::steady_clock::now();
    for (int i = 0; i < m.properties; ++i) {
      TKelvo kelvo;  // as the database import: each property into a valuation of its own
      if (!reader->ReadProperty(i, kelvo)) return m;
    }
    m.readSeconds = bench::Seconds(reads);
    m.peakKb = static_cast<double>(bench::PeakKb() - before);
    return m;
  });
}

void BM_OpenLargePisces(benchmark::State& state) {
  long long bytes = pisces::kMaxFileBytes;
  if (const char* mb = std::getenv("KELVO_PISCES_BENCH_MB")) bytes = std::atoll(mb) * 1024 * 1024;
  const char* dir = std::getenv("KELVO_BENCH_DIR");
  const std::string path =
      ((dir ? fs::path(dir) : fs::temp_directory_path()) / ("kelvo_pisces_bench_" + std::to_string(::getpid()) + ".pie"))
          .string();
  const long properties = WriteFile(path, bytes);
  if (properties < 0) {
    state.SkipWithError("the file could not be written");
    return;
  }
  const double fileMb = static_cast<double>(fs::file_size(path)) / (1024 * 1024);
  for (auto _ : state) {
    const Measured m = OpenAndReadAll(path);
    if (m.readSeconds < 0 || m.properties != properties) {
      state.SkipWithError("the file could not be opened and read whole");
      break;
    }
    state.SetIterationTime(m.openSeconds + m.readSeconds);
    const double peakMb = m.peakKb / 1024;
    state.counters["file_mb"] = fileMb;
    state.counters["open_s"] = m.openSeconds;
    state.counters["read_s"] = m.readSeconds;
    state.counters["peak_mb"] = peakMb;
    state.counters["peak_vs_file"] = peakMb / fileMb;
    state.counters["goal"] = kGoal;
    state.counters["properties"] = m.properties;
  }
  fs::remove(path);
}

}  // namespace

BENCHMARK(BM_OpenLargePisces)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
