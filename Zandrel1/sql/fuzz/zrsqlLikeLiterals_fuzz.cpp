// Matches LIKE patterns and parses literals of any text. The first byte picks
// the work; the rest is split at NUL bytes into the parts it needs. Only the
// engine's own errors may come back; a LIKE answer must not depend on which
// of two equal patterns was compiled.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zrsqlLike.h"
#include "zrsqlNodes.h"

namespace {

std::vector<std::string> Parts(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 4) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  parts.resize(4);
  return parts;
}

void Like(const std::vector<std::string>& p, bool ignoreCase) {
  TzrSqlLikePattern a(p[1], ignoreCase, p[2]);
  TzrSqlLikePattern b(p[1], ignoreCase, p[2]);
  const bool m = a.MatchesText(p[0]);
  if (m != b.Matches(TzrSqlVariant::String(p[0]))) __builtin_trap();
  // A pattern of its own text without wildcards or escapes matches it.
  if (p[0].find_first_of("%_") == std::string::npos && p[2].empty() && !TzrSqlLikePattern(p[0], ignoreCase).MatchesText(p[0]))
    __builtin_trap();
}

void Literals(const std::vector<std::string>& p, uint8_t mode) {
  TzrSqlVariant v;
  const std::string& text = p[0];
  try {
    switch (mode % 7) {
      case 0: {
        TzrSqlStringLiteral s(nullptr);
        s.Text = text;
        s.GetValue(v);
        const TzrFieldType types[] = {zrtDate, zrtTime, zrtDateTime, zrtChar, zrtWideChar, zrtShortString, zrtWideString};
        s.CoerceTo(types[(mode / 7) % 7]);
        s.GetValue(v);
        (void)s.GetSize();
        break;
      }
      case 1: {
        TzrSqlBlobLiteral b(nullptr);
        b.Text = "[" + text + "]";
        b.GetValue(v);
        (void)b.EmitSQL();
        break;
      }
      case 2: {
        TzrSqlDateLiteral d(nullptr);
        d.Text = text;
        d.GetValue(v);
        (void)v.AsString();
        break;
      }
      case 3: {
        TzrSqlTimestampLiteral t(nullptr);
        t.Text = text;
        t.GetValue(v);
        break;
      }
      case 4: {
        TzrSqlIntervalLiteral iv(nullptr);
        iv.Text = text;
        iv.StartUnit = (mode / 7) % 7;
        iv.EndUnit = (mode / 49) % 7;
        const double dt = p[1].size() * 1000.0 - 500.0;
        (void)iv.AddToDateTime(dt);
        (void)iv.SubtractFromDateTime(dt);
        break;
      }
      case 5: {
        TzrSqlIntegerLiteral i(nullptr);
        i.Text = text;
        i.GetValue(v);
        TzrSqlFloatLiteral f(nullptr);
        f.Text = text;
        f.GetValue(v);
        break;
      }
      default: {
        (void)CompareValues(1 + mode % 10, TzrSqlVariant::String(text), TzrSqlVariant::String(p[1]));
        (void)CompareValues(zrcoLess, TzrSqlVariant::String(text), TzrSqlVariant::DateTime(p[1].size()));
        break;
      }
    }
  } catch (const EzrSqlError&) {
    // a refused literal: the engine's error
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t mode = data[0];
  const std::vector<std::string> parts = Parts(data + 1, size - 1);
  if (mode < 64) {
    Like(parts, mode & 1);
  } else {
    Literals(parts, mode);
  }
  return 0;
}
