// The PISCES 1.6.1 writer: a valuation read from the hand-written 1.5 file,
// calculated and written; the file is well-formed, its CheckSum matches its
// elements, every ID is a distinct GUID and the values derived by hand from
// the valuation's records are there.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "Kelvo.h"
#include "PiscesTestFiles.h"
#include "Pisces15Reader.h"
#include "Pisces16Writer.h"
#include "PiscesValidator.h"
#include "PiscesXml.h"

namespace pisces {
namespace {

// Puts valuations through the writer and checks the XML that comes out, mostly by parsing it again
// and comparing its attributes with figures worked out by hand. Write calculates and writes a
// prepared TKelvo, ExpectValid holds the file against the schema twice, and ExpectSoundFile adds
// the element counts and the IDs. The tests fill the valuation from the 1.5 fixture or straight
// through its tables, and one feeds the written zones back to the 1.5 reader. Properties are
// written between BeginDocument and EndDocument, and the buffer is saved last. A constant clock in
// the options makes the Created stamp predictable.
Pisces16WriterOptions Options() {
  return {"Orvane Valuers", [] { return QDateTime(QDate(2006, 7, 1), QTime(9, 5, 7)); }};
}

// Writes the valuations the callback prepares, one per call, into one file.
QByteArray Write(PiscesLog& log, TKelvo& kelvo, int properties, const std::function<void(int)>& prepare) {
  Pisces16Writer writer(log, kelvo, Options());
  writer.BeginDocument();
  for (int i = 0; i < properties; ++i) {
    // The callback runs before both calculations so that they work on the records it has set. The
    // same kelvo serves each turn, so a callback that wants a fresh valuation has to reset it
    // itself.
    prepare(i);
    kelvo.Calculate();
    kelvo.CalculateDCF();
    writer.WriteProperty();
  }
  // The CheckSum covers the properties together, so the document is closed once, after the loop
  // and before saving.
  writer.EndDocument();
  QByteArray out;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
  // QByteArray does not allow. After a failed save the caller still goes on with whatever is in
  // the buffer.
  EXPECT_TRUE(writer.SaveToBuffer(&out));
  return out;
}

// The schema delivered beside the program.
QString Schemas() {
  // Without the variable the folder is looked for beside the working directory's parent entries,
  // so the tests then depend on where they are started.
  const char* src = std::getenv("KELVO_SOURCE_DIR");
  return QString::fromUtf8(src ? src : "..") + "/PiscesSchemas";
}

// The file valid against the delivered schema, for xmllint and for the
// program's own validation.
void ExpectValid(const QByteArray& file) {
  // xmllint needs the file on disk; the folder and the file in it go when this object leaves
  // scope.
  QTemporaryDir dir;
  const QString path = dir.path() + "/out.pie";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(file);
  // Closing flushes what QFile still buffers; otherwise xmllint could read a file cut short.
  f.close();
  // Zero means that the shell found xmllint and that it accepted the file, so a machine without
  // the tool fails here too. The single quotes keep a path with blanks in one argument, and 2>&1
  // puts the complaints into the test's ordinary output.
  EXPECT_EQ(std::system(("xmllint --noout --schema '" + Schemas().toStdString() + "/v161_schema.xsd' '" +
                         path.toStdString() + "' 2>&1")
                            .c_str()),
            0);
  PiscesValidator validator;
  QStringList errors;
  validator.onError = [&](const QString& e) { errors << e; };
  validator.schemaPath = Schemas();
  QString version;
  EXPECT_TRUE(validator.Validate(Bytes(file), &version)) << errors.join('\n').toStdString();
  // The schema pass depends on this exact version, so the check also shows that the success above
  // was not that of the version pass alone.
  EXPECT_EQ(version, "1.6.1");
}

// The written file checked as a whole: valid against the delivered schema,
// CheckSum equal to the element counts, IDs first and distinct GUIDs.
void ExpectSoundFile(const QByteArray& file, const std::map<QString, int>& counts) {
  // A fatal failure inside ExpectValid ends only that function; the checks below still run and can
  // report more about the same file.
  ExpectValid(file);

  QString error;
  const auto doc = XmlDocument::Parse(Bytes(file), &error);
  ASSERT_TRUE(doc) << error.toStdString();
  std::map<QString, int> found;
  // Counts elements at every depth, so a Job inside a Unit adds to the same entry as the Job of a
  // Property.
  doc->ForEachElement([&](const XmlElement& e) { ++found[e.Name()]; });
  const XmlElement checksum = doc->Root().Child("CheckSum");
  ASSERT_TRUE(checksum);
  for (const auto& [name, count] : counts) {
    // A name never written is not listed.
    EXPECT_EQ(checksum.Attr(name.toUtf8().constData()), count ? QString::number(count) : QString())
        << name.toStdString();
    // Looking up a name that was not met inserts it with 0, which is what an expected count of 0
    // needs.
    EXPECT_EQ(found[name], count) << name.toStdString();
  }

  // Every element but the root, the CheckSum and the IDs opens with an ID.
  static const QRegularExpression guid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  // A set, so that a repeated GUID is stored once and leaves the size below the number of
  // elements.
  std::set<QString> ids;
  int elements = 0;
  doc->ForEachElement([&](const XmlElement& e) {
    const QString name = e.Name();
    // These two carry no ID and must not be counted, or the comparison at the end would be off by
    // two.
    if (name == "Pisces" || name == "CheckSum") return;
    if (name == "ID") {
      EXPECT_TRUE(guid.match(e.NodeText()).hasMatch()) << e.NodeText().toStdString();
      ids.insert(e.NodeText());
      return;
    }
    ++elements;
    EXPECT_TRUE(e.Child("ID")) << name.toStdString();
  });
  EXPECT_EQ(static_cast<int>(ids.size()), elements);  // one distinct GUID each
}

// Follows one valuation from the 1.5 fixture through the reader, the calculations and the writer,
// then walks the written tree from the root down. Numbers are compared as text, so the count of
// decimals is part of what is checked.
TEST(PiscesWriter, WritesTheValuationReadFromAPiscesFile) {
  PiscesLog readLog;
  Pisces15Reader reader(readLog, {QString(), 3});
  const QByteArray source = Fixture("harbour_house_15.pie");
  ASSERT_EQ(reader.Load(Bytes(source)), PiscesReader::LoadResult::kLoaded);
  TKelvo kelvo;
  // The index counts from 0, so 1 is the second property of the reader's list.
  ASSERT_TRUE(reader.ReadProperty(1, kelvo));

  PiscesLog log;
  // The callback has nothing to do, as the reader has already filled kelvo.
  const QByteArray file = Write(log, kelvo, 1, [](int) {});
  // Three Jobs: one directly under the Property and one inside each of the two Units, where the
  // Interest sits.
  ExpectSoundFile(file, {{"Property", 1}, {"Job", 3}, {"CapitalValuationMethod", 1}, {"DCFValuationMethod", 1},
                         {"Unit", 2}, {"Interest", 2}, {"TenureInterest", 1}});
  // The counted names in the order first counted.
  QStringList order;
  for (int i = 0; i < log.Map().Count(); ++i) order << log.Map().Item(i).name;
  EXPECT_EQ(order, QStringList({"Property", "Job", "CapitalValuationMethod", "DCFValuationMethod", "Unit", "Interest",
                                "TenureInterest"}));

  QString error;
  const auto doc = XmlDocument::Parse(Bytes(file), &error);
  const XmlElement root = doc->Root();
  EXPECT_EQ(root.Attr("Version"), "1.6.1");
  // The constant clock's 1 July 2006, 9:05:07, written day first and with leading zeros.
  EXPECT_EQ(root.Attr("Created"), "01/07/2006 09:05:07");
  EXPECT_EQ(root.Attr("With"), "Kelvo Tessivar");
  const XmlElement p = root.Child("Property");
  EXPECT_EQ(p.Attr("Dimensions"), "M");
  EXPECT_EQ(p.Attr("Reference"), "P-100");
  EXPECT_EQ(p.Attr("Currency"), "GBP");
  const XmlElement a = p.Child("Address");
  EXPECT_EQ(a.NodeText(), "Harbour House");
  EXPECT_EQ(a.Attr("Street"), "12 Quay Street");
  // The name, the street and the further address parts joined by single blanks.
  EXPECT_EQ(a.Attr("AbbreviatedPropertyAddress"), "Harbour House 12 Quay Street Old Town Bristol Avon");
  QStringList categories;
  for (const XmlElement& c : p.Children("Category")) categories << c.Attr("Type") + "=" + c.Attr("Class");
  EXPECT_EQ(categories, QStringList({"Portfolio=Main", "Sector=Retail", "Region=Bristol", "Type=Shop"}));
  EXPECT_EQ(p.Child("Note").NodeText(), "Corner building");

  const XmlElement job = p.Child("Job");
  EXPECT_EQ(job.Attr("Date"), "24/06/2005");
  // Comes from the writer's options and not from the fixture.
  EXPECT_EQ(job.Attr("Company"), "Orvane Valuers");
  // TotalERV: the two units' RoundedERV, 30000 + 20000.
  EXPECT_EQ(job.Attr("TotalERV"), "50000");

  const XmlElement c = job.Child("CapitalValuationMethod");
  EXPECT_EQ(c.Attr("YpFrequency"), "Q");
  EXPECT_EQ(c.Attr("YpOccurence"), "A");
  const std::vector<XmlElement> costs = c.Children("PurchasersCost");
  ASSERT_EQ(costs.size(), 2u);
  EXPECT_EQ(costs[0].NodeText(), "Stamp duty");
  // Both bases share the format with three decimals: 4.000 under P here, 1000.000 under F below.
  EXPECT_EQ(costs[0].Attr("Amount"), "4.000");
  EXPECT_EQ(costs[0].Attr("Basis"), "P");
  EXPECT_EQ(costs[1].Attr("Amount"), "1000.000");
  EXPECT_EQ(costs[1].Attr("Basis"), "F");
  const std::vector<XmlElement> groups = c.Children("ValuationGroup");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].Attr("CapitalizationCategory"), "Retail");
  // Five decimals here but three for the CapRates below; the attributes do not share one format.
  EXPECT_EQ(groups[0].Attr("OverRentedRate"), "8.00000");
  EXPECT_EQ(groups[0].Attr("Method"), "1");  // YPMethod 1: hardcore
  EXPECT_EQ(groups[0].Attr("OtherMethodDescription"), "Hardcore");
  EXPECT_EQ(groups[0].Children("CapRates")[0].Attr("Rate"), "6.500");
  EXPECT_EQ(groups[0].Children("CapRates")[1].Attr("Rate"), "7.000");
  EXPECT_EQ(groups[1].Attr("CapitalizationCategory"), "Shop 2");
  EXPECT_EQ(groups[1].Children("CapRates")[1].Attr("Rate"), "7.500");

