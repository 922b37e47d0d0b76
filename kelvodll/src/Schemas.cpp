// Schemas.cpp - the fields of the five record tables.

#include "Schemas.h"

namespace {

// One-letter names keep the field tables below readable. The number after the type is a byte size
// that the text fields pass; the long, short, date and double fields pass 0, their width following
// from the type.
constexpr PFieldType L = kLongField, S = kShortField, D = kDateField, F = kDoubleField, T = kTextField;

}  // namespace

// The offset is passed explicitly with each field, so moving a line changes the order of loads and
// stores but not where the value lies in the record. A new field needs its own constant in prop,
// not just a line here.
void BuildPropertySchema(PRecordTable& t) {
    using namespace prop;
    t.AddField("Name", T, NameSize, Name);
    t.AddField("Number", T, NumberSize, Number);
    t.AddField("ValuationDate", D, 0, ValuationDate);
    // A numbered group goes in as one base name plus an index, and Address(i) works out the offset
    // of line i, here 0 to 3.
    for (int i = 0; i < 4; ++i) t.AddFieldN("Address", i, T, AddressSize, Address(i));
    t.AddField("Postcode", T, PostcodeSize, Postcode);
    t.AddField("Country", T, SpareStringSize, Country);
    // These four numbered lines share their base name with the single "Notes" field added further
    // down, which has its own size and offset. Code that looks fields up by name has to keep the
    // two apart.
    for (int i = 0; i < 4; ++i) t.AddFieldN("Notes", i, T, NotesLineSize, NotesLine(i));
    t.AddField("SinkingFund", F, 0, SinkingFund);
    t.AddField("TaxRate", F, 0, TaxRate);
    t.AddField("Portfolio", T, ClassSize, Portfolio);
    t.AddField("Type", T, ClassSize, Type);
    t.AddField("Region", T, ClassSize, Region);
    t.AddField("Other", T, ClassSize, Other);
    t.AddField("Sector", T, SpareStringSize, Sector);
    t.AddField("Fund", T, ClassSize, Fund);
    t.AddField("ITPNo", T, ClassSize, ITPNo);
    t.AddField("SubRegion", T, ClassSize, SubRegion);
    t.AddField("SubSector", T, ClassSize, SubSector);
    t.AddField("ValuerRef", T, ValuerRefSize, ValuerRef);
    t.AddField("AreaType", S, 0, AreaType);
    t.AddField("VATElected", S, 0, VATElected);
    t.AddField("TotalArea", F, 0, TotalArea);

    t.AddField("DCFYears", S, 0, DCFYears);
    t.AddField("DCFPeriod", S, 0, DCFPeriod);
    t.AddField("DCFQmStart", S, 0, DCFQmStart);
    t.AddField("DCFQmonths", T, DCFQmonthsSize, DCFQmonths);
    t.AddField("DCFQdays", S, 0, DCFQdays);
    t.AddField("DCFMonths", S, 0, DCFMonths);
    t.AddField("PurchasePrice", F, 0, PurchasePrice);
    t.AddField("SalePrice", F, 0, SalePrice);
    // A double here, while the Tenant and Lease fields of the same name are shorts, so the
    // accessor must be chosen by record kind and not by field name.
    t.AddField("Frequency", F, 0, Frequency);
    t.AddField("ExitMethod", S, 0, ExitMethod);
    t.AddField("ExitCapRate", F, 0, ExitCapRate);
    t.AddField("DiscountRate", F, 0, DiscountRate);
    t.AddField("ReviewCost", F, 0, ReviewCost);
    t.AddField("RelettingCost", F, 0, RelettingCost);
    t.AddField("TaxCost", F, 0, TaxCost);
    t.AddField("Notes", T, NotesSize, Notes);
    t.AddField("PurchCostMethod", S, 0, PurchCostMethod);

    t.AddField("YPMethod", S, 0, YPMethod);
    t.AddField("CapMethod", S, 0, CapMethod);
    t.AddField("GrowthMethod", S, 0, GrowthMethod);
    t.AddField("TradIncomeBasis", S, 0, TradIncomeBasis);
    t.AddField("UseNominal", S, 0, UseNominal);
    t.AddField("ExcessDualRate", S, 0, ExcessDualRate);
    t.AddField("Currency", T, CurrencySize, Currency);
    t.AddField("SingleYield", F, 0, SingleYield);
    t.AddField("SingleGrowthRate", F, 0, SingleGrowthRate);
    t.AddField("NetRound", F, 0, NetRound);
    t.AddField("ERVRound", F, 0, ERVRound);

    // Description, type and amount are added line by line, not column by column, so the load order
    // interleaves them. The count of five is repeated in SetPropertyDefaults and in PurchaseLines
    // of Valuation.cpp; change them together.
    for (int i = 0; i < 5; ++i) {
        t.AddFieldN("PurchDesc", i, T, PurchDescSize, PurchDesc(i));
        t.AddFieldN("PurchType", i, S, 0, PurchType(i));
        t.AddFieldN("PurchAmount", i, F, 0, PurchAmount(i));
    }
    // Unlike the purchase lines, the six growth years go in as one run, followed by the six
    // inflation years.
    for (int y = 0; y < 6; ++y) t.AddFieldN("GrowthYear", y, F, 0, GrowthYear(y));
    for (int y = 0; y < 6; ++y) t.AddFieldN("InflationYear", y, F, 0, InflationYear(y));

    t.AddField("ProjectedDate", D, 0, ProjectedDate);
    t.AddField("SaleCosts", F, 0, SaleCosts);
    t.AddField("NetSay", F, 0, NetSay);
    // Valuation.cpp reads bit 0 as "value at the ProjectedDate" and sets or clears bit 2 for the
    // projected rates. It changes this field and the two dates during a projected calculation and
    // then puts them back.
    t.AddField("ProjectValuationFlags", S, 0, ProjectValuationFlags);
    t.AddField("ProjectedExitValue", S, 0, ProjectedExitValue);
    t.AddField("DCFFlags", S, 0, DCFFlags);
}

