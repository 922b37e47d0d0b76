// The PISCES 1.4/1.5 reader: hand-written files read into the five tables,
// the property list, the checksum, versions and the reader's failures.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "../../tests/ValFiles.h"
#include "Kelvo.h"
#include "PiscesTestFiles.h"
#include "Pisces15Reader.h"

namespace pisces {
namespace {

QString Text(PDataSet* t, const char* field) { return TKelvo::FieldAsString(t->FieldByName(field)); }
QString Text(PDataSet* t, const char* base, int n) { return TKelvo::FieldAsString(t->IndexedFieldByName(base, n - 1)); }
double Number(PDataSet* t, const char* field) { return t->FieldByName(field)->AsFloat(); }
double Number(PDataSet* t, const char* base, int n) { return t->IndexedFieldByName(base, n - 1)->AsFloat(); }
int Integer(PDataSet* t, const char* field) { return t->FieldByName(field)->AsInteger(); }
// A message list as one text a failure shows readably.
std::string Lines(const QStringList& lines) { return lines.join('\n').toStdString(); }

// The property of both fixtures, as derived from the file by hand.
void ExpectHarbourHouse(TKelvo& k) {
  PDataSet* p = k.PropertyTable();
  ASSERT_EQ(p->RecordCount(), 1);
  p->First();
  EXPECT_EQ(Text(p, "Name"), "Harbour House");  // SecondaryAddressableObject, trimmed
  EXPECT_EQ(Text(p, "Number"), "P-100");
  EXPECT_EQ(Integer(p, "ValuationDate"), 20050624);
  EXPECT_EQ(Text(p, "Address1"), "12 Quay Street");
  EXPECT_EQ(Text(p, "Address2"), "Old Town");
  EXPECT_EQ(Text(p, "Address3"), "Bristol");
  EXPECT_EQ(Text(p, "Address4"), "Avon");
  EXPECT_EQ(Text(p, "Postcode"), "BS1 4QA");
  EXPECT_EQ(Text(p, "Country"), "UK");
  EXPECT_EQ(Text(p, "Fund"), "Core Fund");
  EXPECT_EQ(Text(p, "Region"), "Bristol");  // the later Region category wins
  EXPECT_EQ(Text(p, "Sector"), "Retail");
  EXPECT_EQ(Text(p, "Type"), "Shop");
  EXPECT_EQ(Text(p, "Portfolio"), "Main");
  EXPECT_EQ(Text(p, "Notes"), "Corner building");
  EXPECT_EQ(Text(p, "Currency"), "GBP");
  EXPECT_EQ(Integer(p, "AreaType"), 1);  // Dimensions "M"
  // Capital method: Method 1 -> YPMethod 1; YieldBasis 2 -> CapMethod 1 (the
  // "Single" rate's 0 is overwritten); Q and A -> TradIncomeBasis 1.
  EXPECT_EQ(Integer(p, "YPMethod"), 1);
  EXPECT_EQ(Integer(p, "CapMethod"), 1);
  EXPECT_EQ(Integer(p, "TradIncomeBasis"), 1);
  EXPECT_DOUBLE_EQ(Number(p, "SingleYield"), 6.75);
  EXPECT_DOUBLE_EQ(Number(p, "SinkingFund"), 3);
  EXPECT_DOUBLE_EQ(Number(p, "TaxRate"), 40);
  EXPECT_EQ(Text(p, "PurchDesc", 1), "Stamp duty");
  EXPECT_DOUBLE_EQ(Number(p, "PurchAmount", 1), 4);
  EXPECT_EQ(Number(p, "PurchType", 1), 1);  // Basis "P"
  EXPECT_EQ(Text(p, "PurchDesc", 2), "Agent fees");
  EXPECT_DOUBLE_EQ(Number(p, "PurchAmount", 2), 1000);  // |-1000|
  EXPECT_EQ(Number(p, "PurchType", 2), 0);
  // DCF: 0/6/10 -> 10 years 6 months.
  EXPECT_EQ(Integer(p, "DCFYears"), 10);
  EXPECT_EQ(Integer(p, "DCFMonths"), 6);
  EXPECT_DOUBLE_EQ(Number(p, "DiscountRate"), 8.5);
  EXPECT_DOUBLE_EQ(Number(p, "PurchasePrice"), 1250000);

  // Head lease: only the TenureInterest of Type 2 makes a record.
  PDataSet* l = k.LeaseTable();
  ASSERT_EQ(l->RecordCount(), 1);
  l->First();
  EXPECT_EQ(Text(l, "Name"), "Head lease");
  EXPECT_EQ(Integer(l, "Tenure"), 1);
  EXPECT_EQ(Integer(l, "HeadRentType"), 3);  // LeaseHoldBasis 1; FixedRate not 0, so not 1
  EXPECT_EQ(Integer(l, "StartDate"), 19900325);
  EXPECT_EQ(Integer(l, "ExpiryDate"), 20890324);
  EXPECT_EQ(Integer(l, "NextReview"), 20100325);
  EXPECT_EQ(Integer(l, "Frequency"), 5);
  EXPECT_EQ(Text(l, "Freeholder"), "City Estates");
  EXPECT_DOUBLE_EQ(Number(l, "FixedRate"), 10);
  EXPECT_DOUBLE_EQ(Number(l, "BasicHeadRent"), 1500);
  EXPECT_DOUBLE_EQ(Number(l, "Allowance"), 2.5);
  EXPECT_EQ(Text(l, "HeadRent", 1), "1500");

  PDataSet* t = k.TenantTable();
  ASSERT_EQ(t->RecordCount(), 2);
  t->First();
  // Unit 1.
  EXPECT_EQ(Text(t, "Name"), "Acme Stores");
  EXPECT_EQ(Text(t, "Number"), "T1");
  EXPECT_EQ(Text(t, "Remarks"), "Shop 1");
  EXPECT_EQ(Text(t, "ActivityCode"), "A1");
  EXPECT_DOUBLE_EQ(Number(t, "TotERV"), 30000);
  EXPECT_DOUBLE_EQ(Number(t, "CurrentRent"), 25000);
  EXPECT_EQ(Integer(t, "UpwardsOnly"), 1);
  EXPECT_EQ(Integer(t, "Frequency"), 5);
  EXPECT_DOUBLE_EQ(Number(t, "Gearing"), 100);
  EXPECT_EQ(Integer(t, "LeaseStartDate"), 20001225);
  EXPECT_EQ(Integer(t, "LeaseExpiryDate"), 20151224);
  EXPECT_EQ(Integer(t, "RentReviewDate"), 20051225);
  EXPECT_EQ(Text(t, "Note"), "Good covenant");
  EXPECT_EQ(Text(t, "ActionName", 1), "Retail");
  EXPECT_DOUBLE_EQ(Number(t, "ActionPerc", 1), 100);
  EXPECT_DOUBLE_EQ(Number(t, "GrowthRate"), 2.5);
  // Active break on 24/12/2010 by party 2 -> option 1; void 0/3/0 after it.
  EXPECT_EQ(Integer(t, "BreakDate"), 20101224);
  EXPECT_EQ(Integer(t, "BreakOption"), 1);
  EXPECT_EQ(Integer(t, "ReletDate"), 20110324);
  EXPECT_EQ(Integer(t, "Overrented"), 0);  // ERV 30000 is not below rent 25000
  const char* steps1[][2] = {{"", "current"}, {"rrd", "erv"}, {"breakdate", "0"}, {"relet", "erv"}, {"", ""}};
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(Text(t, "Date", n), steps1[n - 1][0]) << "Date" << n;
    EXPECT_EQ(Text(t, "Amount", n), steps1[n - 1][1]) << "Amount" << n;
  }
  // Areas indexed 1 and 2 -> rows 1 and 2; floors by the area index.
  EXPECT_EQ(Text(t, "Floor", 1), "Ground");
  EXPECT_EQ(Text(t, "Floor", 2), "First");
  EXPECT_EQ(Text(t, "Description", 1), "Zone A");
  EXPECT_DOUBLE_EQ(Number(t, "Area", 1), 50);
  EXPECT_DOUBLE_EQ(Number(t, "Rate", 1), 400);
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 1), 20000);
  // Adjustment 100%: factor 1 / (200 / 100) = 0.5; zone A rate 400, so
  // rate = 400 / 0.5 = 800 and ERV = 60 * 800 = 48000.
  EXPECT_EQ(Text(t, "Description", 2), "Zone B{r/0.5}");
  EXPECT_DOUBLE_EQ(Number(t, "Area", 2), 60);
  EXPECT_DOUBLE_EQ(Number(t, "Rate", 2), 800);
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 2), 48000);
  EXPECT_EQ(Text(t, "Description", 3), "");

  // Unit 2: no tenant name, so the remarks name it; its own cap rate makes a
  // category named after it.
  t->Next();
  EXPECT_EQ(Text(t, "Name"), "Shop 2");
  EXPECT_EQ(Text(t, "Remarks"), "Shop 2");
  EXPECT_DOUBLE_EQ(Number(t, "CurrentRent"), 22000);
  EXPECT_EQ(Integer(t, "UpwardsOnly"), 0);
  EXPECT_EQ(Integer(t, "Frequency"), 3);  // "-": the options' default
  EXPECT_DOUBLE_EQ(Number(t, "Gearing"), 0);
  EXPECT_EQ(Integer(t, "RentReviewDate"), 0);  // NextReview "-"
  EXPECT_EQ(Text(t, "ActionName", 1), "Shop 2");
  EXPECT_EQ(Integer(t, "Overrented"), 1);  // ERV 20000 below rent 22000, enabled
  EXPECT_EQ(Integer(t, "BreakDate"), 0);   // the break is not active
  // Void 0/6/0 after the expiry 31/12/2012: 30/06/2013 (day clamped).
  EXPECT_EQ(Integer(t, "ReletDate"), 20130630);
  const char* steps2[][2] = {{"", "current"}, {"led", "erv"}, {"relet", "erv"}, {"", ""}};
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(Text(t, "Date", n), steps2[n - 1][0]) << "Date" << n;
    EXPECT_EQ(Text(t, "Amount", n), steps2[n - 1][1]) << "Amount" << n;
  }
  // Areas indexed 0 and 1 -> rows 1 and 2. The adjustment names area 1,
  // stored in row 2: factor 1 / 1.25 = 0.8; zone A rate 300, so
  // rate = 300 / 0.8 = 375 and ERV = 40 * 375 = 15000.
  EXPECT_EQ(Text(t, "Description", 1), "Zone A");
  EXPECT_DOUBLE_EQ(Number(t, "Rate", 1), 300);
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 1), 12000);
  EXPECT_EQ(Text(t, "Description", 2), "Zone B{r/0.8}");
  EXPECT_DOUBLE_EQ(Number(t, "Area", 2), 40);
  EXPECT_DOUBLE_EQ(Number(t, "Rate", 2), 375);
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 2), 15000);

  PDataSet* c = k.CaptypeTable();
  ASSERT_EQ(c->RecordCount(), 2);
  c->First();
  EXPECT_EQ(Text(c, "Name"), "Retail");
  EXPECT_DOUBLE_EQ(Number(c, "CurrentRate"), 6.5);  // the group rate after "Single" is not read
  EXPECT_DOUBLE_EQ(Number(c, "ReversionaryRate"), 7);
  EXPECT_DOUBLE_EQ(Number(c, "ExcessRate"), 8);
  c->Next();
  EXPECT_EQ(Text(c, "Name"), "Shop 2");
  EXPECT_DOUBLE_EQ(Number(c, "CurrentRate"), 7);
  EXPECT_DOUBLE_EQ(Number(c, "ReversionaryRate"), 7.5);
  EXPECT_DOUBLE_EQ(Number(c, "ExcessRate"), 9);

  // Costs: the capital adjustment, then the revenue adjustments 1 and 2 (1
  // is listed under both units and imported once).
  PDataSet* x = k.CostTable();
  ASSERT_EQ(x->RecordCount(), 3);
  x->First();
  EXPECT_EQ(Text(x, "Name"), "Roof repairs");
  EXPECT_EQ(Integer(x, "Type"), 2);  // negative amount: expenditure
  EXPECT_DOUBLE_EQ(Number(x, "Amount"), 2000);
  EXPECT_EQ(Integer(x, "StartDate"), 20050601);
  EXPECT_EQ(Integer(x, "EndDate"), 0);
  EXPECT_DOUBLE_EQ(Number(x, "DiscountRate"), 7.5);
  EXPECT_EQ(Integer(x, "Flags"), 1);
  x->Next();
  EXPECT_EQ(Text(x, "Name"), "Service charge shortfall");
  EXPECT_EQ(Integer(x, "Type"), 1);  // Basis 3
  EXPECT_DOUBLE_EQ(Number(x, "Amount"), -500);
  EXPECT_EQ(Integer(x, "StartDate"), 20050624);
  x->Next();
  EXPECT_EQ(Text(x, "Name"), "Rates refund");
  EXPECT_EQ(Integer(x, "Type"), 0);  // Basis 1
  EXPECT_DOUBLE_EQ(Number(x, "Amount"), 1200.5);  // -(-1,200.50)
  EXPECT_EQ(Integer(x, "StartDate"), 0);
  EXPECT_EQ(Integer(x, "EndDate"), 20100624);
}

