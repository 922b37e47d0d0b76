// The CSV rows turned into valuations: a two-block fixture against values
// derived by hand, the scan's errors with their line numbers, and numbers
// under a comma-decimal locale.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QLocale>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>
#include <string>

#include "../../tests/ValFiles.h"
#include "CSVValuationReader.h"
#include "Kelvo.h"
#include "KelvoDLL.h"

namespace csv {
namespace {

QString FixtureDir() {
  const char* dir = std::getenv("KELVO_TEST_DIR");
  return QString::fromUtf8(dir ? dir : ".") + "/fixtures/";
}

QString Text(PDataSet* t, const char* field) { return TKelvo::FieldAsString(t->FieldByName(field)); }
QString Text(PDataSet* t, const char* base, int n) { return TKelvo::FieldAsString(t->IndexedFieldByName(base, n - 1)); }
double Number(PDataSet* t, const char* field) { return t->FieldByName(field)->AsFloat(); }
double Number(PDataSet* t, const char* base, int n) { return t->IndexedFieldByName(base, n - 1)->AsFloat(); }
int Integer(PDataSet* t, const char* field) { return t->FieldByName(field)->AsInteger(); }
std::string Lines(const QStringList& lines) { return lines.join('\n').toStdString(); }

// Saves each block as "<block>.tmp" in a temporary folder, as the database
// import does, and keeps the error lines.
class TestSink final : public TCSVImportSink {
 public:
  QTemporaryDir dir;
  QStringList errors;
  QStringList warnings;
  QList<int> blocks;
  int lines = 0;
  bool refuse = false;  // PropertyDone answers false

