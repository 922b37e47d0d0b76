// The select corpus files of sqllogictest (third_party/sqllogictest/), each
// its own test, run on the in-process server through the SQL engine.
//
// Records using forms the engine's dialect does not have are left out
// before a file is run, and counted: EXCEPT, INTERSECT and a second UNION
// (the dialect has one UNION [ALL] per table expression), and CASE with an
// operand (CASE x WHEN v THEN ...; the dialect's CASE takes conditions).
//
// Under the address sanitizer select4 (about 20 times slower there) runs
// every statement but only every 8th query, to keep the run short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "support/zrsqlCorpusParts.h"

namespace {

// Whether a record uses a form the dialect lacks.
bool UsesMissingForm(const std::string& record) {
  static const std::regex except(R"(\b(EXCEPT|INTERSECT)\b)", std::regex::icase);
  static const std::regex union_(R"(\bUNION\b)", std::regex::icase);
  static const std::regex caseOperand(R"(\bCASE\s+(?!WHEN\b)\S)", std::regex::icase);
  if (std::regex_search(record, except) || std::regex_search(record, caseOperand)) return true;
  const auto n = std::distance(std::sregex_iterator(record.begin(), record.end(), union_), std::sregex_iterator());
  return n >= 2;
}

// The file's text without those records; skipped counts them. Every other
// line keeps its line number, so failures point into the file.
// queryStep > 1 keeps only every queryStep-th query record (and every
// other record).
std::string WithoutMissingForms(const std::string& path, int& skipped, int queryStep = 1) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream all;
  all << in.rdbuf();
  std::string out, record, line;
  int queries = 0;
  auto flush = [&] {
    if (!record.empty()) {
      const bool query = record.find("\nquery ") != std::string::npos || record.rfind("query ", 0) == 0;
      const bool sampledOut = query && queries++ % queryStep != 0;
      if (sampledOut || UsesMissingForm(record)) {
        ++skipped;
        out += std::string(static_cast<size_t>(std::count(record.begin(), record.end(), '\n')), '\n');
      } else {
        out += record;
      }
    }
    record.clear();
  };
  while (std::getline(all, line)) {
    if (line.empty()) flush();
    record += line + "\n";
  }
  flush();
  return out;
}

slt::Outcome RunFile(const std::string& name, int& skipped, int queryStep) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  EXPECT_NE(source, nullptr);
  std::istringstream file(WithoutMissingForms(std::string(source ? source : ".") +
                                                  "/third_party/sqllogictest/" + name, skipped, queryStep));
  return slt::RunOnEngine(file);
}

void ExpectPasses(const std::string& name, int queryStep = 1) {
  int skipped = 0;
  const slt::Outcome out = RunFile(name, skipped, queryStep);
  std::cout << name << ": " << out.records << " records, " << skipped << " left out (forms the dialect lacks; under the sanitizer, sampled queries), "
            << out.failures.size() << " failures\n";
  EXPECT_GT(out.records, queryStep == 1 ? 800 : 300);
  for (size_t i = 0; i < out.failures.size() && i < 20; ++i) ADD_FAILURE() << out.failures[i];
}

TEST(SelectCorpus, RecordsWithMissingFormsAreRecognised) {
  EXPECT_TRUE(UsesMissingForm("query I\nSELECT a FROM t EXCEPT SELECT b FROM u\n"));
  EXPECT_TRUE(UsesMissingForm("query I\nSELECT a FROM t intersect SELECT b FROM u\n"));
  EXPECT_TRUE(UsesMissingForm("query I\nSELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v\n"));
  EXPECT_FALSE(UsesMissingForm("query I\nSELECT a FROM t UNION ALL SELECT b FROM u\n"));
  EXPECT_FALSE(UsesMissingForm("query T\nSELECT 'EXCEPTIONAL' FROM reunion\n"));
  EXPECT_TRUE(UsesMissingForm("query I\nSELECT CASE a+1 WHEN b THEN 111 END FROM t1\n"));
  EXPECT_FALSE(UsesMissingForm("query I\nSELECT CASE\n WHEN a<b THEN 1 ELSE 2 END, casey FROM t1\n"));
}

TEST(SelectCorpus, Select1) { ExpectPasses("select1.test"); }
TEST(SelectCorpus, Select2) { ExpectPasses("select2.test"); }
TEST(SelectCorpus, Select3) { ExpectPasses("select3.test"); }
TEST(SelectCorpus, Select4) { ExpectPasses("select4.test", slt::kSanitizerStride > 1 ? 8 : 1); }

}  // namespace
