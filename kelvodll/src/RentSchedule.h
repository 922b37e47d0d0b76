// Monthly rent schedules of one tenant, derived from its rent projection
// (PRentInfo): the passing rent month by month, the same series with every
// ERV-linked stretch replaced by the ERV grown at each review, the
// upward-only pass over it, and the month masks of reviews and lettings in
// which the DCF charges review and reletting costs.
//
// Series are PFloatArray values of monthly amounts (annual / 12), element 0
// being the given start month (a month index). Masks are vectors of flags,
// element i standing for valuation month + i.
//
// PRent is the tenant rent schedule that engine slot 5 hands to the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KelvoDLL.h"
#include "ResultArrays.h"

class PRentInfo;
class PDefaultsInterface;

// A new series (caller owns it) of n months from startMonth: the passing rent
// of each month. Steps 0 to 9 only; a step dated before the start lands on
// month 0 (a later one overwriting an earlier). The series may come out
// longer than n when a step is dated beyond it.
std::unique_ptr<PCashflowArray> MonthlyRent(const PRentInfo& info, int32_t startMonth, int n);

// Rewrites the ERV-linked stretches of s with the geared ERV grown to each
// review, sets the length of s to n and applies UpwardOnlySmooth. Nothing at
// all happens for a tenant without a review frequency.
void MonthlyERV(const PRentInfo& info, PFloatArray& s, int32_t startMonth, int n, PDefaultsInterface* options);

// With the option UpwardsOnlyRentalGrowth on: a month's rent never falls
// below the month before, unless a step with a written amount starts in it.
void UpwardOnlySmooth(const PRentInfo& info, PFloatArray& s, int32_t startMonth, PDefaultsInterface* options);

// Review months (every 12 x frequency months from the rent review date, the
// cycle restarting once at a "relet" step's relet date) and letting months
// (the first letting and the relet or lease expiry), as offsets from the
// rent info's valuation month; the mask gets the length of the series.
void ReviewMonths(const PRentInfo& info, size_t n, std::vector<char>& mask);
void LettingMonths(const PRentInfo& info, size_t n, std::vector<char>& mask);

// MonthlyRent followed by MonthlyERV: the series the DCF and the schedules use.
std::unique_ptr<PCashflowArray> TenantMonthlySeries(const PRentInfo& info, int32_t startMonth, int n,
                                                    PDefaultsInterface* options);

// TenantMonthlySeries of a projection, derived once and kept with it for
// the next call with the same start, length and upward-only option (the
// only option the series read). Valid until the next call on the same
// projection or its end.
const PCashflowArray& KeptMonthlySeries(const PRentInfo& info, int32_t startMonth, int n,
                                        PDefaultsInterface* options);

// The rent schedule of one tenant (engine slot 5). It owns its rent
// projection and monthly series and does not follow later edits of the
// tenant. Texts point into one buffer, valid until the next text call.
class PRent final : public PRentInterface {
 public:
  // info: the schedule's own rent projection (taken over). previousReview:
  // a PDate or 0.
  PRent(std::unique_ptr<PRentInfo, void (*)(PRentInfo*)> info, std::unique_ptr<PCashflowArray> monthly,
        int32_t startMonth, int32_t previousReview);
  ~PRent();

  const char* GetProfileDate(int i) override;
  double GetProfileAmount(int i) override;
  const char* GetMonthText(int i) override;
  double GetMonthRent(int i) override;
  double GetMonthERV(int i) override;
  int GetPreviousReviewDate() override { return m_previousReview; }
  int GetMonthCount() override;
  void Release() override { delete this; }

 private:
  std::string m_text;
  std::unique_ptr<PRentInfo, void (*)(PRentInfo*)> m_info;
  std::unique_ptr<PCashflowArray> m_monthly;
  int32_t m_startMonth;      // month index of month 0
  int32_t m_previousReview;  // PDate, 0 when the tenant has no review cycle
};
