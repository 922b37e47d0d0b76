// The traditional (investment-method) valuation of one property: incomes of
// every capitalisation type capitalised into the gross capital value, the
// equivalent yield, the capital items, purchase costs and the net value,
// rounded, and the initial and reversionary yields.
//
// Purchase costs: with P the sum of the percentage lines and F the sum of the
// fixed lines, a gross price G and its net price N satisfy G = N (1 + P/100)
// + F. The costs are G - N; the percentage lines are taken on N, so the five
// lines always add up to the costs, and SetGross and SetNet are inverses.
//
// Results hold no pointers to records: after the record lists change they
// stay readable (and are cleared by ClearResults when the engine replaces
// the lists).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Income.h"

class PValuationData;

class PValuation {
 public:
  // What a calculation works out: the whole valuation, or its capital value
  // alone (incomes, gross, capital items, net, purchase costs; no equivalent
  // yield, main income, initial or reversionary yields), for a valuation read
  // only for its value, as the DCF's exit is. The figures worked out are the
  // same.
  enum class Scope { Whole, ValueOnly };
  explicit PValuation(PValuationData* data, Scope scope = Scope::Whole) : m_data(data), m_scope(scope) {}
  PValuation(const PValuation&) = delete;
  PValuation& operator=(const PValuation&) = delete;

  // The whole valuation (rent infos, incomes, gross, equivalent yield,
  // capital items, net, rounding, main income, yields). Always true. Raises
  // PCalculationError for rates no factor can value; the results are then
  // cleared and the records are as they were.
  bool Calculate(bool project);
  // Calculate(true) as at projectedDate (bit 0 set; bit 2 when
  // useProjectedRates). The Property record is restored afterwards.
  bool CalculateProjected(int32_t projectedDate, bool useProjectedRates);
  // Valuation month and projected month are month indexes.
  bool CalculateAt(int valuationMonth, int projectedMonth, bool useProjectedRates);
  // The equivalent yield for the current Gross. nullopt when the search
  // gives up. Gross and the incomes are restored afterwards.
  std::optional<double> SolveEquivalentYield();

  void SetGross(double gross);
  void SetNet(double net);
  // Empties every result (after the record lists were replaced).
  void ClearResults();

  double Gross() const { return m_gross; }
  double Net() const { return m_net; }
  double RoundedNet() const { return m_roundedNet; }
  double CapitalExpenditure() const { return m_capitalExpenditure; }
  double CapitalReceipts() const { return m_capitalReceipts; }
  double PurchaseCostLine(int i) const { return i >= 0 && i < 5 ? m_purchaseLines[i] : 0.0; }
  double PurchaseCosts() const { return m_purchaseCosts; }
  double InitialNetIncome() const { return m_initialNetIncome; }
  double ReversionaryNetIncome() const { return m_reversionaryNetIncome; }
  double EquivalentYield() const { return m_equivalentYield; }
  bool EquivalentYieldFound() const { return m_equivalentYieldFound; }
  double InitialYield() const { return m_initialYield; }
  double ReversionaryYield() const { return m_reversionaryYield; }
  // Present value of Cost record i (list order) as in the last Calculate; 0
  // for other types.
  double CapitalItemValue(int costIndex) const {
    return costIndex >= 0 && costIndex < static_cast<int>(m_costValues.size()) ? m_costValues[static_cast<size_t>(costIndex)] : 0.0;
  }

  PIncome* MainIncome() const { return m_mainIncome.get(); }
  int IncomeCount() const { return static_cast<int>(m_incomes.size()); }
  PIncome* Income(int i) const { return m_incomes[static_cast<size_t>(i)].get(); }
  PIncome* ExcessIncomeOf(const PIncome* income) const;
  // Sum of the total values of the incomes of Captype record i (list order)
  // and of their excess incomes.
  double CapTypeValue(int captypeIndex) const;

  // Purchase costs on a gross figure x: x - (x - F) / (1 + P/100); F alone
  // when P is -100 (the data set's conversion).
  double PurchaseCostsOnGross(double x) const;

 private:
  // Values every income at its own rates (Gross their sum).
  void ValueIncomes();
  void ValueCapitalItems();
  void NetFromGross();
  void GrossFromNet();
  void ResetResults();

  PValuationData* m_data;  // not owned
  Scope m_scope;
  double m_gross = 0, m_net = 0, m_roundedNet = 0;
  double m_capitalExpenditure = 0, m_capitalReceipts = 0;
  double m_purchaseLines[5] = {};
  double m_purchaseCosts = 0;
  double m_initialNetIncome = 0, m_reversionaryNetIncome = 0;
  double m_equivalentYield = 0;  // percent; 0 when not found
  bool m_equivalentYieldFound = false;
  double m_initialYield = 0, m_reversionaryYield = 0;
  std::unique_ptr<PIncome> m_mainIncome;
  PRateFactorCache m_factorCache;  // of the last ValueIncomes pass; kept so the next allocates nothing
  std::vector<std::unique_ptr<PIncome>> m_incomes;        // Captype record order
  std::vector<std::unique_ptr<PIncome>> m_excessIncomes;
  std::vector<int> m_excessOf;      // per income: index of its excess income, or -1
  std::vector<int> m_captypeOf;     // per income: index of its Captype record
  std::vector<double> m_costValues; // per Cost record: present value of a capital item
};
