// KelvoEngine.cpp - the calculation slots of the engine object.
//
// PEngineCalc holds the traditional valuation and the result lists that
// Calculate (slot 21) fills: the two capital lists, the two lease-expiry
// profiles, the cap-type list and the rent totals. The DCF, schedules,
// consolidation and goal seeks still return their "nothing calculated yet"
// values (0, null, false).

#include "AgeProfile.h"
#include "Kelvo.h"
#include "ResultViews.h"
#include "Valuation.h"
#include "ValuationData.h"

class PEngineCalc {
public:
    explicit PEngineCalc(PValuationData& data) : valuation(&data) {}

    // Empties every result; after the record lists were replaced or a
    // calculation failed half-way.
    void Clear() {
        valuation.ClearResults();
        receipts.Clear();
        expenditure.Clear();
        ageProfile.Clear();
        breakAgeProfile.Clear();
        capTypes.Clear();
        totalCurrent = totalERV = 0.0;
    }

    PValuation valuation;
    PCapital receipts{3};     // Cost Type 3
    PCapital expenditure{2};  // Cost Type 2
    PAgeProfile ageProfile;   // by lease expiry date
    PAgeProfile breakAgeProfile;  // break date where set
    PCap capTypes;
    double totalCurrent = 0.0;  // sum of CurrentRent
    double totalERV = 0.0;      // sum of TotERV
};

void PEngineCalcDeleter::operator()(PEngineCalc* calc) const { delete calc; }

std::unique_ptr<PEngineCalc, PEngineCalcDeleter> NewEngineCalc(PKelvoTessivar& engine) {
    return std::unique_ptr<PEngineCalc, PEngineCalcDeleter>(new PEngineCalc(engine.Data()));
}

void ForgetRecordResults(PEngineCalc& calc) { calc.Clear(); }

