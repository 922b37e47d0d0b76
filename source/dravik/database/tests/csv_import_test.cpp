// The CSV import into the database, offscreen through the scripted
// prompter: a fixture of two property blocks scanned, confirmed and stored
// (tenant steps derived by hand from the rows), No at the confirmation, a
// scan error, and a missing map.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "CSVImport.h"
#include "DBImportCSVFrm.h"
#include "ImportTestSupport.h"

namespace {

using importtest::Rows;

class CSVImportTest : public importtest::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    QDir().mkpath(Path("csv"));
    Write("csv/CSVImport.map", importtest::Fixture("CSVImport.map"));
  }
  // Answers "Import CSV Data" with OK (Set User ticked when `setUser`).
  void AnswerDialog(bool setUser, const QString& screenshot = QString()) {
    m_prompt.dialogs.push_back([setUser, screenshot](QDialog& d) {
      auto& f = dynamic_cast<TDBImportCSVForm&>(d);
      EXPECT_TRUE(f.txtUser->isEnabled());
      if (setUser) QTest::mouseClick(f.btnSetUser, Qt::LeftButton);
      if (!screenshot.isEmpty()) importtest::Screenshot(d, screenshot);
      QTest::mouseClick(f.Button1, Qt::LeftButton);
      return d.result();
    });
    m_prompt.answers.push_back(Answer::Yes);  // "Proceed and import?"
  }
  void Run(const QString& file) {
    ExpectLogWindow(&m_logCaption, &m_logLines);
    TCSVImport import(Data(), m_conn.ConfigFolder() + "CSVImport.log", ImportFolder());
    import.Execute(file);
  }
  // The valuation of a stored revision, loaded.
  std::unique_ptr<TKelvo> Stored(int row) {
    const auto ids = Rows(Data().ValuationData().Table, {"ValuationDataID"});
    TzrTable& b = Data().ValuationData().BlobTable;
    EXPECT_TRUE(b.Locate("ID", {int64_t(ids.at(row)[0].toInt())}, 0));
    const std::string bytes = Data().ValuationData().BlobTableData().AsBytes();
    auto k = std::make_unique<TKelvo>();
    EXPECT_TRUE(
        k->LoadFromFile(Write("stored.val", QByteArray(bytes.data(), qsizetype(bytes.size())))));
    return k;
  }
  static QStringList Steps(TKelvo& k, int tenant) {
    PDataSet* t = k.TenantTable();
    t->First();
    for (int i = 0; i < tenant; ++i) t->Next();
    QStringList out;
    for (int s = 0; s < 4; ++s)
      out << TKelvo::FieldAsString(t->IndexedFieldByName("Date", s)) + "|" +
                 TKelvo::FieldAsString(t->IndexedFieldByName("Amount", s));
    return out;
  }

  QString m_logCaption;
  QStringList m_logLines;
};

