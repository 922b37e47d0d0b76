// Counting of aggregates over the rows of one group.
#include "zrsqlNodes.h"

// The first value sets minimum, maximum and sum; later ones are compared or added. After 5, 3 and
// 8 the counter holds 3, 8 and 16 with a count of 3. A value that is not numeric counts but adds
// nothing to the sum.
void TAggCounter::Add(const TzrSqlVariant& v) {
  if (count_ == 0) {
    min_ = v;
    max_ = v;
    sum_ = v.IsNumeric() ? v.AsDouble() : 0;
  } else {
    if (zrSqlCompareGeneral(v, min_) < 0) min_ = v;
    if (zrSqlCompareGeneral(v, max_) > 0) max_ = v;
    if (v.IsNumeric()) sum_ += v.AsDouble();
  }
  count_ += 1;
}

int32_t TzrSqlAggregate::GetSize() { return Argument ? Argument->GetSize() : 0; }

// Kind is 0 for the count, 1 minimum, 2 maximum, 3 sum and 4 average. The order of the tests
// matters: Extended wins for each kind, and currency is kept except by the count.
TzrFieldType TzrSqlAggregate::GetFieldType() {
  if (!Argument) return zrtDouble;
  const TzrFieldType t = Argument->GetFieldType();
  if (t == zrtExtended) return zrtExtended;
  if (t == zrtCurrency) return Kind == 0 ? zrtDouble : zrtCurrency;
  // SUM of integers and floats is computed as a Double, and typed so.
  if (Kind == 3 && (IsIntegerType(t) || t == zrtSingle || t == zrtDouble)) return zrtDouble;
  if (Kind == 1 || Kind == 2 || Kind == 3) return t;
  return zrtDouble;
}

bool TzrSqlAggregate::CheckArgumentType(TzrFieldType type) const {
  return (Kind != 3 && Kind != 4) || IsByteToCurrencyType(type);
}

void TzrSqlAggregate::CheckArgument() {
  if (Argument && !CheckArgumentType(Argument->GetFieldType()))
    zrSqlStatementError(std::string("The ") + zrSqlAggregateName(Kind) + " aggregate function requires a numeric field.");
}

void TzrSqlAggregate::MarkAggregated(TzrSqlSELECT& select) { select.HasAggregates = true; }

void TzrSqlAggregate::RequireNumeric(TzrFieldType type) {
  if (!IsByteToCurrencyType(type)) zrSqlTypeMismatch();
}

// Minimum and maximum return a value of the argument, so a type that is not numeric is passed on
// to it; otherwise the target must be numeric.
void TzrSqlAggregate::CoerceTo(TzrFieldType type) {
  if ((Kind == 1 || Kind == 2) && Argument && !IsByteToCurrencyType(type)) return Argument->CoerceTo(type);
  RequireNumeric(type);
}

void TzrSqlAggregate::StartCounting(TzrSqlAggregateSource* source) {
  counter_ = std::make_unique<TAggCounter>();
  source_ = source;
}

void TzrSqlAggregate::ResetCounter() {
  if (counter_) counter_->Reset();
}

// Without a source each row counts; with one, NULL is skipped for each kind. Sum and average need
// no ordering and go straight to the sum.
void TzrSqlAggregate::Accumulate() {
  if (!counter_) return;
  static const TzrSqlVariant none;
  const TzrSqlVariant& v = source_ ? source_->CurrentValue() : none;
  if (Kind == 0) {
    if (!source_ || !v.IsNull()) counter_->AddToSum(TzrSqlVariant::Integer(1));
    return;
  }
  if (!source_ || v.IsNull()) return;
  if (Kind == 3 || Kind == 4) counter_->AddToSum(v);
  else counter_->Add(v);
}

void TzrSqlAggregate::GetAggregateValue(TzrSqlVariant& value) const {
  // Before StartCounting and after StopCounting there is no counter, and the value is the integer
  // 0.
  if (!counter_) {
    value = TzrSqlVariant::Integer(0);
    return;
  }
  switch (Kind) {
    case 0: value = TzrSqlVariant::Float(counter_->Count()); break;
    case 1: value = counter_->Minimum(); break;
    case 2: value = counter_->Maximum(); break;
    case 3: value = counter_->Sum(); break;
    default: value = counter_->Average(); break;
  }
}

void TzrSqlAggregate::StopCounting() {
  counter_.reset();
  source_ = nullptr;
}

std::string TzrSqlAggregate::GetColumnTitle() const {
  return std::string(zrSqlAggregateName(Kind)) + "(" + (Distinct ? "DISTINCT " : "") +
         (Argument ? Argument->ColumnTitle(false) : std::string("*")) + ")";
}

bool TzrSqlAggregate::DependsOnTable(const std::string& table) {
  return Argument && zrSqlReferencesTable(*Argument, table);
}
