// The analysis window over a database whose stored results were chosen by
// hand (DBAnalysisFixture.h): the chart's sums and order for each group and
// total, the report's rows with and without a group, a filter typed into
// the query builder, runs into the portfolio rows (stored and recalculated
// figures, cancel and close answered Yes and No), the printed report, the
// main window's Analysis action, and pictures of each tab.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "../../output/tests/OutputFixture.h"
#include "ChartWidget.h"
#include "ConsData.h"
#include "DBAnalysisFixture.h"
#include "DBAnalysisFrm.h"
#include "DBAnalysisQueries.h"
#include "QueryBuilderPanel.h"

namespace {

using kquery::ConditionNode;
using kquery::FilterOperator;
using kquery::GroupLink;

// Moves through a closed list with the arrow keys to the item.
void Choose(QComboBox* combo, const QString& item) {
  const int target = combo->findText(item);
  ASSERT_GE(target, 0) << item.toStdString();
  while (combo->currentIndex() != target)
    QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
}

QStringList Names(TzrQuery& query) {
  QStringList names;
  for (query.First(); !query.Eof(); query.Next()) names << db::Text(query, "Name");
  query.First();
  return names;
}

QStringList RowNames(const TConsData& cons) {
  QStringList names;
  for (const TPortfolioRow& r : cons.Portfolio()) names << r.Value("Name").toString();
  return names;
}

// The pie's slices as "label=value".
QStringList Slices(const TDBAnalysisForm& form) {
  QStringList out;
  for (const kchart::TPoint& p : form.Chart()->Chart().series.front().points)
    out << p.label + "=" + QString::number(p.value, 'f', 0);
  return out;
}

// A property with one revision, active, of that stored Gross.
void AddProperty(TMainData& d, const char* name, const char* portfolio, double gross) {
  TzrTable& p = d.PropertyData().Table;
  p.Append();
  db::SetText(p.FieldByName("Name"), name);
  db::SetText(p.FieldByName("Portfolio"), portfolio);
  p.FieldByName("ActiveRevision").SetAsInteger(0);
  p.FieldByName("Revision").SetAsInteger(0);
  p.Post();
  const int64_t propertyID = p.FieldByName("ID").AsInteger();
  TzrTable& v = d.ValuationData().Table;
  v.Append();
  v.FieldByName("PropertyID").SetAsInteger(propertyID);
  v.FieldByName("Revision").SetAsInteger(0);
  v.FieldByName("Gross").SetAsFloat(gross);
  v.Post();
}

void ScreenshotOf(QWidget* w, const QString& name) {
  Screenshot(*w, name);
}

class AnalysisTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(m_db.OpenNew());
    dbtest::FillAnalysisDatabase(*m_db.data);
    MainData = m_db.data.get();
    QDir().mkpath(TempFolder());
  }
  QString TempFolder() const { return m_sandbox.Path("tmp/analysis/"); }
  std::unique_ptr<TDBAnalysisForm> MakeForm() {
    auto form = std::make_unique<TDBAnalysisForm>(*m_db.data, m_cons, TempFolder());
    form->show();
    form->SetReportRunner([this](const TConsData& data, const QString& file) {
      m_printed << file;
      m_printedRows = RowNames(data);
    });
    return form;
  }
  // Clicks the start button, as the user starts (or cancels) a run.
  static void Start(TDBAnalysisForm& form) { QTest::mouseClick(form.StartButton(), Qt::LeftButton); }

  dbtest::Connection m_db;
  TConsData m_cons;
  QStringList m_printed;
  QStringList m_printedRows;
};

// The statements take group and total names only from their lists, and
// the filter as a condition with parameters before the order.
TEST(AnalysisStatements, NamesComeFromTheListsAndTheFilterJoinsTheWhere) {
  using namespace dbanalysis;
  const QString where = "WHERE (TValuation.Revision=TProperty.ActiveRevision) \n";
  const QString report = ReportQueryText(ReportBaseText(), "(All)", "(TProperty.Name LIKE :Filter1 ESCAPE '\\')");
  EXPECT_TRUE(report.endsWith(where + " AND ((TProperty.Name LIKE :Filter1 ESCAPE '\\')) ORDER BY TProperty.Name"))
      << report.toStdString();
  EXPECT_TRUE(ReportQueryText(ReportBaseText(), "", "").endsWith(where + "ORDER BY TProperty.Name"));
  EXPECT_TRUE(ReportQueryText(ReportBaseText(), "Fund", "(TValuation.Gross > :Filter1)")
                  .endsWith(where + " AND ((TValuation.Gross > :Filter1))  AND TRIM(TProperty.Fund)<>'' "
                                    "ORDER BY TProperty.Fund, TProperty.Name"));
  EXPECT_EQ(ChartQueryText(ChartBaseText(), "", ""), ChartBaseText());
  for (const auto& [group, total] : {std::pair<QString, QString>{"Name) OR (1=1", ""},
                                     {"", "Gross) AS x FROM TUser --"},
                                     {"portfolio", ""}}) {
    EXPECT_THROW(ChartQueryText(ChartBaseText(), group, total), std::invalid_argument) << group.toStdString();
    if (!group.isEmpty()) EXPECT_THROW(ReportQueryText(ReportBaseText(), group, ""), std::invalid_argument);
  }
}