  const XmlElement d = job.Child("DCFValuationMethod");
  EXPECT_EQ(d.Attr("AnalysisPeriod"), "0/6/10");
  EXPECT_EQ(d.Attr("DiscountRate"), "8.500");
  EXPECT_EQ(d.Attr("AssumedPurchasePrice"), "1250000.000");
  // Growth per tenant (the built-in GrowthMethod 2): only unit 1 grows.
  const std::vector<XmlElement> growth = d.Children("GrowthProfile");
  ASSERT_EQ(growth.size(), 1u);
  EXPECT_EQ(growth[0].Attr("UnitIndex"), "1");
  EXPECT_EQ(growth[0].Child("GrowthRate").Attr("Rate"), "2.500");
  // The same day as the Date of the enclosing Job.
  EXPECT_EQ(growth[0].Child("GrowthRate").Attr("Date"), "24/06/2005");
  EXPECT_EQ(d.Child("SellersCost").Attr("Basis"), "P");
  EXPECT_EQ(d.Children("AssumedPurchasersCost").size(), 2u);

  const std::vector<XmlElement> units = job.Children("Unit");
  ASSERT_EQ(units.size(), 2u);
  const XmlElement u1 = units[0];
  EXPECT_EQ(u1.NodeText(), "Acme Stores");
  EXPECT_EQ(u1.Attr("Index"), "1");
  // Follows the unit's RoundedERV of 30000, whereas the two calculated figures below add up the
  // ERVs of its areas.
  EXPECT_EQ(u1.Attr("NetERVUsed"), "30000");           // 30000 * 100 / 100
  EXPECT_EQ(u1.Attr("GrossCalculatedERV"), "68000");   // 20000 + 48000
  EXPECT_EQ(u1.Attr("NetCalculatedERV"), "68000");     // 68000 * 100 / 100
  EXPECT_EQ(u1.Attr("CapitalizationCategory"), "Retail");
  const std::vector<XmlElement> areas = u1.Children("Area");
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[1].NodeText(), "Zone B");  // the expression is not written
  EXPECT_EQ(areas[1].Attr("Nominal"), "60.000");
  EXPECT_EQ(areas[1].Attr("RateOrPercentage"), "800.000");
  // 60.000 at 800.000 makes 48000, the second part of the unit's 68000.
  EXPECT_EQ(areas[1].Attr("ERV"), "48000");
  EXPECT_EQ(areas[1].Attr("Type"), "1");
  EXPECT_EQ(areas[1].Attr("Index"), "2");
  const XmlElement adjustment = u1.Child("AreaAdjustment");
  // Refers to the area by its Index, here Zone B with Index 2.
  EXPECT_EQ(adjustment.Attr("AreaIndices"), "2");
  // by hand: the file's adjustment of 100 gave {r/0.5}; 100 / 0.5 - 100 = 100 again
  EXPECT_EQ(adjustment.Attr("Adjustment"), "100.000");
  // The Interest is not a direct child of the Unit; a Job of its own stands between them.
  const XmlElement i1 = u1.Child("Job").Child("Interest");
  EXPECT_EQ(i1.Attr("Reference"), "T1");
  EXPECT_EQ(i1.Attr("LeaseStartDate"), "25/12/2000");
  EXPECT_EQ(i1.Attr("LeaseExpiryDate"), "24/12/2015");
  // Three months after the active break of 24/12/2010 checked below, and well before the expiry in
  // 2015.
  EXPECT_EQ(i1.Attr("ReletDate"), "24/03/2011");
  EXPECT_EQ(i1.Attr("ReviewPercentage"), "100.00000");
  EXPECT_EQ(i1.Attr("InterestType"), "LEASE");
  EXPECT_EQ(i1.Child("Break").Attr("DateAssumedActive"), "24/12/2010");
  EXPECT_EQ(i1.Child("Break").Attr("WhoseOption"), "2");
  EXPECT_EQ(i1.Child("Break").Attr("AssumedActive"), "TRUE");
  EXPECT_EQ(i1.Child("Tenant").Attr("Description"), "Acme Stores");
  EXPECT_EQ(i1.Child("Rent").Attr("Periodicity"), "5");
  EXPECT_EQ(i1.Child("Rent").Child("PaymentSchedule").Attr("Amount"), "25000.000");
  EXPECT_EQ(i1.Child("RentReview").Attr("Date"), "25/12/2005");
  const XmlElement u2 = units[1];
  EXPECT_EQ(u2.Attr("GrossCalculatedERV"), "27000");  // 12000 + 40 * 375
  EXPECT_EQ(u2.Attr("NetCalculatedERV"), "0");        // gearing 0
  EXPECT_EQ(u2.Child("AreaAdjustment").Attr("Adjustment"), "25.000");  // by hand: 100 / 0.8 - 100
  EXPECT_EQ(u2.Child("Job").Child("Interest").Attr("ReletDate"), "30/06/2013");
  // Child gives an element that tests false when there is none, so this asks that no Break is
  // written for the second unit.
  EXPECT_FALSE(u2.Child("Job").Child("Interest").Child("Break"));

  const XmlElement lease = job.Child("TenureInterest");
  EXPECT_EQ(lease.Attr("LeaseExpiryDate"), "24/03/2089");
  // Equal to the expiry here, unlike the first unit's Interest, whose ReletDate differs from its
  // LeaseExpiryDate.
  EXPECT_EQ(lease.Attr("ReletDate"), "24/03/2089");
  EXPECT_EQ(lease.Attr("HeadRentPercentage"), "10.00000");
  EXPECT_EQ(lease.Attr("Title"), "2");

  const XmlElement capital = job.Child("CapitalAdjustment");
  EXPECT_EQ(capital.NodeText(), "Roof repairs");
  EXPECT_EQ(capital.Attr("Amount"), "-2000");
  EXPECT_EQ(capital.Attr("StartDate"), "01/06/2005");
  // HasAttr and not Attr: a missing end date must leave the attribute out, and comparing texts
  // could not tell that from an empty one.
  EXPECT_FALSE(capital.HasAttr("EndDate"));
  EXPECT_EQ(capital.Attr("InflationApplies"), "TRUE");
  const std::vector<XmlElement> revenue = job.Children("RevenueAdjustment");
  ASSERT_EQ(revenue.size(), 2u);
  EXPECT_EQ(revenue[0].Attr("Amount"), "500.000");  // stored -500, written negated
  EXPECT_EQ(revenue[0].Attr("Basis"), "2");
  EXPECT_EQ(revenue[1].Attr("Amount"), "-1200.500");
  EXPECT_EQ(revenue[1].Attr("Basis"), "1");
}

