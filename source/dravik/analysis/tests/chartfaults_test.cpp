// Chart definition files the program cannot read: each is refused with the
// line of its fault, both when opened in the chart window and when it is
// one of the charts of the menus (once shown as an empty chart without a
// word). Elements nested past the reader's bound end the read there.

#include <QDir>
#include <QFile>

#include "AnalysisFixture.h"
#include "ChartFrm.h"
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