// Which filter left every property out of a report, from the rows each
// statement counts: none at all, the filter alone, the group alone, both,
// or only the two together.
TEST(AnalysisStatements, AReportOverNoPropertySaysWhichFilterLeftThemOut) {
  struct Case {
    int all, grouped, filtered;  // rows without either, with the group only, with the filter only
    const char* reason;
  };
  const Case cases[] = {
      {0, 0, 0, "The report covers no property: no property has an active revision."},
      {3, 3, 0, "The report covers no property: no property meets the filter."},
      {3, 0, 2,
       "The report covers no property: the Group \"Portfolio\" leaves out every property whose Portfolio is empty, "
       "which is every property. Choose the Group \"(All)\" to report them."},
      {3, 0, 0,
       "The report covers no property: no property meets the filter, and the Group \"Portfolio\" leaves out every "
       "property whose Portfolio is empty, which is every property."},
      {3, 2, 1,
       "The report covers no property: the properties that meet the filter have no Portfolio, and the Group "
       "\"Portfolio\" leaves out every property whose Portfolio is empty. Choose the Group \"(All)\" to report "
       "them."},
  };
  for (const Case& c : cases) {
    const auto count = [&c](const QString& group, bool withFilter) {
      EXPECT_FALSE(group != dbanalysis::kAllGroups && withFilter);  // never both: that is the report's own
      return withFilter ? c.filtered : group == dbanalysis::kAllGroups ? c.all : c.grouped;
    };
    EXPECT_EQ(dbanalysis::EmptyReportReason("Portfolio", true, count).toStdString(), c.reason);
  }
  // Without a filter the filter is never blamed.
  const auto noneGrouped = [](const QString& group, bool) { return group == dbanalysis::kAllGroups ? 3 : 0; };
  EXPECT_EQ(dbanalysis::EmptyReportReason("Fund", false, noneGrouped).toStdString(),
            "The report covers no property: the Group \"Fund\" leaves out every property whose Fund is empty, "
            "which is every property. Choose the Group \"(All)\" to report them.");
}

// By hand from the fixture's table: blank group values and Eden House
// (no active revision) left out, the largest total first.
TEST_F(AnalysisTest, ChartSumsEachGroupInDescendingOrder) {
  const struct {
    const char* group;
    const char* total;
    QStringList slices;
  } cases[] = {
      {"Portfolio", "Gross", {"South=1200000", "North=800000", "East=100000"}},
      {"Region", "Net", {"Bristol=1300000", "Leeds=570000"}},
      {"Sector", "TotalCurrent", {"Office=80000", "Retail=56000", "Industrial=15000"}},
      {"Fund", "TotalERV", {"A=125000", "B=42000"}},
      {"Portfolio", "RoundedNet", {"South=1150000", "North=765000", "East=90000"}},
  };
  auto form = MakeForm();
  EXPECT_EQ(form->Tabs()->currentIndex(), 0);
  EXPECT_EQ(Slices(*form), cases[0].slices);  // the initial choices
  for (const auto& c : cases) {
    Choose(form->ChartGroupField(), c.group);
    Choose(form->ChartTotalField(), c.total);
    EXPECT_EQ(Slices(*form), c.slices) << c.group << " / " << c.total;
  }
  Choose(form->ChartGroupField(), "Region");
  Choose(form->ChartTotalField(), "Net");
  const QString sql = db::FromEngine(form->ChartQuery().SQL());
  EXPECT_TRUE(sql.startsWith("SELECT TProperty.Region, Sum(TValuation.Net) AS SumOfNet\n")) << sql.toStdString();
  EXPECT_TRUE(sql.contains("AND (TRIM(TProperty.Region)<>'') \nGROUP BY TProperty.Region\nORDER BY SumOfNet Desc;"))
      << sql.toStdString();
  const kchart::TChart& chart = form->Chart()->Chart();
  EXPECT_TRUE(chart.legendValues);
  EXPECT_FALSE(chart.series.front().showMarks);
  EXPECT_EQ(chart.FormatValue(1300000), "1,300,000");
}