  void Error(const QString& line) override { errors.append(line); }
  void Warning(const QString& line) override { warnings.append(line); }
  bool PropertyDone(TKelvo& valuation, int block) override {
    blocks.append(block);
    return !refuse && valuation.SaveToFile(Path(block));
  }
  void LineRead(int) override { ++lines; }
  QString Path(int block) const { return dir.filePath(QString::number(block) + ".tmp"); }
};

struct Scan {
  TestSink sink;
  TCSVValuationReader reader{sink, {QString(), 3}};
  Scan() { TKelvo::SetDateSeparator('/'); }
  // A scan of inline text under an inline map.
  void Run(const QByteArray& map, QByteArray csv) {
    reader.File().LoadMapText(map);
    QBuffer buffer(&csv);
    buffer.open(QIODevice::ReadOnly);
    reader.Process(buffer);
  }
};

// The tenant table of a saved block on its first tenant; null when the
// block does not load or has no tenant.
PDataSet* FirstTenant(TKelvo& k, const QString& path) {
  if (!k.LoadFromFile(path) || k.TenantTable()->RecordCount() < 1) return nullptr;
  k.TenantTable()->First();
  return k.TenantTable();
}

// Steps 1..10 as "date|amount".
QStringList Steps(PDataSet* tenant) {
  QStringList steps;
  for (int n = 1; n <= 10; ++n) steps.append(Text(tenant, "Date", n) + "|" + Text(tenant, "Amount", n));
  while (!steps.isEmpty() && steps.back() == "|") steps.removeLast();
  return steps;
}

// Scans the fixture and checks both blocks against the values derived by
// hand from the rows (comments give the derivation).
void ScanAndCheckFixture() {
  Scan s;
  s.reader.LoadMap(TCSVValuationReader::MapFileFor(FixtureDir() + "two_blocks.csv"));
  s.reader.Process(FixtureDir() + "two_blocks.csv");

  // Line 14 names a kind the map lacks; the scan stops there (line 15 unread)
  // and the open block is still handed on.
  EXPECT_EQ(s.sink.errors, QStringList{"Unknown record lease in line 14"});
  EXPECT_EQ(s.reader.ErrorCount(), 1);
  // Two rows stop short of their map; what they lack reads as empty.
  EXPECT_EQ(s.sink.warnings,
            (QStringList{"Tenant record in line 2 of two_blocks.csv lacks the column Void: it reads as empty.",
                         "Property record in line 10 of two_blocks.csv lacks the column Sector: it reads as empty."}));
  EXPECT_EQ(s.sink.lines, 14);
  EXPECT_EQ(s.sink.blocks, (QList<int>{0, 1}));
  EXPECT_EQ(s.reader.BlockCount(), 2);

  TKelvo k;
  ASSERT_TRUE(k.LoadFromFile(s.sink.Path(0)));
  PDataSet* p = k.PropertyTable();
  p->First();
  EXPECT_EQ(Text(p, "Name"), "Harbour House");
  EXPECT_EQ(Text(p, "Number"), "P-100");
  EXPECT_EQ(Text(p, "Address1"), "12 Quay Street");
  EXPECT_EQ(Text(p, "Address2"), "");
  EXPECT_EQ(Text(p, "Postcode"), "AB1 2CD");  // column 5, one field with its blank
  EXPECT_EQ(Integer(p, "ValuationDate"), 20240624);
  EXPECT_EQ(Text(p, "Sector"), "Retail");

  PDataSet* t = k.TenantTable();
  ASSERT_EQ(t->RecordCount(), 1);
  t->First();
  EXPECT_EQ(Text(t, "Name"), "Smith, J");
  EXPECT_EQ(Text(t, "Remarks"), "Unit 1");
  EXPECT_DOUBLE_EQ(Number(t, "CurrentRent"), 12500.50);
  EXPECT_DOUBLE_EQ(Number(t, "TotERV"), 15500);  // the profile row on the review date
  EXPECT_EQ(Integer(t, "LeaseStartDate"), 20200101);
  EXPECT_EQ(Integer(t, "LeaseExpiryDate"), 20351231);  // yyyymmdd
  EXPECT_EQ(Integer(t, "RentReviewDate"), 20250624);
  EXPECT_EQ(Integer(t, "Frequency"), 3);  // empty: the options' default
  EXPECT_DOUBLE_EQ(Number(t, "Gearing"), 100);  // empty: 100
  EXPECT_EQ(Integer(t, "Void"), 0);
  EXPECT_DOUBLE_EQ(Number(t, "ActionPerc", 1), 100);
  // current; rrd/erv. 25/12/2024 is before the review: inserted at rrd,
  // which moves on. 24/06/2027 then 24/06/2026 after it: kept in date order.
  // 13000.40 shows without decimals.
  EXPECT_EQ(Steps(t), (QStringList{"|current", "25/12/2024|13,000", "rrd|erv", "24/06/2026|16,000",
                                   "24/06/2027|17,000"}));
  EXPECT_EQ(Text(t, "Floor", 1), "Ground");
  EXPECT_EQ(Text(t, "Description", 1), "Sales");
  EXPECT_DOUBLE_EQ(Number(t, "Area", 1), 100.5);
  EXPECT_DOUBLE_EQ(Number(t, "Rate", 1), 150);
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 1), 15075.00);  // 100.5 x 150
  EXPECT_EQ(Text(t, "Floor", 2), "First");
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 2), 2012.50);  // 50 x 40.25
  EXPECT_EQ(Text(t, "Floor", 3), "");

  TKelvo k2;
  ASSERT_TRUE(k2.LoadFromFile(s.sink.Path(1)));
  p = k2.PropertyTable();
  p->First();
  EXPECT_EQ(Text(p, "Name"), "Mill Yard");
  EXPECT_EQ(Text(p, "Postcode"), "XY9 8ZW");
  EXPECT_EQ(Integer(p, "ValuationDate"), 20240331);
  EXPECT_EQ(Text(p, "Sector"), "");  // the row is too short: empty
  t = k2.TenantTable();
  ASSERT_EQ(t->RecordCount(), 1);  // the tenant after the error line is not read
  t->First();
  EXPECT_EQ(Text(t, "Name"), "Jones");
  EXPECT_DOUBLE_EQ(Number(t, "CurrentRent"), 8000);
  EXPECT_DOUBLE_EQ(Number(t, "TotERV"), 9000);
  EXPECT_EQ(Integer(t, "RentReviewDate"), 0);
  EXPECT_EQ(Integer(t, "Frequency"), 3);
  EXPECT_DOUBLE_EQ(Number(t, "Gearing"), 50);
  EXPECT_EQ(Integer(t, "Void"), 1);
  // No review: current; led/erv. Both rows go in from step 2 in date order.
  EXPECT_EQ(Steps(t), (QStringList{"|current", "01/04/2025|8,500", "01/01/2030|9,500", "led|erv"}));
}

TEST(CSVValuationReader, TwoBlocksAsDerivedByHand) { ScanAndCheckFixture(); }

// Restores the locales a test changed.
struct LocaleGuard {
  std::string c = std::setlocale(LC_ALL, nullptr);
  QLocale q;
  ~LocaleGuard() {
    std::setlocale(LC_ALL, c.c_str());
    QLocale::setDefault(q);
  }
};

TEST(CSVValuationReader, QtCommaLocaleChangesNoNumber) {
  LocaleGuard guard;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  ScanAndCheckFixture();
}

