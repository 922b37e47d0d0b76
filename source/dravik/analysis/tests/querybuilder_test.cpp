// The query-builder panel driven as a user drives it: buttons clicked,
// link words, fields and operators chosen by typing into their lists,
// values typed, a row switched off and one removed; the tree it holds and
// its change signal followed at each step, and a picture of the result.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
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
  // The space key on a button, as from the keyboard (deep in the tree a
  // button may lie outside the visible part).
  void Press(const QString& owner, const char* button) {
    QTest::keyClick(In<QAbstractButton>(owner.toLatin1().constData(), button), Qt::Key_Space);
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
    if (qobject_cast<TDateEdit*>(editor))  // today's date selected, to be typed over
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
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
  Fill("row_1_2", "ValuationDate", "is less than", "15/01/2024");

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

// A number that does not read, typed into a number row, is never dropped
// quietly: the row keeps the text, its editor is tinted and the panel names
// it until it is mended; the numbers the editors take (a comma only
// grouping thousands) are read as the valuer means them. The same for a
// date.
TEST_F(QueryBuilderTest, ATypedNumberThatDoesNotReadIsMarkedAndNamed) {
  struct Case {
    const char* field;
    const char* typed;
    FilterValue value;     // when it reads
    const char* message;   // when it does not
  };
  const Case cases[] = {
      {"Gross", "abc", {}, "Gross: 'abc' is not a valid number."},
      {"Gross", "\u00a3600,000", {}, "Gross: '\u00a3600,000' is not a valid number."},
      {"Gross", "600000x", {}, "Gross: '600000x' is not a valid number."},
      {"Gross", "1,5", {}, "Gross: '1,5' is not a valid number."},
      {"Gross", "2,", {}, "Gross: '2,' is not a valid number."},
      {"Gross", "1.2.3", {}, "Gross: '1.2.3' is not a valid number."},
      {"Gross", "600,000", 600000.0, ""},
      {"Gross", "2,800,000", 2800000.0, ""},
      {"Gross", "2,800,000.50", 2800000.5, ""},
      {"Tenure", "2.5", {}, "Tenure: '2.5' is not a valid whole number."},
      {"Tenure", "1,024", qint64{1024}, ""},
      // Dates in the program's date box, typed over its date.
      {"ValuationDate", "01/01/10000", {}, "ValuationDate: '01/01/10000' is not a valid date."},
      {"ValuationDate", "31/12/0099", {}, "ValuationDate: '31/12/0099' is not a valid date."},
      {"ValuationDate", "31/12/0999", QDateTime(QDate(999, 12, 31), QTime(0, 0)), ""},
      {"ValuationDate", "15/01/2027", QDateTime(QDate(2027, 1, 15), QTime(0, 0)), ""},
  };
  Click("group", "addRow");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Choose(In<QComboBox>("row_0", "field"), c.field);
    ASSERT_EQ(In<QComboBox>("row_0", "field")->currentText(), c.field);
    QLineEdit* value = In<QLineEdit>("row_0", "value");
    QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(Signals([&] { QTest::keyClicks(value, QString::fromUtf8(c.typed)); }));
    const QString message = QString::fromUtf8(c.message);
    EXPECT_EQ(panel.RunFilter().refusal, message);
    EXPECT_EQ(value->property("unread").toBool(), !message.isEmpty());
    EXPECT_EQ(value->toolTip(), message);
    EXPECT_EQ(panel.Condition().children.at(0).value, c.value);
    if (message.isEmpty()) {
      EXPECT_FALSE(RenderSql(panel.Condition(), AnalysisFilterStructure()).sql.isEmpty());
    } else {
      EXPECT_THROW(RenderSql(panel.Condition(), AnalysisFilterStructure()), std::invalid_argument);
    }
  }

  // A number or date row with nothing entered renders nothing while it
  // waits, but no run takes it: named, its box marked and given the focus
  // until something is typed there. A text row with nothing entered waits.
  const struct {
    const char* field;
    const char* message;
  } empties[] = {
      {"Gross", "Gross: an empty box is not a valid number."},
      {"Tenure", "Tenure: an empty box is not a valid whole number."},
      {"ValuationDate", "ValuationDate: an empty box is not a valid date."},
      {"Name", ""},
  };
  for (const auto& e : empties) {
    SCOPED_TRACE(e.field);
    Choose(In<QComboBox>("row_0", "field"), e.field);
    QLineEdit* value = In<QLineEdit>("row_0", "value");
    QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(value, Qt::Key_Delete);
    EXPECT_TRUE(RenderSql(panel.Condition(), AnalysisFilterStructure()).sql.isEmpty());
    EXPECT_FALSE(value->property("unread").toBool());
    EXPECT_EQ(panel.RunFilter().refusal, e.message);
    In<QComboBox>("row_0", "field")->setFocus();
    panel.FocusRefusedValue();
    EXPECT_EQ(value->property("unread").toBool(), *e.message != 0);
    EXPECT_EQ(value->toolTip(), e.message);
    if (*e.message) EXPECT_EQ(panel.focusWidget(), value);
  }
  Choose(In<QComboBox>("row_0", "field"), "Gross");
  In<QComboBox>("row_0", "field")->setFocus();
  panel.FocusRefusedValue();
  QTest::keyClick(In<QLineEdit>("row_0", "value"), Qt::Key_7);
  EXPECT_FALSE(In<QLineEdit>("row_0", "value")->property("unread").toBool());
  EXPECT_TRUE(panel.RunFilter().refusal.isEmpty());
  EXPECT_EQ(panel.RunFilter().text, "(Gross = 7)");

  // The typed text survives the panel being rebuilt, still marked; mended,
  // the mark goes.
  Choose(In<QComboBox>("row_0", "field"), "Gross");
  QTest::keyClick(In<QLineEdit>("row_0", "value"), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(In<QLineEdit>("row_0", "value"), "600000x");
  Click("group", "addRow");
  EXPECT_EQ(In<QLineEdit>("row_0", "value")->text(), "600000x");
  EXPECT_TRUE(In<QLineEdit>("row_0", "value")->property("unread").toBool());
  In<QComboBox>("row_0", "field")->setFocus();
  panel.FocusRefusedValue();
  EXPECT_EQ(panel.focusWidget(), In<QLineEdit>("row_0", "value"));
  // Switched off, the row takes no part and holds nothing up.
  QTest::keyClick(In<QCheckBox>("row_0", "enabled"), Qt::Key_Space);
  EXPECT_TRUE(panel.RunFilter().refusal.isEmpty());
  QTest::keyClick(In<QCheckBox>("row_0", "enabled"), Qt::Key_Space);
  QTest::keyClick(In<QLineEdit>("row_0", "value"), Qt::Key_End);
  QTest::keyClick(In<QLineEdit>("row_0", "value"), Qt::Key_Backspace);
  EXPECT_TRUE(panel.RunFilter().refusal.isEmpty());
  EXPECT_FALSE(In<QLineEdit>("row_0", "value")->property("unread").toBool());
  EXPECT_EQ(RenderText(panel.Condition(), AnalysisFilterStructure()), "(Gross = 600000)");
  // A field of another kind starts the row afresh.
  QTest::keyClick(In<QLineEdit>("row_0", "value"), Qt::Key_X);
  Choose(In<QComboBox>("row_0", "field"), "Name");
  EXPECT_TRUE(panel.RunFilter().refusal.isEmpty());
}

// Groups nest down to the limit; one more is refused with a message and
// the tree, and so the filter, stays as it was.
TEST_F(QueryBuilderTest, GroupsNestedPastTheLimitAreRefused) {
  ScriptedPrompter prompt;
  QString group = "group";
  for (int depth = 1; depth <= kMaxGroupDepth; ++depth) {
    Press(group, "addGroup");
    group += depth == 1 ? "_0" : "_1";  // under the group's own first row
    ASSERT_NE(panel.findChild<QWidget*>(group), nullptr) << group.toStdString();
  }
  EXPECT_EQ(GroupDepth(panel.Condition()), kMaxGroupDepth);
  EXPECT_TRUE(prompt.messages.empty());
  const ConditionNode before = panel.Condition();
  EXPECT_FALSE(Signals([&] { Press(group, "addGroup"); }));
  EXPECT_EQ(prompt.MessageTexts(), QStringList{QString("Groups can be nested at most %1 levels deep.").arg(kMaxGroupDepth)});
  EXPECT_EQ(panel.Condition(), before);
  // A row still goes into the deepest group.
  EXPECT_TRUE(Signals([&] { Press(group, "addRow"); }));
}

}  // namespace
