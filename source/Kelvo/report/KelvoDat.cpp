/*
 * Copies the results of a finished valuation out of the engine into in-memory tables that reports
 * read by name. The constructor fixes each table's columns, ties Areas to the current tenant and
 * registers every table as a named source. FillReportData then puts the engine's property table on
 * its first record and runs one fill per group of results; each fill empties its own tables before
 * it reads the engine, so a second run replaces the rows. The two option fills work on
 * SystemOptions alone, apart from the tenant sort order, and depend on their order: the first
 * makes the row that the second writes into.
 */
#include "KelvoDat.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <stdexcept>

#include "Kelvo.h"
#include "KelvoOpt.h"

namespace {

using K = FieldKind;

// These one-letter builders keep the column lists below short. Only text columns carry a size; one
// given without it gets 20, so a column for longer text needs its size spelled out.
TMemField T(const char* n, int size = 20) { return {QLatin1String(n), K::Text, size}; }
TMemField D(const char* n) { return {QLatin1String(n), K::Double, 0}; }
TMemField I(const char* n) { return {QLatin1String(n), K::Integer, 0}; }
TMemField B(const char* n) { return {QLatin1String(n), K::Boolean, 0}; }
TMemField Dt(const char* n) { return {QLatin1String(n), K::Date, 0}; }
TMemField M(const char* n) { return {QLatin1String(n), K::Memo, 0}; }

// Record names are as long as the engine's Name fields (64 characters), and
// area descriptions as long as the engine's (32).
constexpr int kNameSize = 64;
// Used by the Description column of Areas, which receives the area text already cut at its first
// brace.
constexpr int kDescriptionSize = 32;

// Columns of the tenant table. Dates are true date columns here, while GrowthRate is text, because
// FillTenants formats that number itself.
std::vector<TMemField> TenantFields() {
  std::vector<TMemField> f = {I("TenantID"),
                              T("Name", kNameSize),
                              T("Number"),
                              D("ERV"),
                              D("Current"),
                              D("Excess"),
                              Dt("LeaseStartDate"),
                              Dt("LeaseExpiryDate"),
                              D("LeaseTerm"),
                              Dt("NextReviewDate"),
                              I("ReviewFrequency"),
                              D("Gearing"),
                              T("GrowthRate"),
                              D("TotalArea"),
                              D("TotalAreasqm"),
                              D("TotalAreasqft"),
                              D("TotalERV"),
                              D("AverageRate"),
                              B("Overrented"),
                              D("UnexpiredTerm"),
                              D("UnexpiredBreak"),
                              Dt("BreakDate"),
                              Dt("ReletDate"),
                              T("CaptypeName", 32),
                              D("CaptypePerc"),
                              B("Void"),
                              M("Notes")};
  // Adds ProfileDate1 to ProfileDate10 and ProfileAmount1 to ProfileAmount10. The dates are text
  // because the engine hands them over as text. The count of ten is repeated in FillTenants, both
  // in the RentProfile call and in its loop, so all of them must change together.
  for (int i = 1; i <= 10; ++i) f.push_back({"ProfileDate" + QString::number(i), K::Text, 16});
  for (int i = 1; i <= 10; ++i) f.push_back({"ProfileAmount" + QString::number(i), K::Double, 0});
  return f;
}

// One layout for both capital tables, which lets FillCapitalList fill either of them with the same
// column names.
std::vector<TMemField> CapitalFields() {
  return {T("Name", kNameSize), T("Date"),         D("Amount"),      D("DiscountRate"),
          D("Value"),           D("DiscountTime"), D("InflateTime"), B("Inflation")};
}

// Shared by the two age profile tables for the same reason: FillAgeProfile writes to both.
std::vector<TMemField> AgeFields() { return {I("Years"), D("Percentage"), D("Cumulative")}; }

// The readers below take the value from the record the data set stands on at that moment, so the
// caller has to position it first.
QString Text(PDataSet* t, const char* name) { return TKelvo::FieldAsString(t->FieldByName(name)); }
// Overload for numbered names built at run time, such as "Area" + "7". The Latin-1 copy is a
// temporary that lives until the whole call has returned, so the pointer stays valid while the
// field is looked up.
QString Text(PDataSet* t, const QString& name) { return Text(t, name.toLatin1().constData()); }
double Float(PDataSet* t, const char* name) { return t->FieldByName(name)->AsFloat(); }
double Float(PDataSet* t, const QString& name) { return Float(t, name.toLatin1().constData()); }
int Int(PDataSet* t, const char* name) { return t->FieldByName(name)->AsInteger(); }
// Callers compare the result with 0: a value above 0 counts as a date that is set.
int Date(PDataSet* t, const char* name) { return t->FieldByName(name)->AsDate(); }
// Gives a date as a running month number, so the difference of two of them divided by 12.0 is a
// time in years.
int MonthIndex(PDataSet* t, const char* name) { return t->FieldByName(name)->AsMonthIndex(); }

}  // namespace

