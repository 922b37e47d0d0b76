// Values, conversions and date-time shifts of literals.
#include <charconv>
#include <cmath>

#include "zrllCollation.h"
#include "zrsqlNodes.h"

namespace {

[[noreturn]] void InternalTypeMismatch() { zrSqlStatementError("Internal error: Type Mismatch"); }

}  // namespace

// The plain literal cannot shift a date and ends in the internal error; TzrSqlIntervalLiteral
// brings its own pair at the end.
double TzrSqlLiteral::AddToDateTime(double) { InternalTypeMismatch(); }
double TzrSqlLiteral::SubtractFromDateTime(double) { InternalTypeMismatch(); }

// --- Boolean, integer, float -------------------------------------------------------------

void TzrSqlBooleanLiteral::CoerceTo(TzrFieldType type) {
  if (type != zrtBoolean) zrSqlTypeMismatch();
}

namespace {

// The whole text as a number of type N (never the process locale).
template <class N>
void ParseNumber(const std::string& text, N& out, const char* what) {
  // from_chars stops at the first character it cannot use, so the end pointer is compared too:
  // "12a" reads 12 and is still refused. A number too large for N sets an error code and throws
  // the same message.
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, out);
  if (r.ec != std::errc() || r.ptr != end) throw EzrSqlError("'" + text + "' is not a valid " + what);
}

}  // namespace

void TzrSqlIntegerLiteral::GetValue(TzrSqlVariant& value) {
  // Parsed is set only after a successful read, so bad text throws again on each call, while a
  // good value is read once.
  if (!Parsed) ParseNumber(Text, value_, "integer value");
  Parsed = true;
  value = TzrSqlVariant::Integer(value_);
}

void TzrSqlIntegerLiteral::CoerceTo(TzrFieldType type) {
  // Only checks that the target is allowed; the literal keeps its integer value. Text targets are
  // accepted here, unlike for the float literal below.
  if (!IsByteToCurrencyType(type) && type != zrtShortString && type != zrtNullString && type != zrtWideString)
    zrSqlTypeMismatch();
}

void TzrSqlFloatLiteral::GetValue(TzrSqlVariant& value) {
  if (!Parsed) ParseNumber(Text, value_, "floating point value");
  Parsed = true;
  value = TzrSqlVariant::Float(value_);
}

void TzrSqlFloatLiteral::CoerceTo(TzrFieldType type) {
  if (!IsByteToCurrencyType(type) && type != zrtRecRev) zrSqlTypeMismatch();
}

// --- Strings -------------------------------------------------------------------------------------

std::string TzrSqlStringLiteral::Unquoted() const {
  std::string_view s = Text;
  // Quotes are removed only as a matching pair, so text without them passes through unchanged and
  // a lone quote character stays.
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;  // a pair stands for one quote
  }
  return out;
}

// Fills text_ or wide_ from Text according to the current Type, so it has to run again after
// CoerceTo picks another string type. For date and time types CoerceTo has already set dateTime_
// and Parsed, and this returns at once.
void TzrSqlStringLiteral::Parse() {
  if (Parsed) return;
  const std::string s = Unquoted();
  switch (Type) {
    case zrtChar:
    case zrtWideChar:
      // The length is counted after unquoting, so '''' is a valid char literal holding one quote.
      if (s.size() != 1) throw EzrSqlError("Invalid char literal (length must be exactly one)");
      text_ = s;
      wide_ = zr::Cp1252ToWide(s);
      break;
    // Longer text is cut to 255 bytes without an error.
    case zrtShortString: text_ = s.substr(0, 255); break;
    case zrtWideString: wide_ = zr::Cp1252ToWide(s); break;
    // The text ends at its first NUL byte; without one, find returns npos and substr keeps
    // everything.
    default: text_ = s.substr(0, s.find('\0')); break;
  }
  Parsed = true;
}

int32_t TzrSqlStringLiteral::GetSize() {
  switch (Type) {
    case zrtChar: return 1;
    case zrtWideChar: return 2;
    case zrtShortString:
    case zrtNullString: Parse(); return static_cast<int32_t>(text_.size());
    case zrtWideString: Parse(); return static_cast<int32_t>(wide_.size());
    default: return 0;
  }
}

