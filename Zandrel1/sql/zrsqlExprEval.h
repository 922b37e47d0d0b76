// zrsqlExprEval: what an SQL statement computes. Arithmetic over terms and
// factors with NULL propagation, the type rules of expressions, the scalar
// functions, CAST, CASE, COALESCE and NULLIF.
//
// Every floating-point failure (a zero divisor, 0 / 0, LOG of zero or less,
// POWER of a negative base to a fraction, overflow) and every integer result
// that does not fit its width ends the statement with an EzrSqlError; no
// infinity or NaN ever becomes a value.
//
// Stateless apart from RAND's generator (one per thread).
#pragma once

#include <cstdint>
#include <string>

#include "zrsqlNodes.h"
#include "zrsqlValues.h"

// The value of the expression in the current row of the context.
void zrSqlComputeExpression(TzrSqlSimpleExpression& e, TzrSqlEvalContext& ctx, TzrSqlVariant& value);
// The column reference an expression stands for when it is one column
// without a sign; none for any other expression.
TzrSqlFieldRef* zrSqlLoneColumnRef(TzrSqlSimpleExpression& e);
void zrSqlFactorValue(TzrSqlFac& f, TzrSqlEvalContext& ctx, TzrSqlVariant& value);
// The value of a literal, column, parameter or parenthesized condition factor,
// before its sign; false (value untouched) for any other factor.
bool zrSqlSimpleFactorValue(TzrSqlFac& f, TzrSqlEvalContext& ctx, TzrSqlVariant& value);
void zrSqlFunctionValue(TzrSqlSimpleFunc& fn, TzrSqlEvalContext& ctx, TzrSqlVariant& value);

// Type rules: "Operator/operand mismatch" (wrapped) when operands do not fit.
TzrFieldType zrSqlTermType(TzrSqlTerm& t);
TzrFieldType zrSqlExpressionType(TzrSqlSimpleExpression& e);

// The type where two column types meet (VALUES, UNION, CASE); not symmetric.
TzrFieldType zrSqlCombineFieldTypes(TzrFieldType sofar, TzrFieldType next);

// Value arithmetic. Integers stay 64-bit integers (an overflow is an error);
// anything else computes in double. A DateTime plus or minus a number moves
// by days, a DateTime minus a DateTime is a number of days; two texts added
// are concatenated. Division is always a floating quotient.
TzrSqlVariant zrSqlAdd(const TzrSqlVariant& a, const TzrSqlVariant& b);
TzrSqlVariant zrSqlSubtract(const TzrSqlVariant& a, const TzrSqlVariant& b);
TzrSqlVariant zrSqlMultiply(const TzrSqlVariant& a, const TzrSqlVariant& b);
TzrSqlVariant zrSqlDivide(const TzrSqlVariant& a, const TzrSqlVariant& b);
// The bytes of both sides (a byte array as is, anything else as its text).
TzrSqlVariant zrSqlConcatBytes(const TzrSqlVariant& a, const TzrSqlVariant& b);

// CAST of a non-NULL or NULL value to the type; size is the length of a
// string target.
TzrSqlVariant zrSqlCast(const TzrSqlVariant& v, TzrFieldType target, int32_t size);

// Round to the nearest integer, a half to the even neighbour.
double zrSqlRoundHalfEven(double x);
// x as a 64-bit integer; "Integer overflow" (wrapped) for NaN or out of range.
int64_t zrSqlFloatToInt64(double x);
// A double result; the floating-point errors for NaN and infinities.
double zrSqlCheckedFloat(double x);

// The integer value of ref, the lone column of an operand not bound to a
// grouped table, read from its row without making a value and counted as
// the operand's computation: false (nothing counted) when the column is not
// a non-NULL integer.
bool zrSqlLoneColumnInteger(TzrSqlFieldRef& ref, TzrSqlEvalContext& ctx, int64_t& value);
// The same for the two operands of a comparison: both read and counted, or
// neither counted (false) when either is not a non-NULL integer.
bool zrSqlLoneColumnIntegers(TzrSqlFieldRef& a, TzrSqlFieldRef& b, TzrSqlEvalContext& ctx, int64_t& va, int64_t& vb);

// Counts one lone column read from its row as zrSqlLoneColumnInteger counts it
// (for a caller that read the column's bytes itself).
void zrSqlCountLoneColumnRead();

// Test hook: how many times an expression was computed (not answered from
// its kept constant value).
uint64_t zrSqlExpressionComputations();
// Test hook: how many times a scalar function was computed (not answered
// from its kept constant value).
uint64_t zrSqlFunctionComputations();
// Test hook: how many times RAND drew a number in this process.
uint64_t zrSqlRandomDraws();