// The process locale of a German user (decimal comma): an installed one, or
// one built into a temporary folder with localedef when its source is there.
TEST(CSVValuationReader, ProcessCommaLocaleChangesNoNumber) {
  LocaleGuard guard;
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "fr_FR"};
  const char* set = nullptr;
  for (const char* n : names)
    if ((set = std::setlocale(LC_ALL, n))) break;
  QTemporaryDir built;
  const QByteArray oldLocPath = qgetenv("LOCPATH");
  if (!set && QFile::exists("/usr/share/i18n/locales/de_DE")) {
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "ISO-8859-1", built.filePath("de_DE.ISO-8859-1")});
    if (localedef.waitForFinished(30000) && localedef.exitCode() == 0) {
      qputenv("LOCPATH", built.path().toLocal8Bit());
      set = std::setlocale(LC_ALL, "de_DE.ISO-8859-1");
    }
  }
  if (!set) GTEST_SKIP() << "no comma-decimal locale installed or buildable";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  ScanAndCheckFixture();
  std::setlocale(LC_ALL, guard.c.c_str());
  if (oldLocPath.isNull()) qunsetenv("LOCPATH");
  else qputenv("LOCPATH", oldLocPath);
}

// A row shorter than its map reads the missing columns as empty and the
// scan goes on; a warning names the line and the columns it lacks (not a
// column the map leaves unnamed). By hand from the rows: Tenant B has the
// rent 10,000, no ERV and no expiry; Tenant C all five.
TEST(CSVValuationReader, ShortRowsReadAsEmptyAndNameWhatTheyLack) {
  const QByteArray map = "record property\nName\nValuationDate\n\n"
                         "record tenant\nName\nNumber\nCurrentRent\nERV\nLeaseExpiryDate\n"
                         "record area\nFloor\nArea\nRate\n";
  Scan s;
  s.Run(map,
        "property,P,2024-06-24\n"
        "tenant,Tenant B,TB,10000\n"
        "area,Ground\n"
        "tenant,Tenant C,TC,5000,6000,2030-01-01\n"
        "property,Q\n");
  EXPECT_TRUE(s.sink.errors.isEmpty()) << Lines(s.sink.errors);
  EXPECT_EQ(s.sink.warnings,
            (QStringList{"Tenant record in line 2 lacks the columns ERV, LeaseExpiryDate: they read as empty.",
                         "Area record in line 3 lacks the columns Area, Rate: they read as empty.",
                         "Property record in line 5 lacks the column ValuationDate: it reads as empty."}));
  ASSERT_EQ(s.reader.BlockCount(), 2);
  TKelvo k;
  PDataSet* t = FirstTenant(k, s.sink.Path(0));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(Text(t, "Name"), "Tenant B");
  EXPECT_EQ(Text(t, "Number"), "TB");
  EXPECT_DOUBLE_EQ(Number(t, "CurrentRent"), 10000);
  EXPECT_DOUBLE_EQ(Number(t, "TotERV"), 0);
  EXPECT_EQ(Integer(t, "LeaseExpiryDate"), 0);
  EXPECT_EQ(Text(t, "Floor", 1), "Ground");
  EXPECT_DOUBLE_EQ(Number(t, "Area", 1), 0);
  t->Next();
  EXPECT_DOUBLE_EQ(Number(t, "TotERV"), 6000);
  EXPECT_EQ(Integer(t, "LeaseExpiryDate"), 20300101);
}

