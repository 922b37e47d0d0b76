// What the record editors refuse, the PISCES reader refuses, by the same
// ranges (FigureRanges.h, DateText.h); and every refusal of a property read
// names its place: the property, the unit and its tenant, the element and
// attribute, and the line of the file. Files hand-written after the
// exchange's elements: a 1.5 file of one property (each case replaces one
// attribute) and a 1.4 file with a Group whose figures sit at the ends of
// the ranges.

#include <gtest/gtest.h>

#include "Kelvo.h"
#include "Pisces15Reader.h"
#include "PiscesValidator.h"
#include "PiscesTestFiles.h"

namespace pisces::limits_test {  // its own names beside the other tests' of the unity batch
namespace {

// Amounts, rates and percentages are compared as doubles; dates and whole counts go through
// Integer below.
double Number(PDataSet* t, const char* field) { return t->FieldByName(field)->AsFloat(); }
// Numbers a repeated field from 1, as the rows are counted in the expectations, while
// IndexedFieldByName counts from 0: Number(t, "Area", 30) asks for index 29. An n of 0 would ask
// for index -1.
double Number(PDataSet* t, const char* base, int n) { return t->IndexedFieldByName(base, n - 1)->AsFloat(); }
// Dates come back as one whole number, year x 10000 + month x 100 + day: 31/12/9999 is 99991231
// and 01/01/0100 is 1000101, seven digits because the year has only three.
int Integer(PDataSet* t, const char* field) { return t->FieldByName(field)->AsInteger(); }

// The place as a refusal words it, the property's number and then its quoted name. kUnit is built
// from this constant, so it has to stay defined below it: constants of one source file are
// initialised in the order they are written.
const QString kProperty = QStringLiteral("property QM-7 \"Quay Mills\"");
const QString kUnit = kProperty + QStringLiteral(", unit 1 (tenant \"Acme Stores\")");
// Both ends belong to the range: 999999999999.99 is refused below, while 999,999,999,999 itself is
// read in the test of the ranges' ends.
const QString kAmounts = QStringLiteral("outside the range -999,999,999,999 to 999,999,999,999");
// The ends are allowed here too: 1000.001 and -1001 are refused, 1000 and -1000 are read.
const QString kPercent = QStringLiteral("outside the range -1,000% to 1,000%");

// The control for the cases that follow. They each change one text of this same fixture, so a
// refusal there can be put down to the change only as long as the unchanged file reads.
TEST(PiscesLimits, TheFileAsWrittenReads) {
  Read r(Fixture("quay_mills_15.pie"));
  ASSERT_EQ(r.loaded, PiscesReader::LoadResult::kLoaded);
  // The checksum is compared only on this call, and a mismatch is reported as an error in the log,
  // not as a return value, hence the count on the next line.
  r.reader.CheckChecksum();
  EXPECT_EQ(r.log.ErrorCount(), 0) << r.log.Messages().join('\n').toStdString();
  EXPECT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << r.log.Messages().join('\n').toStdString();
}

// One attribute at a time made into a value the editors refuse (or a
// conversion the read cannot go on without): the read stops, and its note
// gives the check's own words first, then the place. Lines by hand from
// the fixture.
TEST(PiscesLimits, ValuesTheEditorsRefuseAreRefusedNamingTheirPlace) {
  const QString cost6 = QStringLiteral("<PurchasersCost Basis=\"P\" Amount=\"4\">Stamp duty</PurchasersCost>");
  struct Case {
    const char* what;
    // Must occur exactly once in the fixture. Where an attribute alone would match twice, the text
    // runs on into its neighbour: ReviewFrequency="0/0/5" is followed by ReviewPercentage in the
    // tenant's Interest and by HeadRent in the head lease.
    QString from;  // in the fixture
    // May be empty, which takes the attribute away altogether. No replacement holds a line break,
    // so the line numbers in the notes stay those of the untouched fixture.
    QString to;
    // The complete last message, compared for equality: the check's words, a colon, the place and
    // the closing full stop.
    QString note;
  } const cases[] = {
      {"rent beyond the amounts", "CurrentRent=\"25000\"", "CurrentRent=\"999999999999.99\"",
       "'999999999999.99' is " + kAmounts + ": " + kUnit + ", Interest.CurrentRent, line 12."},
      {"ERV beyond the amounts", "RoundedERV=\"30000\"", "RoundedERV=\"-1000000000000\"",
       "'-1000000000000' is " + kAmounts + ": " + kUnit + ", Unit.RoundedERV, line 10."},
      {"gearing beyond 1,000%", "ReviewPercentage=\"100\"", "ReviewPercentage=\"1000.001\"",
       "'1000.001' is " + kPercent + ": " + kUnit + ", Interest.ReviewPercentage, line 12."},
      {"review every 100 years", "ReviewFrequency=\"0/0/5\" ReviewPercentage", "ReviewFrequency=\"0/0/100\" ReviewPercentage",
       "'0/0/100' gives 100 years, which is outside the range 0 to 99: " + kUnit +
           ", Interest.ReviewFrequency, line 12."},
      {"head lease reviewed every 1,000 years", "ReviewFrequency=\"0/0/5\" HeadRent", "ReviewFrequency=\"1000\" HeadRent",
       "'1000' gives 1000 years, which is outside the range 0 to 999: " + kProperty +
           ", TenureInterest.ReviewFrequency, line 9."},
      {"head rent percentage beyond 1,000%", "HeadRentPercentage=\"10\"", "HeadRentPercentage=\"-1001\"",
       "'-1001' is " + kPercent + ": " + kProperty + ", TenureInterest.HeadRentPercentage, line 9."},
      {"no 31 February", "<Job Date=\"24/06/2024\">", "<Job Date=\"31/02/2024\">",
       "'31/02/2024' is not a valid date: " + kProperty + ", Job.Date, line 8."},
      {"a year a date field cannot hold", "<Job Date=\"24/06/2024\">", "<Job Date=\"24/06/0099\">",
       "'24/06/0099' is not a valid date (a date before the year 100 cannot be stored): " + kProperty +
           ", Job.Date, line 8."},
      {"a Job without a Date", "<Job Date=\"24/06/2024\">", "<Job>",
       "'' is not a valid date: " + kProperty + ", Job.Date, line 8."},
      {"a date field before the year 100", "StartDate=\"01/06/2024\"", "StartDate=\"01/06/0099\"",
       "'01/06/0099' is not a valid date (a date before the year 100 cannot be stored): " + kProperty +
           ", CapitalAdjustment.StartDate, line 6."},
      {"a boolean that is none", "UpwardsOnly=\"true\"", "UpwardsOnly=\"perhaps\"",
       "'perhaps' is not a valid boolean value: " + kUnit + ", Interest.UpwardsOnly, line 12."},
      {"a Break without Active", "Active=\"yes\" ", "",
       "Unable to convert the string \"\" to a boolean: " + kUnit + ", Break.Active, line 13."},
      {"a 31st area", "<Area Index=\"2\"", "<Area Index=\"31\"",
       "Area index 31 out of range: a tenant holds 30 areas, the unit's lowest area index (1) going to the first: " +
           kUnit + ", Area.Index, line 20."},
      {"a floor for area index 0", "<Area Index=\"1\"", "<Area Index=\"0\"",
       "The floor of area index 0 has no row: a tenant's floors are numbered 1 to 30 by the area's own index: " +
           kUnit + ", Area.FloorIndex, line 19."},
      {"an area beyond the amounts", "Nominal=\"50\"", "Nominal=\"1000000000000\"",
       "'1000000000000' is " + kAmounts + ": " + kUnit + ", Area.Nominal, line 19."},
      {"an area's ERV beyond the amounts", "Nominal=\"50\" RateOrPercentage=\"400\" ERV=\"20000\"",
       "Nominal=\"1000000\" RateOrPercentage=\"1000000\" ERV=\"-\"",
       "Nominal times RateOrPercentage (the area's ERV) is " + kAmounts + ": " + kUnit + ", Area, line 19."},
      {"six purchaser's costs", cost6, cost6.repeated(6),
       "6 purchaser's costs: a valuation holds 5 at most: " + kProperty + ", PurchasersCost, line 28."},
      {"a cap rate beyond 1,000%", "Initial=\"6.5\"", "Initial=\"1001\"",
       "'1001' is " + kPercent + ": " + kProperty + ", CapRates.Initial, line 25."},
      {"an excess rate beyond 1,000%", "Rate=\"8\"", "Rate=\"-2000\"",
       "'-2000' is " + kPercent + ": " + kProperty + ", OverRentedCapRates.Rate, line 26."},
      {"a growth rate beyond 1,000%", "Rate=\"2.5\"", "Rate=\"5000\"",
       "'5000' is " + kPercent + ": " + kUnit + ", GrowthRate.Rate, line 16."},
      {"growth for a unit that is not there", "Category=\"1\"", "Category=\"7\"",
       "Unit 7 not found: " + kUnit + ", GrowthProfile.Category, line 16."},
      {"a DCF of 101 years", "AnalysisPeriod=\"0/6/10\"", "AnalysisPeriod=\"0/0/101\"",
       "'0/0/101' gives 101 years, which is outside the range 0 to 100: " + kProperty +
           ", DCFValuationMethod.AnalysisPeriod, line 30."},
      {"a DCF of 12 months beside its years", "AnalysisPeriod=\"0/6/10\"", "AnalysisPeriod=\"0/12/10\"",
       "'0/12/10' gives 12 months, which is outside the range 0 to 11: " + kProperty +
           ", DCFValuationMethod.AnalysisPeriod, line 30."},
      {"a price beyond the amounts", "AssumedPurchasePrice=\"1250000\"", "AssumedPurchasePrice=\"1,000,000,000,000\"",
       "'1,000,000,000,000' is " + kAmounts + ": " + kProperty + ", DCFValuationMethod.AssumedPurchasePrice, line 30."},
      {"a discount rate beyond 1,000%", "DiscountRate=\"8.5\"", "DiscountRate=\"1500\"",
       "'1500' is " + kPercent + ": " + kProperty + ", DCFValuationMethod.DiscountRate, line 30."},
      {"a sinking fund rate beyond 1,000%", "DualRate=\"3\"", "DualRate=\"3000\"",
       "'3000' is " + kPercent + ": " + kProperty + ", SinkingFund.DualRate, line 27."},
      {"a purchaser's cost beyond the amounts", "Amount=\"4\"", "Amount=\"-1000000000000\"",
       "'-1000000000000' is " + kAmounts + ": " + kProperty + ", PurchasersCost.Amount, line 28."},
      {"a capital adjustment beyond the amounts", "Amount=\"-2000\"", "Amount=\"-2000000000000\"",
       "'-2000000000000' is " + kAmounts + ": " + kProperty + ", CapitalAdjustment.Amount, line 6."},
      {"an annual percentage beyond 1,000%", "Amount=\"500\"", "Amount=\"5000\"",
       "'5000' is " + kPercent + " (the amount of an annual percentage, Basis 3): " + kUnit +
           ", RevenueAdjustment.Amount, line 22."},
      {"a void period that is no period", "EndVoidPeriod=\"0/3/0\"", "EndVoidPeriod=\"0/x/0\"",
       "'x' is not a valid integer value: " + kUnit + ", Interest.EndVoidPeriod, line 12."},
      {"a unit index beyond 32 bits", "<Unit Index=\"1\"", "<Unit Index=\"99999999999\"",
       "'99999999999' is not a valid integer value: " + kProperty +
           ", unit 99999999999 (tenant \"Acme Stores\"), Unit.Index, line 10."},
  };
  const QByteArray fixture = Fixture("quay_mills_15.pie");
  for (const Case& c : cases) {
    // A fresh copy for each case; otherwise the damage of one case would still be there in the
    // next, and the first bad value met would hide the one meant.
    QByteArray file = fixture;
    // replace() changes every match. With none the file would stay whole and read, with two a
    // second element would be damaged and might be the one named. A failed ASSERT ends the test,
    // so the remaining cases are not run.
    ASSERT_EQ(file.count(c.from.toUtf8()), 1) << c.what;
    file.replace(c.from.toUtf8(), c.to.toUtf8());
    Read r(file);
    // The damaged file is still well-formed XML, so loading succeeds; the value is only refused
    // when the property is read.
    ASSERT_EQ(r.loaded, PiscesReader::LoadResult::kLoaded) << c.what;
    EXPECT_FALSE(r.reader.ReadProperty(0, r.kelvo)) << c.what;
    // value() gives an empty string for an index outside the list, so a read that left no message
    // shows up as a failed comparison and does not index an empty list.
    EXPECT_EQ(r.log.Messages().value(r.log.Messages().size() - 1).toStdString(), c.note.toStdString()) << c.what;
  }
}

// Past line 65,535 (a file of many properties) the line is named exactly,
// for an element with text after its start tag and for an empty one.
TEST(PiscesLimits, LinesPast65535AreNamedExactly) {
  const QByteArray fixture = Fixture("quay_mills_15.pie");
  struct Case {
    const char* from;
    const char* to;
    // Only the end of the message is compared, since the case is about the line number; the full
    // wording is covered by the test above.
    QString place;
  } const cases[] = {
      {"UpwardsOnly=\"true\"", "UpwardsOnly=\"perhaps\"", "Interest.UpwardsOnly, line 70012."},
      {"<Break Active=\"yes\"", "<Break Active=\"x\"", "Break.Active, line 70013."},
  };
  for (const Case& c : cases) {
    QByteArray file = fixture;
    // The 70,000 line breaks go straight after the root's start tag, so every element below moves
    // down by that many lines: Interest from 12 to 70012, Break from 13 to 70013. A 16-bit line
    // count would give 70012 - 65536 = 4476 instead.
    file.replace("<Pisces Version=\"1.5\">", "<Pisces Version=\"1.5\">" + QByteArray(70000, '\n'));
    file.replace(c.from, c.to);
    Read r(file);
    // This also catches a replacement that found nothing, as the property would then be read.
    EXPECT_FALSE(r.reader.ReadProperty(0, r.kelvo));
    EXPECT_TRUE(r.log.Messages().last().endsWith(c.place)) << r.log.Messages().last().toStdString();
  }
}

// Every figure at the end of the range its editor takes is read as written,
// from a Group of a 1.4 file; the editors would take each of them too.
TEST(PiscesLimits, FiguresAtTheEndsOfTheEditorsRangesAreReadAsWritten) {
  Read r(Fixture("edge_group_14.pie"));
  ASSERT_EQ(r.loaded, PiscesReader::LoadResult::kLoaded);
  r.reader.CheckChecksum();
  EXPECT_EQ(r.log.ErrorCount(), 0) << r.log.Messages().join('\n').toStdString();
  // The position in this list is the index ReadProperty takes: 0 is Edge House, 1 is Plain House.
  ASSERT_EQ(r.reader.PropertyNames(), (QStringList{"Edge House", "Plain House"}));
  // An ASSERT, because the field checks below mean nothing if the read stopped part way.
  ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << r.log.Messages().join('\n').toStdString();
  PDataSet* p = r.kelvo.PropertyTable();
  p->First();
  EXPECT_EQ(Integer(p, "ValuationDate"), 99991231);
  EXPECT_DOUBLE_EQ(Number(p, "SingleYield"), 1000);
  EXPECT_DOUBLE_EQ(Number(p, "SinkingFund"), -1000);
  EXPECT_DOUBLE_EQ(Number(p, "TaxRate"), 1000);
  EXPECT_DOUBLE_EQ(Number(p, "PurchAmount", 1), 999999999999.0);  // |-999,999,999,999|
  // Five purchaser's costs are the most a valuation holds, so rows 1 and 5 are the first and last
  // there are.
  EXPECT_DOUBLE_EQ(Number(p, "PurchAmount", 5), 999999999999.0);
  // Years and months are each held to their own range, so 100 years with 11 months is accepted
  // although it is longer than 100 years.
  EXPECT_EQ(Integer(p, "DCFYears"), 100);
  EXPECT_EQ(Integer(p, "DCFMonths"), 11);
  EXPECT_DOUBLE_EQ(Number(p, "DiscountRate"), -1000);
  EXPECT_DOUBLE_EQ(Number(p, "PurchasePrice"), 999999999999.0);
  PDataSet* l = r.kelvo.LeaseTable();
  l->First();
  // 01/01/0100, the earliest date a date field holds: 100 x 10000 + 101. The cases above show the
  // year 0099 refused.
  EXPECT_EQ(Integer(l, "StartDate"), 1000101);
  EXPECT_EQ(Integer(l, "ExpiryDate"), 99991231);
  // A head lease may be reviewed every 0 to 999 years, a tenant only every 0 to 99, as its own
  // Frequency below shows.
  EXPECT_EQ(Integer(l, "Frequency"), 999);
  EXPECT_DOUBLE_EQ(Number(l, "FixedRate"), -1000);
  EXPECT_DOUBLE_EQ(Number(l, "BasicHeadRent"), 999999999999.0);
  EXPECT_DOUBLE_EQ(Number(l, "Allowance"), -999999999999.0);
  PDataSet* t = r.kelvo.TenantTable();
  t->First();
  EXPECT_DOUBLE_EQ(Number(t, "CurrentRent"), 999999999999.0);
  EXPECT_DOUBLE_EQ(Number(t, "TotERV"), -999999999999.0);
  EXPECT_EQ(Integer(t, "Frequency"), 99);
  EXPECT_DOUBLE_EQ(Number(t, "Gearing"), 1000);
  EXPECT_DOUBLE_EQ(Number(t, "GrowthRate"), -1000);
  EXPECT_EQ(Integer(t, "LeaseStartDate"), 1000101);
  EXPECT_EQ(Integer(t, "LeaseExpiryDate"), 99991231);
  // Areas indexed 1 and 30: rows 1 and 30; 999,999,999,999 x 1 by hand.
  EXPECT_DOUBLE_EQ(Number(t, "Area", 1), 999999999999.0);
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 1), 999999999999.0);
  // Row 30 is the last a tenant has; with 1 as the unit's lowest index, an area indexed 31 is
  // refused.
  EXPECT_DOUBLE_EQ(Number(t, "Area", 30), -999999999999.0);
  EXPECT_DOUBLE_EQ(Number(t, "Rate", 30), -1);
  // Both factors are negative: -999,999,999,999 x -1 = 999,999,999,999, so the product sits at the
  // upper end. The product is checked as well as its factors: 1,000,000 x 1,000,000 is refused in
  // the cases above.
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 30), 999999999999.0);
  // The second property is read into the same valuation, replacing the first, so the first record
  // is now Plain House. Its date is the earliest allowed, where Edge House had the latest.
  ASSERT_TRUE(r.reader.ReadProperty(1, r.kelvo)) << r.log.Messages().join('\n').toStdString();
  r.kelvo.PropertyTable()->First();
  EXPECT_EQ(Integer(r.kelvo.PropertyTable(), "ValuationDate"), 1000101);
}

