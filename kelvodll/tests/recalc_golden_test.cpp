// Every result of a recalculation, pinned exactly: the traditional valuation
// (incomes point by point, excess incomes, capital lists, lease-expiry
// profiles, cap-type list, figures and yields), the DCF (every period, void
// costs, exit, NPV, IRR, rolling IRR), the goal seeks and rate searches with
// the DCF they leave behind, a short sensitivity run, the tenant schedules and
// period arrays, and the bytes of the valuation file saved after it all.
//
// The expected figures in data/golden/ pin what the engine computed when the
// fixtures were written (before its recalculation was made faster); those
// figures had been checked by hand against the formulas earlier, case by
// case, in the other engine tests. They are stored as hex floats, so a change
// in the last bit of any result fails. The point of this test is that a
// change to how the engine computes never changes what it computes: a
// deliberate change of a figure rewrites the fixtures (KELVO_GOLDEN_WRITE=1,
// then review the difference) and says why in its commit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Kelvo.h"
#include "PDefaults.h"
#include "Records.h"
#include "ValuationData.h"

namespace {

// ---------------------------------------------------------------------------
// The record of one run: one line per result or group of results, values as
// hex floats (exact) and integers in decimal.

class Recorder {
 public:
  // The values carry no labels, so their position is all that identifies them. Adding, dropping or
  // reordering one at a call changes that line in each fixture that holds it.
  void Line(const std::string& key, std::initializer_list<double> values) {
    std::string line = key;
    for (double v : values) Append(line, v);
    m_lines.push_back(line);
  }
  // Counts, dates and yes/no results go through here. The braces at the call refuse a narrowing
  // conversion, so a double passed by mistake fails to compile instead of losing its fraction.
  void Ints(const std::string& key, std::initializer_list<long long> values) {
    std::string line = key;
    for (long long v : values) line += " " + std::to_string(v);
    m_lines.push_back(line);
  }
  // A null pointer is written as "(null)" and so differs from an empty text, which gives just the
  // quotes. The characters are copied, so the object that owns them may be released once this
  // returns.
  void Text(const std::string& key, const char* text) { m_lines.push_back(key + " \"" + (text ? text : "(null)") + "\""); }
  // One line of a whole series; a run of equal values is written once with
  // its length ("x*12").
  void Series(const std::string& key, const std::vector<double>& values) {
    // The length comes first, so an empty series still leaves a line, ending in "n=0".
    std::string line = key + " n=" + std::to_string(values.size());
    for (size_t i = 0; i < values.size();) {
      // j moves on to the first value whose bytes differ from those of value i. Comparing bytes
      // instead of using == keeps 0.0 apart from -0.0 and lets identical NaNs form a run. The
      // series 5, 5, 5, 7 gives "n=4 0x1.4p+2*3 0x1.cp+2" with glibc.
      size_t j = i + 1;
      while (j < values.size() && std::memcmp(&values[j], &values[i], sizeof(double)) == 0) ++j;
      Append(line, values[i]);
      if (j - i > 1) line += "*" + std::to_string(j - i);
      i = j;
    }
    m_lines.push_back(line);
  }
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  static void Append(std::string& line, double v) {
    // The longest finite double takes 24 characters in this form (sign, 0x1., 13 hex digits,
    // p+1023), so with the leading blank and the closing zero 26 of the 40 are used.
    char buf[40];
    // %a writes the binary value without rounding, so two doubles that differ in their last bit
    // give different text. The C standard leaves the choice of leading digit to the library, so
    // fixtures should be written and compared with the same one.
    std::snprintf(buf, sizeof buf, " %a", v);
    line += buf;
  }
  std::vector<std::string> m_lines;
};

void RecordPoints(Recorder& r, const std::string& key, PCashflowInterface* cf) {
  // A missing cash flow is recorded as well, so one that appears or vanishes shows up as a changed
  // line and not only as a gap.
  if (!cf) {
    r.Text(key, "none");
    return;
  }
  r.Ints(key + " count", {cf->GetCount()});
  for (int i = 0; i < cf->GetCount(); ++i) {
    PPointInterface* p = cf->GetPoint(i);
    // Index and date are part of the key, so a point that moves to another date fails even when
    // its figures stay the same.
    r.Line(key + " " + std::to_string(i) + " d" + std::to_string(p->GetDate()),
           {p->GetGross(), p->GetHeadRent(), p->GetCosts(), p->GetReviewCosts(), p->GetRelettingCosts(),
            p->GetVoidCosts(), p->GetNet(), p->GetTimed(), p->GetFinance(), p->GetCapr(), p->GetCashflow(),
            p->GetVAT(), p->GetYrDef(), p->GetYrVal(), p->GetValue(), p->GetYield(), p->GetRate(), p->GetIRR()});
  }
}

// The array is only read here, not released. Callers that were handed an array of their own
// release it after this returns.
void RecordFloats(Recorder& r, const std::string& key, PFloats* a) {
  std::vector<double> v;
  for (int i = 0; i < a->GetCount(); ++i) v.push_back(a->GetValue(i));
  r.Series(key + " \"" + a->GetName() + "\"", v);
}

// Only reads results, so a Calculate or CalculateAt has to come first. The key keeps apart the
// several valuations recorded in one run, such as "valuation" and "at 2026".
void RecordValuation(Recorder& r, PKelvoTessivarInterface& api, const std::string& key) {
  r.Line(key + " gross/net/rounded", {api.GetGross(), api.GetNet(), api.GetRoundedNet()});
  r.Line(key + " totals", {api.GetTotalCurrent(), api.GetTotalERV(), api.GetInitNetIncome(), api.GetRevNetIncome()});
  r.Line(key + " purchase", {api.GetPurchaseCost(0), api.GetPurchaseCost(1), api.GetPurchaseCost(2),
                             api.GetPurchaseCost(3), api.GetPurchaseCost(4), api.GetPurchCosts()});
  r.Line(key + " capital", {api.GetCapitalExpenditure(), api.GetCapitalReceipts()});
  r.Line(key + " yields", {api.GetInitialYield(), api.GetReversionaryYield(), api.GetEquivalentYield()});
  r.Ints(key + " yield found", {api.GetEquivalentYieldFound()});
  RecordPoints(r, key + " main", api.GetMainIncome());
  r.Ints(key + " incomes", {api.GetIncomeCount()});
  for (int i = 0; i < api.GetIncomeCount(); ++i) {
    const std::string k = key + " income " + std::to_string(i);
    r.Text(k + " name", api.GetIncomeName(i));
    RecordPoints(r, k, api.GetIncome(i));
    // The excess income is asked for under the same index as the income. RecordPoints accepts
    // null, so an income without one needs no test here.
    RecordPoints(r, k + " excess", api.GetExcessIncome(i));
  }
}

void RecordLists(Recorder& r, PKelvoTessivarInterface& api) {
  // Both lists write the same keys, so only their order, receipts before expenditure, tells them
  // apart in the fixture. The two age profiles below work the same way, with the lease-expiry
  // profile before the break profile.
  for (PCapitalInterface* list : {api.GetCapitalReceiptsList(), api.GetCapitalExpenditureList()}) {
    r.Ints("capital list", {list->GetCount()});
    for (int i = 0; i < list->GetCount(); ++i) {
      r.Text("capital name", list->GetName(i));
      r.Ints("capital start/inflation", {list->GetStartDate(i), list->GetInflation(i)});
      r.Line("capital item", {list->GetAmount(i), list->GetDiscountRate(i), list->GetInflateTime(i),
                              list->GetDiscountTime(i), list->GetValue(i)});
    }
  }
  for (PAgeProfileInterface* profile : {api.GetAgeProfile(), api.GetBreakAgeProfile()}) {
    r.Ints("age profile", {profile->GetCount()});
    for (int i = 0; i < profile->GetCount(); ++i) {
      PLeaseExpiryInterface* e = profile->GetEntry(i);
      r.Ints("expiry", {e->GetDate(), e->GetYears()});
      r.Line("expiry figures", {e->GetRent(), e->GetPercentage(), e->GetCumulative(), e->GetExtra()});
    }
  }
  PCapInterface* caps = api.GetCapTypes();
  r.Ints("cap types", {caps->GetCount()});
  for (int i = 0; i < caps->GetCount(); ++i) {
    r.Text("cap type", caps->GetName(i));
    r.Line("cap type figures", {caps->GetCurrent(i), caps->GetERV(i), caps->GetArea(i), caps->GetValue(i)});
  }
}

// Called again after the searches in RunSession, under a new key each time, to pin the DCF that
// each one leaves behind as well as the rate or price it returns.
void RecordDCF(Recorder& r, PKelvoTessivarInterface& api, const std::string& key) {
  r.Line(key + " npv/irr", {api.GetNPV(), api.GetIRR()});
  r.Line(key + " exit", {api.GetExitGross(), api.GetExitPurchCosts(), api.GetExitNet(), api.GetExitPrice(),
                         api.GetExitSaleCosts(), api.GetExitNetProceeds(), api.GetFinalNetIncome()});
  RecordPoints(r, key + " flow", api.GetDCFCashflow());
  if (PSectionInterface* voids = api.GetVoidCosts()) {
    r.Text(key + " voids", voids->GetName());
    for (int i = 0; i < voids->GetCount(); ++i) {
      RecordFloats(r, key + " void " + std::to_string(i), voids->GetItem(i));
      // The period array is released below once its values have been copied into the record. The
      // section and its items are not released here.
      PFloats* periods = api.GetPeriodArray(voids->GetItem(i));
      RecordFloats(r, key + " void periods " + std::to_string(i), periods);
      periods->Release();
    }
  }
}

// The rent schedule (slot 5) and period cash flow (slot 6) of every
// `every`th tenant.
void RecordTenantSchedules(Recorder& r, PKelvoTessivarInterface& api, int years, int every) {
  // GetRentProfile and GetTenantCashflow take no tenant argument, so the row this loop moves the
  // Tenant table to is what selects the tenant. The table is left at its end afterwards.
  PDataSet* tenants = api.GetTable("Tenant");
  int t = 0;
  for (tenants->First(); !tenants->Eof(); tenants->Next(), ++t) {
    // The skip still runs the loop's Next and ++t, so t stays the row number. With 24 tenants and
    // every = 5, rows 0, 5, 10, 15 and 20 are recorded; every must not be 0.
    if (t % every != 0) continue;
    for (bool projected : {false, true}) {
      PRentInterface* rent = api.GetRentProfile(years, projected);
      const std::string k = "tenant " + std::to_string(t) + (projected ? " projected" : "");
      std::vector<double> steps;
      std::string dates;
      // Twenty slots are read however many steps the tenant has, so a stray step after the last
      // expected one is caught too. Equal neighbouring amounts fold into one run in Series.
      for (int i = 0; i < 20; ++i) {
        steps.push_back(rent->GetProfileAmount(i));
        dates += std::string(" ") + rent->GetProfileDate(i);
      }
      r.Series(k + " steps", steps);
      r.Text(k + " step dates", dates.c_str());
      r.Ints(k + " previous review", {rent->GetPreviousReviewDate()});
      std::vector<double> months, ervs;
      for (int i = 0; i < rent->GetMonthCount(); ++i) {
        months.push_back(rent->GetMonthRent(i));
        ervs.push_back(rent->GetMonthERV(i));
      }
      r.Series(k + " months", months);
      r.Series(k + " ervs", ervs);
      // One text stands for the whole row of months. The test on the count keeps an empty schedule
      // from asking for month -1.
      r.Text(k + " last month", rent->GetMonthCount() > 0 ? rent->GetMonthText(rent->GetMonthCount() - 1) : "");
      rent->Release();
    }
    PFloats* flow = api.GetTenantCashflow();
    RecordFloats(r, "tenant " + std::to_string(t) + " periods", flow);
    flow->Release();
  }
}

// FNV-1a over the bytes of a file.
uint64_t FileHash(const std::string& path, size_t* size) {
  // A file that cannot be opened reads as no bytes at all, which shows up in the fixture as a size
  // of 0.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t h = 1469598103934665603ULL;
  // The bytes are taken as unsigned char because a signed one of 0x80 or more would be
  // sign-extended and flip the upper bits of h as well. The product wraps modulo 2^64, which is
  // well defined for an unsigned type.
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  *size = bytes.size();
  return h;
}

// ---------------------------------------------------------------------------
// The valuations. Each one exercises a different part of the engine; all are
// built on the records directly.

void SetSteps(PDataRecord& t, std::initializer_list<std::pair<const char*, const char*>> steps) {
  // Slots are filled from 0 without gaps, because parsing stops before the first empty step. Slots
  // past the end of the list keep what they held, and the length of the list is not checked
  // against the number of slots.
  int i = 0;
  for (const auto& [date, amount] : steps) {
    t.SetText(ten::Date(i), ten::DateSize, date);
    t.SetText(ten::Amount(i), ten::AmountSize, amount);
    ++i;
  }
}

// Many tenants on five-yearly reviews across cap types, over-rented ones
// among them, ten costs of every type, a 25-year DCF in yearly periods with a
// projected-valuation exit, review and reletting costs and tax.
void Portfolio(PValuationData& data, PDefaults&) {
  PDataRecord& p = *data.PropertyRecord();
  p.SetLong(prop::ValuationDate, 20200101);
  p.SetShort(prop::TradIncomeBasis, 1);
  p.SetDouble(prop::NetRound, 1000);
  p.SetShort(prop::PurchType(0), 1);
  p.SetDouble(prop::PurchAmount(0), 5.8);
  p.SetShort(prop::PurchType(1), 0);
  p.SetDouble(prop::PurchAmount(1), 25000);
  p.SetShort(prop::DCFYears, 25);
  p.SetShort(prop::DCFPeriod, 12);
  p.SetText(prop::DCFQmonths, prop::DCFQmonthsSize, "(none)");
  p.SetDouble(prop::PurchasePrice, 6e6);
  p.SetDouble(prop::DiscountRate, 8);
  p.SetShort(prop::ExitMethod, 2);
  p.SetDouble(prop::SaleCosts, 2.5);
  p.SetDouble(prop::ReviewCost, 5);
  p.SetDouble(prop::RelettingCost, 10);
  p.SetDouble(prop::TaxCost, 10);
  p.SetShort(prop::GrowthMethod, 0);
  p.SetDouble(prop::SingleGrowthRate, 2.5);
  p.SetShort(prop::CapMethod, 1);
  const int kCapTypes = 6;
  for (int c = 0; c < kCapTypes; ++c) {
    PDataRecord* ct = data.Captypes().Append(data.Captypes().NewRecord());
    ct->SetText(capt::Name, capt::NameSize, "Cap type " + std::to_string(c));
    ct->SetDouble(capt::CurrentRate, 5.0 + 0.1 * c);
    ct->SetDouble(capt::ReversionaryRate, 6.0 + 0.1 * c);
    ct->SetDouble(capt::ExcessRate, 9.0);
  }
  for (int c = 0; c < 10; ++c) {
    PDataRecord* cost = data.Costs().Append(data.Costs().NewRecord());
    cost->SetText(cost::Name, cost::NameSize, "Cost " + std::to_string(c));
    // The types run 0, 1, 2, 3 and round again, so types 0 and 1 get three costs each and types 2
    // and 3 get two. Types 4 and 5 are exercised by Leasehold.
    cost->SetShort(cost::Type, static_cast<int16_t>(c % 4));
    // Costs of type 1 get the small figure 2, the others an amount that grows with c: cost 4 gets
    // 5000.
    cost->SetDouble(cost::Amount, c % 4 == 1 ? 2.0 : 1000.0 * (c + 1));
    cost->SetDouble(cost::DiscountRate, 7);
    // Dates are whole numbers in the form yyyymmdd, so adding 10000 moves one year on. Cost 3
    // starts on 20240101, and cost 4 runs from 20250101 to the end date set below.
    cost->SetLong(cost::StartDate, 20210101 + 10000 * c);
    if (c == 4) cost->SetLong(cost::EndDate, 20300630);
  }
  for (int t = 0; t < 24; ++t) {
    PDataRecord* r = data.Tenants().Append(data.Tenants().NewRecord());
    r->SetText(ten::Name, ten::NameSize, "Tenant " + std::to_string(t));
    const double rent = 10000.0 + 250.0 * t;
    r->SetDouble(ten::CurrentRent, rent);
    // Every third tenant pays more than its ERV, and the flag below is set for just those. Tenant
    // 3 pays 10750 against 9675; tenant 1 pays 10250 against 12300.
    r->SetDouble(ten::TotERV, t % 3 == 0 ? rent * 0.9 : rent * 1.2);
    r->SetShort(ten::Overrented, t % 3 == 0 ? 1 : 0);
    r->SetDouble(ten::Gearing, 100);
    r->SetDouble(ten::GrowthRate, 3);
    r->SetShort(ten::Frequency, 5);
    // First reviews spread over 2021 to 2025 and lease expiries over 2030 to 2046, so that tenants
    // do not all change in the same period. Tenant 7 has its first review on 20230101 and its
    // expiry on 20371231.
    const int firstReview = 2021 + t % 5;
    r->SetLong(ten::RentReviewDate, firstReview * 10000 + 101);
    r->SetLong(ten::LeaseExpiryDate, (2030 + t % 17) * 10000 + 1231);
    r->SetText(ten::Date(0), ten::DateSize, "01/01/2020");
    // The rents are whole numbers, so the cast loses nothing. It is there for the text: to_string
    // of a double would give "10250.000000".
    r->SetText(ten::Amount(0), ten::AmountSize, std::to_string(static_cast<int>(rent)));
    for (int s = 1; s <= 5; ++s) {
      // The steps fall on the tenant's own five-yearly reviews. For tenant 7 they are 2023, 2028,
      // 2033, 2038 and 2043, with the grown ERV at the odd steps and 1.02 times the plain ERV at
      // the even ones.
      r->SetText(ten::Date(s), ten::DateSize, "01/01/" + std::to_string(firstReview + 5 * (s - 1)));
      r->SetText(ten::Amount(s), ten::AmountSize, s % 2 ? "projerv" : "erv*1.02");
    }
    // The names have to match those given to the cap types above letter for letter. The second
    // share lies four places further round the six, so it never lands on the first: tenant 3 has
    // 70 in cap type 3 and 30 in cap type 1.
    r->SetText(ten::ActionName(0), ten::ActionNameSize, "Cap type " + std::to_string(t % kCapTypes));
    r->SetDouble(ten::ActionPerc(0), 70);
    r->SetText(ten::ActionName(1), ten::ActionNameSize, "Cap type " + std::to_string((t + 4) % kCapTypes));
    r->SetDouble(ten::ActionPerc(1), 30);
    r->SetDouble(ten::Area(0), 100.0 + t);
    r->SetText(ten::Description(0), ten::DescriptionSize, "Ground");
    r->SetDouble(ten::Area(1), 40.0);
    r->SetText(ten::Description(1), ten::DescriptionSize, "Store*");
  }
}

// The portfolio as at a later date, old projection method, projected rates,
// dual rates with tax on some cap types, hardcore layers, rolling IRR and a
// quarterly layout.
void ProjectedOld(PValuationData& data, PDefaults& options) {
  // Portfolio has to run first: the settings below overwrite some of its values, and the loop at
  // the end needs its cap types to exist.
  Portfolio(data, options);
  PDataRecord& p = *data.PropertyRecord();
  p.SetShort(prop::ProjectValuationFlags, 1 | 4);
  p.SetLong(prop::ProjectedDate, 20230701);
  p.SetShort(prop::YPMethod, 1);
  p.SetDouble(prop::SinkingFund, 3);
  p.SetDouble(prop::TaxRate, 40);
  p.SetShort(prop::DCFFlags, 2 | 1);
  p.SetShort(prop::DCFYears, 10);
  p.SetText(prop::DCFQmonths, prop::DCFQmonthsSize, "Mar");
  p.SetShort(prop::DCFMonths, 5);
  p.SetShort(prop::ProjectedExitValue, 1);
  // Each projected rate lies half a point above the one it stands beside, 5.5 against 5.0 for the
  // current rate of cap type 0. A calculation that picked the wrong set would therefore change the
  // figures.
  for (int c = 0; c < data.Captypes().Count(); ++c) {
    PDataRecord& ct = *data.Captypes().Record(c);
    ct.SetDouble(capt::ProjCurrentRate, 5.5 + 0.1 * c);
    ct.SetDouble(capt::ProjReversionaryRate, 6.5 + 0.1 * c);
    ct.SetDouble(capt::ProjExcessRate, 9.5);
    // Only cap types 1, 3 and 5 get the flag, so both kinds occur in the same valuation.
    if (c % 2) ct.SetShort(capt::Flags, 1);
  }
}

// The same with the new projection method, nominal quarterly factors, a
// single yield, condensed incomes and core/excess apportionment.
void ProjectedNew(PValuationData& data, PDefaults& options) {
  // What is not set again below carries over from ProjectedOld, such as the projected date of
  // 20230701, the ten DCF years and the projected cap type rates.
  ProjectedOld(data, options);
  // These options belong to the session that is running, not to the process, so they do not leak
  // into the other cases.
  options.SetNewProjectedMethod(true);
  options.SetCondenseIncome(1);
  options.SetApportionCoreExcess(true);
  PDataRecord& p = *data.PropertyRecord();
  p.SetShort(prop::ProjectValuationFlags, 1);
  p.SetShort(prop::YPMethod, 0);
  p.SetShort(prop::UseNominal, 1);
  p.SetShort(prop::CapMethod, 0);
  p.SetDouble(prop::SingleYield, 6.25);
  p.SetShort(prop::ExcessDualRate, 1);
  p.SetShort(prop::DCFFlags, 0);
  p.SetText(prop::DCFQmonths, prop::DCFQmonthsSize, "(none)");
  p.SetShort(prop::DCFPeriod, 6);
}

// A leasehold property: head lease with stepped and percentage head rents,
// cap types linked to a lease and to a cost, VAT, loans, inflation, growth
// from the property's growth table, step keywords, voids and breaks, and an
// exit on the forward income.
void Leasehold(PValuationData& data, PDefaults& options) {
  options.SetUpwardsOnlyRentalGrowth(false);
  PDataRecord& p = *data.PropertyRecord();
  p.SetLong(prop::ValuationDate, 20190401);
  p.SetShort(prop::TradIncomeBasis, 0);
  p.SetDouble(prop::NetRound, 500);
  p.SetShort(prop::PurchType(0), 1);
  p.SetDouble(prop::PurchAmount(0), 6.8);
  p.SetShort(prop::PurchCostMethod, 1);
  p.SetShort(prop::DCFYears, 15);
  p.SetShort(prop::DCFPeriod, 3);
  p.SetText(prop::DCFQmonths, prop::DCFQmonthsSize, "(none)");
  p.SetDouble(prop::PurchasePrice, 2.5e6);
  p.SetDouble(prop::DiscountRate, 9);
  p.SetShort(prop::ExitMethod, 1);
  p.SetDouble(prop::ExitCapRate, 7.5);
  p.SetDouble(prop::SaleCosts, 1.75);
  p.SetDouble(prop::ReviewCost, 4);
  p.SetDouble(prop::RelettingCost, 12);
  p.SetDouble(prop::TaxCost, 20);
  p.SetShort(prop::GrowthMethod, 1);
  p.SetShort(prop::CapMethod, 1);
  // Column 1 is left without a name, so columns have to be found by their name and not by counting
  // the filled ones.
  p.SetText(prop::GrowthColumnName(0), prop::GrowthColumnNameSize, "Offices");
  p.SetText(prop::GrowthColumnName(2), prop::GrowthColumnNameSize, "Retail");
  // The two columns cross, so mixing them up shows: Offices rises from 1.5 to 4.0 while Retail
  // falls from 4.0 to 2.75. In row 3 Offices is still lower (3.0 against 3.25), in row 4 it is
  // higher (3.5 against 3.0).
  for (int y = 0; y < 6; ++y) {
    p.SetDouble(prop::GrowthRate(y, 0), 1.5 + 0.5 * y);
    p.SetDouble(prop::GrowthRate(y, 2), 4.0 - 0.25 * y);
    p.SetDouble(prop::InflationYear(y), 2.0 + 0.1 * y);
  }

  PDataRecord* l = data.Leases().Append(data.Leases().NewRecord());
  l->SetText(lease::Name, lease::NameSize, "Head lease");
  l->SetShort(lease::Tenure, 1);
  l->SetShort(lease::HeadRentType, 1);
  l->SetLong(lease::ExpiryDate, 20600331);
  l->SetLong(lease::HeadDate(0), 20190401);
  // The three head rents are texts in three different forms: with a thousands comma, as plain
  // digits and as a percentage.
  l->SetText(lease::HeadRent(0), lease::HeadRentSize, "12,500");
  l->SetLong(lease::HeadDate(1), 20240401);
  l->SetText(lease::HeadRent(1), lease::HeadRentSize, "15000");
  l->SetLong(lease::HeadDate(2), 20290401);
  l->SetText(lease::HeadRent(2), lease::HeadRentSize, "8%");
  l->SetDouble(lease::MinThreshold, 16000);
  l->SetDouble(lease::AdditionalCapSum, 750);
  PDataRecord* l2 = data.Leases().Append(data.Leases().NewRecord());
  l2->SetText(lease::Name, lease::NameSize, "Car park lease");
  l2->SetShort(lease::Tenure, 1);
  l2->SetShort(lease::HeadRentType, 0);
  l2->SetShort(lease::MinimumType, 1);
  l2->SetDouble(lease::FixedRate, 10);
  l2->SetDouble(lease::BasicHeadRent, 2000);
  l2->SetDouble(lease::Allowance, 500);
  l2->SetLong(lease::ExpiryDate, 20450930);
  l2->SetShort(lease::Options, 1);

  const char* names[] = {"Offices", "Retail", "Car park", "Service"};
  for (int c = 0; c < 4; ++c) {
    PDataRecord* ct = data.Captypes().Append(data.Captypes().NewRecord());
    ct->SetText(capt::Name, capt::NameSize, names[c]);
    ct->SetDouble(capt::CurrentRate, 6.0 + 0.5 * c);
    ct->SetDouble(capt::ReversionaryRate, 7.0 + 0.25 * c);
    ct->SetDouble(capt::ExcessRate, 10.0);
    if (c == 1) ct->SetShort(capt::VAT, 1);
    if (c == 2) {
      ct->SetShort(capt::Type, 1);
      // The link is held as text and must equal the name of the second lease above. The cost that
      // cap type 3 names is added only further down, which works because nothing is calculated
      // until the whole property is built.
      ct->SetText(capt::LinkTo, capt::LinkToSize, "Car park lease");
    }
    if (c == 3) {
      ct->SetShort(capt::Type, 2);
      ct->SetText(capt::LinkTo, capt::LinkToSize, "Service charge");
    }
  }

  struct CostSpec {
    const char* name;
    int type;
    double amount;
    int start, end;
    const char* action;
    int flags;
    double rate, future;
  };
  // Types 0 to 5 all occur. The actions cover an empty text, "(none)" and the name of a cap type.
  const CostSpec costs[] = {
      {"Insurance", 0, 4500, 20190401, 0, "", 1, 0, 0},
      {"Management", 1, 3, 20190401, 0, "(none)", 0, 0, 0},
      {"Retail fee", 1, 2.5, 20200101, 20330101, "Retail", 0, 0, 0},
      {"Service charge", 0, 6000, 20200701, 0, "", 0, 0, 0},
      {"Refurbishment", 2, 150000, 20230101, 0, "", 1, 6.5, 0},
      {"Grant", 3, 40000, 20210601, 0, "", 0, 5, 0},
      {"Bank loan", 4, 40, 20190401, 20290401, "", 2, 5.5, 0},
      {"Amortised", 5, 250000, 20200401, 20340401, "", 0, 6, 50000},
  };
  for (const CostSpec& s : costs) {
    PDataRecord* c = data.Costs().Append(data.Costs().NewRecord());
    c->SetText(cost::Name, cost::NameSize, s.name);
    c->SetShort(cost::Type, static_cast<int16_t>(s.type));
    c->SetDouble(cost::Amount, s.amount);
    c->SetLong(cost::StartDate, s.start);
    c->SetLong(cost::EndDate, s.end);
    c->SetText(cost::Action, cost::ActionSize, s.action);
    c->SetShort(cost::Flags, static_cast<int16_t>(s.flags));
    c->SetDouble(cost::DiscountRate, s.rate);
    c->SetDouble(cost::FutureValue, s.future);
  }

  // Returns the new record so that the caller can add steps and cap type shares. Gearing is set
  // for each tenant because with a gearing of 0 an "erv" step works out as 0.
  auto tenant = [&](const char* name, double rent, double erv, int frequency, int review, int expiry) {
    PDataRecord* r = data.Tenants().Append(data.Tenants().NewRecord());
    r->SetText(ten::Name, ten::NameSize, name);
    r->SetDouble(ten::CurrentRent, rent);
    r->SetDouble(ten::TotERV, erv);
    r->SetDouble(ten::Gearing, 100);
    r->SetShort(ten::Frequency, static_cast<int16_t>(frequency));
    r->SetLong(ten::RentReviewDate, review);
    r->SetLong(ten::LeaseExpiryDate, expiry);
    return r;
  };
  PDataRecord* a = tenant("Ground floor", 120000, 100000, 5, 20210325, 20340324);
  a->SetShort(ten::Overrented, 1);
  // Over-rented, so "catchup" has a date to find: the first review at which the grown ERV exceeds
  // the 120,000 of the step before it. "led" and "relet" take their dates from the lease expiry
  // and the relet date of the record.
  SetSteps(*a, {{"25/03/2016", "120,000"}, {"catchup", "erv"}, {"led", "0"}, {"relet", "projerv"}});
  a->SetLong(ten::ReletDate, 20350101);
  a->SetText(ten::ActionName(0), ten::ActionNameSize, "Offices");
  a->SetDouble(ten::ActionPerc(0), 100);
  a->SetShort(ten::Void, 1);
  a->SetText(ten::Description(0), ten::DescriptionSize, "#Ground");
  a->SetDouble(ten::ERV(0), 90000);
  a->SetDouble(ten::Area(0), 5000);
  a->SetShort(ten::PostVoidPeriod, 3);

  PDataRecord* b = tenant("First floor", 60000, 75000, 5, 20220601, 20370531);
  // The third date is the keyword "rrd" again: blanks, letter case and anything after "$" are
  // ignored. "breakdate" and "relet" depend on the two dates set just below.
  SetSteps(*b, {{"01/06/2017", "60000"}, {"rrd", "erv"}, {"  Rrd$x ", "erv*1.05"}, {"breakdate", "0"},
                {"relet", "erv"}});
  b->SetLong(ten::BreakDate, 20320601);
  b->SetLong(ten::ReletDate, 20330101);
  b->SetShort(ten::Void, 1);
  b->SetText(ten::Description(1), ten::DescriptionSize, "#First");
  b->SetDouble(ten::ERV(1), 70000);
  b->SetText(ten::ActionName(0), ten::ActionNameSize, "Offices");
  b->SetDouble(ten::ActionPerc(0), 60);
  b->SetText(ten::ActionName(1), ten::ActionNameSize, "Retail");
  b->SetDouble(ten::ActionPerc(1), 40);

  PDataRecord* c = tenant("Shop", 90000, 70000, 5, 20200101, 20450101);
  c->SetShort(ten::Overrented, 1);
  SetSteps(*c, {{"01/01/2015", "90000"}, {"breakthrough", "projerv"}, {"01/01/2030 $C", "current+5000"}});
  c->SetText(ten::ActionName(0), ten::ActionNameSize, "Retail");
  c->SetDouble(ten::ActionPerc(0), 100);
  c->SetLong(ten::BreakDate, 20350101);

  PDataRecord* d = tenant("Kiosk", 15000, 18000, 3, 0, 20280630);
  // This tenant has no review date, so "rrd" falls back on the lease expiry in June 2028. The step
  // after it is dated 2024, which gives a schedule whose dates do not rise. "break" is used
  // although no break date is set.
  SetSteps(*d, {{"07/2018", "15000"}, {"rrd", "erv"}, {"072024", "erv+250"}, {"break", "erv"}});
  d->SetText(ten::ActionName(0), ten::ActionNameSize, "Retail");
  d->SetDouble(ten::ActionPerc(0), 100);

  PDataRecord* e = tenant("Car park", 30000, 36000, 5, 20230101, 20450930);
  SetSteps(*e, {{"01/01/2018", "30000"}, {"rrd", "projerv"}, {"01/01/2028", "erv^1"}});
  e->SetText(ten::ActionName(0), ten::ActionNameSize, "Car park");
  e->SetDouble(ten::ActionPerc(0), 100);

  // A tenant with no current rent and no reviews: its ERV does not grow, and its only step starts
  // in 2021, after the valuation date of 1 April 2019.
  PDataRecord* f = tenant("Plant room", 0, 5000, 0, 0, 20300101);
  SetSteps(*f, {{"01/01/2021", "5000"}});
  f->SetText(ten::ActionName(0), ten::ActionNameSize, "Service");
  f->SetDouble(ten::ActionPerc(0), 100);

  PDataRecord* g = tenant("Mezzanine", 24000, 30000, 5, 20220101, 20420101);
  SetSteps(*g, {{"01/01/2017", "24000"}, {"01/01/2022", "projerv"}, {"01/01/2027", "projerv"},
                {"01/01/2032", "projerv"}});
  // Three shares of 50, 25 and 25 make up the whole and tie one tenant to cap types of different
  // kinds, among them the one linked to the car park lease.
  g->SetText(ten::ActionName(0), ten::ActionNameSize, "Offices");
  g->SetDouble(ten::ActionPerc(0), 50);
  g->SetText(ten::ActionName(1), ten::ActionNameSize, "Retail");
  g->SetDouble(ten::ActionPerc(1), 25);
  g->SetText(ten::ActionName(2), ten::ActionNameSize, "Car park");
  g->SetDouble(ten::ActionPerc(2), 25);
}

// The leasehold property with the tenants' own growth rates, as at a later
// date (old method), dual rates quarterly in advance.
void LeaseholdProjected(PValuationData& data, PDefaults& options) {
  // Builds on Leasehold and then switches back on the upwards-only option that Leasehold switches
  // off, so the two cases differ in that as well.
  Leasehold(data, options);
  options.SetUpwardsOnlyRentalGrowth(true);
  PDataRecord& p = *data.PropertyRecord();
  p.SetShort(prop::GrowthMethod, 2);
  p.SetShort(prop::ProjectValuationFlags, 1);
  p.SetLong(prop::ProjectedDate, 20240401);
  p.SetShort(prop::TradIncomeBasis, 1);
  p.SetDouble(prop::SinkingFund, 2.5);
  p.SetDouble(prop::TaxRate, 35);
  p.SetShort(prop::ExitMethod, 2);
  p.SetDouble(prop::NetSay, 1.75e6);
  int t = 0;
  // With growth method 2 each tenant grows at its own rate, which Leasehold leaves unset. The
  // seven tenants get 1.0, 1.75, 2.5 and so on up to 5.5, so a rate taken from the wrong tenant
  // changes the figures.
  for (const auto& r : data.Tenants()) r->SetDouble(ten::GrowthRate, 1.0 + 0.75 * t++);
  for (const auto& c : data.Captypes()) c->SetShort(capt::Flags, 1);
}

using Builder = void (*)(PValuationData&, PDefaults&);

struct Case {
  // Also the name of the fixture file and the ending of the test's name, so it must be unique and
  // hold only letters, digits and underscores.
  const char* name;
  Builder build;
  int scheduleYears;   // months of the tenant schedules, in years
  int scheduleEvery;   // the schedules of every so many tenants
};

const Case kCases[] = {
    {"portfolio", Portfolio, 25, 5},
    {"projected_old", ProjectedOld, 12, 5},
    {"projected_new", ProjectedNew, 12, 5},
    {"leasehold", Leasehold, 20, 1},
    {"leasehold_projected", LeaseholdProjected, 20, 1},
};

// Everything a session asks of the engine, in one run.
std::vector<std::string> RunSession(const Case& c) {
  // Declared before the engine, which is given its address, so that it is destroyed after the
  // engine.
  PDefaults options;
  PKelvoTessivar engine(&options);
  PKelvoTessivarInterface& api = engine;
  engine.NewValuation("");
  c.build(engine.Data(), options);
  Recorder r;

  api.Calculate();
  RecordValuation(r, api, "valuation");
  RecordLists(r, api);
  double yield = 0;
  // The call fills yield, so the line that records the yield has to come after it as a statement
  // of its own.
  r.Ints("solve found", {api.SolveEquivalentYield(&yield)});
  r.Line("solve yield", {yield});

  r.Ints("dcf ok", {api.CalculateDCF()});
  r.Ints("irr found", {api.GetIRRFound()});
  RecordDCF(r, api, "dcf");
  // Kept now because the searches below change the DCF. Their targets are set off from this
  // figure, so they stay close to what each valuation can reach.
  const double irr = api.GetIRR();

  r.Line("npv at 7", {api.NPVAtRate(7.0)});
  // The cash flow is recorded again to pin what asking for the NPV at another rate does to the
  // stored DCF.
  RecordPoints(r, "after npv at 7", api.GetDCFCashflow());
  r.Line("rate for value", {api.RateForPresentValue(api.GetNPV() * 0.5)});
  // GetRateFound does not say which search it speaks of, so it is read straight after each one,
  // before the next search can replace the answer.
  r.Ints("rate found", {api.GetRateFound()});
  // Nothing is recalculated between these searches, so each starts from the state the one before
  // it left. Changing their order can change the recorded figures.
  r.Line("irr for sale price", {api.IRRForSalePrice(3e6)});
  r.Ints("rate found", {api.GetRateFound()});
  RecordDCF(r, api, "after sale price irr");
  r.Line("irr for growth 4", {api.IRRForGrowthRate(4.0)});
  r.Ints("rate found", {api.GetRateFound()});
  RecordDCF(r, api, "after growth irr");
  r.Line("purchase price for irr", {api.PurchasePriceForIRR(irr + 1.0)});
  RecordDCF(r, api, "after purchase price");
  r.Line("sale price for irr", {api.SalePriceForIRR(irr + 1.0)});
  RecordDCF(r, api, "after sale price");

  double growth = 0;
  r.Ints("growth for irr found", {api.GrowthRateForIRR(irr + 0.5, &growth)});
  r.Line("growth for irr", {growth});
  RecordDCF(r, api, "after growth seek");
  bool found = false;
  std::vector<double> trials;
  // Drives the search one step at a time, as a caller showing progress would, and keeps each trial
  // rate. It ends when the call returns false, or after 60 steps so that a search that never
  // settles cannot hang the test.
  for (int step = 0; step < 60 && api.GrowthRateForIRRStep(irr - 0.5, 25, 50.0, step, &found, &growth); ++step)
    trials.push_back(growth);
  // The call that returns false skips the loop body, so its rate is added here. If the limit of 60
  // ends the loop instead, the last trial stands in the list twice.
  trials.push_back(growth);
  r.Series("growth steps", trials);
  r.Ints("growth steps found", {found});

  // A sensitivity run: discount and growth rates varied, both recalculated.
  PDataRecord& p = *engine.Data().PropertyRecord();
  // Read once before the loops so that each cell is set off from the same base and not from the
  // cell before it. With 8 and 2.5 stored, cell 11 uses a discount rate of 9.5 and a growth rate
  // of 3.25.
  const double discount = p.Double(prop::DiscountRate), single = p.Double(prop::SingleGrowthRate);
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 2; ++col) {
      p.SetDouble(prop::DiscountRate, discount + 1.5 * row);
      p.SetDouble(prop::SingleGrowthRate, single + 0.75 * col);
      api.Calculate();
      api.CalculateDCF();
      const std::string k = "cell " + std::to_string(row) + std::to_string(col);
      r.Line(k, {api.GetGross(), api.GetNet(), api.GetEquivalentYield(), api.GetNPV(), api.GetIRR(),
                 api.GetExitPrice()});
    }
  }
  // Puts both inputs back, since the runs below and the saved file would otherwise hold the values
  // of the last cell.
  p.SetDouble(prop::DiscountRate, discount);
  p.SetDouble(prop::SingleGrowthRate, single);

  // Explicit layouts and the valuation at other dates.
  r.Ints("dcf periods ok", {api.CalculateDCFPeriods(20200301, 7, 12, 0, 4)});
  RecordDCF(r, api, "dcf periods");
  r.Ints("dcf quarters ok", {api.CalculateDCFPeriods(20200501, 3, 3, 6, 0)});
  RecordDCF(r, api, "dcf quarters");
  // Dates here are months counted from January 1900 as 0, so 3 stands for April and 6 for July.
  // The arguments are 1443 (April 2020) and 1518 (July 2026).
  r.Ints("calculate at", {api.CalculateAt((2020 - 1900) * 12 + 3, (2026 - 1900) * 12 + 6, true)});
  RecordValuation(r, api, "at 2026");

  // Goes back to the property's own dates first; otherwise SetGross would start from the figures
  // of the 2026 valuation.
  api.Calculate();
  api.CalculateDCF();
  api.SetGross(api.GetGross() * 1.1);
  r.Line("set gross", {api.GetGross(), api.GetNet(), api.GetPurchCosts(), api.GetPurchaseCost(0)});
  // Takes 10% off the net that SetGross has just left, so this line depends on the one before it.
  api.SetNet(api.GetNet() * 0.9);
  r.Line("set net", {api.GetGross(), api.GetNet(), api.GetPurchCosts(), api.GetPurchaseCost(0)});
  RecordTenantSchedules(r, api, c.scheduleYears, c.scheduleEvery);

  std::string path = (std::filesystem::temp_directory_path() / "kelvo_golden_XXXXXX").string();
  // mkstemp writes the real name over the six X characters, which is why it gets the string's own
  // buffer, and creates the file. The descriptor is closed at once because the file is saved and
  // read back by path.
  const int fd = mkstemp(path.data());
  close(fd);
  r.Ints("saved", {api.SaveFile(path.c_str())});
  size_t size = 0;
  // The file is saved last, so its bytes also pin any change that the searches and recalculations
  // made to the stored records.
  const uint64_t hash = FileHash(path, &size);
  std::remove(path.c_str());
  char text[64];
  std::snprintf(text, sizeof text, "%zu bytes fnv %016" PRIx64, size, hash);
  r.Text("val file", text);
  return r.Lines();
}

