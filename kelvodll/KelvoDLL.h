// KelvoDLL.h - the public interface of the calculation engine library
// libKelvoDLL.so.
//
// BINARY INTERFACE: every class below is a table of virtual operations whose
// SLOT ORDER IS THE BINARY INTERFACE with the program. Never reorder, insert or
// remove an operation; new operations may only be appended at the end of a
// class. The interfaces declare no virtual destructor except where one is
// listed as the last entry (PDataSet, PField); objects are freed only through
// their own release operation or by their owner.
//
// Conventions of every operation:
//  - the object pointer is passed first; doubles come back as floating-point
//    results, flags as a byte (bool);
//  - texts are zero-terminated 8-bit (Windows-1252) strings owned by the
//    library, valid until the next call of the same kind on the same object;
//    callers copy them at once;
//  - dates are PDate integers yyyymmdd (0 = no date; yyyymm also accepted),
//    month indexes count months since January 1900;
//  - rates and yields are percentages (6.5 means 6.5 %) unless a slot says
//    "decimal fraction";
//  - a returned object belongs to the engine object unless its slot says the
//    caller releases it.
//
// Exceptions that leave the library all derive from std::exception and carry
// their text in what(): misuse of a table's state throws PTableStateError
// with one of six fixed texts (listed with PDataSet); a calculation that
// cannot be carried out throws a std::runtime_error with its reason; memory
// exhaustion throws std::bad_alloc. Callers catch std::exception.
//
// Thread safety: one engine object is used by one thread at a time. The
// options object, the zone-A rate, the expression evaluator, the merge tables
// and the goal-seek step state are process-wide and used by one thread only.

#ifndef KELVODLL_H
#define KELVODLL_H

#include <stdexcept>

// Exception thrown for misuse of a table's state; what() holds the fixed text.
class PTableStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// PField: one typed field of a record table. Type codes: 0 long (int32),
// 1 short (int16), 2 date (int32 PDate), 3 double, 4 fixed-length text whose
// size counts the terminating NUL. Fields belong to their table.
class PField {
public:
    /* 0 */ virtual const char* GetName() = 0;               // the field's name (exact case)
    /* 1 */ virtual char GetDataType() = 0;                   // type code 0..4
    /* 2 */ virtual void LoadFromRecord(const char* data) = 0; // reads the value from record data at the field's offset
    /* 3 */ virtual void StoreToRecord(char* data) = 0;       // writes the value into record data at the field's offset
    /* 4 */ virtual void Clear() = 0;                         // empty text, 0.0, 0
    /* 5 */ virtual const char* AsString() = 0;               // date "dd/mm/yyyy", double with 3 decimals, text, integer in decimal
    /* 6 */ virtual void SetAsString(const char* text) = 0;   // date parsed, double by TextToDouble, text kept whole until stored
    /* 7 */ virtual double AsFloat() = 0;                     // double; text converted; else the integer
    /* 8 */ virtual void SetAsFloat(double value) = 0;        // double; long/short truncated toward zero; date/text unchanged
    /* 9 */ virtual int AsInteger() = 0;                      // double truncated; text converted; else the integer
    /* 10 */ virtual void SetAsInteger(int value) = 0;        // long/short/date; double/text unchanged
    /* 11 */ virtual bool AsBoolean() = 0;                    // AsInteger() != 0
    /* 12 */ virtual void SetAsBoolean(bool value) = 0;       // SetAsInteger(1 or 0)
    /* 13 */ virtual int AsDate() = 0;                        // integer as yyyymmdd (yyyymm widened to its first day)
    /* 14 */ virtual void SetAsDate(int date) = 0;            // sets the integer whatever the type
    /* 15 */ virtual int AsYearMonth() = 0;                   // integer as yyyymm
    /* 16 */ virtual void SetAsYearMonth(int value) = 0;      // sets the integer
    /* 17 */ virtual int AsMonthIndex() = 0;                  // months since January 1900; 0 below 190001
    /* 18 */ virtual void SetAsMonthIndex(int value) = 0;     // no effect
    /* 19 */ virtual const char* AsDateString() = 0;          // AsDate() as "dd/mm/yyyy" (empty for 0)
    /* 20 */ virtual void SetAsDateString(const char* text) = 0; // no effect
    /* 21 */ virtual const char* AsYearMonthString() = 0;     // AsYearMonth() as "mm/yyyy" (empty for 0)
    /* 22 */ virtual void SetAsYearMonthString(const char* text) = 0; // no effect
    /* 23 */ virtual void SetDate(int year, int month, int day) = 0; // integer = year*10000 + month*100 + day
    /* 24,25 */ virtual ~PField() = default;                  // destructor; fields are freed by their table only
};

