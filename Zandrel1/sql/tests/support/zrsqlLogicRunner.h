// A runner for sqllogictest files (test data of the public sqllogictest
// project): records separated by blank lines.
//
//   statement ok | statement error      then the SQL (one or more lines)
//   query <types> <sort> [<label>]      types: one of T, I, R per column;
//                                       sort: nosort, rowsort or valuesort;
//                                       then the SQL, "----", the values one
//                                       per line or "N values hashing to <md5>"
//   skipif <engine> / onlyif <engine>   before a record
//   hash-threshold N                    results of more than N values compare
//                                       by the MD5 of all values, each + "\n"
//   halt                                ends the file
//
// Values print as NULL, "(empty)" for an empty text, %d for I, %.3f for R
// and the text for T (characters outside ' '..'~' as '@'). Results carrying
// the same label must agree. The corpus's FLOAT (8 bytes) is written REAL
// here, whose FLOAT has 4 bytes.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace slt {

// One result value as the engine answered it.
struct Value {
  enum Kind { Null, Integer, Real, Text } kind = Null;
  long long i = 0;
  double r = 0;
  std::string t;
};
using Row = std::vector<Value>;

// What the runner asks of the engine.
struct Engine {
  std::string name = "zandrel";
  // Runs a statement; false when it failed (message filled).
  std::function<bool(const std::string& sql, std::string& message)> statement;
  // Runs a query; false when it failed.
  std::function<bool(const std::string& sql, std::vector<Row>& rows, std::string& message)> query;
};

struct Outcome {
  int records = 0;   // statements and queries run
  int skipped = 0;   // records left out by skipif / onlyif
  std::vector<std::string> failures;  // "line N: what"
};

inline std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