void TzrSqlStringLiteral::GetValue(TzrSqlVariant& value) {
  Parse();
  switch (Type) {
    // A wide char travels as its code number: "A" becomes the integer 65.
    case zrtWideChar: value = TzrSqlVariant::Integer(wide_.empty() ? 0 : wide_[0]); break;
    case zrtWideString: value = TzrSqlVariant::WideString(wide_); break;
    case zrtDate:
    case zrtTime:
    case zrtDateTime: value = TzrSqlVariant::DateTime(dateTime_); break;
    default: value = TzrSqlVariant::String(text_); break;
  }
}

// Changes the literal in place. String and BLOB targets only switch Type and clear Parsed, leaving
// the work to the next Parse; date and time targets are converted here, so unsuitable text fails
// at coercion rather than at evaluation.
void TzrSqlStringLiteral::CoerceTo(TzrFieldType type) {
  if (IsStringType(type)) {
    Type = type;
    Parsed = false;
    return;
  }
  if (zrIsBlobType(type)) {
    Type = zrtNullString;
    Parsed = false;
    return;
  }
  if (type != zrtDate && type != zrtTime && type != zrtDateTime) zrSqlTypeMismatch();
  // Already converted: dateTime_ holds the value and is kept.
  if (Type == type) return;
  const std::string s = Unquoted();
  if (type == zrtDate && IsValidDateText(s)) {
    Type = zrtDate;
    dateTime_ = DateTextToDateTime(s);
  } else if (type == zrtDate && IsValidTimestampText(s)) {
    Type = zrtDateTime;
    // A time stamp given for a date loses its time of day: 45000.75 becomes 45000.
    dateTime_ = std::trunc(TimestampTextToDateTime(s));
  } else if (type == zrtTime && IsValidTimeText(s)) {
    Type = zrtTime;
    dateTime_ = TimeTextToDateTime(s);
  } else if (type == zrtDateTime && IsValidTimestampText(s)) {
    Type = zrtDateTime;
    dateTime_ = TimestampTextToDateTime(s);
  } else if (type == zrtDateTime && IsValidDateText(s)) {
    Type = zrtDate;
    dateTime_ = DateTextToDateTime(s);
  } else {
    zrSqlTypeMismatch();
  }
  // Stops Parse from treating the literal as a string, so GetValue returns dateTime_.
  Parsed = true;
}

// --- Dates, times, time stamps, BLOBs -----------------------------------------------------------

void TzrSqlDateTimeLiteral::GetValue(TzrSqlVariant& value) {
  if (!Parsed) {
    const TzrFieldType t = GetFieldType();
    if (t == zrtDate) {
      if (!IsValidDateText(Text)) zrSqlStatementError("Syntax error in date literal");
      value_ = DateTextToDateTime(Text);
    } else if (t == zrtTime) {
      if (!IsValidTimeText(Text)) zrSqlStatementError("Syntax error in time literal");
      value_ = TimeTextToDateTime(Text);
    } else {
      if (!IsValidTimestampText(Text)) zrSqlStatementError("Syntax error in time stamp literal");
      value_ = TimestampTextToDateTime(Text);
    }
    Parsed = true;
  }
  value = TzrSqlVariant::DateTime(value_);
}

void TzrSqlDateTimeLiteral::CoerceTo(TzrFieldType type) {
  // A date literal may also serve as a date-time, but not as a time.
  const bool ok = GetFieldType() == zrtDate ? (type == zrtDate || type == zrtDateTime)
                                            : (type == zrtTime || type == zrtDateTime);
  if (!ok) zrSqlTypeMismatch();
  TzrSqlVariant v;
  // The value itself is not needed: the call makes malformed text fail now and caches the result
  // for later evaluation.
  GetValue(v);
}

void TzrSqlBlobLiteral::GetValue(TzrSqlVariant& value) {
  const std::vector<uint8_t> b = Bytes();
  value = TzrSqlVariant::Bytes(ByteArrayToString(b));
}