TEST(CSVValuationReader, ParseDate) {
  struct Case {
    const char* text;
    std::optional<int> date;
  } cases[] = {
      {"", 0},
      {"  ", 0},
      {"0", 0},
      {"2024-06-24", 20240624},
      {"2024-6-4", 20240604},
      {"24/06/2024", 20240624},
      {"4/6/2024", 20240604},
      {"20240624", 20240624},
      {"20240229", 20240229},
      {"20240231", std::nullopt},  // no such day: never clamped to the 29th
      {"20230229", std::nullopt},
      {"20240600", std::nullopt},
      {"202406", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"31/02/2024", std::nullopt},
      {"x-01-01", std::nullopt},
      {"tomorrow", std::nullopt},
      {"20241301", std::nullopt},
      {"100000101", std::nullopt},  // year 10000
      {"12/2024", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TCSVValuationReader::ParseDate(c.text), c.date) << c.text;
}

const QByteArray kMap =
    "record property\nName\nValuationDate\n"
    "record tenant\nName\nLeaseExpiryDate\nRentReviewDate\nCurrentRent\nFrequency\n"
    "record profile\nDate\nAmount\n"
    "record area\nFloor\nArea\nRate\n";

// Each bad file gives one error naming its line, stops the scan there and
// still hands on the open block.
TEST(CSVValuationReader, ScanErrorsNameTheirLine) {
  QByteArray thirtyOneAreas = "property,P\ntenant,T,2030-01-01\n";
  for (int i = 1; i <= 31; ++i) thirtyOneAreas += "area,F" + QByteArray::number(i) + ",10,2\n";
  struct Case {
    const char* what;
    QByteArray csv;
    QString error;
    int blocks;
  } cases[] = {
      {"unreadable tenant date", "property,P\ntenant,T,31/02/2030\ntenant,U\n",
       "Invalid LeaseExpiryDate '31/02/2030' in line 2", 1},
      {"unreadable ISO date", "property,P\ntenant,T,,x-1-1\n", "Invalid RentReviewDate 'x-1-1' in line 2", 1},
      {"unreadable valuation date", "property,P,soon\n", "Invalid ValuationDate 'soon' in line 1", 1},
      {"unreadable profile date", "property,P\ntenant,T,2030-01-01\nprofile,2024-13-01,5\n",
       "Invalid Date '2024-13-01' in line 3", 1},
      {"profile without date", "property,P\ntenant,T,2030-01-01\nprofile,,5\n",
       "Profile record without a date in line 3", 1},
      {"decimal comma", "property,P\ntenant,T,,,\"1,5\"\n", "Invalid CurrentRent '1,5' in line 2", 1},
      {"currency sign", "property,P\ntenant,T,,,\xa3" "100\n", "Invalid CurrentRent '\u00a3100' in line 2", 1},
      {"continental amount", "property,P\ntenant,T,2030-01-01\nprofile,2024-01-01,12.5\nprofile,2024-02-01,\"1.500,00\"\n",
       "Invalid Amount '1.500,00' in line 4", 1},
      {"fractional frequency", "property,P\ntenant,T,,,1,2.5\n", "Invalid Frequency '2.5' in line 2", 1},
      {"unreadable area", "property,P\ntenant,T\narea,G,ten,2\n", "Invalid Area 'ten' in line 3", 1},
      // Figures a field cannot hold are refused, never wrapped or cut.
      {"frequency beyond 16 bits", "property,P\ntenant,T,,,1,99999\n",
       "Invalid Frequency '99999' in line 2: outside the range 0 to 99", 1},
      {"frequency below 16 bits", "property,P\ntenant,T,,,1,-32769\n",
       "Invalid Frequency '-32769' in line 2: outside the range 0 to 99", 1},
      {"frequency beyond 32 bits", "property,P\ntenant,T,,,1,99999999999\n",
       "Invalid Frequency '99999999999' in line 2", 1},
      {"31st area row", thirtyOneAreas,
       "Area record in line 33: tenant T of line 2 holds 30 areas already, and there is no room for another", 1},
      {"unknown kind", "property,P\nlease,L\n", "Unknown record lease in line 2", 1},
      {"empty line", "property,P\n\n", "Unknown record  in line 2", 1},
      {"tenant first", "tenant,T\n", "Tenant record read before property in line 1", 0},
      {"profile before tenant", "property,P\nprofile,2024-01-01,1\n", "Profile record read before tenant in line 2", 1},
      {"area before tenant", "property,P\narea,G,1,1\n", "Area record read before tenant in line 2", 1},
      {"profile on lease expiry without review", "property,P\ntenant,T,2030-01-01\nprofile,2030-01-01,9\n",
       "Profile record detected after lease expiry date in line 3", 1},
  };
  for (Case& c : cases) {
    Scan s;
    s.Run(kMap, c.csv);
    EXPECT_EQ(s.sink.errors, QStringList{c.error}) << c.what;
    EXPECT_EQ(s.reader.ErrorCount(), 1) << c.what;
    EXPECT_EQ(s.reader.BlockCount(), c.blocks) << c.what;
  }
}

// A default template cut short would make every valuation of the file
// from the built-in defaults: the scan stops at the first property row,
// naming the template and where it ends, before any block is handed on.
// An older template, its last record shorter, is taken.
TEST(CSVValuationReader, ADefaultTemplateCutShortStopsTheScan) {
  QTemporaryDir dir;
  const QString whole = dir.filePath("template.val"), cut = dir.filePath("cut.val"), older = dir.filePath("older.val");
  ASSERT_TRUE(valfiles::Write(whole, {}, {{{"Name", "Template tenant"}}}));
  ASSERT_TRUE(valfiles::WriteCutAndOlder(whole, cut, older));
  for (const QString& t : {cut, older}) {
    SCOPED_TRACE(t.toStdString());
    TestSink sink;
    TCSVValuationReader reader{sink, {t, 3}};
    reader.File().LoadMapText(kMap);
    QByteArray csv = "property,P\ntenant,T\n";
    QBuffer buffer(&csv);
    buffer.open(QIODevice::ReadOnly);
    reader.Process(buffer);
    if (t == cut) {
      EXPECT_EQ(sink.errors, QStringList{"The default template " + cut +
                                         " is damaged: it ends inside a tenant record, for the property in line 1"});
      EXPECT_TRUE(sink.blocks.isEmpty());
    } else {
      EXPECT_TRUE(sink.errors.isEmpty());
      ASSERT_EQ(sink.blocks, QList<int>{0});
      TKelvo k;
      ASSERT_TRUE(k.LoadFromFile(sink.Path(0)));
      EXPECT_EQ(k.TenantTable()->RecordCount(), 2);  // the template's and the row's
    }
  }
}

// What the valuation cannot hold whole is refused with the line and the
// field, never stored cut: a NUL cuts an engine text there, and each text
// field holds a fixed number of characters (a property or tenant Name 63, a
// Floor 15). Each case stops the scan at its line.
TEST(CSVValuationReader, TextsThatCannotBeStoredWholeAreRefused) {
  const QByteArray tenMegabytes(10 * 1024 * 1024, 'A');
  const QByteArray nul(1, '\0');
  const QByteArray map = "record property\nName\nNumber\n"
                         "record tenant\nName\nAddress\n"
                         "record area\nFloor\nDescription\nArea\nRate\n";
  struct Case {
    const char* what;
    QByteArray csv;
    QString error;
  } cases[] = {
      {"NUL in a name", "property,Acme" + nul + "House,P-1\n", "Name in line 1 holds a NUL character"},
      {"NUL in a number", "property,Acme,P-1\nproperty,Mill,P-0" + nul + "01\n",
       "Number in line 2 holds a NUL character"},
      {"NUL in a quoted tenant name", "property,A,P\ntenant,\"Sm" + nul + "ith\"\n",
       "Name in line 2 holds a NUL character"},
      {"name of 10 MB", "property," + tenMegabytes + ",P\n", "Name in line 1 is longer than 63 characters"},
      {"name of 64", "property," + QByteArray(64, 'n') + ",P\n", "Name in line 1 is longer than 63 characters"},
      {"tenant address of 80", "property,A,P\ntenant,T," + QByteArray(80, 'x') + "\n",
       "Address in line 2 is longer than 79 characters"},
      {"floor of 16", "property,A,P\ntenant,T\narea," + QByteArray(16, 'G') + ",Shop,10,2\n",
       "Floor in line 3 is longer than 15 characters"},
      {"quote never closed", "property,A,P\ntenant,\"Smith, J,100\n",
       "Unreadable record in line 2: the quote of column 1 is never closed"},
      {"unknown kind of 10 MB", tenMegabytes + "\n",
       "Unknown record " + QString(40, 'A') + "... in line 1"},
  };
  for (Case& c : cases) {
    Scan s;
    s.Run(map, c.csv);
    EXPECT_EQ(s.sink.errors, QStringList{c.error}) << c.what;
    EXPECT_EQ(s.reader.ErrorCount(), 1) << c.what;
  }
  // Exactly 63 characters fit.
  Scan s;
  s.Run(map, "property," + QByteArray(63, 'n') + ",P\n");
  EXPECT_TRUE(s.sink.errors.isEmpty()) << s.sink.errors.join('\n').toStdString();
}

// With a reference field, a property row must give it, and give one of its
// own (ignoring case), or the row is refused naming the lines.
TEST(CSVValuationReader, PropertyReferencesNameTheirLines) {
  const QByteArray map = "record property\nName\nNumber\n";
  struct Case {
    const char* field;
    QByteArray csv;
    QString error;
  } cases[] = {
      {"Number", "property,Acme,P-1\nproperty,Mill\n", "Property record without a Number in line 2"},
      {"Number", "property,Acme,P-1\nproperty,Mill,  \n", "Property record without a Number in line 2"},
      {"Name", "property,Acme,P-1\nproperty,,P-2\n", "Property record without a Name in line 2"},
      {"Number", "property,Acme,p-1\ntenant,T\nproperty,Mill,P-1\n",
       "Property record in line 3 has the Number P-1 of line 1"},
  };
  for (Case& c : cases) {
    Scan s;
    s.reader.SetReferenceField(c.field);
    s.Run(map + "record tenant\nName\n", c.csv);
    EXPECT_EQ(s.sink.errors, QStringList{c.error}) << c.csv.toStdString();
  }
}

// A map field that no row of its kind reads is refused with its map line;
// kinds the import does not read, and empty (reserved) columns, pass.
TEST(CSVValuationReader, MapNamingAnUnknownFieldIsRefused) {
  QTemporaryDir dir;
  const auto write = [&dir](const QByteArray& bytes) {
    QFile f(dir.filePath("CSVImport.map"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return f.fileName();
  };
  TestSink sink;
  {
    TCSVValuationReader reader(sink, {});
    try {
      reader.LoadMap(write("record property\nNumber\nNmae\n"));
      ADD_FAILURE() << "no error";
    } catch (const ECSVError& e) {
      EXPECT_STREQ(e.what(), "Unknown field Nmae of record property in line 3 of CSVImport.map");
    }
  }
  {
    TCSVValuationReader reader(sink, {});
    try {
      reader.LoadMap(write("record property\nName\nrecord area\nFloor\nArae\n"));
      ADD_FAILURE() << "no error";
    } catch (const ECSVError& e) {
      EXPECT_STREQ(e.what(), "Unknown field Arae of record area in line 5 of CSVImport.map");
    }
  }
  TCSVValuationReader reader(sink, {});
  EXPECT_NO_THROW(reader.LoadMap(write("record property\nname\n\nPOSTCODE\nrecord lease\nAnything\n")));
}

// A map of every tenant column the import reads.
const QByteArray kTenantMap =
    "record property\nName\nValuationDate\n"
    "record tenant\nName\nCurrentRent\nERV\nLeaseStartDate\nLeaseExpiryDate\nRentReviewDate\nFrequency\nGearing\n"
    "Void\n"
    "record profile\nDate\nAmount\n"
    "record area\nFloor\nArea\nRate\n";

// Figures at the ends of the editors' ranges are kept whole: amounts of
// 999,999,999,999 either way, a review every 99 years, a gearing of -1,000%
// and 1,000%, a negative area, a lease that starts on the day it expires.
// Void reads true or false, as a number, or as yes/no, y/n, t/f.
TEST(CSVValuationReader, FiguresAtTheEndsOfTheEditorsRangesAreKeptWhole) {
  Scan s;
  s.Run(kTenantMap,
        "property,P\n"
        "tenant,T,999999999999,-999999999999,2030-01-01,2030-01-01,,99,-1000,Y\n"
        "profile,2029-01-01,-999999999999\n"
        "area,G,-50,10\n"
        "area,H,999999999999,1\n"
        "tenant,U,,,,,,0,1000,yes\n"
        "tenant,V,,,,,,,-100,n\n"
        "tenant,W,,,,,,,,False\n"
        "tenant,X,,,,,,,,TRUE\n"
        "tenant,Y,,,,,,,,2\n");
  EXPECT_TRUE(s.sink.errors.isEmpty()) << Lines(s.sink.errors);
  TKelvo k;
  PDataSet* t = FirstTenant(k, s.sink.Path(0));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->RecordCount(), 6);
  EXPECT_DOUBLE_EQ(Number(t, "CurrentRent"), 999999999999.0);
  EXPECT_DOUBLE_EQ(Number(t, "TotERV"), -999999999999.0);
  EXPECT_EQ(Integer(t, "Frequency"), 99);
  EXPECT_DOUBLE_EQ(Number(t, "Gearing"), -1000);
  EXPECT_EQ(Integer(t, "Void"), 1);
  EXPECT_EQ(Steps(t), (QStringList{"|current", "01/01/2029|-999,999,999,999", "led|erv"}));
  EXPECT_DOUBLE_EQ(Number(t, "Area", 1), -50);
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 1), -500);  // -50 x 10
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 2), 999999999999.0);  // 999,999,999,999 x 1
  struct Expected {
    const char* name;
    int frequency;
    double gearing;
    int isVoid;
  } const rest[] = {{"U", 3, 1000, 1}, {"V", 3, -100, 0}, {"W", 3, 100, 0}, {"X", 3, 100, 1}, {"Y", 3, 100, 1}};
  for (const Expected& e : rest) {
    t->Next();
    EXPECT_EQ(Text(t, "Name"), e.name);
    EXPECT_EQ(Integer(t, "Frequency"), e.frequency) << e.name;  // 0 or empty: the options' default
    EXPECT_DOUBLE_EQ(Number(t, "Gearing"), e.gearing) << e.name;
    EXPECT_EQ(Integer(t, "Void"), e.isVoid) << e.name;
  }
}