// The corpus's 8-byte FLOAT as this dialect's REAL (outside quotes).
inline std::string RewriteSql(const std::string& sql) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '\'') quoted = !quoted;
    if (!quoted && (i == 0 || !(std::isalnum(static_cast<unsigned char>(sql[i - 1])) || sql[i - 1] == '_')) &&
        i + 5 <= sql.size()) {
      std::string word = sql.substr(i, 5);
      for (char& w : word) w = static_cast<char>(std::toupper(static_cast<unsigned char>(w)));
      const bool endsWord = i + 5 == sql.size() || !(std::isalnum(static_cast<unsigned char>(sql[i + 5])) || sql[i + 5] == '_');
      if (word == "FLOAT" && endsWord) {
        out += "REAL";
        i += 5;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

inline std::string Format(const Value& v, char type) {
  if (v.kind == Value::Null) return "NULL";
  char buf[64];
  switch (type) {
    case 'I': {
      const long long i = v.kind == Value::Integer ? v.i
                          : v.kind == Value::Real  ? static_cast<long long>(v.r)
                                                   : std::atoll(v.t.c_str());
      std::snprintf(buf, sizeof buf, "%lld", i);
      return buf;
    }
    case 'R': {
      const double r = v.kind == Value::Real ? v.r : v.kind == Value::Integer ? static_cast<double>(v.i) : std::atof(v.t.c_str());
      std::snprintf(buf, sizeof buf, "%.3f", r);
      return buf;
    }
    default: {
      std::string t = v.kind == Value::Text ? v.t
                      : v.kind == Value::Integer ? std::to_string(v.i)
                                                 : (std::snprintf(buf, sizeof buf, "%.3f", v.r), std::string(buf));
      if (t.empty()) return "(empty)";
      for (char& c : t)
        if (c < ' ' || c > '~') c = '@';
      return t;
    }
  }
}

// The values of the rows as the file writes them, sorted as asked.
inline std::vector<std::string> Values(const std::vector<Row>& rows, const std::string& types, const std::string& sort) {
  std::vector<std::vector<std::string>> formatted;
  for (const Row& row : rows) {
    std::vector<std::string> f;
    for (size_t c = 0; c < row.size(); ++c) f.push_back(Format(row[c], c < types.size() ? types[c] : 'T'));
    formatted.push_back(std::move(f));
  }
  if (sort == "rowsort") std::sort(formatted.begin(), formatted.end());
  std::vector<std::string> values;
  for (const auto& f : formatted) values.insert(values.end(), f.begin(), f.end());
  if (sort == "valuesort") std::sort(values.begin(), values.end());
  return values;
}

// The lines the file compares against: the values, or past the threshold
// "N values hashing to <md5>".
inline std::vector<std::string> ResultLines(const std::vector<std::string>& values, int hashThreshold) {
  if (hashThreshold > 0 && static_cast<int>(values.size()) > hashThreshold) {
    std::string all;
    for (const std::string& v : values) all += v + "\n";
    return {std::to_string(values.size()) + " values hashing to " + Md5Hex(all)};
  }
  return values;
}

inline Outcome Run(std::istream& in, Engine& engine) {
  Outcome out;
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  int hashThreshold = 0;
  std::map<std::string, std::string> labels;  // label -> its result lines joined
  size_t i = 0;
  auto blank = [&](size_t k) { return k >= lines.size() || lines[k].find_first_not_of(" \t") == std::string::npos; };
  while (i < lines.size()) {
    if (blank(i) || lines[i][0] == '#') {
      ++i;
      continue;
    }
    const size_t start = i;
    bool skip = false;
    std::vector<std::string> words;
    for (;;) {
      std::istringstream ws(lines[i]);
      words.assign(std::istream_iterator<std::string>(ws), {});
      if (words.size() >= 2 && (words[0] == "skipif" || words[0] == "onlyif")) {
        if ((words[0] == "skipif") == (words[1] == engine.name)) skip = true;
        ++i;
        continue;
      }
      break;
    }
    auto where = [&](const std::string& what) { return "line " + std::to_string(start + 1) + ": " + what; };
    if (words.empty()) {
      ++i;
      continue;
    }
    if (words[0] == "halt") {
      if (skip) {
        ++i;
        continue;
      }
      break;
    }
    if (words[0] == "hash-threshold") {
      hashThreshold = words.size() > 1 ? std::atoi(words[1].c_str()) : 0;
      ++i;
      continue;
    }
    ++i;
    std::string sql;
    while (!blank(i) && lines[i] != "----") sql += (sql.empty() ? "" : "\n") + lines[i++];
    std::vector<std::string> expected;
    const bool hasExpected = i < lines.size() && lines[i] == "----";
    if (hasExpected) {
      ++i;
      while (!blank(i)) expected.push_back(lines[i++]);
    }
    if (skip) {
      ++out.skipped;
      continue;
    }
    ++out.records;
    sql = RewriteSql(sql);
    std::string message;
    if (words[0] == "statement") {
      const bool ok = engine.statement(sql, message);
      const bool wantOk = words.size() > 1 && words[1] == "ok";
      if (ok != wantOk) out.failures.push_back(where((wantOk ? "failed: " + message : "succeeded, error expected") + " | " + sql));
    } else if (words[0] == "query") {
      const std::string types = words.size() > 1 ? words[1] : "";
      const std::string sort = words.size() > 2 ? words[2] : "nosort";
      std::vector<Row> rows;
      if (!engine.query(sql, rows, message)) {
        out.failures.push_back(where("query failed: " + message + " | " + sql));
        continue;
      }
      const std::vector<std::string> values = Values(rows, types, sort);
      std::vector<std::string> got = ResultLines(values, hashThreshold);
      // A file's expected lines may list the values even past the threshold.
      if (got != expected && values == expected) got = values;
      // And a file may hash results below the threshold (or without one).
      if (got != expected && expected.size() == 1 && expected[0].find(" values hashing to ") != std::string::npos)
        got = ResultLines(values, 1) == expected ? expected : got;
      if (hasExpected && got != expected) {
        // The first values received, to show what differs.
        std::string shown;
        for (size_t v = 0; v < values.size() && v < 12; ++v) shown += (v ? " " : "") + values[v];
        out.failures.push_back(where("wrong result | " + sql + " | got " + std::to_string(values.size()) +
                                     " values: " + shown));
      }
      if (words.size() > 3) {
        std::string joined;
        for (const std::string& g : ResultLines(values, 1)) joined += g + "\n";
        auto [it, fresh] = labels.emplace(words[3], joined);
        if (!fresh && it->second != joined) out.failures.push_back(where("result differs from label " + words[3]));
      }
    } else {
      out.failures.push_back(where("unknown record: " + lines[start]));
    }
  }
  return out;
}

}  // namespace slt
