// The filter panel of the analysis and cash-flow windows at the screen sizes
// people use: a condition added from the keyboard, its value box readable
// (a usable width, wholly in view) and reached by Tab after the operator,
// before the row's Remove button; a space typed there never removes the row.

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>

#include "ConsData.h"
#include "DBAnalysisFrm.h"
#include "DBCashflowFrm.h"
#include "DBTestSupport.h"
#include "QueryBuilderPanel.h"
#include "../../tests/TestSupport.h"

namespace {

struct PanelCase {
  const char* window;  // "analysis" or "cashflow"
  int width, height;
};
void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.window << " " << c.width << "x" << c.height; }

class QueryPanelWindowsTest : public ::testing::TestWithParam<PanelCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(m_db.OpenNew());
    const PanelCase& c = GetParam();
    if (QString(c.window) == "analysis") {
      m_window = std::make_unique<TDBAnalysisForm>(*m_db.data, m_cons, m_db.TempFolder());
    } else {
      m_window = std::make_unique<TDBCashflowForm>(*m_db.data, nullptr);
    }
    m_window->resize(c.width, c.height);
    m_window->show();
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    m_panel = m_window->findChild<TQueryBuilderPanel*>();
    ASSERT_NE(m_panel, nullptr);
    // The analysis shows its filter on the report's page: its tab clicked.
    for (QTabWidget* tabs : m_window->findChildren<QTabWidget*>())
      for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(m_panel) && tabs->currentIndex() != i)
          QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
    QCoreApplication::processEvents();
  }

  QWidget* Row(const char* name) {
    return m_panel->findChild<QWidget*>(name);
  }
  QWidget* In(QWidget* owner, const char* name) {
    return owner ? owner->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly) : nullptr;
  }

  dbtest::Connection m_db;
  ScriptedPrompter m_prompt;
  TConsData m_cons;
  std::unique_ptr<QWidget> m_window;
  TQueryBuilderPanel* m_panel = nullptr;
};

// A condition added and filled from the keyboard: Tab from the field goes to
// the operator, the value box and then Remove; the value box is wholly in
// view, inside the window, at least 12 average characters wide, and takes
// what is typed; a space typed after Tab from the operator goes into the
// value (it removed the condition when Tab led to Remove).
TEST_P(QueryPanelWindowsTest, TheValueBoxIsReadableAndFollowsTheOperator) {
  const PanelCase& c = GetParam();
  auto* add = m_panel->findChild<QPushButton*>("addRow");
  ASSERT_NE(add, nullptr);
  add->setFocus();
  QTest::keyClick(add, Qt::Key_Space);
  QCoreApplication::processEvents();
  QWidget* row = Row("row_0");
  ASSERT_NE(row, nullptr);
  QWidget* field = In(row, "field");
  QWidget* op = In(row, "operator");
  QWidget* remove = In(row, "remove");
  ASSERT_TRUE(field && op && In(row, "value") && remove);
  auto* value = qobject_cast<QLineEdit*>(In(row, "value"));
  ASSERT_NE(value, nullptr);  // "Name" takes typed text

  field->setFocus();
  const std::vector<QWidget*> chain = {field, op, value, remove};
  for (size_t i = 1; i < chain.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), chain[i])
        << "Tab " << i << " reached " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
  }

  QCoreApplication::processEvents();
  EXPECT_GE(value->width(), value->fontMetrics().averageCharWidth() * 12);
  EXPECT_EQ(value->visibleRegion().boundingRect(), value->rect()) << "the value box is partly out of view";
  const QRect inWindow(value->mapTo(m_window.get(), QPoint(0, 0)), value->size());
  EXPECT_TRUE(m_window->rect().contains(inWindow)) << c.window;

  op->setFocus();
  QTest::keyClick(op, Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QTest::keyClicks(QApplication::focusWidget(), "Alpha");
  ASSERT_EQ(m_panel->Condition().children.size(), 1u);
  ASSERT_EQ(Row("row_0"), row);
  EXPECT_EQ(value->text(), " Alpha");
  const auto* typed = std::get_if<QString>(&m_panel->Condition().children[0].value);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(*typed, " Alpha");

  // Another kind of field gives the row a new value box, in the same place
  // of the Tab order.
  QTest::keyClicks(field, "Gross");
  ASSERT_EQ(qobject_cast<QComboBox*>(field)->currentText(), "Gross");
  auto* number = qobject_cast<QLineEdit*>(In(row, "value"));
  ASSERT_NE(number, nullptr);
  ASSERT_TRUE(number->text().isEmpty());  // a new box (the old one may have left its address to it)
  op->setFocus();
  QTest::keyClick(op, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), number);
  QTest::keyClick(number, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), remove);

  QDir().mkpath("screenshots");
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_window->grab().save(QString("screenshots/querypanel_%1_%2.png").arg(c.window).arg(c.width)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, QueryPanelWindowsTest,
                         ::testing::Values(PanelCase{"analysis", 1280, 1024}, PanelCase{"analysis", 1024, 768},
                                           PanelCase{"cashflow", 1280, 1024}, PanelCase{"cashflow", 1024, 768}),
                         [](const auto& info) {
                           return QString("%1_%2x%3")
                               .arg(info.param.window)
                               .arg(info.param.width)
                               .arg(info.param.height)
                               .toStdString();
                         });

}  // namespace
