#include "RentSchedule.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "PDate.h"
#include "Projection.h"
#include "Records.h"
#include "Strtools.h"

namespace {

constexpr double kScheduleMonthly = 0.083333333333333333;  // 1/12: annual to monthly

bool IsERVLinked(const PRentInfo& info, int i) { return info.HasText(i, PRentInfo::kERVAmount); }

// The month index of a step's date (0 for none).
int32_t StepMonth(const PRentInfo& info, int i) { return info.StepDate(i) > 0 ? ToMonth(info.StepDate(i)) : 0; }

// Fills [start, start + count) of e, clipped to [0, limit).
void FillClipped(std::span<double> e, int64_t start, int64_t count, double value, int64_t limit) {
  int64_t end = start + count;
  if (start < 0) start = 0;
  if (end > limit) end = limit;
  for (int64_t m = start; m < end; ++m) e[static_cast<size_t>(m)] = value;
}

}  // namespace

std::unique_ptr<PCashflowArray> MonthlyRent(const PRentInfo& info, int32_t a, int n) {
  // Each step marks the month of its date (an offset from a; a step before a,
  // or step 0 without a date, marks offset 0) with its monthly amount, a
  // later step overwriting an earlier one on the same month. Every month then
  // takes the amount of the last mark at or before it (0 before the first):
  // one fill per stretch between marks.
  struct Mark {
    int64_t offset;
    double amount;  // monthly
  };
  Mark marks[PRentInfo::kUserSteps];
  int count = 0;
  size_t size = static_cast<size_t>(std::max(n, 0));
  for (int i = 0; i < PRentInfo::kUserSteps; ++i) {
    const int32_t date = info.StepDate(i);
    if (date <= 0 && i != 0) continue;
    int64_t offset = date > 0 ? static_cast<int64_t>(ToMonth(date)) - a : 0;
    if (offset < 0) offset = 0;
    marks[count++] = {offset, info.StepAmount(i) * kScheduleMonthly};
    size = std::max(size, static_cast<size_t>(offset) + 1);
  }
  // Stable: of marks on one month the last in step order is the one that counts.
  std::stable_sort(marks, marks + count, [](const Mark& x, const Mark& y) { return x.offset < y.offset; });
  auto s = std::make_unique<PCashflowArray>();
  std::vector<double>& v = s->Values();
  v.reserve(size);
  v.insert(v.end(), count > 0 ? static_cast<size_t>(marks[0].offset) : size, 0.0);  // before the first mark
  for (int k = 0; k < count; ++k) {
    if (k + 1 < count && marks[k + 1].offset == marks[k].offset) continue;  // overwritten
    const size_t to = k + 1 < count ? static_cast<size_t>(marks[k + 1].offset) : size;
    v.insert(v.end(), to - v.size(), marks[k].amount);
  }
  return s;
}

