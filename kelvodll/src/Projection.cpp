/*
 * Turns the rent steps typed for a tenant into dated amounts and, when a projection is on,
 * rewrites them so that the rent at the projected date comes first. The constructor copies the
 * record's texts and figures and picks the growth rates; ParseSteps then resolves the steps in
 * order, because a step's date can depend on the amount before it. RentInfos runs this for each
 * tenant through PrepareRentInfo, which sets the valuation date first, as growth is measured from
 * it. Finished projections are kept, two per tenant, and reused while the fields and settings they
 * were built from compare equal.
 */
#include "Projection.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "PDate.h"
#include "ResultArrays.h"
#include "Records.h"
#include "Strtools.h"
#include "ValuationData.h"

namespace {

bool EqualNoCase(const char* a, const char* b) { return Strtools::Stricmp(a, b) == 0; }

// The whole text must be one of the words; a text such as erv+100 does not match.
bool IsERVText(const char* text) {
  return EqualNoCase(text, "erv") || EqualNoCase(text, "projerv") || EqualNoCase(text, "ervn");
}

// Copies at most `max` characters of a fixed-size text field into out.
void CopyText(char* out, size_t outSize, const char* in, size_t max) {
  size_t n = 0;
  // The source field may fill its whole width without a terminator, so the copy is bounded by max
  // as well as by the room in out, and out is terminated in either case.
  while (n < max && n + 1 < outSize && in[n]) {
    out[n] = in[n];
    ++n;
  }
  out[n] = 0;
}

// A date text as the step resolution reads it: at most 63 characters, blanks
// removed at both ends, cut at the first "$".
void PrepareDateText(char (&buf)[64], const char* text) {
  CopyText(buf, sizeof buf, text, 63);
  Strtools::TrimRight(buf);
  Strtools::TrimLeft(buf);
  // The "$" starts a marker such as $C, which ClassifyTexts reads from the uncut text. Left in,
  // its characters would count as separators in ParseDate: 15/03/2005$C would have four and read
  // as 0.
  if (char* dollar = std::strchr(buf, '$')) *dollar = 0;
}

}  // namespace

// The bytes of a Tenant record that the constructor reads, and GearedERV,
// which it writes, as [begin, end) offsets: a kept projection is reused only
// while these are unchanged (PValuationData::RentInfos). A field the
// constructor comes to read goes into this table too.
constexpr std::pair<size_t, size_t> kTenantFieldsRead[] = {
    {ten::TotERV, ten::TotERV + 8},
    {ten::LeaseStartDate, ten::LeaseStartDate + 4},
    {ten::Date(0), ten::Amount(ten::kSteps - 1) + ten::AmountSize},  // the ten date and amount texts
    {ten::GrowthRate, ten::CurrentRent + 8},  // GrowthRate, Frequency, LeaseExpiryDate, RentReviewDate, CurrentRent
    {ten::Gearing, ten::Gearing + 8},
    {ten::Overrented, ten::Overrented + 2},
    {ten::GearedERV, ten::GearedERV + 8},
    {ten::ReletDate, ten::BreakDate + 4},
};

