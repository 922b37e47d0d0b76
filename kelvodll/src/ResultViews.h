// Result lists of a valuation calculation that the program reads: the capital
// items (receipts, Cost Type 3; expenditure, Type 2) and the capitalisation
// type summary. Owned by the engine object, refilled by every Calculate. Each
// entry holds copies of the record values it shows, so a list never refers
// to a record that an edit, load or merge has freed since.
#pragma once

#include <string>
#include <vector>

#include "KelvoDLL.h"

class PValuationData;
class PValuation;

struct PCapitalCost {
  std::string name;         // the Cost record's Name
  int startDate = 0;        // its StartDate (PDate)
  double amount = 0;        // its Amount
  double discountRate = 0;  // percent
  double inflateTime = 0;   // years from the ValuationDate to the ProjectedDate
  double discountTime = 0;  // years to the StartDate
  double value = 0;         // present value in the traditional valuation
  bool inflation = false;   // bit 0 of the record's Flags
};

class PCapital final : public PCapitalInterface {
 public:
  explicit PCapital(int costType) : m_costType(costType) {}

  const char* GetName(int i) override { return m_items[static_cast<size_t>(i)].name.c_str(); }
  int GetStartDate(int i) override { return m_items[static_cast<size_t>(i)].startDate; }
  double GetAmount(int i) override { return m_items[static_cast<size_t>(i)].amount; }
  double GetDiscountRate(int i) override { return m_items[static_cast<size_t>(i)].discountRate; }
  double GetInflateTime(int i) override { return m_items[static_cast<size_t>(i)].inflateTime; }
  double GetDiscountTime(int i) override { return m_items[static_cast<size_t>(i)].discountTime; }
  double GetValue(int i) override { return m_items[static_cast<size_t>(i)].value; }
  bool GetInflation(int i) override { return m_items[static_cast<size_t>(i)].inflation; }
  int GetCount() override { return static_cast<int>(m_items.size()); }

  // One item per Cost record of this list's Type, in record order.
  void Build(const PValuationData& data, const PValuation& valuation);
  void Clear() { m_items.clear(); }

 private:
  int m_costType;  // 3 receipts, 2 expenditure
  std::vector<PCapitalCost> m_items;
};

struct PCapType {
  std::string name;
  double current = 0, erv = 0, area = 0;
  double value = 0;  // capital value of its incomes, rounded up
};

class PCap final : public PCapInterface {
 public:
  const char* GetName(int i) override { return m_items[static_cast<size_t>(i)].name.c_str(); }
  double GetCurrent(int i) override { return m_items[static_cast<size_t>(i)].current; }
  double GetERV(int i) override { return m_items[static_cast<size_t>(i)].erv; }
  double GetArea(int i) override { return m_items[static_cast<size_t>(i)].area; }
  double GetValue(int i) override { return m_items[static_cast<size_t>(i)].value; }
  int GetCount() override { return static_cast<int>(m_items.size()); }

  // One entry per Captype record, in record order.
  void Build(const PValuationData& data, const PValuation& valuation);
  void Clear() { m_items.clear(); }

 private:
  std::vector<PCapType> m_items;
};