// One TKelvo is refilled from the template for each property, so the three valuations differ only
// in the currency set here. With no tenants there are no Units, and the Job count is just one per
// property.
TEST(PiscesWriter, SeveralPropertiesWithoutTenantsShareOneCheckSum) {
  PiscesLog log;
  TKelvo kelvo;
  const QByteArray file = Write(log, kelvo, 3, [&](int i) {
    kelvo.NewFromTemplate(QString());
    PDataSet* p = kelvo.PropertyTable();
    p->First();
    p->Edit();
    // The two values take different paths: "EURO" comes out as "EUR", and an empty currency as
    // "GBP".
    TKelvo::SetFieldString(p->FieldByName("Currency"), i == 0 ? "EURO" : "");
    p->Post();
  });
  // For the names expected 0 times the CheckSum must have no attribute, and the file no element.
  ExpectSoundFile(file, {{"Property", 3}, {"Job", 3}, {"CapitalValuationMethod", 3}, {"DCFValuationMethod", 3},
                         {"Unit", 0}, {"Interest", 0}, {"TenureInterest", 0}});
  QString error;
  const auto doc = XmlDocument::Parse(Bytes(file), &error);
  const std::vector<XmlElement> props = doc->Root().Children("Property");
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].Attr("Currency"), "EUR");
  EXPECT_EQ(props[1].Attr("Currency"), "GBP");
}

