// Net and gross purchase prices from purchasers' cost lines that are not
// stored yet (the options dialog's), by the engine's own rules: P = the sum
// of the percentage lines, F = the sum of the amount lines (a line of another
// type counts in neither), and
//
//   gross = net * (1 + P / 100) + F
//   net   = (gross - F) / (1 + P / 100)    (gross - F when P is -100)
//
// so that a net price grossed up gives back the gross, and every window shows
// the net price the DCF goal seek shows for the same lines.

#ifndef KELVO_PURCHASEPRICE_H
#define KELVO_PURCHASEPRICE_H

#include <vector>

namespace kelvo {

struct PurchaseCostLine {
  int type = -1;  // 0 amount, 1 percentage, anything else: no type chosen
  double amount = 0;
};

// At most five lines count, as a valuation holds.
double NetFromGrossPrice(double gross, const std::vector<PurchaseCostLine>& lines);
double GrossFromNetPrice(double net, const std::vector<PurchaseCostLine>& lines);

}  // namespace kelvo

#endif  // KELVO_PURCHASEPRICE_H