// The lease and review dates are date fields, but the dates of the numbered steps below are text,
// so the two sorts cannot be read with the same accessor.
void BuildTenantSchema(PRecordTable& t) {
    using namespace ten;
    t.AddField("Name", T, NameSize, Name);
    t.AddField("Number", T, NumberSize, Number);
    t.AddField("TotERV", F, 0, TotERV);
    t.AddField("TotArea", F, 0, TotArea);
    t.AddField("EffRate", F, 0, EffRate);
    t.AddField("GrowthRate", F, 0, GrowthRate);
    t.AddField("CurrentRent", F, 0, CurrentRent);
    t.AddField("Gearing", F, 0, Gearing);
    t.AddField("ExcessRate", F, 0, ExcessRate);
    t.AddField("TotERV2", F, 0, TotERV2);
    t.AddField("GearedERV", F, 0, GearedERV);
    t.AddField("ActivityCode", T, ActivityCodeSize, ActivityCode);
    t.AddField("UpwardsOnly", S, 0, UpwardsOnly);
    t.AddField("BreakOption", S, 0, BreakOption);
    t.AddField("Void", S, 0, Void);
    t.AddField("PostVoidPeriod", S, 0, PostVoidPeriod);
    t.AddField("ReletDate", D, 0, ReletDate);
    t.AddField("BreakDate", D, 0, BreakDate);
    t.AddField("LeaseStartDate", D, 0, LeaseStartDate);
    t.AddField("LeaseExpiryDate", D, 0, LeaseExpiryDate);
    t.AddField("RentReviewDate", D, 0, RentReviewDate);
    t.AddField("LeaseTerm", S, 0, LeaseTerm);
    t.AddField("Frequency", S, 0, Frequency);
    t.AddField("Overrented", S, 0, Overrented);
    t.AddField("ExcessMethod", S, 0, ExcessMethod);
    t.AddField("Options", S, 0, Options);
    t.AddField("Note", T, NoteSize, Note);
    t.AddField("Remarks", T, RemarksSize, Remarks);
    // Both halves of a step are text with a fixed size: a date or an amount taken from here has to
    // be parsed before it can be used in a sum.
    for (int i = 0; i < kSteps; ++i) {
        t.AddFieldN("Date", i, T, DateSize, Date(i));
        t.AddFieldN("Amount", i, T, AmountSize, Amount(i));
    }
    // The five fields of one area row are added together before the next row starts, mixing two
    // text fields with three doubles.
    for (int i = 0; i < kAreas; ++i) {
        t.AddFieldN("Floor", i, T, FloorSize, Floor(i));
        t.AddFieldN("Description", i, T, DescriptionSize, Description(i));
        t.AddFieldN("Area", i, F, 0, Area(i));
        t.AddFieldN("Rate", i, F, 0, Rate(i));
        t.AddFieldN("ERV", i, F, 0, ERV(i));
    }
    for (int i = 0; i < kActions; ++i) {
        t.AddFieldN("ActionName", i, T, ActionNameSize, ActionName(i));
        t.AddFieldN("ActionPerc", i, F, 0, ActionPerc(i));
    }
}