TEST_F(AnalysisTest, ReportRowsFollowTheGroupAndLeaveBlankGroupsOut) {
  const struct {
    const char* group;
    QStringList names;
  } cases[] = {
      {"(All)", {"Abbey Mill", "Bridge Works", "Castle Yard", "Dock Street", "O'Hara Court"}},
      {"Portfolio", {"O'Hara Court", "Abbey Mill", "Castle Yard", "Bridge Works"}},
      {"Region", {"Bridge Works", "Dock Street", "Abbey Mill", "O'Hara Court"}},
      {"Fund", {"Abbey Mill", "Bridge Works", "Castle Yard", "Dock Street", "O'Hara Court"}},
  };
  auto form = MakeForm();
  EXPECT_EQ(form->ReportGroupField()->currentText(), "Portfolio");
  EXPECT_TRUE(db::FromEngine(form->ReportQuery().SQL())
                  .endsWith("WHERE (TValuation.Revision=TProperty.ActiveRevision) \n AND TRIM(TProperty.Portfolio)<>'' "
                            "ORDER BY TProperty.Portfolio, TProperty.Name"));
  for (const auto& c : cases) {
    Choose(form->ReportGroupField(), c.group);
    EXPECT_EQ(Names(form->ReportQuery()), c.names) << c.group;
    EXPECT_EQ(form->Grid()->model()->rowCount(), c.names.size()) << c.group;
  }
  // The grid: Abbey Mill's active revision with its stored figures.
  QAbstractItemModel* grid = form->Grid()->model();
  ASSERT_EQ(grid->columnCount(), 18);
  const QStringList row0 = [&] {
    QStringList r;
    for (int c = 0; c < grid->columnCount(); ++c) r << grid->index(0, c).data().toString();
    return r;
  }();
  // 30,000 / 500,000 = 6.000%; 35,000 / 500,000 = 7.000%; NPV 500,000 / 10
  EXPECT_EQ(row0, (QStringList{"Abbey Mill", "AB-1", "North", "Leeds", "Retail", "A", "1", "1", "31/03/2024",
                               "500,000", "480,000", "30,000", "35,000", "6.000%", "6.500%", "7.000%", "50,000",
                               "7.250%"}));
  EXPECT_EQ(grid->headerData(13, Qt::Horizontal).toString(), "Initial Yield");
  EXPECT_EQ(grid->headerData(9, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_FALSE(grid->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
}

// A condition typed into the builder filters the report and its grid, and
// shows as text; the chart stays as it was.
TEST_F(AnalysisTest, TypedFilterNarrowsTheReportButNotTheChart) {
  auto form = MakeForm();
  form->show();
  Choose(form->ReportGroupField(), "(All)");
  const QStringList chart = Slices(*form);
  TQueryBuilderPanel* panel = form->QueryPanel();
  QTest::mouseClick(panel->findChild<QWidget*>("group")->findChild<QAbstractButton*>("addRow"), Qt::LeftButton);
  QWidget* row = panel->findChild<QWidget*>("row_0");
  ASSERT_NE(row, nullptr);
  QTest::keyClicks(row->findChild<QComboBox*>("field"), "Name");
  Choose(row->findChild<QComboBox*>("operator"), "contains");
  QTest::keyClicks(row->findChild<QLineEdit*>("value"), "'");
  EXPECT_EQ(Names(form->ReportQuery()), QStringList{"O'Hara Court"});
  EXPECT_EQ(form->FilterMemo()->toPlainText(), "(Name like '%''%')");
  EXPECT_EQ(form->FilterText(), "(TProperty.Name LIKE :Filter1 ESCAPE '\\')");

  // That row switched off; another one on Gross.
  QTest::keyClick(row->findChild<QCheckBox*>("enabled"), Qt::Key_Space);
  EXPECT_EQ(Names(form->ReportQuery()).size(), 5);
  QTest::mouseClick(panel->findChild<QWidget*>("group")->findChild<QAbstractButton*>("addRow"), Qt::LeftButton);
  row = panel->findChild<QWidget*>("row_1");
  ASSERT_NE(row, nullptr);
  QTest::keyClicks(row->findChild<QComboBox*>("field"), "Gross");
  Choose(row->findChild<QComboBox*>("operator"), "is greater than or equal to");
  QTest::keyClicks(row->findChild<QLineEdit*>("value"), "300000");
  EXPECT_EQ(Names(form->ReportQuery()), (QStringList{"Abbey Mill", "Bridge Works", "Castle Yard"}));
  EXPECT_EQ(form->Grid()->model()->rowCount(), 3);
  EXPECT_EQ(form->FilterMemo()->toPlainText(), "(Gross >= 300000)");
  // The group keeps the filter; the chart never takes it.
  Choose(form->ReportGroupField(), "Region");
  EXPECT_EQ(Names(form->ReportQuery()), (QStringList{"Bridge Works", "Abbey Mill"}));
  EXPECT_EQ(Slices(*form), chart);
  Choose(form->ChartTotalField(), "Net");
  Choose(form->ChartTotalField(), "Gross");
  EXPECT_EQ(Slices(*form), chart);
}

// A report over no property is not printed: the window says which filter
// left every property out.
TEST_F(AnalysisTest, AReportOverNoPropertySaysWhyAndPrintsNothing) {
  auto form = MakeForm();
  ASSERT_EQ(form->ReportGroupField()->currentText(), "Portfolio");
  TQueryBuilderPanel* panel = form->QueryPanel();
  QTest::mouseClick(panel->findChild<QWidget*>("group")->findChild<QAbstractButton*>("addRow"), Qt::LeftButton);
  QWidget* row = panel->findChild<QWidget*>("row_0");
  ASSERT_NE(row, nullptr);
  QTest::keyClicks(row->findChild<QComboBox*>("field"), "Name");
  QTest::keyClicks(row->findChild<QLineEdit*>("value"), "Nobody");
  EXPECT_TRUE(Names(form->ReportQuery()).isEmpty());
  Start(*form);
  EXPECT_TRUE(m_printed.isEmpty());
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"The report covers no property: no property meets the filter."});
  EXPECT_TRUE(form->ReportGroupField()->isEnabled());  // no run started
}

// A number typed into the builder that does not read is no filter at all:
// the report keeps the last good filter, a run is refused naming the value,
// and the window still closes with Escape. Mended, it filters and runs.
TEST_F(AnalysisTest, AnUnreadNumberRefusesTheRunAndKeepsTheLastGoodFilter) {
  auto form = MakeForm();
  Choose(form->ReportGroupField(), "(All)");
  TQueryBuilderPanel* panel = form->QueryPanel();
  QTest::mouseClick(panel->findChild<QWidget*>("group")->findChild<QAbstractButton*>("addRow"), Qt::LeftButton);
  QWidget* row = panel->findChild<QWidget*>("row_0");
  ASSERT_NE(row, nullptr);
  QTest::keyClicks(row->findChild<QComboBox*>("field"), "Gross");
  Choose(row->findChild<QComboBox*>("operator"), "is greater than or equal to");
  auto* value = row->findChild<QLineEdit*>("value");
  QTest::keyClicks(value, "300,000");
  // by hand: the fixture's stored Gross of 500,000, 1,200,000 and 300,000
  const QStringList atLeast300k{"Abbey Mill", "Bridge Works", "Castle Yard"};
  EXPECT_EQ(Names(form->ReportQuery()), atLeast300k);

  // Each key typed applies what reads so far: "600000x" keeps 600000.
  const struct {
    const char* typed;
    QStringList names;  // by hand, of the last value that read
    const char* memo;
  } cases[] = {
      {"abc", atLeast300k, "(Gross >= 300000)"},
      {"\u00a3600,000", atLeast300k, "(Gross >= 300000)"},
      {"600000x", {"Bridge Works"}, "(Gross >= 600000)"},
  };
  for (const auto& [typed, names, memo] : cases) {
    SCOPED_TRACE(typed);
    m_prompt.messages.clear();
    QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(value, QString::fromUtf8(typed));
    EXPECT_EQ(Names(form->ReportQuery()), names);
    EXPECT_EQ(form->Grid()->model()->rowCount(), names.size());
    EXPECT_EQ(form->FilterMemo()->toPlainText(), memo);
    Start(*form);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Gross: '" + QString::fromUtf8(typed) + "' is not a valid number."});
    EXPECT_TRUE(m_printed.isEmpty());
    EXPECT_TRUE(m_cons.Portfolio().empty());
    EXPECT_EQ(form->Tabs()->currentIndex(), 1);
    EXPECT_EQ(form->focusWidget(), value);
    EXPECT_EQ(form->StartButton()->text(), "&View Report");
  }

  QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(value, "1,200,000");
  EXPECT_EQ(Names(form->ReportQuery()), QStringList{"Bridge Works"});
  Start(*form);
  EXPECT_EQ(m_printedRows, QStringList{"Bridge Works"});

  QTest::keyClick(value, Qt::Key_X);
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
}

// Figures typed as a valuer writes them, thousands' commas and all, then
// Tab and View Report: the report covers the properties above the figure
// the valuer means (by hand), the condition holding that figure. A figure
// that does not read, or none, is named in a message, its box marked and
// given the focus, and nothing is printed; the window goes on, and its
// chart (never filtered) shows every property whatever the box holds.
TEST_F(AnalysisTest, FiguresTypedWithThousandsCommasFilterTheReportAndOthersAreRefused) {
  // Above the fixture's: "Gross > 2,800,000" takes both, "> 2,800,000.50"
  // Quay House alone; West sums 5,900,001.
  AddProperty(*m_db.data, "Harbour Point", "West", 2800000.50);
  AddProperty(*m_db.data, "Quay House", "West", 3100000.50);
  auto form = MakeForm();
  QTabBar* tabs = form->Tabs()->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  Choose(form->ReportGroupField(), "(All)");
  TQueryBuilderPanel* panel = form->QueryPanel();
  auto* add = panel->findChild<QWidget*>("group")->findChild<QAbstractButton*>("addRow");
  add->setFocus();
  QTest::keyClick(add, Qt::Key_Space);
  QWidget* row = panel->findChild<QWidget*>("row_0");
  ASSERT_NE(row, nullptr);
  QTest::keyClicks(row->findChild<QComboBox*>("field"), "Gross");
  auto* op = row->findChild<QComboBox*>("operator");
  Choose(op, "is greater than");
  auto* value = row->findChild<QLineEdit*>("value");
  op->setFocus();
  QTest::keyClick(op, Qt::Key_Tab);
  ASSERT_EQ(form->focusWidget(), value);
  QTest::keyClicks(value, "2,800,000");
  QTest::keyClick(value, Qt::Key_Tab);
  Start(*form);
  EXPECT_TRUE(m_prompt.messages.empty());
  EXPECT_EQ(m_printed, QStringList{"consport.frf"});
  EXPECT_EQ(m_printedRows, QStringList({"Harbour Point", "Quay House"}));
  EXPECT_EQ(form->FilterText(), "(TValuation.Gross > :Filter1)");
  EXPECT_EQ(std::get<double>(form->ReportQuery().Params().ParamByName("Filter1").Value), 2800000.0);
  EXPECT_EQ(form->FilterMemo()->toPlainText(), "(Gross > 2800000)");

  const struct {
    const char* typed;
    const char* message;
  } refused[] = {
      {"2,", "Gross: '2,' is not a valid number."},
      {"1.2.3", "Gross: '1.2.3' is not a valid number."},
      {"", "Gross: an empty box is not a valid number."},
  };
  const QStringList chart{"West=5900001", "South=1200000", "North=800000", "East=100000"};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.typed);
    value->setFocus();
    QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
    if (*c.typed)
      QTest::keyClicks(value, c.typed);
    else
      QTest::keyClick(value, Qt::Key_Delete);
    QTest::keyClick(value, Qt::Key_Tab);
    m_printed.clear();
    m_prompt.messages.clear();
    Start(*form);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{c.message});
    EXPECT_EQ(m_prompt.messages.back().kind, MsgKind::Warning);
    EXPECT_TRUE(m_printed.isEmpty());
    EXPECT_EQ(form->Tabs()->currentIndex(), 1);
    EXPECT_EQ(form->focusWidget(), value);
    EXPECT_TRUE(value->property("unread").toBool());
    EXPECT_EQ(value->toolTip(), c.message);
    // The chart's tab, as the box holds it.
    m_prompt.messages.clear();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_EQ(Slices(*form), chart);
    EXPECT_TRUE(m_prompt.messages.empty());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_TRUE(form->isVisible());
  }

  value->setFocus();
  QTest::keyClicks(value, "2,800,000.50");
  QTest::keyClick(value, Qt::Key_Tab);
  EXPECT_FALSE(value->property("unread").toBool());
  Start(*form);
  EXPECT_TRUE(m_prompt.messages.empty());
  EXPECT_EQ(m_printedRows, QStringList{"Quay House"});
  EXPECT_EQ(std::get<double>(form->ReportQuery().Params().ParamByName("Filter1").Value), 2800000.5);
  EXPECT_EQ(form->FilterMemo()->toPlainText(), "(Gross > 2800000.5)");
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
}

