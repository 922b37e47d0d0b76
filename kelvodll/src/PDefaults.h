// The engine's options object: the valuation settings that belong to the
// user's configuration rather than to one valuation.
//
// There is one object per process (TheDefaults), made when the library loads
// and living until it unloads; the export Defaults hands it to the program,
// and every engine object keeps a pointer to it and reads the current values
// whenever it calculates, so a change applies to the next calculation of
// every valuation. Values start at their defaults on every load and are not
// stored by the engine. Setters store the value as given (no validation).
//
// Thread safety: none; only the UI thread sets and reads the options.
#pragma once

#include "KelvoDLL.h"

class PDefaults final : public PDefaultsInterface {
public:
    PDefaults() = default;
    PDefaults(const PDefaults&) = delete;
    PDefaults& operator=(const PDefaults&) = delete;

    bool GetOverrented() override { return m_overrented; }
    void SetOverrented(bool value) override { m_overrented = value; }
    bool GetUpwardOnly() override { return m_upwardOnly; }
    void SetUpwardOnly(bool value) override { m_upwardOnly = value; }
    double GetVATRate() override { return m_vatRate; }
    void SetVATRate(double value) override { m_vatRate = value; }
    int GetTenantSortMethod() override { return m_tenantSortMethod; }
    void SetTenantSortMethod(int value) override { m_tenantSortMethod = value; }
    bool GetShowTenantNumbers() override { return m_showTenantNumbers; }
    void SetShowTenantNumbers(bool value) override { m_showTenantNumbers = value; }
    int GetVoidPeriod() override { return m_voidPeriod; }
    void SetVoidPeriod(int value) override { m_voidPeriod = value; }
    int GetReviewFrequency() override { return m_reviewFrequency; }
    void SetReviewFrequency(int value) override { m_reviewFrequency = value; }
    int GetCondenseIncome() override { return m_condenseIncome; }
    void SetCondenseIncome(int value) override { m_condenseIncome = value; }
    int GetMaxEqYieldIterations() override { return m_maxEqYieldIterations; }
    void SetMaxEqYieldIterations(int value) override { m_maxEqYieldIterations = value; }
    double GetMaxEqYield() override { return m_maxEqYield; }
    void SetMaxEqYield(double value) override { m_maxEqYield = value; }
    bool GetApportionCoreExcess() override { return m_apportionCoreExcess; }
    void SetApportionCoreExcess(bool value) override { m_apportionCoreExcess = value; }
    bool GetNewProjectedMethod() override { return m_newProjectedMethod; }
    void SetNewProjectedMethod(bool value) override { m_newProjectedMethod = value; }
    int GetMaxIRRIterations() override { return m_maxIRRIterations; }
    void SetMaxIRRIterations(int value) override { m_maxIRRIterations = value; }
    double GetMaxIRR() override { return m_maxIRR; }
    void SetMaxIRR(double value) override { m_maxIRR = value; }
    double GetMinIRR() override { return m_minIRR; }
    void SetMinIRR(double value) override { m_minIRR = value; }
    bool GetUpwardsOnlyRentalGrowth() override { return m_upwardsOnlyRentalGrowth; }
    void SetUpwardsOnlyRentalGrowth(bool value) override { m_upwardsOnlyRentalGrowth = value; }

private:
    bool m_overrented = true;
    bool m_upwardOnly = true;
    double m_vatRate = 17.5;              // percent
    int m_tenantSortMethod = 0;
    bool m_showTenantNumbers = false;
    int m_voidPeriod = 6;                 // in months
    int m_reviewFrequency = 5;            // in years
    int m_condenseIncome = 0;
    int m_maxEqYieldIterations = 100;
    double m_maxEqYield = 200.0;          // percent
    bool m_apportionCoreExcess = false;
    bool m_newProjectedMethod = false;
    int m_maxIRRIterations = 50;
    double m_maxIRR = 100.0;              // percent
    double m_minIRR = -49.0;              // percent
    bool m_upwardsOnlyRentalGrowth = true;
};

// The one process-wide options object (what the export Defaults returns).
PDefaults* TheDefaults();
