// Chart definition files the program cannot read: each is refused with the
// line of its fault, both when opened in the chart window and when it is
// one of the charts of the menus (once shown as an empty chart without a
// word). Elements nested past the reader's bound end the read there.

#include <QDir>
#include <QFile>

#include "AnalysisFixture.h"
#include "ChartData.h"
#include "ChartFrm.h"
#include "ChartRenderer.h"
#include "ChartXML.h"

namespace {

// The head of a chart file (lines 1 and 2), then `depth` series elements
// opened one a line, none closed.
QByteArray NestedSeries(int depth) {
  QByteArray text = "<?xml version=\"1.0\"?>\r\n<Chart Title=\"Deep\">\r\n";
  for (int i = 0; i < depth; ++i) text += "<Series>\r\n";
  return text;
}

class ChartFaultsTest : public AnalysisTest {
 protected:
  QString Write(const QString& name, const QByteArray& text) {
    const QString path = m_sandbox.Path("home/" + name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    return path;
  }
};

TEST_F(ChartFaultsTest, FaultsAreNamedWithTheirLine) {
  const struct {
    const char* name;
    QByteArray text;
    const char* error;
  } cases[] = {
      // The declaration, which the reader takes as an element holding the
      // rest, is level 1 and <Chart> level 2: the 255th series, on line 257,
      // is level 257, one past the bound.
      {"300 nested series", NestedSeries(300), "Line 257: elements are nested too deeply."},
      {"200,000 nested series", NestedSeries(200000), "Line 257: elements are nested too deeply."},
      // Without the declaration <Chart> is level 1 on line 1: the 256th series,
      // on line 257, is level 257.
      {"no declaration", NestedSeries(300).mid(23), "Line 257: elements are nested too deeply."},
      {"a value not closed on its line",
       "<?xml version=\"1.0\"?>\r\n<Chart\r\nTitle=\"Rent\r\n\">\r\n</Chart>\r\n",
       "Line 3: an attribute's value is not closed on its line."},
      {"no quote", "<Chart\r\n  Title=Rent>\r\n</Chart>\r\n",
       "Line 2: an attribute's value does not start with a quote."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kchart::TChart chart;
    chart.title = "Kept";
    QString error;
    EXPECT_FALSE(LoadChartFile(Write("bad.cht", c.text), chart, nullptr, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(chart.title, "Kept");
  }
  kchart::TChart chart;
  QString error;
  EXPECT_FALSE(LoadChartFile(m_sandbox.Path("home/missing.cht"), chart, nullptr, &error));
  EXPECT_EQ(error, "The file cannot be opened.");
}

// A chart file of two series in the writer's layout: the first (lines 5 to
// 12) draws the tenants' current rents; the second (lines 13 to 20) takes
// its marks style, data set, labels and values from the arguments.
QByteArray TwoSeries(const char* marks, const char* dataSet, const char* labels, const char* values) {
  auto series = [](const char* m, const char* d, const char* l, const char* v) {
    return QByteArray("        <Series\r\n        Type=\"Bar\"\r\n        MarksStyle=\"") + m +
           "\"\r\n        MarksVisible=\"True\"\r\n        DataSource=\"" + d +
           "\"\r\n        XLabelsSource=\"" + l + "\"\r\n        YValuesSource=\"" + v +
           "\"\r\n        />\r\n";
  };
  return QByteArray("<?xml version=\"1.0\"?>\r\n<!--Kelvo Tessivar Chart-->\r\n    <Chart>\r\n"
                    "    Title=\"Rent\">\r\n") +
         series("0", "Tenants", "Name", "Current") + series(marks, dataSet, labels, values) +
         "    </Chart>\r\n";
}

TEST_F(ChartFaultsTest, NamesTheDataDoNotHoldAndNumbersOutOfRangeAreNamedWithTheirLine) {
  TTableChartData data("KelvoDataModule");
  data.Add("CapTypes", {"Name", "Current"}, {true, false}).rows = {{QString("Retail"), 100.0}};
  data.Add("Tenants", {"Name", "Current", "Gearing"}, {true, false, false}).rows = {
      {QString("Harbour Books"), 10000.0, 100.0}};
  const struct {
    const char* name;
    QByteArray text;
    const char* error;  // empty: loads
  } cases[] = {
      {"a data set that does not exist", TwoSeries("0", "Tenantz", "Name", "Current"),
       "Line 17: the data set Tenantz does not exist; the data sets are CapTypes, Tenants."},
      {"a values field that does not exist", TwoSeries("0", "Tenants", "Name", "NoField"),
       "Line 19: the field Tenants.NoField does not exist; the data set Tenants has Name, Current, Gearing."},
      {"a labels field that does not exist", TwoSeries("0", "Tenants", "Nmae", "Current"),
       "Line 18: the field Tenants.Nmae does not exist; the data set Tenants has Name, Current, Gearing."},
      {"values from a text field", TwoSeries("0", "Tenants", "Name", "Name"),
       "Line 19: the field Tenants.Name holds text, not the numbers a series draws."},
      {"no values field", TwoSeries("0", "Tenants", "Name", ""),
       "Line 19: the series over Tenants names no values field."},
      {"a marks style past 8", TwoSeries("42", "Tenants", "Name", "Gearing"),
       "Line 15: the marks style 42 is outside 0 to 8."},
      {"a negative marks style", TwoSeries("-1", "Tenants", "Name", "Gearing"),
       "Line 15: the marks style -1 is outside 0 to 8."},
      {"a marks style that is no number", TwoSeries("x", "Tenants", "Name", "Gearing"),
       "Line 15: the marks style x is outside 0 to 8."},
      {"both series drawn", TwoSeries("8", "Tenants", "Name", "Gearing"), ""},
      {"a series without a data set, as saved", TwoSeries("0", "", "", "Gearing"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kchart::TChart chart;
    chart.title = "Kept";
    QString error;
    const bool loaded = LoadChartFile(Write("names.cht", c.text), chart, &data, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(loaded, !*c.error);
    EXPECT_EQ(chart.title, *c.error ? "Kept" : "Rent");
    if (loaded) EXPECT_EQ(chart.NothingToDraw(), "");  // the first series has a point
  }
}

// A chart with nothing to draw says so in its middle.
TEST_F(ChartFaultsTest, AChartWithNothingToDrawSaysSo) {
  TTableChartData data("KelvoDataModule");
  data.Add("Tenants", {"Name", "Current"}, {true, false});  // no rows
  kchart::TChart chart;
  EXPECT_EQ(chart.NothingToDraw(), "Nothing to draw: the chart has no series.");
  ASSERT_TRUE(LoadChartFile(Write("empty.cht", TwoSeries("0", "", "", "Current")), chart, &data));
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.NothingToDraw(), "Nothing to draw: no series of the chart has a point.");
  // The note is drawn in the middle of the plot, where an empty chart has
  // only light grey grid lines.
  auto darkInTheMiddle = [](const kchart::TChart& c) {
    const QImage image = kchart::RenderImage(c, QSize(600, 400));
    int dark = 0;
    for (int y = 180; y < 220; ++y)
      for (int x = 150; x < 400; ++x) dark += qGray(image.pixel(x, y)) < 128;
    return dark;
  };
  EXPECT_GT(darkInTheMiddle(chart), 20);
  chart.series.clear();
  chart.AddSeries("Current", kchart::SeriesKind::Bar).Add(0, "Harbour Books");
  EXPECT_EQ(chart.NothingToDraw(), "");
  EXPECT_EQ(darkInTheMiddle(chart), 0);  // a bar of 0: nothing there, and no note
}

// Charts > Cap Types > Current Rent over a delivered chart naming a data set
// the report data do not hold: the window names the file, the line and the
// data sets there are, then shows the chart as it is.
TEST_F(ChartFaultsTest, AMenuChartNamingAnUnknownDataSetIsNamed) {
  ASSERT_NE(Open(m_shop), nullptr);
  QDir().mkpath(StartupData->ChartsDir);
  const QString chart = StartupData->ChartsDir + "/captypecurrent.cht";
  {
    QFile f(chart);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(TwoSeries("0", "CapTypez", "Name", "Current").replace("Tenants", "CapTypes"));
  }
  int series = -1;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    if (auto* form = qobject_cast<TChartForm*>(&d))
      series = static_cast<int>(form->Chart().series.size());
    return int(QDialog::Rejected);
  });
  m_main->Action("CaptypesCurrentRent")->trigger();
  EXPECT_EQ(series, 0);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"Unable to open file " + chart +
                        ".\nLine 17: the data set CapTypez does not exist; the data sets are PropertyT, "
                        "Valuation, Income, PurchCosts, CapitalExpenditure, CapitalReceipts, MainIncome, "
                        "CapTypes, Cashflow, GrowthRates, DCF, Tenants, Areas, Totals, AgeProfile, "
                        "AgeProfileBreaks, SystemOptions."});
  // The same kind of box as a refused report layout, captioned by what was refused.
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
  EXPECT_EQ(m_prompt.messages[0].caption, "Chart");
}

// Charts > Cap Types > Current Rent over a damaged delivered chart: the
// window says which file and line, then shows the chart as it is.
TEST_F(ChartFaultsTest, AMenuChartThatCannotBeReadIsNamed) {
  ASSERT_NE(Open(m_shop), nullptr);
  QDir().mkpath(StartupData->ChartsDir);
  const QString chart = StartupData->ChartsDir + "/captypecurrent.cht";
  {
    QFile f(chart);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(NestedSeries(50000));
  }
  int series = -1;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    if (auto* form = qobject_cast<TChartForm*>(&d))
      series = static_cast<int>(form->Chart().series.size());
    return int(QDialog::Rejected);
  });
  m_main->Action("CaptypesCurrentRent")->trigger();
  EXPECT_EQ(series, 0);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Unable to open file " + chart +
                                                 ".\nLine 257: elements are nested too deeply."});
}

}  // namespace