// A value the matching editor would refuse is refused naming the line and
// the column, and the scan stops there.
TEST(CSVValuationReader, ValuesTheEditorsRefuseAreRefused) {
  const QString amounts = "outside the range -999,999,999,999 to 999,999,999,999";
  struct Case {
    const char* what;
    QByteArray rows;  // after the property row, from line 2
    QString error;
  } cases[] = {
      {"no 31 February in yyyymmdd", "property,Q,20240231\n", "Invalid ValuationDate '20240231' in line 2"},
      // A day of the year 99 would be stored as the month form of another
      // year (990624 is June 9906): refused, as the date boxes refuse it.
      {"a year before 100", "property,Q,0099-06-24\n", "Invalid ValuationDate '0099-06-24' in line 2"},
      {"no 31 February in a tenant", "tenant,T,,,,20240231\n", "Invalid LeaseExpiryDate '20240231' in line 2"},
      {"negative frequency", "tenant,T,,,,,,-5\n", "Invalid Frequency '-5' in line 2: outside the range 0 to 99"},
      {"frequency of 100 years", "tenant,T,,,,,,100\n",
       "Invalid Frequency '100' in line 2: outside the range 0 to 99"},
      {"gearing above 1,000%", "tenant,T,,,,,,,1000.5\n",
       "Invalid Gearing '1000.5' in line 2: outside the range -1,000% to 1,000%"},
      {"gearing below -1,000%", "tenant,T,,,,,,,-1001\n",
       "Invalid Gearing '-1001' in line 2: outside the range -1,000% to 1,000%"},
      {"rent of 10^15", "tenant,T,1e15\n", "Invalid CurrentRent '1e15' in line 2: " + amounts},
      {"rent of -10^12", "tenant,T,-1000000000000\n", "Invalid CurrentRent '-1000000000000' in line 2: " + amounts},
      {"ERV of 10^300", "tenant,T,,1e300\n", "Invalid ERV '1e300' in line 2: " + amounts},
      {"lease starts after it expires", "tenant,T,,,2031-01-01,2030-12-31\n",
       "Invalid LeaseStartDate '2031-01-01' in line 2: the lease starts after it expires on 31/12/2030"},
      {"void that is no boolean", "tenant,T,,,,,,,,maybe\n",
       "Invalid Void 'maybe' in line 2: neither true nor false"},
      {"area of 10^12", "tenant,T\narea,G,1000000000000,1\n", "Invalid Area '1000000000000' in line 3: " + amounts},
      {"rate of 10^12", "tenant,T\narea,G,1,1e12\n", "Invalid Rate '1e12' in line 3: " + amounts},
      {"ERV of an area beyond", "tenant,T\narea,G,1000000,1000000\n",
       "Invalid Rate '1000000' in line 3: the area times the rate, 1,000,000,000,000, is " + amounts},
      {"step amount of 10^12", "tenant,T,,,,2040-01-01\nprofile,2030-01-01,1000000000000\n",
       "Invalid Amount '1000000000000' in line 3: " + amounts},
      {"step dated before 1900", "tenant,T,,,,2040-01-01\nprofile,1899-12-31,5\n",
       "Invalid Date '1899-12-31' in line 3: a rent step's date lies in the years 1900 to 9999"},
  };
  for (Case& c : cases) {
    Scan s;
    s.Run(kTenantMap, "property,P\n" + c.rows);
    EXPECT_EQ(s.sink.errors, QStringList{c.error}) << c.what;
    EXPECT_EQ(s.reader.ErrorCount(), 1) << c.what;
  }
}

