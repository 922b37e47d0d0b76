// Cash flows and their points: a PCashflow is a list of dated points kept in
// date order (month indexes). The traditional valuation's incomes (PIncome)
// and the DCF cash flow are cash flows; the program reads them through
// PCashflowInterface and PPointInterface.
//
// This module also computes the line items incomes and the DCF share: head
// rents from leasehold leases, outgoings from Cost records, VAT, the net
// income, and the apportionment of property-wide amounts between
// capitalisation types and between core and excess income.
//
// Ownership: a cash flow owns its points and the cap-type incomes of its
// lookup map; points hold the cap-type name by value, so they never refer to
// a record once built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KelvoDLL.h"

class PDataRecord;
class PValuationData;
class PIncome;

// The month to which a cost without an EndDate runs.
constexpr int32_t kOpenEndMonth = 32000;

class PCashflowPoint final : public PPointInterface {
 public:
  explicit PCashflowPoint(int32_t date = 0) : m_date(date) {}

  int GetDate() override { return m_date; }
  double GetGross() override { return m_gross; }
  double GetHeadRent() override { return m_headRent; }
  double GetCosts() override { return m_costs; }
  double GetReviewCosts() override { return m_reviewCosts; }
  double GetRelettingCosts() override { return m_relettingCosts; }
  double GetVoidCosts() override { return m_voidCosts; }
  double GetNet() override { return m_net; }
  double GetTimed() override { return m_timedCosts; }
  double GetFinance() override { return m_finance; }
  double GetCapr() override { return m_capital; }
  double GetCashflow() override { return m_cashflow; }
  double GetVAT() override { return m_vat; }
  double GetYrDef() override { return m_yearsDeferred; }
  double GetYrVal() override { return m_yearsValued; }
  double GetValue() override { return m_value; }
  double GetYield() override { return m_yield; }
  double GetRate() override { return m_rate; }
  double GetIRR() override { return m_irr; }

  int32_t m_date = 0;      // month index; 0 is never stored in a cash flow
  int32_t m_endMonth = 0;  // income points: the date of the next point
  double m_gross = 0;      // gross income of the period
  double m_excess = 0;     // over-rented part taken out of the gross
  double m_headRent = 0;
  double m_layer = 0;      // increase of net income over the previous point
  double m_costs = 0;      // outgoings
  double m_capital = 0, m_finance = 0, m_reviewCosts = 0, m_relettingCosts = 0, m_voidCosts = 0,
         m_timedCosts = 0;  // DCF items
  double m_vat = 0;
  double m_net = 0;        // gross - head rent - costs - VAT
  double m_cashflow = 0;   // DCF
  double m_rate = 0;       // percent: capitalisation rate of the period
  double m_value = 0;      // capital or present value
  double m_yield = 0;      // percent
  double m_factor = 0;     // years' purchase x deferment (incomes); discount factor (DCF)
  double m_yearsValued = 0;    // -1 in perpetuity
  double m_yearsDeferred = 0;
  double m_irr = 0;        // percent (DCF)
  std::string m_capTypeName;  // name of the income's capitalisation type
};

class PCashflow : public PCashflowInterface {
 public:
  // data: the valuation data set (not owned). capType: the Captype record of
  // a cap-type income, null for the main income and the DCF cash flow. The
  // total geared ERV of the tenants is taken now.
  PCashflow(const PValuationData* data, const PDataRecord* capType);
  PCashflow(const PCashflow&) = delete;
  PCashflow& operator=(const PCashflow&) = delete;
  virtual ~PCashflow();

  int GetCount() override { return static_cast<int>(m_points.size()); }
  PPointInterface* GetPoint(int i) override { return m_points[static_cast<size_t>(i)].get(); }

  // Inserts a point in date order. False (the point is not taken) when its
  // date is 0 or, unless duplicates are allowed, a point of that date exists.
  bool InsertPoint(std::unique_ptr<PCashflowPoint>& point);
  // Makes and inserts a point at month; the point, or null when not inserted.
  PCashflowPoint* AddPointAt(int32_t month);
  // The points AddPointAt of each month would add, in any order, added at
  // once (months is used as work space).
  void AddPointsAt(std::vector<int32_t>& months);
  PCashflowPoint* FindPointAtDate(int32_t month) const;
  PCashflowPoint* Point(int i) const { return m_points[static_cast<size_t>(i)].get(); }
  int Count() const { return static_cast<int>(m_points.size()); }
  void RemovePoint(int i) { m_points.erase(m_points.begin() + i); }
  // The point of capType's income in force at month (its last point not
  // after month), or null.
  const PCashflowPoint* IncomeAtMonth(const PDataRecord* capType, int32_t month);
  // The income of capType with only its dates and gross, made on first use.
  PIncome& IncomeFor(const PDataRecord* capType);

  // Record links (names compared exactly).
  bool TenantInIncome(const PDataRecord& tenant) const;
  const PDataRecord* CapTypeOfLease(const PDataRecord& lease) const;
  const PDataRecord* CapTypeOfCost(const PDataRecord& cost) const;

  // Line items over all points.
  void AddHeadRents();
  void AddIncomeCosts();
  void ComputeNet();
  double HeadRentAmount(int32_t month, double gross, const char* text, const PDataRecord& lease);
  double Apportion(double x, bool linked);
  // The cap type's current, ERV and excess totals that Apportion uses, when
  // the caller has gathered them already (the tenants' shares of the cap type
  // times CurrentRent, GearedERV and the over-rented part).
  void SetApportionShares(double current, double erv, double excess) {
    m_shareCurrent = current;
    m_shareERV = erv;
    m_shareExcess = excess;
    m_sharesKnown = true;
  }
  double TotalGearedERV() const;

  bool Perpetual() const { return m_perpetual; }
  bool HasExcess() const { return m_hasExcess; }
  bool IsExcess() const { return m_isExcess; }
  const PDataRecord* CapType() const { return m_capType; }
  const std::string& CapTypeName() const { return m_capTypeName; }
  double TotalValue() const { return m_totalValue; }

 protected:
  const PValuationData* m_data;  // not owned
  std::vector<std::unique_ptr<PCashflowPoint>> m_points;  // ascending dates
  bool m_perpetual = true;   // the last point's income continues for ever
  bool m_duplicates = false;
  bool m_hasExcess = false;  // the over-rented split moved income out
  bool m_isExcess = false;   // this is the excess income of another
  double m_multiplier = 0;   // when not 0, applied to every annual amount taken from records
  const PDataRecord* m_capType;  // valid while the income is built
  std::string m_capTypeName;     // kept by value for the results
  std::map<const PDataRecord*, std::unique_ptr<PIncome>> m_incomeMap;
  double m_totalValue = 0;
  double m_totalGearedERV = 0;

 protected:
  // Sums for Apportion, gathered once per cash flow.
  bool m_sharesKnown = false;
  double m_shareCurrent = 0, m_shareERV = 0, m_shareExcess = 0;

 private:
  bool NamesCapType(const char* action) const;
  using PointList = std::vector<std::unique_ptr<PCashflowPoint>>;
  // Where a point dated month goes in date order; nullopt when it is not
  // taken (month 0, or a point of that date exists and duplicates are not
  // allowed).
  std::optional<PointList::iterator> InsertPosition(int32_t month);
};

// Text helpers over fixed-size record texts.
bool RecordTextEquals(const PDataRecord& record, size_t offset, size_t size, const std::string& text);