TEST(PiscesWriter, MarkedZonedAreasAndGrowthByUnit) {
  // "*Zone A {r/0.8}": marked (Type 4), the text up to the brace with its
  // blank, and an adjustment of 100 / 0.8 - 100 = 25 for that row. Growth per
  // tenant (GrowthMethod 2) names the growing tenants 1 and 3.
  TKelvo kelvo;
  kelvo.NewFromTemplate(QString());
  PDataSet* t = kelvo.TenantTable();
  // The zero in the middle shows that a tenant without growth is left out while the one after it
  // keeps its own number.
  const double growth[] = {3, 0, 1.5};
  for (double g : growth) {
    t->Insert();
    TKelvo::SetFieldString(t->FieldByName("Name"), "T");
    t->FieldByName("GrowthRate")->SetAsFloat(g);
    t->Post();
  }
  // The loop ends on a record it inserted, so the cursor is taken back to the first tenant before
  // editing.
  t->First();
  t->Edit();
  // The row counts from 0 here, while the file counts areas from 1: row 0 is the AreaIndices "1"
  // expected below.
  TKelvo::SetFieldString(t->IndexedFieldByName("Description", 0), "*Zone A {r/0.8}");
  t->IndexedFieldByName("Area", 0)->SetAsFloat(10);
  t->Post();
  PDataSet* p = kelvo.PropertyTable();
  p->First();
  p->Edit();
  p->FieldByName("GrowthMethod")->SetAsInteger(2);
  p->Post();

  PiscesLog log;
  const QByteArray file = Write(log, kelvo, 1, [](int) {});
  ExpectValid(file);
  QString error;
  const auto doc = XmlDocument::Parse(Bytes(file), &error);
  ASSERT_TRUE(doc) << error.toStdString();
  const XmlElement job = doc->Root().Child("Property").Child("Job");
  const XmlElement unit = job.Child("Unit");
  const XmlElement area = unit.Child("Area");
  EXPECT_EQ(area.Attr("Type"), "4");
  // NodeText trims; the raw text keeps the blank before the brace.
  EXPECT_TRUE(file.contains("</ID>Zone A </Area>")) << file.toStdString();
  EXPECT_EQ(unit.Child("AreaAdjustment").Attr("AreaIndices"), "1");
  EXPECT_EQ(unit.Child("AreaAdjustment").Attr("Adjustment"), "25.000");
  QStringList indices;
  // Collected in file order; growth rates 3, 0 and 1.5 give profiles for units 1 and 3 and none
  // for unit 2.
  for (const XmlElement& g : job.Child("DCFValuationMethod").Children("GrowthProfile")) indices << g.Attr("UnitIndex");
  EXPECT_EQ(indices, QStringList({"1", "3"}));
}