void MonthlyERV(const PRentInfo& info, PFloatArray& s, int32_t a, int n, PDefaultsInterface* options) {
  const int frequency = info.GetFrequency();
  if (frequency == 0) return;
  const int64_t P = 12LL * frequency;
  const int64_t limit = std::max(n, 0);
  const double x = info.GearedERV();
  const int64_t bound = n / 12 + 1;  // u runs while u <= n div 12 + 1
  const int32_t reviewMonth = ToMonth(info.GetReviewDate());

  // 1. First review offset at or after the start month.
  int64_t r = static_cast<int64_t>(reviewMonth) - a;
  if (r < 0 && P > 0) r += ((-r + P - 1) / P) * P;

  // 2. The ERV series: the geared ERV until the first review, then the ERV
  //    grown to each review for one cycle. Months at or beyond n are never
  //    read, so the series is kept to n months.
  //    (Every month of e is written below: [0, r) first, then the cycles
  //    from r, P > 0 months each, until n; so e starts unset.)
  const std::unique_ptr<double[]> eStore = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(limit));
  const std::span<double> e(eStore.get(), static_cast<size_t>(limit));
  FillClipped(e, 0, r, x * kScheduleMonthly, limit);
  if (P > 0) {
    PRentInfo::Grower grown(info, x);  // the review months ascend
    for (int64_t u = 0; u <= bound && 12 * u + r < limit; u += frequency)
      FillClipped(e, 12 * u + r, P, grown.At(static_cast<int>(a + r + 12 * u)) * kScheduleMonthly, limit);
  }

  // 3. A relet after the review restarts the cycle at the relet month.
  const int32_t R = ToMonth(info.GetReletDate());
  if (R > reviewMonth && P > 0) {
    PRentInfo::Grower grown(info, x);  // the months after the relet ascend
    for (int64_t u = 0; u <= bound; u += frequency) {
      const int64_t start = 12 * u + R - a;
      if (start >= limit) break;
      FillClipped(e, start, P, grown.At(static_cast<int>(R + 12 * u)) * kScheduleMonthly, limit);
    }
  }

  // 4. A "break" or "breakthrough" step: the ERV grown to the month in which
  //    it first exceeds the current rent, from that month to the next review.
  bool hasBreak = false;
  for (int i = 0; i < PRentInfo::kUserSteps && !hasBreak; ++i) hasBreak = info.HasText(i, PRentInfo::kBreakDate);
  if (hasBreak) {
    const int32_t B = ToMonth(info.BreakThroughDate(x, info.Current()));
    const double v = info.GrowERV(x, B) * kScheduleMonthly;
    int64_t j = static_cast<int64_t>(B) - a;
    if (j >= 0) {
      int64_t review = r;
      while (P > 0 && review < j) review += P;
      const int64_t end = std::min({review, 12 * bound, limit});
      for (; j < end; ++j) e[static_cast<size_t>(j)] = v;
    }
  }

  // 5. Copy the ERV-linked stretches of the steps into the series.
  std::vector<double>& sv = s.Values();
  int64_t open = -1;
  for (int i = 0; i < PRentInfo::kUserSteps; ++i) {
    if (info.StepDate(i) <= 0) continue;
    int64_t offset = static_cast<int64_t>(StepMonth(info, i)) - a;
    if (offset < 0) offset = 0;
    if (IsERVLinked(info, i)) {
      if (open < 0) open = offset;
    } else if (open >= 0) {
      for (int64_t m = open; m < offset && m < static_cast<int64_t>(sv.size()) && m < limit; ++m)
        sv[static_cast<size_t>(m)] = e[static_cast<size_t>(m)];
      open = -1;
    }
  }
  if (open >= 0) {
    if (sv.size() < static_cast<size_t>(limit)) sv.resize(static_cast<size_t>(limit), 0.0);
    for (int64_t m = open; m < limit; ++m) sv[static_cast<size_t>(m)] = e[static_cast<size_t>(m)];
  }

  // 6. Exactly n months, then the upward-only pass.
  sv.resize(static_cast<size_t>(limit), 0.0);
  UpwardOnlySmooth(info, s, a, options);
}

void UpwardOnlySmooth(const PRentInfo& info, PFloatArray& s, int32_t a, PDefaultsInterface* options) {
  if (!options || !options->GetUpwardsOnlyRentalGrowth()) return;
  // Offsets of the months in which a step with a written amount starts,
  // ascending; the rent may fall there.
  int64_t fixed[PRentInfo::kUserSteps + 1];
  int count = 0;
  for (int i = 0; i < PRentInfo::kUserSteps; ++i)
    if (info.StepDate(i) > 0 && !IsERVLinked(info, i)) fixed[count++] = static_cast<int64_t>(StepMonth(info, i)) - a;
  for (int i = 1; i < count; ++i)  // insertion sort of at most ten
    for (int j = i; j > 0 && fixed[j - 1] > fixed[j]; --j) std::swap(fixed[j - 1], fixed[j]);
  std::vector<double>& v = s.Values();
  const int64_t size = static_cast<int64_t>(v.size());
  fixed[count] = size;  // the end, as the last stretch's bound
  // Stretch by stretch between fixed months. Invariant: run is the (already
  // raised) value of month m - 1; a month below it is raised to it. (A month
  // equal to the one before stays as it is either way.)
  double* x = v.data();
  double run = size > 0 ? x[0] : 0.0;
  int64_t m = 1;
  for (int k = 0; k <= count; ++k) {
    const int64_t end = std::min(fixed[k], size);
    for (; m < end; ++m) {
      if (run > x[m]) x[m] = run;
      else run = x[m];
    }
    if (m == fixed[k] && m < size) run = x[m++];  // a fixed month is not raised
  }
}

