// Evaluation and typing of arithmetic, factors, scalar functions, CAST and
// CASE (see zrsqlExprEval.h).
#include "zrsqlExprEval.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <algorithm>
#include <atomic>
#include <random>
#include <type_traits>
#include <typeinfo>

#include "zrllCollation.h"
#include "zrsqlBlock.h"
#include "zrsqlLike.h"

namespace {

// Computes the values of SQL expressions row by row, and works out and checks their field types.
// Evaluation starts at zrSqlComputeExpression and goes down through terms and factors to
// functions, whose arguments come back in as expressions of their own. Each of these levels goes
// through Folded, which keeps the result of a constant node in that node's Folding record so that
// later rows reuse it. Null ends a chain of arithmetic early with Null, while bad operands,
// overflow and invalid casts end the evaluation by raising a statement error. Typing goes over the
// same tree, and asking a function for its type also checks its arguments.
[[noreturn]] void Mismatch() { zrSqlStatementError("Operator/operand mismatch"); }
[[noreturn]] void InvalidCast() { zrSqlStatementError("Invalid cast"); }

// Answers a node's kept constant value, or computes it and keeps it when
// the node is constant (a failing constant is not kept: it fails again).
template <class Node, class Compute>
void Folded(Node& node, TzrSqlVariant& value, bool mayKeep, Compute compute) {
  // A kept value is answered before mayKeep is looked at, so mayKeep only governs storing. A
  // caller that passes false still gets a value kept by an earlier call.
  if (node.Folding.Kept) {
    value = node.Folding.Value;
    return;
  }
  compute();
  // This test comes after compute, so an error raised there leaves the node without a kept value.
  // When mayKeep is false, IsConstant is not even asked, and so its cached answer is not settled
  // too early.
  if (mayKeep && node.IsConstant()) {
    node.Folding.Value = value;
    // The flag is set last: if copying the value throws, the node still counts as not kept and is
    // computed again next time.
    node.Folding.Kept = true;
  }
}

// The node as a T, else null, for a final class T: its exact type is
// compared, which answers as a dynamic_cast would without searching the
// class tree (the per-row dispatch of factors and functions).
template <class T, class Node>
T* ExactlyA(Node* node) {
  // Comparing exact types gives the same answer as a cast only while T can have no subclasses.
  // Dropping final from a node class must stop the build here, or objects of a derived class would
  // silently fail to match.
  static_assert(std::is_final_v<T>);
  return typeid(*node) == typeid(T) ? static_cast<T*>(node) : nullptr;
}


}  // namespace

// --- Checked numbers ----------------------------------------------------------------

double zrSqlCheckedFloat(double x) {
  // Results of double arithmetic pass through here so that NaN and infinity become errors where
  // they arise and do not travel on into later terms. A finite number comes back unchanged.
  if (std::isnan(x)) zrSqlStatementError("Invalid floating point operation");
  if (std::isinf(x)) zrSqlStatementError("Floating point overflow");
  return x;
}

// Drops the fraction toward zero, so 2.9 gives 2; callers that want rounding call
// zrSqlRoundHalfEven first. The range test must come before the cast, because converting a double
// that does not fit is undefined in C++. The lower bound itself, -2^63, is accepted.
int64_t zrSqlFloatToInt64(double x) {
  // 2^63 is exact in double; every double below it converts without overflow.
  if (std::isnan(x) || x >= 9223372036854775808.0 || x < -9223372036854775808.0)
    zrSqlStatementError("Integer overflow");
  return static_cast<int64_t>(x);
}

// 2.5 gives 2 and 3.5 gives 4. The result follows the floating-point rounding mode of the calling
// thread, so code that changes that mode changes integer casts and ROUND as well.
double zrSqlRoundHalfEven(double x) { return std::nearbyint(x); }  // default mode: to nearest, ties to even

namespace {

// Gives a 32-bit integer or raises an error; Null is an error here, not a Null result. Text must
// be a plain whole number from end to end, so "12.0", " 12" and "+12" are refused. Other kinds are
// rounded half to even first, which turns 2.5 into 2, and are then checked against the 32-bit
// range.
int32_t ToInt32(const TzrSqlVariant& v) {
  if (v.IsNull()) zrSqlStatementError("Could not convert variant of type (Null) into type (Integer)");
  int64_t n;
  if (v.IsInteger() || v.Kind == TzrSqlKind::Boolean) {
    n = v.Int;
  } else if (v.Kind == TzrSqlKind::String || v.Kind == TzrSqlKind::WideString) {
    const std::string s = v.AsString();
    int32_t i = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), i);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty())
      throw EzrSqlError("'" + s + "' is not a valid integer value");
    return i;
  } else {
    n = zrSqlFloatToInt64(zrSqlRoundHalfEven(v.AsDouble()));
  }
  if (n < INT32_MIN || n > INT32_MAX) zrSqlStatementError("Integer overflow");
  return static_cast<int32_t>(n);
}

// Tells whether both operands can be computed exactly through their Int field. Currency also lives
// in Int but scaled by 10000, so it must stay out: mixing it with plain integers would combine
// numbers of different scale. It takes the double path instead.
bool BothIntegers(const TzrSqlVariant& a, const TzrSqlVariant& b) {
  auto isInt = [](const TzrSqlVariant& v) { return v.IsInteger() || v.Kind == TzrSqlKind::Boolean; };
  return isInt(a) && isInt(b);
}

// Counts byte arrays as text, unlike IsText further down, which the casts use and which leaves
// them out.
bool IsTextValue(const TzrSqlVariant& v) {
  return v.Kind == TzrSqlKind::String || v.Kind == TzrSqlKind::WideString || v.Kind == TzrSqlKind::Bytes;
}

}  // namespace

// Two texts are joined, so '1' + '2' is '12', whereas '1' + 2 is added as doubles. The text test
// must come before the numeric path for that reason. Integers are added exactly in 64 bits, with
// overflow raised as an error, and a date on either side makes the result a date, the other
// operand counting as days.
TzrSqlVariant zrSqlAdd(const TzrSqlVariant& a, const TzrSqlVariant& b) {
  if (a.IsNull() || b.IsNull()) return TzrSqlVariant::Null();
  if (IsTextValue(a) && IsTextValue(b)) return TzrSqlVariant::String(a.AsString() + b.AsString());
  if (BothIntegers(a, b)) {
    int64_t r;
    if (__builtin_add_overflow(a.Int, b.Int, &r)) zrSqlStatementError("Integer overflow");
    return TzrSqlVariant::Integer(r);
  }
  const double r = zrSqlCheckedFloat(a.AsDouble() + b.AsDouble());
  if (a.Kind == TzrSqlKind::DateTime || b.Kind == TzrSqlKind::DateTime) return TzrSqlVariant::DateTime(r);
  return TzrSqlVariant::Float(r);
}

// Text has no special case here, so '5' - '2' is worked out as numbers. Integers stay exact, with
// overflow checked; other kinds go through double. A number minus a date comes out as a plain
// float.
TzrSqlVariant zrSqlSubtract(const TzrSqlVariant& a, const TzrSqlVariant& b) {
  if (a.IsNull() || b.IsNull()) return TzrSqlVariant::Null();
  if (BothIntegers(a, b)) {
    int64_t r;
    if (__builtin_sub_overflow(a.Int, b.Int, &r)) zrSqlStatementError("Integer overflow");
    return TzrSqlVariant::Integer(r);
  }
  const double r = zrSqlCheckedFloat(a.AsDouble() - b.AsDouble());
  // A date minus a number is a date; a date minus a date a number of days.
  if (a.Kind == TzrSqlKind::DateTime && b.Kind != TzrSqlKind::DateTime) return TzrSqlVariant::DateTime(r);
  return TzrSqlVariant::Float(r);
}