// Groups nested to the limit, every link "none", run through the SQL
// engine; one more level is refused with a message and the filter stays.
TEST_F(AnalysisTest, TheDeepestFilterTheBuilderTakesRunsInTheEngine) {
  auto form = MakeForm();
  Choose(form->ReportGroupField(), "(All)");
  TQueryBuilderPanel* panel = form->QueryPanel();
  QString group = "group";
  for (int depth = 1; depth <= kquery::kMaxGroupDepth; ++depth) {
    // The space key: deep in the tree the button may lie outside the visible part.
    QTest::keyClick(panel->findChild<QWidget*>(group)->findChild<QAbstractButton*>("addGroup", Qt::FindDirectChildrenOnly),
                    Qt::Key_Space);
    group += depth == 1 ? "_0" : "_1";
    QWidget* added = panel->findChild<QWidget*>(group);
    ASSERT_NE(added, nullptr) << group.toStdString();
    Choose(added->findChild<QComboBox*>("link", Qt::FindDirectChildrenOnly), "none");
  }
  // The deepest group's own row: Name is equal to Abbey Mill, under an even
  // number of NOTs, so by hand just that property.
  QWidget* row = panel->findChild<QWidget*>(QString(group).replace("group", "row") + "_0");
  ASSERT_NE(row, nullptr);
  QTest::keyClicks(row->findChild<QLineEdit*>("value"), "Abbey Mill");
  EXPECT_EQ(Names(form->ReportQuery()), QStringList{"Abbey Mill"});
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());  // no error report

  QTest::keyClick(panel->findChild<QWidget*>(group)->findChild<QAbstractButton*>("addGroup", Qt::FindDirectChildrenOnly),
                  Qt::Key_Space);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{QString("Groups can be nested at most %1 levels deep.").arg(kquery::kMaxGroupDepth)});
  EXPECT_EQ(kquery::GroupDepth(panel->Condition()), kquery::kMaxGroupDepth);
  EXPECT_EQ(Names(form->ReportQuery()), QStringList{"Abbey Mill"});
  Start(*form);
  EXPECT_EQ(m_printedRows, QStringList{"Abbey Mill"});
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
}