TEST(PiscesReader, Version15FileReadsIntoTheRecords) {
  Read r(Fixture("harbour_house_15.pie"));
  ASSERT_EQ(r.loaded, PiscesReader::LoadResult::kLoaded);
  EXPECT_EQ(r.reader.PropertyNames(), QStringList({"Albion Works", "Harbour House"}));
  r.reader.CheckChecksum();
  EXPECT_EQ(r.log.ErrorCount(), 0) << r.log.Messages().join('\n').toStdString();
  ASSERT_TRUE(r.reader.ReadProperty(1, r.kelvo)) << r.log.Messages().join('\n').toStdString();
  ExpectHarbourHouse(r.kelvo);
  const QStringList notes = {
      "Element ignored: EquityShare. Defaults to 100%",
      "Attribute ignored: TenureInterest.RentStartDate. Not supported",
      "Element ignored: Rent. Not supported",
      "Attribute ignored: CapitalAdjustment.ExplicitAmount. Output only",
      "Element ignored: RentPayment. Not supported by DCF, rent periodicity defined by YP in valuation",
      "Attribute ignored: RevenueAdjustment.Recoverable. Not supported",
      "Attribute ignored: ValueOverRented.EndDate. Not supported",
      "Attribute ignored: RevenueAdjustment.ExplicitAmount. Output only",
      "Attribute ignored: CapitalValuationMethod.EquivalentYield. Output only",
      "Element ignored: CapitalValue. Output only",
  };
  EXPECT_EQ(r.log.Messages(), notes);
  EXPECT_EQ(r.log.ErrorCount(), 0);
}

