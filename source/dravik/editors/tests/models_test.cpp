// The grid models under Qt's model checker, and the locale-free number
// formats they show.

#include <QAbstractItemModelTester>

#include "EditorFixture.h"
#include "GridModel.h"
#include "NumberFormat.h"
#include "TenantScheduleModel.h"

namespace {

TEST(NumberFormat, PicturesAndParsing) {
  struct Case {
    double value;
    const char* format;
    const char* text;
  } const cases[] = {
      {1250000.4, ",0", "1,250,000"},
      {-1250.5, ",0", "-1,251"},
      {1500.25, ",0.000", "1,500.250"},
      {6.5, "0.000%", "6.500%"},
      {-1234.4, "#,##0;(#,##0)", "(1,234)"},
      {999.5, "#,##0;(#,##0)", "1,000"},
      {33.3333, "%.2f", "33.33"},
      {6000.4, "%.0f", "6000"},
      {100, "%.3f%%", "100.000%"},
      {-0.0001, ",0", "0"},
      {5, "0", "5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kelvo::FormatNumber(c.value, QLatin1String(c.format)), QLatin1String(c.text))
        << c.format << " " << c.value;
  // Blanks around the figure are skipped, a percent sign is dropped without dividing by 100, and
  // brackets mean a negative.
  EXPECT_EQ(kelvo::ParseNumber(" 1,250,000 "), 1250000.0);
  EXPECT_EQ(kelvo::ParseNumber("6.500%"), 6.5);
  EXPECT_EQ(kelvo::ParseNumber("(1,234)"), -1234.0);
  // Empty text counts as 0, while text that is no number, or one too large for a double, gives no
  // value at all. Callers can so tell a cleared box from a refused entry.
  EXPECT_EQ(kelvo::ParseNumber(""), 0.0);
  EXPECT_FALSE(kelvo::ParseNumber("12x").has_value());
  EXPECT_FALSE(kelvo::ParseNumber("1e999").has_value());
  // Commas group the whole part in threes and nothing else: "1,5" was once
  // read as 15 without a word.
  const struct {
    const char* text;
    std::optional<double> value;
  } commas[] = {
      {"1,500", 1500.0},         {"12,345,678.5", 12345678.5}, {"-1,000", -1000.0},
      {"(12,000)", -12000.0},    {"1,234%", 1234.0},           {"1,000.", 1000.0},
      {"1,5", std::nullopt},     {"1,50", std::nullopt},       {"1,5000", std::nullopt},
      {"1234,567", std::nullopt}, {",500", std::nullopt},      {"1,", std::nullopt},
      {"1,,000", std::nullopt},  {"1.5,000", std::nullopt},    {"1,000.5,0", std::nullopt},
      {"1,5e999", std::nullopt},
  };
  for (const auto& c : commas) EXPECT_EQ(kelvo::ParseNumber(QLatin1String(c.text)), c.value) << c.text;
  // A German process locale changes nothing.
  QLocale::setDefault(QLocale(QLocale::German));
  // In German the comma is the decimal sign, so code that asked the default locale would swap the
  // separators here.
  EXPECT_EQ(kelvo::FormatNumber(1500.25, ",0.000"), "1,500.250");
  EXPECT_EQ(kelvo::ParseNumber("1,500.25"), 1500.25);
  // The default locale belongs to the whole process, so later tests would inherit German. The
  // checks above are EXPECTs, which do not return early, so this line is reached even when one
  // fails.
  QLocale::setDefault(QLocale::c());
}

class Models : public EditorTest {};

TEST_F(Models, PassQtsModelChecks) {
  // Four rows and a totals row, which is therefore row 4. The text column holds 5 characters and
  // the number column shows two decimals.
  TGridModel grid({{"Text", false, {}, 5}, {"Number", true, "%.2f"}}, 4, true);
  // The tester stays attached to the model's signals, so the edits and the row copy below are
  // checked too; in Fatal mode a broken rule ends the program at once.
  QAbstractItemModelTester gridTester(&grid, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // A text longer than its column's field is refused, never cut.
  EXPECT_FALSE(grid.setData(grid.index(0, 0), "longer than five", Qt::EditRole));
  EXPECT_FALSE(grid.RunAfterEdit());
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"Text \"longer than five\" is longer than the 5 characters a valuation "
                        "holds."});
  m_prompt.messages.clear();
  // Exactly five characters still fit.
  ASSERT_TRUE(grid.setData(grid.index(0, 0), "fiver", Qt::EditRole));
  EXPECT_EQ(grid.Text(0, 0), "fiver");
  ASSERT_TRUE(grid.setData(grid.index(1, 1), "12.345", Qt::EditRole));
  EXPECT_EQ(grid.data(grid.index(1, 1), Qt::DisplayRole).toString(), "12.35");
  // Only the display is rounded: the raw value keeps 12.345, and so does the copied row below.
  EXPECT_EQ(grid.data(grid.index(1, 1), TGridModel::RawValueRole).toDouble(), 12.345);
  EXPECT_FALSE(grid.flags(grid.index(4, 1)) & Qt::ItemIsEditable);  // the totals row
  grid.CopyRow(1);
  EXPECT_EQ(grid.Number(2, 1), 12.345);

  TProjectForm* window = Open(m_fixture);
  ASSERT_NE(window, nullptr);
  TTenantData data;
  data.Load(window->GetKelvo());
  TTenantScheduleModel schedule(&window->GetKelvo(), &data);
  QAbstractItemModelTester scheduleTester(&schedule,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(schedule.setData(schedule.index(1, TTenantScheduleModel::Name), "New", Qt::EditRole));
  EXPECT_EQ(schedule.rowCount(), 3);
  EXPECT_EQ(
      schedule
          .data(schedule.index(0, TTenantScheduleModel::ERV), TTenantScheduleModel::RawValueRole)
          .toDouble(),
      120000);
  // The answer has to be in place before the call, since a question is answered while DeleteRow
  // runs.
  m_prompt.answers = {Answer::Yes};
  schedule.DeleteRow(1);
  EXPECT_EQ(schedule.rowCount(), 2);
}

}  // namespace