// A run that fails before its first row (a failure raised as it takes it)
// goes to the error report and leaves the window idle: Escape closes it.
TEST_F(AnalysisTest, ARunThatFailsLeavesTheWindowClosable) {
  auto form = MakeForm();
  form->SetRowHook([](int) { throw std::runtime_error("the report cannot be read"); });
  m_prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });  // the error report: go on
  Start(*form);
  EXPECT_EQ(m_prompt.dialogTitles.size(), 1);
  EXPECT_FALSE(form->Running());
  EXPECT_TRUE(form->StartButton()->isEnabled());
  EXPECT_TRUE(form->CloseButton()->isEnabled());
  EXPECT_TRUE(m_printed.isEmpty());
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(AnalysisTest, RunFillsThePortfolioRowsAndPrintsTheTemplateOfItsGroup) {
  auto form = MakeForm();
  Choose(form->ReportGroupField(), "(All)");
  Start(*form);
  EXPECT_EQ(m_printed, QStringList{"consport.frf"});
  EXPECT_EQ(m_printedRows, (QStringList{"Abbey Mill", "Bridge Works", "Castle Yard", "Dock Street", "O'Hara Court"}));
  const TPortfolioRow& abbey = m_cons.Portfolio().at(0);
  EXPECT_DOUBLE_EQ(abbey.Value("Gross").toDouble(), 500000);  // stored, not revision 0's 999
  EXPECT_DOUBLE_EQ(abbey.Value("RoundedNet").toDouble(), 475000);
  EXPECT_DOUBLE_EQ(abbey.Value("CurrentRent").toDouble(), 30000);
  EXPECT_DOUBLE_EQ(abbey.Value("InitialYield").toDouble(), 6.0);
  EXPECT_EQ(abbey.Value("ValuationDate").toDate(), QDate(2024, 3, 31));
  EXPECT_EQ(abbey.Value("Portfolio").toString(), "North");
  EXPECT_FALSE(abbey.Value("GroupBy").isValid());
  EXPECT_EQ(form->StartButton()->text(), "&Report");
  EXPECT_EQ(form->Progress()->maximum(), 5);
  EXPECT_EQ(form->Progress()->value(), 5);
  EXPECT_TRUE(form->ReportGroupField()->isEnabled());

  Choose(form->ReportGroupField(), "Region");
  Start(*form);
  EXPECT_EQ(m_printed, (QStringList{"consport.frf", "consgroup.frf"}));
  EXPECT_EQ(m_printedRows, (QStringList{"Bridge Works", "Dock Street", "Abbey Mill", "O'Hara Court"}));
  EXPECT_EQ(m_cons.Portfolio().at(0).Value("GroupBy").toString(), "Bristol");
  EXPECT_TRUE(m_prompt.questions.isEmpty());
}

