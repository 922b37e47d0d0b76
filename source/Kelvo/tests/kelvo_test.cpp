// TKelvo: binding of the engine object, date conversions, text code page and
// field helpers.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>

#include "Kelvo.h"
#include "RecordSchema.h"
#include "ValFiles.h"

namespace {

TEST(KelvoDates, PDateToStrClampsTheDay) {
  TKelvo::SetDateSeparator('/');
  struct Case {
    int value;
    const char* text;
  } cases[] = {
      {20240231, "29/02/2024"},  // 2024 is a leap year
      {20230231, "28/02/2023"},
      {20230200, "01/02/2023"},  // day 0 becomes 1
      {20231131, "30/11/2023"},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TKelvo::PDateToStr(c.value), c.text) << c.value;
  TKelvo::SetDateSeparator('.');
  EXPECT_EQ(TKelvo::PDateToStr(20240105), "05.01.2024");
  TKelvo::SetDateSeparator('/');
  EXPECT_THROW(TKelvo::PDateToStr(100000101), EConvertError);  // year 10000
  EXPECT_THROW(TKelvo::PDateToStr(20241301), EConvertError);   // month 13
}

TEST(KelvoDates, PDateToDateTimeNeverThrows) {
  EXPECT_FALSE(TKelvo::PDateToDateTime(0).isValid());
  EXPECT_FALSE(TKelvo::PDateToDateTime(20230200).isValid());  // day 0 is not corrected
  EXPECT_FALSE(TKelvo::PDateToDateTime(100000101).isValid());
  EXPECT_FALSE(TKelvo::PDateToDateTime(20231501).isValid());
  EXPECT_EQ(TKelvo::PDateToDateTime(20231131), QDate(2023, 11, 30));
}

TEST(KelvoDates, MonthIndexAndEncoding) {
  EXPECT_EQ(TKelvo::PMonthToStr(0), "01/1900");
  EXPECT_EQ(TKelvo::PMonthToStr(1499), "12/2024");  // by hand: 1499 = 124 * 12 + 11
  int y = 0, m = 0, d = 0;
  TKelvo::DecodePDate(20050315, &y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20050315);
  EXPECT_EQ(TKelvo::EncodePDate(2024, 2, 29), 20240229);
  EXPECT_EQ(TKelvo::DateTimeToPDate(QDate(1999, 12, 31)), 19991231);
  EXPECT_EQ(TKelvo::DateTimeToPDate(QDate()), 0);
}

// What cannot be stored whole is told, naming the characters; what can is
// not refused.
TEST(KelvoText, TextRefusalNamesWhatCannotBeStored) {
  struct Case {
    QString text;
    int maxChars;
    QString refusal;
  } cases[] = {
      {QStringLiteral("Caf\u00e9 \u20ac100 \u201cx\u201d"), 13, ""},  // 1252 letters, exactly 13
      {QStringLiteral("Caf\u00e9 \u20ac100 \u201cx\u201d"), 12, "is longer than 12 characters"},
      {QString::fromUtf8("\u0141\u00f3d\u017a Plaza \u0141"), -1,
       QString::fromUtf8("holds characters outside the Windows-1252 code page: \u0141, \u017a")},
      {QString::fromUcs4(U"Tower \U0001F3E2"), -1,
       QString::fromUcs4(U"holds characters outside the Windows-1252 code page: \U0001F3E2")},
      {QStringLiteral("Fi") + QChar(0) + QStringLiteral("ve"), -1, "holds a NUL character"},
      {QString::fromUtf16(u"\u0081\u008d"), 2, ""},  // the undefined codes stand for themselves
  };
  for (const Case& c : cases) EXPECT_EQ(TextRefusal(c.text, c.maxChars), c.refusal) << c.text.toStdString();
  EXPECT_EQ(MessageExcerpt(QString(40, 'a')), QString(40, 'a'));
  EXPECT_EQ(MessageExcerpt(QString(41, 'a')), QString(40, 'a') + "...");
}

TEST(KelvoText, Cp1252RoundTrip) {
  const QString text = QStringLiteral("Caf\u00e9 \u20ac100 \u2013 \u201cquoted\u201d");
  const QByteArray bytes = ToEngineText(text);
  EXPECT_EQ(bytes, QByteArray("Caf\xe9 \x80" "100 \x96 \x93quoted\x94"));
  EXPECT_EQ(FromEngineText(bytes.constData()), text);
  EXPECT_EQ(ToEngineText(QStringLiteral("\u4e2d")), QByteArray("?"));  // not in the code page
  EXPECT_EQ(FromEngineText(nullptr), QString());
  // An empty text is "", not null; the five bytes 1252 leaves undefined
  // stand for themselves.
  EXPECT_FALSE(FromEngineText("").isNull());
  EXPECT_EQ(FromEngineText("\x81\x8d\x8f\x90\x9d"), QString::fromUtf16(u"\u0081\u008d\u008f\u0090\u009d"));
}

TEST(KelvoText, Cp1252OrRefuseNamesEachMisfitOnce) {
  QByteArray bytes("untouched");
  QStringList misfits;
  // Every character of the code page passes, the high ones included.
  EXPECT_TRUE(ToWindows1252OrRefuse(QStringLiteral("Caf\u00e9 \u20ac5 \u0160"), &bytes, &misfits));
  EXPECT_EQ(bytes, QByteArray("Caf\xe9 \x80" "5 \x8a"));
  EXPECT_TRUE(misfits.isEmpty());

  // "Łódź Plaza": Ł and ź are outside, ó is inside; a repeated misfit is
  // named once, a character beyond the basic plane as one character.
  bytes = "untouched";
  EXPECT_FALSE(ToWindows1252OrRefuse(QStringLiteral("\u0141\u00f3d\u017a Plaza \u0141") + QString::fromUtf8("\xF0\x9F\x98\x80"),
                                     &bytes, &misfits));
  EXPECT_EQ(bytes, QByteArray("untouched"));
  EXPECT_EQ(misfits, (QStringList{QStringLiteral("\u0141 (U+0141)"), QStringLiteral("\u017a (U+017A)"),
                                  QString::fromUtf8("\xF0\x9F\x98\x80") + " (U+1F600)"}));
  // A lone surrogate half is refused too, never written as '?'.
  EXPECT_FALSE(ToWindows1252OrRefuse(QString(QChar(0xD800)), &bytes, &misfits));
  EXPECT_EQ(misfits, QStringList{QString(QChar(0xD800)) + " (U+D800)"});
}

// A template cut short is refused: the valuation starts from the built-in
// defaults (on empty tables, whatever it held) and the result says why. An
// older template, whose last record is shorter, is taken; a merge source
// cut short is refused before anything merges.
TEST(KelvoTemplate, ATemplateOrMergeSourceCutShortIsRefused) {
  QTemporaryDir dir;
  const QString whole = dir.filePath("whole.val"), cut = dir.filePath("cut.val"), older = dir.filePath("older.val");
  ASSERT_TRUE(valfiles::Write(whole, {{"Fund", "Main"}}, {{{"Name", "T1"}}, {{"Name", "T2"}}}));
  ASSERT_TRUE(valfiles::WriteCutAndOlder(whole, cut, older));
  auto fund = [](TKelvo& k) {
    k.PropertyTable()->First();
    return TKelvo::FieldAsString(k.PropertyTable()->FieldByName("Fund"));
  };

  TKelvo k;
  ASSERT_TRUE(k.LoadFromFile(whole));
  EXPECT_EQ(k.NewFromTemplate(cut), "The default template " + cut + " is damaged: it ends inside a tenant record");
  EXPECT_EQ(k.PropertyTable()->RecordCount(), 1);
  EXPECT_EQ(k.TenantTable()->RecordCount(), 0);
  EXPECT_EQ(fund(k), "");
  EXPECT_TRUE(k.LoadDamage().isEmpty());
  for (const QString& t : {whole, older}) {
    EXPECT_EQ(k.NewFromTemplate(t), "");
    EXPECT_EQ(k.TenantTable()->RecordCount(), 2);
    EXPECT_EQ(fund(k), "Main");
  }

  TKelvo merged;
  merged.NewFromTemplate(QString());
  try {
    merged.MergeFile(cut, dir.path() + "/");
    ADD_FAILURE() << "a damaged source merged";
  } catch (const EValuationDamaged& e) {
    EXPECT_EQ(e.Message(), "The file " + cut + " is damaged: it ends inside a tenant record");
    EXPECT_EQ(e.Damage(), "it ends inside a tenant record");
  }
  EXPECT_EQ(merged.TenantTable()->RecordCount(), 0);
  EXPECT_EQ(fund(merged), "");
}

// A file cut inside its first record's header holds no record at all, yet
// it is as damaged as one cut later: as a template, as a merge source and
// for the runs that take their files whole it is named so, not passed over
// as a file that does not load (or, as a template, replaced silently).
TEST(KelvoTemplate, AFileCutInItsFirstHeaderIsNamedDamaged) {
  QTemporaryDir dir;
  const QString whole = dir.filePath("whole.val");
  ASSERT_TRUE(valfiles::Write(whole, {{"Fund", "Main"}}, {{{"Name", "T1"}}}));
  const QByteArray bytes = valfiles::ReadBytes(whole);
  const struct {
    int into;
    QString damage;
  } cases[] = {{1, "it ends inside the header of a record"}, {4, "it ends inside the property record"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.into);
    const QString cut = dir.filePath(QStringLiteral("cut%1.val").arg(c.into));
    ASSERT_TRUE(valfiles::WriteBytes(cut, valfiles::CutInFirstHeader(bytes, c.into)));

    TKelvo k;
    EXPECT_FALSE(k.LoadFromFile(cut));
    EXPECT_EQ(k.LoadDamage(), c.damage);
    try {
      k.LoadWholeFile(cut, "The file " + cut);
      ADD_FAILURE() << "a damaged file was taken as one that does not load";
    } catch (const EValuationDamaged& e) {
      EXPECT_EQ(e.Message(), "The file " + cut + " is damaged: " + c.damage);
    }
    EXPECT_EQ(k.NewFromTemplate(cut), "The default template " + cut + " is damaged: " + c.damage);
    EXPECT_EQ(k.PropertyTable()->RecordCount(), 1);  // the built-in defaults
    EXPECT_TRUE(k.LoadDamage().isEmpty());
    EXPECT_THROW(k.MergeFile(cut, dir.path() + "/"), EValuationDamaged);
  }
  // A file that is whole and loads nothing (no property record) is not damaged.
  const QString empty = dir.filePath("header.val");
  ASSERT_TRUE(valfiles::WriteBytes(empty, bytes.left(136)));
  TKelvo k;
  EXPECT_FALSE(k.LoadWholeFile(empty, "The file " + empty));
  EXPECT_EQ(k.NewFromTemplate(empty), "");
}

// Every byte of a file is accounted for: one whose reading stops before its
// end, or that holds records this version passes over, is named with where,
// and refused wherever a run takes its files whole, as one cut short is.
// The fixtures are the delivered example damaged as a valuer did it; the
// offsets are worked out from its layout (ValFiles.h).
TEST(KelvoDamage, StopsAndRecordsNotKeptAreNamedWithWhere) {
  QTemporaryDir dir;
  const QByteArray example = valfiles::ExampleBytes();
  ASSERT_EQ(example.size(), 24368);
  const struct {
    const char* what;
    QByteArray bytes;
    QString damage;
    bool damaged;  // else it only holds records this version does not keep
    int tenants;
  } cases[] = {
      {"size flipped at 138", valfiles::ExampleFlippedAt138(),
       // 24368 - 5515 = 18853
       "record 2 (at byte 5515) gives its size as 0: reading stops there, 18853 bytes before the end of the file",
       true, 0},
      {"second size 0", valfiles::ExampleSecondSizeZero(),
       // 24368 - 5764 = 18604
       "record 2 (at byte 5764) gives its size as 0: reading stops there, 18604 bytes before the end of the file",
       true, 0},
      {"last cost of kind 4", valfiles::SetWord(example, 24148, 4),
       "it holds records this version does not keep: record 9 (of kind 4, at byte 24148)", false, 4},
      // The first type (record 6) of kind 4, the first cost's size (record
      // 8, at 23928) 0: 24368 - 23928 = 440 bytes left.
      {"kind 4 and a stop", valfiles::SetWord(valfiles::SetWord(example, 23196, 4), 23930, 0),
       "record 8 (at byte 23928) gives its size as 0: reading stops there, 440 bytes before the end of the file; "
       "it holds records this version does not keep: record 6 (of kind 4, at byte 23196)",
       true, 4},
      // Both types of kind 7; the second type a cost longer than a cost's
      // 220 bytes by 146 (366 - 220).
      {"two passed over", valfiles::SetWord(valfiles::SetWord(example, 23196, 7), 23562, 5),
       "it holds records this version does not keep: record 6 (of kind 7, at byte 23196) and 1 more", false, 4},
      {"a cost of 146 bytes too many", valfiles::SetWord(example, 23562, 5),
       "it holds records this version does not keep: the last 146 bytes of record 7 (a cost record, at byte "
       "23562)",
       false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = dir.filePath("damaged.val");
    ASSERT_TRUE(valfiles::WriteBytes(file, c.bytes));
    TKelvo k;
    EXPECT_TRUE(k.LoadFromFile(file));  // the reading rules load what they did
    EXPECT_EQ(k.LoadDamage(), c.damage);
    EXPECT_EQ(k.TenantTable()->RecordCount(), c.tenants);
    const QString message = c.damaged ? "The file " + file + " is damaged: " + c.damage
                                      : "The file " + file + " holds records this version does not keep: " +
                                            c.damage.mid(QStringLiteral("it holds records this version does not "
                                                                        "keep: ").size());
    EXPECT_EQ(EValuationDamaged::MessageOf("The file " + file, c.damage), message);
    try {
      k.LoadWholeFile(file, "The file " + file);
      ADD_FAILURE() << "taken as whole";
    } catch (const EValuationDamaged& e) {
      EXPECT_EQ(e.Message(), message);
      EXPECT_EQ(e.Damage(), c.damage);
    }
    EXPECT_EQ(k.NewFromTemplate(file), EValuationDamaged::MessageOf("The default template " + file, c.damage));
    EXPECT_EQ(k.TenantTable()->RecordCount(), 0);  // the built-in defaults
    EXPECT_THROW(k.MergeFile(file, dir.path() + "/"), EValuationDamaged);
  }
  // The example itself, and the example with an empty record header as its
  // last 8 bytes (nothing after it to lose), are whole.
  for (const QByteArray& whole : {example, example + QByteArray(8, '\0')}) {
    const QString file = dir.filePath("whole.val");
    ASSERT_TRUE(valfiles::WriteBytes(file, whole));
    TKelvo k;
    EXPECT_TRUE(k.LoadWholeFile(file, file));
    EXPECT_TRUE(k.LoadDamage().isEmpty());
    EXPECT_EQ(k.TenantTable()->RecordCount(), 4);
  }
}

class KelvoEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { m_kelvo.NewFromTemplate(QString()); }
  void AddNamed(PDataSet* table, const char* name) {
    table->Insert();
    TKelvo::SetFieldString(table->FieldByName("Name"), QString::fromLatin1(name));
    table->Post();
  }
  TKelvo m_kelvo;
};

TEST_F(KelvoEngineTest, FindRecordByNameIsExactAndGivesTheFirst) {
  PDataSet* costs = m_kelvo.CostTable();
  EXPECT_EQ(TKelvo::FindRecordByName(costs, "Rates"), nullptr);  // empty table
  AddNamed(costs, "Rates");
  void* first = costs->GetRecord();
  AddNamed(costs, "Insurance");
  AddNamed(costs, "Rates");
  EXPECT_EQ(TKelvo::FindRecordByName(costs, "Rates"), first);
  EXPECT_EQ(TKelvo::FindRecordByName(costs, "rates"), nullptr);
  QStringList names;
  TKelvo::ListNames(costs, &names);
  EXPECT_EQ(names, QStringList({"Rates", "Insurance", "Rates"}));
}

TEST_F(KelvoEngineTest, SetFieldDateStoresZeroForNoDate) {
  PDataSet* costs = m_kelvo.CostTable();
  costs->Insert();
  TKelvo::SetFieldDate(costs, "StartDate", QDate(2030, 6, 30));
  EXPECT_EQ(costs->FieldByName("StartDate")->AsDate(), 20300630);
  TKelvo::SetFieldDate(costs, "StartDate", QDate());
  EXPECT_EQ(costs->FieldByName("StartDate")->AsInteger(), 0);
  costs->Cancel();
}

// The sizes the program keeps for the record texts are those the engine
// stores: a text far too long is kept to exactly RecordTextChars characters,
// every field the schema names exists, and only text fields have a size.
TEST_F(KelvoEngineTest, RecordSchemaKnowsEveryTextFieldsSize) {
  const std::pair<const char*, PDataSet*> tables[] = {{"Property", m_kelvo.PropertyTable()},
                                                      {"Tenant", m_kelvo.TenantTable()},
                                                      {"Captype", m_kelvo.CaptypeTable()},
                                                      {"Lease", m_kelvo.LeaseTable()},
                                                      {"Cost", m_kelvo.CostTable()}};
  int texts = 0;
  for (const auto& [name, table] : tables) {
    if (table->RecordCount() == 0) AddNamed(table, "Sized");
    table->First();
    for (const std::string& field : RecordFieldNames(name)) {
      SCOPED_TRACE(std::string(name) + "." + field);
      PField* f = table->FieldByName(field.c_str());
      ASSERT_NE(f, nullptr);
      if (f->GetDataType() != 4) {
        EXPECT_EQ(RecordTextChars(name, field), -1);
        continue;
      }
      ++texts;
      table->Edit();
      table->FieldByName(field.c_str())->SetAsString(std::string(3000, 'w').c_str());
      table->Post();
      table->Edit();  // reads the record as stored
      const int stored = int(std::strlen(table->FieldByName(field.c_str())->AsString()));
      table->Cancel();
      EXPECT_EQ(RecordTextChars(name, field), stored);
    }
  }
  // Counted by hand from the record layouts: the property's 4 address and 4
  // note lines, 5 purchase-cost descriptions and 17 other texts; the
  // tenant's 10 step dates and amounts, 30 floors and descriptions, 5 cap
  // type names and 5 other texts; the cap type's 2; the lease's 15 head
  // rents and 2 others; the cost's 2.
  EXPECT_EQ(texts, (4 + 4 + 5 + 17) + (10 + 10 + 30 + 30 + 5 + 5) + 2 + (15 + 2) + 2);
  // Sizes read off the layouts (stored bytes less the closing NUL).
  const struct {
    const char* table;
    const char* field;
    int chars;
  } layout[] = {{"Property", "Fund", 79},     {"Property", "Sector", 31},   {"Property", "Notes", 2047},
                {"Property", "Postcode", 31}, {"Property", "Address4", 47}, {"Property", "PurchDesc5", 19},
                {"Tenant", "Note", 1023},     {"Tenant", "Floor30", 15},    {"Lease", "HeadRent15", 31},
                {"Cost", "Action", 31},       {"Cost", "Amount", -1},       {"Tenant", "Address", -1}};
  for (const auto& c : layout) EXPECT_EQ(RecordTextChars(c.table, c.field), c.chars) << c.table << "." << c.field;
}

TEST_F(KelvoEngineTest, SaveAndLoadKeepEveryField) {
  PDataSet* tenants = m_kelvo.TenantTable();
  tenants->Insert();
  TKelvo::SetFieldString(tenants->FieldByName("Name"), QStringLiteral("Caf\u00e9 Ltd"));
  tenants->FieldByName("CurrentRent")->SetAsFloat(125000.5);
  tenants->FieldByName("LeaseExpiryDate")->SetAsDate(20311224);
  tenants->FieldByName("Amount3")->SetAsString("r * 2");
  tenants->Post();
  TRecordValues before;
  before.Read(tenants, "Tenant");
  ASSERT_GT(before.Values().size(), 100u);

  QTemporaryDir dir;
  const QString file = dir.filePath("t\u00e9st.val");
  ASSERT_TRUE(m_kelvo.SaveToFile(file));
  TKelvo other;
  ASSERT_TRUE(other.LoadFromFile(file));
  other.TenantTable()->First();
  TRecordValues after;
  after.Read(other.TenantTable(), "Tenant");
  EXPECT_TRUE(TRecordValues::Differences(before, after).isEmpty())
      << TRecordValues::Differences(before, after).join('\n').toStdString();
  EXPECT_EQ(TKelvo::FieldAsString(other.TenantTable()->FieldByName("Name")), QStringLiteral("Caf\u00e9 Ltd"));
  EXPECT_FALSE(other.LoadFromFile(dir.filePath("absent.val")));
}

}  // namespace