PRentInfo::PRentInfo(const PValuationData& data, PDataRecord& tenant) {
  for (int i = 0; i < kUserSteps; ++i) {
    CopyText(m_dateText[i], sizeof m_dateText[i], tenant.Data() + ten::Date(i), ten::DateSize - 1);
    CopyText(m_amountText[i], sizeof m_amountText[i], tenant.Data() + ten::Amount(i), ten::AmountSize - 1);
  }
  for (int i = 0; i < kUserSteps; ++i) ClassifyTexts(i);
  m_current = tenant.Double(ten::CurrentRent);
  m_totERV = tenant.Double(ten::TotERV);
  m_gearing = tenant.Double(ten::Gearing);
  m_leaseStart = tenant.Long(ten::LeaseStartDate);
  m_reviewDate = tenant.Long(ten::RentReviewDate);
  m_leaseExpiry = tenant.Long(ten::LeaseExpiryDate);
  m_reletDate = tenant.Long(ten::ReletDate);
  m_breakDate = tenant.Long(ten::BreakDate);
  // A negative frequency (a damaged or foreign file) has no review cycle:
  // taken as 0, no reviews, so no review walk runs backwards.
  m_frequency = tenant.Short(ten::Frequency) > 0 ? tenant.Short(ten::Frequency) : 0;
  m_overrented = tenant.Short(ten::Overrented) != 0;
  // The const_cast is needed because the getter is not const; nothing is changed through it.
  // Without options the upward-only rule applies, and RentInfoInputs uses the same default.
  const PDefaultsInterface* options = data.Options();
  m_upwardOnly = options ? const_cast<PDefaultsInterface*>(options)->GetUpwardsOnlyRentalGrowth() : true;

  // Names that an amount text may use, ended by a null row. The rows hold the addresses of this
  // object's members, so EvaluateExpression sees their values at the time of the call, and the
  // object has to stay where it was built.
  table[0] = {"current", &m_current, symDouble};
  table[1] = {"erv", &m_gearederv, symDouble};
  table[2] = {"projerv", &m_projerv, symDouble};
  table[3] = {nullptr, nullptr, symNone};

  RecomputeGearedERV();
  m_projerv = m_gearederv;
  // This write changes a field listed in kTenantFieldsRead, so the snapshot for reuse is taken
  // only after the constructor has run.
  tenant.SetDouble(ten::GearedERV, m_gearederv);

  const PDataRecord* property = data.PropertyRecord();
  const int method = property ? property->Short(prop::GrowthMethod) : 0;
  if (method == 1) {
    data.GrowthAverages(m_growth);
  } else {
    // GrowthMethod 2 takes the tenant's rate; 0, and any value a damaged
    // file may hold, the property's single growth rate.
    const double g = method == 2 ? tenant.Double(ten::GrowthRate)
                                 : (property ? property->Double(prop::SingleGrowthRate) : 0.0);
    for (double& r : m_growth) r = g;
  }
  tenant.m_pRentInfo = this;
}

void PRentInfo::CheckTable() const {
  // A copied object would carry rows that still point into the original; these checks tie the
  // table to this object's own members.
  KELVO_ASSERT(table[0].slPtr == (void*)&m_current);
  KELVO_ASSERT(table[1].slPtr == (void*)&m_gearederv);
  KELVO_ASSERT(table[2].slPtr == (void*)&m_projerv);
  KELVO_ASSERT(table[0].slType == symDouble);
  KELVO_ASSERT(table[1].slType == symDouble);
  KELVO_ASSERT(table[2].slType == symDouble);
  KELVO_ASSERT(table[3].slPtr == NULL);
}

// Returns the first slot whose uncut date text is the keyword, ignoring case, or -1. Slots beyond
// the typed steps are searched too.
int PRentInfo::FindStepDate(const char* keyword) const {
  for (int i = 0; i < kSlots; ++i)
    if (EqualNoCase(m_dateText[i], keyword)) return i;
  return -1;
}

// x grown from the valuation date to month m: whole years at their own rates,
// the part year at the next year's rate.
double PRentInfo::GrowERV(double x, int month) const { return Grower(*this, x).At(month); }

double PRentInfo::KeptGrowERV(double x, int month) const {
  // A cache of one result. Amounts are compared by their bytes, so a NaN can also match itself.
  // The result holds for the rates, frequency and valuation date in force when it was computed.
  if (!m_grownKept || month != m_grownMonth || std::memcmp(&x, &m_grownAmount, sizeof x) != 0) {
    m_grown = GrowERV(x, month);
    m_grownAmount = x;
    m_grownMonth = month;
    m_grownKept = true;
  }
  return m_grown;
}

