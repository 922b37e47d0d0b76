#include "zrllCollation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zr {

namespace {

// UTF-16 code units of the 1252 bytes 0x80 ... 0x9F; the rest of 1252 equals
// Latin-1. Undefined bytes keep their C1 code point.
constexpr std::array<char16_t, 32> kHigh1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The ICU collator for one (locale, flags) pair, configured once.
std::unique_ptr<icu::Collator> MakeCollator(int32_t lcid, uint32_t flags) {
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode st = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::getRoot();
  if (lcid > 0) {
    int32_t n = uloc_getLocaleForLCID(static_cast<uint32_t>(lcid), name, sizeof name - 1, &st);
    if (U_SUCCESS(st) && n > 0) locale = icu::Locale(name);
  }
  st = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(locale, st));
  if (U_FAILURE(st) || !coll) {
    st = U_ZERO_ERROR;
    coll.reset(icu::Collator::createInstance(icu::Locale::getRoot(), st));
    if (U_FAILURE(st)) return nullptr;
  }
  // Strength: accents are a secondary difference, case a tertiary one (or the
  // case level when the strength drops below it), width and kana type
  // tertiary ones.
  st = U_ZERO_ERROR;
  const bool ignoreCase = flags & zrCmpIgnoreCase;
  if (flags & zrCmpIgnoreNonSpace) {
    coll->setStrength(icu::Collator::PRIMARY);
    if (!ignoreCase) coll->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, st);
  } else if (ignoreCase) {
    coll->setStrength(icu::Collator::SECONDARY);
  } else if (flags & (zrCmpIgnoreWidth | zrCmpIgnoreKanaType)) {
    coll->setStrength(icu::Collator::SECONDARY);
    coll->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, st);
  } else {
    coll->setStrength(icu::Collator::TERTIARY);
  }
  if (flags & zrCmpIgnoreSymbols) coll->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, st);
  return coll;
}

const icu::Collator* GetCollator(int32_t lcid, uint32_t flags) {
  static std::mutex lock;
  static std::unordered_map<uint64_t, std::unique_ptr<icu::Collator>> cache;
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(lcid)) << 32) | flags;
  // Collators live as long as the process, so each thread may remember the
  // one it used last without taking the lock: index comparisons run in long
  // series with one collation.
  thread_local uint64_t lastKey = ~uint64_t{0};
  thread_local const icu::Collator* last = nullptr;
  if (key == lastKey) return last;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, MakeCollator(lcid, flags)).first;
  lastKey = key;
  last = it->second.get();
  return last;
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Word sort (every comparison without zrCmpStringSort) keeps words such as
// "coop" and "co-op" together: hyphens and apostrophes do not count until
// the texts are otherwise equal, and then the text without them comes
// first (two texts that both have them follow the collator on the whole
// texts). String sort, and a collation that ignores symbols anyway, leave
// them to the collator as the symbols they are.
bool WordSort(uint32_t flags) { return !(flags & (zrCmpStringSort | zrCmpIgnoreSymbols)); }
bool IsWordSortMark(char16_t c) { return c == u'-' || c == u'\''; }
bool HasWordSortMark(std::u16string_view text) { return std::ranges::any_of(text, IsWordSortMark); }
std::u16string WithoutWordSortMarks(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text)
    if (!IsWordSortMark(c)) out.push_back(c);
  return out;
}

int CollatorCompare(const icu::Collator& coll, std::u16string_view a, std::u16string_view b, bool& ok) {
  UErrorCode st = U_ZERO_ERROR;
  const UCollationResult r =
      coll.compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), st);
  ok = U_SUCCESS(st);
  return Sign(static_cast<int>(r));
}

// Appends the collator's sort key of a text (its terminating zero byte
// included); false when the collator gives none.
bool AppendSortKey(const icu::Collator& coll, const char16_t* text, int32_t n, std::string& keys) {
  const std::size_t at = keys.size();
  std::size_t room = 64;
  for (;;) {
    keys.resize(at + room);
    const int32_t need =
        coll.getSortKey(text, n, reinterpret_cast<uint8_t*>(keys.data() + at), static_cast<int32_t>(room));
    if (need <= 0) {
      keys.resize(at);
      return false;
    }
    if (static_cast<std::size_t>(need) <= room) {
      keys.resize(at + static_cast<std::size_t>(need));
      return true;
    }
    room = static_cast<std::size_t>(need);
  }
}

}  // namespace

int32_t ResolveLocaleId(int32_t lcid) {
  if (lcid == kzrLocaleSystemDefault || lcid == kzrLocaleUserDefault) return kzrDefaultLocaleId;
  return lcid;
}

