// KelvoEngine.cpp - the calculation slots of the engine object.
//
// PEngineCalc holds the traditional valuation and the result lists that
// Calculate (slot 21) fills: the two capital lists, the two lease-expiry
// profiles, the cap-type list and the rent totals; and the discounted cash
// flow with its goal seeks, the tenant schedules and the consolidation.

#include <atomic>
#include <cstdint>

#include "AgeProfile.h"
#include "Consolidation.h"
#include "DCF.h"
#include "Kelvo.h"
#include "PDate.h"
#include "Projection.h"
#include "RecordTable.h"
#include "RentSchedule.h"
#include "ResultViews.h"
#include "Valuation.h"
#include "ValuationData.h"
#include "parrys.h"

namespace {

// Engine objects are told apart by a number never given twice, so a search
// state left by a freed object is never taken for a new object's.
std::atomic<uint64_t> g_nextEngineId{1};

// The step state of the growth-rate search of slot 37: one for the whole
// process (used by the UI thread only), remembering which engine object
// started the search so that no other object continues it.
struct PGrowthSearch {
  // These arguments are only a start value: step 0 puts its own in through Reset, and every other
  // step is refused while owner is still 0.
  PBisection state{50, 200.0};
  uint64_t owner = 0;  // engine that began the search with step 0; 0 none
};
PGrowthSearch& GrowthSearch() {
  static PGrowthSearch search;
  return search;
}

}  // namespace

// Holds the calculation state behind the PKelvoTessivar methods below. Several of them hand out
// the address of a member, so such a pointer belongs to this object and must not be deleted by the
// caller or used after the object is gone.
class PEngineCalc {
public:
    PEngineCalc(PValuationData& data, PDefaultsInterface* options)
        : valuation(&data), dcf(&data), cons(options) {}

    // Empties every result; after the record lists were replaced or a
    // calculation failed half-way.
    void Clear() {
        // Leaves cons, rateFound and id as they are; only results drawn from the records go.
        valuation.ClearResults();
        receipts.Clear();
        expenditure.Clear();
        ageProfile.Clear();
        breakAgeProfile.Clear();
        capTypes.Clear();
        totalCurrent = totalERV = 0.0;
        dcf.Reset();  // void-cost items refer to tenant records
        // From here GetVoidCosts and GetDCFCashflow return null again until the next DCF run.
        dcfRun = false;
    }

    PValuation valuation;
    PCapital receipts{3};     // Cost Type 3
    PCapital expenditure{2};  // Cost Type 2
    PAgeProfile ageProfile;   // by lease expiry date
    PAgeProfile breakAgeProfile;  // break date where set
    PCap capTypes;
    double totalCurrent = 0.0;  // sum of CurrentRent
    double totalERV = 0.0;      // sum of TotERV
    PDCF dcf;
    // Raised just before the DCF call is made, so it also stays set when that call returns false.
    bool dcfRun = false;        // a DCF build has run (slots 14 and 15 answer)
    bool rateFound = false;     // the last of slots 33 to 35 found its rate
    PCons cons;
    // The first object gets 1, the next 2; 0 is not given out, which lets PGrowthSearch use it for
    // no owner.
    const uint64_t id = g_nextEngineId.fetch_add(1);
};

// Defined in this file because PEngineCalc is a complete type here, which delete needs in order to
// run its destructor.
void PEngineCalcDeleter::operator()(PEngineCalc* calc) const { delete calc; }

std::unique_ptr<PEngineCalc, PEngineCalcDeleter> NewEngineCalc(PKelvoTessivar& engine) {
    return std::unique_ptr<PEngineCalc, PEngineCalcDeleter>(new PEngineCalc(engine.Data(), engine.Options()));
}

// Lets code that sees only the name PEngineCalc empty the results without the class definition.
void ForgetRecordResults(PEngineCalc& calc) { calc.Clear(); }

namespace {
// A rent projection of one tenant that the caller owns: the tenant record
// keeps pointing at the data set's own projection.
PRentInfoPtr OwnRentInfo(PValuationData& data, PDataRecord& tenant, bool projected) {
    // The pointer is saved before the new projection is built and put back straight after, so the
    // tenant never keeps an object that the caller may free at any time.
    PRentInfo* previous = tenant.m_pRentInfo;
    PRentInfoPtr info(new PRentInfo(data, tenant), [](PRentInfo* p) { delete p; });
    tenant.m_pRentInfo = previous;
    data.PrepareRentInfo(*info, projected);
    return info;
}

// Months of the current DCF layout, or 0 when it is out of range.
int LayoutMonths(const PDCF& dcf) {
    // Checked as a 64-bit count before it is narrowed to int. A layout outside the range gives 0
    // months instead of a cut-off number.
    const int64_t h = dcf.GetMonthCount();
    return h >= 0 && h <= kMaxHorizonMonths ? static_cast<int>(h) : 0;
}
}  // namespace

