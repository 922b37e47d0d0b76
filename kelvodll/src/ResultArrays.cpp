/*
 * Writes that grow a monthly array on demand, and the folding of a monthly series into single stub
 * months followed by fixed-length period sums.
 */
#include "ResultArrays.h"

#include "DCF.h"

void PFloatArray::SetAt(size_t index, double value) {
  if (index >= m_values.size()) m_values.resize(index + 1, 0.0);
  m_values[index] = value;
}

void PFloatArray::FillRange(size_t start, int64_t count, double value) {
  if (count <= 0) return;
  const size_t end = start + static_cast<size_t>(count);
  if (end >= m_values.size()) m_values.resize(end, 0.0);
  for (size_t i = start; i < end; ++i) m_values[i] = value;
}

PCashflowArray* PCashflowArray::SumIntoPeriods(PFloats& monthly, int32_t startMonth, int pointCount, int periodMonths,
                                               int quarterMonth) {
  const int n = monthly.GetCount();
  const int P = periodMonths == 0 ? 12 : periodMonths;
  // Only a first guess at the length, since stub months and a partial last period need more; a
  // negative P would turn into a huge size_t.
  auto* result = new PCashflowArray(P > 0 ? static_cast<size_t>(n / P) : 0);
  std::vector<double>& out = result->Values();
  const int stub = quarterMonth == 0 ? 0 : QuarterStubMonths(startMonth, quarterMonth);
  int j = 0;
  for (; j < stub && j < n; ++j) {
    if (static_cast<size_t>(j) >= out.size()) out.resize(static_cast<size_t>(j) + 1, 0.0);
    out[static_cast<size_t>(j)] = monthly.GetValue(j);
  }
  // A period of less than one month (a negative length from a damaged
  // layout) sums one month at a time.
  const int step = P > 0 ? P : 1;
  // j carries on after the stub slots. With 27 months, stub 2 and P 12, slots 0 and 1 hold single
  // months, slot 2 sums months 2 to 13, slot 3 months 14 to 25, and slot 4 month 26 alone.
  for (int i = stub; i < n; i += step, ++j) {
    double sum = 0.0;
    for (int k = i; k < i + step && k < n; ++k) sum += monthly.GetValue(k);
    if (static_cast<size_t>(j) >= out.size()) out.resize(static_cast<size_t>(j) + 1, 0.0);
    out[static_cast<size_t>(j)] = sum;
  }
  // Sums past pointCount are dropped here, not merged into the last period.
  out.resize(pointCount > 0 ? static_cast<size_t>(pointCount) : 0, 0.0);
  return result;
}