// Two integers give an exact integer or an overflow error. Any other pair is multiplied as
// doubles, so a Currency operand gives a Float result, not a Currency one.
TzrSqlVariant zrSqlMultiply(const TzrSqlVariant& a, const TzrSqlVariant& b) {
  if (a.IsNull() || b.IsNull()) return TzrSqlVariant::Null();
  if (BothIntegers(a, b)) {
    int64_t r;
    if (__builtin_mul_overflow(a.Int, b.Int, &r)) zrSqlStatementError("Integer overflow");
    return TzrSqlVariant::Integer(r);
  }
  return TzrSqlVariant::Float(zrSqlCheckedFloat(a.AsDouble() * b.AsDouble()));
}

// Division works on doubles even for two integers, so 7 / 2 is 3.5, in line with zrSqlTermType,
// which does not type a quotient as an integer.
TzrSqlVariant zrSqlDivide(const TzrSqlVariant& a, const TzrSqlVariant& b) {
  if (a.IsNull() || b.IsNull()) return TzrSqlVariant::Null();
  const double x = a.AsDouble(), y = b.AsDouble();
  // A zero divisor is caught before dividing, because zrSqlCheckedFloat would report the resulting
  // infinity as an overflow. 0 / 0 and 5 / 0 get different messages.
  if (y == 0) zrSqlStatementError(x == 0 || std::isnan(x) ? "Invalid floating point operation" : "Floating point division by zero");
  return TzrSqlVariant::Float(zrSqlCheckedFloat(x / y));
}

// Does not test for Null itself: ComputeTerms has ruled Null out on both sides before it calls
// here. A new caller must do the same.
TzrSqlVariant zrSqlConcatBytes(const TzrSqlVariant& a, const TzrSqlVariant& b) {
  return TzrSqlVariant::Bytes(a.AsString() + b.AsString());  // a byte array's text is its bytes
}

// --- Type rules -----------------------------------------------------------------------

TzrFieldType zrSqlTermType(TzrSqlTerm& t) {
  // A minus sign needs a number (a parameter takes whatever it holds).
  for (auto& f : t.Factors)
    if (f->Negated && !dynamic_cast<TzrSqlFacParm*>(f.get()) && !IsNumericType(f->GetFieldType())) Mismatch();
  // A lone factor keeps its own type, whatever it is, so a text or date column passes through.
  // Only with two or more factors must each of them be numeric, which the loop below checks from
  // the first factor on.
  TzrFieldType type = t.Factors[0]->GetFieldType();
  if (t.Factors.size() == 1) return type;
  bool divides = false, wide = false;
  for (size_t i = 0; i < t.Factors.size(); ++i) {
    const TzrFieldType b = i == 0 ? type : t.Factors[i]->GetFieldType();
    if (!IsNumericType(b)) Mismatch();
    if (i > 0) {
      type = CombineNumericTypes(type, b);
      divides = divides || t.Factors[i]->MulOp == 1;
    }
    // Both flags cover the whole term and do not depend on position: in a / b * c the result is a
    // fraction although the last operator multiplies. One Extended or Currency factor anywhere
    // widens the quotient to zrtExtended.
    wide = wide || b == zrtExtended || b == zrtCurrency;
  }
  // A quotient is a fraction: never typed as an integer.
  if (divides) return wide ? zrtExtended : zrtDouble;
  return type;
}

// AddOp is 0 for plus, 1 for minus and 2 for concatenation, and it is stored on the right-hand
// term. The first term has no operator of its own, so it is checked against that of the second;
// each later term is checked against its own. A lone term skips these checks and keeps its type.
TzrFieldType zrSqlExpressionType(TzrSqlSimpleExpression& e) {
  TzrFieldType type = e.Terms[0]->GetFieldType();
  if (e.Terms.size() == 1) return type;
  const int op2 = e.Terms[1]->AddOp;
  if (op2 == 0 && !IsAddableType(type)) Mismatch();
  if (op2 == 1 && !IsNumericType(type)) {
    if (!IsDateTimeType(type)) Mismatch();
    // The first term is a date here. Date minus date is a number of days, so the running type
    // turns to double before the loop, and a following "+ 1" then combines as numbers. This
    // matches zrSqlSubtract, which gives a Float for two dates.
    if (IsDateTimeType(e.Terms[1]->GetFieldType())) type = zrtDouble;
  }
  if (op2 == 2 && !IsStringType(type)) Mismatch();
  for (size_t i = 1; i < e.Terms.size(); ++i) {
    const TzrFieldType b = e.Terms[i]->GetFieldType();
    const int op = e.Terms[i]->AddOp;
    const bool ok = op == 0   ? IsAddableType(b) || b == zrtInterval
                    : op == 1 ? IsNumericType(b) || b == zrtDate || b == zrtTime || b == zrtDateTime || b == zrtInterval
                              : IsStringType(b);
    if (!ok) Mismatch();
    // Only numeric terms change the running type. Text, date and interval terms that passed the
    // check leave it as it stands, so the first term decides the type of a concatenation.
    if (IsNumericType(b)) type = CombineNumericTypes(type, b);
  }
  return type;
}