const int32_t* PRentInfo::StepsFrom() const {
  if (!m_stepsFromKept) {
    int32_t months[kUserSteps];
    // An undated step after the first counts as infinitely late, so it cannot become the minimum
    // below; step 0 without a date counts as month 0.
    for (int k = 0; k < kUserSteps; ++k) months[k] = k > 0 && m_stepDate[k] <= 0 ? INT32_MAX : ToMonth(m_stepDate[k]);
    m_stepsFrom[kUserSteps - 1] = months[kUserSteps - 1];
    // Running minimum from the end: entry k is the earliest month among steps k and later. Months
    // 10, 30, 20 give 10, 20, 20, so a search for steps up to month 15 can stop at k = 1.
    for (int k = kUserSteps - 2; k >= 0; --k) m_stepsFrom[k] = std::min(months[k], m_stepsFrom[k + 1]);
    m_stepsFromKept = true;
  }
  return m_stepsFrom;
}

// Keeps the product of the whole years between calls, so a walk through rising months multiplies
// in only the years added since the last call. A frequency of 0, no valuation date, rates that are
// all 0, or a month not after the valuation month give the amount ungrown.
double PRentInfo::Grower::At(int month) {
  const PRentInfo& g = m_info;
  if (g.m_frequency == 0 || g.m_valuationDate == 0) return m_amount;
  if (g.m_growth[0] == 0 && g.m_growth[1] == 0 && g.m_growth[2] == 0 && g.m_growth[3] == 0 && g.m_growth[4] == 0 &&
      g.m_growth[5] == 0)
    return m_amount;
  const double t = (month - ToMonth(g.m_valuationDate)) * 0.083333333333333333;
  if (!(t > 0.0)) return m_amount;
  const int n = static_cast<int>(t);
  if (n < m_years) {  // an earlier month: multiply out again
    m_whole = m_amount;
    m_years = 0;
  }
  for (; m_years < n; ++m_years) m_whole *= 1.0 + 0.01 * g.m_growth[m_years < 6 ? m_years : 5];
  // From the seventh year on the sixth rate goes on applying. With 100 at 3 % then 5 %, 18 months
  // give t = 1.5 and n = 1: 103 * 1.05^0.5, about 105.54.
  return m_whole * std::pow(1.0 + 0.01 * g.m_growth[n < 6 ? n : 5], t - n);
}

// One step of the review cycle from month d: P months on, except that the
// cycle restarts once from the relet month when the next review passes it.
int PRentInfo::NextReview(int d, bool& reletJumped) const {
  // Callers keep the frequency above 0, or their walks would not advance, and start the flag at
  // false for each walk. With a period of 60 and a relet month of 130, a walk from 100 goes to 130
  // and then 190.
  const int period = 12 * m_frequency;
  const int relet = ToMonth(m_reletDate);
  if (relet != 0 && !reletJumped && d + period > relet) {
    reletJumped = true;
    return relet;
  }
  return d + period;
}

int PRentInfo::ReviewOnOrBefore(int month) const {
  const int period = 12 * m_frequency;
  if (period == 0) return 0;
  int d = ToMonth(GetReviewDate());
  bool jumped = false;
  while (d < month) d = NextReview(d, jumped);
  // The walk stops at the first review not before the month, so a later one is taken back by a
  // period. Reviews from month 100 every 60 give 160 for both 160 and 170; month 90 gives 40, one
  // period before the first review.
  return d == month ? d : d - period;
}

double PRentInfo::ReviewedRentAt(double x, int month) const {
  if (m_frequency == 0) return x;
  const int period = 12 * m_frequency;
  int d = ReviewOnOrBefore(month);
  double v = GrowERV(x, d);
  const int valuationMonth = ToMonth(m_valuationDate);
  // Under the upward-only rule a review that would bring the rent below the current rent does not
  // count, so earlier reviews are tried; with falling rates they can give more. Each pass goes
  // back one period, so the loop ends at the valuation month at the latest, where the ungrown
  // amount is returned.
  while (m_upwardOnly && v < m_current) {
    d -= period;
    if (d <= valuationMonth) return x;
    v = GrowERV(x, d);
  }
  return v;
}