// --- Intervals ----------------------------------------------------------------------------------------

void TzrSqlIntervalLiteral::CoerceTo(TzrFieldType type) {
  if (type != zrtDate && type != zrtDateTime) zrSqlTypeMismatch();
  Parse();
}

// Reads the text by the unit pair, where EndUnit 0 means a single unit. For D to S, "3 04:05:06"
// is split at the blank into Days 3, then hoursOn takes Hours 4 and minutesOn takes Minutes 5 and
// Seconds 6. Each step consumes the front of r, so the order of the calls is the order of the
// fields in the text.
void TzrSqlIntervalLiteral::Parse() {
  if (Parsed) return;
  std::string_view s = Text;
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  auto fail = [](const char* detail) {
    zrSqlStatementError(std::string("Syntax error in interval literal") + detail);
  };
  // Splits the text at the separators; the counts are read with ParseDigits.
  auto read = [&](std::string_view part, int32_t& out) {
    if (!ParseDigits(part, 1, static_cast<int>(std::min<size_t>(part.size(), INT32_MAX)), out)) fail("");
  };
  auto split = [&](std::string_view& rest, char sep, const char* detail) {
    const size_t k = rest.find(sep);
    // fail throws, so the substr calls below never see npos.
    if (k == std::string_view::npos) fail(detail);
    std::string_view head = rest.substr(0, k);
    rest = rest.substr(k + 1);
    return head;
  };
  // Shift adds up the fields without asking which units were named, so the unnamed ones must be
  // zero. The reset also clears what an attempt that failed halfway left behind.
  Years = Months = Days = Hours = Minutes = Seconds = 0;
  const char* dash = ": \"-\" expected";
  const char* blank = ": \" \" expected";
  const char* colon = ": \":\" expected";
  std::string_view r = s;
  const int a = StartUnit, b = EndUnit;
  enum { Y = 1, Mo = 2, D = 3, H = 4, Mi = 5, S = 6 };
  // The time fields from minutes, or from hours, to the end unit.
  auto minutesOn = [&] {
    if (b != S) {
      read(r, Minutes);
      return;
    }
    read(split(r, ':', colon), Minutes);
    read(r, Seconds);
  };
  auto hoursOn = [&] {
    if (b != Mi && b != S) {
      read(r, Hours);
      return;
    }
    read(split(r, ':', colon), Hours);
    minutesOn();
  };
  if (a == Y && b == 0) {
    read(r, Years);
  } else if (a == Y && b == Mo) {
    read(split(r, '-', dash), Years);
    read(r, Months);
  } else if (a == Mo && b == 0) {
    read(r, Months);
  } else if (a == D && b == 0) {
    read(r, Days);
  } else if (a == D && b >= H && b <= S) {
    read(split(r, ' ', blank), Days);
    hoursOn();
  } else if (a == H && (b == 0 || b == Mi || b == S)) {
    hoursOn();
  } else if (a == Mi && (b == 0 || b == S)) {
    minutesOn();
  } else if (a == S && b == 0) {
    read(r, Seconds);
  } else {
    // Other pairs have no form here, such as year to day, or an end unit before the start unit.
    fail("");
  }
  Parsed = true;
}

double TzrSqlIntervalLiteral::Shift(double dt, int sign) {
  Parse();
  // Months differ in length, so year and month intervals go through calendar arithmetic as one
  // month count: 1 year 6 months is 18, or -18 when subtracted. The 64-bit factor keeps 12 * Years
  // from overflowing.
  if (StartUnit == 1 || StartUnit == 2)
    return zrSqlAddMonths(dt, sign * (int64_t{12} * Years + Months));
  // Days are folded into hours: 3 days 4 hours is passed as 76 hours.
  return AddTimeParts(sign * (int64_t{24} * Days + Hours), sign * int64_t{Minutes}, sign * int64_t{Seconds}, dt);
}

double TzrSqlIntervalLiteral::AddToDateTime(double dt) { return Shift(dt, 1); }
double TzrSqlIntervalLiteral::SubtractFromDateTime(double dt) { return Shift(dt, -1); }
