// KelvoEngine.cpp - the calculation slots of the engine object.
//
// Placeholder until the calculation sources are in place: every slot returns
// its "nothing calculated yet" value (0, null, false, empty text); the price
// conversions already follow the purchase-cost lines of the Property record.
// The calculation sources replace this file: they define PEngineCalc (the
// traditional valuation, DCF, consolidation and result lists), its deleter,
// NewEngineCalc, ForgetRecordResults and these slots.

#include "Kelvo.h"
#include "ValuationData.h"

class PEngineCalc {};

void PEngineCalcDeleter::operator()(PEngineCalc* calc) const { delete calc; }

std::unique_ptr<PEngineCalc, PEngineCalcDeleter> NewEngineCalc(PKelvoTessivar&) {
    return std::unique_ptr<PEngineCalc, PEngineCalcDeleter>(new PEngineCalc());
}

void ForgetRecordResults(PEngineCalc&) {}

PRentInterface* PKelvoTessivar::GetRentProfile(int years, bool projected) { return nullptr; }
PFloats* PKelvoTessivar::GetTenantCashflow() { return nullptr; }
PFloats* PKelvoTessivar::GetPeriodArray(PFloats* monthlyFlow) { return nullptr; }
PConsInterface* PKelvoTessivar::GetConsolidation() { return nullptr; }
PCashflowInterface* PKelvoTessivar::GetMainIncome() { return nullptr; }
int PKelvoTessivar::GetIncomeCount() { return 0; }
PCashflowInterface* PKelvoTessivar::GetIncome(int i) { return nullptr; }
const char* PKelvoTessivar::GetIncomeName(int i) { return ""; }
PCashflowInterface* PKelvoTessivar::GetExcessIncome(int i) { return nullptr; }
PSectionInterface* PKelvoTessivar::GetVoidCosts() { return nullptr; }
PCashflowInterface* PKelvoTessivar::GetDCFCashflow() { return nullptr; }
PCapitalInterface* PKelvoTessivar::GetCapitalReceiptsList() { return nullptr; }
PCapitalInterface* PKelvoTessivar::GetCapitalExpenditureList() { return nullptr; }
PAgeProfileInterface* PKelvoTessivar::GetAgeProfile() { return nullptr; }
PAgeProfileInterface* PKelvoTessivar::GetBreakAgeProfile() { return nullptr; }
PCapInterface* PKelvoTessivar::GetCapTypes() { return nullptr; }
void PKelvoTessivar::Calculate() {}
bool PKelvoTessivar::CalculateAt(int valuationMonth, int projectedMonth, bool flag) { return false; }
bool PKelvoTessivar::SolveEquivalentYield(double* yield) { return false; }
bool PKelvoTessivar::CalculateDCF() { return false; }
bool PKelvoTessivar::CalculateDCFPeriods(int startDate, int years, int periodMonths, int quarterMonth, int months) { return false; }
void PKelvoTessivar::UpdateDCFTotals() {}
double PKelvoTessivar::PurchasePriceForIRR(double irrPercent) { return 0.0; }
double PKelvoTessivar::SalePriceForIRR(double irrPercent) { return 0.0; }
double PKelvoTessivar::GrossFromNetPrice(double net) { return Data().GrossFromNet(net); }
double PKelvoTessivar::NetFromGrossPrice(double gross) { return Data().NetFromGross(gross); }
double PKelvoTessivar::PurchaseCostsForPrice(double gross) { return Data().PurchaseCostsForPrice(gross); }
double PKelvoTessivar::NPVAtRate(double ratePercent) { return 0.0; }
double PKelvoTessivar::RateForPresentValue(double value) { return 0.0; }
double PKelvoTessivar::IRRForSalePrice(double salePrice) { return 0.0; }
double PKelvoTessivar::IRRForGrowthRate(double growthPercent) { return 0.0; }
bool PKelvoTessivar::GrowthRateForIRR(double irr, double* growth) { return false; }
int PKelvoTessivar::GrowthRateForIRRStep(double irr, int maxSteps, double upper, int step, bool* found, double* growth) { return 0; }
double PKelvoTessivar::GetGross() { return 0.0; }
void PKelvoTessivar::SetGross(double gross) {}
double PKelvoTessivar::GetNet() { return 0.0; }
void PKelvoTessivar::SetNet(double net) {}
double PKelvoTessivar::GetRoundedNet() { return 0.0; }
double PKelvoTessivar::GetTotalCurrent() { return 0.0; }
double PKelvoTessivar::GetTotalERV() { return 0.0; }
double PKelvoTessivar::GetInitNetIncome() { return 0.0; }
double PKelvoTessivar::GetRevNetIncome() { return 0.0; }
double PKelvoTessivar::GetPurchaseCost(int i) { return 0.0; }
double PKelvoTessivar::GetNPV() { return 0.0; }
double PKelvoTessivar::GetIRR() { return 0.0; }
double PKelvoTessivar::GetExitGross() { return 0.0; }
double PKelvoTessivar::GetExitPurchCosts() { return 0.0; }
double PKelvoTessivar::GetExitNet() { return 0.0; }
double PKelvoTessivar::GetExitPrice() { return 0.0; }
double PKelvoTessivar::GetExitSaleCosts() { return 0.0; }
double PKelvoTessivar::GetExitNetProceeds() { return 0.0; }
double PKelvoTessivar::GetFinalNetIncome() { return 0.0; }
double PKelvoTessivar::GetPurchCosts() { return 0.0; }
double PKelvoTessivar::GetCapitalExpenditure() { return 0.0; }
double PKelvoTessivar::GetCapitalReceipts() { return 0.0; }
double PKelvoTessivar::GetInitialYield() { return 0.0; }
double PKelvoTessivar::GetReversionaryYield() { return 0.0; }
double PKelvoTessivar::GetEquivalentYield() { return 0.0; }