// ---------------------------------------------------------------------------
// PDataSet: a named record table, a cursor over one record list of the
// valuation. States: 0 browse, 1 edit, 2 insert. State misuse throws
// PTableStateError with exactly one of these texts:
//   "Recordset not in Edit/Insert mode!"      Post, Cancel in browse; UpdateRecord outside insert
//   "Recordset already in Edit/Insert mode!"  Edit, Insert, InsertCopy outside browse
//   "Recordset not in browse mode!"           engine slots 5, 6 while the Tenant table is in edit
//   "Recordset in Edit/Insert mode!"          Delete outside browse
//   "Recordset in Edit/Insert mode! "         First, Next, Last outside browse (trailing blank)
//   "No records!"                             First, Last on an empty table
// The table's current position is reset to none (-1) whenever the list under it
// is replaced (load, new valuation, merge). Tables belong to the engine object.
class PDataSet {
public:
    /* 0 */ virtual void Post() = 0;          // insert: appends the pending record (becomes current); edit: stores the fields; then browse
    /* 1 */ virtual void Cancel() = 0;        // insert: frees the pending record; edit: reloads the fields; then browse
    /* 2 */ virtual void Edit() = 0;          // browse -> edit, fields loaded from the current record
    /* 3 */ virtual void Insert() = 0;        // browse -> insert with a new zeroed record; fields cleared
    /* 4 */ virtual void InsertCopy() = 0;    // browse -> insert with a new record holding the current record's field values
    /* 5 */ virtual void UpdateRecord() = 0;  // insert: stores the fields into the pending record, which stays pending
    /* 6 */ virtual bool Eof() = 0;           // true when there is no current record
    /* 7 */ virtual void Delete() = 0;        // browse: frees the current record; the index then names the following record, or none
    /* 8 */ virtual void First() = 0;         // first record; "No records!" when empty
    /* 9 */ virtual void Next() = 0;          // next record, or none after the last; from none to the first
    /* 10 */ virtual void Last() = 0;         // last record; "No records!" when empty
    /* 11 */ virtual int RecordCount() = 0;   // number of records in the list
    /* 12 */ virtual PField* FieldByName(const char* name) = 0;                 // exact-case lookup, or null
    /* 13 */ virtual PField* IndexedFieldByName(const char* baseName, int i) = 0; // baseName + (i + 1), or null
    /* 14 */ virtual void* GetRecord() = 0;   // handle of the current record (null when none); stable while it stays in the list
    /* 15 */ virtual bool GotoRecord(void* handle) = 0; // makes that record current and loads the fields; false when not found
    /* 16 */ virtual char GetState() = 0;     // 0 browse, 1 edit, 2 insert
    /* 17,18 */ virtual ~PDataSet() = default; // destructor; tables are freed by their engine object only
};