// Recalculating reads each revision's stored file through a temporary file;
// a missing blob row leaves the row's figures empty. The temporary files
// are gone afterwards.
TEST_F(AnalysisTest, RecalculateReadsTheStoredFilesAndToleratesAMissingOne) {
  auto form = MakeForm();
  QTest::mouseClick(form->Recalculate(), Qt::LeftButton);
  ASSERT_TRUE(form->Recalculate()->isChecked());
  QStringList seen;  // the temporary folder before each row
  form->SetRowHook([&](int) { seen << QDir(TempFolder()).entryList(QDir::Files).join(','); });
  Start(*form);
  ASSERT_EQ(RowNames(m_cons), (QStringList{"O'Hara Court", "Abbey Mill", "Castle Yard", "Bridge Works"}));
  const TPortfolioRow& abbey = m_cons.Portfolio().at(1);
  EXPECT_NEAR(abbey.Value("Gross").toDouble(), 1000000, 0.5);  // 60,000 / 0.06, from the file
  EXPECT_DOUBLE_EQ(abbey.Value("CurrentRent").toDouble(), 60000);
  EXPECT_EQ(abbey.Value("GroupBy").toString(), "North");
  const TPortfolioRow& bridge = m_cons.Portfolio().at(3);
  EXPECT_EQ(bridge.Value("GroupBy").toString(), "South");
  EXPECT_EQ(bridge.Value("Number").toString(), "BR-1");
  EXPECT_FALSE(bridge.Value("Gross").isValid());
  EXPECT_FALSE(m_cons.Portfolio().at(0).Value("Gross").isValid());  // no stored file at all
  EXPECT_EQ(seen, QStringList(4, QString()));
  EXPECT_TRUE(QDir(TempFolder()).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(m_printed, QStringList{"consgroup.frf"});
}

// A stored file whose DCF the engine refuses (150 years) prints no report
// with its DCF figures as 0: the message names the property and the reason.
TEST_F(AnalysisTest, RecalculatedRefusedDCFStopsTheRunWithoutReport) {
  TKelvo k;
  valfiles::Build(k, {{"Name", "Abbey Mill"}, {"DCFYears", "150"}, {"DCFMonths", "0"}});
  const QString path = m_sandbox.Path("long.val");
  ASSERT_TRUE(k.SaveToFile(path));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  TzrTable& blobs = m_db.data->ValuationData().BlobTable;
  blobs.First();
  blobs.Edit();
  m_db.data->ValuationData().BlobTableData().SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
  blobs.Post();
  auto form = MakeForm();
  QTest::mouseClick(form->Recalculate(), Qt::LeftButton);
  Start(*form);
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].text,
            "Kelvo Tessivar encountered a calculation problem (Abbey Mill: the DCF period of 150 years 0 months is "
            "longer than the longest a DCF covers, 100 years 11 months).");
  EXPECT_TRUE(m_printed.isEmpty());
  EXPECT_TRUE(m_cons.Portfolio().empty());
  EXPECT_FALSE(form->Running());
  EXPECT_EQ(form->StartButton()->text(), "&Report");
  EXPECT_TRUE(QDir(TempFolder()).entryList(QDir::Files).isEmpty());
}

