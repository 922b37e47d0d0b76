// Damaged figures of a PISCES file: a figure its field cannot hold, or
// beyond the range its editor takes, is refused naming the unit and the
// attribute, never wrapped; a figure the
// reader takes leniently ("1e999" as 1999, an impossible date as none) is
// kept as before and named in the warnings. Stored values worked out by hand.

#include <gtest/gtest.h>

#include <QFile>

#include "Kelvo.h"
#include "PiscesTestFiles.h"
#include "Pisces15Reader.h"

namespace pisces {
namespace {

// A one-property file ("P", valued 01/01/2010): `unit` goes in the job's
// units, `job` after them, `property` after the job.
QByteArray DamagedFile(const QByteArray& unit, const QByteArray& job = "", const QByteArray& property = "") {
  return "<Pisces Version=\"1.5\"><Property>P<Job Date=\"01/01/2010\">" + unit + job + "</Job>" + property +
         "</Property></Pisces>";
}

// Unit 1 whose interest carries `attributes` (UpwardsOnly given) and
// `children`.
QByteArray UnitWith(const QByteArray& attributes, const QByteArray& children = "", const QByteArray& areas = "") {
  return "<Unit Index=\"1\"><Job><Interest UpwardsOnly=\"1\" " + attributes + ">" + children + "</Interest></Job>" +
         areas + "</Unit>";
}

struct FigureRead {
  PiscesLog log;
  Pisces15Reader reader{log, {QString(), 3}};
  TKelvo kelvo;
  bool read = false;
  explicit FigureRead(const QByteArray& bytes) {
    TKelvo::SetDateSeparator('/');
    EXPECT_EQ(reader.Load(Bytes(bytes)), PiscesReader::LoadResult::kLoaded);
    read = reader.ReadProperty(0, kelvo);
  }
};

PDataSet* TableOf(TKelvo& k, char table) {
  switch (table) {
    case 'P': return k.PropertyTable();
    case 'T': return k.TenantTable();
    case 'L': return k.LeaseTable();
    default: return k.CostTable();
  }
}

// 10^200: read as written, and its square is beyond any double.
const QByteArray kHuge = "1" + QByteArray(200, '0');
const QString kUnit = QStringLiteral("In property \"P\", unit 1, ");
const QString kProperty = QStringLiteral("In property \"P\", ");
// Where a refused read stops: the file is one line.
QString At(const char* what) { return QStringLiteral(": property \"P\", %1, line 1.").arg(QLatin1String(what)); }

TEST(PiscesDamagedFigures, LenientReadsAreKeptAndNamedAndFiguresBeyondTheirFieldsAreRefused) {
  struct Case {
    const char* name;
    QByteArray file;
    char table;         // 'P'roperty, 'T'enant, 'L'ease, 'C'ost: the first record
    const char* field;  // empty: the read is refused
    double stored;
    QString message;    // the warning, or the note of a refused read; empty: none
  } cases[] = {
      // Whole numbers within their editors' ranges (a tenant's review every
      // 0 to 99 years, a head lease's 0 to 999, a DCF of 100 years and 11
      // months at most), far within their 16-bit fields.
      {"16-bit review frequency", DamagedFile(UnitWith("ReviewFrequency=\"9999/9999/99999\"")), 'T', "", 0,
       "'9999/9999/99999' gives 99999 years, which is outside the range 0 to 99" +
           At("unit 1, Interest.ReviewFrequency")},
      {"review frequency at the limit", DamagedFile(UnitWith("ReviewFrequency=\"0/0/99\"")), 'T', "Frequency",
       99, ""},
      {"review frequency just over", DamagedFile(UnitWith("ReviewFrequency=\"100\"")), 'T', "", 0,
       "'100' gives 100 years, which is outside the range 0 to 99" + At("unit 1, Interest.ReviewFrequency")},
      {"head lease frequency",
       DamagedFile("", "<TenureInterest Type=\"2\" ReviewFrequency=\"0/0/70000\"/>"), 'L', "", 0,
       "'0/0/70000' gives 70000 years, which is outside the range 0 to 999" + At("TenureInterest.ReviewFrequency")},
      {"analysis period years", DamagedFile("", "<DCFValuationMethod AnalysisPeriod=\"0/0/40000\"/>"), 'P', "", 0,
       "'0/0/40000' gives 40000 years, which is outside the range 0 to 100" + At("DCFValuationMethod.AnalysisPeriod")},
      {"area beyond any figure shown",
       DamagedFile(UnitWith("", "", "<Area Index=\"1\" Nominal=\"" + kHuge + "\" RateOrPercentage=\"" + kHuge +
                                        "\" ERV=\"-\"/>")),
       'T', "", 0,
       "'100000000000000000000...' is outside the range -999,999,999,999 to 999,999,999,999" +
           At("unit 1, Area.Nominal")},
      {"analysis period months", DamagedFile("", "<DCFValuationMethod AnalysisPeriod=\"0/99999/1\"/>"), 'P', "", 0,
       "'0/99999/1' gives 99999 months, which is outside the range 0 to 11" + At("DCFValuationMethod.AnalysisPeriod")},
      {"break option beyond its field",
       DamagedFile(UnitWith("", "<Break Active=\"1\" Date=\"01/01/2012\" WhoseOption=\"32769\"/>")), 'T', "", 0,
       "'32769' is out of range: Tenant BreakOption holds -32768 to 32767" + At("unit 1, Break.WhoseOption")},
      // Parts a field of whole years (or of years and months) drops.
      {"review frequency in months", DamagedFile(UnitWith("ReviewFrequency=\"0/6/0\"")), 'T', "Frequency", 0,
       kUnit + "Interest.ReviewFrequency \"0/6/0\" gives months or days, which a period of whole years drops: it "
               "is read as 0 years."},
      {"analysis period with days", DamagedFile("", "<DCFValuationMethod AnalysisPeriod=\"3/6/10\"/>"), 'P',
       "DCFMonths", 6,
       kProperty + "DCFValuationMethod.AnalysisPeriod \"3/6/10\" gives days, which the analysis period of years and "
                   "months drops: it is read as 10 years 6 months."},
      {"review frequency in words", DamagedFile(UnitWith("ReviewFrequency=\"5 years\"")), 'T', "Frequency", 5,
       kUnit + "Interest.ReviewFrequency \"5 years\" cannot be read as written: it is read as 5."},
      // Numbers read leniently: 1e999 keeps its digits, 12,5 and (75) lose
      // their meaning; plain and continental figures are read as written.
      {"rent with an exponent", DamagedFile(UnitWith("CurrentRent=\"1e999\"")), 'T', "CurrentRent", 1999,
       kUnit + "Interest.CurrentRent \"1e999\" cannot be read as written: it is read as 1999."},
      {"rent with a decimal comma", DamagedFile(UnitWith("CurrentRent=\"12,5\"")), 'T', "CurrentRent", 125,
       kUnit + "Interest.CurrentRent \"12,5\" cannot be read as written: it is read as 125."},
      {"rent in brackets", DamagedFile(UnitWith("CurrentRent=\"(75)\"")), 'T', "CurrentRent", 75,
       kUnit + "Interest.CurrentRent \"(75)\" cannot be read as written: it is read as 75."},
      {"rent that is no number", DamagedFile(UnitWith("CurrentRent=\"NaN\"")), 'T', "CurrentRent", 0,
       kUnit + "Interest.CurrentRent \"NaN\" cannot be read as written: it is read as 0."},
      {"grouped rent", DamagedFile(UnitWith("CurrentRent=\"-1,234.50\"")), 'T', "CurrentRent", -1234.5, ""},
      {"continental rent", DamagedFile(UnitWith("CurrentRent=\"1.234,5\"")), 'T', "CurrentRent", 1234.5, ""},
      {"area with its unit", DamagedFile(UnitWith("", "", "<Area Index=\"1\" Nominal=\"120 sq m\" ERV=\"-\"/>")),
       'T', "Area1", 120, kUnit + "Area.Nominal \"120 sq m\" cannot be read as written: it is read as 120."},
      {"head lease base rent", DamagedFile("", "<TenureInterest Type=\"2\" BaseRent=\"2e3\"/>"), 'L',
       "BasicHeadRent", 23,
       kProperty + "TenureInterest.BaseRent \"2e3\" cannot be read as written: it is read as 23."},
      {"capital adjustment", DamagedFile("", "", "<CapitalAdjustment Amount=\"-5E2\">Roof</CapitalAdjustment>"),
       'C', "Amount", 52,
       kProperty + "CapitalAdjustment.Amount \"-5E2\" cannot be read as written: it is read as -52."},
      // A whole number with decimals: rounded, halves to even; the option
      // is stored less one.
      {"break option with decimals",
       DamagedFile(UnitWith("", "<Break Active=\"1\" Date=\"01/01/2012\" WhoseOption=\"2.5\"/>")), 'T',
       "BreakOption", 1, kUnit + "Break.WhoseOption \"2.5\" is not a whole number: it is read as 2."},
      // Impossible dates are read as none, and named.
      {"expiry on 31 February", DamagedFile(UnitWith("ExpiryDate=\"31/02/2025\"")), 'T', "LeaseExpiryDate", 0,
       kUnit + "Interest.ExpiryDate \"31/02/2025\" is no date: Tenant LeaseExpiryDate is not read from it."},
      {"review date in ISO form", DamagedFile(UnitWith("NextReview=\"2025-06-24\"")), 'T', "RentReviewDate", 0,
       kUnit + "Interest.NextReview \"2025-06-24\" is no date: Tenant RentReviewDate is not read from it."},
      {"no date given", DamagedFile(UnitWith("ExpiryDate=\"-\" LeaseStartDate=\"\"")), 'T', "LeaseExpiryDate", 0,
       ""},
      {"head lease start", DamagedFile("", "<TenureInterest Type=\"2\" LeaseStartDate=\"00/01/2001\"/>"), 'L',
       "StartDate", 0,
       kProperty + "TenureInterest.LeaseStartDate \"00/01/2001\" is no date: Lease StartDate is not read from it."},
      {"adjustment end", DamagedFile("", "", "<CapitalAdjustment Amount=\"5\" EndDate=\"1/13/2020\"/>"), 'C',
       "EndDate", 0,
       kProperty + "CapitalAdjustment.EndDate \"1/13/2020\" is no date: Cost EndDate is not read from it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FigureRead r(c.file);
    if (QLatin1String(c.field).isEmpty()) {
      EXPECT_FALSE(r.read);
      EXPECT_EQ(r.log.Messages().value(r.log.Messages().size() - 1).toStdString(), c.message.toStdString());
      EXPECT_TRUE(r.log.Warnings().isEmpty()) << r.log.Warnings().join('\n').toStdString();
      continue;
    }
    ASSERT_TRUE(r.read) << r.log.Messages().join('\n').toStdString();
    PDataSet* t = TableOf(r.kelvo, c.table);
    ASSERT_GE(t->RecordCount(), 1);
    t->First();
    EXPECT_DOUBLE_EQ(t->FieldByName(c.field)->AsFloat(), c.stored);
    EXPECT_EQ(r.log.Warnings().join('\n').toStdString(), c.message.toStdString());
  }
}

// The wrapped review frequency of the report: the fixture's first tenant
// with "9999/9999/99999" is refused, and the other tenant and property are
// not read half.
TEST(PiscesDamagedFigures, TheWrappedReviewFrequencyOfAFixtureIsRefused) {
  QByteArray file = Fixture("harbour_house_15.pie");
  const QByteArray good = "ReviewFrequency=\"0/0/5\" ReviewPercentage";
  ASSERT_TRUE(file.contains(good));
  file.replace(good, "ReviewFrequency=\"9999/9999/99999\" ReviewPercentage");
  FigureRead r(file);
  ASSERT_TRUE(r.reader.PropertyNames().contains("Harbour House"));
  Pisces15Reader& reader = r.reader;
  TKelvo k;
  EXPECT_FALSE(reader.ReadProperty(int(reader.PropertyNames().indexOf("Harbour House")), k));
  EXPECT_EQ(r.log.Messages().last().toStdString(),
            "'9999/9999/99999' gives 99999 years, which is outside the range 0 to 99: property P-100 \"Harbour "
            "House\", unit 1 (tenant \"Acme Stores\"), Interest.ReviewFrequency, line 31.");
  for (PDataSet* t : {k.PropertyTable(), k.TenantTable(), k.CaptypeTable(), k.LeaseTable(), k.CostTable()})
    EXPECT_EQ(t->GetState(), 0);
}

TEST(PiscesDamagedFigures, ReadsAsWrittenTellsPlainFiguresFromLenientOnes) {
  for (const char* plain : {"", "-", " 12 ", "+3", "-0.5", ".5", "5.", "1,234", "1,234,567.25", "1.234,5",
                            "1.234.567", ",5", "0"})
    EXPECT_TRUE(ReadsAsWritten(QString::fromLatin1(plain))) << plain;
  for (const char* lenient : {"1e999", "1e5", "12,5", "1,23", "(75)", "--3", "12 kg", "ca. 12", "1.2.3", "NaN",
                              "inf", ".", "1 000", "0x10"})
    EXPECT_FALSE(ReadsAsWritten(QString::fromLatin1(lenient))) << lenient;
}

}  // namespace
}  // namespace pisces
