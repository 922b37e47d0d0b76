// The slot order of every public interface is the library's binary interface.
// Each operation's vtable slot is read from its pointer to member (Itanium
// C++ ABI: a virtual member pointer holds 1 + the slot's byte offset), and a
// probe class that appends one more virtual operation shows that nothing
// follows the last specified slot.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "KelvoDLL.h"

namespace {

// Turns the declaration order of the interfaces into numbers and compares them with fixed lists,
// without creating or calling any interface object. SlotOf takes a slot number out of a member
// pointer, ExpectInOrder compares a list of such numbers with their positions, and NEXT_SLOT gives
// the number of slots an interface occupies. Both checks are needed for each interface: the list
// catches operations that were moved, and the count catches slots added after the last listed one.
// Adding an operation at the end of an interface therefore means extending its list and raising
// its count.
template <typename F>
std::ptrdiff_t SlotOf(F member) {
    // The copy below fills exactly two words, so the sizes must agree. The first word identifies
    // the function; the second adjusts the object pointer and is not used here.
    static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer expected");
    std::ptrdiff_t rep[2];
    // The language offers no cast from a member pointer to an integer, so its bytes are copied
    // instead.
    std::memcpy(rep, &member, sizeof rep);
    // An ordinary function's even address leaves the low bit clear. List positions start at 0, so
    // -1 matches none of them and an operation that lost its virtual keyword fails the test.
    if ((rep[0] & 1) == 0) return -1;  // not virtual
    // With 8-byte pointers, slot 41 lies at byte 328 and is held as 329; (329 - 1) / 8 gives 41
    // again.
    return (rep[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Checks that the listed operations sit in slots 0, 1, 2, ... in list order.
void ExpectInOrder(const char* iface, const std::vector<std::ptrdiff_t>& slots) {
    // EXPECT lets the loop go on after a mismatch. One operation moved forward also shifts those
    // it passed, so a single move can report several lines; the lowest position reported is where
    // the order first differs.
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i)) << iface << " operation listed at " << i;
}

// The argument must stay without brackets: &I::GetTable forms a member pointer, but &(I::GetTable)
// does not.
#define S(m) SlotOf(&m)

// A class adding one virtual operation after the interface's own: its slot is
// the interface's number of slots.
#define NEXT_SLOT(Iface)                                      \
    [] {                                                      \
        struct Probe : Iface {                                \
            virtual void AppendedOperation() {}               \
        };                                                    \
        return SlotOf(&Probe::AppendedOperation);             \
    }()

TEST(SlotOrder, EngineObject) {
    using I = PKelvoTessivarInterface;
    // The position in this list is the slot expected, so entries must follow the binary order and
    // must not be sorted or grouped by topic.
    ExpectInOrder("PKelvoTessivarInterface",
                  {S(I::GetTable), S(I::NewValuation), S(I::LoadFile), S(I::SaveFile), S(I::MergeImport),
                   S(I::GetRentProfile), S(I::GetTenantCashflow), S(I::GetPeriodArray), S(I::GetConsolidation),
                   S(I::GetMainIncome), S(I::GetIncomeCount), S(I::GetIncome), S(I::GetIncomeName),
                   S(I::GetExcessIncome), S(I::GetVoidCosts), S(I::GetDCFCashflow), S(I::GetCapitalReceiptsList),
                   S(I::GetCapitalExpenditureList), S(I::GetAgeProfile), S(I::GetBreakAgeProfile),
                   S(I::GetCapTypes), S(I::Calculate), S(I::CalculateAt), S(I::SolveEquivalentYield),
                   S(I::CalculateDCF), S(I::CalculateDCFPeriods), S(I::UpdateDCFTotals),
                   S(I::PurchasePriceForIRR), S(I::SalePriceForIRR), S(I::GrossFromNetPrice),
                   S(I::NetFromGrossPrice), S(I::PurchaseCostsForPrice), S(I::NPVAtRate),
                   S(I::RateForPresentValue), S(I::IRRForSalePrice), S(I::IRRForGrowthRate),
                   S(I::GrowthRateForIRR), S(I::GrowthRateForIRRStep), S(I::GetTenure), S(I::GetLeaseExpiryText),
                   S(I::GetHeadRentText), S(I::Release), S(I::GetGross), S(I::SetGross), S(I::GetNet),
                   S(I::SetNet), S(I::GetRoundedNet), S(I::GetTotalCurrent), S(I::GetTotalERV),
                   S(I::GetInitNetIncome), S(I::GetRevNetIncome), S(I::GetPurchaseCost), S(I::GetNPV),
                   S(I::GetIRR), S(I::GetExitGross), S(I::GetExitPurchCosts), S(I::GetExitNet),
                   S(I::GetExitPrice), S(I::GetExitSaleCosts), S(I::GetExitNetProceeds),
                   S(I::GetFinalNetIncome), S(I::GetPurchCosts), S(I::GetCapitalExpenditure),
                   S(I::GetCapitalReceipts), S(I::GetInitialYield), S(I::GetReversionaryYield),
                   S(I::GetEquivalentYield), S(I::GetEquivalentYieldFound), S(I::GetIRRFound),
                   S(I::GetRateFound), S(I::GetConsolidationIRRFound), S(I::GetLoadCutKind),
                   S(I::GetLoadAccount), S(I::GetSaveFolderSyncError)});
    // Fixes one slot by number, apart from the list. If an operation were inserted before Release
    // in both the interface and the list, the list would still match, but Release would move to 42
    // and fail here.
    EXPECT_EQ(S(I::Release), 41);
    // The probe class is never instantiated, so it may leave the interface's pure virtual
    // operations without bodies. An operation added to the interface but not to the list would
    // make this 75.
    EXPECT_EQ(NEXT_SLOT(I), 74);  // no destructor or other slot after appended slot 73
}

TEST(SlotOrder, TableAndField) {
    using D = PDataSet;
    // The destructor has to be declared after the operations. Declared first, it would take slots
    // 0 and 1, and Post would move to slot 2.
    ExpectInOrder("PDataSet", {S(D::Post), S(D::Cancel), S(D::Edit), S(D::Insert), S(D::InsertCopy),
                               S(D::UpdateRecord), S(D::Eof), S(D::Delete), S(D::First), S(D::Next), S(D::Last),
                               S(D::RecordCount), S(D::FieldByName), S(D::IndexedFieldByName), S(D::GetRecord),
                               S(D::GotoRecord), S(D::GetState)});
    // Under this ABI a virtual destructor takes two slots, one that destroys the object and one
    // that also frees its memory. The probe's own destructor overrides those two, so it adds none.
    EXPECT_EQ(NEXT_SLOT(D), 19);  // 17 operations, then the destructor's two entries

    using F = PField;
    ExpectInOrder("PField", {S(F::GetName), S(F::GetDataType), S(F::LoadFromRecord), S(F::StoreToRecord),
                             S(F::Clear), S(F::AsString), S(F::SetAsString), S(F::AsFloat), S(F::SetAsFloat),
                             S(F::AsInteger), S(F::SetAsInteger), S(F::AsBoolean), S(F::SetAsBoolean),
                             S(F::AsDate), S(F::SetAsDate), S(F::AsYearMonth), S(F::SetAsYearMonth),
                             S(F::AsMonthIndex), S(F::SetAsMonthIndex), S(F::AsDateString),
                             S(F::SetAsDateString), S(F::AsYearMonthString), S(F::SetAsYearMonthString),
                             S(F::SetDate)});
    EXPECT_EQ(NEXT_SLOT(F), 26);  // 24 operations, then the destructor's two entries
}

TEST(SlotOrder, Options) {
    using O = PDefaultsInterface;
    // The operations come in sixteen pairs, the getter in an even slot and its setter in the next
    // odd one: GetVATRate is 4 and SetVATRate is 5. A new option has to go after the last pair to
    // leave these numbers as they are.
    ExpectInOrder("PDefaultsInterface",
                  {S(O::GetOverrented), S(O::SetOverrented), S(O::GetUpwardOnly), S(O::SetUpwardOnly),
                   S(O::GetVATRate), S(O::SetVATRate), S(O::GetTenantSortMethod), S(O::SetTenantSortMethod),
                   S(O::GetShowTenantNumbers), S(O::SetShowTenantNumbers), S(O::GetVoidPeriod),
                   S(O::SetVoidPeriod), S(O::GetReviewFrequency), S(O::SetReviewFrequency),
                   S(O::GetCondenseIncome), S(O::SetCondenseIncome), S(O::GetMaxEqYieldIterations),
                   S(O::SetMaxEqYieldIterations), S(O::GetMaxEqYield), S(O::SetMaxEqYield),
                   S(O::GetApportionCoreExcess), S(O::SetApportionCoreExcess), S(O::GetNewProjectedMethod),
                   S(O::SetNewProjectedMethod), S(O::GetMaxIRRIterations), S(O::SetMaxIRRIterations),
                   S(O::GetMaxIRR), S(O::SetMaxIRR), S(O::GetMinIRR), S(O::SetMinIRR),
                   S(O::GetUpwardsOnlyRentalGrowth), S(O::SetUpwardsOnlyRentalGrowth)});
    // Sixteen pairs fill all 32 slots, which leaves no room for a destructor entry; a virtual
    // destructor would make this 34.
    EXPECT_EQ(NEXT_SLOT(O), 32);
}

TEST(SlotOrder, CashFlowsAndPoints) {
    using P = PPointInterface;
    ExpectInOrder("PPointInterface",
                  {S(P::GetDate), S(P::GetGross), S(P::GetHeadRent), S(P::GetCosts), S(P::GetReviewCosts),
                   S(P::GetRelettingCosts), S(P::GetVoidCosts), S(P::GetNet), S(P::GetTimed), S(P::GetFinance),
                   S(P::GetCapr), S(P::GetCashflow), S(P::GetVAT), S(P::GetYrDef), S(P::GetYrVal),
                   S(P::GetValue), S(P::GetYield), S(P::GetRate), S(P::GetIRR)});
    EXPECT_EQ(NEXT_SLOT(P), 19);
    using C = PCashflowInterface;
    ExpectInOrder("PCashflowInterface", {S(C::GetCount), S(C::GetPoint)});
    EXPECT_EQ(NEXT_SLOT(C), 2);
}

TEST(SlotOrder, ResultViews) {
    using F = PFloats;
    ExpectInOrder("PFloats", {S(F::GetCount), S(F::GetValue), S(F::SetValue), S(F::GetName), S(F::Release)});
    EXPECT_EQ(NEXT_SLOT(F), 5);
    using N = PInts;
    // The first two slots match those of PFloats, but slot 2 is Release here and SetValue there.
    // Calling through the wrong one of these two types would therefore reach a different
    // operation, not fail to compile or link.
    ExpectInOrder("PInts", {S(N::GetCount), S(N::GetValue), S(N::Release)});
    EXPECT_EQ(NEXT_SLOT(N), 3);
    using Sec = PSectionInterface;
    ExpectInOrder("PSectionInterface", {S(Sec::GetCount), S(Sec::GetItem), S(Sec::GetName)});
    EXPECT_EQ(NEXT_SLOT(Sec), 3);
    using R = PRentInterface;
    // Release takes the last slot, 7. It has no common position across the interfaces: 41 in the
    // engine, 4 in PFloats and 2 in PInts.
    ExpectInOrder("PRentInterface", {S(R::GetProfileDate), S(R::GetProfileAmount), S(R::GetMonthText),
                                     S(R::GetMonthRent), S(R::GetMonthERV), S(R::GetPreviousReviewDate),
                                     S(R::GetMonthCount), S(R::Release)});
    EXPECT_EQ(NEXT_SLOT(R), 8);
    using K = PCapitalInterface;
    // GetCount stands last here, in slot 8, and last again in PCapInterface, in slot 5, whereas in
    // the other views that have it, it is slot 0.
    ExpectInOrder("PCapitalInterface", {S(K::GetName), S(K::GetStartDate), S(K::GetAmount), S(K::GetDiscountRate),
                                        S(K::GetInflateTime), S(K::GetDiscountTime), S(K::GetValue),
                                        S(K::GetInflation), S(K::GetCount)});
    EXPECT_EQ(NEXT_SLOT(K), 9);
    using T = PCapInterface;
    ExpectInOrder("PCapInterface", {S(T::GetName), S(T::GetCurrent), S(T::GetERV), S(T::GetArea), S(T::GetValue),
                                    S(T::GetCount)});
    EXPECT_EQ(NEXT_SLOT(T), 6);
}

TEST(SlotOrder, ProfilesAndConsolidation) {
    using A = PAgeProfileInterface;
    ExpectInOrder("PAgeProfileInterface", {S(A::GetCount), S(A::GetEntry)});
    EXPECT_EQ(NEXT_SLOT(A), 2);
    using L = PLeaseExpiryInterface;
    ExpectInOrder("PLeaseExpiryInterface", {S(L::GetDate), S(L::GetYears), S(L::GetRent), S(L::GetPercentage),
                                            S(L::GetCumulative), S(L::GetExtra)});
    EXPECT_EQ(NEXT_SLOT(L), 6);
    using C = PConsInterface;
    ExpectInOrder("PConsInterface", {S(C::GetDates), S(C::GetValues), S(C::GetPresentValues), S(C::NPV), S(C::IRR),
                                     S(C::SetPeriods)});
    // PLeaseExpiryInterface also comes to 6, so the count alone cannot tell the layouts apart; the
    // lists do that.
    EXPECT_EQ(NEXT_SLOT(C), 6);
}

}  // namespace