// The column names here are the contract with the fills below and with the report templates, which
// both find columns by name; a renamed column has to change in all of them. The filter and scroll
// handlers capture this and m_sources keeps pointers to the member tables, which is why the class
// cannot be copied.
TKelvoDataModule::TKelvoDataModule()
    : PropertyT("PropertyT",
                {T("Name", 64), T("Number", 64), T("Address1", 128), T("Address2", 64),
                 T("Town", 64), T("County", 64), T("Postcode", 64), D("SingleGrowthRate"),
                 I("GrowthMethod"), D("DiscountRate"), B("RollingIRR"), D("ReviewCost"),
                 D("RelettingCost"), D("SaleCost"), M("Notes")}),
      Valuation("Valuation", {Dt("SystemDate"),       Dt("ValuationDate"),
                              Dt("ProjectedDate"),    B("Projected"),
                              T("LeaseExpiryDate"),   I("YPMethod"),
                              T("CapMethodStr", 64),  I("CapMethod"),
                              T("HeadRentStr", 64),   D("SingleYield"),
                              I("IncomeReceived"),    D("SinkingFund"),
                              D("TaxRate"),           D("Gross"),
                              D("PurchCosts"),        D("CapitalExpenditure"),
                              D("CapitalReceipts"),   D("Net"),
                              D("RoundedNet"),        D("InitialYield"),
                              D("ReversionaryYield"), D("EquivalentYield")}),
      Income("Income", {T("Name", 128), T("Date"), D("Gross"), D("HeadRent"), D("Costs"), D("Net"),
                        D("Rate"), D("YrVal"), D("YrDef"), D("Yield"), D("Value")}),
      PurchCosts("PurchCosts", {T("Name"), D("Percentage"), D("Value")}),
      CapitalExpenditure("CapitalExpenditure", CapitalFields()),
      CapitalReceipts("CapitalReceipts", CapitalFields()),
      MainIncome("MainIncome",
                 {T("Date"), D("Gross"), D("HeadRent"), D("Costs"), D("Net"), D("Yield")}),
      CapTypes("CapTypes", {T("Name", 64), D("Area"), D("Current"), D("Value"), D("ERV"),
                            D("CurrentRate"), D("ReversionaryRate"), D("ExcessRate")}),
      Cashflow("Cashflow", {T("Name"), T("Date"), D("Gross"), D("HeadRent"), D("Costs"),
                            D("ReviewCosts"), D("RelettingCosts"), D("VoidCosts"), D("Net"),
                            D("Rate"), D("YrDef"), D("VAT"), D("Timed"), D("Finance"), D("Capr"),
                            D("Cashflow"), D("Value"), D("TotalExpenditure"), D("IRR"),
                            D("DiscountTime")}),
      GrowthRates("GrowthRates",
                  {D("Year1"), D("Year2"), D("Year3"), D("Year4"), D("Year5"), D("Year6")}),
      DCF("DCF", {D("GrossPurchasePrice"), D("NetPurchasePrice"), D("NPV"), D("IRR"),
                  D("ExitGross"), D("ExitPurchCosts"), D("ExitNet"), D("ExitPrice"),
                  D("ExitSaleCosts"), D("ExitNetProceeds")}),
      Tenants("Tenants", TenantFields()),
      Areas("Areas", {I("AreaID"), I("TenantID"), T("Floor"), T("Description", kDescriptionSize),
                      D("Area"), D("Areasqm"), D("Areasqft"), D("Rate"), D("ERV")}),
      Totals("Totals", {D("AverageUnexpiredTerm"), D("AverageBreakTerm"), D("BreakIncome"),
                        D("TotalCurrent"), D("TotalExcess"), D("TotalERV"), D("OccupiedCurrent"),
                        D("OccupiedERV"), D("VoidERV"), D("TotalArea")}),
      AgeProfile("AgeProfile", AgeFields()),
      AgeProfileBreaks("AgeProfileBreaks", AgeFields()),
      SystemOptions("SystemOptions", {T("ReportHeader", 128),
                                      T("ReportFooter", 128),
                                      T("ReportLogoFileName"),
                                      {QStringLiteral("ReportLogo"), K::Blob, 0}}) {
  // Starting order only; FillSystemOptions chooses between Name and Number later.
  Tenants.SetSortField(QStringLiteral("Name"));
  // Areas shows the rows of the current tenant only.
  const int areaTenant = Areas.FieldIndex(QStringLiteral("TenantID"));
  // Both column positions are looked up once and captured by value, since the filter runs for row
  // after row and a lookup by name each time would be wasted work.
  const int tenantId = Tenants.FieldIndex(QStringLiteral("TenantID"));
  // With no valid current tenant, as when Tenants is empty, the filter hides all the area rows
  // instead of reading a row that does not exist.
  Areas.SetFilter([this, areaTenant, tenantId](const TMemTable::Row& row) {
    const int current = Tenants.Current();
    if (current < 0 || current >= Tenants.Count()) return false;
    return row[areaTenant].toInt() == Tenants.Value(current, tenantId).toInt();
  });
  // Refilter comes before First, so that First lands on a row of the new tenant and not on one
  // picked under the old filter.
  Tenants.AfterScroll = [this] {
    Areas.Refilter();
    Areas.First();
  };
  // Registered by hand because the table is called PropertyT, and the rule used below would give
  // "PropertyTSource".
  m_sources.Add(QStringLiteral("PropertySource"), &PropertyT);
  // The other sources are named after their table, so Tenants becomes "TenantsSource". A new table
  // must be added to this list as well, or reports cannot find it.
  for (TMemTable* t : {&Valuation, &Income, &PurchCosts, &CapitalExpenditure, &CapitalReceipts,
                       &MainIncome, &CapTypes, &Cashflow, &GrowthRates, &DCF, &Tenants, &Areas,
                       &Totals, &AgeProfile, &AgeProfileBreaks, &SystemOptions})
    m_sources.Add(t->Name() + QStringLiteral("Source"), t);
}