// Returns a new PRent that the caller owns, or null when there is no tenant to show. The PRent
// takes over both the projection and the monthly series.
PRentInterface* PKelvoTessivar::GetRentProfile(int years, bool projected) {
    PRecordTable& table = TenantTable();
    // In table state 2 the pending record is used, so the profile follows that record instead of
    // the one being browsed.
    PDataRecord* tenant = table.GetState() == 2 ? table.PendingRecord() : table.BrowseRecord();
    if (!tenant) return nullptr;
    PValuationData& data = Data();
    PRentInfoPtr info = OwnRentInfo(data, *tenant, projected);
    const PDataRecord* property = data.PropertyRecord();
    const int32_t start = property ? ToMonth(property->Long(prop::ValuationDate)) : 0;
    // Widened before multiplying: 200,000,000 years times 12 is 2,400,000,000, more than an int
    // holds. The two checks below then bring the count into 0 to kMaxHorizonMonths, which makes
    // the later cast to int exact.
    int64_t months = static_cast<int64_t>(years) * 12;
    if (months < 0) months = 0;
    if (months > kMaxHorizonMonths) months = kMaxHorizonMonths;
    std::unique_ptr<PCashflowArray> monthly = TenantMonthlySeries(*info, start, static_cast<int>(months), Options());
    int32_t previousReview = 0;
    // With no review frequency, or no review month above 0, previousReview stays 0. Otherwise the
    // month number is turned back into a date, the first day of that month.
    if (info->GetFrequency() > 0) {
        const int month = info->ReviewOnOrBefore(ToMonth(property ? property->Long(prop::ProjectedDate) : 0));
        if (month > 0) previousReview = FirstOfMonth(FromMonth(month));
    }
    // The moves come last because the series and the review date above are both worked out from
    // info.
    return new PRent(std::move(info), std::move(monthly), start, previousReview);
}

PFloats* PKelvoTessivar::GetTenantCashflow() {
    PDataRecord* pTenant = TenantTable().BrowseRecord();
    KELVO_ASSERT(pTenant);
    PValuationData& data = Data();
    // Runs before m_pRentInfo is read below; a tenant that still has no projection is summed from
    // an empty series.
    data.RentInfos(false);
    PDCF& dcf = Calc().dcf;
    const int months = LayoutMonths(dcf);
    std::unique_ptr<PCashflowArray> monthly =
        pTenant->m_pRentInfo ? TenantMonthlySeries(*pTenant->m_pRentInfo, dcf.StartMonth(), months, Options())
                             : std::make_unique<PCashflowArray>();
    // Start month, period count, period length and quarter month all come from the DCF layout, so
    // element i of the result covers the same period as element i of the DCF cash flow.
    return PCashflowArray::SumIntoPeriods(*monthly, dcf.StartMonth(), dcf.Cashflow().Count(), dcf.PeriodMonths(),
                                          dcf.QuarterMonth());
}

// The monthly flow has to begin at the start month of the current DCF layout, since only the
// layout tells which month an element stands for.
PFloats* PKelvoTessivar::GetPeriodArray(PFloats* monthlyFlow) {
    if (!monthlyFlow) return nullptr;
    PDCF& dcf = Calc().dcf;
    return PCashflowArray::SumIntoPeriods(*monthlyFlow, dcf.StartMonth(), dcf.Cashflow().Count(), dcf.PeriodMonths(),
                                          dcf.QuarterMonth());
}

