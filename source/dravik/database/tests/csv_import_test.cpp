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

TEST_F(CSVImportTest, AMissingMapIsToldAndNothingRuns) {
  QDir().mkpath(Path("other"));
  const QString file = Write("other/rows.csv", importtest::Fixture("two_blocks.csv"));
  TCSVImport import(Data(), m_conn.ConfigFolder() + "CSVImport.log", ImportFolder());
  import.Execute(file);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Map file (CSVImport.map) not found."});
  EXPECT_TRUE(import.Log().Lines().isEmpty());
}

}  // namespace