// Nothing is caught here: if the engine throws part of the way, the tables filled so far hold the
// new valuation and the later ones still hold their former rows.
void TKelvoDataModule::FillReportData(TKelvo& kelvo) {
  // The fills read property fields without moving the cursor themselves, so this has to come
  // first.
  kelvo.PropertyTable()->First();
  FillProperty(kelvo);
  FillTenants(kelvo);
  FillCapTypes(kelvo);
  FillCapitalList(kelvo.CapitalExpenditureList(), CapitalExpenditure);
  FillCapitalList(kelvo.CapitalReceiptList(), CapitalReceipts);
  FillPurchCosts(kelvo);
  FillMainIncome(kelvo);
  FillIncome(kelvo);
  FillCashflow(kelvo);
  FillValuation(kelvo);
  FillAgeProfile(kelvo.AgeProfile(), AgeProfile);
  FillAgeProfile(kelvo.AgeProfileBreaks(), AgeProfileBreaks);
  FillDCF(kelvo);
  FillGrowthRates(kelvo);
}

void TKelvoDataModule::FillProperty(TKelvo& kelvo) {
  PDataSet* p = kelvo.PropertyTable();
  PropertyT.Reset();
  PropertyT.Append();
  PropertyT.Set("Name", Text(p, "Name"));
  PropertyT.Set("Number", Text(p, "Number"));
  PropertyT.Set("Address1", Text(p, "Address1"));
  PropertyT.Set("Address2", Text(p, "Address2"));
  // Town and County have no fields of their own in the engine's table; they are the third and
  // fourth address lines.
  PropertyT.Set("Town", Text(p, "Address3"));
  PropertyT.Set("County", Text(p, "Address4"));
  PropertyT.Set("Postcode", Text(p, "Postcode"));
  PropertyT.Set("SingleGrowthRate", Float(p, "SingleGrowthRate"));
  PropertyT.Set("GrowthMethod", Int(p, "GrowthMethod"));
  PropertyT.Set("DiscountRate", Float(p, "DiscountRate"));
  // Bit value 2 of the flags: DCFFlags 3 gives true, 5 gives false.
  PropertyT.Set("RollingIRR", (Int(p, "DCFFlags") & 2) != 0);
  PropertyT.Set("ReviewCost", Float(p, "ReviewCost"));
  PropertyT.Set("RelettingCost", Float(p, "RelettingCost"));
  PropertyT.Set("SaleCost", Float(p, "SaleCosts"));
  PropertyT.Set("Notes", Text(p, "Notes"));
}