PConsInterface* PKelvoTessivar::GetConsolidation() { return &Calc().cons; }
PCashflowInterface* PKelvoTessivar::GetMainIncome() { return Calc().valuation.MainIncome(); }
int PKelvoTessivar::GetIncomeCount() { return Calc().valuation.IncomeCount(); }
PCashflowInterface* PKelvoTessivar::GetIncome(int i) {
    return i >= 0 && i < Calc().valuation.IncomeCount() ? Calc().valuation.Income(i) : nullptr;
}
// An index out of range gives an empty text, not null as in GetIncome, so the result can be used
// as a string without a test.
const char* PKelvoTessivar::GetIncomeName(int i) {
    return i >= 0 && i < Calc().valuation.IncomeCount() ? Calc().valuation.Income(i)->CapTypeName().c_str() : "";
}
// The index counts the incomes of GetIncome, not the excess incomes: the income is looked up first
// and its excess income is then asked for.
PCashflowInterface* PKelvoTessivar::GetExcessIncome(int i) {
    if (i < 0 || i >= Calc().valuation.IncomeCount()) return nullptr;
    return Calc().valuation.ExcessIncomeOf(Calc().valuation.Income(i));
}
PSectionInterface* PKelvoTessivar::GetVoidCosts() { return Calc().dcfRun ? Calc().dcf.VoidCosts() : nullptr; }
PCashflowInterface* PKelvoTessivar::GetDCFCashflow() { return Calc().dcfRun ? &Calc().dcf.Cashflow() : nullptr; }
PCapitalInterface* PKelvoTessivar::GetCapitalReceiptsList() { return &Calc().receipts; }
PCapitalInterface* PKelvoTessivar::GetCapitalExpenditureList() { return &Calc().expenditure; }
PAgeProfileInterface* PKelvoTessivar::GetAgeProfile() { return &Calc().ageProfile; }
PAgeProfileInterface* PKelvoTessivar::GetBreakAgeProfile() { return &Calc().breakAgeProfile; }
PCapInterface* PKelvoTessivar::GetCapTypes() { return &Calc().capTypes; }
void PKelvoTessivar::Calculate() {
    PEngineCalc& calc = Calc();
    PValuationData& data = Data();
    try {
        // Has to come first: both capital lists and the cap-type list are built from the finished
        // valuation.
        calc.valuation.Calculate(true);
        calc.receipts.Build(data, calc.valuation);
        calc.expenditure.Build(data, calc.valuation);
        calc.ageProfile.Build(data, false);
        calc.breakAgeProfile.Build(data, true);
        calc.capTypes.Build(data, calc.valuation);
        // Set to zero because the loop adds up. With rents of 100 and 200 a second Calculate would
        // otherwise report 600 instead of 300.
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
        // Renews the valuation alone. The capital lists, age profiles, cap types and rent totals
        // stay as the last Calculate left them, unless an exception empties everything.
        return Calc().valuation.CalculateAt(valuationMonth, projectedMonth, flag);
    } catch (...) {
        Calc().Clear();
        throw;
    }
}
bool PKelvoTessivar::SolveEquivalentYield(double* yield) {
    const std::optional<double> found = Calc().valuation.SolveEquivalentYield();
    // The 0.0 written when nothing was found is not an answer; the return value tells the two
    // apart. A null pointer is allowed.
    if (yield) *yield = found.value_or(0.0);
    return found.has_value();
}
bool PKelvoTessivar::CalculateDCF() {
    const PDataRecord* property = Data().PropertyRecord();
    // Leaves before the layout or dcfRun is touched, so an earlier DCF stays readable.
    if (!property) return false;
    PEngineCalc& calc = Calc();
    calc.dcf.SetLayout(ToMonth(property->Long(prop::ValuationDate)), property->Short(prop::DCFYears),
                       property->Short(prop::DCFPeriod), Data().QuarterMonth(), property->Short(prop::DCFMonths));
    calc.dcfRun = true;
    return calc.dcf.Calculate();
}
bool PKelvoTessivar::CalculateDCFPeriods(int startDate, int years, int periodMonths, int quarterMonth, int months) {
    PEngineCalc& calc = Calc();
    // The start is a date and is turned into a month here, while years and periods come from the
    // caller and the Property record is not read. The layout stays set and also governs
    // GetTenantCashflow and GetPeriodArray.
    calc.dcf.SetLayout(ToMonth(startDate), years, periodMonths, quarterMonth, months);
    calc.dcfRun = true;
    return calc.dcf.Calculate();
}
void PKelvoTessivar::UpdateDCFTotals() { Calc().dcf.UpdateTotals(); }
double PKelvoTessivar::PurchasePriceForIRR(double irrPercent) {
    Calc().dcfRun = true;
    return Calc().dcf.PurchasePriceForIRR(irrPercent);
}
double PKelvoTessivar::SalePriceForIRR(double irrPercent) {
    Calc().dcfRun = true;
    return Calc().dcf.SalePriceForIRR(irrPercent);
}
double PKelvoTessivar::GrossFromNetPrice(double net) { return Data().GrossFromNet(net); }
// Net and costs so that gross = net + costs with the fixed lines among the
// costs: the inverse of GrossFromNetPrice.
double PKelvoTessivar::NetFromGrossPrice(double gross) {
    // Needs no search, because the costs are worked out on the gross price itself: costs of 5,000
    // on a gross of 105,000 leave a net of 100,000.
    return gross - Calc().valuation.PurchaseCostsOnGross(gross);
}
double PKelvoTessivar::PurchaseCostsForPrice(double gross) { return Calc().valuation.PurchaseCostsOnGross(gross); }
double PKelvoTessivar::NPVAtRate(double ratePercent) {
    // The rate comes in percent and is passed on as a fraction, so 8 becomes 0.08. GetNPV reads
    // the same figure afterwards.
    Calc().dcf.CalculateNPV(ratePercent / 100.0);
    return Calc().dcf.NPV();
}
double PKelvoTessivar::RateForPresentValue(double value) {
    const std::optional<double> rate = Calc().dcf.RateForValue(value);
    // Must be stored with each search, since the plain double returned cannot tell a rate of 0.0
    // from no rate at all.
    Calc().rateFound = rate.has_value();
    return rate.value_or(0.0);
}
double PKelvoTessivar::IRRForSalePrice(double salePrice) {
    Calc().dcfRun = true;
    const std::optional<double> rate = Calc().dcf.IRRForSalePrice(salePrice);
    Calc().rateFound = rate.has_value();
    return rate.value_or(0.0);
}
double PKelvoTessivar::IRRForGrowthRate(double growthPercent) {
    Calc().dcfRun = true;
    const std::optional<double> rate = Calc().dcf.IRRForGrowthRate(growthPercent);
    Calc().rateFound = rate.has_value();
    return rate.value_or(0.0);
}
bool PKelvoTessivar::GrowthRateForIRR(double irr, double* growth) {
    Calc().dcfRun = true;
    // A search state of its own, so a stepwise search under way in GrowthRateForIRRStep is not
    // disturbed. It allows 25 steps with 50.0 as the upper limit.
    PBisection search(25, 50.0);
    search.Reset(irr, 25, 50.0);
    while (search.m_state == PBisection::kSearching) Calc().dcf.GrowthStep(search);
    const bool found = search.m_state == PBisection::kFound;
    if (growth) *growth = found ? search.m_trial : 0.0;
    return found;
}
// Runs one step of the search per call. The caller begins with step 0 and goes on with any other
// number while the result is 1; a result of 0 means the search is over and found tells how it
// ended.
int PKelvoTessivar::GrowthRateForIRRStep(double irr, int maxSteps, double upper, int step, bool* found, double* growth) {
    PGrowthSearch& shared = GrowthSearch();
    if (step == 0) {
        shared.state.Reset(irr, maxSteps, upper);
        // Beginning a search takes the shared state away from any other engine object, whose next
        // step then ends with 0 and found set to false.
        shared.owner = Calc().id;
    } else if (shared.owner != Calc().id) {
        // Another engine object's search (or none): not this object's to continue.
        if (found) *found = false;
        if (growth) *growth = 0.0;
        return 0;
    }
    Calc().dcfRun = true;
    Calc().dcf.GrowthStep(shared.state);
    switch (shared.state.m_state) {
    case PBisection::kSearching:
        // Gives the value now on trial, for showing progress. found is not written until the
        // search ends.
        if (growth) *growth = shared.state.m_trial;
        return 1;
    case PBisection::kFound:
        if (growth) *growth = shared.state.m_trial;
        if (found) *found = true;
        return 0;
    default:
        if (growth) *growth = 0.0;
        if (found) *found = false;
        return 0;
    }
}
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
double PKelvoTessivar::GetNPV() { return Calc().dcf.NPV(); }
double PKelvoTessivar::GetIRR() { return Calc().dcf.IRR(); }
double PKelvoTessivar::GetExitGross() { return Calc().dcf.ExitGross(); }
double PKelvoTessivar::GetExitPurchCosts() { return Calc().dcf.ExitPurchCosts(); }
double PKelvoTessivar::GetExitNet() { return Calc().dcf.ExitNet(); }
double PKelvoTessivar::GetExitPrice() { return Calc().dcf.ExitPrice(); }
double PKelvoTessivar::GetExitSaleCosts() { return Calc().dcf.ExitSaleCosts(); }
double PKelvoTessivar::GetExitNetProceeds() { return Calc().dcf.ExitNetProceeds(); }
double PKelvoTessivar::GetFinalNetIncome() { return Calc().dcf.FinalNetIncome(); }
double PKelvoTessivar::GetPurchCosts() { return Calc().valuation.PurchaseCosts(); }
double PKelvoTessivar::GetCapitalExpenditure() { return Calc().valuation.CapitalExpenditure(); }
double PKelvoTessivar::GetCapitalReceipts() { return Calc().valuation.CapitalReceipts(); }
double PKelvoTessivar::GetInitialYield() { return Calc().valuation.InitialYield(); }
double PKelvoTessivar::GetReversionaryYield() { return Calc().valuation.ReversionaryYield(); }
double PKelvoTessivar::GetEquivalentYield() { return Calc().valuation.EquivalentYield(); }
bool PKelvoTessivar::GetEquivalentYieldFound() { return Calc().valuation.EquivalentYieldFound(); }
bool PKelvoTessivar::GetIRRFound() { return Calc().dcf.IRRFound(); }
// Covers RateForPresentValue, IRRForSalePrice and IRRForGrowthRate only. The growth-rate searches
// report through their own found result and leave this flag alone.
bool PKelvoTessivar::GetRateFound() { return Calc().rateFound; }
bool PKelvoTessivar::GetConsolidationIRRFound() { return Calc().cons.IRRFound(); }
