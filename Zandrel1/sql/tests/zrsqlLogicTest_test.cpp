// The sqllogictest runner: record reading, value formatting, sort modes,
// hashing and labels against a scripted engine, then definition records
// run on the in-process server through the SQL engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "support/zrsqlLogicEngine.h"
#include "support/zrsqlLogicRunner.h"
#include "zrsqlEngine.h"
#include "zrsqlFieldDefs.h"
#include <cstring>
#include <fstream>
#include <iostream>
#include "zrsrSubEngine.h"

namespace {

namespace fs = std::filesystem;

using slt::I;
using slt::N;
using slt::R;
using slt::T;

TEST(SqlLogicRunner, FormatsSortsHashesAndComparesLabels) {
  std::map<std::string, std::vector<slt::Row>> answers = {
      {"q1", {{I(3), R(2.5)}, {I(1), R(-0.0004)}}},
      {"q2", {{T("b")}, {T("a\x01")}, {T("")}, {N()}}},
      {"q3", {{I(3)}, {I(1)}, {I(2)}, {N()}, {I(0)}}},
      {"q4", {{T("c")}, {T("a")}, {T("b")}}},
  };
  std::vector<std::string> statements;
  slt::Engine engine;
  engine.statement = [&](const std::string& sql, std::string& msg) {
    statements.push_back(sql);
    msg = "refused";
    return sql.find("BAD") == std::string::npos;
  };
  engine.query = [&](const std::string& sql, std::vector<slt::Row>& rows, std::string& msg) {
    auto it = answers.find(sql);
    if (it == answers.end()) {
      msg = "no such query";
      return false;
    }
    rows = it->second;
    return true;
  };
  // rowsort orders rows by their printed values, valuesort every value:
  // q3 sorts to "0" "1" "2" "3" "NULL" ('0' < '1' < 'N'); past the
  // threshold of 4 that is MD5("0\n1\n2\n3\nNULL\n")
  // = 7f22091a76e8dd5285bea031913f38b5 (an independent MD5 tool).
  std::istringstream file(
      "statement ok\nCREATE TABLE t(a FLOAT, 'FLOAT', floaty INTEGER)\n\n"
      "statement error\nBAD\n\n"
      "skipif zandrel\nstatement ok\nBAD\n\n"
      "onlyif other\nstatement ok\nBAD\n\n"
      "query IR rowsort\nq1\n----\n1\n-0.000\n3\n2.500\n\n"
      "query T nosort\nq2\n----\nb\na@\n(empty)\nNULL\n\n"
      "query I valuesort label-a\nq3\n----\n0\n1\n2\n3\nNULL\n\n"
      "hash-threshold 4\n\n"
      "query T valuesort label-b\nq4\n----\na\nb\nc\n\n"
      "query I valuesort label-a\nq3\n----\n5 values hashing to 7f22091a76e8dd5285bea031913f38b5\n\n"
      "query I nosort label-a\nq4\n----\n3 values hashing to x\n\n"
      "statement ok\nBAD\n\n"
      "halt\n\n"
      "statement ok\nBAD\n");
  const slt::Outcome out = slt::Run(file, engine);
  EXPECT_EQ(out.records, 9);
  EXPECT_EQ(out.skipped, 2);
  // The corpus FLOAT became REAL outside quotes and whole words only.
  ASSERT_FALSE(statements.empty());
  EXPECT_EQ(statements[0], "CREATE TABLE t(a REAL, 'FLOAT', floaty INTEGER)");
  // Failures: the last q4 (wrong hash, and its values differ from label-a),
  // and the BAD statement expected to succeed.
  ASSERT_EQ(out.failures.size(), 3u) << ::testing::PrintToString(out.failures);
  EXPECT_NE(out.failures[0].find("wrong result"), std::string::npos);
  EXPECT_NE(out.failures[1].find("differs from label label-a"), std::string::npos);
  EXPECT_NE(out.failures[2].find("failed: refused"), std::string::npos);
}

TEST(SqlLogicRunner, HashesOfKnownValues) {
  // MD5("1\n2\n3\nNULL\n(empty)\n"), worked out with an independent MD5 tool.
  EXPECT_EQ(slt::ResultLines({"1", "2", "3", "NULL", "(empty)"}, 4),
            std::vector<std::string>{"5 values hashing to 60aa27410ebc60cbf9e2c18da6de403e"});
  EXPECT_EQ(slt::ResultLines({"a", "b", "c"}, 2),
            std::vector<std::string>{"3 values hashing to 40c53c58fdafacc83cfff6ee3d2f6d69"});
  EXPECT_EQ(slt::ResultLines({"1", "2"}, 4), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(slt::ResultLines({"1", "2"}, 0), (std::vector<std::string>{"1", "2"}));
}

slt::Outcome RunCorpus(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << path;
  return slt::RunOnEngine(file);
}

// Definition records on the real engine.
TEST(SqlLogicRunner, DefinitionRecordsOnTheEngine) {
  std::istringstream file(
      "statement ok\nCREATE TABLE tab0(pk INTEGER PRIMARY KEY, col0 INTEGER, col1 FLOAT)\n\n"
      "statement error\nCREATE TABLE tab0(pk INTEGER)\n\n"
      "statement ok\nCREATE TABLE tab1 LIKE tab0\n\n"
      "statement ok\nDROP TABLE tab0\n\n"
      "statement error\nDROP TABLE tab0\n\n"
      "statement error\nCREATE TABLE x(a INTEGER PRIMARY KEY, b INTEGER PRIMARY KEY)\n");
  const slt::Outcome out = slt::RunOnEngine(file, [](TzrAbstractDatabase* db) {
    TzrServerDataDict d;
    ASSERT_EQ(db->TableGetDictionary("tab1", d), 0);
    EXPECT_EQ(d.Field(2)->fieldType, zrtDouble);  // FLOAT read as REAL
  });
  EXPECT_EQ(out.records, 6);
  EXPECT_TRUE(out.failures.empty()) << ::testing::PrintToString(out.failures);
}

// The corpus file kept in third_party/: indexes, deletes and filtered
// queries over five copies of one table, every result by hand in the file.
TEST(SqlLogicRunner, CorpusIndexDelete) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const slt::Outcome out = RunCorpus(std::string(source) + "/third_party/sqllogictest/index/delete/1/slt_good_0.test");
  EXPECT_GT(out.records, 10000);
  EXPECT_TRUE(out.failures.empty()) << out.failures.size() << " failures, first: " << out.failures.front();
}

// Any other corpus file, named in ZR_SLT_FILE (a manual run).
TEST(SqlLogicRunner, CorpusFileFromTheEnvironment) {
  const char* path = std::getenv("ZR_SLT_FILE");
  if (!path) GTEST_SKIP() << "ZR_SLT_FILE not set";
  const slt::Outcome out = RunCorpus(path);
  std::cout << out.records << " records, " << out.skipped << " skipped, " << out.failures.size() << " failures\n";
  for (size_t i = 0; i < out.failures.size() && i < 100000; ++i) std::cout << out.failures[i] << "\n";
}

}  // namespace