// Walks the engine's tenants once, writing the area rows and then the tenant row for each, while
// running sums build the single Totals row at the end. The walk moves the engine's own tenant
// cursor and leaves it past the last record.
void TKelvoDataModule::FillTenants(TKelvo& kelvo) {
  Tenants.Reset();
  Areas.Reset();
  Totals.Reset();
  PDataSet* t = kelvo.TenantTable();
  // With no tenants all three tables stay empty; Totals then has no row at all, not a row of
  // zeros.
  if (t->RecordCount() == 0) return;
  PDataSet* p = kelvo.PropertyTable();
  // Tells which unit the entered areas are in: 1 is square metres, any other value is taken as
  // square feet.
  const bool metres = Int(p, "AreaType") == 1;
  const int valuationMonth = MonthIndex(p, "ValuationDate");
  // The IDs are numbered from 1 in the order of the walk and are not engine keys. TenantID is what
  // links an area row to its tenant in the Areas filter, so both tables must get the same value
  // within one pass.
  int tenantId = 1, areaId = 1;
  double totalArea = 0, totalCurrent = 0, totalERV = 0, totalExcess = 0, breakIncome = 0;
  double termWeighted = 0, breakWeighted = 0, voidERV = 0, occupiedCurrent = 0, occupiedERV = 0;
  for (t->First(); !t->Eof(); t->Next()) {
    double area = 0, sqm = 0, sqft = 0, areaERV = 0;
    // A tenant record holds its areas in 30 numbered sets of fields, Description1, Area1, ERV1 and
    // so on.
    for (int i = 1; i <= 30; ++i) {
      const QString n = QString::number(i);
      const QString description = Text(t, "Description" + n);
      const double a = Float(t, "Area" + n);
      const double erv = Float(t, "ERV" + n);
      // A slot with neither area nor ERV is unused, even if it has a description. One figure is
      // enough to keep it, for example an ERV of 500 with no area.
      if (erv == 0 && a == 0) continue;
      double rowSqm, rowSqft;
      // Both units are stored so that a report can print either: 100 entered in metres gives
      // 1,076.39 square feet, and 1,000 entered in feet gives 92.90 square metres.
      if (metres) {
        rowSqm = a;
        rowSqft = a * 10.763910416709722;
      } else {
        rowSqft = a;
        rowSqm = a * 0.09290304;
      }
      // Marks in the description steer the sums. A '*' anywhere keeps the row out of the area sums
      // but not out of the ERV; a leading '#' keeps it out of both. With an area of 50 and an ERV
      // of 1,000, "Yard*" adds 0 and 1,000, "#Yard" adds nothing. The row itself is listed in
      // either case.
      if (!description.contains('*') && !description.startsWith('#')) {
        area += a;
        sqm += rowSqm;
        sqft += rowSqft;
      }
      if (!description.startsWith('#')) areaERV += erv;
      Areas.Append();
      Areas.Set("AreaID", areaId++);
      Areas.Set("TenantID", tenantId);
      Areas.Set("Floor", Text(t, "Floor" + n));
      // Drops everything from the first '{' on, so "Office{a}" is listed as "Office". The marks
      // are tested on the full text above, so one inside the braces still counts there.
      Areas.Set("Description",
                description.left(description.indexOf('{') < 0 ? description.size()
                                                              : description.indexOf('{')));
      Areas.Set("Area", a);
      Areas.Set("Areasqm", rowSqm);
      Areas.Set("Areasqft", rowSqft);
      Areas.Set("Rate", Float(t, "Rate" + n));
      Areas.Set("ERV", erv);
    }
    // Both rents come from the tenant record, not from the area rows; the sum of the area ERVs is
    // kept apart in areaERV.
    const double current = Float(t, "CurrentRent");
    const double erv = Float(t, "TotERV");
    totalArea += area;
    totalCurrent += current;
    totalERV += erv;

    double unexpiredBreak = 0, unexpiredTerm = 0, leaseTerm = 0;
    // Terms are signed years from the valuation month: a break 30 months later gives 2.5, one 6
    // months earlier gives -0.5. Without a break date the term stays 0.
    if (Date(t, "BreakDate") > 0) {
      unexpiredBreak = (MonthIndex(t, "BreakDate") - valuationMonth) / 12.0;
      breakIncome += current;
      breakWeighted += erv * unexpiredBreak;
    }
    // The lease term needs both dates. A lease that starts at month 100 and expires at month 160
    // has a term of 5 years; without a start date it stays 0.
    if (Date(t, "LeaseExpiryDate") > 0) {
      unexpiredTerm = (MonthIndex(t, "LeaseExpiryDate") - valuationMonth) / 12.0;
      termWeighted += erv * unexpiredTerm;
      if (Date(t, "LeaseStartDate") > 0)
        leaseTerm = (MonthIndex(t, "LeaseExpiryDate") - MonthIndex(t, "LeaseStartDate")) / 12.0;
    }
    // A tenant without a break counts up to its lease expiry instead. With an ERV of 10,000 and 4
    // years left it adds 40,000 to the break sum, the same as it adds to the term sum.
    if (unexpiredBreak == 0) breakWeighted += erv * unexpiredTerm;
    const bool isVoid = t->FieldByName("Void")->AsBoolean();
    // Splits the ERV in two, so OccupiedERV and VoidERV together make up TotalERV. The current
    // rent of a void tenant still counts in TotalCurrent, but not in OccupiedCurrent.
    if (isVoid) {
      voidERV += erv;
    } else {
      occupiedCurrent += current;
      occupiedERV += erv;
    }
    // Negative when the rent is below the ERV: 8,000 against 10,000 gives -2,000. TotalExcess adds
    // these with their signs, so one tenant's shortfall offsets another's surplus.
    const double excess = current - erv;
    totalExcess += excess;

    Tenants.Append();
    Tenants.Set("TenantID", tenantId);
    Tenants.Set("Name", Text(t, "Name"));
    Tenants.Set("Number", Text(t, "Number"));
    Tenants.Set("ERV", erv);
    Tenants.Set("Current", current);
    Tenants.Set("Excess", excess);
    Tenants.Set("LeaseStartDate", Text(t, "LeaseStartDate"));
    Tenants.Set("LeaseExpiryDate", Text(t, "LeaseExpiryDate"));
    Tenants.Set("LeaseTerm", leaseTerm);
    Tenants.Set("NextReviewDate", Text(t, "RentReviewDate"));
    Tenants.Set("ReviewFrequency", Int(t, "Frequency"));
    Tenants.Set("Gearing", Float(t, "Gearing"));
    // The column is text, so the number is formatted here; 15 significant digits keep the value as
    // entered, such as "2.5", without the tail of binary rounding.
    Tenants.Set("GrowthRate", QString::number(Float(t, "GrowthRate"), 'g', 15));
    Tenants.Set("TotalArea", area);
    Tenants.Set("TotalAreasqm", sqm);
    Tenants.Set("TotalAreasqft", sqft);
    // Sum of the area rows, which can differ from the ERV column taken from the tenant record.
    Tenants.Set("TotalERV", areaERV);
    // The rate is per unit as entered, metres or feet: 12,000 over 400 gives 30. A tenant with no
    // counted area gets 0 in place of a division by zero.
    Tenants.Set("AverageRate", area == 0 ? 0.0 : areaERV / area);
    Tenants.Set("Overrented", t->FieldByName("Overrented")->AsBoolean());
    Tenants.Set("UnexpiredTerm", unexpiredTerm);
    Tenants.Set("UnexpiredBreak", unexpiredBreak);
    Tenants.Set("BreakDate", Text(t, "BreakDate"));
    Tenants.Set("ReletDate", Text(t, "ReletDate"));
    Tenants.Set("CaptypeName", Text(t, "ActionName1"));
    Tenants.Set("CaptypePerc", Float(t, "ActionPerc1"));
    Tenants.Set("Void", isVoid);
    Tenants.Set("Notes", Text(t, "Note"));
    // Requested inside the loop, with no tenant passed, while the engine's tenant table stands on
    // this record. The object is handed back with Release once its ten points are copied, so
    // nothing may use it after that. If there is none, the profile columns stay unset.
    PRentInterface* rent = kelvo.RentProfile(10, false);
    if (rent) {
      for (int k = 0; k < 10; ++k) {
        // The engine counts points from 0 and the columns from 1, so point 0 goes to ProfileDate1.
        Tenants.Set("ProfileDate" + QString::number(k + 1),
                    FromEngineText(rent->GetProfileDate(k)));
        Tenants.Set("ProfileAmount" + QString::number(k + 1), rent->GetProfileAmount(k));
      }
      rent->Release();
    }
    ++tenantId;
  }
  // The average terms are weighted by ERV. Two occupied tenants with ERVs of 10,000 and 30,000 and
  // 2 and 6 years left give (20,000 + 180,000) / 40,000 = 5 years. With no occupied ERV the
  // averages are 0.
  Totals.Append();
  Totals.Set("AverageUnexpiredTerm", occupiedERV != 0 ? termWeighted / occupiedERV : 0.0);
  Totals.Set("AverageBreakTerm", occupiedERV != 0 ? breakWeighted / occupiedERV : 0.0);
  Totals.Set("BreakIncome", breakIncome);
  Totals.Set("TotalCurrent", totalCurrent);
  Totals.Set("TotalExcess", totalExcess);
  Totals.Set("TotalERV", totalERV);
  Totals.Set("OccupiedCurrent", occupiedCurrent);
  Totals.Set("OccupiedERV", occupiedERV);
  Totals.Set("VoidERV", voidERV);
  Totals.Set("TotalArea", totalArea);
  // Leaves the cursor on the first tenant, and by way of AfterScroll leaves Areas showing that
  // tenant's rows, so readers start from a defined state.
  Tenants.First();
}