TEST(PiscesReader, Version14FileWithNamesInOtherCasesReadsTheSame) {
  Read r(Fixture("harbour_house_14.pie"));
  ASSERT_EQ(r.loaded, PiscesReader::LoadResult::kLoaded);
  EXPECT_EQ(r.reader.PropertyNames(), QStringList({"Harbour House"}));
  r.reader.CheckChecksum();  // no Group attribute and no Group element: 0 = 0
  EXPECT_EQ(r.log.ErrorCount(), 0) << r.log.Messages().join('\n').toStdString();
  ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << r.log.Messages().join('\n').toStdString();
  ExpectHarbourHouse(r.kelvo);
}

TEST(PiscesReader, ReadingAgainStartsAfreshWithItsOwnAdjustments) {
  // The same reader reads the property again: the revenue adjustments are
  // imported every time.
  Read r(Fixture("harbour_house_15.pie"));
  ASSERT_TRUE(r.reader.ReadProperty(1, r.kelvo));
  TKelvo second;
  ASSERT_TRUE(r.reader.ReadProperty(1, second));
  ExpectHarbourHouse(second);
  // Into a valuation that already holds one (the program applies the
  // template before a read): the read replaces it, no record is left over.
  TKelvo prepared;
  prepared.NewFromTemplate(QString());
  ASSERT_TRUE(r.reader.ReadProperty(1, prepared));
  ExpectHarbourHouse(prepared);
  ASSERT_TRUE(r.reader.ReadProperty(1, prepared));
  ExpectHarbourHouse(prepared);
}

