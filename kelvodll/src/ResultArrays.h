// Result arrays handed to the program: arrays of doubles (PFloatArray behind
// PFloats, and PCashflowArray, the kind every engine slot hands out) and of
// integers (PIntArray behind PInts), and the rule that sums a monthly series
// into the DCF's reporting periods.
//
// Ownership: an array returned by engine slots 6 and 7 belongs to the caller,
// who frees it through Release; arrays held by the consolidation or a
// void-cost section belong to their owner and are never released by callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvoDLL.h"

class PFloatArray : public PFloats {
 public:
  PFloatArray() = default;
  explicit PFloatArray(size_t count) : m_values(count, 0.0) {}
  PFloatArray(const PFloatArray&) = delete;
  PFloatArray& operator=(const PFloatArray&) = delete;
  virtual ~PFloatArray() = default;

  int GetCount() override { return static_cast<int>(m_values.size()); }
  double GetValue(int i) override { return m_values[static_cast<size_t>(i)]; }
  void SetValue(int i, double value) override { m_values[static_cast<size_t>(i)] = value; }
  const char* GetName() override { return m_name.c_str(); }
  void Release() override { delete this; }

  // Growing operations of the monthly series: both extend the array with
  // zeros when needed. SetAt makes the length at least index + 1;
  // FillRange does nothing for count <= 0, else makes the length at least
  // start + count and sets those count values.
  void SetAt(size_t index, double value);
  void FillRange(size_t start, int64_t count, double value);

  void SetName(std::string name) { m_name = std::move(name); }
  std::vector<double>& Values() { return m_values; }
  const std::vector<double>& Values() const { return m_values; }
  size_t Size() const { return m_values.size(); }
  double& operator[](size_t i) { return m_values[i]; }
  double operator[](size_t i) const { return m_values[i]; }

 private:
  std::vector<double> m_values;
  std::string m_name;  // empty unless set (a void-cost item: its tenant's Name)
};

// The array kind of every slot that hands one out; no operations of its own
// beyond the period summing.
class PCashflowArray final : public PFloatArray {
 public:
  using PFloatArray::PFloatArray;

  // A new array (caller owns it) holding the monthly values summed into the
  // DCF's periods: the first QuarterStubMonths(startMonth, quarterMonth)
  // months stay single (none when quarterMonth is 0), then groups of
  // periodMonths months (12 when 0); the result is cut or padded with zeros
  // to exactly pointCount values. Value j then lines up with DCF point j.
  static PCashflowArray* SumIntoPeriods(PFloats& monthly, int32_t startMonth, int pointCount, int periodMonths,
                                        int quarterMonth);
};

class PIntArray final : public PInts {
 public:
  int GetCount() override { return static_cast<int>(m_values.size()); }
  int GetValue(int i) override { return m_values[static_cast<size_t>(i)]; }
  void Release() override { delete this; }

  std::vector<int32_t>& Values() { return m_values; }

 private:
  std::vector<int32_t> m_values;
};
