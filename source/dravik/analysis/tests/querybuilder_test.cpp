// The query-builder panel driven as a user drives it: buttons clicked,
// link words, fields and operators chosen by typing into their lists,
// values typed, a row switched off and one removed; the tree it holds and
// its change signal followed at each step, and a picture of the result.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "../../tests/TestSupport.h"
#include "QueryBuilderPanel.h"
#include "QueryRender.h"

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using namespace kquery;

// Moves through a closed list with the arrow keys to the item shown as
// caption (a search typed into a closed list stops at a blank).
void Choose(QComboBox* combo, const QString& caption) {
  const int target = combo->findText(caption);
  ASSERT_GE(target, 0) << caption.toStdString();
  while (combo->currentIndex() != target)
    QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
}

class Lookups final : public ILookupValues {
 public:
  QStringList Values(const QString& list) override {
    asked << list;
    return list == "Region" ? QStringList{"North", "South"} : QStringList{};
  }
  QStringList asked;
};

class QueryBuilderTest : public ::testing::Test {
 protected:
  QueryBuilderTest()
      : panel(AnalysisFilterStructure(), &lookups), spy(&panel, &TQueryBuilderPanel::Changed) {
    panel.resize(900, 420);
    panel.show();
  }
  template <typename T>
  T* In(const char* owner, const char* name) {
    QWidget* w = panel.findChild<QWidget*>(owner);
    EXPECT_NE(w, nullptr) << owner;
    T* child = w ? w->findChild<T*>(name, Qt::FindDirectChildrenOnly) : nullptr;
    EXPECT_NE(child, nullptr) << owner << "/" << name;
    return child;
  }
  // Runs a user step and answers whether it signalled a change.
  template <typename F>
  bool Signals(F step) {
    const qsizetype before = spy.count();
    step();
    return spy.count() > before;
  }
  void Click(const char* owner, const char* button) {
    QTest::mouseClick(In<QAbstractButton>(owner, button), Qt::LeftButton);
  }
  // A row's field, operator and typed value.
  void Fill(const char* row, const char* field, const char* op, const char* value) {
    EXPECT_TRUE(Signals([&] { QTest::keyClicks(In<QComboBox>(row, "field"), field); }));
    EXPECT_EQ(In<QComboBox>(row, "field")->currentText(), field);
    if (QString(op) != In<QComboBox>(row, "operator")->currentText())
      EXPECT_TRUE(Signals([&] { Choose(In<QComboBox>(row, "operator"), op); }));
    EXPECT_EQ(In<QComboBox>(row, "operator")->currentText(), op);
    QWidget* editor = In<QWidget>(row, "value");
    if (auto* combo = qobject_cast<QComboBox*>(editor)) editor = combo->lineEdit();
    if (qobject_cast<QDateTimeEdit*>(editor)) {  // the year's digits selected, to be typed over
      QTest::keyClick(editor, Qt::Key_Home);
      for (int i = 0; i < 4; ++i) QTest::keyClick(editor, Qt::Key_Right, Qt::ShiftModifier);
    }
    EXPECT_TRUE(Signals([&] { QTest::keyClicks(editor, value); }));
  }

  Lookups lookups;
  TQueryBuilderPanel panel;
  QSignalSpy spy;
};

TEST_F(QueryBuilderTest, BuildsANestedConditionByUserActions) {
  const FilterStructure& s = AnalysisFilterStructure();
  EXPECT_TRUE(RenderSql(panel.Condition(), s).sql.isEmpty());

  EXPECT_TRUE(Signals([&] { Click("group", "addRow"); }));
  Fill("row_0", "Gross", "is greater than", "250,000.5");
  EXPECT_TRUE(Signals([&] { Choose(In<QComboBox>("group", "link"), "any"); }));

  EXPECT_TRUE(Signals([&] { Click("group", "addGroup"); }));
  EXPECT_TRUE(Signals([&] { Choose(In<QComboBox>("group_1", "link"), "not all"); }));
  Fill("row_1_0", "Region", "is equal to", "North");
  EXPECT_EQ(lookups.asked, QStringList{"Region"});
  EXPECT_EQ(In<QComboBox>("row_1_0", "value")->count(), 2);  // the lookup list
  Click("group_1", "addRow");
  Fill("row_1_1", "Priority", "is less than or equal to", "2");
  Click("group_1", "addRow");
  Fill("row_1_2", "ValuationDate", "is less than", "202401150000");  // each full section moves on

  // A row added and removed again; another switched off.
  Click("group", "addRow");
  Click("group", "addRow");
  Fill("row_3", "Name", "contains", "Mill");
  EXPECT_TRUE(Signals([&] { Click("row_2", "remove"); }));
  EXPECT_TRUE(Signals([&] { QTest::keyClick(In<QCheckBox>("row_2", "enabled"), Qt::Key_Space); }));
  EXPECT_FALSE(In<QCheckBox>("row_2", "enabled")->isChecked());

  const ConditionNode expected = ConditionNode::Group(
      GroupLink::Any,
      {ConditionNode::Row("Gross", FilterOperator::GreaterThan, 250000.5),
       ConditionNode::Group(GroupLink::NotAll,
                            {ConditionNode::Row("Region", FilterOperator::Equal, QString("North")),
                             ConditionNode::Row("Priority", FilterOperator::LessOrEqual, qint64{2}),
                             ConditionNode::Row("ValuationDate", FilterOperator::LessThan,
                                                QDateTime(QDate(2024, 1, 15), QTime(0, 0)))}),
       ConditionNode::Row("Name", FilterOperator::Contains, QString("Mill"), false)});
  EXPECT_EQ(panel.Condition(), expected);
  EXPECT_EQ(RenderText(panel.Condition(), s),
            "(Gross > 250000.5 or not (Region = 'North' and Priority <= 2 and ValuationDate < "
            "'2024-01-15 00:00'))");

  QDir().mkpath("screenshots");
  EXPECT_TRUE(panel.grab().save("screenshots/query_builder.png"));

  // Removing the group leaves the one live row; "is null" hides the value.
  EXPECT_TRUE(Signals([&] { Click("group_1", "remove"); }));
  EXPECT_TRUE(Signals([&] { Choose(In<QComboBox>("row_0", "operator"), "is null"); }));
  EXPECT_FALSE(In<QWidget>("row_0", "value")->isVisible());
  Choose(In<QComboBox>("row_0", "operator"), "is less than");
  EXPECT_TRUE(In<QWidget>("row_0", "value")->isVisible());
  Choose(In<QComboBox>("row_0", "operator"), "is null");
  EXPECT_EQ(RenderText(panel.Condition(), s), "(Gross is null)");
}

TEST_F(QueryBuilderTest, ATypedValueThatIsNoNumberLeavesTheRowWaiting) {
  Click("group", "addRow");
  Fill("row_0", "Tenure", "is equal to", "2.5");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(panel.Condition().children.at(0).value));
  EXPECT_TRUE(RenderText(panel.Condition(), AnalysisFilterStructure()).isEmpty());
  QTest::keyClick(In<QWidget>("row_0", "value"), Qt::Key_Backspace);
  QTest::keyClick(In<QWidget>("row_0", "value"), Qt::Key_Backspace);
  EXPECT_EQ(RenderText(panel.Condition(), AnalysisFilterStructure()), "(Tenure = 2)");
}

}  // namespace
