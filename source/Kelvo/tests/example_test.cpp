// The example valuation delivered in data/: the file is what its builder
// below makes, and its headline figures are those worked out by hand.
//
// Market House, 14 Market Street, valued 24/06/2025, freehold, annual in
// arrears, term and reversion with a yield per capitalisation type:
//   Retail  6.5 % term, 6.75 % reversion
//     Harbour Books   zoned shop: Zone A 100 m2 at 400, Zone B {r/2} 100 m2
//                     at 200, Remainder {r/4} 60 m2 at 100: ERV 66,000;
//                     rent 60,000, review 24/06/2027 to ERV
//     Quayside Coffee 80 m2 at 250: ERV 20,000; rent 18,000, review
//                     25/12/2025 to ERV; tenant's break 25/12/2028 (not
//                     assumed to be exercised)
//   Office  7.25 % term, 7.5 % reversion
//     Meridian        400 m2 at 210: ERV 84,000; rent 80,000, review
//                     29/09/2026 to ERV; tenant's break on that day
//     Second floor    vacant, 200 m2 at 200: let at ERV 40,000 from
//                     24/06/2026 on a new ten-year lease
// Costs: irrecoverable service charge 6,000 a year (shared by the cap types
// by their ERV), roof repairs 40,000 on 24/12/2025 (discounted at 8 %);
// purchasers' costs 6.8 % and 5,000. DCF: 5 years in yearly periods from the
// valuation date, no growth, discount rate 6.5 %, price 2,750,000, exit at a
// 7.25 % capitalisation rate less 1.75 % sale costs.
//
// Setting KELVO_WRITE_EXAMPLE to a path makes the builder test write the
// valuation there (how data/example.val was made).

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <cstdlib>

#include "Kelvo.h"

