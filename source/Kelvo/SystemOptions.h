// TSystemOptionsData: the values the System Options dialog edits, as one
// plain object: the fifteen engine settings it shows (all but
// ApportionCoreExcess) and the program options (all but SingleInstance).

#ifndef KELVO_SYSTEMOPTIONS_H
#define KELVO_SYSTEMOPTIONS_H

#include <QString>

class TKelvoOptions;

struct TSystemOptionsData {
  // General
  int tenantSortMethod = 0;  // 0 by name, otherwise by number
  bool showTenantNumbers = false;
  int voidPeriod = 6;       // months
  int reviewFrequency = 5;  // years
  bool overrented = true;
  bool upwardOnly = true;
  double vatRate = 17.5;  // percent
  // Traditional valuation
  int condenseIncome = 0;
  int maxEqYieldIterations = 100;
  double maxEqYield = 200;  // percent
  bool newProjectedMethod = false;
  // DCF
  int maxIRRIterations = 50;
  double maxIRR = 100;  // percent
  double minIRR = -49;  // percent
  bool upwardsOnlyRentalGrowth = true;
  // Program options
  QString defaultTemplate;
  bool multiUser = false;
  QString reportHeader;
  QString reportFooter;
  QString reportLogo;
  QString pisCompany;
  bool showPiscesWarnings = true;
  bool propertySearch = false;

  // The current values (engine settings through their getters).
  static TSystemOptionsData Read(const TKelvoOptions& options);
  // Sets into `options` every value that differs from `before`; engine
  // settings go through their setters and so reach the engine at once.
  void StoreChanged(const TSystemOptionsData& before, TKelvoOptions& options) const;

  bool operator==(const TSystemOptionsData&) const = default;
};

#endif  // KELVO_SYSTEMOPTIONS_H
