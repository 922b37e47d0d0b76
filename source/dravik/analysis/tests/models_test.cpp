// The analysis grids under QAbstractItemModelTester, and typing into the
// workbook.

#include <QAbstractItemModelTester>

#include "AnalysisFixture.h"
#include "SensModels.h"
#include "WorkbookModel.h"

namespace {

// The sheet is filled directly first and then edited through the model. The tester is attached
// before the edits, so a model rule broken by a later change aborts the run.
TEST(AnalysisModelsTest, WorkbookCellsTakeTypedValues) {
  TWorkbookSheet sheet;
  sheet.BeginSheet();
  sheet.SetHeading(2, 1, "01/2020");
  sheet.SetNumber(2, 2, false, true, -1000);
  TWorkbookModel model(sheet);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Row 2 is the last one written, so rows 0 to 2 count as used and the spare row makes 4.
  EXPECT_EQ(model.rowCount(), 4);  // the rows used and one more
  EXPECT_EQ(model.data(model.index(2, 2), Qt::DisplayRole).toString(), "(1,000)");  // an amount's picture
  EXPECT_EQ(model.data(model.index(2, 2), TWorkbookModel::RawValueRole).toDouble(), -1000);
  EXPECT_TRUE(model.data(model.index(2, 2), Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "C");

  // Every case goes into the same cell of the spare row, so each replaces the last and the empty
  // text must clear "Notes" to an invalid QVariant. A percentage is stored as a fraction: 7.5% is
  // held as 0.075.
  const struct {
    const char* typed;
    QVariant raw;
    const char* shown;
  } cases[] = {{"1,250.5", 1250.5, "1250.5"}, {"7.5%", 0.075, "7.50%"}, {"Notes", QString("Notes"), "Notes"},
               {"", QVariant(), ""}};
  for (const auto& c : cases) {
    ASSERT_TRUE(model.setData(model.index(3, 1), QString(c.typed), Qt::EditRole));
    EXPECT_EQ(model.data(model.index(3, 1), TWorkbookModel::RawValueRole), c.raw) << c.typed;
    EXPECT_EQ(model.data(model.index(3, 1), Qt::DisplayRole).toString(), c.shown) << c.typed;
  }
  sheet.EndSheet();  // read-only: nothing typed is taken
  EXPECT_FALSE(model.setData(model.index(3, 1), QString("9"), Qt::EditRole));
  EXPECT_FALSE(model.flags(model.index(3, 1)) & Qt::ItemIsEditable);
}

// Both models sit on one TSensData: a tick cleared through types lands in data, and the results of
// Run show in table after Refresh.
TEST(AnalysisModelsTest, SensitivityGrids) {
  TKelvo k;
  MakeShopValuation(k);
  AddOfficeSuite(k);
  TSensData data;
  TSensCaptypeModel types(data);
  TSensTableModel table(data);
  QAbstractItemModelTester t1(&types, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester t2(&table, QAbstractItemModelTester::FailureReportingMode::Fatal);
  types.Reload(k);
  ASSERT_EQ(types.rowCount(), 2);
  EXPECT_TRUE(types.data(types.index(1, TSensCaptypeModel::Selected), TSensCaptypeModel::RawValueRole).toBool());
  types.setData(types.index(1, TSensCaptypeModel::Selected), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_FALSE(data.Captypes()[1].selected);
  EXPECT_EQ(table.rowCount(), 0);  // no table before a run
  // Steps of 5 and 0.5 run either side of the middle: the first value column is -2 x 5 = -10%, and
  // row 4, two past middle row 2, is 2 x 0.5 = 1.000.
  data.Run(k, 5, 0.5);
  table.Refresh();
  ASSERT_EQ(table.rowCount(), 5);
  EXPECT_EQ(table.headerData(TSensTableModel::Value1, Qt::Horizontal, Qt::DisplayRole).toString(), "-10.000%");
  EXPECT_EQ(table.data(table.index(4, TSensTableModel::YieldShift), Qt::DisplayRole).toString(), "1.000");
  // Value3 is column 2 of the cells, compared raw so that display rounding plays no part.
  EXPECT_EQ(table.data(table.index(2, TSensTableModel::Value3), TSensTableModel::RawValueRole).toDouble(),
            *data.Table().cells[2][2]);
}

}  // namespace