int32_t PRentInfo::CatchUpDate(double x, double rent) const {
  // Returns 0, no date, when there is no review cycle or the rent is not above the ERV to begin
  // with.
  if (m_frequency == 0 || x == 0 || !(rent > x) || GetReviewDate() == 0) return 0;
  const int start = ToMonth(GetReviewDate());
  const int period = 12 * m_frequency;
  // Only review months are tried. The limit of 6000 months ends the search when growth does not
  // reach the rent; the month just past the limit is then returned, not 0.
  int c = start;
  while (!(GrowERV(x, c) > rent) && c <= start + 6000) c += period;
  return FromMonth(c);
}

int32_t PRentInfo::BreakThroughDate(double x, double rent) const {
  if (x == 0 || !(rent > x)) return 0;
  const int review = ToMonth(GetReviewDate());
  const int valuation = ToMonth(m_valuationDate);
  // Unlike CatchUpDate this tries each month, starting from the later of the review and the
  // valuation. With an ERV of 1000, a rent of 1050, growth of 6 % and no later review, the ERV is
  // about 1049.8 after 10 months and 1054.9 after 11, so month 11 is the answer.
  const int start = review > valuation ? review : valuation;
  if (start == 0) return 0;
  int c = start;
  while (!(GrowERV(x, c) > rent) && c <= start + 6000) ++c;
  return FromMonth(c);
}

int32_t PRentInfo::ResolveStepDate(const char* text, int i, const int32_t* parsed) {
  CheckTable();
  // The amount of the step before is what catchup and break compare with the ERV, so it has to be
  // evaluated already. Step 0 has none and uses 0, which gives no date for a positive ERV.
  m_previous = i > 0 ? m_stepAmount[i - 1] : 0.0;
  RecomputeGearedERV();
  char buf[64];
  PrepareDateText(buf, text);
  // Only this keyword returns the stored date as it is; the others give a year and month. Both
  // break and breakthrough search for the month the ERV passes the previous rent, while breakdate
  // is the date held in the tenant record.
  if (EqualNoCase(buf, "led")) return m_leaseExpiry;
  if (EqualNoCase(buf, "rrd")) return YearMonth(GetReviewDate());
  if (EqualNoCase(buf, "relet")) return YearMonth(m_reletDate);
  if (EqualNoCase(buf, "catchup")) return CatchUpDate(m_gearederv, m_previous);
  if (EqualNoCase(buf, "break") || EqualNoCase(buf, "breakthrough"))
    return BreakThroughDate(m_gearederv, m_previous);
  if (EqualNoCase(buf, "breakdate")) return YearMonth(m_breakDate);
  return parsed ? *parsed : ParseDate(buf);
}

double PRentInfo::EvaluateStepAmount(const char* text, int32_t stepDate) {
  CheckTable();
  char buf[40];
  CopyText(buf, sizeof buf, text, 31);
  Strtools::RemoveCommas(buf);
  RecomputeGearedERV();
  // The table points at m_projerv, so it has to be grown to the step's month before the text is
  // evaluated. An undated step leaves it as the step before set it.
  if (stepDate != 0) m_projerv = GrowERV(m_gearederv, ToMonth(stepDate));
  double value = 0.0;
  EvaluateExpression(buf, &value, table);
  return value;
}

void PRentInfo::ParseSteps() {
  // Date and amount are resolved together, step by step: the amount needs its own date for
  // projerv, and the next date may need this amount.
  for (int i = 0; i < kUserSteps; ++i) {
    m_stepDate[i] = ResolveStepDate(m_dateText[i], i, &m_textDate[i]);
    m_stepAmount[i] = EvaluateStepAmount(m_amountText[i], m_stepDate[i]);
  }
  m_last = kUserSteps - 1;
  // The first slot with neither date nor amount ends the list, even if later slots hold texts:
  // texts in 0, 1 and 3 give m_last = 1. Step 0 counts even when empty.
  for (int i = 1; i < kUserSteps; ++i) {
    if (m_dateText[i][0] == 0 && m_amountText[i][0] == 0) {
      m_last = i - 1;
      break;
    }
  }
}