TzrFieldType zrSqlCombineFieldTypes(TzrFieldType sofar, TzrFieldType next) {
  // Row: the type so far; column: the type that meets it.
  static const uint8_t kTable[27][27] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {2, 2, 2, 4, 5, 9, 9, 9, 9, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 20, 22, 23, 24, 25, 26},
      {3, 3, 2, 4, 4, 5, 7, 7, 8, 9, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {4, 4, 2, 4, 4, 5, 8, 8, 8, 9, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {8, 8, 8, 8, 8, 9, 6, 7, 8, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {8, 8, 8, 8, 8, 9, 7, 7, 8, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {8, 8, 8, 8, 8, 9, 8, 8, 8, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 5, 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
      {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 12, 13, 14, 15, 17, 17, 15, 19, 20, 21, 22, 23, 24, 25, 26},
      {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 12, 13, 14, 17, 16, 17, 16, 19, 20, 21, 22, 23, 24, 25, 26},
      {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 12, 13, 14, 17, 17, 17, 17, 19, 20, 21, 22, 23, 24, 25, 26},
      {18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18},
      {19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 20, 21, 22, 19, 19, 19, 19},
      {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20},
      {21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21},
      {22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22},
      {23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 19, 20, 21, 22, 23, 24, 25, 23},
      {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 19, 20, 21, 24, 24, 25, 24},
      {25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 19, 20, 21, 22, 25, 25, 25},
      {5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
  };
  // The table is indexed by the numeric values of TzrFieldType, so renumbering or adding a type
  // means reworking rows and columns together. It is not symmetric: row 2, column 3 holds 4 while
  // row 3, column 2 holds 2. Callers must therefore combine types in a fixed order.
  const auto a = static_cast<unsigned>(sofar), b = static_cast<unsigned>(next);
  // The unsigned conversion turns a negative value into a huge one, so a single comparison keeps
  // both indexes inside the 27 by 27 table. A type outside it simply gives way to the newer one.
  if (a > 26 || b > 26) return next;
  return static_cast<TzrFieldType>(kTable[a][b]);
}

// --- Parameters --------------------------------------------------------------------------

TzrFieldType TzrSqlFacParm::GetFieldType() {
  // The type comes from the value the parameter holds at this moment, so binding another value can
  // change it. A parameter with no value is treated as Null, for which no type can be given, and
  // ends in the error below.
  const TzrSqlValue* p = Value();
  const TzrSqlVariant v = p ? TzrSqlVariant::FromParam(*p) : TzrSqlVariant::Null();
  switch (v.Kind) {
    case TzrSqlKind::Int16:
    case TzrSqlKind::Int32: return zrtInt32;
    case TzrSqlKind::Single: return zrtSingle;
    case TzrSqlKind::Double: return zrtDouble;
    case TzrSqlKind::Currency: return zrtCurrency;
    case TzrSqlKind::DateTime: return zrtDateTime;
    case TzrSqlKind::WideString: return zrtWideString;
    case TzrSqlKind::Boolean: return zrtBoolean;
    case TzrSqlKind::Int8: return zrtInt8;
    case TzrSqlKind::UInt8:
    case TzrSqlKind::Bytes: return zrtBlob;
    case TzrSqlKind::UInt16: return zrtWord16;
    // UInt32 widens to a 64-bit type because values above 2147483647 would not fit zrtInt32.
    case TzrSqlKind::UInt32:
    case TzrSqlKind::Int64: return zrtInt64;
    case TzrSqlKind::String: return zrtNullString;
    case TzrSqlKind::Null: break;
  }
  zrSqlStatementError("Unsupported parameter type:1");  // NULL is variant type 1
}

// --- Functions: types and coercion ----------------------------------------------------------

namespace {

// Whether a function result may stand where the context needs type t.
bool FunctionAccepts(TzrSqlSimpleFunc& fn, TzrFieldType t) {
  // Asked for first even where the result goes unused, because GetFieldType also coerces the
  // function's arguments. Moving this call into the branches that need r would skip that check for
  // the others.
  const TzrFieldType r = fn.GetFieldType();
  if (dynamic_cast<TzrSqlsfCharLen*>(&fn) || dynamic_cast<TzrSqlsfPosition*>(&fn)) return t == zrtInt32;
  if (dynamic_cast<TzrSqlsfChr*>(&fn)) return IsStringType(t);
  if (dynamic_cast<TzrSqlsfExtract*>(&fn)) return IsNumericType(t);
  if (dynamic_cast<TzrSqlsfCurrentDate*>(&fn) || dynamic_cast<TzrSqlsfCurrentTime*>(&fn) ||
      dynamic_cast<TzrSqlsfCurrentTimeStamp*>(&fn))
    return IsDateTimeType(t);
  if (dynamic_cast<TzrSqlsfLower*>(&fn) || dynamic_cast<TzrSqlsfUpper*>(&fn) ||
      dynamic_cast<TzrSqlsfSubString*>(&fn) || dynamic_cast<TzrSqlsfTrim*>(&fn) ||
      dynamic_cast<TzrSqlsfCurrentUser*>(&fn) || dynamic_cast<TzrSqlsfSessionUser*>(&fn))
    return IsTextType(t);
  // A cast is accepted when its type falls in the same family as the wanted one (text, date or
  // number), so a cast to one numeric type may stand where another is needed. Outside these
  // families the types must be equal.
  if (dynamic_cast<TzrSqlsfCast*>(&fn)) {
    if (IsTextType(t)) return IsTextType(r);
    if (IsDateTimeType(t)) return IsDateTimeType(r);
    if (IsNumericType(t)) return IsNumericType(r);
    return t == r;
  }
  // CASE and NULLIF are lenient for text and dates only; a numeric result must have exactly the
  // wanted type. COALESCE below also lets one integer type stand for another.
  if (dynamic_cast<TzrSqlsfCase*>(&fn) || dynamic_cast<TzrSqlsfNullIf*>(&fn)) {
    if (IsTextType(t)) return IsTextType(r);
    if (IsDateTimeType(t)) return IsDateTimeType(r);
    return t == r;
  }
  if (dynamic_cast<TzrSqlsfCoalesce*>(&fn)) {
    if (IsTextType(t)) return IsTextType(r);
    if (IsDateTimeType(t)) return IsDateTimeType(r);
    if (IsIntegerType(t)) return IsIntegerType(r);
    return t == r;
  }
  if (dynamic_cast<TzrSqlsfIdentity*>(&fn)) return t == zrtInt32 || t == zrtAutoInc;
  return t == r;  // the numeric functions and SYSTEM_ROW#: exactly their type
}

// Does nothing for a missing argument, so callers can pass optional slots, such as the length of
// SUBSTRING or the character of TRIM, without testing them.
void Coerce(TzrSqlSimpleExpression* e, TzrFieldType type) {
  if (e) e->CoerceTo(type);
}

}  // namespace

// Only checks: the function is not changed or converted, and an unsuitable type raises a mismatch
// error.
void TzrSqlSimpleFunc::CoerceTo(TzrFieldType type) {
  if (!FunctionAccepts(*this, type)) zrSqlTypeMismatch();
}

// Answers the result type and, on the way, coerces the arguments to the types the function needs,
// so a call can raise an error. The comma expressions do the coercion first and then yield the
// type on their right.
TzrFieldType TzrSqlSimpleFunc::GetFieldType() {
  auto* self = this;
  if (dynamic_cast<TzrSqlsfCharLen*>(self)) return Coerce(Arg(0), zrtShortString), zrtInt32;
  if (dynamic_cast<TzrSqlsfLower*>(self) || dynamic_cast<TzrSqlsfUpper*>(self))
    return Coerce(Arg(0), zrtShortString), zrtShortString;
  if (dynamic_cast<TzrSqlsfPosition*>(self)) {
    Coerce(Arg(0), zrtShortString);
    Coerce(Arg(1), zrtShortString);
    return zrtInt32;
  }
  if (dynamic_cast<TzrSqlsfSubString*>(self)) {
    Coerce(Arg(0), zrtShortString);
    Coerce(Arg(1), zrtInt32);
    Coerce(Arg(2), zrtInt32);
    return zrtShortString;
  }
  if (dynamic_cast<TzrSqlsfTrim*>(self)) {
    // Neither a character nor a source: refused when the statement binds.
    if (!Arg(0) && !Arg(1)) zrSqlStatementError("TRIM needs a source expression");
    Coerce(Arg(0), zrtShortString);
    Coerce(Arg(1), zrtShortString);
    return zrtShortString;
  }
  if (dynamic_cast<TzrSqlsfChr*>(self)) {
    // CHR is strict: its argument must be present and already of an integer type, as it is tested
    // here and not coerced.
    if (!Arg(0) || !IsIntegerType(Arg(0)->GetFieldType())) zrSqlTypeMismatch();
    return zrtChar;
  }
  if (dynamic_cast<TzrSqlsfExtract*>(self)) return Coerce(Arg(0), zrtDateTime), zrtInt32;
  if (dynamic_cast<TzrSqlsfCurrentDate*>(self)) return zrtDate;
  if (dynamic_cast<TzrSqlsfCurrentTime*>(self)) return zrtTime;
  if (dynamic_cast<TzrSqlsfCurrentTimeStamp*>(self)) return zrtDateTime;
  if (dynamic_cast<TzrSqlsfCurrentUser*>(self) || dynamic_cast<TzrSqlsfSessionUser*>(self)) return zrtShortString;
  if (auto* c = dynamic_cast<TzrSqlsfCase*>(self)) {
    // The type is gathered from left to right over the THEN results, with the ELSE result in
    // argument slot 0 coming last. The order counts because zrSqlCombineFieldTypes is not
    // symmetric. Clauses without a THEN result add nothing.
    TzrFieldType t = zrtBoolean;
    for (int i = 0; i < c->Clauses->Count(); ++i)
      if (auto* then = (*c->Clauses)[i]->ThenResult.get()) t = zrSqlCombineFieldTypes(t, then->GetFieldType());
    if (Arg(0)) t = zrSqlCombineFieldTypes(t, Arg(0)->GetFieldType());
    return t;
  }
  // Only the first argument gives the type; later arguments of COALESCE or NULLIF are not
  // consulted here.
  if (dynamic_cast<TzrSqlsfCoalesce*>(self) || dynamic_cast<TzrSqlsfNullIf*>(self))
    return Arg(0) ? Arg(0)->GetFieldType() : zrtBoolean;
  if (dynamic_cast<TzrSqlsfCeil*>(self) || dynamic_cast<TzrSqlsfFloor*>(self)) {
    const TzrFieldType a = Arg(0) ? Arg(0)->GetFieldType() : zrtDouble;
    return IsDateTimeType(a) ? a : zrtDouble;
  }
  if (dynamic_cast<TzrSqlsfIdentity*>(self) || dynamic_cast<TzrSqlsfSystemRow*>(self)) return zrtWord32;
  return zrtDouble;  // ABS, EXP, LOG, POWER, ROUND, RAND
}

// --- Evaluation -----------------------------------------------------------------------------

namespace {

void Negate(TzrSqlVariant& v) {
  if (v.IsNull()) return;
  if (v.IsInteger() || v.Kind == TzrSqlKind::Currency) {
    // The smallest 64-bit integer has no positive counterpart, and negating it would be undefined
    // in C++, so it is refused first. The same test covers Currency, whose scaled amount is held
    // in Int too.
    if (v.Int == INT64_MIN) zrSqlStatementError("Integer overflow");
    v.Int = -v.Int;
    if (v.IsInteger()) v.Kind = TzrSqlKind::Int64;  // -128 as Int8 stays representable
  } else if (v.IsFloat() || v.Kind == TzrSqlKind::DateTime) {
    v.Real = -v.Real;
  } else {
    v = TzrSqlVariant::Float(-v.AsDouble());  // a text must read as a number
  }
}

// Evaluates an optional argument. When the slot is empty nothing is computed and a
// default-constructed variant is returned.
TzrSqlVariant ArgValue(TzrSqlSimpleExpression* e, TzrSqlEvalContext& ctx) {
  TzrSqlVariant v;
  if (e) zrSqlComputeExpression(*e, ctx, v);
  return v;
}

// The block the node's statement belongs to; none for a detached node.
TzrSqlBlock* BlockOf(TzrSqlNode& n) {
  // The walk starts at the node itself and goes up through the owners, so the innermost enclosing
  // block is the one found.
  for (TzrSqlNode* p = &n; p; p = p->Owner())
    if (auto* b = dynamic_cast<TzrSqlBlock*>(p)) return b;
  return nullptr;
}


// Works from left to right and stops at the first Null, so factors after it are not evaluated:
// NULL * (1 / 0) is Null, while (1 / 0) * NULL raises the division error. Reordering the factors
// would change which statements fail.
void TermCompute(TzrSqlTerm& t, TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  zrSqlFactorValue(*t.Factors[0], ctx, value);
  for (size_t i = 1; i < t.Factors.size() && !value.IsNull(); ++i) {
    TzrSqlVariant v;
    zrSqlFactorValue(*t.Factors[i], ctx, v);
    if (v.IsNull()) {
      value = TzrSqlVariant::Null();
      return;
    }
    value = t.Factors[i]->MulOp == 1 ? zrSqlDivide(value, v) : zrSqlMultiply(value, v);
  }
}

void TermValue(TzrSqlTerm& t, TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  Folded(t, value, true, [&] { TermCompute(t, ctx, value); });
}

// The interval literal the term stands for; none otherwise.
TzrSqlLiteral* IntervalOf(TzrSqlTerm& t) {
  // Looks only at the first factor. ComputeTerms relies on this to spot an interval before it
  // would try to evaluate the term as an ordinary value.
  auto* lit = dynamic_cast<TzrSqlFacLit*>(t.Factors[0].get());
  return lit ? dynamic_cast<TzrSqlIntervalLiteral*>(lit->Operand.get()) : nullptr;
}

bool IsBytesValue(const TzrSqlVariant& v) { return v.Kind == TzrSqlKind::Bytes; }

}  // namespace

namespace {

std::atomic<uint64_t> gComputations{0};
std::atomic<uint64_t> gFunctionComputations{0};

// The test hooks' counts go up for every row a condition reads, so they go
// up without a locked add (which costs more than the rest of reading an
// integer column). Statements running at once on several threads may then
// miss a count between them; the hooks are read by one-thread tests.
void CountComputation(std::atomic<uint64_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace

// Decides once and remembers the answer, so the arguments and clauses must be complete before the
// first call; a later change to the tree would go unseen. A function is constant when its class is
// not on the list below and everything it reads is constant.
bool TzrSqlSimpleFunc::IsConstant() {
  if (Folding.Checked) return Folding.Constant;
  TzrSqlSimpleFunc* self = this;
  // Never folded: the clock and session (read per execution through the
  // block and the context), RAND, IDENTITY, SYSTEM_ROW#, COALESCE.
  bool c = !(dynamic_cast<TzrSqlsfRand*>(self) || dynamic_cast<TzrSqlsfIdentity*>(self) ||
             dynamic_cast<TzrSqlsfCoalesce*>(self) || dynamic_cast<TzrSqlsfCurrentDate*>(self) ||
             dynamic_cast<TzrSqlsfCurrentTime*>(self) || dynamic_cast<TzrSqlsfCurrentTimeStamp*>(self) ||
             dynamic_cast<TzrSqlsfCurrentUser*>(self) || dynamic_cast<TzrSqlsfSessionUser*>(self) ||
             dynamic_cast<TzrSqlsfSystemRow*>(self));
  // The WHEN clauses are not part of Args and need a walk of their own; the ELSE result is an
  // argument and is covered by the loop after this one. A missing condition makes the CASE
  // non-constant, a missing THEN result does not.
  if (auto* k = dynamic_cast<TzrSqlsfCase*>(self))
    for (int i = 0; i < k->Clauses->Count() && c; ++i) {
      TzrSqlWhenClause* w = (*k->Clauses)[i];
      c = w->Condition && w->Condition->IsConstant() && (!w->ThenResult || w->ThenResult->IsConstant());
    }
  for (auto& a : Args) c = c && (!a || a->IsConstant());
  Folding.Constant = c;
  Folding.Checked = true;
  return c;
}

uint64_t zrSqlExpressionComputations() { return gComputations.load(); }
uint64_t zrSqlFunctionComputations() { return gFunctionComputations.load(); }

bool TzrSqlSimpleExpression::IsConstant() {
  if (!Folding.Checked) {
    Folding.Constant = std::all_of(Terms.begin(), Terms.end(), [](auto& t) { return t->IsConstant(); });
    Folding.Checked = true;
  }
  return Folding.Constant;
}

namespace {


void ComputeTerms(TzrSqlSimpleExpression& e, TzrSqlEvalContext& ctx, TzrSqlVariant& value);
}

// Returns null for anything but one plain column. A column with a minus sign is turned down too,
// because callers read the column's value directly and would lose the sign that FactorCompute
// applies.
TzrSqlFieldRef* zrSqlLoneColumnRef(TzrSqlSimpleExpression& e) {
  TzrSqlFac* f = e.LoneFactor();
  if (!f || f->Negated || typeid(*f) != typeid(TzrSqlFacColumn)) return nullptr;
  return static_cast<TzrSqlFacColumn*>(f)->Ref();
}

// A false result means the integer was not obtained and value must not be used. The count goes up
// only on success, so a caller that falls back to zrSqlComputeExpression, which counts for itself,
// is not counted twice.
bool zrSqlLoneColumnInteger(TzrSqlFieldRef& ref, TzrSqlEvalContext& ctx, int64_t& value) {
  if (!ctx.IntegerFieldValue(ref, value)) return false;
  CountComputation(gComputations);
  return true;
}

// Adds one to the count that zrSqlExpressionComputations reports; it reads no column itself.
void zrSqlCountLoneColumnRead() { CountComputation(gComputations); }

// Both columns must succeed, otherwise nothing is counted and neither va nor vb may be used, even
// if the first was already filled. Success counts twice, the same as two separate column reads.
bool zrSqlLoneColumnIntegers(TzrSqlFieldRef& a, TzrSqlFieldRef& b, TzrSqlEvalContext& ctx, int64_t& va, int64_t& vb) {
  if (!ctx.IntegerFieldValue(a, va) || !ctx.IntegerFieldValue(b, vb)) return false;
  CountComputation(gComputations);
  CountComputation(gComputations);
  return true;
}

// Tries three routes in order: the bound column of a grouped table, a direct column read, and the
// general evaluation of terms with folding.
void zrSqlComputeExpression(TzrSqlSimpleExpression& e, TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  // A HAVING operand bound to the grouped table reads its column there.
  if (e.BoundColumn >= 0 && !e.IsConstant() && !e.IsLoneParameter()) {
    TzrSqlSELECT* select = e.GetSelect();
    if (!select) throw EzrSqlError("Internal error: bound expression outside a query");
    return ctx.GroupedColumnValue(*select, e.BoundColumn, value);
  }
  // A lone column reference (the commonest operand of a condition) reads
  // its column straight away: it is never constant, so nothing is kept.
  if (TzrSqlFieldRef* ref = zrSqlLoneColumnRef(e)) {
    CountComputation(gComputations);
    return ctx.FieldValue(*ref, value);
  }
  // While Binding is set the result is not stored, and IsConstant is not asked either. The count
  // sits inside the lambda, so answering a kept constant does not raise it.
  Folded(e, value, !e.Binding, [&] {
    CountComputation(gComputations);
    ComputeTerms(e, ctx, value);
  });
}

namespace {
void ComputeTerms(TzrSqlSimpleExpression& e, TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  // The first term is evaluated as a plain value and not tested for an interval, so an interval
  // literal can only be applied from the second term on. As in TermCompute, a Null ends the chain
  // and the remaining terms are not evaluated.
  TermValue(*e.Terms[0], ctx, value);
  for (size_t i = 1; i < e.Terms.size() && !value.IsNull(); ++i) {
    TzrSqlTerm& t = *e.Terms[i];
    if (TzrSqlLiteral* interval = IntervalOf(t)) {
      // The value so far must already be a date, and only plus or minus may apply an interval. A
      // Null date does not reach this test, because the loop condition has ended by then: NULL +
      // interval is Null and not a mismatch.
      if (t.AddOp == 2 || value.Kind != TzrSqlKind::DateTime) Mismatch();
      const double dt = value.Real;
      value = TzrSqlVariant::DateTime(t.AddOp == 0 ? interval->AddToDateTime(dt) : interval->SubtractFromDateTime(dt));
      continue;
    }
    TzrSqlVariant v;
    TermValue(t, ctx, v);
    if (v.IsNull()) {
      value = TzrSqlVariant::Null();
      return;
    }
    if (t.AddOp == 1) {
      value = zrSqlSubtract(value, v);
    } else if (t.AddOp == 2) {
      value = IsBytesValue(value) || IsBytesValue(v) ? zrSqlConcatBytes(value, v)
                                                     : TzrSqlVariant::String(value.AsString() + v.AsString());
    } else {
      // Byte arrays must be taken out before zrSqlAdd, which would count them as text and return a
      // String. With bytes on either side the result stays Bytes, for plus as for concatenation.
      value = IsBytesValue(value) || IsBytesValue(v) ? zrSqlConcatBytes(value, v) : zrSqlAdd(value, v);
    }
  }
}
}  // namespace

namespace {
void FactorCompute(TzrSqlFac& f, TzrSqlEvalContext& ctx, TzrSqlVariant& value);
}

// Reads the factor kinds that need no function, aggregate or subquery. It returns false with value
// untouched for the others, and it does not apply the minus sign: whoever calls it directly has to
// look at Negated, as FactorCompute does.
bool zrSqlSimpleFactorValue(TzrSqlFac& f, TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  // The factor classes are final: comparing the exact type is the cheap form
  // of the cast, and this runs for every factor of every row.
  const std::type_info& type = typeid(f);
  if (type == typeid(TzrSqlFacColumn)) {
    ctx.FieldValue(*static_cast<TzrSqlFacColumn&>(f).Ref(), value);
  } else if (type == typeid(TzrSqlFacLit)) {
    static_cast<TzrSqlLiteral*>(static_cast<TzrSqlFacLit&>(f).Operand.get())->GetValue(value);
  } else if (type == typeid(TzrSqlFacParm)) {
    const TzrSqlValue* p = static_cast<TzrSqlFacParm&>(f).Value();
    value = p ? TzrSqlVariant::FromParam(*p) : TzrSqlVariant::Null();
  } else if (type == typeid(TzrSqlFacCond)) {
    static_cast<TzrSqlCondExp*>(static_cast<TzrSqlFacCond&>(f).Operand.get())->GetValue(ctx, value);
  } else {
    return false;
  }
  return true;
}

// Folding wraps the whole of FactorCompute, so a kept constant already has its sign applied and
// must not be negated again.
void zrSqlFactorValue(TzrSqlFac& f, TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  Folded(f, value, true, [&] { FactorCompute(f, ctx, value); });
}

namespace {
void FactorCompute(TzrSqlFac& f, TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  // Cleared first so that a factor of a kind not handled below reads as Null and not as a leftover
  // of the previous row.
  value = TzrSqlVariant::Null();
  if (zrSqlSimpleFactorValue(f, ctx, value)) {
    // read directly
  } else if (auto* agg = ExactlyA<TzrSqlFacAgg>(&f)) {
    static_cast<TzrSqlAggregate*>(agg->Operand.get())->GetAggregateValue(value);
  } else if (auto* fn = ExactlyA<TzrSqlFacFunc>(&f)) {
    zrSqlFunctionValue(*fn->Func(), ctx, value);
  } else if (auto* sub = ExactlyA<TzrSqlFacSub>(&f)) {
    ctx.SubQueryScalar(*static_cast<TzrSqlSELECT*>(sub->Operand.get()), value);
  }
  // The sign is applied once, after whichever branch produced the value. Null stays Null, and text
  // must read as a number.
  if (f.Negated) Negate(value);
}
}  // namespace

// --- Scalar functions --------------------------------------------------------------------------

namespace {

// Maps byte by byte, so the length does not change. The step through unsigned char is needed
// because accented letters lie above 127 and would be negative where char is signed.
std::string CaseMap(std::string s, bool upper) {
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? zrSqlCp1252Upper(u) : zr::Cp1252Lower(u));
  }
  return s;
}

// Characters [start, start + count) of t by the copy rule (1-based).
std::string CopyText(const std::string& t, int64_t start, int64_t count) {
  // A start below 1 is moved to 1 without shortening the count: start -2 and count 3 on "abcdef"
  // give "abc". A start past the end or a count of zero or less gives an empty text. A count that
  // runs over is cut, so start 5 and count 10 give "ef".
  if (start < 1) start = 1;
  const auto len = static_cast<int64_t>(t.size());
  if (start > len || count <= 0) return std::string();
  count = std::min(count, len - start + 1);
  return t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count));
}

std::mt19937_64& RandomGenerator() {
  // Each thread has its own generator, seeded on first use, so draws need no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen;
}
std::atomic<uint64_t> gRandomDraws{0};

double Power(double a, double b) {
  // Narrowing to float loses digits on purpose of the operand rule: 16777217 becomes 16777216
  // before the power is taken.
  a = static_cast<float>(a);  // both operands at single precision
  b = static_cast<float>(b);
  // The order of these two tests makes 0 to the power 0 equal 1. Zero to a negative power passes
  // both and ends in an error further down.
  if (b == 0) return 1;
  if (a == 0 && b > 0) return 0;
  // Whole exponents go by repeated squaring, which also works for negative bases, where the
  // logarithm below would fail. For (-2)^3 the bits of 3 give r = -2, then x = 4, then r = -8. A
  // negative exponent takes the reciprocal at the end: 2^-2 computes 4 and returns 0.25.
  if (b == std::trunc(b) && std::fabs(b) <= 2147483647.0) {
    const auto n = static_cast<int64_t>(b);
    long double r = 1, x = a;
    for (uint64_t k = static_cast<uint64_t>(n < 0 ? -n : n); k; k >>= 1, x *= x)
      if (k & 1) r *= x;
    if (n < 0) {
      if (r == 0) zrSqlStatementError("Floating point division by zero");
      r = 1 / r;
    }
    return zrSqlCheckedFloat(static_cast<double>(r));
  }
  // A negative base with a fractional exponent has no real result, and its logarithm would be NaN,
  // so it is refused before the formula exp(b * ln a).
  if (a < 0) zrSqlStatementError("Invalid floating point operation");
  return zrSqlCheckedFloat(static_cast<double>(std::exp(static_cast<long double>(b) * std::log(static_cast<long double>(a)))));
}

}  // namespace

uint64_t zrSqlRandomDraws() { return gRandomDraws.load(); }

namespace {
void FunctionCompute(TzrSqlSimpleFunc& fn, TzrSqlEvalContext& ctx, TzrSqlVariant& value);
}

void zrSqlFunctionValue(TzrSqlSimpleFunc& fn, TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  // Function calls are counted only when they are really computed; a constant function that was
  // kept adds nothing on later rows.
  Folded(fn, value, true, [&] {
    CountComputation(gFunctionComputations);
    FunctionCompute(fn, ctx, value);
  });
}

namespace {
void FunctionCompute(TzrSqlSimpleFunc& fn, TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  // Null is the starting answer, so the branches below can simply return when an argument is Null.
  // Functions with a different rule for Null set the value themselves.
  value = TzrSqlVariant::Null();
  TzrSqlSimpleFunc* self = &fn;
  if (ExactlyA<TzrSqlsfCharLen>(self)) {
    const TzrSqlVariant a = ArgValue(fn.Arg(0), ctx);
    if (!a.IsNull()) value = TzrSqlVariant::Integer(static_cast<int64_t>(a.AsString().size()), TzrSqlKind::Int32);
  } else if (ExactlyA<TzrSqlsfLower>(self) || ExactlyA<TzrSqlsfUpper>(self)) {
    const TzrSqlVariant a = ArgValue(fn.Arg(0), ctx);
    if (!a.IsNull()) value = TzrSqlVariant::String(CaseMap(a.AsString(), ExactlyA<TzrSqlsfUpper>(self)));
  } else if (ExactlyA<TzrSqlsfPosition>(self)) {
    const TzrSqlVariant a = ArgValue(fn.Arg(0), ctx), b = ArgValue(fn.Arg(1), ctx);
    // POSITION answers 0 for a Null argument, unlike most functions here, which answer Null.
    if (a.IsNull() || b.IsNull()) return void(value = TzrSqlVariant::Integer(0, TzrSqlKind::UInt8));
    const std::string s = a.AsString(), t = b.AsString();
    const size_t at = s.empty() ? 0 : t.find(s);
    // Positions count from 1: 'b' in 'abc' gives 2, a text that does not occur gives 0, and an
    // empty search text gives 1.
    const int64_t pos = s.empty() ? 1 : at == std::string::npos ? 0 : static_cast<int64_t>(at) + 1;
    value = TzrSqlVariant::Integer(pos, TzrSqlKind::Int32);
  } else if (ExactlyA<TzrSqlsfSubString>(self)) {
    const TzrSqlVariant s = ArgValue(fn.Arg(0), ctx);
    if (s.IsNull()) return;
    const std::string t = s.AsString();
    // Only a Null source makes SUBSTRING Null. A Null start or length reaches ToInt32 and raises a
    // conversion error.
    const int32_t start = ToInt32(ArgValue(fn.Arg(1), ctx));
    // Without a length the size of the whole text is used, and CopyText cuts it: "hello" from 3
    // asks for 5 characters, has 3 left and gives "llo".
    const int64_t count = fn.Arg(2) ? ToInt32(ArgValue(fn.Arg(2), ctx)) : static_cast<int64_t>(t.size());
    value = TzrSqlVariant::String(CopyText(t, start, count));
  } else if (auto* trim = ExactlyA<TzrSqlsfTrim>(self)) {
    // Slot 0 the character, slot 1 the source; without FROM the parser puts
    // the lone expression in the source slot.
    std::string text;
    char ch = ' ';
    bool hasChar = true;
    if (fn.Arg(0)) {
      const TzrSqlVariant c = ArgValue(fn.Arg(0), ctx);
      if (c.IsNull()) return;
      const std::string cs = c.AsString();
      hasChar = !cs.empty();  // an empty character trims nothing
      // Only the first character of the given text is used for trimming.
      if (hasChar) ch = cs[0];
      const TzrSqlVariant v = ArgValue(fn.Arg(1), ctx);
      // With a trim character given, a Null source leaves text empty, so the result is an empty
      // string. In the branch without a character a Null source makes the result Null.
      if (!v.IsNull()) text = v.AsString();
    } else {
      const TzrSqlVariant v = ArgValue(fn.Arg(1), ctx);
      if (v.IsNull()) return;
      text = v.AsString();
    }
    if (hasChar) {
      size_t b = 0, e = text.size();
      // TrimSide 1 trims the front only, 2 the end only, and other values both. With side 1,
      // trimming x from "xxaxx" moves b to 2 and gives "axx". The b < e and e > b guards stop the
      // scans when the text consists of nothing but the trim character.
      if (trim->TrimSide != 2)
        while (b < e && text[b] == ch) ++b;
      if (trim->TrimSide != 1)
        while (e > b && text[e - 1] == ch) --e;
      text = text.substr(b, e - b);
    }
    value = TzrSqlVariant::String(text);
  } else if (ExactlyA<TzrSqlsfChr>(self)) {
    const TzrSqlVariant a = ArgValue(fn.Arg(0), ctx);
    // Only the low 8 bits select the character, so 321 gives the same as 65, which is 'A'.
    if (!a.IsNull()) value = TzrSqlVariant::String(std::string(1, static_cast<char>(ToInt32(a) & 0xFF)));
  } else if (auto* ex = ExactlyA<TzrSqlsfExtract>(self)) {
    const TzrSqlVariant a = ArgValue(fn.Arg(0), ctx);
    if (a.IsNull()) return;
    const double dt = zrSqlCheckedFloat(a.AsDouble());
    int64_t part = 0;
    // Parts 1 to 3 are year, month and day; 4 is the hour, 5 the minute, and anything higher the
    // second.
    if (ex->Part <= 3) {
      int64_t y;
      int m, d;
      zrSqlDecodeDate(dt, y, m, d);
      part = ex->Part == 1 ? y : ex->Part == 2 ? m : d;
    } else {
      // The time of day is the distance from zero of the fraction, so -1.25 is 6 o'clock just like
      // 1.25. Rounding to milliseconds can reach a full day just before midnight, and the
      // remainder turns that into 0 so the hour cannot become 24. For 2.75 this gives 64800000 ms,
      // or hour 18.
      const int64_t ms = std::llround(std::fabs(dt - std::trunc(dt)) * 86400000.0) % 86400000;
      const int64_t secs = ms / 1000;
      part = ex->Part == 4 ? secs / 3600 : ex->Part == 5 ? secs / 60 % 60 : secs % 60;
    }
    value = TzrSqlVariant::Integer(part, TzrSqlKind::UInt16);
  } else if (ExactlyA<TzrSqlsfCurrentDate>(self) || ExactlyA<TzrSqlsfCurrentTime>(self) ||
             ExactlyA<TzrSqlsfCurrentTimeStamp>(self)) {
    TzrSqlBlock* b = BlockOf(fn);
    // The clock belongs to the statement's block, so a function node with no block among its
    // owners cannot answer the date or time.
    if (!b) zrSqlStatementError("The statement has no clock");
    value = TzrSqlVariant::DateTime(ExactlyA<TzrSqlsfCurrentDate>(self)   ? b->CurrentDate()
                                    : ExactlyA<TzrSqlsfCurrentTime>(self) ? b->CurrentTime()
                                                                               : b->CurrentDateTime());
  } else if (ExactlyA<TzrSqlsfCurrentUser>(self) || ExactlyA<TzrSqlsfSessionUser>(self)) {
    value = TzrSqlVariant::String(ctx.SessionUserName());
  } else if (auto* c = ExactlyA<TzrSqlsfCase>(self)) {
    for (int i = 0; i < c->Clauses->Count(); ++i) {
      TzrSqlWhenClause* w = (*c->Clauses)[i];
      // Only True selects a clause; an unknown condition is passed over like a false one.
      // Conditions and results after the first match are not evaluated, so errors in them do not
      // surface.
      if (w->Condition->Evaluate(ctx) == TzrSqlTruth::True) {
        value = ArgValue(w->ThenResult.get(), ctx);
        return;
      }
    }
    value = ArgValue(fn.Arg(0), ctx);
  } else if (ExactlyA<TzrSqlsfCoalesce>(self)) {
    // Stops at the first argument that is not Null and leaves the later ones unevaluated. If all
    // are Null the result is Null.
    for (size_t i = 0; i < fn.Args.size() && value.IsNull(); ++i) value = ArgValue(fn.Arg(i), ctx);
  } else if (ExactlyA<TzrSqlsfNullIf>(self)) {
    const TzrSqlVariant v = ArgValue(fn.Arg(0), ctx), w = ArgValue(fn.Arg(1), ctx);
    // Two Nulls count as the same, one Null as different. Text equals only text, so '1' and 1
    // differ, and all other pairs are compared as doubles. When the two are the same, value keeps
    // the Null set at the start.
    const bool same = v.IsNull() || w.IsNull() ? v.IsNull() && w.IsNull()
                      : IsTextValue(v) && IsTextValue(w) ? v.AsString() == w.AsString()
                      : IsTextValue(v) != IsTextValue(w) ? false
                                                         : v.AsDouble() == w.AsDouble();
    if (!same) value = v;
  } else if (auto* cast = ExactlyA<TzrSqlsfCast>(self)) {
    value = zrSqlCast(ArgValue(fn.Arg(0), ctx), cast->TargetType, cast->TargetSize);
  } else if (ExactlyA<TzrSqlsfPower>(self)) {
    const TzrSqlVariant a = ArgValue(fn.Arg(0), ctx);
    if (a.IsNull()) return;
    // The exponent is evaluated only when the base is not Null.
    const TzrSqlVariant b = ArgValue(fn.Arg(1), ctx);
    if (b.IsNull()) return;
    value = TzrSqlVariant::Float(Power(a.AsDouble(), b.AsDouble()));
  } else if (ExactlyA<TzrSqlsfRand>(self)) {
    gRandomDraws.fetch_add(1);
    // The draw is at least 0 and below 1.
    value = TzrSqlVariant::Float(std::uniform_real_distribution<double>(0.0, 1.0)(RandomGenerator()));
  } else if (ExactlyA<TzrSqlsfIdentity>(self)) {
    ctx.LastIdentity(value);
  } else if (ExactlyA<TzrSqlsfSystemRow>(self)) {
    ctx.SystemRowNumber(value);
  } else {
    // ABS, CEIL, FLOOR, EXP, LOG and ROUND share this branch: one argument, Null in gives Null
    // out, and the number is checked once before the particular function is applied.
    const TzrSqlVariant a = ArgValue(fn.Arg(0), ctx);
    if (a.IsNull()) return;
    const double x = zrSqlCheckedFloat(a.AsDouble());
    if (ExactlyA<TzrSqlsfAbs>(self)) {
      value = TzrSqlVariant::Float(std::fabs(x));
    } else if (ExactlyA<TzrSqlsfCeil>(self) || ExactlyA<TzrSqlsfFloor>(self)) {
      const double r = ExactlyA<TzrSqlsfCeil>(self) ? std::ceil(x) : std::floor(x);
      // A date is rounded to a whole day and stays a date. It must return before the 32-bit range
      // check, which holds for plain numbers only.
      if (a.Kind == TzrSqlKind::DateTime) return void(value = TzrSqlVariant::DateTime(r));
      if (std::isnan(r) || r < -2147483648.0 || r > 2147483647.0) zrSqlStatementError("Integer overflow");
      value = TzrSqlVariant::Integer(static_cast<int64_t>(r), TzrSqlKind::Int32);
    } else if (ExactlyA<TzrSqlsfExp>(self)) {
      value = TzrSqlVariant::Float(zrSqlCheckedFloat(std::exp(x)));
    } else if (ExactlyA<TzrSqlsfLog>(self)) {
      // Zero and negative arguments are refused before std::log, which would return minus infinity
      // or NaN for them.
      if (x == 0) zrSqlStatementError("Floating point division by zero");
      if (x < 0) zrSqlStatementError("Invalid floating point operation");
      value = TzrSqlVariant::Float(std::log(x));
    } else if (ExactlyA<TzrSqlsfRound>(self)) {
      const double r = zrSqlRoundHalfEven(x);
      value = TzrSqlVariant::Float(r == 0 ? 0.0 : r);  // -0.5 rounds to 0, not -0
    }
  }
}
}  // namespace

// --- CAST ------------------------------------------------------------------------------------------

namespace {

// General floating text: up to 15 significant digits, shortest form.
std::string FloatText(double x) {
  char buf[64];
  // Fifteen digits hide the noise of binary fractions: 0.1 + 0.2 prints as 0.3. The output does
  // not depend on the locale.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  const size_t e = s.find('e');
  if (e != std::string::npos) {  // 1e+20 -> 1E20, 1e-05 -> 1E-5
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    const bool neg = exp[0] == '-';
    exp = exp.substr(1);
    // Leading zeros of the exponent are removed, so "05" becomes "5". The std::min keeps at least
    // one digit in case there are only zeros.
    exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

// dd/mm/yyyy, then hh:nn:ss unless midnight.
std::string DateTimeText(double dt) {
  int64_t y;
  int m, d;
  zrSqlDecodeDate(dt, y, m, d);
  char buf[80];
  const int64_t ms = std::llround(std::fabs(dt - std::trunc(dt)) * 86400000.0) % 86400000;
  const int64_t s = ms / 1000;
  // Midnight is judged by the milliseconds, not the printed seconds: half a second past midnight
  // still prints 00:00:00 after the date.
  if (ms == 0)
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04lld", d, m, static_cast<long long>(y));
  else
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04lld %02d:%02d:%02d", d, m, static_cast<long long>(y),
                  static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return buf;
}

double TextToDateTime(const std::string& s) {
  // The forms are tried from the fullest to the shortest, and the first one that accepts the text
  // decides how it is read.
  if (IsValidTimestampText(s)) return TimestampTextToDateTime(s);
  if (IsValidDateText(s)) return DateTextToDateTime(s);
  if (IsValidTimeText(s)) return TimeTextToDateTime(s);
  throw EzrSqlError("'" + s + "' is not a valid date and time");
}

bool IsText(const TzrSqlVariant& v) { return v.Kind == TzrSqlKind::String || v.Kind == TzrSqlKind::WideString; }

// Keeps the sign of x, so -1.25 gives -0.25.
double Frac(double x) { return x - std::trunc(x); }

}  // namespace

// Null is returned unchanged for every target. size matters for the text targets only. InvalidCast
// does not return, which is why the cases that end with it do not run on into the next one.
TzrSqlVariant zrSqlCast(const TzrSqlVariant& v, TzrFieldType target, int32_t size) {
  if (v.IsNull()) return v;
  const TzrSqlKind k = v.Kind;
  switch (target) {
    case zrtBoolean:
      if (k == TzrSqlKind::Boolean) return v;
      if (v.IsInteger() || v.Kind == TzrSqlKind::Currency) return TzrSqlVariant::Boolean(v.Int != 0);
      if (v.IsFloat()) return TzrSqlVariant::Boolean(v.Real != 0);
      InvalidCast();
    case zrtByte:
    case zrtWord16:
    case zrtWord32:
    case zrtInt8:
    case zrtInt16:
    case zrtInt32:
    case zrtInt64:
    case zrtAutoInc:
    case zrtRecRev: {
      int64_t n;
      if (v.IsInteger() || k == TzrSqlKind::Boolean) {
        n = v.Int;
      } else if (k == TzrSqlKind::Currency) {
        // Currency holds its amount times 10000 in Int, so it is scaled back before rounding:
        // 25000 stands for 2.5 and becomes 2.
        n = zrSqlFloatToInt64(zrSqlRoundHalfEven(static_cast<double>(v.Int) / 10000.0));
      } else if (v.IsFloat()) {
        n = zrSqlFloatToInt64(zrSqlRoundHalfEven(v.Real));
      } else if (IsText(v)) {
        // Text goes through ToInt32 whatever integer type is wanted, so it must be a whole number
        // within the 32-bit range.
        n = ToInt32(TzrSqlVariant::String(v.AsString()));
      } else {
        InvalidCast();
      }
      // Narrow targets take the low bits of n and raise no overflow error: 300 cast to a byte
      // gives 44, and 200 cast to Int8 gives -56.
      const auto u = static_cast<uint64_t>(n);
      switch (target) {
        case zrtByte: return TzrSqlVariant::Integer(static_cast<uint8_t>(u), TzrSqlKind::UInt8);
        case zrtWord16: return TzrSqlVariant::Integer(static_cast<uint16_t>(u), TzrSqlKind::UInt16);
        case zrtWord32: return TzrSqlVariant::Float(static_cast<double>(n));
        case zrtInt8: return TzrSqlVariant::Integer(static_cast<int8_t>(u), TzrSqlKind::Int8);
        case zrtInt16: return TzrSqlVariant::Integer(static_cast<int16_t>(u), TzrSqlKind::Int16);
        case zrtInt64: return TzrSqlVariant::Integer(n);
        default: return TzrSqlVariant::Integer(static_cast<int32_t>(u), TzrSqlKind::Int32);
      }
    }
    case zrtSingle:
    case zrtDouble:
    case zrtExtended:
    case zrtCurrency: {
      double x;
      // Byte arrays are refused before AsDouble is asked to read them as a number.
      if (k == TzrSqlKind::Bytes) InvalidCast();
      x = zrSqlCheckedFloat(v.AsDouble());  // numbers, DateTime, Boolean, text
      if (target == zrtSingle) {
        // Checked before the conversion, since casting a double beyond the range of float is
        // undefined in C++.
        if (std::fabs(x) > std::numeric_limits<float>::max()) zrSqlStatementError("Floating point overflow");
        return TzrSqlVariant::Float(static_cast<float>(x));
      }
      if (target == zrtCurrency) {
        // Rounds to four decimals, ties to even: 1.23456 becomes 12345.6, then 12346, which stands
        // for 1.2346. An amount too large for the scaled 64-bit integer is caught by
        // zrSqlFloatToInt64.
        const double scaled = zrSqlRoundHalfEven(x * 10000.0);
        return TzrSqlVariant::Currency(zrSqlFloatToInt64(scaled));
      }
      return TzrSqlVariant::Float(x);
    }
    case zrtDate:
      // The kind of the result follows the source: a Double gives a DateTime, a DateTime its whole
      // day number as an integer, and text a Float. In each case the time of day is dropped by
      // truncating toward zero.
      if (k == TzrSqlKind::Double) return TzrSqlVariant::DateTime(std::trunc(v.Real));
      if (k == TzrSqlKind::DateTime) return TzrSqlVariant::Integer(zrSqlFloatToInt64(std::trunc(v.Real)));
      if (IsText(v)) return TzrSqlVariant::Float(std::trunc(TextToDateTime(v.AsString())));
      InvalidCast();
    case zrtTime:
      // Keeps only the fraction of the day, so 2.75 becomes 0.75.
      if (k == TzrSqlKind::Double || k == TzrSqlKind::DateTime) return TzrSqlVariant::DateTime(Frac(v.Real));
      if (IsText(v)) return TzrSqlVariant::Float(Frac(TextToDateTime(v.AsString())));
      InvalidCast();
    case zrtDateTime:
      if (k == TzrSqlKind::Double || k == TzrSqlKind::DateTime) return TzrSqlVariant::DateTime(v.Real);
      if (IsText(v)) return TzrSqlVariant::DateTime(TextToDateTime(v.AsString()));
      InvalidCast();
    case zrtChar:
    case zrtWideChar:
    case zrtShortString:
    case zrtNullString:
    case zrtWideString: {
      std::string t;
      if (v.IsInteger()) t = std::to_string(v.Int);
      else if (v.IsFloat()) t = FloatText(v.Real);
      else if (k == TzrSqlKind::Currency) t = FloatText(static_cast<double>(v.Int) / 10000.0);
      else if (k == TzrSqlKind::DateTime) t = DateTimeText(v.Real);
      else if (IsText(v)) t = v.AsString();
      else if (k == TzrSqlKind::Boolean) t = v.Int ? "TRUE" : "FALSE";
      else InvalidCast();
      // The text is cut to size bytes and not padded when shorter: 12345 cast with size 3 gives
      // "123". A size of zero or less gives an empty text.
      if (size < 0) size = 0;
      if (t.size() > static_cast<size_t>(size)) t.resize(static_cast<size_t>(size));
      return TzrSqlVariant::String(t);
    }
    default: InvalidCast();  // intervals and BLOBs
  }
}
