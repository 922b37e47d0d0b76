// Rent projection of one tenant (PRentInfo): the tenant's ten rent steps,
// each a date text and an amount text, become dated annual amounts. Date
// texts are dates or the keywords "led", "rrd", "relet", "catchup", "break",
// "breakthrough" and "breakdate"; amount texts are expressions over current,
// erv and projerv. The projection also grows the tenant's ERV year by year,
// finds review dates and, for a valuation as at a later date, rewrites the
// schedule as seen from that date.
//
// Dates inside a rent info are yyyymmdd or yyyymm; "month" below means the
// month index (months since January 1900). Amounts are annual, rates percent.
//
// A rent info is built for one calculation by the valuation data set
// (PValuationData::RentInfos) and read by the incomes; it reads the tenant
// record only while it is built. Not copyable: its symbol table points at
// its own members.
#pragma once

#include <cstdint>
#include <memory>

#include "Evaluator.h"

class PCashflowArray;
class PDataRecord;
class PDefaultsInterface;
class PValuationData;

class PRentInfo {
 public:
  static constexpr int kSlots = 20;     // step slots; 0..9 come from the tenant
  static constexpr int kUserSteps = 10;

  // Copies the tenant's fields, clears the steps, binds the symbol table,
  // writes Gearing x 0.01 x TotERV into the tenant's GearedERV, sets the
  // growth rates and points the tenant record at this rent info.
  PRentInfo(const PValuationData& data, PDataRecord& tenant);
  ~PRentInfo();
  PRentInfo(const PRentInfo&) = delete;
  PRentInfo& operator=(const PRentInfo&) = delete;

  void SetValuationDate(int32_t date) { m_valuationDate = date; }
  void SetProjectedDate(int32_t date) { m_projectedDate = date; }

  // Resolves the ten user steps (dates, then amounts with that date).
  void ParseSteps();
  // The schedule as seen from the projected date (option NewProjectedMethod off).
  void ProjectSteps();
  // After ProjectSteps: ERV-linked amount texts take the ERV grown to the projected date.
  void ReprojectERVSteps();
  // The schedule as seen from the projected date (option NewProjectedMethod on).
  void ProjectStepsNew();

  int GetFrequency() const { return m_frequency; }
  // The rent review date, or the lease expiry date when there is none.
  int32_t GetReviewDate() const { return m_reviewDate != 0 ? m_reviewDate : m_leaseExpiry; }
  int32_t GetReletDate() const { return m_reletDate; }
  // The tenant's own dates as copied (no stand-in for a missing one).
  int32_t RentReviewDate() const { return m_reviewDate; }
  int32_t LeaseExpiryDate() const { return m_leaseExpiry; }
  int32_t BreakDate() const { return m_breakDate; }
  // Index of the first date text equal to keyword ignoring case, else -1.
  int FindStepDate(const char* keyword) const;

  // What the monthly schedules ask of a slot's texts, worked out whenever a
  // text is set, moved or cleared, so no month loop compares texts.
  enum StepText : uint8_t {
    kReletDate = 1,      // the date text is "relet" (ignoring case, as FindStepDate compares)
    kLedDate = 2,        // ... "led"
    kBreakDateDate = 4,  // ... "breakdate"
    kBreakDate = 8,      // blanks at both ends removed, the date text is "break" or "breakthrough"
    kERVAmount = 16,     // blanks at both ends removed, the amount text is "erv", "projerv" or "ervn"
    kCoreOnlyDate = 32,  // the date text holds "$C": the step's rent is never split into core and excess
  };
  bool HasText(int i, StepText what) const { return (m_textKind[i] & what) != 0; }
  // FindStepDate for the keyword of what (kReletDate, kLedDate, kBreakDateDate).
  int FindStepText(StepText what) const {
    for (int i = 0; i < kSlots; ++i)
      if (HasText(i, what)) return i;
    return -1;
  }

  double GrowERV(double amount, int month) const;
  // GrowERV, the last figure asked for kept with its arguments: the incomes
  // of a valuation as at a later date each grow a tenant's ERV to the same
  // month. (A projection does not change once built; see m_kept.)
  double KeptGrowERV(double amount, int month) const;
  // For each user step k, the least month of steps k and on, a step with no
  // date (but the first) counting as never (INT32_MAX): the step in force at
  // a month is the last k with StepsFrom()[k] <= month, none when there is
  // no such k. Worked out on first use and kept, as KeptGrowERV.
  const int32_t* StepsFrom() const;
  // GrowERV of one amount to months that mostly ascend: the product over the
  // whole years is carried from one month to the next instead of being
  // multiplied out again. Invariant: m_whole is amount times the first
  // m_years growth factors, multiplied in year order as GrowERV does, so At
  // returns GrowERV(amount, month) bit for bit.
  class Grower {
   public:
    Grower(const PRentInfo& info, double amount) : m_info(info), m_amount(amount), m_whole(amount) {}
    double At(int month);

