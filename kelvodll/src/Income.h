// Income streams: one PIncome per capitalisation type, a cash flow whose
// points are the months at which the income of that cap type changes. Each
// point carries the gross rent the tenants pay under the cap type, less head
// rent and outgoings, and once valued the capital value of its period. Rent
// above ERV of over-rented tenants moves into a separate excess income of the
// same cap type, valued at the excess rate. The main income, built the same
// way without a cap type, serves reports and yields but is not capitalised.
//
// An income keeps copies of its cap type's rates and name, so valuing it again
// (a yield search) never reads a record that may have gone since it was built.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Cashflow.h"
#include "parrys.h"

// Rates of one income, percentages as in the records.
struct IncomeRates {
  double term = 0;       // rate of the first point
  double reversion = 0;  // rate of the later points
  double third = 0;      // equal to the term rate for excess incomes; not used
  double sinking = 0;    // sinking-fund rate; 0 for single-rate factors
  double tax = 0;        // tax rate
  int32_t quarterly = 0; // TradIncomeBasis: quarterly in advance
  int32_t nominal = 0;   // UseNominal
};

class PIncome final : public PCashflow {
 public:
  // The income of capType (null: the main income), complete with excess
  // split and line items; with a source income, that income's excess income.
  PIncome(const PValuationData* data, const PDataRecord* capType, PIncome* source = nullptr);

  // The tenants paying rent under an income, with their shares (1 for the
  // main income).
  struct Member {
    PDataRecord* tenant;
    double share;
  };
  // The members of the income of every Captype record (list order), gathered
  // in one pass over the tenants: a tenant belongs to each cap type whose
  // Name equals one of its ActionNames exactly, with the sum of ActionPerc /
  // 100 over those pairs; tenants in list order.
  static std::vector<std::vector<Member>> MembersByCaptype(const PValuationData& data);
  // The income of capType (not null) whose members were gathered already.
  PIncome(const PValuationData* data, const PDataRecord* capType, const std::vector<Member>& members);
  // The income of capType with only its dates and gross (for lookups by
  // other incomes' head rents and costs).
  static std::unique_ptr<PIncome> DatesAndGross(const PValuationData* data, const PDataRecord* capType);

  // Rates for valuing; singleYield (percent), when given, stands for a
  // CapMethod of 0 with that SingleYield (the equivalent-yield search).
  IncomeRates GetIncomeRates(const double* singleYield = nullptr) const;
  // Capitalises every point and sets the total value and the points' yields.
  void ValueIncome(const double* singleYield = nullptr);
  // The same, taking the factors and present values of its rates from (and
  // adding them to) a cache shared with other incomes valued in the same pass.
  // With totalOnly only the total value is worked out, the points left as
  // they are: for the trials of a search, after a full valuation of the same
  // nets (so the layers are known and the points condensed already) and
  // before one that values every point again.
  void ValueIncome(const double* singleYield, PRateFactorCache& factors, bool totalOnly);

  // The deferments (months from the basis) that the trials of one search
  // value incomes on, each once, with their present values at the factors
  // of the trial under way: the incomes mostly change on the same dates.
  class TrialDeferments {
   public:
    // The index of a deferment, added on first use.
    size_t Slot(int32_t months);
    // Before each trial (the factors of the last one are gone).
    void NewTrial() { m_valued.clear(); }
    // The present value of every deferment at f (cache.PresentValue(f,
    // months)), by slot, worked out once per trial.
    const double* PresentValues(const PRateFactors& f, PRateFactorCache& cache);

   private:
    std::vector<int32_t> m_months;  // by slot
    std::vector<std::pair<int32_t, size_t>> m_slotOf;  // (months, slot), by months
    // This trial's factors with their present values by slot.
    std::vector<std::pair<const PRateFactors*, std::vector<double>>> m_valued;
  };

  // The trials of an equivalent-yield search on one income: what
  // ValueIncome(&y, factors, true) reads that no trial yield changes (the
  // points' dates and nets, the rates but the yield, the basis), gathered
  // once, after a full valuation and before the trials, for as long as
  // the points and the records stay as they are.
  class YieldTrials {
   public:
    YieldTrials(PIncome& income, TrialDeferments& deferments);
    // ValueIncome(&y, factors, true); the income's total value.
    double Total(double y, PRateFactorCache& factors, TrialDeferments& deferments);

   private:
    PIncome& m_income;
    // Whether every point is valued as term and reversion on the deferments
    // alone (not hardcore; dates ascending, none before the basis, the last
    // within 400 years of it): at a single rate that shares its base with
    // the present value, each period's factor is then the difference of two
    // deferments. Otherwise every trial values the income as ValueIncome does.
    bool m_deferredOnly = false;
    bool m_perpetual = false;
    double m_sinking = 0, m_tax = 0;  // decimal fractions
    bool m_quarterly = false, m_nominal = false;
    std::vector<size_t> m_slots;  // per point: its deferment's TrialDeferments slot
    std::vector<double> m_nets;   // per point
  };

 private:
  struct DatesOnly {};
  PIncome(const PValuationData* data, const PDataRecord* capType, DatesOnly);

  // This income's members (see Member).
  std::vector<Member> Members() const;
  // Builds the income from its members: shares, dates, gross, line items.
  void Build(const std::vector<Member>& members);
  void BuildDates(const std::vector<Member>& members);
  void BuildGross(const std::vector<Member>& members, bool splitExcess);
  void LineItems();
  void ComputeLayers();
  void Condense();

  // The cap type's rates, copied when the income is built.
  double m_currentRate = 0, m_reversionaryRate = 0, m_excessRate = 0;
  double m_projCurrentRate = 0, m_projReversionaryRate = 0, m_projExcessRate = 0;
  int16_t m_capFlags = 0;
};