namespace {
// A text with the blanks at both ends removed equals one of the words,
// ignoring case.
bool TrimmedEqualsAny(const char* text, std::initializer_list<const char*> words) {
  char buf[64];
  CopyText(buf, sizeof buf, text, sizeof buf - 1);
  size_t b = 0;
  while (buf[b] == ' ') ++b;
  size_t e = std::strlen(buf);
  while (e > b && buf[e - 1] == ' ') --e;
  buf[e] = 0;
  for (const char* w : words)
    if (EqualNoCase(buf + b, w)) return true;
  return false;
}
}  // namespace

// Sets one bit per keyword found, so that later code can test the kind without comparing texts,
// and keeps the parsed date for ResolveStepDate and ProjectedStepAmount.
void PRentInfo::ClassifyTexts(int i) {
  // The first character after any blanks rules most texts out at once.
  auto first = [](const char* text) {
    while (*text == ' ') ++text;
    return static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
  };
  uint8_t kind = 0;
  const char* date = m_dateText[i];
  const char d = first(date);
  if (d == 'r' && EqualNoCase(date, "relet")) kind |= kReletDate;
  if (d == 'l' && EqualNoCase(date, "led")) kind |= kLedDate;
  if (d == 'b') {
    if (EqualNoCase(date, "breakdate")) kind |= kBreakDateDate;
    if (TrimmedEqualsAny(date, {"break", "breakthrough"})) kind |= kBreakDate;
  }
  const char a = first(m_amountText[i]);
  if ((a == 'e' || a == 'p') && TrimmedEqualsAny(m_amountText[i], {"erv", "projerv", "ervn"})) kind |= kERVAmount;
  if (std::strstr(date, "$C") != nullptr) kind |= kCoreOnlyDate;
  m_textKind[i] = kind;
  char buf[64];
  PrepareDateText(buf, date);
  m_textDate[i] = ParseDate(buf);
}

// The slot is spread over parallel arrays. ClearSlot and MoveSlot both have to cover each of them,
// or a moved or reused slot would mix the data of two steps.
void PRentInfo::ClearSlot(int i) {
  m_dateText[i][0] = 0;
  m_amountText[i][0] = 0;
  m_stepDate[i] = 0;
  m_stepAmount[i] = 0;
  m_rederived[i] = 0;
  m_reviewMonth[i] = 0;
  m_generated[i] = 0;
  m_textKind[i] = 0;
  m_textDate[i] = 0;
}

void PRentInfo::MoveSlot(int to, int from) {
  std::memcpy(m_dateText[to], m_dateText[from], sizeof m_dateText[to]);
  std::memcpy(m_amountText[to], m_amountText[from], sizeof m_amountText[to]);
  m_stepDate[to] = m_stepDate[from];
  m_stepAmount[to] = m_stepAmount[from];
  m_rederived[to] = m_rederived[from];
  m_reviewMonth[to] = m_reviewMonth[from];
  m_generated[to] = m_generated[from];
  m_textKind[to] = m_textKind[from];
  m_textDate[to] = m_textDate[from];
}

double PRentInfo::ProjectedStepAmount(int i) const {
  const int month = ToMonth(m_stepDate[i]);
  // A step whose own date text is a date in its month keeps the figure written for it.
  if (m_dateText[i][0] != 0 && ToMonth(m_textDate[i]) == month) return Strtools::TextToDouble(m_amountText[i]);
  // Keyword dates parse to 0 and added slots have no date text, so dated steps of both kinds take
  // the ERV at their governing review instead of a typed figure.
  return ReviewedRentAt(m_gearederv, month);
}

