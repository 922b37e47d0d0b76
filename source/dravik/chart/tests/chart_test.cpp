// The chart layer: what the renderer draws for bar, line and pie series, and
// the same chart written as PNG and PDF.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include "ChartRenderer.h"

namespace {

class GuiEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "chart_test";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QGuiApplication> m_app;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

int CountColor(const QImage& image, const QColor& color) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).rgb() == color.rgb();
  return n;
}

kchart::TChart RentChart() {
  kchart::TChart chart;
  chart.title = "Rental Income";
  chart.leftAxis.title = "Rent";
  chart.bottomAxis.title = "Month";
  kchart::TSeries& rent = chart.AddSeries("Rent", kchart::SeriesKind::Bar, QColor(0, 160, 0));
  rent.showMarks = true;
  kchart::TSeries& erv = chart.AddSeries("ERV", kchart::SeriesKind::Line, QColor(220, 0, 0));
  erv.showPoints = false;
  rent.Add(100000, "01/2024");
  rent.Add(120000, "01/2029");
  chart.series[1].Add(110000, "01/2024");
  chart.series[1].Add(130000, "01/2029");
  return chart;
}

TEST(Chart, BarsAreProportionalToTheirValues) {
  kchart::TChart chart;
  chart.legendVisible = false;
  chart.AddSeries("A", kchart::SeriesKind::Bar, QColor(0, 0, 255)).Add(100, "x");
  chart.series[0].Add(50, "y");
  const QImage image = kchart::RenderImage(chart, QSize(400, 300));
  // Heights of the two bars: count blue pixels in a column through each.
  auto height = [&](int from, int to) {
    int best = 0;
    for (int x = from; x < to; ++x) {
      int n = 0;
      for (int y = 0; y < image.height(); ++y) n += image.pixelColor(x, y) == QColor(0, 0, 255);
      best = std::max(best, n);
    }
    return best;
  };
  const int h1 = height(0, 200), h2 = height(200, 400);
  ASSERT_GT(h1, 50);
  EXPECT_NEAR(double(h2) / h1, 0.5, 0.03);  // 50 / 100
}

TEST(Chart, BarLineTitleAndLegendAreDrawn) {
  const QImage image = kchart::RenderImage(RentChart(), QSize(640, 400));
  EXPECT_GT(CountColor(image, QColor(0, 160, 0)), 500);  // bars and legend swatch
  EXPECT_GT(CountColor(image, QColor(220, 0, 0)), 50);   // the ERV line
  // An empty chart still draws (axes only) without failing.
  const QImage empty = kchart::RenderImage(kchart::TChart(), QSize(200, 100));
  EXPECT_FALSE(empty.isNull());
}

TEST(Chart, PieSlicesFollowTheirShares) {
  kchart::TChart chart;
  chart.legendVisible = false;
  kchart::TSeries& pie = chart.AddSeries("Share", kchart::SeriesKind::Pie);
  pie.Add(75, "Retail", QColor(255, 0, 0));
  pie.Add(25, "Office", QColor(0, 0, 255));
  const QImage image = kchart::RenderImage(chart, QSize(300, 300));
  // The first slice starts at 12 o'clock and runs clockwise over three
  // quarters; the last quarter (upper left) is the second slice.
  const QPoint c(150, 150);
  EXPECT_EQ(image.pixelColor(c + QPoint(60, 0)), QColor(255, 0, 0));     // 3 o'clock
  EXPECT_EQ(image.pixelColor(c + QPoint(0, 60)), QColor(255, 0, 0));     // 6 o'clock
  EXPECT_EQ(image.pixelColor(c + QPoint(-40, -40)), QColor(0, 0, 255));  // upper left
}

// A pie of one slice is one disc: no white edge from the centre to 12 o'clock.
TEST(Chart, OneSlicePieHasNoSeam) {
  kchart::TChart chart;
  chart.legendVisible = false;
  chart.AddSeries("Share", kchart::SeriesKind::Pie).Add(100, "Retail", QColor(255, 0, 0));
  const QImage image = kchart::RenderImage(chart, QSize(300, 300));
  for (int x = 148; x <= 152; ++x)
    for (int up = 3; up < 100; ++up)
      ASSERT_EQ(image.pixelColor(x, 150 - up), QColor(255, 0, 0)) << x << "," << 150 - up;
}