PRentInterface* PKelvoTessivar::GetRentProfile(int years, bool projected) { return nullptr; }
PFloats* PKelvoTessivar::GetTenantCashflow() { return nullptr; }
PFloats* PKelvoTessivar::GetPeriodArray(PFloats* monthlyFlow) { return nullptr; }
PConsInterface* PKelvoTessivar::GetConsolidation() { return nullptr; }
PCashflowInterface* PKelvoTessivar::GetMainIncome() { return Calc().valuation.MainIncome(); }
int PKelvoTessivar::GetIncomeCount() { return Calc().valuation.IncomeCount(); }
PCashflowInterface* PKelvoTessivar::GetIncome(int i) {
    return i >= 0 && i < Calc().valuation.IncomeCount() ? Calc().valuation.Income(i) : nullptr;
}
const char* PKelvoTessivar::GetIncomeName(int i) {
    return i >= 0 && i < Calc().valuation.IncomeCount() ? Calc().valuation.Income(i)->CapTypeName().c_str() : "";
}
PCashflowInterface* PKelvoTessivar::GetExcessIncome(int i) {
    if (i < 0 || i >= Calc().valuation.IncomeCount()) return nullptr;
    return Calc().valuation.ExcessIncomeOf(Calc().valuation.Income(i));
}
PSectionInterface* PKelvoTessivar::GetVoidCosts() { return nullptr; }
PCashflowInterface* PKelvoTessivar::GetDCFCashflow() { return nullptr; }
PCapitalInterface* PKelvoTessivar::GetCapitalReceiptsList() { return &Calc().receipts; }
PCapitalInterface* PKelvoTessivar::GetCapitalExpenditureList() { return &Calc().expenditure; }
PAgeProfileInterface* PKelvoTessivar::GetAgeProfile() { return &Calc().ageProfile; }
PAgeProfileInterface* PKelvoTessivar::GetBreakAgeProfile() { return &Calc().breakAgeProfile; }
PCapInterface* PKelvoTessivar::GetCapTypes() { return &Calc().capTypes; }
void PKelvoTessivar::Calculate() {
    PEngineCalc& calc = Calc();
    PValuationData& data = Data();
    try {
        calc.valuation.Calculate(true);
        calc.receipts.Build(data, calc.valuation);
        calc.expenditure.Build(data, calc.valuation);
        calc.ageProfile.Build(data, false);
        calc.breakAgeProfile.Build(data, true);
        calc.capTypes.Build(data, calc.valuation);
        calc.totalCurrent = calc.totalERV = 0.0;
        for (const auto& t : data.Tenants()) {
            calc.totalCurrent += t->Double(ten::CurrentRent);
            calc.totalERV += t->Double(ten::TotERV);
        }
    } catch (...) {
        calc.Clear();  // no result of the failed calculation survives
        throw;
    }
}
bool PKelvoTessivar::CalculateAt(int valuationMonth, int projectedMonth, bool flag) {
    try {
        return Calc().valuation.CalculateAt(valuationMonth, projectedMonth, flag);
    } catch (...) {
        Calc().Clear();
        throw;
    }
}
bool PKelvoTessivar::SolveEquivalentYield(double* yield) {
    const std::optional<double> found = Calc().valuation.SolveEquivalentYield();
    if (yield) *yield = found.value_or(0.0);
    return found.has_value();
}
bool PKelvoTessivar::CalculateDCF() { return false; }
bool PKelvoTessivar::CalculateDCFPeriods(int startDate, int years, int periodMonths, int quarterMonth, int months) { return false; }
void PKelvoTessivar::UpdateDCFTotals() {}
double PKelvoTessivar::PurchasePriceForIRR(double irrPercent) { return 0.0; }
double PKelvoTessivar::SalePriceForIRR(double irrPercent) { return 0.0; }
double PKelvoTessivar::GrossFromNetPrice(double net) { return Data().GrossFromNet(net); }
// Net and costs so that gross = net + costs with the fixed lines among the
// costs: the inverse of GrossFromNetPrice.
double PKelvoTessivar::NetFromGrossPrice(double gross) {
    return gross - Calc().valuation.PurchaseCostsOnGross(gross);
}
double PKelvoTessivar::PurchaseCostsForPrice(double gross) { return Calc().valuation.PurchaseCostsOnGross(gross); }
double PKelvoTessivar::NPVAtRate(double ratePercent) { return 0.0; }
double PKelvoTessivar::RateForPresentValue(double value) { return 0.0; }
double PKelvoTessivar::IRRForSalePrice(double salePrice) { return 0.0; }
double PKelvoTessivar::IRRForGrowthRate(double growthPercent) { return 0.0; }
bool PKelvoTessivar::GrowthRateForIRR(double irr, double* growth) { return false; }
int PKelvoTessivar::GrowthRateForIRRStep(double irr, int maxSteps, double upper, int step, bool* found, double* growth) { return 0; }
double PKelvoTessivar::GetGross() { return Calc().valuation.Gross(); }
void PKelvoTessivar::SetGross(double gross) { Calc().valuation.SetGross(gross); }
double PKelvoTessivar::GetNet() { return Calc().valuation.Net(); }
void PKelvoTessivar::SetNet(double net) { Calc().valuation.SetNet(net); }
double PKelvoTessivar::GetRoundedNet() { return Calc().valuation.RoundedNet(); }
double PKelvoTessivar::GetTotalCurrent() { return Calc().totalCurrent; }
double PKelvoTessivar::GetTotalERV() { return Calc().totalERV; }
double PKelvoTessivar::GetInitNetIncome() { return Calc().valuation.InitialNetIncome(); }
double PKelvoTessivar::GetRevNetIncome() { return Calc().valuation.ReversionaryNetIncome(); }
double PKelvoTessivar::GetPurchaseCost(int i) { return Calc().valuation.PurchaseCostLine(i); }
double PKelvoTessivar::GetNPV() { return 0.0; }
double PKelvoTessivar::GetIRR() { return 0.0; }
double PKelvoTessivar::GetExitGross() { return 0.0; }
double PKelvoTessivar::GetExitPurchCosts() { return 0.0; }
double PKelvoTessivar::GetExitNet() { return 0.0; }
double PKelvoTessivar::GetExitPrice() { return 0.0; }
double PKelvoTessivar::GetExitSaleCosts() { return 0.0; }
double PKelvoTessivar::GetExitNetProceeds() { return 0.0; }
double PKelvoTessivar::GetFinalNetIncome() { return 0.0; }
double PKelvoTessivar::GetPurchCosts() { return Calc().valuation.PurchaseCosts(); }
double PKelvoTessivar::GetCapitalExpenditure() { return Calc().valuation.CapitalExpenditure(); }
double PKelvoTessivar::GetCapitalReceipts() { return Calc().valuation.CapitalReceipts(); }
double PKelvoTessivar::GetInitialYield() { return Calc().valuation.InitialYield(); }
double PKelvoTessivar::GetReversionaryYield() { return Calc().valuation.ReversionaryYield(); }
double PKelvoTessivar::GetEquivalentYield() { return Calc().valuation.EquivalentYield(); }
bool PKelvoTessivar::GetEquivalentYieldFound() { return Calc().valuation.EquivalentYieldFound(); }