void PRentInfo::ProjectSteps() {
  CheckTable();
  RecomputeGearedERV();
  const int v = ToMonth(m_valuationDate);
  const int p = ToMonth(m_projectedDate);
  // With no projected date, or one not after the valuation month, the steps stay as ParseSteps
  // left them.
  if (!(p > v)) return;

  // 1. Future reviews after the last step, at the ERV grown to the projected date.
  if (m_frequency != 0) {
    bool jumped = false;
    int d = ToMonth(GetReviewDate());
    const int lastMonth = ToMonth(m_stepDate[m_last]);
    while (d <= lastMonth) d = NextReview(d, jumped);
    const double amount = GrowERV(m_gearederv, p);
    bool filled = false;
    // The last slot is left free, so that inserting the projected step below can move the filled
    // slots up by one without losing any.
    for (int i = m_last + 1; i <= kSlots - 2; ++i) {
      ClearSlot(i);
      m_stepDate[i] = FromMonth(d);
      m_stepAmount[i] = amount;
      m_generated[i] = 1;
      d = NextReview(d, jumped);
      filled = true;
    }
    if (filled) m_last = kSlots - 2;
  }

  // 2. The projected step k.
  int k = -1;
  for (int i = 0; i < kSlots && k < 0; ++i)
    if (m_stepDate[i] != 0 && ToMonth(m_stepDate[i]) == p) k = i;
  if (k < 0) {
    // No step falls in the projected month, so one is inserted before the first later step: months
    // 100, 160, 220 and p = 180 give 100, 160, 180, 220 and k = 2. The move runs from the top down
    // so that no slot is overwritten before it is copied.
    for (int i = 0; i < kSlots && k < 0; ++i) {
      if (m_stepDate[i] != 0 && ToMonth(m_stepDate[i]) > p) {
        k = i;
        for (int j = kSlots - 1; j > k; --j) MoveSlot(j, j - 1);
        ClearSlot(k);
        m_stepDate[k] = FromMonth(p);
        if (m_last >= k && m_last < kSlots - 1) ++m_last;
      }
    }
  }
  if (k < 0) {
    // All dated steps lie before the projected month: the new step follows the last of them, or
    // takes the last slot when there is none after it.
    int lastDated = -1;
    for (int i = 0; i < kSlots; ++i)
      if (m_stepDate[i] != 0) lastDated = i;
    k = lastDated + 1 < kSlots ? lastDated + 1 : kSlots - 1;
    ClearSlot(k);
    m_stepDate[k] = FromMonth(p);
    m_last = k;
  }

  // 3. Governing reviews and re-derived amounts.
  for (int i = 0; i < kSlots; ++i) {
    m_reviewMonth[i] = ReviewOnOrBefore(ToMonth(m_stepDate[i]));
    m_rederived[i] = ProjectedStepAmount(i);
  }

  // 4. The rent at the projected date.
  double amount = m_rederived[k];
  // An overrented tenant goes on paying the higher current rent: 12000 against 10000 gives 12000.
  // A relet or, where no relet date is set, a lease expiry by the projected month ends that, and
  // the amount is 10000 again.
  if (m_overrented && m_current > amount) amount = m_current;
  const bool relet = m_reletDate != 0 && ToMonth(m_reletDate) <= p;
  const bool expired = m_reletDate == 0 && m_leaseExpiry != 0 && ToMonth(m_leaseExpiry) <= p;
  if (relet || expired) amount = m_rederived[k];

  // 5. A fixed rent or an unreviewed step before it carries on.
  if (k > 0) {
    const char* text = m_amountText[k - 1];
    // A text counts as a fixed rent when reading it as a plain number gives the same amount as
    // evaluating it. This part comes after the overrented test because a carried-on rent replaces
    // that result.
    const bool literal = text[0] != 0 && Strtools::TextToDouble(text) == m_stepAmount[k - 1];
    if (literal && ToMonth(m_stepDate[k - 1]) >= m_reviewMonth[k - 1]) amount = m_stepAmount[k - 1];
    if (m_dateText[k - 1][0] == 0 && v >= m_reviewMonth[k - 1]) amount = m_stepAmount[k - 1];
  }
  m_stepAmount[k] = amount;

  // 6. Step k becomes step 0.
  m_working = k;
  // Keeps at least the slot after the projected step out of the final clearing loop.
  if (m_last < k + 1) m_last = k + 1 < kSlots ? k + 1 : kSlots - 1;
  // Each pass drops the first slot and moves the rest down by one, so k passes bring step k to the
  // front. Clearing the last slot each time stops its contents from being repeated behind the
  // others.
  for (int pass = 0; pass < k; ++pass) {
    for (int i = 0; i < kSlots - 1; ++i) MoveSlot(i, i + 1);
    ClearSlot(kSlots - 1);
  }
  for (int i = m_last + 1; i <= kSlots - 2; ++i) ClearSlot(i);
}

