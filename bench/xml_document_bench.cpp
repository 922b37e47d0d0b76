// Reading and saving chart-sized and larger XML documents.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "XMLDocument.h"

namespace {

// An empty TMPDIR counts as unset and gives /tmp. The process id keeps the files of parallel runs
// apart.
std::string TempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + std::to_string(::getpid());
}

// A chart with `series` Series children of six attributes each.
void BuildChart(xml::XMLDocument& doc, int series) {
  xml::XMLElementInterface* root = doc.Root();
  root->AddDeclaration();
  root->AddComment("Kelvo Tessivar Chart");
  xml::XMLElementInterface* chart = root->AddChild("Chart");
  chart->SetAttribute("Title", "Current Rent");
  for (int i = 0; i < series; ++i) {
    xml::XMLElementInterface* s = chart->AddChild("Series");
    s->SetAttribute("Type", "Pie");
    // Cycles through 0 to 8, so series 9 has style 0 again.
    s->SetAttributeInt("MarksStyle", i % 9);
    s->SetAttributeBool("MarksVisible", true);
    s->SetAttribute("DataSource", "CapTypes");
    s->SetAttribute("XLabelsSource", "Name");
    s->SetAttribute("YValuesSource", "Current");
  }
}

// The chart is built once and only saving is timed; each pass writes to the same path. The
// benchmark argument is the number of series.
void BM_SaveChart(benchmark::State& state) {
  const std::string path = TempPath("kelvoxml_bench_save_");
  xml::XMLDocument doc;
  BuildChart(doc, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(doc.Save(path.c_str()));
  }
  doc.Close();
  std::remove(path.c_str());
}
BENCHMARK(BM_SaveChart)->Arg(1)->Arg(100)->Arg(5000);

// The file is written by a document in its own scope, which is destroyed before the first timed
// read.
void BM_ParseChart(benchmark::State& state) {
  const std::string path = TempPath("kelvoxml_bench_parse_");
  {
    xml::XMLDocument doc;
    BuildChart(doc, static_cast<int>(state.range(0)));
    doc.Save(path.c_str());
  }
  long bytes = 0;
  for (auto _ : state) {
    // A new document for each pass, so opening the file and destroying the parsed tree are timed
    // along with the parse.
    xml::XMLDocument doc;
    doc.Open(path.c_str());
    // Seeking to the end makes ftell return the file size, which the throughput figure after the
    // loop multiplies by the iterations.
    std::fseek(doc.source().stream(), 0, SEEK_END);
    bytes = std::ftell(doc.source().stream());
    benchmark::DoNotOptimize(doc.Parse());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  std::remove(path.c_str());
}
BENCHMARK(BM_ParseChart)->Arg(1)->Arg(100)->Arg(5000);

}  // namespace