char16_t Cp1252ToUtf16(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHigh1252[c - 0x80];
  return c;
}

unsigned char Utf16ToCp1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (std::size_t i = 0; i < kHigh1252.size(); ++i)
    if (kHigh1252[i] == c) return static_cast<unsigned char>(0x80 + i);
  return '?';
}

std::u16string Cp1252ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(Cp1252ToUtf16(static_cast<unsigned char>(c)));
  return out;
}

std::string WideToCp1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(static_cast<char>(Utf16ToCp1252(c)));
  return out;
}

unsigned char Cp1252Lower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // À..Þ except ×
  switch (c) {
    case 0x8A: return 0x9A;  // Š
    case 0x8C: return 0x9C;  // Œ
    case 0x8E: return 0x9E;  // Ž
    case 0x9F: return 0xFF;  // Ÿ
    default: return c;
  }
}

std::string Cp1252LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(Cp1252Lower(static_cast<unsigned char>(c)));
  return out;
}

std::u16string ReadWideLE(const unsigned char* bytes, std::size_t n) {
  std::u16string out(n, u'\0');
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

std::size_t WideLengthLE(const unsigned char* bytes, std::size_t maxChars) {
  std::size_t n = 0;
  while (n < maxChars && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
  return n;
}

int CompareTextW(int32_t lcid, uint32_t flags, std::u16string_view a, std::u16string_view b) {
  if (const icu::Collator* coll = GetCollator(lcid, flags)) {
    bool ok = true;
    const bool markA = WordSort(flags) && HasWordSortMark(a), markB = WordSort(flags) && HasWordSortMark(b);
    if (markA || markB) {
      const int c = CollatorCompare(*coll, WithoutWordSortMarks(a), WithoutWordSortMarks(b), ok);
      if (ok && c != 0) return c;
      if (ok && markA != markB) return markA ? 1 : -1;
    }
    const int c = CollatorCompare(*coll, a, b, ok);
    if (ok) return c;
  }
  // No collator: code unit order, ASCII letters folded when ignoring case.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (flags & zrCmpIgnoreCase) x = FoldAscii(x), y = FoldAscii(y);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int CompareText8(int32_t lcid, uint32_t flags, std::string_view a, std::string_view b) {
  // Short texts (key slots, filter constants) convert on the stack.
  constexpr std::size_t kStack = 256;
  if (a.size() <= kStack && b.size() <= kStack) {
    char16_t wa[kStack], wb[kStack];
    for (std::size_t i = 0; i < a.size(); ++i) wa[i] = Cp1252ToUtf16(static_cast<unsigned char>(a[i]));
    for (std::size_t i = 0; i < b.size(); ++i) wb[i] = Cp1252ToUtf16(static_cast<unsigned char>(b[i]));
    return CompareTextW(lcid, flags, {wa, a.size()}, {wb, b.size()});
  }
  return CompareTextW(lcid, flags, Cp1252ToWide(a), Cp1252ToWide(b));
}

bool AppendSortKeyText8(int32_t lcid, uint32_t flags, std::string_view text, std::string& keys) {
  const icu::Collator* coll = GetCollator(lcid, flags);
  if (!coll) return false;
  constexpr std::size_t kStack = 256;
  char16_t stack[kStack];
  std::u16string heap;
  const char16_t* wide = stack;
  if (text.size() <= kStack) {
    for (std::size_t i = 0; i < text.size(); ++i) stack[i] = Cp1252ToUtf16(static_cast<unsigned char>(text[i]));
  } else {
    heap = Cp1252ToWide(text);
    wide = heap.data();
  }
  const auto n = static_cast<int32_t>(text.size());
  const std::u16string_view whole(wide, text.size());
  if (!WordSort(flags) || !HasWordSortMark(whole)) return AppendSortKey(*coll, wide, n, keys);
  // Under word sort: the key of the text without its marks, then the key of
  // the whole text, which only a text that has marks carries (the zero byte
  // ending the first key makes a text without marks sort first).
  const std::size_t at = keys.size();
  const std::u16string bare = WithoutWordSortMarks(whole);
  if (AppendSortKey(*coll, bare.data(), static_cast<int32_t>(bare.size()), keys) &&
      AppendSortKey(*coll, wide, n, keys))
    return true;
  keys.resize(at);
  return false;
}

int CompareKeyText8(int32_t lcid, uint32_t flags, std::string_view a, std::string_view b) {
  if (lcid != 0) return CompareText8(lcid, flags, a, b);
  const bool fold = flags & zrCmpIgnoreCase;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (fold) x = static_cast<unsigned char>(FoldAscii(x)), y = static_cast<unsigned char>(FoldAscii(y));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace zr