// Thousands of bars keep their colour: once the outlines of bars thinner
// than a pixel turned the plot solid black.
TEST(Chart, ThousandsOfBarsKeepTheirColour) {
  kchart::TChart chart;
  chart.legendVisible = false;
  kchart::TSeries& s = chart.AddSeries("Rent", kchart::SeriesKind::Bar, QColor(0, 160, 0));
  for (int i = 0; i < 2000; ++i) s.Add(1000 + i % 7 * 100, QStringLiteral("T%1").arg(i));
  const QImage image = kchart::RenderImage(chart, QSize(800, 400));
  int green = 0, dark = 0;
  for (int y = 60; y < 300; ++y)  // inside the plot, below every bar's top
    for (int x = 120; x < 760; ++x) {
      const QColor c = image.pixelColor(x, y);
      green += c.green() > c.red() + 60 && c.green() > c.blue() + 60;
      dark += c.red() < 80 && c.green() < 80 && c.blue() < 80;
    }
  EXPECT_GT(green, 640 * 240 / 3) << "dark " << dark;
  EXPECT_LT(dark, 640 * 240 / 50) << "green " << green;
}

// A long first label stays inside the chart, shortened with "..." when it
// is longer than a quarter of the plot (it ran off the left edge).
TEST(Chart, LongLabelsStayInsideTheChart) {
  kchart::TChart chart;
  chart.legendVisible = false;
  kchart::TSeries& s = chart.AddSeries("Rent", kchart::SeriesKind::Bar, QColor(0, 160, 0));
  s.Add(5000, "Harbour Books and Stationery Supplies Limited (trading as Harbour Books)");
  s.Add(7000, "Office");
  s.Add(6000, "Cafe");
  const QImage image = kchart::RenderImage(chart, QSize(400, 300));
  auto inked = [&](int x) {
    for (int y = image.height() - 40; y < image.height(); ++y)
      if (image.pixelColor(x, y).lightness() < 200) return true;
    return false;
  };
  for (int x : {0, 1, 2, 397, 398, 399}) EXPECT_FALSE(inked(x)) << x;
  int ink = 0;  // the labels are there
  for (int x = 0; x < 400; ++x) ink += inked(x);
  EXPECT_GT(ink, 60);
}

// One long tenant name takes no label from its neighbours: each of the four
// bars keeps its label under it, the long one shortened (two were dropped).
TEST(Chart, EveryBarKeepsItsLabelBesideALongOne) {
  kchart::TChart chart;
  chart.legendVisible = false;
  kchart::TSeries& s = chart.AddSeries("Rent", kchart::SeriesKind::Bar, QColor(0, 160, 0));
  for (const char* name : {"Harbour Books and Stationery Supplies Limited (trading as Harbour Books)", "Office",
                           "Cafe", "Store"})
    s.Add(5000, name);
  const QImage image = kchart::RenderImage(chart, QSize(400, 300));
  // The bars: runs of their colour across the middle of the plot.
  std::vector<std::pair<int, int>> bars;
  const int mid = image.height() / 2;
  for (int x = 0; x < image.width(); ++x) {
    if (image.pixelColor(x, mid) != QColor(0, 160, 0)) continue;
    if (bars.empty() || bars.back().second != x - 1)
      bars.push_back({x, x});
    else
      bars.back().second = x;
  }
  ASSERT_EQ(bars.size(), 4u);
  // Dark pixels under each bar, below its foot and the axis line.
  for (const auto& [left, right] : bars) {
    int foot = mid;
    while (foot + 1 < image.height() && image.pixelColor((left + right) / 2, foot + 1) == QColor(0, 160, 0)) ++foot;
    int ink = 0;
    for (int x = left; x <= right; ++x)
      for (int y = foot + 4; y < image.height(); ++y) ink += image.pixelColor(x, y).lightness() < 128;
    EXPECT_GT(ink, 10) << "no label under the bar at " << left;
  }
}

TEST(Chart, SavesAsPngAndPdf) {
  QTemporaryDir dir;
  const QString png = dir.filePath("chart.png"), pdf = dir.filePath("chart.pdf");
  ASSERT_TRUE(kchart::SavePng(RentChart(), QSize(640, 400), png));
  QImage back(png);
  EXPECT_EQ(back.size(), QSize(640, 400));
  EXPECT_EQ(back.pixelColor(1, 1), QColor(Qt::white));
  ASSERT_TRUE(kchart::SavePdf(RentChart(), pdf));
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  EXPECT_EQ(
      bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 1);
  // A folder that does not exist: false, nothing written.
  EXPECT_FALSE(kchart::SavePng(RentChart(), QSize(10, 10), dir.filePath("no/such/chart.png")));
  QDir().mkpath("screenshots");
  EXPECT_TRUE(kchart::SavePng(RentChart(), QSize(640, 400), "screenshots/chart_rent.png"));
}

}  // namespace