// Joins two sources by position: entry i of the engine's totals takes its rates from record i of
// the cap type table. Both must therefore be in the same order.
void TKelvoDataModule::FillCapTypes(TKelvo& kelvo) {
  CapTypes.Reset();
  PCapInterface* list = kelvo.CaptypeTotals();
  PDataSet* c = kelvo.CaptypeTable();
  if (!list || c->RecordCount() == 0) return;
  c->First();
  for (int i = 0; i < list->GetCount(); ++i) {
    CapTypes.Append();
    CapTypes.Set("Name", FromEngineText(list->GetName(i)));
    CapTypes.Set("Area", list->GetArea(i));
    CapTypes.Set("Current", list->GetCurrent(i));
    CapTypes.Set("Value", list->GetValue(i));
    CapTypes.Set("ERV", list->GetERV(i));
    // If the table has fewer records than the totals have entries, the remaining rows are still
    // added, with their three rates unset.
    if (!c->Eof()) {
      CapTypes.Set("CurrentRate", Float(c, "CurrentRate"));
      CapTypes.Set("ReversionaryRate", Float(c, "ReversionaryRate"));
      CapTypes.Set("ExcessRate", Float(c, "ExcessRate"));
      c->Next();
    }
  }
}

// Serves both expenditure and receipts, with the caller choosing the list and the table. The table
// is emptied before the null test, so a missing list gives an empty table and not the rows of the
// last valuation.
void TKelvoDataModule::FillCapitalList(PCapitalInterface* list, TMemTable& table) {
  table.Reset();
  if (!list) return;
  for (int i = 0; i < list->GetCount(); ++i) {
    table.Append();
    table.Set("Name", FromEngineText(list->GetName(i)));
    table.Set("Amount", list->GetAmount(i));
    table.Set("DiscountRate", list->GetDiscountRate(i));
    table.Set("Value", list->GetValue(i));
    // A negative time means there is none to show, and the column stays unset; 0 is a real time
    // and is stored.
    if (list->GetDiscountTime(i) >= 0) table.Set("DiscountTime", list->GetDiscountTime(i));
    table.Set("InflateTime", list->GetInflateTime(i));
    table.Set("Inflation", list->GetInflation(i));
  }
}

