// Exported functions of the calculation engine library.
//
// Temporary engine object: every slot returns its "nothing yet" value until
// the record tables and the valuation data set are in place.

#include "KelvoDLL.h"
#include "Evaluator.h"

namespace {

class PKelvoStub final : public PKelvoTessivarInterface {
public:
    PDataSet* GetTable(const char* name) override { return nullptr; }
    void NewValuation(const char* templatePath) override {}
    bool LoadFile(const char* path) override { return false; }
    bool SaveFile(const char* path) override { return false; }
    bool MergeImport(const char* sourcePath, const char* mapPath) override { return false; }
    PRentInterface* GetRentProfile(int years, bool projected) override { return nullptr; }
    PFloats* GetTenantCashflow() override { return nullptr; }
    PFloats* GetPeriodArray(PFloats* monthlyFlow) override { return nullptr; }
    PConsInterface* GetConsolidation() override { return nullptr; }
    PCashflowInterface* GetMainIncome() override { return nullptr; }
    int GetIncomeCount() override { return 0; }
    PCashflowInterface* GetIncome(int i) override { return nullptr; }
    const char* GetIncomeName(int i) override { return nullptr; }
    PCashflowInterface* GetExcessIncome(int i) override { return nullptr; }
    PSectionInterface* GetVoidCosts() override { return nullptr; }
    PCashflowInterface* GetDCFCashflow() override { return nullptr; }
    PCapitalInterface* GetCapitalReceiptsList() override { return nullptr; }
    PCapitalInterface* GetCapitalExpenditureList() override { return nullptr; }
    PAgeProfileInterface* GetAgeProfile() override { return nullptr; }
    PAgeProfileInterface* GetBreakAgeProfile() override { return nullptr; }
    PCapInterface* GetCapTypes() override { return nullptr; }
    void Calculate() override {}
    bool CalculateAt(int valuationMonth, int projectedMonth, bool flag) override { return false; }
    bool SolveEquivalentYield(double* yield) override { return false; }
    bool CalculateDCF() override { return false; }
    bool CalculateDCFPeriods(int startDate, int years, int periodMonths, int quarterMonth, int months) override { return false; }
    void UpdateDCFTotals() override {}
    double PurchasePriceForIRR(double irrPercent) override { return 0.0; }
    double SalePriceForIRR(double irrPercent) override { return 0.0; }
    double GrossFromNetPrice(double net) override { return 0.0; }
    double NetFromGrossPrice(double gross) override { return 0.0; }
    double PurchaseCostsForPrice(double gross) override { return 0.0; }
    double NPVAtRate(double ratePercent) override { return 0.0; }
    double RateForPresentValue(double value) override { return 0.0; }
    double IRRForSalePrice(double salePrice) override { return 0.0; }
    double IRRForGrowthRate(double growthPercent) override { return 0.0; }
    bool GrowthRateForIRR(double irr, double* growth) override { return false; }
    int GrowthRateForIRRStep(double irr, int maxSteps, double upper, int step, bool* found, double* growth) override { return 0; }
    int GetTenure() override { return 0; }
    const char* GetLeaseExpiryText() override { return nullptr; }
    const char* GetHeadRentText() override { return nullptr; }
    void Release() override { delete this; }
    double GetGross() override { return 0.0; }
    void SetGross(double gross) override {}
    double GetNet() override { return 0.0; }
    void SetNet(double net) override {}
    double GetRoundedNet() override { return 0.0; }
    double GetTotalCurrent() override { return 0.0; }
    double GetTotalERV() override { return 0.0; }
    double GetInitNetIncome() override { return 0.0; }
    double GetRevNetIncome() override { return 0.0; }
    double GetPurchaseCost(int i) override { return 0.0; }
    double GetNPV() override { return 0.0; }
    double GetIRR() override { return 0.0; }
    double GetExitGross() override { return 0.0; }
    double GetExitPurchCosts() override { return 0.0; }
    double GetExitNet() override { return 0.0; }
    double GetExitPrice() override { return 0.0; }
    double GetExitSaleCosts() override { return 0.0; }
    double GetExitNetProceeds() override { return 0.0; }
    double GetFinalNetIncome() override { return 0.0; }
    double GetPurchCosts() override { return 0.0; }
    double GetCapitalExpenditure() override { return 0.0; }
    double GetCapitalReceipts() override { return 0.0; }
    double GetInitialYield() override { return 0.0; }
    double GetReversionaryYield() override { return 0.0; }
    double GetEquivalentYield() override { return 0.0; }
};

double g_zoneARate = 0.0;

}  // namespace

extern "C" {

void SetZoneARate(double rate) { g_zoneARate = rate; }

double CalcZoneExpression(const char* text) {
    // The zoning symbol table: the one variable r bound to the zone-A rate.
    PSymbol table[] = {{"r", &g_zoneARate, symDouble}, {nullptr, nullptr, symNone}};
    double value = 0.0;
    EvaluateExpression(text, &value, table);  // null or empty text leaves 0
    return value;
}

PKelvoTessivarInterface* NewKelvo() { return new PKelvoStub(); }

PDefaultsInterface* Defaults() { return nullptr; }

}