// Zones written by the writer read back as the same zones: a reader takes an
// adjustment a as the divisor 100 / (a + 100) of the zone-A rate.
TEST(PiscesWriter, ZoneAdjustmentsReadBackAsTheirZones) {
  // A divisor above 1 lowers the rate and gives a negative adjustment: {r/4} gives 100 / 4 - 100 =
  // -75. One below 1 raises it: {r/0.8} gives 125 - 100 = 25. The divisor has to match the one in
  // the description, since the expected rates are worked out from it.
  struct Zone {
    const char* description;
    double divisor;     // of the zone-A rate
    const char* written;  // by hand: 100 / divisor - 100
  } zones[] = {
      {"Zone B {r/2}", 2, "-50.000"},     {"Zone C {r/4}", 4, "-75.000"},
      {"Remainder {r/8}", 8, "-87.500"}, {"Mezzanine {r/10}", 10, "-90.000"},
      {"Frontage {r/0.8}", 0.8, "25.000"}, {"Store {r/1.25}", 1.25, "-20.000"},
  };
  TKelvo kelvo;
  kelvo.NewFromTemplate(QString());
  PDataSet* t = kelvo.TenantTable();
  t->Insert();
  TKelvo::SetFieldString(t->FieldByName("Name"), "Zoned Shop");
  // Row 0 is the plain zone at the full rate of 500; it has no expression and so gets no
  // adjustment.
  TKelvo::SetFieldString(t->IndexedFieldByName("Description", 0), "Zone A");
  t->IndexedFieldByName("Area", 0)->SetAsFloat(50);
  t->IndexedFieldByName("Rate", 0)->SetAsFloat(500);
  int row = 1;
  for (const Zone& z : zones) {
    TKelvo::SetFieldString(t->IndexedFieldByName("Description", row), z.description);
    t->IndexedFieldByName("Area", row)->SetAsFloat(40);
    // The stored rate is already divided, so {r/4} goes in with 500 / 4 = 125.
    t->IndexedFieldByName("Rate", row)->SetAsFloat(500 / z.divisor);
    ++row;
  }
  t->Post();
  PiscesLog log;
  const QByteArray file = Write(log, kelvo, 1, [](int) {});
  ExpectValid(file);
  QString error;
  const auto doc = XmlDocument::Parse(Bytes(file), &error);
  ASSERT_TRUE(doc) << error.toStdString();
  const XmlElement unit = doc->Root().Child("Property").Child("Job").Child("Unit");
  const std::vector<XmlElement> adjustments = unit.Children("AreaAdjustment");
  // Six adjustments for seven areas, as Zone A has none. The size is asserted because the loop
  // below uses the same index for both lists.
  ASSERT_EQ(adjustments.size(), std::size(zones));
  for (size_t i = 0; i < adjustments.size(); ++i) {
    // Areas count from 1 and Zone A is the first, so the zone at i = 0 is area 2.
    EXPECT_EQ(adjustments[i].Attr("AreaIndices"), QString::number(i + 2));
    EXPECT_EQ(adjustments[i].Attr("Adjustment"), zones[i].written) << zones[i].description;
  }

  // The written areas and adjustments in a 1.5 unit, read back.
  QByteArray unit15 = "<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\"/></Job>";
  // The area's ERV is not copied over, so the ERV compared at the end cannot simply have been read
  // from this text.
  for (const XmlElement& a : unit.Children("Area"))
    unit15 += QStringLiteral("<Area Index=\"%1\" Nominal=\"%2\" RateOrPercentage=\"%3\">%4</Area>")
                  .arg(a.Attr("Index"), a.Attr("Nominal"), a.Attr("RateOrPercentage"), a.NodeText())
                  .toUtf8();
  for (const XmlElement& a : adjustments)
    unit15 += QStringLiteral("<AreaAdjustment AreaIndices=\"%1\" Adjustment=\"%2\"/>")
                  .arg(a.Attr("AreaIndices"), a.Attr("Adjustment"))
                  .toUtf8();
  // The Unit was left open above so that areas and adjustments could be appended; its end tag is
  // added here. The bare P is the property's text.
  const QByteArray file15 =
      "<Pisces Version=\"1.5\"><Property>P<Job Date=\"01/01/2010\">" + unit15 + "</Unit></Job></Property></Pisces>";
  PiscesLog readLog;
  Pisces15Reader reader(readLog, {QString(), 3});
  ASSERT_EQ(reader.Load(Bytes(file15)), PiscesReader::LoadResult::kLoaded);
  TKelvo back;
  ASSERT_TRUE(reader.ReadProperty(0, back)) << readLog.Messages().join('\n').toStdString();
  PDataSet* b = back.TenantTable();
  b->First();
  for (size_t i = 0; i < std::size(zones); ++i) {
    SCOPED_TRACE(zones[i].description);
    const int n = static_cast<int>(i) + 1;  // 0-based row of the zone
    // by hand: zone-A rate 500 over the zone's divisor
    EXPECT_NEAR(b->IndexedFieldByName("Rate", n)->AsFloat(), 500 / zones[i].divisor, 1e-9);
    // An area of 40 at the zone's rate: {r/2} gives 40 * 250 = 10000, {r/0.8} gives 40 * 625 =
    // 25000.
    EXPECT_NEAR(b->IndexedFieldByName("ERV", n)->AsFloat(), 40 * 500 / zones[i].divisor, 1e-8);
  }
}

