// The spreadsheet grid and the two tenant schedules, read back from the
// .xlsx files they write.

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <clocale>
#include <cmath>

#include "ExcelGrid.h"
#include "ExcelTenantSchedule.h"
#include "ExcelUtils.h"
#include "Kelvo.h"
#include "KelvoDat.h"
#include "ValFiles.h"
#include "XlsxReader.h"

namespace {

TEST(ExcelUtils, ColumnLettersAndSums) {
  // Letters count in base 26 with no zero digit, so the carries at 26/27 and 52/53 are the edges
  // to hold: IV is 9 x 26 + 22 = 256. Column 0 has no letters of its own, but its result, Z, is
  // pinned too.
  const std::pair<int, const char*> cases[] = {{1, "A"},   {26, "Z"},  {27, "AA"}, {52, "AZ"},
                                               {53, "BA"}, {256, "IV"}, {0, "Z"}};
  for (const auto& [n, letters] : cases) EXPECT_EQ(ColumnLetters(n), letters) << n;
  // Both helpers take the column before the row: column 3, row 5 is C5, and column 10 over rows 7
  // to 20 is J7:J20.
  EXPECT_EQ(CellName(3, 5), "C5");
  EXPECT_EQ(SumFormula(10, 7, 20), "=SUM(J7:J20)");
}

// Counts steps and presses Cancel after a given number of tenants.
class FakeProgress final : public IScheduleProgress {
 public:
  // The default of -1 can't equal steps, which starts at 0 and only rises, so such a progress
  // never cancels.
  explicit FakeProgress(int cancelAfter = -1) : m_cancelAfter(cancelAfter) {}
  void SetCaption(const QString& c) override { caption = c; }
  void AddMessage(const QString& t) override { message += t; }
  void SetMax(int n) override { max = n; }
  void Show() override { shown = true; }
  void StepIt() override { ++steps; }
  // True only while steps equals the limit. A renderer that took another step before asking would
  // read false and run on, so the answer has to be asked for after each tenant.
  bool Cancelled() override { return steps == m_cancelAfter; }
  QString caption, message;
  int max = -1, steps = 0;
  bool shown = false;