TEST(PiscesReader, ChecksumMismatchesAreErrors) {
  QByteArray file = Fixture("harbour_house_15.pie");
  file.replace("Unit=\"2\"", "Unit=\"3\"").replace("Job=\"3\"", "Job=\"x\"");
  Read r(file);
  ASSERT_EQ(r.loaded, PiscesReader::LoadResult::kLoaded);
  r.reader.CheckChecksum();
  EXPECT_EQ(r.log.ErrorCount(), 2);
  EXPECT_EQ(r.log.Messages(), QStringList({"Job checksum failed", "Unit checksum failed"}));

  QByteArray without = Fixture("harbour_house_15.pie");
  without.replace("<Checksum ", "<Tally ");
  Read n(without);
  n.reader.CheckChecksum();
  EXPECT_EQ(n.log.ErrorCount(), 1);
  EXPECT_EQ(n.log.Messages(), QStringList({"No checksum element"}));
}

TEST(PiscesReader, VersionsOtherThan14And15AreRefused) {
  struct Case {
    const char* root;
    const char* version;
    const char* refusal;  // null: read
  } cases[] = {
      {"<Pisces Version=\"1.5\"/>", "1.5", nullptr},
      {"<PISCES Version=\"1.4\"/>", "1.4", nullptr},
      {"<Pisces Version=\"1.6.1\"/>", "1.6.1", "Version 1.6.1 not supported."},
      {"<Pisces Version=\"1.6.2\"/>", "1.6.2", "Version 1.6.1 not supported."},
      {"<Pisces Version=\"2.0\"/>", "2.0", "Version 2.0 not supported."},
      {"<Pisces/>", "", "Version  not supported."},
      {"<Pisces Version=\"1.5 \"/>", "1.5 ", "Version 1.5  not supported."},
  };
  for (const Case& c : cases) {
    const QByteArray file(c.root);
    const QString version = ReadPiscesVersion(Bytes(file));
    EXPECT_EQ(version, c.version) << c.root;
    const std::optional<QString> refusal = VersionRefusal(version);
    if (c.refusal)
      EXPECT_EQ(refusal.value_or("(read)"), c.refusal) << c.root;
    else
      EXPECT_FALSE(refusal.has_value()) << c.root;
  }
}

TEST(PiscesReader, LoadFailures) {
  Read malformed(QByteArray("<Pisces Version=\"1.5\"><Group></Pisces>"));
  EXPECT_EQ(malformed.loaded, PiscesReader::LoadResult::kMalformed);
  EXPECT_EQ(malformed.log.ErrorCount(), 1);
  ASSERT_EQ(malformed.log.Messages().size(), 1);
  EXPECT_TRUE(malformed.log.Messages()[0].contains("line 1")) << malformed.log.Messages()[0].toStdString();
  EXPECT_FALSE(malformed.reader.ReadProperty(0, malformed.kelvo));

  Read empty(QByteArray("<Pisces Version=\"1.5\"><Group/></Pisces>"));
  EXPECT_EQ(empty.loaded, PiscesReader::LoadResult::kNoProperties);
  EXPECT_EQ(empty.reader.PropertyCount(), 0);

  // Entities are neither expanded nor fetched: a file declaring any is refused.
  Read entities(QByteArray("<!DOCTYPE Pisces [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                           "<Pisces Version=\"1.5\"><Property>&b;</Property></Pisces>"));
  EXPECT_EQ(entities.loaded, PiscesReader::LoadResult::kMalformed);
  Read external(QByteArray("<!DOCTYPE Pisces [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                           "<Pisces Version=\"1.5\"><Property>&x;</Property></Pisces>"));
  EXPECT_EQ(external.loaded, PiscesReader::LoadResult::kMalformed);
}

// A one-property file around the given unit and job elements.
QByteArray OneProperty(const char* units, const char* extraJob = "") {
  return QByteArray("<Pisces Version=\"1.5\"><Property>P<Job Date=\"01/01/2010\">") + units + extraJob +
         "</Job></Property></Pisces>";
}

TEST(PiscesReader, AFailedReadIsNotedAndLeavesNoTablePending) {
  struct Case {
    QByteArray file;
    QString note;
  } cases[] = {
      {Fixture("harbour_house_15.pie"), "'' is not a valid date"},  // Albion Works, index 0, has no Job
      {OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"maybe\"/></Job></Unit>"),
       "'maybe' is not a valid boolean value"},
      {OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\"><Break Active=\"\"/></Interest></Job></Unit>"),
       "Unable to convert the string \"\" to a boolean"},
      {OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\"/></Job>"
                   "<Area Index=\"1\"/><Area Index=\"31\"/></Unit>"),
       "Area index 31 out of range"},
      {OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\"/><CapitalValuationMethod>"
                   "<CapRates Type=\"Unit\" UnitIndex=\"7\"/></CapitalValuationMethod></Job></Unit>"),
       "Unit 7 not found"},
      {OneProperty("", "<CapitalValuationMethod><PurchasersCost/><PurchasersCost/><PurchasersCost/>"
                       "<PurchasersCost/><PurchasersCost/><PurchasersCost/></CapitalValuationMethod>"),
       "6 purchaser's costs: a valuation holds 5 at most"},
      // Values beyond what the tables hold are refused, naming the element.
      {OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\" ExpiryDate=\"24/12/2015\" "
                   "EndVoidPeriod=\"0/0/999999\"/></Job></Unit>"),
       "'0/0/999999' is out of range: the relet date it gives after 24/12/2015 is no date a date field holds"},
      {OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\" ExpiryDate=\"24/12/2015\" "
                   "EndVoidPeriod=\"0/2147483647/0\"/></Job></Unit>"),
       "'0/2147483647/0' is out of range: the relet date it gives after 24/12/2015 is no date a date field holds"},
      {OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\"><Break Active=\"1\" Date=\"01/01/2012\" "
                   "WhoseOption=\"-2147483648\"/></Interest></Job></Unit>"),
       "'-2147483648' is out of range: Tenant BreakOption holds -32768 to 32767"},
      {OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\"><Break Active=\"1\" Date=\"01/01/2012\" "
                   "WhoseOption=\"32769\"/></Interest></Job></Unit>"),
       "'32769' is out of range: Tenant BreakOption holds -32768 to 32767"},
  };
  for (const Case& c : cases) {
    Read r(c.file);
    ASSERT_EQ(r.loaded, PiscesReader::LoadResult::kLoaded);
    EXPECT_FALSE(r.reader.ReadProperty(0, r.kelvo));
    // The check's own words first; the place follows them (limits_test).
    const QString note = r.log.Messages().value(r.log.Messages().size() - 1);
    EXPECT_TRUE(note.startsWith(c.note) && note.contains(": property ")) << note.toStdString();
    EXPECT_EQ(r.log.ErrorCount(), 0);  // a note, not an error
    for (PDataSet* t : {r.kelvo.PropertyTable(), r.kelvo.TenantTable(), r.kelvo.CaptypeTable(),
                        r.kelvo.LeaseTable(), r.kelvo.CostTable()})
      EXPECT_EQ(t->GetState(), 0) << c.note.toStdString();
  }
}