// ---------------------------------------------------------------------------
// PDefaultsInterface: the one process-wide options object (export Defaults).
// Every setter stores the value as given; there is no destructor slot.
class PDefaultsInterface {
public:
    /* 0 */ virtual bool GetOverrented() = 0;                 // default true
    /* 1 */ virtual void SetOverrented(bool value) = 0;
    /* 2 */ virtual bool GetUpwardOnly() = 0;                 // default true
    /* 3 */ virtual void SetUpwardOnly(bool value) = 0;
    /* 4 */ virtual double GetVATRate() = 0;                  // percent, default 17.5
    /* 5 */ virtual void SetVATRate(double value) = 0;
    /* 6 */ virtual int GetTenantSortMethod() = 0;            // default 0
    /* 7 */ virtual void SetTenantSortMethod(int value) = 0;
    /* 8 */ virtual bool GetShowTenantNumbers() = 0;          // default false
    /* 9 */ virtual void SetShowTenantNumbers(bool value) = 0;
    /* 10 */ virtual int GetVoidPeriod() = 0;                 // default 6
    /* 11 */ virtual void SetVoidPeriod(int value) = 0;
    /* 12 */ virtual int GetReviewFrequency() = 0;            // default 5
    /* 13 */ virtual void SetReviewFrequency(int value) = 0;
    /* 14 */ virtual int GetCondenseIncome() = 0;             // default 0
    /* 15 */ virtual void SetCondenseIncome(int value) = 0;
    /* 16 */ virtual int GetMaxEqYieldIterations() = 0;       // default 100
    /* 17 */ virtual void SetMaxEqYieldIterations(int value) = 0;
    /* 18 */ virtual double GetMaxEqYield() = 0;              // default 200.0
    /* 19 */ virtual void SetMaxEqYield(double value) = 0;
    /* 20 */ virtual bool GetApportionCoreExcess() = 0;       // default false
    /* 21 */ virtual void SetApportionCoreExcess(bool value) = 0;
    /* 22 */ virtual bool GetNewProjectedMethod() = 0;        // default false
    /* 23 */ virtual void SetNewProjectedMethod(bool value) = 0;
    /* 24 */ virtual int GetMaxIRRIterations() = 0;           // default 50
    /* 25 */ virtual void SetMaxIRRIterations(int value) = 0;
    /* 26 */ virtual double GetMaxIRR() = 0;                  // percent, default 100.0
    /* 27 */ virtual void SetMaxIRR(double value) = 0;
    /* 28 */ virtual double GetMinIRR() = 0;                  // percent, default -49.0
    /* 29 */ virtual void SetMinIRR(double value) = 0;
    /* 30 */ virtual bool GetUpwardsOnlyRentalGrowth() = 0;   // default true
    /* 31 */ virtual void SetUpwardsOnlyRentalGrowth(bool value) = 0;

protected:
    ~PDefaultsInterface() = default;  // not in the table: the object lives as long as the library
};

// ---------------------------------------------------------------------------
// PPointInterface: one dated point of a cash flow (income or DCF). Belongs to
// its cash flow; valid until the owner recalculates.
class PPointInterface {
public:
    /* 0 */ virtual int GetDate() = 0;               // month index of the point
    /* 1 */ virtual double GetGross() = 0;           // gross income of the period
    /* 2 */ virtual double GetHeadRent() = 0;        // head rent
    /* 3 */ virtual double GetCosts() = 0;           // outgoings
    /* 4 */ virtual double GetReviewCosts() = 0;     // rent review costs (DCF)
    /* 5 */ virtual double GetRelettingCosts() = 0;  // reletting costs (DCF)
    /* 6 */ virtual double GetVoidCosts() = 0;       // void costs (DCF)
    /* 7 */ virtual double GetNet() = 0;             // gross - head rent - costs - VAT
    /* 8 */ virtual double GetTimed() = 0;           // timed costs (DCF)
    /* 9 */ virtual double GetFinance() = 0;         // finance (DCF)
    /* 10 */ virtual double GetCapr() = 0;           // capital (DCF)
    /* 11 */ virtual double GetCashflow() = 0;       // cash flow (DCF)
    /* 12 */ virtual double GetVAT() = 0;            // VAT
    /* 13 */ virtual double GetYrDef() = 0;          // years deferred
    /* 14 */ virtual double GetYrVal() = 0;          // years valued; -1 in perpetuity
    /* 15 */ virtual double GetValue() = 0;          // capital or present value
    /* 16 */ virtual double GetYield() = 0;          // percent
    /* 17 */ virtual double GetRate() = 0;           // capitalisation rate, percent
    /* 18 */ virtual double GetIRR() = 0;            // percent (DCF)

protected:
    ~PPointInterface() = default;
};

