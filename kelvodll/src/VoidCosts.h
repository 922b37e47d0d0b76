// Void costs: while a let unit stands empty the landlord bears the outgoings
// its tenant paid. The DCF keeps one monthly cost flow per tenant whose Void
// field is set in a named section ("Void Costs") that the program reads
// through PSectionInterface.
//
// Ownership: the section owns its items; the DCF owns the section. Items are
// never released by callers (their Release does nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KelvoDLL.h"
#include "ResultArrays.h"

class PDataRecord;
class PCostData;

// One monthly cost flow of a section: one value per month of its section.
class PCost : public PFloatArray {
 public:
  explicit PCost(const PCostData& section);
  // Items belong to their section: releasing one through the interface
  // would leave the section pointing at freed memory, so it does nothing.
  void Release() override {}
  virtual void Build() {}

 protected:
  const PCostData& m_section;
};

// The void months of one tenant (not owned; read only while built).
class PTenantCost final : public PCost {
 public:
  PTenantCost(const PCostData& section, const PDataRecord& tenant);
  // Charges S / 12 per void month, S the sum of the ERV of the tenant's area
  // rows whose Description begins with "#". A void starts in the expiry
  // month of a "led" step, or the break month of a "breakdate" step, whose
  // amount is exactly 0, and ends in the month of a "relet" step (which
  // carries no cost); the first PostVoidPeriod void months are free.
  void Build() override;

 private:
  const PDataRecord& m_tenant;
};

class PCostData final : public PSectionInterface {
 public:
  PCostData(std::string name, int32_t startMonth, int monthCount)
      : m_name(std::move(name)), m_startMonth(startMonth), m_monthCount(monthCount) {}

  int GetCount() override { return static_cast<int>(m_items.size()); }
  PFloats* GetItem(int i) override { return m_items[static_cast<size_t>(i)].get(); }
  const char* GetName() override { return m_name.c_str(); }

  PCost& Add(std::unique_ptr<PCost> item) { return *m_items.emplace_back(std::move(item)); }
  void BuildAll();
  PCost& Item(int i) const { return *m_items[static_cast<size_t>(i)]; }
  int32_t StartMonth() const { return m_startMonth; }
  int MonthCount() const { return m_monthCount; }

 private:
  std::vector<std::unique_ptr<PCost>> m_items;
  std::string m_name;
  int32_t m_startMonth;  // month index of value 0
  int m_monthCount;      // length of every flow
};