// The three current rates and their three Proj counterparts are separate stored fields, so an edit
// to one set leaves the other as it was.
void BuildCaptypeSchema(PRecordTable& t) {
    using namespace capt;
    t.AddField("Name", T, NameSize, Name);
    t.AddField("CurrentRate", F, 0, CurrentRate);
    t.AddField("ReversionaryRate", F, 0, ReversionaryRate);
    t.AddField("ExcessRate", F, 0, ExcessRate);
    t.AddField("ProjCurrentRate", F, 0, ProjCurrentRate);
    t.AddField("ProjReversionaryRate", F, 0, ProjReversionaryRate);
    t.AddField("ProjExcessRate", F, 0, ProjExcessRate);
    t.AddField("Type", S, 0, Type);
    t.AddField("Flags", S, 0, Flags);
    t.AddField("VAT", S, 0, VAT);
    t.AddField("LinkTo", T, LinkToSize, LinkTo);
}

void BuildLeaseSchema(PRecordTable& t) {
    using namespace lease;
    t.AddField("Name", T, NameSize, Name);
    t.AddField("Options", S, 0, Options);
    t.AddField("Tenure", S, 0, Tenure);
    t.AddField("HeadRentType", S, 0, HeadRentType);
    t.AddField("MinimumType", S, 0, MinimumType);
    t.AddField("ExpiryDate", D, 0, ExpiryDate);
    t.AddField("Freeholder", T, FreeholderSize, Freeholder);
    t.AddField("FixedRate", F, 0, FixedRate);
    t.AddField("Allowance", F, 0, Allowance);
    t.AddField("MinThreshold", F, 0, MinThreshold);
    t.AddField("BasicHeadRent", F, 0, BasicHeadRent);
    t.AddField("SinkingFund", F, 0, SinkingFund);
    t.AddField("TaxRate", F, 0, TaxRate);
    t.AddField("StartDate", D, 0, StartDate);
    t.AddField("Term", S, 0, Term);
    t.AddField("NextReview", D, 0, NextReview);
    t.AddField("Frequency", S, 0, Frequency);
    // The one field in the five schemas that is stored as a plain long.
    t.AddField("AgreementNo", L, 0, AgreementNo);
    t.AddField("AdditionalCapSum", F, 0, AdditionalCapSum);
    // Here the date is a real date field and just the rent is text, unlike the Tenant steps, where
    // both are text.
    for (int i = 0; i < kHeadSteps; ++i) {
        t.AddFieldN("HeadDate", i, D, 0, HeadDate(i));
        t.AddFieldN("HeadRent", i, T, HeadRentSize, HeadRent(i));
    }
}

// ValueCapitalItems takes records of Type 2 as expenditure and 3 as receipts, and reads bit 0 of
// Flags as "inflate the Amount when projecting".
void BuildCostSchema(PRecordTable& t) {
    using namespace cost;
    t.AddField("Name", T, NameSize, Name);
    t.AddField("Amount", F, 0, Amount);
    t.AddField("DiscountRate", F, 0, DiscountRate);
    t.AddField("StartDate", D, 0, StartDate);
    t.AddField("EndDate", D, 0, EndDate);
    t.AddField("Action", T, ActionSize, Action);
    t.AddField("Flags", S, 0, Flags);
    t.AddField("FutureValue", F, 0, FutureValue);
    t.AddField("Type", S, 0, Type);
}

// Sets just the fields whose default is not zero; the rest rely on the record being zeroed
// beforehand. PurchCostMethod, for one, stays 0, which means costs are taken before capital
// expenditure.
void SetPropertyDefaults(PDataRecord& p) {
    p.SetShort(prop::CapMethod, 1);
    // Type 0 would make a line a fixed sum, so the percentage type has to be written out for all
    // five lines, including the four whose amount stays zero.
    for (int i = 0; i < 5; ++i) p.SetShort(prop::PurchType(i), 1);
    // With type 1 this is a percentage: on a net price of 1,000,000 the first line comes to 57,500
    // and the other four to nothing.
    p.SetDouble(prop::PurchAmount(0), 5.75);
    p.SetShort(prop::DCFYears, 10);
    p.SetShort(prop::DCFPeriod, 3);
    p.SetText(prop::DCFQmonths, prop::DCFQmonthsSize, "(none)");
    p.SetShort(prop::ExitMethod, 2);
    p.SetShort(prop::GrowthMethod, 2);
}
