/*
 * Carries option values between the live options object and a plain copy that can be edited and
 * compared. Read takes the copy; StoreChanged later compares an edited copy with the earlier one
 * and passes on just the differences. The two functions list the same fields, so a field added to
 * one needs its line in the other, or its edits are lost.
 */
#include "SystemOptions.h"

#include "KelvoOpt.h"

TSystemOptionsData TSystemOptionsData::Read(const TKelvoOptions& o) {
  TSystemOptionsData d;
  d.tenantSortMethod = o.GetTenantSortMethod();
  d.showTenantNumbers = o.GetShowTenantNumbers();
  d.voidPeriod = o.GetVoidPeriod();
  d.reviewFrequency = o.GetReviewFrequency();
  d.overrented = o.GetOverrented();
  d.upwardOnly = o.GetUpwardOnly();
  d.vatRate = o.GetVATRate();
  d.condenseIncome = o.GetCondenseIncome();
  d.maxEqYieldIterations = o.GetMaxEqYieldIterations();
  d.maxEqYield = o.GetMaxEqYield();
  d.newProjectedMethod = o.GetNewProjectedMethod();
  d.maxIRRIterations = o.GetMaxIRRIterations();
  d.maxIRR = o.GetMaxIRR();
  d.minIRR = o.GetMinIRR();
  d.upwardsOnlyRentalGrowth = o.GetUpwardsOnlyRentalGrowth();
  // From here on the values are plain members of the options object, read directly rather than
  // through getters.
  d.defaultTemplate = o.DefaultTemplate;
  d.multiUser = o.MultiUser;
  d.reportHeader = o.ReportHeader;
  d.reportFooter = o.ReportFooter;
  d.reportLogo = o.ReportLogo;
  d.pisCompany = o.PISCESCompany;
  d.showPiscesWarnings = o.ShowPISCESWarnings;
  d.propertySearch = o.PropertySearch;
  return d;
}

// The comparison is with `b`, not with what `o` holds now. If voidPeriod is 6 in both copies while
// `o` has since moved to 9, the 9 stays; if it was edited from 6 to 12, SetVoidPeriod(12) runs.
void TSystemOptionsData::StoreChanged(const TSystemOptionsData& b, TKelvoOptions& o) const {
  if (tenantSortMethod != b.tenantSortMethod) o.SetTenantSortMethod(tenantSortMethod);
  if (showTenantNumbers != b.showTenantNumbers) o.SetShowTenantNumbers(showTenantNumbers);
  if (voidPeriod != b.voidPeriod) o.SetVoidPeriod(voidPeriod);
  if (reviewFrequency != b.reviewFrequency) o.SetReviewFrequency(reviewFrequency);
  if (overrented != b.overrented) o.SetOverrented(overrented);
  if (upwardOnly != b.upwardOnly) o.SetUpwardOnly(upwardOnly);
  // Doubles are compared exactly, without a tolerance: a value must come back from editing
  // unrounded to count as unchanged, and 17.5 against 17.50001 calls the setter.
  if (vatRate != b.vatRate) o.SetVATRate(vatRate);
  if (condenseIncome != b.condenseIncome) o.SetCondenseIncome(condenseIncome);
  if (maxEqYieldIterations != b.maxEqYieldIterations) o.SetMaxEqYieldIterations(maxEqYieldIterations);
  if (maxEqYield != b.maxEqYield) o.SetMaxEqYield(maxEqYield);
  if (newProjectedMethod != b.newProjectedMethod) o.SetNewProjectedMethod(newProjectedMethod);
  if (maxIRRIterations != b.maxIRRIterations) o.SetMaxIRRIterations(maxIRRIterations);
  if (maxIRR != b.maxIRR) o.SetMaxIRR(maxIRR);
  if (minIRR != b.minIRR) o.SetMinIRR(minIRR);
  if (upwardsOnlyRentalGrowth != b.upwardsOnlyRentalGrowth) o.SetUpwardsOnlyRentalGrowth(upwardsOnlyRentalGrowth);
  if (defaultTemplate != b.defaultTemplate) o.DefaultTemplate = defaultTemplate;
  if (multiUser != b.multiUser) o.MultiUser = multiUser;
  if (reportHeader != b.reportHeader) o.ReportHeader = reportHeader;
  if (reportFooter != b.reportFooter) o.ReportFooter = reportFooter;
  if (reportLogo != b.reportLogo) o.ReportLogo = reportLogo;
  if (pisCompany != b.pisCompany) o.PISCESCompany = pisCompany;
  if (showPiscesWarnings != b.showPiscesWarnings) o.ShowPISCESWarnings = showPiscesWarnings;
  if (propertySearch != b.propertySearch) o.PropertySearch = propertySearch;
}