// Harbour House (index 1 of the 1.5 fixture) with one text of the file
// replaced: the property reads, the field keeps what the engine holds of
// the text, and a warning names the property, the field and what was lost.
TEST(PiscesReader, TextsTheEngineCannotHoldWholeAreKeptInPart) {
  const QByteArray street(77, 's');  // "12 " + 77 = an address line of 80
  const QString kept47 = "12 " + QString(44, 's');
  struct Case {
    const char* what;
    QByteArray from, to;  // UTF-8, as in the file
    PDataSet* (TKelvo::*table)() const;
    const char* field;
    QString value;    // by hand: what the field holds
    QString warning;  // empty: none
  } cases[] = {
      {"address line of 80", "Street=\"Quay Street\"", "Street=\"" + street + "\"", &TKelvo::PropertyTable,
       "Address1", kept47,
       "In property \"Harbour House\", Property Address1 \"12 " + QString(37, 's') +
           "...\" is longer than 47 characters: its last 33 characters were cut."},
      {"tenant name of 64", "Acme Stores", QByteArray(64, 'N'), &TKelvo::TenantTable, "Name", QString(63, 'N'),
       "In property \"Harbour House\", unit 1, Tenant Name \"" + QString(40, 'N') +
           "...\" is longer than 63 characters: its last character was cut."},
      {"area description of 35", "\"20000\">Zone A<", "\"20000\">Zone A front sales area, ground fl.<",
       &TKelvo::TenantTable, "Description1", "Zone A front sales area, ground",
       "In property \"Harbour House\", unit 1, Tenant Description1 \"Zone A front sales area, ground fl.\" "
       "is longer than 31 characters: its last 4 characters were cut."},
      {"name outside the code page", " Harbour House ", "\xc5\x81\xc3\xb3" "d\xc5\xba House",
       &TKelvo::PropertyTable, "Name", QString::fromUtf8("?\u00f3d? House"),
       QString::fromUtf8("In property \"\u0141\u00f3d\u017a House\", Property Name \"\u0141\u00f3d\u017a House\" "
                         "holds characters outside the Windows-1252 code page, each stored as \"?\": \u0141, "
                         "\u017a.")},
      // Both at once; only the characters kept are named (the "\u0106"
      // after the cut is not).
      {"landlord too long and outside", "Landlord=\"City Estates\"",
       "Landlord=\"\xc4\x8c" "ity Estates of the Harbour Company \xc4\x86\"", &TKelvo::LeaseTable, "Freeholder",
       "?ity Estates of the Harbour Com",
       QString::fromUtf8("In property \"Harbour House\", Lease Freeholder \"\u010city Estates of the Harbour "
                         "Company \u0106\" is longer than 31 characters: its last 6 characters were cut; it holds "
                         "characters outside the Windows-1252 code page, each stored as \"?\": \u010c.")},
      // Every character of Windows-1252 above 0x7F reads exactly.
      {"Windows-1252 name", " Harbour House ", "Caf\xc3\xa9 \xc5\x92uvre \xe2\x80\x93 \xe2\x82\xac\xe2\x84\xa2 \xc5\xb8",
       &TKelvo::PropertyTable, "Name", QString::fromUtf8("Caf\u00e9 \u0152uvre \u2013 \u20ac\u2122 \u0178"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray file = Fixture("harbour_house_15.pie");
    ASSERT_TRUE(file.contains(c.from));
    file.replace(c.from, c.to);
    Read r(file);
    ASSERT_TRUE(r.reader.ReadProperty(1, r.kelvo)) << r.log.Messages().join('\n').toStdString();
    PDataSet* t = (r.kelvo.*c.table)();
    t->First();
    EXPECT_EQ(TKelvo::FieldAsString(t->FieldByName(c.field)), c.value);
    EXPECT_EQ(Lines(r.log.Warnings()), c.warning.toStdString());
    EXPECT_TRUE(r.log.Messages().contains(c.warning) || c.warning.isEmpty());
    EXPECT_EQ(r.log.ErrorCount(), 0);
  }
}

// Tenants whose names agree as far as a warning quotes them, or as far as
// the engine keeps them (63 characters), are told apart by their unit: its
// Index, or its position among the units where it has none or shares it.
TEST(PiscesReader, WarningsOfTenantsNamedAlikeNameTheirUnits) {
  const QByteArray a = QByteArray(63, 'N') + "A", b = QByteArray(63, 'N') + "B";
  const auto unit = [](const QByteArray& attributes, const QByteArray& name) {
    return "<Unit" + attributes + "><Job><Interest UpwardsOnly=\"1\" TenantName=\"" + name + "\"/></Job></Unit>";
  };
  Read r(OneProperty((unit(" Index=\"4\"", a) + unit(" Index=\"7\"", b) + unit("", a) + unit(" Index=\"9\"", a) +
                      unit(" Index=\"9\"", b))
                         .constData()));
  ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << Lines(r.log.Messages());
  const QString cut = " Tenant Name \"" + QString(40, 'N') + "...\" is longer than 63 characters: its last character was cut.";
  EXPECT_EQ(Lines(r.log.Warnings()), Lines({"In property \"P\", unit 4," + cut, "In property \"P\", unit 7," + cut,
                                            "In property \"P\", the unit in position 3," + cut,
                                            "In property \"P\", the unit in position 4," + cut,
                                            "In property \"P\", the unit in position 5," + cut}));
  PDataSet* t = r.kelvo.TenantTable();
  ASSERT_EQ(t->RecordCount(), 5);
  for (t->First(); !t->Eof(); t->Next()) EXPECT_EQ(Text(t, "Name"), QString(63, 'N'));
}

// A default template cut short is refused: the property starts from the
// built-in defaults, with a warning naming the property and the template.
// An older template, its last record shorter, is taken without a word.
TEST(PiscesReader, ADefaultTemplateCutShortIsRefusedWithAWarning) {
  QTemporaryDir dir;
  const QString whole = dir.filePath("template.val"), cut = dir.filePath("cut.val"), older = dir.filePath("older.val");
  ASSERT_TRUE(valfiles::Write(whole, {{"SubRegion", "From the template"}}, {{{"Name", "Template tenant"}}}));
  ASSERT_TRUE(valfiles::WriteCutAndOlder(whole, cut, older));
  for (const QString& t : {cut, older}) {
    SCOPED_TRACE(t.toStdString());
    PiscesLog log;
    Pisces15Reader reader{log, {t, 3}};
    ASSERT_EQ(reader.Load(Bytes(Fixture("harbour_house_15.pie"))), PiscesReader::LoadResult::kLoaded);
    TKelvo k;
    ASSERT_TRUE(reader.ReadProperty(1, k)) << Lines(log.Messages());
    PDataSet* p = k.PropertyTable();
    p->First();
    EXPECT_EQ(Text(p, "Name"), "Harbour House");
    EXPECT_EQ(Text(p, "SubRegion"), t == cut ? "" : "From the template");
    EXPECT_EQ(Lines(log.Warnings()),
              t == cut ? ("In property \"Harbour House\", the default template " + cut +
                          " is damaged: it ends inside a tenant record; the property starts from the built-in "
                          "defaults.")
                             .toStdString()
                       : std::string());
    EXPECT_EQ(log.ErrorCount(), 0);
  }
}

// The engine links a tenant to its Captype record by the exact name, and a
// tenant's ActionName1 holds 31 characters against the record's 63: a longer
// category, or a tenant name that names its own capitalisation type, is kept
// to 31 characters in both, so the tenant is still valued at its rates.
TEST(PiscesReader, ACaptypeNameKeptInPartStillLinksItsTenant) {
  const QByteArray category(40, 'C');
  const QByteArray tenant = "Northern Provincial Stores Holdings Group plc";  // 45
  QByteArray file = Fixture("harbour_house_15.pie");
  file.replace("CapitalizationCategory=\" Retail \"", "CapitalizationCategory=\"" + category + "\"")
      .replace("CapCategory=\"Retail\"", "CapCategory=\"" + category + "\"")  // the group rates match it whole
      .replace("TenantName=\"\"", "TenantName=\"" + tenant + "\"");
  Read r(file);
  ASSERT_TRUE(r.reader.ReadProperty(1, r.kelvo)) << r.log.Messages().join('\n').toStdString();

  const QString category31(31, 'C');
  const QString tenant31 = "Northern Provincial Stores Hold";
  PDataSet* c = r.kelvo.CaptypeTable();
  ASSERT_EQ(c->RecordCount(), 2);
  c->First();
  EXPECT_EQ(Text(c, "Name"), category31);
  EXPECT_DOUBLE_EQ(Number(c, "CurrentRate"), 6.5);
  EXPECT_DOUBLE_EQ(Number(c, "ExcessRate"), 8);
  c->Next();
  EXPECT_EQ(Text(c, "Name"), tenant31);
  EXPECT_DOUBLE_EQ(Number(c, "CurrentRate"), 7);
  PDataSet* t = r.kelvo.TenantTable();
  t->First();
  EXPECT_EQ(Text(t, "ActionName", 1), category31);
  t->Next();
  EXPECT_EQ(Text(t, "Name"), QString::fromLatin1(tenant));  // 45 fit the tenant's name
  EXPECT_EQ(Text(t, "ActionName", 1), tenant31);
  const QString linked = " Its Captype record is named the same, so that the two still match.";
  EXPECT_EQ(Lines(r.log.Warnings()),
            Lines(QStringList{"In property \"Harbour House\", Tenant ActionName1 \"" + QString(40, 'C') +
                             "\" is longer than 31 characters: its last 9 characters were cut." + linked,
                         "In property \"Harbour House\", unit 2, Tenant ActionName1 \"Northern Provincial Stores "
                         "Holdings Group plc\" is longer than 31 characters: its last 14 characters were cut." +
                             linked}));

  // Valued as the file with short names is: every tenant at its rates.
  Read plain(Fixture("harbour_house_15.pie"));
  ASSERT_TRUE(plain.reader.ReadProperty(1, plain.kelvo));
  plain.kelvo.Calculate();
  r.kelvo.Calculate();
  EXPECT_DOUBLE_EQ(r.kelvo.Net(), plain.kelvo.Net());
  // (A tenant linked to nothing is valued otherwise, so the check above
  // would see a broken link.)
  t->Edit();
  TKelvo::SetFieldString(t->IndexedFieldByName("ActionName", 0), "Other");
  t->Post();
  r.kelvo.Calculate();
  EXPECT_NE(r.kelvo.Net(), plain.kelvo.Net());
}

// Two capitalisation types whose names the tenant's 31-character link cuts
// alike stay two: the name cut to fit gives way to a numbered one, unlike
// every other type of the valuation and every category kept whole, and
// each tenant links to its own type. Before, the categories' tenants both
// took the type read last (10,000 / 8% + 20,000 / 8% = 375,000) and the
// units' own rates made each tenant a member of both types (975,000). By
// hand, as the files with short names give: 10,000 / 5% + 20,000 / 8% =
// 200,000 + 250,000 = 450,000.
TEST(PiscesReader, TypesWhoseNamesAreCutAlikeStayApart) {
  const QByteArray longB = "Northern Region Retail Warehouse Park - Unit B rates";
  const QString cut = "Northern Region Retail Warehous", renamed = "Northern Region Retail Wareho~2";
  const QByteArray groups = Fixture("retail_park_15.pie"), units = Fixture("retail_park_units_15.pie");
  struct Case {
    const char* what;
    QByteArray file;
    QStringList types;  // the names of the types of tenants A and B, in that order
  } cases[] = {
      {"categories cut alike", groups, {cut, renamed}},
      {"units' own rates, tenants named alike to 31 characters", units, {cut, renamed}},
      {"a category cut to the name of a later one kept whole", QByteArray(groups).replace(longB, cut.toLatin1()),
       {renamed, cut}},
      {"units' own rates, tenants named the same",
       QByteArray(units).replace("Northern Region Retail Warehouse Park Unit A Ltd", "Alder Stores")
           .replace("Northern Region Retail Warehouse Park Unit B Ltd", "Alder Stores"),
       {"Alder Stores", "Alder Stores~2"}},
      {"short categories", QByteArray(groups).replace("Northern Region Retail Warehouse Park - ", ""),
       {"Unit A rates", "Unit B rates"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read r(c.file);
    ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << Lines(r.log.Messages());
    PDataSet* t = r.kelvo.TenantTable();
    PDataSet* types = r.kelvo.CaptypeTable();
    ASSERT_EQ(t->RecordCount(), 2);
    QStringList linked, named;
    for (t->First(); !t->Eof(); t->Next()) linked << Text(t, "ActionName", 1);
    for (types->First(); !types->Eof(); types->Next()) named << Text(types, "Name");
    EXPECT_EQ(Lines(linked), Lines(c.types));
    named.sort();
    QStringList expected = c.types;
    expected.sort();
    EXPECT_EQ(Lines(named), Lines(expected));
    r.kelvo.Calculate();
    EXPECT_NEAR(r.kelvo.Gross(), 450000, 1e-6);
  }

  // The renaming is told, with the name as the file gives it, as it was
  // cut and as it is stored.
  Read r(groups);
  ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo));
  const auto cutWarning = [](const char* unit) {
    return QStringLiteral("In property \"Retail Park\", Tenant ActionName1 \"Northern Region Retail Warehouse Park - "
                          "Unit %1 rates\" is longer than 31 characters: its last 21 characters were cut. ")
        .arg(QLatin1String(unit));
  };
  EXPECT_EQ(Lines(r.log.Warnings()),
            Lines({cutWarning("A") + "Its Captype record is named the same, so that the two still match.",
                   cutWarning("B") + "As kept, \"" + cut +
                       "\" is the name of another capitalisation type already, so it is named \"" + renamed +
                       "\" in its Captype record and in the ActionName1 of its tenants, a type of its own."}));
  // A unit's own type named like another is renamed the same way, and told.
  Read same(QByteArray(units).replace("Northern Region Retail Warehouse Park Unit A Ltd", "Alder Stores")
                .replace("Northern Region Retail Warehouse Park Unit B Ltd", "Alder Stores"));
  ASSERT_TRUE(same.reader.ReadProperty(0, same.kelvo));
  EXPECT_EQ(Lines(same.log.Warnings()),
            Lines({"In property \"Retail Park\", unit 2, the capitalisation type of a unit's own rates: \"Alder Stores\" is "
                   "the name of another capitalisation type already, so it is named \"Alder Stores~2\" in its "
                   "Captype record and in the ActionName1 of its tenants, a type of its own."}));
}

TEST(PiscesReader, AdjustedDescriptionsKeepTheWholeExpression) {
  // 31 characters fit a description. "{r/0.75187969924812}" is 1 / 1.33 to
  // 15 significant digits (0.751879699248120...).
  Read r(OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\"/></Job>"
                     "<Area Index=\"1\" RateOrPercentage=\"100\" Nominal=\"10\">Zone A</Area>"
                     "<Area Index=\"2\" Nominal=\"10\">Ground floor sales area front</Area>"
                     "<Area Index=\"3\" Nominal=\"10\">Rear store</Area>"
                     "<AreaAdjustment AreaIndices=\"2\" Adjustment=\"33\"/>"
                     "<AreaAdjustment AreaIndices=\"3\" Adjustment=\"33\"/>"
                     "<AreaAdjustment AreaIndices=\"3\" Adjustment=\"-100\"/></Unit>"));
  ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << r.log.Messages().join('\n').toStdString();
  PDataSet* t = r.kelvo.TenantTable();
  t->First();
  // "Ground floor sales area front" (29) + 20 > 31: the text gives way to
  // its first 11 characters.
  EXPECT_EQ(Text(t, "Description", 2), "Ground floo{r/0.75187969924812}");
  EXPECT_EQ(Text(t, "Description", 3), "Rear store{r/0.75187969924812}");
  // rate = 100 x 1.33; ERV = 10 x rate.
  EXPECT_NEAR(Number(t, "Rate", 2), 133, 1e-9);
  EXPECT_NEAR(Number(t, "ERV", 2), 1330, 1e-8);
  // A description shortened is a warning, as every text the file gives and
  // the valuation keeps only in part, told with the notes off too.
  EXPECT_EQ(Lines(r.log.Warnings()),
            Lines({"In property \"P\", unit 1, area row 2: description \"Ground floor sales area front\" shortened to make "
                   "room for the adjustment {r/0.75187969924812}."}));
  EXPECT_TRUE(r.log.Messages().contains("Area adjustment of -100% ignored for area row 3: it leaves no rate."));
}

// An extreme adjustment keeps its factor whole, never in exponent form
// (which the engine's expressions would misread).
TEST(PiscesReader, ExtremeZoneAdjustmentKeepsItsFactor) {
  Read r(OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\"/></Job>"
                     "<Area Index=\"1\" RateOrPercentage=\"100\" Nominal=\"10\">Zone A</Area>"
                     "<Area Index=\"2\" Nominal=\"2\">Zone B</Area>"
                     "<AreaAdjustment AreaIndices=\"2\" Adjustment=\"99999999\"/></Unit>"));
  ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << r.log.Messages().join('\n').toStdString();
  PDataSet* t = r.kelvo.TenantTable();
  t->First();
  // factor 1 / 1000000.99 = 9.9999901000098e-7; "Zone B" gives way to it.
  EXPECT_EQ(Text(t, "Description", 2), "Zone{r/0.00000099999901000098}");
  // rate = 100 x (99999999 + 100) / 100; ERV = 2 x rate.
  EXPECT_NEAR(Number(t, "Rate", 2), 100000099, 1e-5);
  EXPECT_NEAR(Number(t, "ERV", 2), 200000198, 1e-5);
}