// Costs are indexed from 0 and their property fields from 1, so cost 2 is described by PurchDesc3
// and PurchAmount3. Costs of zero are skipped, which means a row's position does not tell which
// cost it is.
void TKelvoDataModule::FillPurchCosts(TKelvo& kelvo) {
  PurchCosts.Reset();
  PDataSet* p = kelvo.PropertyTable();
  for (int i = 0; i < 5; ++i) {
    const double value = kelvo.PurchaseCost(i);
    if (value == 0) continue;
    const QString n = QString::number(i + 1);
    PurchCosts.Append();
    PurchCosts.Set("Name", Text(p, "PurchDesc" + n));
    // PurchAmount is a percentage only for type 1. For other types the column shows 0, and the
    // cost is found in Value alone.
    PurchCosts.Set("Percentage", Int(p, ("PurchType" + n).toLatin1().constData()) == 1
                                     ? Float(p, "PurchAmount" + n)
                                     : 0.0);
    PurchCosts.Set("Value", value);
  }
}

// Copies the engine's points one to one in their own order. Dates leave the engine as month
// numbers and are stored as text, so they cannot be used for sorting by time.
void TKelvoDataModule::FillMainIncome(TKelvo& kelvo) {
  MainIncome.Reset();
  PCashflowInterface* list = kelvo.MainIncome();
  if (!list) return;
  for (int i = 0; i < list->GetCount(); ++i) {
    PPointInterface* pt = list->GetPoint(i);
    MainIncome.Append();
    MainIncome.Set("Date", TKelvo::PMonthToStr(pt->GetDate()));
    MainIncome.Set("Gross", pt->GetGross());
    MainIncome.Set("HeadRent", pt->GetHeadRent());
    MainIncome.Set("Costs", pt->GetCosts());
    MainIncome.Set("Net", pt->GetNet());
    MainIncome.Set("Yield", pt->GetYield());
  }
}

// Writes all income streams into one table, told apart by Name. The rows of an excess stream
// follow straight after those of the stream it belongs to.
void TKelvoDataModule::FillIncome(TKelvo& kelvo) {
  Income.Reset();
  for (int i = 0; i < kelvo.IncomeCount(); ++i) {
    const QString name = kelvo.IncomeName(i);
    AddIncomeRows(kelvo.Income(i), name);
    // The suffix is the reason to keep the Income name column longer than an engine name: 64
    // characters plus 7 fit well within its 128.
    if (PCashflowInterface* excess = kelvo.ExcessIncome(i))
      AddIncomeRows(excess, name + QStringLiteral(" Excess"));
  }
}

// Appends without emptying the table, because it runs several times per fill; FillIncome does the
// Reset. A null list adds no rows.
void TKelvoDataModule::AddIncomeRows(PCashflowInterface* list, const QString& name) {
  if (!list) return;
  for (int i = 0; i < list->GetCount(); ++i) {
    PPointInterface* pt = list->GetPoint(i);
    Income.Append();
    Income.Set("Name", name);
    Income.Set("Date", TKelvo::PMonthToStr(pt->GetDate()));
    Income.Set("Gross", pt->GetGross());
    Income.Set("HeadRent", pt->GetHeadRent());
    Income.Set("Costs", pt->GetCosts());
    Income.Set("Net", pt->GetNet());
    Income.Set("Rate", pt->GetRate());
    Income.Set("YrVal", pt->GetYrVal());
    Income.Set("YrDef", pt->GetYrDef());
    Income.Set("Yield", pt->GetYield());
    Income.Set("Value", pt->GetValue());
  }
}

