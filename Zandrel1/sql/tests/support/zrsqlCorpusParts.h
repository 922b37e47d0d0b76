// Runs a share of a sqllogictest corpus file: every statement record, and
// the query records whose number (from 0) leaves the remainder part when
// divided by parts. A big file thus runs as several tests that each stay
// short. Under AddressSanitizer, which slows the engine several times, only
// every fourth query of the share runs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zrsqlLogicEngine.h"

namespace slt {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerStride = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kSanitizerStride = 4;
#else
inline constexpr int kSanitizerStride = 1;
#endif
#else
inline constexpr int kSanitizerStride = 1;
#endif

// The records of the file that belong to the share, as one text.
inline std::string CorpusShare(std::istream& in, int part, int parts) {
  std::vector<std::vector<std::string>> records(1);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) {
      if (!records.back().empty()) records.emplace_back();
    } else {
      records.back().push_back(line);
    }
  }
  std::string out;
  int query = 0;
  for (const auto& r : records) {
    if (r.empty()) continue;
    // The record's first line after any skipif/onlyif conditions.
    size_t head = 0;
    while (head < r.size() && (r[head].starts_with("skipif") || r[head].starts_with("onlyif"))) ++head;
    if (head < r.size() && r[head].starts_with("query")) {
      const int n = query++;
      if (n % parts != part || (n / parts) % kSanitizerStride != 0) continue;
    }
    for (const std::string& line : r) out += line + "\n";
    out += "\n";
  }
  return out;
}

// Runs the share of the file under KELVO_SOURCE_DIR/third_party/sqllogictest.
inline void RunCorpusShare(const std::string& relative, int part, int parts) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream file(std::string(source) + "/third_party/sqllogictest/" + relative);
  ASSERT_TRUE(file.good()) << relative;
  std::istringstream share(CorpusShare(file, part, parts));
  const Outcome out = RunOnEngine(share);
  EXPECT_GT(out.records, 0);
  EXPECT_TRUE(out.failures.empty()) << out.failures.size() << " failures, first: " << out.failures.front();
}

}  // namespace slt