// A record of `t` with its fields given as the texts a user types.
void AddRecord(PDataSet* t, const std::vector<std::pair<const char*, const char*>>& fields) {
  t->Insert();
  for (const auto& [name, value] : fields) {
    PField* f = t->FieldByName(name);
    // A misspelt field name ends this function before Post, but the calling test goes on, so the
    // first failure reported is the one to look at.
    ASSERT_NE(f, nullptr) << name;
    f->SetAsString(value);
  }
  t->Post();
}

// What PISCES 1.6.1 has no place for is named in the notes, tenant by
// tenant: the rent steps after the current rent, Void, the address
// (Remarks), the floors, a split between capitalisation types, the parts
// of the activity code and the currency beyond three characters, and the
// figures of the valuation's options. A tenant holding none of them is not
// named; nor is a step to the ERV at the lease expiry, which a reader
// rebuilds from the expiry date and the ERV written.
TEST(PiscesWriter, ValuesTheFileHasNoPlaceForAreNamed) {
  TKelvo kelvo;
  kelvo.NewFromTemplate(QString());
  PDataSet* p = kelvo.PropertyTable();
  p->First();
  p->Edit();
  p->FieldByName("Name")->SetAsString("Harbour House");
  p->FieldByName("ValuationDate")->SetAsString("01/01/2026");
  p->FieldByName("Currency")->SetAsString("EURO");
  p->FieldByName("SingleYield")->SetAsString("6.5");
  p->FieldByName("SalePrice")->SetAsString("1200000");
  p->Post();
  // The tenants below refer to these types by name in ActionName1 and ActionName2.
  for (const char* type : {"Retail", "Office"})
    AddRecord(kelvo.CaptypeTable(), {{"Name", type}, {"CurrentRate", "6"}, {"ReversionaryRate", "6"}});
  // Holds each kind of value that is named per tenant. Amount1 is the current rent, so the steps
  // reported start at 2.
  AddRecord(kelvo.TenantTable(),
            {{"Name", "Harbour Books Ltd"}, {"CurrentRent", "120000"}, {"TotERV", "127500"}, {"Gearing", "100"},
             {"Frequency", "5"}, {"RentReviewDate", "24/06/2027"}, {"LeaseExpiryDate", "23/06/2042"},
             {"Amount1", "current"}, {"Date2", "rrd"}, {"Amount2", "127,500"}, {"Date3", "24/06/2032"},
             {"Amount3", "140,000"}, {"Date4", "24/06/2037"}, {"Amount4", "150,000"}, {"Void", "1"},
             {"Remarks", "Unit 1, Ground Floor"}, {"ActivityCode", "RETAIL"}, {"Floor1", "Ground"},
             {"Description1", "Shop"}, {"Area1", "100"}, {"Rate1", "1275"}, {"ERV1", "127500"},
             {"ActionName1", "Retail"}, {"ActionPerc1", "60"}, {"ActionName2", "Office"}, {"ActionPerc2", "40"}});
  // Has a single later step, which brings out the singular wording "rent step 2 ... is", and its
  // 100 per cent in one type is no split.
  AddRecord(kelvo.TenantTable(), {{"Name", "Quay Kiosk"}, {"CurrentRent", "20000"}, {"TotERV", "20000"},
                                  {"Gearing", "100"}, {"Frequency", "5"}, {"LeaseExpiryDate", "31/12/2035"},
                                  {"Amount1", "current"}, {"Date2", "01/01/2030"}, {"Amount2", "25,000"},
                                  {"ActionName1", "Retail"}, {"ActionPerc1", "100"}});
  // Its only later step goes to the ERV at the expiry ("led") and its area has no floor, so no
  // note may mention this tenant.
  AddRecord(kelvo.TenantTable(), {{"Name", "Plain Tenant"}, {"CurrentRent", "10000"}, {"TotERV", "10000"},
                                  {"Gearing", "100"}, {"Frequency", "5"}, {"LeaseExpiryDate", "31/12/2035"},
                                  {"Amount1", "current"}, {"Date2", "led"}, {"Amount2", "ERV"},
                                  {"Description1", "Office"}, {"Area1", "50"},
                                  {"ActionName1", "Retail"}, {"ActionPerc1", "100"}});

  PiscesLog log;
  const QByteArray file = Write(log, kelvo, 1, [](int) {});
  ExpectValid(file);  // nothing new in the file
  QStringList named;
  // Keeps the notes on this property in the order logged and passes over other messages. The list
  // is compared as a whole, so an extra note, a missing one or a changed order fails.
  for (const QString& m : log.Messages())
    if (m.startsWith("Property 'Harbour House'")) named << m;
  const QString books = "Property 'Harbour House', tenant 'Harbour Books Ltd': ";
  // Rent steps are quoted as entered: "rrd" stays as it is and is not turned into the review date
  // 24/06/2027.
  EXPECT_EQ(named, (QStringList{
                       "Property 'Harbour House': Currency \"EURO\" is written as \"EUR\".",
                       "Property 'Harbour House': the valuation options SingleYield 6.5, SalePrice 1200000 are not "
                       "written.",
                       books + "rent steps 2-4 (127,500 from rrd, 140,000 from 24/06/2032, 150,000 from 24/06/2037) "
                               "are not written.",
                       books + "Void (ticked) is not written.",
                       books + "the address (Remarks) \"Unit 1, Ground Floor\" is not written.",
                       books + "ActivityCode \"RETAIL\" is written as \"RET\".",
                       books + "the floors of the areas (area 1 Ground) are not written.",
                       books + "the split between capitalisation types (Retail 60%, Office 40%) is not written: "
                               "the unit is written under \"Retail\" alone.",
                       "Property 'Harbour House', tenant 'Quay Kiosk': rent step 2 (25,000 from 01/01/2030) is not "
                       "written.",
                   }))
      << named.join('\n').toStdString();
}