namespace {

QString ExampleFile() {
  const char* src = std::getenv("KELVO_SOURCE_DIR");
  return QString::fromUtf8(src ? src : "..") + "/data/example.val";
}

// Field setters that refuse a name the table does not have.
PField* F(PDataSet* t, const char* name) {
  PField* f = t->FieldByName(name);
  if (!f) ADD_FAILURE() << "no field " << name;
  return f;
}
void Text(PDataSet* t, const char* name, const QString& v) {
  if (PField* f = F(t, name)) TKelvo::SetFieldString(f, v);
}
void Num(PDataSet* t, const char* name, double v) {
  if (PField* f = F(t, name)) f->SetAsFloat(v);
}
void Int(PDataSet* t, const char* name, int v) {
  if (PField* f = F(t, name)) f->SetAsInteger(v);
}
void Date(PDataSet* t, const char* name, int yyyymmdd) {
  if (PField* f = F(t, name)) f->SetAsDate(yyyymmdd);
}
QByteArray N(const char* base, int n) { return QByteArray(base) + QByteArray::number(n); }

struct Row {
  const char* description;
  double area, rate;
};

struct Tenant {
  const char* name;
  const char* number;
  const char* captype;
  double rent, erv;
  int leaseStart, leaseExpiry, review, frequency, breakDate;
  std::vector<std::pair<const char*, const char*>> steps;  // Date1/Amount1, ...
  std::vector<Row> rows;
};

void AddTenant(TKelvo& k, const Tenant& x) {
  PDataSet* t = k.TenantTable();
  t->Insert();
  Text(t, "Name", x.name);
  Text(t, "Number", x.number);
  Num(t, "CurrentRent", x.rent);
  Num(t, "TotERV", x.erv);
  Num(t, "Gearing", 100);
  Num(t, "GrowthRate", 0);
  Int(t, "UpwardsOnly", 1);
  Int(t, "Frequency", x.frequency);
  Date(t, "LeaseStartDate", x.leaseStart);
  Date(t, "LeaseExpiryDate", x.leaseExpiry);
  Date(t, "RentReviewDate", x.review);
  Date(t, "BreakDate", x.breakDate);
  Int(t, "BreakOption", 1);  // the tenant's
  Text(t, "ActionName1", x.captype);
  Num(t, "ActionPerc1", 100);
  for (size_t i = 0; i < x.steps.size(); ++i) {
    Text(t, N("Date", int(i) + 1), x.steps[i].first);
    Text(t, N("Amount", int(i) + 1), x.steps[i].second);
  }
  double area = 0;
  for (size_t i = 0; i < x.rows.size(); ++i) {
    const int n = int(i) + 1;
    Text(t, N("Floor", n), "Ground");
    Text(t, N("Description", n), x.rows[i].description);
    Num(t, N("Area", n), x.rows[i].area);
    Num(t, N("Rate", n), x.rows[i].rate);
    Num(t, N("ERV", n), x.rows[i].area * x.rows[i].rate);
    area += x.rows[i].area;
  }
  Num(t, "TotArea", area);
  t->Post();
}

void AddCaptype(TKelvo& k, const char* name, double current, double reversionary, double excess) {
  PDataSet* c = k.CaptypeTable();
  c->Insert();
  Text(c, "Name", name);
  Num(c, "CurrentRate", current);
  Num(c, "ReversionaryRate", reversionary);
  Num(c, "ExcessRate", excess);
  c->Post();
}

void AddCost(TKelvo& k, const char* name, int type, double amount, double rate, int start) {
  PDataSet* c = k.CostTable();
  c->Insert();
  Text(c, "Name", name);
  Int(c, "Type", type);
  Num(c, "Amount", amount);
  Num(c, "DiscountRate", rate);
  Date(c, "StartDate", start);
  c->Post();
}

void BuildExample(TKelvo& k) {
  k.NewFromTemplate(QString());
  PDataSet* p = k.PropertyTable();
  p->First();
  p->Edit();
  Text(p, "Name", "Market House");
  Text(p, "Number", "MH-001");
  Text(p, "Address1", "14 Market Street");
  Text(p, "Address2", "Old Town");
  Text(p, "Address3", "Harbourton");
  Text(p, "Address4", "Wessex");
  Text(p, "Postcode", "HB1 2MS");
  Text(p, "Country", "UK");
  Text(p, "Portfolio", "Core");
  Text(p, "Sector", "Mixed use");
  Text(p, "Region", "South West");
  Text(p, "Fund", "Example Fund");
  Text(p, "Currency", "GBP");
  Text(p, "Notes", "Example valuation: two shops, offices over, one suite to let.");
  Int(p, "AreaType", 1);  // square metres
  Date(p, "ValuationDate", 20250624);
  Int(p, "YPMethod", 0);         // term and reversion
  Int(p, "CapMethod", 1);        // a yield per capitalisation type
  Int(p, "TradIncomeBasis", 0);  // annual in arrears
  Int(p, "UseNominal", 0);
  Num(p, "SinkingFund", 0);
  Num(p, "TaxRate", 0);
  Num(p, "NetRound", 0);
  Num(p, "NetSay", 0);
  Int(p, "ProjectValuationFlags", 0);
  const char* purchase[] = {"Stamp duty and fees", "Survey"};
  for (int i = 1; i <= 5; ++i) {
    Text(p, N("PurchDesc", i), i <= 2 ? purchase[i - 1] : "");
    Int(p, N("PurchType", i), i == 1 ? 1 : 0);
    Num(p, N("PurchAmount", i), i == 1 ? 6.8 : i == 2 ? 5000 : 0);
  }
  Int(p, "PurchCostMethod", 0);  // before capital expenditure
  Int(p, "DCFYears", 5);
  Int(p, "DCFMonths", 0);
  Int(p, "DCFPeriod", 12);
  Text(p, "DCFQmonths", "(none)");
  Num(p, "PurchasePrice", 2750000);
  Num(p, "DiscountRate", 6.5);
  Int(p, "ExitMethod", 1);  // capitalisation rate
  Num(p, "ExitCapRate", 7.25);
  Num(p, "SaleCosts", 1.75);
  Int(p, "DCFFlags", 0);
  Num(p, "ReviewCost", 0);
  Num(p, "RelettingCost", 0);
  Num(p, "TaxCost", 0);
  Int(p, "GrowthMethod", 0);  // one rate for all: none
  Num(p, "SingleGrowthRate", 0);
  for (int i = 1; i <= 6; ++i) {
    Num(p, N("GrowthYear", i), 0);
    Num(p, N("InflationYear", i), 0);
  }
  p->Post();

  AddCaptype(k, "Retail", 6.5, 6.75, 8);
  AddCaptype(k, "Office", 7.25, 7.5, 8.5);
  // clang-format off
  // name, number, cap type, rent, ERV, lease start, expiry, review, review
  // frequency (years), break, rent steps (Date/Amount), area rows
  AddTenant(k, {"Harbour Books Ltd", "1", "Retail", 60000, 66000, 20220624, 20370623, 20270624, 5, 0,
                {{"", "current"}, {"rrd", "erv"}},
                {{"Zone A", 100, 400}, {"Zone B {r/2}", 100, 200}, {"Remainder {r/4}", 60, 100}}});
  AddTenant(k, {"Quayside Coffee Co", "2", "Retail", 18000, 20000, 20201225, 20351224, 20251225, 5, 20281225,
                {{"", "current"}, {"rrd", "erv"}},
                {{"Ground floor shop", 80, 250}}});
  AddTenant(k, {"Meridian Consulting LLP", "3", "Office", 80000, 84000, 20210929, 20310928, 20260929, 5, 20260929,
                {{"", "current"}, {"rrd", "erv"}},
                {{"First floor offices", 400, 210}}});
  AddTenant(k, {"Second floor (to let)", "4", "Office", 0, 40000, 20260624, 20360623, 20310624, 5, 0,
                {{"", "0"}, {"24/06/2026", "erv"}},
                {{"Second floor offices", 200, 200}}});
  // clang-format on
  AddCost(k, "Irrecoverable service charge", 0, 6000, 0, 0);
  AddCost(k, "Roof repairs", 2, 40000, 8, 20251224);
}

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ExampleValuation, DeliveredFileIsWhatItsBuilderMakes) {
  TKelvo k;
  BuildExample(k);
  if (const char* out = std::getenv("KELVO_WRITE_EXAMPLE")) {
    ASSERT_TRUE(k.SaveToFile(QString::fromLocal8Bit(out)));
  }
  const QString copy = QString::fromUtf8(testing::TempDir().c_str()) + "example_built.val";
  ASSERT_TRUE(k.SaveToFile(copy));
  const QByteArray delivered = Bytes(ExampleFile());
  ASSERT_FALSE(delivered.isEmpty()) << ExampleFile().toStdString();
  EXPECT_TRUE(Bytes(copy) == delivered) << "data/example.val differs from what BuildExample makes";
  QFile::remove(copy);
}

