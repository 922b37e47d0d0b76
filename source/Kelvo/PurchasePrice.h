// Net and gross purchase prices from the purchasers' cost lines of a
// valuation: P = the sum of the percentage lines, F = the sum of the amount
// lines (a line of another type counts in neither).
//
//   net   = gross / (1 + P / 100)
//   gross = net * (1 + P / 100) + F
//
// The fixed amounts join in the net-to-gross direction only, as the options
// dialog has always done.

#ifndef KELVO_PURCHASEPRICE_H
#define KELVO_PURCHASEPRICE_H

#include <optional>
#include <vector>

namespace kelvo {

struct PurchaseCostLine {
  int type = -1;  // 0 amount, 1 percentage, anything else: no type chosen
  double amount = 0;
};

// Nullopt when the percentages add up to -100 (no net price exists).
std::optional<double> NetFromGrossPrice(double gross, const std::vector<PurchaseCostLine>& lines);
double GrossFromNetPrice(double net, const std::vector<PurchaseCostLine>& lines);

}  // namespace kelvo

#endif  // KELVO_PURCHASEPRICE_H