// Reads the first point's date before the loop, and only if the list has a point, so an empty
// cashflow gives an empty table.
void TKelvoDataModule::FillCashflow(TKelvo& kelvo) {
  Cashflow.Reset();
  PCashflowInterface* list = kelvo.DCFCashflow();
  if (!list) return;
  // The first point is dated at the start of the horizon, from which the
  // DCF discounts each point: its time in years is the months since / 12.
  const int startMonth = list->GetCount() > 0 ? list->GetPoint(0)->GetDate() : 0;
  for (int i = 0; i < list->GetCount(); ++i) {
    PPointInterface* pt = list->GetPoint(i);
    Cashflow.Append();
    Cashflow.Set("Date", TKelvo::PMonthToStr(pt->GetDate()));
    Cashflow.Set("Gross", pt->GetGross());
    Cashflow.Set("HeadRent", pt->GetHeadRent());
    Cashflow.Set("Costs", pt->GetCosts());
    Cashflow.Set("ReviewCosts", pt->GetReviewCosts());
    Cashflow.Set("RelettingCosts", pt->GetRelettingCosts());
    Cashflow.Set("VoidCosts", pt->GetVoidCosts());
    Cashflow.Set("Net", pt->GetNet());
    Cashflow.Set("YrDef", pt->GetYrDef());
    Cashflow.Set("VAT", pt->GetVAT());
    Cashflow.Set("Timed", pt->GetTimed());
    Cashflow.Set("Finance", pt->GetFinance());
    Cashflow.Set("Capr", pt->GetCapr());
    Cashflow.Set("Cashflow", pt->GetCashflow());
    Cashflow.Set("Value", pt->GetValue());
    // Capr goes in with its own sign and the three costs are subtracted: -5,000 with costs of
    // 1,000, 200 and 300 gives -6,500. Void costs are not part of the sum and have only their own
    // column.
    Cashflow.Set("TotalExpenditure",
                 pt->GetCapr() - pt->GetCosts() - pt->GetReviewCosts() - pt->GetRelettingCosts());
    Cashflow.Set("IRR", pt->GetIRR());
    // The factor is 1/12, so a point 18 months after the first gets 1.5 and the first point gets
    // 0.
    Cashflow.Set("DiscountTime", (pt->GetDate() - startMonth) * 0.083333333333333333);
  }
}

// Always writes one row, mixing inputs read from the property record with results asked of the
// engine.
void TKelvoDataModule::FillValuation(TKelvo& kelvo) {
  PDataSet* p = kelvo.PropertyTable();
  Valuation.Reset();
  Valuation.Append();
  // The day on which the tables are filled, taken from the computer's clock and independent of the
  // valuation date.
  Valuation.Set("SystemDate", QDate::currentDate());
  Valuation.Set("ValuationDate", Text(p, "ValuationDate"));
  Valuation.Set("ProjectedDate", Text(p, "ProjectedDate"));
  // Lowest bit of the flags: 1 and 3 give true, 2 gives false.
  Valuation.Set("Projected", (Int(p, "ProjectValuationFlags") & 1) != 0);
  Valuation.Set("LeaseExpiryDate", kelvo.LeaseExpiryText());
  Valuation.Set("YPMethod", Int(p, "YPMethod"));
  Valuation.Set("CapMethod", Int(p, "CapMethod"));
  Valuation.Set("HeadRentStr", kelvo.HeadRentText());
  Valuation.Set("SingleYield", Float(p, "SingleYield"));
  Valuation.Set("IncomeReceived", Int(p, "TradIncomeBasis"));
  Valuation.Set("SinkingFund", Float(p, "SinkingFund"));
  Valuation.Set("TaxRate", Float(p, "TaxRate"));
  Valuation.Set("Gross", kelvo.Gross());
  Valuation.Set("PurchCosts", kelvo.PurchCosts());
  Valuation.Set("CapitalExpenditure", kelvo.CapitalExpenditure());
  Valuation.Set("CapitalReceipts", kelvo.CapitalReceipts());
  Valuation.Set("Net", kelvo.Net());
  Valuation.Set("RoundedNet", kelvo.RoundedNet());
  Valuation.Set("InitialYield", kelvo.InitialYield());
  Valuation.Set("ReversionaryYield", kelvo.ReversionaryYield());
  // A figure the engine's search could not find stays null: "n/a" in print.
  if (kelvo.EquivalentYieldFound()) Valuation.Set("EquivalentYield", kelvo.EquivalentYield());
}