void ReviewMonths(const PRentInfo& info, size_t n, std::vector<char>& mask) {
  mask.assign(n, 0);
  const int64_t P = 12LL * info.GetFrequency();
  if (P <= 0) return;
  const int64_t v = ToMonth(info.ValuationDate());
  int64_t i;
  if (info.RentReviewDate() != 0) i = ToMonth(info.RentReviewDate()) - v;
  else if (info.GetReletDate() != 0) i = ToMonth(info.GetReletDate()) - v;
  else return;
  const int64_t count = static_cast<int64_t>(n);
  if (i >= count) return;
  int64_t relet = -1;
  bool hasRelet = false;
  if (info.GetReletDate() != 0 && info.FindStepText(PRentInfo::kReletDate) >= 0) {
    relet = ToMonth(info.GetReletDate()) - v;
    hasRelet = relet > i && relet < count;
  }
  bool jumped = false;
  while (i < count) {
    if (hasRelet && !jumped && i >= relet) {
      jumped = true;  // the cycle restarts at the relet, which is no review
      i = relet + P;
      continue;
    }
    if (i >= 0 && !(hasRelet && i == relet)) mask[static_cast<size_t>(i)] = 1;
    i += P;
  }
}

void LettingMonths(const PRentInfo& info, size_t n, std::vector<char>& mask) {
  mask.assign(n, 0);
  const int64_t v = ToMonth(info.ValuationDate());
  auto mark = [&](int64_t offset) {
    if (offset >= 0 && offset < static_cast<int64_t>(n)) mask[static_cast<size_t>(offset)] = 1;
  };
  const int64_t review = info.RentReviewDate() != 0 ? ToMonth(info.RentReviewDate()) : 0;
  if (info.Current() == 0 && review > v) {
    mark(review - v);
  } else {
    const int64_t first = StepMonth(info, 0);
    if (first >= v) mark(first - v);
  }
  if (info.FindStepText(PRentInfo::kReletDate) >= 0 && info.GetReletDate() != 0)
    mark(ToMonth(info.GetReletDate()) - v);
  else if (info.LeaseExpiryDate() != 0)
    mark(ToMonth(info.LeaseExpiryDate()) - v);
}

std::unique_ptr<PCashflowArray> TenantMonthlySeries(const PRentInfo& info, int32_t startMonth, int n,
                                                    PDefaultsInterface* options) {
  std::unique_ptr<PCashflowArray> s = MonthlyRent(info, startMonth, n);
  MonthlyERV(info, *s, startMonth, n, options);
  return s;
}

const PCashflowArray& KeptMonthlySeries(const PRentInfo& info, int32_t startMonth, int n,
                                        PDefaultsInterface* options) {
  const bool upwardOnly = options && options->GetUpwardsOnlyRentalGrowth();
  for (const PRentInfo::KeptSeries& k : info.m_kept)
    if (k.months == n && k.start == startMonth && k.upwardOnly == upwardOnly) return *k.series;
  PRentInfo::KeptSeries& k = info.m_kept[info.m_keptNext];
  info.m_keptNext ^= 1;
  k.months = -1;  // unkept until the series is whole
  k.series = TenantMonthlySeries(info, startMonth, n, options);
  k.start = startMonth;
  k.upwardOnly = upwardOnly;
  k.months = n;
  return *k.series;
}

// ---------------------------------------------------------------------------

PRent::PRent(std::unique_ptr<PRentInfo, void (*)(PRentInfo*)> info, std::unique_ptr<PCashflowArray> monthly,
             int32_t startMonth, int32_t previousReview)
    : m_info(std::move(info)), m_monthly(std::move(monthly)), m_startMonth(startMonth),
      m_previousReview(previousReview) {}

PRent::~PRent() = default;

const char* PRent::GetProfileDate(int i) {
  m_text.clear();
  if (i >= 0 && i < PRentInfo::kSlots && m_info->StepDate(i) > 0) m_text = DateText(YearMonth(m_info->StepDate(i)));
  return m_text.c_str();
}

double PRent::GetProfileAmount(int i) {
  return i >= 0 && i < PRentInfo::kSlots ? m_info->StepAmount(i) : 0.0;
}

const char* PRent::GetMonthText(int i) {
  m_text = DateText(FromMonth(m_startMonth + i));
  return m_text.c_str();
}

double PRent::GetMonthRent(int i) {
  KELVO_ASSERT(m_monthly != nullptr);
  return (*m_monthly)[static_cast<size_t>(i)];
}

double PRent::GetMonthERV(int i) { return m_info->GrowERV(m_info->GearedERV(), m_startMonth + i); }

int PRent::GetMonthCount() {
  KELVO_ASSERT(m_monthly != nullptr);
  return m_monthly->GetCount();
}
