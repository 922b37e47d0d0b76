#include "PurchasePrice.h"

namespace kelvo {
namespace {

double Percentages(const std::vector<PurchaseCostLine>& lines) {
  double p = 0;
  for (const PurchaseCostLine& l : lines)
    if (l.type == 1) p += l.amount;
  return p;
}

}  // namespace

std::optional<double> NetFromGrossPrice(double gross, const std::vector<PurchaseCostLine>& lines) {
  const double factor = 1 + Percentages(lines) / 100;
  if (factor == 0) return std::nullopt;
  return gross / factor;
}

double GrossFromNetPrice(double net, const std::vector<PurchaseCostLine>& lines) {
  double fixed = 0;
  for (const PurchaseCostLine& l : lines)
    if (l.type == 0) fixed += l.amount;
  return net * (1 + Percentages(lines) / 100) + fixed;
}

}  // namespace kelvo
