// Consolidation (PCons): the cash flows of several valuations added up over
// one grid of periods, with the net present value and the internal rate of
// return of the sum. The program lays out the periods (SetPeriods), writes
// one value per period from each valuation's DCF points and asks for the
// NPV, the present values and the IRR.
//
//   present value of period i = value i * (1 + r)^-t,  t = (date i - date 0) / 12
//
// Every engine object owns one PCons; its three arrays belong to it and are
// never released by callers. Not thread-safe.
#pragma once

#include "KelvoDLL.h"
#include "ResultArrays.h"

class PCons final : public PConsInterface {
 public:
  explicit PCons(PDefaultsInterface* options) : m_options(options) {}

  PInts* GetDates() override { return &m_dates; }
  PFloats* GetValues() override { return &m_values; }
  PFloats* GetPresentValues() override { return &m_presentValues; }
  // rate: annual fraction. Stores every present value; returns their sum.
  double NPV(double rate) override;
  // Percent; 0 when the allowed range holds none (see IRRFound).
  double IRR() override;
  // startDate: yyyymmdd. Periods as the DCF lays them out from the start
  // month, without its defaults (period months 0 or 1: every month its own
  // period), plus one date for the exit period when the start lies on the
  // quarter pattern. A horizon outside 1 to kMaxHorizonMonths months (or
  // beyond the last month index) gives no dates. Values that remain are
  // kept; new ones are 0.
  void SetPeriods(int startDate, int years, int periodMonths, int quarterMonth, int extraMonths) override;

  // Whether the last IRR found a rate (false before any IRR).
  bool IRRFound() const { return m_irrFound; }

 private:
  PIntArray m_dates;             // month indexes
  PCashflowArray m_values;       // written by the caller
  PCashflowArray m_presentValues;
  PDefaultsInterface* m_options;  // not owned
  bool m_irrFound = false;
};