// Serves the profile by expiry and the one with breaks. The cumulative figure is copied as the
// engine has it, so the rows must keep the engine's order to make sense.
void TKelvoDataModule::FillAgeProfile(PAgeProfileInterface* profile, TMemTable& table) {
  table.Reset();
  if (!profile) return;
  for (int i = 0; i < profile->GetCount(); ++i) {
    PLeaseExpiryInterface* e = profile->GetEntry(i);
    table.Append();
    table.Set("Years", e->GetYears());
    table.Set("Percentage", e->GetPercentage());
    table.Set("Cumulative", e->GetCumulative());
  }
}

void TKelvoDataModule::FillDCF(TKelvo& kelvo) {
  PDataSet* p = kelvo.PropertyTable();
  const double price = Float(p, "PurchasePrice");
  DCF.Reset();
  DCF.Append();
  DCF.Set("GrossPurchasePrice", price);
  // The net price is what is left after the costs the engine works out for this price: 1,000,000
  // with costs of 50,000 gives 950,000.
  DCF.Set("NetPurchasePrice", price - kelvo.PurchaseCostsForPrice(price));
  DCF.Set("NPV", kelvo.NPV());
  // Left unset when no rate was found, like the equivalent yield in FillValuation, so that a
  // report does not show a rate of 0 as if it were a result.
  if (kelvo.IRRFound()) DCF.Set("IRR", kelvo.IRR());
  DCF.Set("ExitGross", kelvo.ExitGross());
  DCF.Set("ExitPurchCosts", kelvo.ExitPurchCosts());
  DCF.Set("ExitNet", kelvo.ExitNet());
  DCF.Set("ExitPrice", kelvo.ExitPrice());
  DCF.Set("ExitSaleCosts", kelvo.ExitSaleCosts());
  DCF.Set("ExitNetProceeds", kelvo.ExitNetProceeds());
}

void TKelvoDataModule::FillGrowthRates(TKelvo& kelvo) {
  PDataSet* p = kelvo.PropertyTable();
  GrowthRates.Reset();
  // Without a growth method the table has no row at all, so a reader must not count on one being
  // there.
  if (Int(p, "GrowthMethod") <= 0) return;
  GrowthRates.Append();
  // The source fields GrowthYear1 to GrowthYear6 map to the columns Year1 to Year6.
  for (int i = 1; i <= 6; ++i)
    GrowthRates.Set("Year" + QString::number(i),
                    Float(p, ("GrowthYear" + std::to_string(i)).c_str()));
}

void TKelvoDataModule::FillSystemOptions(const TKelvoOptions& options) {
  FillSystemOptions(options.GetTenantSortMethod(), options.ReportLogo);
}

// Run it after FillReportData: it sorts the tenants and goes to the first one in the new order,
// which also brings Areas into line. The Reset below drops the header and footer, so
// FillReportHeaderFooter has to follow each call.
void TKelvoDataModule::FillSystemOptions(int tenantSortMethod, const QString& reportLogo) {
  // Method 0 sorts by name, any other value by number.
  Tenants.SetSortField(tenantSortMethod != 0 ? QStringLiteral("Number") : QStringLiteral("Name"));
  Tenants.First();
  SystemOptions.Reset();
  SystemOptions.Append();
  SystemOptions.Set("ReportLogoFileName", reportLogo);
  const QString logo = reportLogo.trimmed();
  // A blank path or one that is not a file simply means no logo, and ReportLogo stays unset. A
  // file that exists but cannot be opened or decoded is an error and throws.
  if (!logo.isEmpty() && QFileInfo(logo).isFile()) {
    QFile f(logo);
    if (!f.open(QIODevice::ReadOnly))
      throw std::runtime_error("Cannot read the picture " + logo.toStdString());
    const QByteArray bytes = f.readAll();
    // Decoded only to test that it is a picture; what gets stored is the file's own bytes, in
    // their original format.
    if (QImage::fromData(bytes).isNull())
      throw std::runtime_error("Cannot load the picture " + logo.toStdString());
    SystemOptions.Set("ReportLogo", bytes);
  }
}

void TKelvoDataModule::FillReportHeaderFooter(const TKelvoOptions& options) {
  FillReportHeaderFooter(options.ReportHeader, options.ReportFooter);
}

// Writes into the first row of SystemOptions, which FillSystemOptions appends, so that call has to
// come before this one.
void TKelvoDataModule::FillReportHeaderFooter(const QString& header, const QString& footer) {
  SystemOptions.SetInFirstRow(QStringLiteral("ReportHeader"), header);
  SystemOptions.SetInFirstRow(QStringLiteral("ReportFooter"), footer);
}

// Each caller gets the same object, so a refill is seen at once by everyone who holds a reference
// or reads through Sources.
TKelvoDataModule& KelvoDataModule() {
  static TKelvoDataModule module;
  return module;
}