// Abbey Mill's stored file cut inside its tenant prints no report with the
// figures of the part that loaded: the message names the property and
// where the file ends. Kept as an older version wrote it, its last record
// shorter, it is whole and recalculated as before.
TEST_F(AnalysisTest, RecalculatedRevisionCutShortStopsTheRunAnOlderOneGoesThrough) {
  const QByteArray bytes = dbtest::StoredValuationBytes();
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "older");
    const QByteArray stored = cut ? valfiles::CutInside(bytes, 1) : valfiles::OlderLastChunk(bytes);
    TzrTable& blobs = m_db.data->ValuationData().BlobTable;
    blobs.First();
    blobs.Edit();
    m_db.data->ValuationData().BlobTableData().SetAsBytes(std::string_view(stored.constData(), size_t(stored.size())));
    blobs.Post();
    m_prompt.messages.clear();
    m_printed.clear();
    auto form = MakeForm();
    QTest::mouseClick(form->Recalculate(), Qt::LeftButton);
    Start(*form);
    if (cut) {
      EXPECT_EQ(m_prompt.MessageTexts(),
                QStringList{"The stored valuation of Abbey Mill is damaged: it ends inside a tenant record."});
      EXPECT_TRUE(m_printed.isEmpty());
      EXPECT_TRUE(m_cons.Portfolio().empty());
    } else {
      EXPECT_TRUE(m_prompt.messages.empty());
      EXPECT_EQ(m_printed, QStringList{"consgroup.frf"});
      ASSERT_EQ(RowNames(m_cons).indexOf("Abbey Mill"), 1);
      EXPECT_NEAR(m_cons.Portfolio().at(1).Value("Gross").toDouble(), 1000000, 0.5);  // 60,000 / 0.06
    }
    EXPECT_FALSE(form->Running());
    EXPECT_TRUE(QDir(TempFolder()).entryList(QDir::Files).isEmpty());
  }
}

TEST_F(AnalysisTest, CancelAnsweredYesStopsWithoutReportAndNoGoesOn) {
  for (const Answer answer : {Answer::Yes, Answer::No}) {
    m_printed.clear();
    m_prompt.questions.clear();
    auto form = MakeForm();
    Choose(form->ReportGroupField(), "(All)");
    bool lockedDuringRun = false;
    form->SetRowHook([&](int row) {
      if (row != 2) return;
      EXPECT_EQ(form->StartButton()->text(), "Cancel");
      lockedDuringRun = !form->ReportGroupField()->isEnabled() && !form->CloseButton()->isEnabled();
      m_prompt.answers.push_back(answer);
      Start(*form);  // the Cancel button
    });
    Start(*form);
    EXPECT_TRUE(lockedDuringRun);
    EXPECT_EQ(m_prompt.questions, QStringList{"Are you sure you want to cancel?"});
    EXPECT_EQ(m_cons.Portfolio().size(), answer == Answer::Yes ? 2u : 5u);
    EXPECT_EQ(m_printed.size(), answer == Answer::Yes ? 0 : 1);
    EXPECT_EQ(form->StartButton()->text(), "&Report");
    EXPECT_FALSE(form->Running());
  }
}

