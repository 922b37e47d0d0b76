// Kelvo.h - the engine object: one valuation with its five record tables and
// its results, behind PKelvoTessivarInterface.
//
// The object's own slots (tables, new/load/save/merge, tenure and lease texts,
// release) live in Kelvo.cpp. The calculation slots (schedules, incomes,
// traditional valuation, DCF, goal seeks, result getters) live with the
// calculation sources in KelvoEngine.cpp, over the calculation state
// PEngineCalc that the engine object owns.

#ifndef KELVO_PKELVO_H
#define KELVO_PKELVO_H

#include <map>
#include <memory>
#include <string>

#include "KelvoDLL.h"

class PValuationData;
class PRecordTable;

// Calculation state of one engine object (traditional valuation, DCF,
// consolidation, result lists, totals). Defined by the calculation sources.
class PEngineCalc;
struct PEngineCalcDeleter {
    void operator()(PEngineCalc* calc) const;  // defined with PEngineCalc
};

class PKelvoTessivar final : public PKelvoTessivarInterface {
public:
    // Builds the name map, the data set, the calculation state and the five
    // tables with their schemas. options is not owned (the process-wide one).
    explicit PKelvoTessivar(PDefaultsInterface* options);
    PKelvoTessivar(const PKelvoTessivar&) = delete;
    PKelvoTessivar& operator=(const PKelvoTessivar&) = delete;
    ~PKelvoTessivar();

    // Access for the calculation sources.
    PValuationData& Data() { return *m_pData; }
    PDefaultsInterface* Options() { return m_pDefaults; }
    PEngineCalc& Calc() { return *m_pCalc; }
    PRecordTable& TenantTable() { return *m_pTenantTable; }

    // Slots 0-4 (Kelvo.cpp).
    PDataSet* GetTable(const char* name) override;
    void NewValuation(const char* templatePath) override;
    bool LoadFile(const char* path) override;
    bool SaveFile(const char* path) override;
    bool MergeImport(const char* sourcePath, const char* mapPath) override;

    // Slots 5-37 (KelvoEngine.cpp).
    PRentInterface* GetRentProfile(int years, bool projected) override;
    PFloats* GetTenantCashflow() override;
    PFloats* GetPeriodArray(PFloats* monthlyFlow) override;
    PConsInterface* GetConsolidation() override;
    PCashflowInterface* GetMainIncome() override;
    int GetIncomeCount() override;
    PCashflowInterface* GetIncome(int i) override;
    const char* GetIncomeName(int i) override;
    PCashflowInterface* GetExcessIncome(int i) override;
    PSectionInterface* GetVoidCosts() override;
    PCashflowInterface* GetDCFCashflow() override;
    PCapitalInterface* GetCapitalReceiptsList() override;
    PCapitalInterface* GetCapitalExpenditureList() override;
    PAgeProfileInterface* GetAgeProfile() override;
    PAgeProfileInterface* GetBreakAgeProfile() override;
    PCapInterface* GetCapTypes() override;
    void Calculate() override;
    bool CalculateAt(int valuationMonth, int projectedMonth, bool flag) override;
    bool SolveEquivalentYield(double* yield) override;
    bool CalculateDCF() override;
    bool CalculateDCFPeriods(int startDate, int years, int periodMonths, int quarterMonth, int months) override;
    void UpdateDCFTotals() override;
    double PurchasePriceForIRR(double irrPercent) override;
    double SalePriceForIRR(double irrPercent) override;
    double GrossFromNetPrice(double net) override;
    double NetFromGrossPrice(double gross) override;
    double PurchaseCostsForPrice(double gross) override;
    double NPVAtRate(double ratePercent) override;
    double RateForPresentValue(double value) override;
    double IRRForSalePrice(double salePrice) override;
    double IRRForGrowthRate(double growthPercent) override;
    bool GrowthRateForIRR(double irr, double* growth) override;
    int GrowthRateForIRRStep(double irr, int maxSteps, double upper, int step, bool* found, double* growth) override;

