#include "ResultViews.h"

#include <cmath>
#include <cstring>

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
  m_items.clear();
  for (int i = 0; i < data.Captypes().Count(); ++i) {
    const PDataRecord* ct = data.Captypes().Record(i);
    PCapType entry;
    entry.name = ct->Text(capt::Name, capt::NameSize);
    entry.current = data.CaptypeCurrentRent(entry.name);
    entry.erv = data.CaptypeERV(entry.name);
    entry.area = data.CaptypeArea(entry.name);
    entry.value = std::ceil(valuation.CapTypeValue(i));
    m_items.push_back(std::move(entry));
  }
}