// A valuation of figures the editors take can still give figures beyond any
// the program shows: Quay Mills valued on 31/12/9999, a date the date box
// takes, grows its rents for eight thousand years. The calculation says
// so, naming the figures, and never their digits.
TEST(PiscesLimits, FiguresBeyondThoseShownAreNamedWhereTheValuationIsValued) {
  QByteArray file = Fixture("quay_mills_15.pie");
  // The control: the same steps on the untouched file must find no problem, so that the one found
  // further down comes from the date alone.
  Read asWritten(file);
  ASSERT_TRUE(asWritten.reader.ReadProperty(0, asWritten.kelvo));
  asWritten.kelvo.Calculate();
  asWritten.kelvo.RequireDCF();
  // An empty string means that every figure can be shown. RequireShownFigures makes the same check
  // but throws.
  EXPECT_EQ(asWritten.kelvo.ShownFiguresProblem(true), QString());
  EXPECT_NO_THROW(asWritten.kelvo.RequireShownFigures(true));

  file.replace("<Job Date=\"24/06/2024\">", "<Job Date=\"31/12/9999\">");
  Read r(file);
  // The read has to succeed, since 31/12/9999 lies within the range of dates. The trouble arises
  // only in the calculation, 7975 years after the fixture's 2024.
  ASSERT_TRUE(r.reader.ReadProperty(0, r.kelvo)) << r.log.Messages().join('\n').toStdString();
  r.kelvo.Calculate();
  r.kelvo.RequireDCF();
  const QString problem = r.kelvo.ShownFiguresProblem(true);
  // The whole text is compared, so the order in which the figures are named is fixed too. The
  // limit has fifteen digits, a thousand times the twelve-digit bound on amounts read from a file.
  EXPECT_EQ(problem.toStdString(),
            "the valuation gives figures beyond the largest the program shows, 999,999,999,999,999 either way, in "
            "the gross value, the net value, the total rents and incomes, the purchase costs and the incomes: its "
            "dates, rents, rates or growth lead to figures no report can print");
  EXPECT_THROW(r.kelvo.RequireShownFigures(true), EFiguresNotShown);
}