// PCashflowInterface: a cash flow (an income or the DCF cash flow), points in
// date order. Belongs to the engine object.
class PCashflowInterface {
public:
    /* 0 */ virtual int GetCount() = 0;                  // number of points
    /* 1 */ virtual PPointInterface* GetPoint(int i) = 0; // point i, 0 <= i < GetCount() (not checked)

protected:
    ~PCashflowInterface() = default;
};

// ---------------------------------------------------------------------------
// PFloats: an array of doubles. Arrays from engine slots 6 and 7 belong to the
// caller, who frees them with Release; every other array belongs to its owner
// and must not be released.
class PFloats {
public:
    /* 0 */ virtual int GetCount() = 0;                     // number of values
    /* 1 */ virtual double GetValue(int i) = 0;             // value i (not checked)
    /* 2 */ virtual void SetValue(int i, double value) = 0; // stores value i (not checked; no growth)
    /* 3 */ virtual const char* GetName() = 0;              // the array's name; empty unless set
    /* 4 */ virtual void Release() = 0;                     // deletes the array (caller-owned arrays only)

protected:
    ~PFloats() = default;
};

// PInts: an array of int32 (the consolidation's period dates).
class PInts {
public:
    /* 0 */ virtual int GetCount() = 0;
    /* 1 */ virtual int GetValue(int i) = 0;  // value i (not checked)
    /* 2 */ virtual void Release() = 0;       // deletes a stand-alone array; never on the consolidation's own

protected:
    ~PInts() = default;
};

// PSectionInterface: a named section of monthly cost flows (the DCF's
// "Void Costs"). Belongs to the DCF; the items belong to the section and are
// never released by the caller.
class PSectionInterface {
public:
    /* 0 */ virtual int GetCount() = 0;            // number of items
    /* 1 */ virtual PFloats* GetItem(int i) = 0;   // item i (not checked)
    /* 2 */ virtual const char* GetName() = 0;     // the section name

protected:
    ~PSectionInterface() = default;
};

// PRentInterface: the rent schedule of one tenant (engine slot 5). The caller
// owns it and frees it with Release. Texts point into one buffer of the
// schedule, valid until its next text call.
class PRentInterface {
public:
    /* 0 */ virtual const char* GetProfileDate(int i) = 0;  // date of rent step i as "mm/yyyy"; empty without a date
    /* 1 */ virtual double GetProfileAmount(int i) = 0;     // amount of rent step i
    /* 2 */ virtual const char* GetMonthText(int i) = 0;    // month start + i as "mm/yyyy"
    /* 3 */ virtual double GetMonthRent(int i) = 0;         // rent of month i (monthly amount)
    /* 4 */ virtual double GetMonthERV(int i) = 0;          // geared ERV grown to month i (annual amount)
    /* 5 */ virtual int GetPreviousReviewDate() = 0;        // PDate of the last review on or before the projected date
    /* 6 */ virtual int GetMonthCount() = 0;                // number of months
    /* 7 */ virtual void Release() = 0;                     // deletes the schedule

protected:
    ~PRentInterface() = default;
};

