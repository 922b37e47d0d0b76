#include "ResultViews.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "Cashflow.h"
#include "PDate.h"
#include "Records.h"
#include "Valuation.h"
#include "ValuationData.h"

void PCapital::Build(const PValuationData& data, const PValuation& valuation) {
  m_items.clear();
  const PDataRecord* property = data.PropertyRecord();
  const int32_t valuationMonth = property ? ToMonth(property->Long(prop::ValuationDate)) : 0;
  const int32_t projectedMonth = property ? ToMonth(property->Long(prop::ProjectedDate)) : 0;
  const bool projecting = property && (property->Short(prop::ProjectValuationFlags) & 1) != 0;
  for (int i = 0; i < data.Costs().Count(); ++i) {
    const PDataRecord& c = *data.Costs().Record(i);
    if (c.Short(cost::Type) != m_costType) continue;
    PCapitalCost item;
    item.name = c.Text(cost::Name, cost::NameSize);
    item.startDate = c.Long(cost::StartDate);
    item.amount = c.Double(cost::Amount);
    item.discountRate = c.Double(cost::DiscountRate);
    item.inflateTime = (projectedMonth - valuationMonth) / 12.0;
    item.discountTime = (ToMonth(item.startDate) - (projecting ? projectedMonth : valuationMonth)) / 12.0;
    item.value = valuation.CapitalItemValue(i);
    item.inflation = (c.Short(cost::Flags) & 1) != 0;
    m_items.push_back(std::move(item));
  }
}

void PCap::Build(const PValuationData& data, const PValuation& valuation) {
  // One pass over the tenants: each (ActionName, ActionPerc) pair adds its
  // share to every cap type of that name (names compared exactly); a tenant's
  // area counts once for each cap type it names.
  const int count = data.Captypes().Count();
  m_items.assign(static_cast<size_t>(count), PCapType{});
  for (int i = 0; i < count; ++i) m_items[static_cast<size_t>(i)].name = data.Captypes().Record(i)->Text(capt::Name, capt::NameSize);
  // Cap type indexes by name, so each pair is looked up once.
  std::unordered_map<std::string_view, std::vector<int>> byName;
  for (int i = 0; i < count; ++i) byName[m_items[static_cast<size_t>(i)].name].push_back(i);
  const bool emptyNamed = byName.count(std::string_view()) != 0;  // else an empty pair names no cap type
  std::vector<char> named(static_cast<size_t>(count));
  for (const auto& t : data.Tenants()) {
    std::fill(named.begin(), named.end(), 0);
    const double current = t->Double(ten::CurrentRent);
    const double erv = t->Double(ten::TotERV);
    for (int j = 0; j < ten::kActions; ++j) {
      const char* text = t->Data() + ten::ActionName(j);
      if (text[0] == 0 && !emptyNamed) continue;
      const auto found = byName.find(std::string_view(text, strnlen(text, ten::ActionNameSize - 1)));
      if (found == byName.end()) continue;
      const double perc = t->Double(ten::ActionPerc(j));
      for (int i : found->second) {
        PCapType& e = m_items[static_cast<size_t>(i)];
        e.current += current * perc / 100.0;
        e.erv += erv * perc / 100.0;
        named[static_cast<size_t>(i)] = 1;
      }
    }
    double area = -1.0;  // the tenant's area, worked out when first needed
    for (int i = 0; i < count; ++i) {
      if (!named[static_cast<size_t>(i)]) continue;
      if (area < 0.0) {
        area = 0.0;
        for (int a = 0; a < ten::kAreas; ++a) {
          // A description holding "*" (before its NUL, within its first
          // DescriptionSize - 1 characters) leaves its area out.
          const char* d = t->Data() + ten::Description(a);
          const char* const end = d + (ten::DescriptionSize - 1);
          while (d != end && *d != 0 && *d != '*') ++d;
          if (d == end || *d != '*') area += t->Double(ten::Area(a));
        }
      }
      m_items[static_cast<size_t>(i)].area += area;
    }
  }
  for (int i = 0; i < count; ++i) m_items[static_cast<size_t>(i)].value = std::ceil(valuation.CapTypeValue(i));
}