// Closing during a run asks to cancel; Yes closes once the run stopped.
TEST_F(AnalysisTest, ClosingDuringARunAsksAndClosesAfterTheRun) {
  for (const Answer answer : {Answer::No, Answer::Yes}) {
    m_prompt.questions.clear();
    auto form = MakeForm();
    form->show();
    form->SetRowHook([&](int row) {
      if (row != 1) return;
      m_prompt.answers.push_back(answer);
      QTest::keyClick(form.get(), Qt::Key_Escape);
      EXPECT_TRUE(form->isVisible());  // not before the run stopped
    });
    Start(*form);
    EXPECT_EQ(m_prompt.questions, QStringList{"Are you sure you want to cancel?"});
    EXPECT_EQ(form->isVisible(), answer == Answer::No);
    EXPECT_EQ(m_cons.Portfolio().size(), answer == Answer::Yes ? 1u : 4u);
  }
}

// The portfolio report printed from a run: each row's stored figures, and
// the totals by hand: 500,000 + 1,200,000 + 300,000 + 200,000 + 100,000.
TEST_F(AnalysisTest, PrintedReportHoldsTheRowsWorkedOutByHand) {
  TDBAnalysisForm form(*m_db.data, m_cons, TempFolder());
  form.SetReportRunner([this](const TConsData& d, const QString& f) { m_main->RunPortfolioReport(d, f); });
  Choose(form.ReportGroupField(), "(All)");
  const QString pdf = m_sandbox.Path("home/analysis.pdf");
  int pages = 0;
  m_prompt.dialogs.push_back(SavePdf(m_prompt, pdf, &pages));
  Start(form);
  ASSERT_TRUE(QFileInfo::exists(pdf));
  const QString text = RunProgram("pdftotext", {"-layout", pdf, "-"});
  const QStringList lines = text.split('\n');
  const struct {
    const char* name;
    const char* gross;
    const char* net;
  } rows[] = {{"Abbey Mill", "500,000", "480,000"},
              {"Bridge Works", "1,200,000", "1,150,000"},
              {"Castle Yard", "300,000", "290,000"},
              {"Dock Street", "200,000", "150,000"},
              {"O'Hara Court", "100,000", "90,000"}};
  for (const auto& r : rows) {
    const QRegularExpression re(QRegularExpression::escape(r.name) + ".*\\b" + QRegularExpression::escape(r.gross) +
                                "\\b.*\\b" + QRegularExpression::escape(r.net) + "\\b");
    bool found = false;
    for (const QString& line : lines) found = found || line.contains(re);
    EXPECT_TRUE(found) << r.name << "\n" << text.toStdString();
  }
  for (const char* t : {"Portfolio Summary", "2,300,000", "2,160,000", "Total (5)"})
    EXPECT_TRUE(text.contains(t)) << t << "\n" << text.toStdString();
  EXPECT_FALSE(text.contains("Eden House"));
}

TEST_F(AnalysisTest, AnalysisActionChecksTheDatabaseThenShowsTheWindow) {
  m_main->SetMode(true);
  QAction* action = m_main->Action("DBFileAnalysis");
  ASSERT_NE(action, nullptr);
  dbtest::Connection empty;
  MainData = empty.data.get();  // not connected
  action->trigger();
  ASSERT_TRUE(empty.data->Connect());  // connected, no tables
  action->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(), (QStringList{"No database is connected.", "Database does not exist."}));
  EXPECT_EQ(m_prompt.messages.at(0).kind, MsgKind::Information);

  MainData = m_db.data.get();
  bool shown = false;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& form = dynamic_cast<TDBAnalysisForm&>(d);
    shown = true;
    form.resize(900, 600);
    form.show();
    ScreenshotOf(&form, "analysis_summary");
    form.Tabs()->setCurrentIndex(1);
    form.QueryPanel()->SetCondition(ConditionNode::Group(
        GroupLink::All, {ConditionNode::Row("Gross", FilterOperator::GreaterOrEqual, 150000.0),
                         ConditionNode::Group(GroupLink::Any,
                                              {ConditionNode::Row("Region", FilterOperator::Equal, QString("Leeds")),
                                               ConditionNode::Row("Name", FilterOperator::StartsWith,
                                                                  QString("Bridge"))})}));
    form.ApplyFilter();
    ScreenshotOf(&form, "analysis_report");
    ScreenshotOf(form.QueryPanel(), "analysis_query_builder");
    form.Tabs()->setCurrentIndex(2);
    ScreenshotOf(&form, "analysis_properties");
    form.Tabs()->setCurrentIndex(3);
    ScreenshotOf(&form, "analysis_filter_text");
    EXPECT_EQ(form.FilterMemo()->toPlainText(),
              "(Gross >= 150000 and (Region = 'Leeds' or Name like 'Bridge%'))");
    // North: Abbey Mill (Leeds); South: Bridge Works.
    EXPECT_EQ(Names(form.ReportQuery()), (QStringList{"Abbey Mill", "Bridge Works"}));
    return int(QDialog::Rejected);
  });
  action->trigger();
  EXPECT_TRUE(shown);
  EXPECT_EQ(m_prompt.dialogTitles.last(), "Analysis");
}

}  // namespace