// PCapitalInterface: a list of capital items (Cost records of one Type).
// Belongs to the engine object; valid until the next Calculate.
class PCapitalInterface {
public:
    /* 0 */ virtual const char* GetName(int i) = 0;       // the Cost record's Name
    /* 1 */ virtual int GetStartDate(int i) = 0;          // its StartDate (PDate)
    /* 2 */ virtual double GetAmount(int i) = 0;          // its Amount
    /* 3 */ virtual double GetDiscountRate(int i) = 0;    // its DiscountRate (percent)
    /* 4 */ virtual double GetInflateTime(int i) = 0;     // years from ValuationDate to ProjectedDate
    /* 5 */ virtual double GetDiscountTime(int i) = 0;    // years to the StartDate
    /* 6 */ virtual double GetValue(int i) = 0;           // present value in the traditional valuation
    /* 7 */ virtual bool GetInflation(int i) = 0;         // bit 0 of the record's Flags
    /* 8 */ virtual int GetCount() = 0;

protected:
    ~PCapitalInterface() = default;
};

// PCapInterface: the capitalisation-type summary list. Belongs to the engine
// object; valid until the next Calculate.
class PCapInterface {
public:
    /* 0 */ virtual const char* GetName(int i) = 0;  // the cap type's Name
    /* 1 */ virtual double GetCurrent(int i) = 0;    // current rent apportioned to it
    /* 2 */ virtual double GetERV(int i) = 0;        // ERV apportioned to it
    /* 3 */ virtual double GetArea(int i) = 0;       // area apportioned to it
    /* 4 */ virtual double GetValue(int i) = 0;      // capital value of its incomes, rounded up
    /* 5 */ virtual int GetCount() = 0;

protected:
    ~PCapInterface() = default;
};

// PLeaseExpiryInterface: one year of a lease-expiry profile.
class PLeaseExpiryInterface {
public:
    /* 0 */ virtual int GetDate() = 0;            // yyyymm
    /* 1 */ virtual int GetYears() = 0;           // entry year minus valuation year
    /* 2 */ virtual double GetRent() = 0;         // current rent expiring in that year
    /* 3 */ virtual double GetPercentage() = 0;   // rent / total rent * 100
    /* 4 */ virtual double GetCumulative() = 0;   // percent still let before this year's expiries
    /* 5 */ virtual double GetExtra() = 0;        // always 0

protected:
    ~PLeaseExpiryInterface() = default;
};

// PAgeProfileInterface: a lease-expiry profile. Belongs to the engine object;
// valid until the next Calculate.
class PAgeProfileInterface {
public:
    /* 0 */ virtual int GetCount() = 0;                          // number of entries
    /* 1 */ virtual PLeaseExpiryInterface* GetEntry(int i) = 0;  // entry i (not checked)

protected:
    ~PAgeProfileInterface() = default;
};

// PConsInterface: the consolidation object of an engine object (slot 8); never
// released by the caller. Its arrays belong to it.
class PConsInterface {
public:
    /* 0 */ virtual PInts* GetDates() = 0;            // period dates (month indexes)
    /* 1 */ virtual PFloats* GetValues() = 0;         // one value per period, written by the caller
    /* 2 */ virtual PFloats* GetPresentValues() = 0;  // present values of the last NPV
    /* 3 */ virtual double NPV(double rate) = 0;      // rate as a decimal fraction; returns the sum of present values
    /* 4 */ virtual double IRR() = 0;                 // percent, 0 when none was found
    /* 5 */ virtual void SetPeriods(int startDate, int years, int periodMonths, int quarterMonth, int extraMonths) = 0;

protected:
    ~PConsInterface() = default;
};

// The longest DCF horizon slots 24 and 25 lay out, in months: 100 years 11
// months. They refuse a longer horizon, or one under a month (false, no cash
// flow, NPV and IRR 0).
inline constexpr int kMaxDCFHorizonMonths = 100 * 12 + 11;

// Slot 71's answers besides a record kind (kinds are 16-bit, 0 to 65535).
inline constexpr int kLoadWhole = -1;               // the file ends after a whole chunk
inline constexpr int kLoadCutUnreadKind = 0x10000;  // it ends before the kind of the chunk it cuts