void PRentInfo::ReprojectERVSteps() {
  // Runs after ProjectSteps, when the texts have moved with their slots, and gives each plain ERV
  // step the ERV at the projected month, step 0 included. Slots added by the projection have no
  // text and keep their amounts.
  const double amount = GrowERV(m_gearederv, ToMonth(m_projectedDate));
  for (int i = 0; i < kSlots; ++i)
    if (IsERVText(m_amountText[i])) m_stepAmount[i] = amount;
}

void PRentInfo::ProjectStepsNew() {
  CheckTable();
  RecomputeGearedERV();
  const int p = ToMonth(m_projectedDate);
  const int b = ReviewOnOrBefore(p);
  // Two steps replace the resolved ones: the ERV as last reviewed from the projected month, then
  // the ERV of the projected month from the next review. With reviews at 1320 and every 60 months
  // and p = 1350, step 0 starts at 1350 with the ERV of 1320, and step 1 at 1380 with the ERV of
  // 1350.
  m_stepDate[0] = FromMonth(p);
  m_stepAmount[0] = GrowERV(m_gearederv, b);
  m_stepDate[1] = FromMonth(b + 12 * m_frequency);
  m_stepAmount[1] = GrowERV(m_gearederv, p);
  for (int i = 2; i <= kSlots - 2; ++i) {
    m_stepDate[i] = 0;
    m_stepAmount[i] = 0;
  }
}

// ---------------------------------------------------------------------------
// The valuation data set's rent projections.

static void DeleteRentInfo(PRentInfo* info) { delete info; }

PRentInfo::~PRentInfo() = default;

bool PValuationData::PRentInfoInputs::operator==(const PRentInfoInputs& o) const {
  // Rates are compared by their bytes, so a NaN from a damaged file equals itself and does not
  // force a rebuild on each call.
  return hasProperty == o.hasProperty && valuationDate == o.valuationDate && growthMethod == o.growthMethod &&
         std::memcmp(&singleGrowthRate, &o.singleGrowthRate, sizeof singleGrowthRate) == 0 &&
         std::memcmp(growthAverages, o.growthAverages, sizeof growthAverages) == 0 && upwardOnly == o.upwardOnly &&
         projecting == o.projecting && projectedDate == o.projectedDate && newMethod == o.newMethod;
}

// Everything PRentInfo's constructor and PrepareRentInfo read outside the
// tenant record.
PValuationData::PRentInfoInputs PValuationData::RentInfoInputs(bool projected) const {
  PRentInfoInputs in;
  const PDataRecord* property = PropertyRecord();
  in.upwardOnly = m_pOptions ? m_pOptions->GetUpwardsOnlyRentalGrowth() : true;
  if (!property) return in;
  in.hasProperty = true;
  in.valuationDate = property->Long(prop::ValuationDate);
  in.growthMethod = property->Short(prop::GrowthMethod);
  in.singleGrowthRate = property->Double(prop::SingleGrowthRate);
  if (in.growthMethod == 1) GrowthAverages(in.growthAverages);
  // Projection settings are filled in only while a projection is on, so changing the projected
  // date with it off does not discard kept results. The test has to agree with the one in
  // PrepareRentInfo.
  in.projecting = projected && (property->Short(prop::ProjectValuationFlags) & 1) != 0;
  if (in.projecting) {
    in.projectedDate = property->Long(prop::ProjectedDate);
    in.newMethod = m_pOptions && m_pOptions->GetNewProjectedMethod();
  }
  return in;
}