TEST_F(CSVImportTest, TwoBlocksScannedConfirmedAndStored) {
  const QString file = Write("csv/two_blocks.csv", importtest::Fixture("two_blocks.csv"));
  AnswerDialog(true, "database_import_csv");
  m_prompt.answers.push_back(Answer::Yes);  // "CSV file scanned.  Import into database?"
  Run(file);
  EXPECT_EQ(m_prompt.questions,
            (QStringList{"Proceed and import?", "CSV file scanned.  Import into database?"}));
  EXPECT_EQ(Rows(Data().PropertyData().Table, {"Name", "Number", "Revision", "ActiveRevision",
                                               "Address1", "Postcode", "Sector"}),
            (std::vector<QStringList>{
                {"Harbour House", "P-100", "0", "0", "12 Quay Street", "AB1 2CD", "Retail"},
                {"Mill Yard", "P-200", "0", "0", "", "XY9 8ZW", "Industrial"}}));
  EXPECT_EQ(Rows(Data().ValuationData().Table, {"Revision", "Priority", "User"}),
            (std::vector<QStringList>{{"0", "3", "IMPORT"}, {"0", "3", "IMPORT"}}));
  TzrTable& v = Data().ValuationData().Table;
  v.Last();
  EXPECT_EQ(db::FromDays(db::DateTime(v.FieldByName("ValuationDate"))).date(), QDate(2024, 3, 31));

  // Smith: review 24/06/2025. 25/12/2024 goes before "rrd", 24/06/2026
  // after it; the row on the review date is the ERV.
  auto first = Stored(0);
  EXPECT_EQ(Steps(*first, 0),
            (QStringList{"|current", "25/12/2024|13,000", "rrd|erv", "24/06/2026|16,000"}));
  PDataSet* smith = first->TenantTable();
  smith->First();
  EXPECT_EQ(TKelvo::FieldAsString(smith->FieldByName("Name")), "Smith, J");
  EXPECT_DOUBLE_EQ(smith->FieldByName("CurrentRent")->AsFloat(), 12500);
  EXPECT_DOUBLE_EQ(smith->FieldByName("TotERV")->AsFloat(), 15500);
  EXPECT_DOUBLE_EQ(smith->FieldByName("ERV1")->AsFloat(), 100 * 150);  // area x rate
  // Jones: no review, so "led"; 01/04/2025 goes before it.
  auto second = Stored(1);
  EXPECT_EQ(Steps(*second, 0), (QStringList{"|current", "01/04/2025|8,500", "led|erv", "|"}));

  EXPECT_EQ(m_logCaption, "CSV Import");
  EXPECT_TRUE(m_logLines[0].startsWith("-------------------- CSV Import: "));
  EXPECT_EQ(m_logLines[1], "--- Reading CSV file " + file + " ---");
  EXPECT_TRUE(
      m_logLines[2].startsWith("Property Name: Harbour House -- Number: P-100 saved to file "));
  EXPECT_TRUE(m_logLines[2].endsWith("/0.tmp"));
  EXPECT_TRUE(m_logLines[3].endsWith("/1.tmp"));
  EXPECT_EQ(m_logLines.last(), "Import Completed.");
  EXPECT_TRUE(LeftOver().isEmpty());
}

TEST_F(CSVImportTest, NoAtTheConfirmationStoresNothing) {
  const QString file = Write("csv/two_blocks.csv", importtest::Fixture("two_blocks.csv"));
  AnswerDialog(false);
  m_prompt.answers.push_back(Answer::No);
  Run(file);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Import cancelled."});
  EXPECT_EQ(m_logLines.last(), "Import cancelled.");
  EXPECT_TRUE(Data().PropertyData().Table.IsEmpty());
  EXPECT_TRUE(Data().ValuationData().Table.IsEmpty());
  EXPECT_TRUE(LeftOver().isEmpty());
}

// A tenant row that stops short of the map is still imported, its missing
// columns empty (ERV 0, no dates), and the log names the line and what it
// lacked before the import is confirmed.
TEST_F(CSVImportTest, AShortRowIsImportedAndItsMissingColumnsAreLogged) {
  QByteArray bytes = importtest::Fixture("two_blocks.csv");
  // Jones's row, the last, without the columns after the rent (and without
  // the profile row after it, which needs the expiry).
  bytes = bytes.left(bytes.indexOf("tenant,Jones")) + "tenant,Jones,8000\n";
  const QString file = Write("csv/two_blocks.csv", bytes);
  AnswerDialog(false);
  m_prompt.answers.push_back(Answer::Yes);
  Run(file);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Import Completed."});
  EXPECT_EQ(m_logLines[3], "Tenant record in line 8 of two_blocks.csv lacks the columns ERV, LeaseStartDate, "
                           "LeaseExpiryDate, RentReviewDate: they read as empty.");
  EXPECT_EQ(m_logLines.last(), "Import Completed.");
  auto second = Stored(1);
  PDataSet* jones = second->TenantTable();
  jones->First();
  EXPECT_DOUBLE_EQ(jones->FieldByName("CurrentRent")->AsFloat(), 8000);
  EXPECT_DOUBLE_EQ(jones->FieldByName("TotERV")->AsFloat(), 0);
  EXPECT_EQ(jones->FieldByName("LeaseExpiryDate")->AsInteger(), 0);
}