// Profile rows become rent steps; each case's steps are worked out by hand.
// "current" comes first; then the rows dated before the review date in date
// order, "rrd|erv", and the rows after it in date order (a row on the review
// date is the ERV). Without a review date every row goes before "led|erv".
// A tenant holds ten steps: a row that would need an eleventh stops the scan
// naming its line and the tenant, and the steps stay as they were.
TEST(CSVValuationReader, ProfileRowsBecomeStepsInDateOrder) {
  // Row y is dated 1 January y with the amount (y - 2000) thousand.
  auto step = [](int y) { return QStringLiteral("01/01/%1|%2,000").arg(y).arg(y - 2000); };
  auto range = [&step](int from, int to) {
    QStringList out;
    for (int y = from; y <= to; ++y) out << step(y);
    return out;
  };
  const QByteArray review = "tenant,T,,,,2045-01-01,2030-01-01\n";
  const QByteArray noReview = "tenant,T,,,,2045-01-01\n";
  const QString full = "tenant T of line 2 holds 10 rent steps already, and there is no room for another";
  struct Case {
    const char* what;
    QByteArray tenant;
    QList<int> years;  // profile rows from line 3, in file order
    QStringList steps;
    QString error;
    double erv = 0;
  } cases[] = {
      {"eight after the review fill the steps", review, {2031, 2032, 2033, 2034, 2035, 2036, 2037, 2038},
       QStringList{"|current", "rrd|erv"} + range(2031, 2038), ""},
      {"a ninth after the review", review, {2031, 2032, 2033, 2034, 2035, 2036, 2037, 2038, 2039},
       QStringList{"|current", "rrd|erv"} + range(2031, 2038), "Profile record in line 11: " + full},
      {"a ninth after the review, earlier than the rest", review,
       {2032, 2033, 2034, 2035, 2036, 2037, 2038, 2039, 2031},
       QStringList{"|current", "rrd|erv"} + range(2032, 2039), "Profile record in line 11: " + full},
      {"a ninth before the review", review, {2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029},
       QStringList{"|current"} + range(2021, 2028) + QStringList{"rrd|erv"}, "Profile record in line 11: " + full},
      {"a ninth without a review date", noReview, {2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029},
       QStringList{"|current"} + range(2020, 2027) + QStringList{"led|erv"}, "Profile record in line 11: " + full},
      {"either side of the review in any order", review, {2035, 2028, 2032, 2026, 2030, 2029},
       QStringList{"|current", step(2026), step(2028), step(2029), "rrd|erv", step(2032), step(2035)}, "", 30000},
      {"no review, in reverse order", noReview, {2027, 2025, 2026},
       QStringList{"|current"} + range(2025, 2027) + QStringList{"led|erv"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray csv = "property,P\n" + c.tenant;
    for (int y : c.years) csv += "profile," + QByteArray::number(y) + "-01-01," + QByteArray::number((y - 2000) * 1000) + "\n";
    Scan s;
    s.Run(kTenantMap, csv);
    EXPECT_EQ(s.sink.errors, c.error.isEmpty() ? QStringList{} : QStringList{c.error});
    TKelvo k;
    PDataSet* t = FirstTenant(k, s.sink.Path(0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Steps(t), c.steps) << Lines(Steps(t));
    EXPECT_DOUBLE_EQ(Number(t, "TotERV"), c.erv);
  }
}

// Line ends and encodings, as stored: a lone CR ends a line as CR LF and LF
// do; a file that is valid UTF-8 (with or without its byte-order mark) is
// read as UTF-8, any other as Windows-1252. A UTF-8 character Windows-1252
// cannot hold is refused naming the line and the column.
TEST(CSVValuationReader, LineEndsAndEncodingsAsStored) {
  const QByteArray map = "record property\nName\nrecord tenant\nName\n";
  struct Case {
    const char* what;
    QByteArray csv;
    QString property;
    QString tenant;
    QString error;
  } cases[] = {
      {"lone CR", "property,Market St\rtenant,T\r", "Market St", "T", ""},
      {"UTF-8", "property,Caf\xC3\xA9 \xC2\xA3\ntenant,\xE2\x82\xAC" "1\n", QString::fromUtf8("Caf\u00e9 \u00a3"),
       QString::fromUtf8("\u20ac1"), ""},
      {"UTF-8 with its mark", "\xEF\xBB\xBFproperty,Caf\xC3\xA9\r\ntenant,T\r\n", QString::fromUtf8("Caf\u00e9"), "T",
       ""},
      {"Windows-1252", "property,Caf\xE9 \xA3\ntenant,\x80" "1\n", QString::fromUtf8("Caf\u00e9 \u00a3"),
       QString::fromUtf8("\u20ac1"), ""},
      {"UTF-8 beyond Windows-1252", "property,P\ntenant,\xC5\x81\xC3\xB3" "d\xC5\xBA\n", "P", "",
       QString::fromUtf8("Name in line 2 holds characters outside the Windows-1252 code page: \u0141, \u017a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scan s;
    s.Run(map, c.csv);
    EXPECT_EQ(s.sink.errors, c.error.isEmpty() ? QStringList{} : QStringList{c.error});
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(s.sink.Path(0)));
    k.PropertyTable()->First();
    EXPECT_EQ(Text(k.PropertyTable(), "Name"), c.property);
    if (c.tenant.isEmpty()) continue;
    PDataSet* t = FirstTenant(k, s.sink.Path(0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Text(t, "Name"), c.tenant);
  }
}

TEST(CSVValuationReader, ThirtyAreaRowsFillTheTenant) {
  QByteArray csv = "property,P\ntenant,T,2030-01-01\n";
  for (int i = 1; i <= 30; ++i) csv += "area,F" + QByteArray::number(i) + ",10," + QByteArray::number(i) + "\n";
  Scan s;
  s.Run(kMap, csv);
  EXPECT_TRUE(s.sink.errors.isEmpty()) << s.sink.errors.join('\n').toStdString();
  TKelvo k;
  PDataSet* t = FirstTenant(k, s.sink.Path(0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Text(t, "Floor", 30), "F30");
  EXPECT_DOUBLE_EQ(Number(t, "ERV", 30), 300);  // 10 x 30
}

TEST(CSVValuationReader, RefusedBlockStopsTheScan) {
  Scan s;
  s.sink.refuse = true;
  s.Run(kMap, "property,A\nproperty,B\nproperty,C\n");
  EXPECT_EQ(s.sink.blocks, QList<int>{0});  // at line 2; C is never read
  EXPECT_EQ(s.reader.ErrorCount(), 1);
  EXPECT_TRUE(s.sink.errors.isEmpty());  // the sink says why itself
}

}  // namespace
}  // namespace csv