namespace {
// The fields of kTenantFieldsRead, one after the other.
void KeepTenantFields(const PDataRecord& tenant, std::vector<char>& kept) {
  kept.clear();
  for (const auto& [begin, end] : kTenantFieldsRead) kept.insert(kept.end(), tenant.Data() + begin, tenant.Data() + end);
}
bool SameTenantFields(const std::vector<char>& kept, const PDataRecord& tenant) {
  size_t at = 0;
  for (const auto& [begin, end] : kTenantFieldsRead) {
    // The size test keeps the compare inside the snapshot and makes an empty one match nothing,
    // which is how RentInfos marks a slot as unbuilt.
    if (kept.size() < at + (end - begin) || std::memcmp(kept.data() + at, tenant.Data() + begin, end - begin) != 0)
      return false;
    at += end - begin;
  }
  return at == kept.size();
}
}  // namespace

void PValuationData::RentInfos(bool projected) {
  // Cleared before the resize can destroy projections these pointers refer to, and so that a build
  // that throws leaves the tenants after it without one.
  for (const auto& tenant : m_tenant) tenant->m_pRentInfo = nullptr;
  m_rentInfos.resize(static_cast<size_t>(m_tenant.Count()));
  const PRentInfoInputs inputs = RentInfoInputs(projected);
  const unsigned use = ++m_rentInfoUse;
  for (int t = 0; t < m_tenant.Count(); ++t) {
    PDataRecord& tenant = *m_tenant.Record(t);
    PRentInfoSlot* slots = m_rentInfos[static_cast<size_t>(t)].slot;
    PRentInfoSlot* found = nullptr;
    for (int k = 0; k < 2 && !found; ++k) {
      PRentInfoSlot& s = slots[k];
      if (s.info && s.inputs == inputs && SameTenantFields(s.tenant, tenant)) found = &s;
    }
    if (found) {
      tenant.m_pRentInfo = found->info.get();
    } else {
      // The slot used longest ago is replaced, slot 0 on a tie. Two slots let calls that alternate
      // between projected and unprojected each find their own result again.
      found = slots[0].use <= slots[1].use ? &slots[0] : &slots[1];
      // Marked unbuilt before the build, so a build that throws is never
      // taken for a finished one; the tenant points at it from here on.
      found->tenant.clear();
      found->info = PRentInfoPtr(new PRentInfo(*this, tenant), &DeleteRentInfo);
      PrepareRentInfo(*found->info, projected);
      found->inputs = inputs;
      KeepTenantFields(tenant, found->tenant);
    }
    found->use = use;
  }
}

void PValuationData::PrepareRentInfo(PRentInfo& info, bool projected) {
  const PDataRecord* property = PropertyRecord();
  info.SetValuationDate(property ? property->Long(prop::ValuationDate) : 0);
  // Needs the valuation date set above, since keyword dates and projerv amounts are found by
  // growing the ERV from it. The projection methods in turn rework the steps resolved here.
  info.ParseSteps();
  if (!projected || !property || (property->Short(prop::ProjectValuationFlags) & 1) == 0) return;
  info.SetProjectedDate(property->Long(prop::ProjectedDate));
  if (m_pOptions && m_pOptions->GetNewProjectedMethod()) {
    info.ProjectStepsNew();
  } else {
    info.ProjectSteps();
    info.ReprojectERVSteps();
  }
}