 private:
  int m_cancelAfter;
};

class ExcelTest : public ::testing::Test {
 protected:
  // Saves the grid and reads the file back, so that tests check what reached the file. EXPECT is
  // used because ASSERT can't return from a function with a result; after a failure the caller
  // still gets a sheet, perhaps an empty one.
  XlsxSheet Write(TExcelGrid& grid) {
    const QString path = m_dir.filePath(QString("book%1.xlsx").arg(m_count++));
    EXPECT_TRUE(grid.SaveAs(path)) << grid.ErrorText().toStdString();
    XlsxSheet sheet;
    EXPECT_TRUE(sheet.Load(path));
    return sheet;
  }
  // Folder for the grids and the books, removed with the fixture. Each test has its own fixture,
  // so m_count starts at 0 again and only has to keep the names within one test apart.
  QTemporaryDir m_dir;
  int m_count = 0;
};

// The type of a cell comes from the setter called: SetCell keeps even "=..." and "+1" as text, and
// only SetFormula makes a formula.
TEST_F(ExcelTest, CellsAreTypedWhateverTheirTextOrTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because the next setlocale call may overwrite the string that the pointer refers to.
  const std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a decimal comma, where installed
  // The C library and Qt keep separate locales, so both are set to German; number formatting
  // through either could put a comma in the file.
  QLocale::setDefault(QLocale(QLocale::German));

  TExcelGrid grid;
  ASSERT_TRUE(grid.Connect(m_dir.path()));
  EXPECT_FALSE(grid.Connect(m_dir.path()));  // a second connect changes nothing
  grid.SetCell(1, 1, "=HYPERLINK(\"http://x\",\"y\")");
  grid.SetCell(1, 2, "+1");
  grid.SetNumber(2, 1, 1234.5);
  grid.SetNumber(2, 2, 0.1);
  grid.SetFormula(2, 3, SumFormula(2, 1, 2));
  grid.SetNumberFormat(2, 1, "#,0");
  grid.SetFontStyle(2, 1, TExcelGrid::kBold);
  // Columns from 256 on are dropped without an error, for texts, numbers and widths alike; 255 is
  // the last one kept.
  grid.SetCell(256, 1, "ignored");
  grid.SetNumber(300, 2, 1);
  grid.SetColumnWidth(256, 30);
  grid.SetCell(255, 1, "last column");
  XlsxSheet sheet = Write(grid);

  // Both locales are put back only after Write, so saving and loading ran under the German
  // settings, and before the ASSERT below can end the test.
  std::setlocale(LC_NUMERIC, saved.c_str());
  QLocale::setDefault(QLocale::c());

  ASSERT_TRUE(sheet.At("A1"));
  EXPECT_TRUE(sheet.At("A1")->IsText());
  EXPECT_TRUE(sheet.At("A1")->formula.isEmpty());
  EXPECT_EQ(sheet.Text("A1"), "=HYPERLINK(\"http://x\",\"y\")");
  EXPECT_TRUE(sheet.At("A2")->IsText());
  EXPECT_FALSE(sheet.At("B1")->IsText());
  EXPECT_EQ(sheet.Text("B1"), "1234.5");
  EXPECT_EQ(sheet.At("B1")->format, "#,0");
  EXPECT_TRUE(sheet.At("B1")->bold);
  // SumFormula gives a leading "=", which the file's formula doesn't carry.
  EXPECT_EQ(sheet.At("B3")->formula, "SUM(B1:B2)");
  EXPECT_DOUBLE_EQ(sheet.At("B3")->Number(), 1234.6);  // by hand: 1234.5 + 0.1
  EXPECT_EQ(sheet.Text("IU1"), "last column");         // column 255
  EXPECT_FALSE(sheet.At("IV1"));
  EXPECT_EQ(grid.ColumnWidth(256), 0);
}

TEST_F(ExcelTest, ShowWritesIntoTheFolderAndOpensTheFile) {
  TExcelGrid grid;
  QString opened;
  // Stands in for opening the file in a program: it records the path and reports success.
  grid.SetOpener([&](const QString& p) { opened = p; return true; });
  ASSERT_TRUE(grid.Connect(m_dir.path()));
  grid.SetCell(1, 1, "x");
  ASSERT_TRUE(grid.Show());
  EXPECT_EQ(opened, grid.FileName());
  EXPECT_TRUE(opened.startsWith(m_dir.path() + "/"));
  XlsxSheet sheet;
  ASSERT_TRUE(sheet.Load(opened));
  EXPECT_EQ(sheet.Text("A1"), "x");

  // A workbook closed with false must leave no file behind. Its name is taken first, while the
  // workbook is still connected.
  TExcelGrid discarded;
  ASSERT_TRUE(discarded.Connect(m_dir.path()));
  const QString name = discarded.FileName();
  discarded.CloseWorkbook(false);
  EXPECT_FALSE(QFile::exists(name));
  EXPECT_FALSE(TExcelGrid().Connect(m_dir.path() + "/missing"));
}

// The schedule data as the calculate step leaves it in the report data module;
// tenants by Name, or by Number as the tenant sort option may ask.
TScheduleData FromCalculated(TKelvo& kelvo, bool byNumber = false) {
  kelvo.Calculate();
  kelvo.CalculateDCF();
  TKelvoDataModule& module = KelvoDataModule();
  module.FillReportData(kelvo);
  // The sort option is given on each call, 0 for Name and 1 for Number, and has to be set before
  // FromDataModule reads the tenants in that order.
  module.FillSystemOptions(byNumber ? 1 : 0, QString());
  return TScheduleData::FromDataModule(module);
}

// Three tenants on a valuation dated 1 January 2020 (areas in sq ft):
//   A  rent 50,000, ERV 60,000, lease 25/12/2015 to 24/12/2030 (15 years,
//      131 months unexpired), review 25/12/2025, areas 1,000 counted and
//      500 "Store*" not counted; its name begins with "=".
//   B  rent 30,000, ERV 20,000 (over-rented by 10,000), expires 28/09/2027
//      (92 months unexpired), no start, no areas.
//   C  rent 12,000, ERV 15,000, no dates.
TScheduleData Fixture(bool withName = true) {
  TKelvo kelvo;
  valfiles::Build(kelvo, {{"Name", withName ? "Unit Park" : ""}, {"Number", ""}, {"AreaType", "0"}},
                  {{{"Name", "=cmd|' /C calc'!A0"}, {"Number", "007"}, {"CurrentRent", "50000"}, {"TotERV", "60000"},
                    {"LeaseStartDate", "25/12/2015"}, {"LeaseExpiryDate", "24/12/2030"},
                    {"RentReviewDate", "25/12/2025"}, {"Frequency", "5"}, {"Note", "corner unit"},
                    {"Floor1", "Ground"}, {"Description1", "Sales {zoneA}"}, {"Area1", "1000"},
                    {"Floor2", "First"}, {"Description2", "Store*"}, {"Area2", "500"}},
                   {{"Name", "B Ltd"}, {"CurrentRent", "30000"}, {"TotERV", "20000"}, {"LeaseExpiryDate", "28/09/2027"},
                    {"Frequency", "5"}},
                   {{"Name", "C Ltd"}, {"CurrentRent", "12000"}, {"TotERV", "15000"}, {"Frequency", "5"}}});
  // The valuation is destroyed on return, so the schedule data must not depend on it afterwards.
  return FromCalculated(kelvo);
}

TEST(ScheduleData, TenantsFollowTheSortOption) {
  TKelvo kelvo;
  // Entered as b, A, c, which is neither the order by name nor the one by number, so tenants left
  // unsorted fail both checks.
  valfiles::Build(kelvo, {}, {{{"Name", "b shop"}, {"Number", "2"}}, {{"Name", "A shop"}, {"Number", "3"}},
                              {{"Name", "c shop"}, {"Number", "1"}}});
  auto names = [](const TScheduleData& d) {
    QStringList out;
    for (const TScheduleTenant& t : d.tenants) out << t.name;
    return out;
  };
  EXPECT_EQ(names(FromCalculated(kelvo)), (QStringList{"A shop", "b shop", "c shop"}));
  EXPECT_EQ(names(FromCalculated(kelvo, true)), (QStringList{"c shop", "b shop", "A shop"}));
}

TEST_F(ExcelTest, OlderScheduleFiguresAndSums) {
  const TScheduleData data = Fixture();
  TExcelGrid grid;
  ASSERT_TRUE(grid.Connect(m_dir.path()));
  FakeProgress progress;
  ASSERT_TRUE(TExcelTenantSchedule(data, grid, progress).Render());
  EXPECT_EQ(progress.max, 3);
  EXPECT_EQ(progress.steps, 3);
  EXPECT_EQ(progress.caption, "Rendering Excel worksheet");
  const XlsxSheet s = Write(grid);

  EXPECT_EQ(s.Text("A1"), "Number");
  EXPECT_EQ(s.Text("S1"), "Comments");
  EXPECT_TRUE(s.At("A1")->bold);
  // A at row 2 (three term lines), B at 6, C at 8, blank 9 and 10, totals 11.
  EXPECT_EQ(s.Text("B2"), "=cmd|' /C calc'!A0");
  EXPECT_TRUE(s.At("B2")->IsText());
  EXPECT_TRUE(s.At("B2")->formula.isEmpty());
  EXPECT_EQ(s.Text("A2"), "007");  // a text, keeps its zeros
  EXPECT_TRUE(s.At("A2")->IsText());
  // The {zoneA} tag is cut from the description, but the space before it stays.
  EXPECT_EQ(s.Text("D2"), "Sales ");
  EXPECT_DOUBLE_EQ(s.At("E3")->Number(), 500);
  EXPECT_DOUBLE_EQ(s.At("F2")->Number(), 15.0);
  EXPECT_EQ(s.Text("F3"), "From 25/12/2015");
  EXPECT_EQ(s.Text("F4"), "Reviews 5 years");
  EXPECT_DOUBLE_EQ(s.At("G2")->Number(), 10.92);  // 131 / 12 = 10.9167, shown and kept as 10.92
  EXPECT_EQ(s.At("J2")->format, "dd/mm/yyyy");
  EXPECT_EQ(s.Text("J2"), "47841");  // 24/12/2030 as a day number: days since 30/12/1899
  EXPECT_DOUBLE_EQ(s.At("L2")->Number(), 50.0);                // 50,000 / 1,000
  EXPECT_NEAR(s.At("M2")->Number(), 50000.0 / 92000, 1e-12);  // of the total rent
  EXPECT_NEAR(s.At("P2")->Number(), 60000.0 / 95000, 1e-12);
  EXPECT_EQ(s.At("M2")->format, "0.000%");
  EXPECT_EQ(s.Text("B6"), "B Ltd");
  EXPECT_EQ(s.Text("F6"), "Reviews 5 years");
  EXPECT_DOUBLE_EQ(s.At("Q6")->Number(), 10000);  // 30,000 - 20,000
  EXPECT_NEAR(s.At("R6")->Number(), 10000.0 / 95000, 1e-12);
  // C's rent is 3,000 below its ERV, and the over-rent shows 0 rather than -3,000.
  EXPECT_DOUBLE_EQ(s.At("Q8")->Number(), 0);  // C has no expiry date
  EXPECT_EQ(s.Text("B8"), "C Ltd");
  EXPECT_FALSE(s.At("A9") && !s.Text("A9").isEmpty());

  // The sum runs to the row just above the totals, taking in the blank rows, which add nothing.
  EXPECT_EQ(s.At("K11")->formula, "SUM(K2:K10)");
  EXPECT_DOUBLE_EQ(s.At("K11")->Number(), 92000);  // 50,000 + 30,000 + 12,000
  EXPECT_EQ(s.At("N11")->formula, "SUM(N2:N10)");
  EXPECT_DOUBLE_EQ(s.At("N11")->Number(), 95000);
  EXPECT_EQ(s.At("Q11")->formula, "SUM(Q2:Q10)");
  EXPECT_DOUBLE_EQ(s.At("E11")->Number(), 1000);  // the starred area does not count
  EXPECT_DOUBLE_EQ(s.At("F11")->Number(), 15.0);  // only A has a lease term
  // ERV-weighted unexpired term: (131/12 * 60,000 + 92/12 * 20,000) / 80,000
  EXPECT_NEAR(s.At("G11")->Number(), (131.0 / 12 * 60000 + 92.0 / 12 * 20000) / 80000, 1e-9);
  // All rent counts here, including that of B and C, which have no areas.
  EXPECT_DOUBLE_EQ(s.At("L11")->Number(), 92.0);  // 92,000 / 1,000
  EXPECT_NEAR(s.At("R11")->Number(), 10000.0 / 95000, 1e-12);
  EXPECT_TRUE(s.At("K11")->bold);
  EXPECT_EQ(s.Text("A12"), "Note: Average terms are weighted by ERV");
  // Only the totals row may hold formulas. The part of the reference from its first digit is the
  // row, so K11 gives 11; a tenant's text taken for a formula would show up here with another row.
  for (const auto& [ref, cell] : s.cells.toStdMap())
    if (!cell.formula.isEmpty()) EXPECT_EQ(ref.mid(ref.indexOf(QRegularExpression("\\d"))), "11") << ref.toStdString();
}

TEST_F(ExcelTest, AccommodationScheduleFiguresAndSums) {
  const TScheduleData data = Fixture();
  TExcelGrid grid;
  ASSERT_TRUE(grid.Connect(m_dir.path()));
  FakeProgress progress;
  // Kept as a named object because LastDataRow is asked for after Render.
  TExcelTenantSchedule2 schedule(data, grid, progress);
  ASSERT_TRUE(schedule.Render());
  const XlsxSheet s = Write(grid);

  // Name on row 1, no number: title row 2, headings 4 and 5, data from 6.
  EXPECT_EQ(s.Text("A1"), "Unit Park");
  EXPECT_EQ(s.Text("C2"), "SCHEDULE OF ACCOMMODATION, TENANCIES AND MARKET RENTS");
  EXPECT_EQ(s.Text("J4"), "Passing Rent");
  EXPECT_EQ(s.Text("D5"), "sqm");
  // A: areas 6-7 and "Total" on 8; terms 6-8.
  EXPECT_EQ(s.Text("B6"), "=cmd|' /C calc'!A0");
  EXPECT_TRUE(s.At("B6")->formula.isEmpty());
  EXPECT_EQ(s.Text("C6"), "Sales ");
  EXPECT_NEAR(s.At("D6")->Number(), 92.90304, 1e-9);  // 1,000 sq ft * 0.09290304
  EXPECT_DOUBLE_EQ(s.At("E6")->Number(), 1000);
  EXPECT_EQ(s.Text("C8"), "Total");
  EXPECT_DOUBLE_EQ(s.At("E8")->Number(), 1000);
  // Here the term is a text with its unit, where the older schedule has the number 15.
  EXPECT_EQ(s.Text("F6"), "15.00 years");
  EXPECT_EQ(s.Text("F7"), "From 25/12/2015");
  EXPECT_EQ(s.Text("F8"), "Reviews 5 years");
  EXPECT_NEAR(s.At("K6")->Number(), 50000 / 92.90304, 1e-9);  // rent per sqm
  EXPECT_DOUBLE_EQ(s.At("L6")->Number(), 50.0);              // 50,000 / 1,000 sq ft
  EXPECT_NEAR(s.At("N6")->Number(), 60000 / 92.90304, 1e-9);
  EXPECT_DOUBLE_EQ(s.At("O6")->Number(), 60.0);
  // B from 9 (a "Total" line of zeros), C at 10; totals at 12.
  EXPECT_EQ(s.Text("B9"), "B Ltd");
  EXPECT_EQ(s.Text("C9"), "Total");
  EXPECT_DOUBLE_EQ(s.At("K9")->Number(), 0);  // no area: no rate
  EXPECT_EQ(s.Text("B10"), "C Ltd");
  // The sums end at this row and the totals stand two rows below it: 10 + 2 = 12.
  EXPECT_EQ(schedule.LastDataRow(), 10);
  EXPECT_EQ(s.Text("B12"), "Totals");
  EXPECT_EQ(s.At("J12")->formula, "SUM(J6:J10)");
  EXPECT_DOUBLE_EQ(s.At("J12")->Number(), 92000);
  EXPECT_EQ(s.At("M12")->formula, "SUM(M6:M10)");
  EXPECT_DOUBLE_EQ(s.At("M12")->Number(), 95000);
  EXPECT_NEAR(s.At("D12")->Number(), 92.90304, 1e-9);
  // Colour, border and width are checked on the grid itself, which takes the column first: (1, 4)
  // is A4 and (17, 10) is Q10.
  EXPECT_EQ(grid.Cell(1, 4)->colorIndex, 15);
  EXPECT_TRUE(grid.Cell(17, 10)->leftBorder);
  EXPECT_EQ(grid.ColumnWidth(16), 20);
}

TEST_F(ExcelTest, EmptyValuationsAndCancel) {
  TScheduleData empty;
  FakeProgress p1, p2;
  TExcelGrid old;
  ASSERT_TRUE(old.Connect(m_dir.path()));
  ASSERT_TRUE(TExcelTenantSchedule(empty, old, p1).Render());
  // With no tenants the range still covers one row, K2, and stays clear of the totals in row 3.
  EXPECT_EQ(old.Cell(11, 3)->text, "=SUM(K2:K2)");  // totals at row 3
  TExcelGrid grid;
  ASSERT_TRUE(grid.Connect(m_dir.path()));
  TExcelTenantSchedule2 s2(empty, grid, p2);
  ASSERT_TRUE(s2.Render());
  // Without a property name the title moves up from row 2 to 1, and the headings and data move
  // with it, so data would start at row 5.
  EXPECT_EQ(s2.TitleRow(), 1);
  EXPECT_EQ(s2.HeaderRow(), 3);
  // No data row was written, so the last one counts as 4, one before the first. The reversed range
  // still leaves out the totals row, 4 + 2 = 6.
  EXPECT_EQ(grid.Cell(10, 6)->text, "=SUM(J5:J4)");  // totals at F + 1
  EXPECT_FALSE(grid.Cell(4, 6) && grid.Cell(4, 6)->kind == TExcelCell::Kind::Number);

  const TScheduleData data = Fixture(false);
  FakeProgress cancelOld(1), cancelNew(1);
  TExcelGrid g1, g2;
  g1.Connect(m_dir.path());
  g2.Connect(m_dir.path());
  // Cancelling makes Render return false, but the tenants done so far keep their rows and get
  // totals.
  EXPECT_FALSE(TExcelTenantSchedule(data, g1, cancelOld).Render());
  EXPECT_EQ(cancelOld.steps, 1);
  // A fills rows 2 to 4 with a blank at 5, so the next block would start at 6; the sum ends there
  // and the totals follow at 7. The full run ends the same way, at 10 and 11.
  EXPECT_EQ(g1.Cell(11, 7)->text, "=SUM(K2:K6)");  // totals after the first block still written
  EXPECT_FALSE(g1.Cell(2, 6));                     // B never written
  TExcelTenantSchedule2 cancelled(data, g2, cancelNew);
  EXPECT_FALSE(cancelled.Render());
  EXPECT_EQ(cancelNew.steps, 1);
}

}  // namespace