    // Slots 38-41 (Kelvo.cpp).
    int GetTenure() override;
    const char* GetLeaseExpiryText() override;
    const char* GetHeadRentText() override;
    void Release() override;

    // Slots 42-66 (KelvoEngine.cpp).
    double GetGross() override;
    void SetGross(double gross) override;
    double GetNet() override;
    void SetNet(double net) override;
    double GetRoundedNet() override;
    double GetTotalCurrent() override;
    double GetTotalERV() override;
    double GetInitNetIncome() override;
    double GetRevNetIncome() override;
    double GetPurchaseCost(int i) override;
    double GetNPV() override;
    double GetIRR() override;
    double GetExitGross() override;
    double GetExitPurchCosts() override;
    double GetExitNet() override;
    double GetExitPrice() override;
    double GetExitSaleCosts() override;
    double GetExitNetProceeds() override;
    double GetFinalNetIncome() override;
    double GetPurchCosts() override;
    double GetCapitalExpenditure() override;
    double GetCapitalReceipts() override;
    double GetInitialYield() override;
    double GetReversionaryYield() override;
    double GetEquivalentYield() override;
    // Slot 67: whether the last Calculate found the equivalent yield (a 0 yield
    // from a search that gave up reads false).
    bool GetEquivalentYieldFound() override;
    // Slots 68 to 70: whether a rate search found its rate, so that a rate of
    // 0 from a search that found none can be told from a true 0%.
    bool GetIRRFound() override;               // the IRR of the last DCF calculation (slot 53)
    bool GetRateFound() override;              // the last of slots 33, 34 and 35
    bool GetConsolidationIRRFound() override;  // the consolidation's last IRR
    // Slot 71 (Kelvo.cpp): where the file the lists were last read from (by
    // LoadFile, or by NewValuation as its template) ends inside a chunk, or
    // kLoadWhole.
    int GetLoadCutKind() override;
    // Slot 72 (Kelvo.cpp): AccountChunks of that same file.
    void GetLoadAccount(PLoadAccount* out) override;
    // Slot 73 (Kelvo.cpp): of the last SaveFile, 0 or the error of syncing
    // the saved file's folder.
    int GetSaveFolderSyncError() override;

private:
    // Resets every table's current position after the lists were replaced.
    void ResetTables();
    // Copies a result text of slots 39 and 40 into the one buffer both
    // return (cut to the buffer; the texts are short names and dates).
    const char* SetText(const std::string& text);

    std::map<std::string, PDataSet*> m_tables;  // name map, exact case; tables owned below
    PDefaultsInterface* m_pDefaults;            // process-wide options, not owned
    char m_text[128] = {};                      // result text of slots 39 and 40: one buffer at a fixed place
    int m_loadCut = kLoadWhole;                 // slot 71: CutChunkKind of the file the lists were last read from
    PLoadAccount m_loadAccount{};               // slot 72: AccountChunks of that file
    int m_saveFolderSyncError = 0;              // slot 73: of the last SaveFile
    std::unique_ptr<PValuationData> m_pData;    // the five record lists
    std::unique_ptr<PEngineCalc, PEngineCalcDeleter> m_pCalc;  // calculation state and results
    std::unique_ptr<PRecordTable> m_pPropertyTable;
    std::unique_ptr<PRecordTable> m_pCostTable;
    std::unique_ptr<PRecordTable> m_pCaptypeTable;
    std::unique_ptr<PRecordTable> m_pLeaseTable;
    std::unique_ptr<PRecordTable> m_pTenantTable;
};

// Made by the calculation sources for a new engine object.
std::unique_ptr<PEngineCalc, PEngineCalcDeleter> NewEngineCalc(PKelvoTessivar& engine);
// Called after the record lists were replaced (load, new valuation, merge):
// the calculation state drops every result that refers to a record, so no
// view hands out a freed record. Defined by the calculation sources.
void ForgetRecordResults(PEngineCalc& calc);

#endif  // KELVO_PKELVO_H