std::string FixturePath(const char* name) {
  // Without the variable the fixtures are looked for below the current directory.
  const char* dir = std::getenv("KELVO_TEST_DIR");
  return std::string(dir ? dir : ".") + "/data/golden/" + name + ".txt";
}

class RecalcGoldenTest : public ::testing::TestWithParam<Case> {};

TEST_P(RecalcGoldenTest, EveryResultAsPinned) {
  const Case& c = GetParam();
  const std::vector<std::string> lines = RunSession(c);
  const std::string path = FixturePath(c.name);
  // It is enough that the variable exists; even an empty value rewrites the fixture. The test then
  // reports itself as skipped, so that a writing run is not mistaken for a passed check.
  if (std::getenv("KELVO_GOLDEN_WRITE")) {
    std::ofstream out(path);
    for (const std::string& line : lines) out << line << '\n';
    ASSERT_TRUE(out.good()) << path;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "no fixture " << path;
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  int reported = 0;
  // Lines are compared by position up to the longer of the two lists. One extra line shifts all
  // that follow, so the report stops after ten differences.
  for (size_t i = 0; i < std::max(lines.size(), expected.size()) && reported < 10; ++i) {
    // Choosing between a string and a literal yields a temporary string, which the const reference
    // keeps alive to the end of the loop body.
    const std::string& got = i < lines.size() ? lines[i] : "(missing)";
    const std::string& want = i < expected.size() ? expected[i] : "(missing)";
    if (got == want) continue;
    ++reported;
    ADD_FAILURE() << c.name << " line " << i + 1 << "\n expected: " << want << "\n   actual: " << got;
  }
  // Gives the two totals, which the ten reported differences may not reveal when lines were added
  // or lost.
  EXPECT_EQ(lines.size(), expected.size());
}

// An engine that has calculated before and is then edited gives exactly
// what a fresh engine gives on the edited valuation: nothing kept from an
// earlier calculation (the tenants' projections are) survives a change of
// anything it was worked out from.
struct Edit {
  const char* name;
  Builder base;
  // Plain function pointers are enough because the lambdas in the table capture nothing. The same
  // edit can therefore be applied to two separate engines.
  void (*apply)(PValuationData&, PDefaults&);
};

// Counts from 0 in the order the builder appended the tenants, so in Leasehold 0 is the ground
// floor and 3 the kiosk. The index must exist.
PDataRecord& Tenant(PValuationData& data, int i) { return *data.Tenants().Record(i); }

// Each entry changes one input that a kept projection could depend on: a tenant's fields, the
// property's dates and growth table, the options, or the list of tenants itself. "geared ERV
// field" overwrites a figure the engine works out from gearing and ERV, and "tenant removed" moves
// the later tenants up one place.
const Edit kEdits[] = {
    {"current rent", Leasehold, [](PValuationData& d, PDefaults&) { Tenant(d, 3).SetDouble(ten::CurrentRent, 16000); }},
    {"step date text", Leasehold,
     [](PValuationData& d, PDefaults&) { Tenant(d, 1).SetText(ten::Date(1), ten::DateSize, "01/06/2023"); }},
    {"step amount text", Portfolio,
     [](PValuationData& d, PDefaults&) { Tenant(d, 5).SetText(ten::Amount(2), ten::AmountSize, "erv*1.1"); }},
    {"review frequency", Portfolio, [](PValuationData& d, PDefaults&) { Tenant(d, 7).SetShort(ten::Frequency, 3); }},
    {"gearing", Portfolio, [](PValuationData& d, PDefaults&) { Tenant(d, 2).SetDouble(ten::Gearing, 80); }},
    {"geared ERV field", Portfolio, [](PValuationData& d, PDefaults&) { Tenant(d, 0).SetDouble(ten::GearedERV, 1); }},
    {"relet date", Leasehold, [](PValuationData& d, PDefaults&) { Tenant(d, 0).SetLong(ten::ReletDate, 20360101); }},
    {"tenant growth", LeaseholdProjected,
     [](PValuationData& d, PDefaults&) { Tenant(d, 4).SetDouble(ten::GrowthRate, 6.5); }},
    {"valuation date", Portfolio,
     [](PValuationData& d, PDefaults&) { d.PropertyRecord()->SetLong(prop::ValuationDate, 20200701); }},
    {"growth table", Leasehold,
     [](PValuationData& d, PDefaults&) { d.PropertyRecord()->SetDouble(prop::GrowthRate(1, 2), 5.5); }},
    {"projected date", ProjectedOld,
     [](PValuationData& d, PDefaults&) { d.PropertyRecord()->SetLong(prop::ProjectedDate, 20250101); }},
    {"upward only", Portfolio, [](PValuationData&, PDefaults& o) { o.SetUpwardsOnlyRentalGrowth(false); }},
    {"projection method", ProjectedOld, [](PValuationData&, PDefaults& o) { o.SetNewProjectedMethod(true); }},
    {"tenant removed", Leasehold, [](PValuationData& d, PDefaults&) { d.Tenants().Remove(2); }},
};

// A shorter record than RunSession makes, with no searches or file, so that it can run three times
// for each edit.
std::vector<std::string> Recalculated(PKelvoTessivar& engine) {
  PKelvoTessivarInterface& api = engine;
  Recorder r;
  api.Calculate();
  RecordValuation(r, api, "valuation");
  r.Ints("dcf ok", {api.CalculateDCF()});
  RecordDCF(r, api, "dcf");
  return r.Lines();
}

TEST(RecalcAfterEdit, SameAsAFreshEngine) {
  for (const Edit& e : kEdits) {
    SCOPED_TRACE(e.name);
    // Each engine has its own options, because some edits change an option and must reach each
    // engine at its own point in the order.
    PDefaults editedOptions, freshOptions;
    PKelvoTessivar edited(&editedOptions), fresh(&freshOptions);
    edited.NewValuation("");
    e.base(edited.Data(), editedOptions);
    // The result is dropped on purpose. This run fills whatever the engine keeps between
    // calculations; without it both engines would go through the same steps and the comparison
    // would prove nothing.
    Recalculated(edited);
    e.apply(edited.Data(), editedOptions);
    fresh.NewValuation("");
    e.base(fresh.Data(), freshOptions);
    e.apply(fresh.Data(), freshOptions);
    const std::vector<std::string> got = Recalculated(edited), want = Recalculated(fresh);
    // Equal lengths make want[i] valid in the loop below. A failed ASSERT leaves the whole test,
    // so the edits after the first one that differs are not tried.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i + 1;
  }
}

// The case name becomes the end of the test's name, as in
// Valuations/RecalcGoldenTest.EveryResultAsPinned/portfolio, so one valuation can be run alone
// with a filter.
INSTANTIATE_TEST_SUITE_P(Valuations, RecalcGoldenTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