// by hand (python, annual in arrears, YP(n, i) = 1 / (i + i / ((1 + i)^n - 1)),
// PV(n, i) = (1 + i)^-n; the service charge is shared by ERV: Retail
// 6,000 x 86,000 / 210,000 = 2,457.14, Office 3,542.86):
//   Retail: 75,542.86 x YP(0.5, 6.5%)
//         + 77,542.86 x YP(1.5, 6.75%) x PV(0.5, 6.75%)
//         + 83,542.86 / 6.75% x PV(2, 6.75%)                     = 1,225,897.71
//   Office: 76,457.14 x YP(1, 7.25%)
//         + 116,457.14 x YP(0.25, 7.5%) x PV(1, 7.5%)
//         + 120,457.14 / 7.5% x PV(1.25, 7.5%)                   = 1,564,441.85
//   Gross = 2,790,339.56
//   Equivalent yield: the one rate for every income giving that gross,
//   7.172846 % (bisection to 1e-15).
//   Roof repairs 40,000 x PV(0.5, 8%) = 38,490.02; purchase costs: the
//   price less its net price (G - 5,000) / 1.068 (the net that grosses up to
//   G), 182,343.72; Net = G - 38,490.02 - 182,343.72 = 2,569,505.83.
//   Initial yield (78,000 + 80,000 - 6,000) / G = 5.447366 %.
// DCF, yearly periods of the monthly rents (rent / 12 each month):
//   year 0: 60,000 + 18,000 x 6/12 + 20,000 x 6/12 + 80,000 - 6,000
//           - 2,750,000 - 40,000                                 = -2,637,000
//   year 1: 60,000 + 20,000 + (80,000 x 3 + 84,000 x 9) / 12 + 40,000 - 6,000
//                                                                = 197,000
//   years 2-4: 66,000 + 20,000 + 84,000 + 40,000 - 6,000         = 204,000
//   exit (year 5): 204,000 / 7.25% = 2,813,793.10, net of purchase costs
//           (2,813,793.10 - 5,000) / 1.068 = 2,629,956.09, less 1.75%
//           sale costs                                           = 2,583,931.86
//   NPV at 6.5% (flows discounted by whole years) = -58,747.51
//   IRR (the rate giving NPV 0) = 5.945436 %.
TEST(ExampleValuation, HeadlineFiguresAsWorkedOutByHand) {
  TKelvo k;
  ASSERT_TRUE(k.LoadFromFile(ExampleFile())) << ExampleFile().toStdString();
  k.Calculate();
  k.RequireDCF();
  EXPECT_NEAR(k.Gross(), 2790339.56, 0.01);
  EXPECT_NEAR(k.Net(), 2569505.83, 0.01);
  EXPECT_NEAR(k.CapitalExpenditure(), 38490.02, 0.01);
  EXPECT_NEAR(k.PurchCosts(), 182343.72, 0.01);
  ASSERT_TRUE(k.EquivalentYieldFound());
  // The search stops within 0.50 of the gross value: about 1e-6 % of yield.
  EXPECT_NEAR(k.EquivalentYield(), 7.172846, 0.00001);
  EXPECT_NEAR(k.InitialYield(), 5.447366, 0.000001);
  EXPECT_NEAR(k.NPV(), -58747.51, 0.01);
  ASSERT_TRUE(k.IRRFound());
  EXPECT_NEAR(k.IRR(), 5.945436, 0.00001);
  EXPECT_NEAR(k.ExitNetProceeds(), 2583931.86, 0.01);
}

}  // namespace