   private:
    const PRentInfo& m_info;
    double m_amount;
    double m_whole;
    int m_years = 0;
  };
  int ReviewOnOrBefore(int month) const;
  double ReviewedRentAt(double amount, int month) const;
  int32_t CatchUpDate(double amount, double rent) const;
  int32_t BreakThroughDate(double amount, double rent) const;

  int32_t StepDate(int i) const { return m_stepDate[i]; }
  double StepAmount(int i) const { return m_stepAmount[i]; }
  const char* DateText(int i) const { return m_dateText[i]; }
  const char* AmountText(int i) const { return m_amountText[i]; }
  int LastStep() const { return m_last; }
  int WorkingStep() const { return m_working; }
  bool Generated(int i) const { return m_generated[i] != 0; }
  double GearedERV() const { return m_gearederv; }
  double Current() const { return m_current; }
  int32_t ValuationDate() const { return m_valuationDate; }
  int32_t ProjectedDate() const { return m_projectedDate; }

  // Step resolution, exposed for the tenant editor and tests.
  // A text that is no keyword gives its ParseDate, or *parsed when given
  // (the ParseDate of the same text, worked out already).
  int32_t ResolveStepDate(const char* text, int i, const int32_t* parsed = nullptr);
  double EvaluateStepAmount(const char* text, int32_t stepDate);

 private:
  void RecomputeGearedERV() { m_gearederv = m_gearing * 0.01 * m_totERV; }
  void CheckTable() const;
  int NextReview(int month, bool& reletJumped) const;
  double ProjectedStepAmount(int i) const;
  void MoveSlot(int to, int from);
  void ClearSlot(int i);
  void ClassifyTexts(int i);

  int m_working = 0;  // working step index
  int m_last = 0;     // last step index, 0..19
  char m_dateText[kSlots][16] = {};
  char m_amountText[kSlots][32] = {};
  int32_t m_stepDate[kSlots] = {};     // 0 = no date
  double m_stepAmount[kSlots] = {};    // annual rent from that date
  double m_rederived[kSlots] = {};     // projection work area
  int32_t m_reviewMonth[kSlots] = {};  // governing review month of each slot
  uint8_t m_generated[kSlots] = {};    // 1: made by the projection
  uint8_t m_textKind[kSlots] = {};     // StepText bits of the slot's texts
  int32_t m_textDate[kSlots] = {};     // ParseDate of the slot's date text as a step date reads it
  int32_t m_valuationDate = 0;
  int32_t m_projectedDate = 0;
  double m_current = 0;   // the tenant's CurrentRent
  double m_totERV = 0;    // the tenant's TotERV
  double m_previous = 0;  // evaluated amount of the step before the one resolved
  double m_gearing = 0;   // percent
  double m_gearederv = 0; // Gearing x 0.01 x TotERV
  int32_t m_leaseStart = 0, m_reviewDate = 0, m_leaseExpiry = 0, m_reletDate = 0, m_breakDate = 0;
  int32_t m_frequency = 0;  // review frequency in years; 0: no reviews
  bool m_upwardOnly = false;
  bool m_overrented = false;
  double m_growth[6] = {};  // percent per year for years 1..6; the sixth for later years
  PSymbol table[4];
  double m_projerv = 0;  // geared ERV grown to the month of the step evaluated

  // The monthly series last derived from this projection (KeptMonthlySeries
  // in the rent schedules), with what they were derived for. A projection
  // does not change once built, so they stay right while it lives. Two, as
  // the DCF asks for its horizon and for the horizon plus a year in turn.
  friend const PCashflowArray& KeptMonthlySeries(const PRentInfo&, int32_t, int, PDefaultsInterface*);
  struct KeptSeries {
    int32_t start = 0;
    int months = -1;  // -1: none kept
    bool upwardOnly = false;
    std::unique_ptr<PCashflowArray> series;
  };
  mutable KeptSeries m_kept[2];
  mutable int m_keptNext = 0;  // the entry the next new series replaces
  // KeptGrowERV's last arguments (the amount by its bits) and figure.
  mutable bool m_grownKept = false;
  mutable double m_grownAmount = 0, m_grown = 0;
  mutable int m_grownMonth = 0;
  // StepsFrom's months, once worked out.
  mutable bool m_stepsFromKept = false;
  mutable int32_t m_stepsFrom[kUserSteps] = {};
};
