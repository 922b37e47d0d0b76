/*
 * Fills a temporary Tenant record, has the engine work out a rent schedule from it and copies the
 * figures into plain lists, which stay valid after the engine's object is released.
 */
#include "RentPreview.h"

#include <memory>

#include "Kelvo.h"
#include "TreeForm.h"

TRentPreview TRentPreview::Build(TKelvo& kelvo, const std::function<void(PDataSet*)>& fill,
                                 int years, bool projected) {
  PDataSet* table = kelvo.TenantTable();
  TRentPreview out;
  TTableStateGuard guard(table);  // discards the pending record on every path
  table->Insert();
  fill(table);
  table->UpdateRecord();
  auto release = [](PRentInterface* r) {
    if (r) r->Release();
  };
  // Declared after the guard and so destroyed before it: the schedule is released while the
  // pending record it was worked out from still exists.
  std::unique_ptr<PRentInterface, decltype(release)> schedule(kelvo.RentProfile(years, projected),
                                                              release);
  if (!schedule) return out;
  for (int i = 0; i < kSteps; ++i) {
    out.stepDates << FromEngineText(schedule->GetProfileDate(i));
    out.stepAmounts.push_back(schedule->GetProfileAmount(i));
  }
  const int n = schedule->GetMonthCount();
  out.monthRent.reserve(n);
  out.monthERV.reserve(n);
  for (int i = 0; i < n; ++i) {
    out.months << FromEngineText(schedule->GetMonthText(i));
    out.monthRent.push_back(schedule->GetMonthRent(i));
    out.monthERV.push_back(schedule->GetMonthERV(i));
  }
  out.previousReviewDate = schedule->GetPreviousReviewDate();
  return out;
}