// Entities that expand past the parser's bound are said to, not called a
// loop; a true loop is.
TEST(PiscesLimits, EntityRefusalsSayWhatTheEntitiesDo) {
  // a0 is ten characters and each later entity is ten of the one before, so a12 would come to 10 x
  // 10^12 = 10^13 characters. The test can only finish if the parser stops long before that.
  QByteArray bomb = "<!DOCTYPE Pisces [<!ENTITY a0 \"aaaaaaaaaa\">";
  // Each entity refers only to the one numbered below it, so the chain ends at a0 and is no loop,
  // however large it grows.
  for (int i = 1; i <= 12; ++i)
    bomb += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">")
                .arg(i)
                .arg(i - 1)
                .toUtf8();
  bomb += "]>\n<Pisces Version=\"1.5\"><Property>&a12;</Property></Pisces>";
  const QByteArray loop =
      "<!DOCTYPE Pisces [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>\n"
      "<Pisces Version=\"1.5\"><Property>&a;</Property></Pisces>";
  struct Case {
    const char* what;
    QByteArray file;
    QString error;
  } const cases[] = {
      {"a bomb", bomb, "The document expands entities past the limit (line 2)"},
      {"a loop", loop, "The document's entities refer to one another in a loop (line 2)"},
  };
  for (const Case& c : cases) {
    Read r(c.file);
    EXPECT_EQ(r.loaded, PiscesReader::LoadResult::kMalformed) << c.what;
    // The list must hold this one message and nothing else.
    EXPECT_EQ(r.log.Messages(), QStringList{c.error}) << c.what;
    // The validation pass that comes first words it alike.
    QStringList errors;
    PiscesValidator validator;
    // Collects the validator's messages by reference; errors is declared before the validator, so
    // it outlives the callback.
    validator.onError = [&errors](const QString& text) { errors << text; };
    QString version;
    EXPECT_FALSE(validator.Validate(Bytes(c.file), &version)) << c.what;
    // Also guards errors[0] on the next line, which needs at least one entry.
    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();  // told once, not at every reference
    EXPECT_TRUE(errors[0].startsWith("Fatal error: " + c.error.left(c.error.indexOf(" (line")) + " at line "))
        << errors.join('\n').toStdString();
  }
}

}  // namespace
}  // namespace pisces::limits_test
