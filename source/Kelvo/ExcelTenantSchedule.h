// The two Excel tenant schedules, written into a TExcelGrid from a
// valuation's TScheduleData while a progress window counts the tenants:
//
//   TExcelTenantSchedule   the older 19-column schedule with rent shares,
//                          over-renting and ERV-weighted average terms;
//   TExcelTenantSchedule2  the schedule of accommodation, tenancies and
//                          market rents, 16 columns with areas in sqm and
//                          sqft and rents per sqm and per sqft.
//
// Render returns true when the sheet is complete and false when the user
// pressed Cancel (the tenant loop stops at once; the totals are still
// written). Only the totals' sums are formulas; every other cell is a typed
// text, number or date. Not thread-safe.

#ifndef KELVO_EXCELTENANTSCHEDULE_H
#define KELVO_EXCELTENANTSCHEDULE_H

#include "ScheduleData.h"

class TExcelGrid;

// Per-tenant and total figures of the newer schedule.
struct TTenantMetrics {
  double current = 0, erv = 0, leaseTerm = 0, totalAreaSqm = 0, totalAreaSqft = 0;
  double rentPerSqm = 0, rentPerSqft = 0, ervPerSqm = 0, ervPerSqft = 0;  // 0 when the tenant has no area
  double sumTotalArea = 0, sumTotalAreaSqm = 0, sumTotalAreaSqft = 0;     // over all tenants

  void SumTenants(const TScheduleData& data);
  void LoadTenant(const TScheduleTenant& tenant);
};

class TExcelTenantSchedule final {
 public:
  TExcelTenantSchedule(const TScheduleData& data, TExcelGrid& grid, IScheduleProgress& progress)
      : m_data(data), m_grid(grid), m_progress(progress) {}
  bool Render();

 private:
  const TScheduleData& m_data;
  TExcelGrid& m_grid;
  IScheduleProgress& m_progress;
};

class TExcelTenantSchedule2 final {
 public:
  TExcelTenantSchedule2(const TScheduleData& data, TExcelGrid& grid, IScheduleProgress& progress)
      : m_data(data), m_grid(grid), m_progress(progress) {}
  bool Render();

  // Rows of the last rendering: title T, header H, first data F, last data L.
  int TitleRow() const { return m_titleRow; }
  int HeaderRow() const { return m_headerRow; }
  int FirstDataRow() const { return m_firstRow; }
  int LastDataRow() const { return m_lastRow; }

 private:
  void WritePropertyLines();
  void WriteHeadings();
  void WriteTenantRow(const TScheduleTenant& tenant);
  void WriteTotals(int row);
  void DrawColumnLines();
  void WriteTitle();

  const TScheduleData& m_data;
  TExcelGrid& m_grid;
  IScheduleProgress& m_progress;
  TTenantMetrics m_metrics;
  int m_row = 1, m_titleRow = 1, m_headerRow = 3, m_firstRow = 5, m_lastRow = 4;
};

#endif  // KELVO_EXCELTENANTSCHEDULE_H
