// The data-aware layer over a real dataset: the table model follows the
// current record and the disabling of controls, bound edits write what the
// user typed, the lookup combo offers a list query's values, and the long
// run guard locks its window and asks before cancelling.

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "DBTestSupport.h"
#include "DataAware.h"

namespace {

using dbtest::Connection;

class DataAwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c.OpenNew();
    TPropertyData& p = c.data->PropertyData();
    for (const auto& [name, town] : {std::pair<const char*, const char*>{"Mill House", "Leeds"}, {"Quay", "Hull"},
                                      {"Arcade", "York"}}) {
      p.Table.Append();
      p.Table.FieldByName("Name").SetAsString(name);
      p.Table.FieldByName("Address3").SetAsString(town);
      p.Table.FieldByName("Revision").SetAsInteger(1234567);
      p.Table.Post();
    }
    p.Table.First();
  }
  ScriptedPrompter prompt;
  Connection c;
};

QStringList Column(const QAbstractItemModel& m, int column) {
  QStringList out;
  for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, column).data().toString();
  return out;
}

TEST_F(DataAwareTest, ModelFollowsTheDatasetAndItsControls) {
  TPropertyData& p = c.data->PropertyData();
  TDatasetModel model(p.DataSource);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetColumns({{"Name", "", ""}, {"Revision", "Rev", ",0"}, {"Address3", "Town", ""}});
  EXPECT_EQ(Column(model, 0), QStringList({"Mill House", "Quay", "Arcade"}));
  EXPECT_EQ(Column(model, 1), QStringList({"1,234,567", "1,234,567", "1,234,567"}));
  EXPECT_EQ(model.index(0, 1).data(TDatasetModel::RawValueRole).toLongLong(), 1234567);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Town");
  EXPECT_EQ(model.CurrentRow(), 0);

  // The dataset moves: the model follows; the model chooses: the dataset moves.
  std::vector<int> seen;
  QObject::connect(&model, &TDatasetModel::CurrentRowChanged, [&](int row) { seen.push_back(row); });
  p.Table.Next();
  EXPECT_EQ(model.CurrentRow(), 1);
  model.SetCurrentRow(2);
  EXPECT_EQ(db::Text(p.Table, "Name"), "Arcade");
  EXPECT_EQ(seen, std::vector<int>({1, 2}));

  // An edit shows in its row at once; the position is kept.
  p.Table.Edit();
  p.Table.FieldByName("Name").SetAsString("Arcade West");
  EXPECT_EQ(model.index(2, 0).data().toString(), "Arcade West");
  p.Table.Post();
  EXPECT_EQ(model.CurrentRow(), 2);

  // Disabled controls: the model keeps what it showed until re-enabled.
  p.Table.DisableControls();
  p.Table.Append();
  p.Table.FieldByName("Name").SetAsString("Wharf");
  p.Table.Post();
  EXPECT_EQ(model.rowCount(), 3);
  p.Table.EnableControls();
  EXPECT_EQ(model.rowCount(), 4);
  // A text's stored value is its text; a null text has none.
  EXPECT_EQ(model.index(3, 0).data(TDatasetModel::RawValueRole), QVariant(QString("Wharf")));
  EXPECT_EQ(model.index(3, 2).data().toString(), "");
  EXPECT_FALSE(model.index(3, 2).data(TDatasetModel::RawValueRole).isValid());

  // Closed (or its source disabled): empty.
  c.data->CloseTables();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.CurrentRow(), -1);
  ASSERT_TRUE(c.data->OpenTables());
  EXPECT_EQ(model.rowCount(), 4);
  p.DataSource.SetEnabled(false);
  EXPECT_EQ(model.rowCount(), 0);
  p.DataSource.SetEnabled(true);
}

TEST_F(DataAwareTest, FieldEditWritesWhatWasTypedWhenPosted) {
  TPropertyData& p = c.data->PropertyData();
  QLineEdit edit;
  new TFieldEdit(edit, p.DataSource, "Address3");
  EXPECT_EQ(edit.text(), "Leeds");
  EXPECT_FALSE(edit.isReadOnly());
  edit.selectAll();
  QTest::keyClicks(&edit, "Bradford");
  EXPECT_EQ(p.Table.State(), dsEdit);
  EXPECT_EQ(edit.text(), "Bradford");
  p.Table.Post();
  EXPECT_EQ(db::Text(p.Table, "Address3"), "Bradford");
  p.Table.Next();
  EXPECT_EQ(edit.text(), "Hull");
  p.Table.Prior();
  EXPECT_EQ(edit.text(), "Bradford");
  // Cancelled typing goes back to the stored value.
  QTest::keyClicks(&edit, "xx");
  p.Table.Cancel();
  EXPECT_EQ(edit.text(), "Bradford");
  c.data->CloseTables();
  EXPECT_TRUE(edit.text().isEmpty());
  EXPECT_TRUE(edit.isReadOnly());
}

TEST_F(DataAwareTest, LookupComboOffersTheListAndWritesTheChoice) {
  TLookupData& l = c.data->LookupData();
  for (const char* v : {"Retail", "Office", "Industrial"}) l.AddLookupValue("Sector", v);
  l.RefreshLists();
  TPropertyData& p = c.data->PropertyData();
  QComboBox combo;
  auto* binding = new TLookupCombo(combo, p.DataSource, "Sector", *l.ListSource("Sector"), "Value");
  QStringList items;
  for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
  EXPECT_EQ(items, QStringList({"Industrial", "Office", "Retail"}));  // ordered by value
  combo.lineEdit()->selectAll();
  QTest::keyClicks(combo.lineEdit(), "Leisure");
  EXPECT_EQ(p.Table.State(), dsEdit);
  p.Table.Post();
  EXPECT_EQ(db::Text(p.Table, "Sector"), "Leisure");
  // A value added to the list shows after the lists are refreshed.
  l.AddLookupValue("Sector", "Leisure");
  l.RefreshLists();
  binding->ReloadList();
  EXPECT_EQ(combo.count(), 4);
  EXPECT_EQ(combo.currentText(), "Leisure");
}

TEST_F(DataAwareTest, LongRunLocksTheWindowAndAsksBeforeCancelling) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* other = new QCheckBox("Recalculate", &window);
  auto* start = new QPushButton("&Run", &window);
  layout->addWidget(other);
  layout->addWidget(start);
  {
    TLongRun run(&window, start);
    EXPECT_EQ(start->text(), "Cancel");
    EXPECT_FALSE(other->isEnabled());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(run.Step());
    prompt.answers = {Answer::No, Answer::Yes};
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(run.Step());  // No: the run goes on
    EXPECT_TRUE(run.Step());  // asked once per click
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(run.Step());
    EXPECT_TRUE(run.Cancelled());
    EXPECT_EQ(prompt.questions, QStringList({"Are you sure you want to cancel?", "Are you sure you want to cancel?"}));
  }
  EXPECT_EQ(start->text(), "&Run");
  EXPECT_TRUE(other->isEnabled());
  QTest::mouseClick(start, Qt::LeftButton);  // no longer a cancel
  EXPECT_EQ(prompt.questions.size(), 2);
}

TEST_F(DataAwareTest, HourglassShowsWhileItLives) {
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  {
    THourglass busy;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
