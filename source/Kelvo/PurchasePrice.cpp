#include "PurchasePrice.h"

#include <QString>
#include <algorithm>

#include "Kelvo.h"

namespace kelvo {
namespace {

constexpr int kLines = 5;  // PurchType1..5, PurchAmount1..5

// A scratch valuation whose Property record holds the lines: the engine's
// price conversions (slots 29 and 30) then answer for them.
template <typename Convert>
double WithLines(const std::vector<PurchaseCostLine>& lines, Convert convert) {
  TKelvo scratch;
  scratch.NewFromTemplate(QString());  // built-in defaults: no file is read
  PDataSet* p = scratch.PropertyTable();
  p->First();
  p->Edit();
  for (int i = 0; i < kLines; ++i) {
    const PurchaseCostLine line =
        i < static_cast<int>(lines.size()) ? lines[i] : PurchaseCostLine{};
    p->IndexedFieldByName("PurchType", i)
        ->SetAsInteger(line.type == 0 || line.type == 1 ? line.type : -1);
    p->IndexedFieldByName("PurchAmount", i)->SetAsFloat(line.amount);
  }
  p->Post();
  return convert(scratch);
}

}  // namespace

double NetFromGrossPrice(double gross, const std::vector<PurchaseCostLine>& lines) {
  return WithLines(lines, [gross](TKelvo& k) { return k.NetFromGrossPrice(gross); });
}

double GrossFromNetPrice(double net, const std::vector<PurchaseCostLine>& lines) {
  return WithLines(lines, [net](TKelvo& k) { return k.GrossFromNetPrice(net); });
}

}  // namespace kelvo