TEST_F(CSVImportTest, AScanErrorAbortsWithItsLine) {
  QByteArray bytes = importtest::Fixture("two_blocks.csv");
  bytes.replace("profile,2026-06-24,16000", "profile,31/02/2026,16000");
  const QString file = Write("csv/two_blocks.csv", bytes);
  AnswerDialog(false);
  Run(file);
  EXPECT_EQ(m_prompt.MessageTexts(), (QStringList{"Invalid Date '31/02/2026' in line 4",
                                                  "There were errors.  Import aborted."}));
  // The block being built is still saved, then thrown away with the run.
  EXPECT_TRUE(m_logLines[2].startsWith("Invalid Date"));
  EXPECT_TRUE(
      m_logLines[3].startsWith("Property Name: Harbour House -- Number: P-100 saved to file "));
  EXPECT_TRUE(Data().PropertyData().Table.IsEmpty());
  EXPECT_TRUE(LeftOver().isEmpty());
}

// A file the scan refuses, for what it would store cut or in the wrong
// place, or what the property row cannot hold: the box and the log name the
// file and the line, and not one row of any table changes. A property P-0 is stored first, so that a number cut
// at its NUL ("P-0\0" "01") would land on it.
TEST_F(CSVImportTest, RefusedLinesStoreNothing) {
  const QString seed = Write("csv/seed.csv", "property,Seed House,P-0,1 Dock Road\n");
  AnswerDialog(false);
  m_prompt.answers.push_back(Answer::Yes);
  Run(seed);
  ASSERT_EQ(Rows(Data().PropertyData().Table, {"Name", "Number", "Revision"}),
            (std::vector<QStringList>{{"Seed House", "P-0", "0"}}));

  const QByteArray nul(1, '\0');
  const QByteArray tenMegabytes(10 * 1024 * 1024, 'A');
  QByteArray nineAfterTheReview = "property,Acme,P-1\ntenant,T,100,,,2045-01-01,2030-01-01\n";
  for (int y = 2031; y <= 2039; ++y) nineAfterTheReview += "profile," + QByteArray::number(y) + "-01-01,5000\n";
  QByteArray thirtyOneAreas = "property,Acme,P-1\ntenant,T\n";
  for (int i = 1; i <= 31; ++i) thirtyOneAreas += "area,F" + QByteArray::number(i) + ",Office,10,2\n";
  struct Case {
    const char* what;
    QByteArray csv;
    QString error;
  } cases[] = {
      {"NUL in a name", "property,Acme" + nul + "House,P-1\n",
       "Name in line 1 of rows.csv holds a NUL character"},
      {"NUL in a number", "property,Acme,P-1\nproperty,Mill,P-0" + nul + "01\n",
       "Number in line 2 of rows.csv holds a NUL character"},
      {"name of 10 MB", "property," + tenMegabytes + ",P-1\n",
       "Name in line 1 of rows.csv is longer than 63 characters"},
      // A valuation holds 31 characters of a postcode, the property row 16:
      // refused at the scan, not when the row is written after the first
      // block was stored.
      {"postcode of 17 characters", "property,Acme,P-1,,AB1 2CD\nproperty,Mill,P-2,,ABCDEFGHIJKLMNOPQ\n",
       "Postcode in line 2 of rows.csv is longer than 16 characters"},
      {"postcode of 31 characters", "property,Acme,P-1,,AB1 2CD\nproperty,Mill,P-2,," + QByteArray(31, 'P') + "\n",
       "Postcode in line 2 of rows.csv is longer than 16 characters"},
      {"row without the number column", "property,Acme,P-1\nproperty,Mill\n",
       "Property record without a Number in line 2 of rows.csv"},
      {"number given twice", "property,Acme,P-1\nproperty,Mill,p-1\n",
       "Property record in line 2 of rows.csv has the Number p-1 of line 1"},
      {"quote never closed", "property,Acme,P-1\nproperty,\"Mill,P-2\n",
       "Unreadable record in line 2 of rows.csv: the quote of column 1 is never closed"},
      // A spreadsheet's address cell typed on two lines: the line break is
      // inside the quotes, and the quote closes on the next line.
      {"line break inside a quoted cell",
       "property,Acme,P-1\r\ntenant,T,100,,,,,,,\"Unit 1\r\nGround Floor\",1\r\n",
       "Unreadable record in line 2 of rows.csv: column 9 holds a line break inside its quoted text, which "
       "starts on line 2 and ends on line 3; the import does not take line breaks inside cells: remove them "
       "(join each cell's lines into one) and save the file again"},
      {"unknown kind of 10 MB", "property,Acme,P-1\n" + tenMegabytes + "\n",
       "Unknown record " + QString(40, 'A') + "... in line 2"},
      // What a tenant cannot hold, and what its editor would refuse.
      {"ninth step after the review", nineAfterTheReview,
       "Profile record in line 11: tenant T of line 2 holds 10 rent steps already, and there is no room for another"},
      {"31st area", thirtyOneAreas,
       "Area record in line 33: tenant T of line 2 holds 30 areas already, and there is no room for another"},
      {"rent of 10^15", "property,Acme,P-1\ntenant,T,1e15\n",
       "Invalid CurrentRent '1e15' in line 2: outside the range -999,999,999,999 to 999,999,999,999"},
      {"lease that starts after it expires", "property,Acme,P-1\ntenant,T,,,2031-01-01,2030-12-31\n",
       "Invalid LeaseStartDate '2031-01-01' in line 2: the lease starts after it expires on 31/12/2030"},
      {"no 31 February", "property,Acme,P-1,,,20240231\n", "Invalid ValuationDate '20240231' in line 1"},
  };
  const QStringList before = importtest::AllTables(Data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_prompt.messages.clear();
    m_prompt.questions.clear();
    AnswerDialog(false);
    Run(Write("csv/rows.csv", c.csv));
    EXPECT_EQ(m_prompt.MessageTexts(), (QStringList{c.error, "There were errors.  Import aborted."}));
    EXPECT_TRUE(m_logLines.contains(c.error));
    EXPECT_EQ(m_prompt.questions, QStringList{"Proceed and import?"});  // never "Import into database?"
    EXPECT_EQ(importtest::AllTables(Data()), before);
    EXPECT_TRUE(LeftOver().isEmpty());
  }
}