// An input that is not a finite number is refused naming its record and
// field, also when the figures written before the records depend on it.
TEST(PiscesWriter, AnInputThatIsNotFiniteIsNamed) {
  struct Case {
    const char* table;
    const char* field;
    const char* expected;
  } cases[] = {
      {"Tenant", "CurrentRent", "Tenant 'Acme Stores', field CurrentRent: the value is not a finite number."},
      {"Tenant", "TotERV", "Tenant 'Acme Stores', field TotERV: the value is not a finite number."},
      {"Cost", "Amount", "Cost 'Roof repairs', field Amount: the value is not a finite number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Each case reads the fixture afresh, so the infinity stored by one case is not there in the
    // next.
    PiscesLog readLog;
    Pisces15Reader reader(readLog, {QString(), 3});
    const QByteArray source = Fixture("harbour_house_15.pie");
    ASSERT_EQ(reader.Load(Bytes(source)), PiscesReader::LoadResult::kLoaded);
    TKelvo kelvo;
    ASSERT_TRUE(reader.ReadProperty(1, kelvo));
    PDataSet* t = QLatin1String(c.table) == QLatin1String("Tenant") ? kelvo.TenantTable() : kelvo.CostTable();
    t->First();
    // Only the Cost case moves on from the first record; the Tenant cases use the first one, Acme
    // Stores. Eof is tested before the name is read, so the search stops at the end of the table.
    while (QLatin1String(c.table) == QLatin1String("Cost") && !t->Eof() &&
           TKelvo::FieldAsString(t->FieldByName("Name")) != "Roof repairs")
      t->Next();
    // Fails if the named cost is not in the fixture, before a record is edited that the expected
    // message does not name.
    ASSERT_FALSE(t->Eof());
    t->Edit();
    t->FieldByName(c.field)->SetAsFloat(std::numeric_limits<double>::infinity());
    t->Post();
    // The steps are spelt out instead of calling Write, so that the refusal can be pinned to
    // WriteProperty.
    PiscesLog log;
    Pisces16Writer writer(log, kelvo, Options());
    writer.BeginDocument();
    kelvo.Calculate();  // the figures now follow the input
    kelvo.CalculateDCF();
    // Both calculations stay outside the try: an exception from them would fail the test and not
    // pass for the writer's refusal.
    try {
      writer.WriteProperty();
      // Reached only if the writer accepts the infinite value.
      ADD_FAILURE() << "written";
    } catch (const EConvertError& e) {
      // The whole text is compared, so the message has to give the table, the record's name and
      // the field. An exception of an unrelated type is not caught here and fails the test.
      EXPECT_STREQ(e.what(), c.expected);
    }
  }
}

}  // namespace
}  // namespace pisces