// Slot 72's answer: how the reading rules account for the bytes of the file
// slot 71 is about, beyond where its end falls. Chunks are numbered in file
// order from 1, as the scans follow them (by size from offset 136); offsets
// are from the start of the file. All fields are 0 when nothing is to say.
struct PLoadAccount {
    // Where the scans stop before the end of the file: a chunk whose size is
    // below 9 (0 included) with bytes of the file after its 8-byte header. A
    // size of 0 ends every scan there; a size of 1 to 8 ends its own kind's
    // scan and puts the others off their chunks. What follows is not read.
    int stopRecord;       // the chunk's number, 0 when no scan stops early
    long long stopOffset; // its offset
    int stopSize;         // the size its header gives
    long long stopLeft;   // bytes of the file from its offset to the end
    // Chunks the scans pass over in part or whole, which a save does not
    // write again: of a kind no list reads, or longer than their kind's data
    // size + 8 (the surplus is skipped). Only those before the stop or cut.
    int unkeptCount;        // how many
    int unkeptRecord;       // the first: its number,
    long long unkeptOffset; // its offset,
    int unkeptKind;         // its kind,
    long long unkeptBytes;  // and its bytes not kept (the whole chunk for a kind not read)
};

// ---------------------------------------------------------------------------
// PKelvoTessivarInterface: one valuation (engine object), made by NewKelvo and
// freed only through Release (slot 41). 67 specified slots and appended ones.
class PKelvoTessivarInterface {
public:
    /* 0 */ virtual PDataSet* GetTable(const char* name) = 0;  // "Property", "Tenant", "Captype", "Lease", "Cost" (exact case); else null
    /* 1 */ virtual void NewValuation(const char* templatePath) = 0; // from the template file, else built-in defaults; ValuationDate = today, Name empty
    /* 2 */ virtual bool LoadFile(const char* path) = 0;       // false when the file cannot be opened (lists unchanged) or holds no Property record (lists empty)
    /* 3 */ virtual bool SaveFile(const char* path) = 0;       // false on any failure; the old file is then left intact
    /* 4 */ virtual bool MergeImport(const char* sourcePath, const char* mapPath) = 0; // false when the source does not load or the map has an error
    /* 5 */ virtual PRentInterface* GetRentProfile(int years, bool projected) = 0; // new schedule of the current (or pending) tenant; caller releases
    /* 6 */ virtual PFloats* GetTenantCashflow() = 0;          // new array: current tenant's rent per DCF period; caller releases
    /* 7 */ virtual PFloats* GetPeriodArray(PFloats* monthlyFlow) = 0; // new array: the monthly flow summed into DCF periods; caller releases
    /* 8 */ virtual PConsInterface* GetConsolidation() = 0;    // the engine's consolidation object
    /* 9 */ virtual PCashflowInterface* GetMainIncome() = 0;   // null before the first Calculate
    /* 10 */ virtual int GetIncomeCount() = 0;                 // incomes of the last traditional valuation
    /* 11 */ virtual PCashflowInterface* GetIncome(int i) = 0; // income i, 0 <= i < GetIncomeCount()
    /* 12 */ virtual const char* GetIncomeName(int i) = 0;    // Name of the Captype of income i
    /* 13 */ virtual PCashflowInterface* GetExcessIncome(int i) = 0; // excess income of income i, or null
    /* 14 */ virtual PSectionInterface* GetVoidCosts() = 0;   // void-cost section of the last DCF, or null
    /* 15 */ virtual PCashflowInterface* GetDCFCashflow() = 0; // cash flow of the last DCF, or null
    /* 16 */ virtual PCapitalInterface* GetCapitalReceiptsList() = 0;    // Cost Type 3 items (filled by Calculate)
    /* 17 */ virtual PCapitalInterface* GetCapitalExpenditureList() = 0; // Cost Type 2 items (filled by Calculate)
    /* 18 */ virtual PAgeProfileInterface* GetAgeProfile() = 0;          // by lease expiry date
    /* 19 */ virtual PAgeProfileInterface* GetBreakAgeProfile() = 0;     // break date where set
    /* 20 */ virtual PCapInterface* GetCapTypes() = 0;                   // cap-type summary list
    /* 21 */ virtual void Calculate() = 0;                     // traditional valuation, capital lists, profiles, cap types, totals
    /* 22 */ virtual bool CalculateAt(int valuationMonth, int projectedMonth, bool flag) = 0;
    /* 23 */ virtual bool SolveEquivalentYield(double* yield) = 0;
    /* 24 */ virtual bool CalculateDCF() = 0;                  // DCF with the layout stored in the Property record; false when refused (kMaxDCFHorizonMonths)
    /* 25 */ virtual bool CalculateDCFPeriods(int startDate, int years, int periodMonths, int quarterMonth, int months) = 0; // startDate is a PDate
    /* 26 */ virtual void UpdateDCFTotals() = 0;               // recomputes the totals of every DCF point
    /* 27 */ virtual double PurchasePriceForIRR(double irrPercent) = 0;
    /* 28 */ virtual double SalePriceForIRR(double irrPercent) = 0;
    /* 29 */ virtual double GrossFromNetPrice(double net) = 0;     // net * (1 + P/100) + F
    /* 30 */ virtual double NetFromGrossPrice(double gross) = 0;   // (gross - F) / (1 + P/100): the inverse of slot 29
    /* 31 */ virtual double PurchaseCostsForPrice(double gross) = 0; // gross - NetFromGrossPrice(gross)
    /* 32 */ virtual double NPVAtRate(double ratePercent) = 0;
    /* 33 */ virtual double RateForPresentValue(double value) = 0; // 0 when not found (see slot 69)
    /* 34 */ virtual double IRRForSalePrice(double salePrice) = 0;
    /* 35 */ virtual double IRRForGrowthRate(double growthPercent) = 0;
    /* 36 */ virtual bool GrowthRateForIRR(double irr, double* growth) = 0;
    /* 37 */ virtual int GrowthRateForIRRStep(double irr, int maxSteps, double upper, int step, bool* found, double* growth) = 0;
    /* 38 */ virtual int GetTenure() = 0;                      // 0 none or one freehold lease, 1 one leasehold lease, 2 several leases
    /* 39 */ virtual const char* GetLeaseExpiryText() = 0;     // "Multi-tenure property", the head lease's expiry date, or "Freehold property"
    /* 40 */ virtual const char* GetHeadRentText() = 0;        // head-rent type name (with the fixed rate), or "Freehold property"; same buffer as slot 39
    /* 41 */ virtual void Release() = 0;                       // destroys the engine object
    /* 42 */ virtual double GetGross() = 0;
    /* 43 */ virtual void SetGross(double gross) = 0;          // recomputes Net and the purchase costs
    /* 44 */ virtual double GetNet() = 0;
    /* 45 */ virtual void SetNet(double net) = 0;              // recomputes Gross and the purchase costs
    /* 46 */ virtual double GetRoundedNet() = 0;               // rounded Net, or NetSay where set
    /* 47 */ virtual double GetTotalCurrent() = 0;             // sum of CurrentRent; 0 before the first Calculate
    /* 48 */ virtual double GetTotalERV() = 0;                 // sum of TotERV; 0 before the first Calculate
    /* 49 */ virtual double GetInitNetIncome() = 0;
    /* 50 */ virtual double GetRevNetIncome() = 0;
    /* 51 */ virtual double GetPurchaseCost(int i) = 0;        // purchase-cost line i, 0 <= i <= 4
    /* 52 */ virtual double GetNPV() = 0;
    /* 53 */ virtual double GetIRR() = 0;                      // percent
    /* 54 */ virtual double GetExitGross() = 0;
    /* 55 */ virtual double GetExitPurchCosts() = 0;
    /* 56 */ virtual double GetExitNet() = 0;
    /* 57 */ virtual double GetExitPrice() = 0;
    /* 58 */ virtual double GetExitSaleCosts() = 0;
    /* 59 */ virtual double GetExitNetProceeds() = 0;
    /* 60 */ virtual double GetFinalNetIncome() = 0;
    /* 61 */ virtual double GetPurchCosts() = 0;
    /* 62 */ virtual double GetCapitalExpenditure() = 0;
    /* 63 */ virtual double GetCapitalReceipts() = 0;
    /* 64 */ virtual double GetInitialYield() = 0;
    /* 65 */ virtual double GetReversionaryYield() = 0;
    /* 66 */ virtual double GetEquivalentYield() = 0;        // percent; 0 also when the search found none (see slot 67)
    // --- appended slots ---
    /* 67 */ virtual bool GetEquivalentYieldFound() = 0;     // true when the last Calculate found the equivalent yield; false before any Calculate
    /* 68 */ virtual bool GetIRRFound() = 0;                 // true when the last DCF calculation found the IRR of slot 53 (a 0 from a search that found none reads false)
    /* 69 */ virtual bool GetRateFound() = 0;                // true when the last of slots 33, 34 and 35 found its rate
    /* 70 */ virtual bool GetConsolidationIRRFound() = 0;    // true when the consolidation's last IRR (PConsInterface slot 4) found a rate
    // Slot 71, appended: about the file the last LoadFile (slot 2) read, whatever its result, or the template
    // file the last NewValuation (slot 1) read, whether it took its records from it or made the built-in
    // defaults. kLoadWhole when it ends after a whole chunk (a complete chunk shorter than today's record, from
    // an older version, is whole). Otherwise the file is damaged: the kind (0 Property, 1 Tenant, 2 Captype,
    // 3 Lease, 5 Cost, or an unknown kind) of the chunk whose header or data the end of the file cuts, or
    // kLoadCutUnreadKind when less than its two kind bytes remain; the records before it loaded whole, and the
    // cut record keeps the data bytes present (the rest zero). A file cut inside its first chunk's header is
    // damaged too, though it holds no record: LoadFile answers false (lists empty), and NewValuation makes the
    // built-in defaults. kLoadWhole before any LoadFile, after one that could not read the file, and after a
    // NewValuation without a template or with one it could not read.
    /* 71 */ virtual int GetLoadCutKind() = 0;
    // Slot 72, appended: for the same file as slot 71, where its scans stop before its end and which chunks
    // they do not keep (PLoadAccount); all zero when every byte up to the end (or to slot 71's cut) was read
    // into a record. Such a file loads by the same rules as ever: what a scan stops before, and what it does not
    // keep, is missing from the lists, and a save would drop it. Null `out` is ignored.
    /* 72 */ virtual void GetLoadAccount(PLoadAccount* out) = 0;
    // Slot 73, appended: after a SaveFile (slot 3) that answered true, 0 when the file's folder was synced after
    // the file took its name; else the system's error number (errno) of opening or syncing the folder: the file
    // is complete and synced, but its new name may not be on disk yet. 0 before any SaveFile and after one that
    // answered false.
    /* 73 */ virtual int GetSaveFolderSyncError() = 0;

protected:
    ~PKelvoTessivarInterface() = default;  // not in the table: free through Release (slot 41)
};

// ---------------------------------------------------------------------------
// The four exports of libKelvoDLL.so.
extern "C" {
// Stores the process-wide zone-A rate used by CalcZoneExpression.
void SetZoneARate(double rate);
// Evaluates a zoning expression in which "r" is the zone-A rate; 0 for an
// empty text or a null pointer.
double CalcZoneExpression(const char* text);
// A new engine object; the caller frees it through Release (slot 41).
PKelvoTessivarInterface* NewKelvo();
// The one process-wide options object (same pointer on every call).
PDefaultsInterface* Defaults();
}

#endif  // KELVODLL_H