// A file whose lines end in a lone CR, in UTF-8: each line is a row, and the
// texts are stored as written.
TEST_F(CSVImportTest, LoneCRLinesInUTF8AreImportedAsWritten) {
  const QString file = Write("csv/mac.csv", "\xEF\xBB\xBFproperty,Caf\xC3\xA9 \xC2\xA3,P-9,Market St\r"
                                            "tenant,Cr\xC3\xAApe,1000\r");
  AnswerDialog(false);
  m_prompt.answers.push_back(Answer::Yes);
  Run(file);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Import Completed."});
  EXPECT_EQ(Rows(Data().PropertyData().Table, {"Name", "Number", "Address1"}),
            (std::vector<QStringList>{{QString::fromUtf8("Caf\u00e9 \u00a3"), "P-9", "Market St"}}));
  auto stored = Stored(0);
  PDataSet* t = stored->TenantTable();
  ASSERT_EQ(t->RecordCount(), 1);
  t->First();
  EXPECT_EQ(TKelvo::FieldAsString(t->FieldByName("Name")), QString::fromUtf8("Cr\u00eape"));
  EXPECT_DOUBLE_EQ(t->FieldByName("CurrentRent")->AsFloat(), 1000);
}

// A map naming a field no row reads, a field twice in one kind (only its
// first column would be read) or a kind twice (rows read the first) ends
// the run before its dialog, naming the map's line; nothing is logged or
// stored.
TEST_F(CSVImportTest, AMapTheRowsCannotBeReadWithIsRefused) {
  const QByteArray tenantMap = "record property\nName\nNumber\nrecord tenant\nName\nCurrentRent\n";
  struct Case {
    QByteArray map;
    const char* error;
  } cases[] = {
      {"record property\nNmae\nNumber\n", "Unknown field Nmae of record property in line 2 of CSVImport.map"},
      {tenantMap + "ERV\nCurrentRent\n",
       "Field CurrentRent of record tenant is named twice, in line 8 of CSVImport.map (first in line 6)"},
      {tenantMap + "record tenant\nERV\nCurrentRent\n",
       "Record tenant is defined twice, in line 7 of CSVImport.map (first in line 4)"},
  };
  const QString file = Write("csv/rows.csv", "property,Acme,P-1\ntenant,T,100\n");
  const QStringList before = importtest::AllTables(Data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Write("csv/CSVImport.map", c.map);
    TCSVImport import(Data(), m_conn.ConfigFolder() + "CSVImport.log", ImportFolder());
    try {
      import.Execute(file);
      ADD_FAILURE() << "no error";
    } catch (const csv::ECSVError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_TRUE(m_prompt.questions.isEmpty());
    EXPECT_TRUE(import.Log().Lines().isEmpty());
    EXPECT_EQ(importtest::AllTables(Data()), before);
  }
}

// "Set User" takes what the revision's User column holds whole, or refuses
// the run before anything is stored.
TEST_F(CSVImportTest, AUserNameTheColumnCannotHoldIsRefused) {
  const QString file = Write("csv/two_blocks.csv", importtest::Fixture("two_blocks.csv"));
  struct Case {
    QString user;
    QString error;
  } cases[] = {
      {QString(17, 'U'), "The user name UUUUUUUUUUUUUUUUU is longer than 16 characters.  Import aborted."},
      {QString::fromUtf8("\u0141UKASZ"),
       QString::fromUtf8("The user name \u0141UKASZ holds characters outside the Windows-1252 code page: "
                         "\u0141.  Import aborted.")},
  };
  const QStringList before = importtest::AllTables(Data());
  for (const Case& c : cases) {
    m_prompt.messages.clear();
    m_prompt.dialogs.push_back([&c](QDialog& d) {
      auto& f = dynamic_cast<TDBImportCSVForm&>(d);
      QTest::mouseClick(f.btnSetUser, Qt::LeftButton);
      f.txtUser->setFocus();
      QTest::keyClick(f.txtUser, Qt::Key_A, Qt::ControlModifier);
      for (const QChar ch : c.user) {  // a letter beyond ASCII arrives as a key's text
        if (ch.unicode() < 0x80)
          QTest::keyClick(f.txtUser, char(ch.unicode()));
        else
          QTest::sendKeyEvent(QTest::Click, f.txtUser, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      }
      QTest::mouseClick(f.Button1, Qt::LeftButton);
      return d.result();
    });
    m_prompt.answers.push_back(Answer::Yes);  // "Proceed and import?"
    m_prompt.answers.push_back(Answer::Yes);  // "CSV file scanned.  Import into database?"
    Run(file);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{c.error});
    EXPECT_EQ(importtest::AllTables(Data()), before);
  }
}

TEST_F(CSVImportTest, AMissingMapIsToldAndNothingRuns) {
  QDir().mkpath(Path("other"));
  const QString file = Write("other/rows.csv", importtest::Fixture("two_blocks.csv"));
  TCSVImport import(Data(), m_conn.ConfigFolder() + "CSVImport.log", ImportFolder());
  import.Execute(file);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Map file (CSVImport.map) not found."});
  EXPECT_TRUE(import.Log().Lines().isEmpty());
}

}  // namespace