TEST(PiscesReader, LeapDayExpiryPlusWholeYearsOfVoid) {
  // 29/02/2012 + 1 year: 28/02/2013 instead of a failed read.
  Read r(OneProperty("<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\" ExpiryDate=\"29/02/2012\" "
                     "EndVoidPeriod=\"0/0/1\"/></Job></Unit>"));
  ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << r.log.Messages().join('\n').toStdString();
  PDataSet* t = r.kelvo.TenantTable();
  t->First();
  EXPECT_EQ(Integer(t, "ReletDate"), 20130228);
  // No review, break or lease end before: a lease end follows the review.
  EXPECT_EQ(Text(t, "Date", 2), "rrd");
  EXPECT_EQ(Text(t, "Date", 3), "led");
  EXPECT_EQ(Text(t, "Amount", 3), "0");
  EXPECT_EQ(Text(t, "Date", 4), "relet");
  EXPECT_EQ(Text(t, "Amount", 4), "erv");
}

TEST(PiscesReader, AbsentAttributesTakeTheirDefaults) {
  // No NextReview: a review step and no review date; no ReviewFrequency: 0
  // years (only "-" takes the default); Dimensions "m" is not metric; a
  // growth category that is not all digits is ignored; an area without a
  // rate has rate 0 and the ERV of its ERV attribute.
  QByteArray file = OneProperty(
      "<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\"/><DCFValuationMethod><GrowthProfile Category=\"1a\">"
      "<GrowthRate Rate=\"4\"/></GrowthProfile></DCFValuationMethod></Job>"
      "<Area Index=\"1\" Nominal=\"10\" ERV=\"900\">Zone A</Area>"
      "<Area Index=\"2\" Nominal=\"50\" RateOrPercentage=\"-\" ERV=\"1000\">Zone B</Area></Unit>");
  file.replace("<Property>", "<Property Dimensions=\"m\">");
  Read r(file);
  ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << r.log.Messages().join('\n').toStdString();
  PDataSet* p = r.kelvo.PropertyTable();
  p->First();
  EXPECT_EQ(Integer(p, "AreaType"), 0);
  EXPECT_EQ(Text(p, "Name"), "P");
  PDataSet* t = r.kelvo.TenantTable();
  t->First();
  EXPECT_EQ(Text(t, "Date", 2), "rrd");
  EXPECT_EQ(Integer(t, "RentReviewDate"), 0);
  EXPECT_EQ(Integer(t, "Frequency"), 0);
  EXPECT_DOUBLE_EQ(Number(t, "GrowthRate"), 0);
  EXPECT_DOUBLE_EQ(Number(t, "Rate", 1), 0);
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 1), 900);
  EXPECT_DOUBLE_EQ(Number(t, "Rate", 2), 20);  // 1000 / 50
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 2), 1000);
}

TEST(PiscesReader, NamesAlikeAreAllListedInCaseInsensitiveOrder) {
  Read r(QByteArray("<Pisces><Property>beta</Property><Property>Alpha</Property><Property>Beta</Property>"
                    "<Property><Address Street=\" Corn Street \"/></Property></Pisces>"));
  EXPECT_EQ(r.reader.PropertyNames(), QStringList({"Alpha", "beta", "Beta", "Corn Street"}));
}

}  // namespace
}  // namespace pisces
