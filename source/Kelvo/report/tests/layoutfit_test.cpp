// Texts wider or longer than their box. A right-aligned figure in a narrow
// box once printed cut at its left edge (60,000 as "00", while the PDF's
// text still read 60,000), and a long name or heading was cut at the box's
// edge without a sign. Now a figure that does not fit fills its box with
// "#", a text from the data ends in "…", and a fixed heading that does not
// fit refuses the layout with its line. What is checked is what the
// painter draws (every text run, at the preview's and the PDF's scales),
// not only the items' texts.
//
// By hand, from DejaVu Sans (2,048 units an em; the digits 1,303 units
// wide, "," 651, "#" 1,716; ascent 1,901 and descent 483): 8 points are
// 8 x 25.4 / 72 = 2.822 mm, measured at 100 pixels a mm as a 282-pixel font,
// so a digit is 282 x 1,303 / 2,048 = 179.4 px, "," 89.6 px, "#" 236.3 px and
// a line 282 x 2,384 / 2,048 = 328.3 px (3.283 mm). "60,000" is
// 5 x 179.4 + 89.6 = 986.7 px = 9.87 mm. A box W mm wide leaves W - 1.2 mm
// for its text.

#include <gtest/gtest.h>

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "FileUtil.h"
#include "Report.h"
#include "ReportWriters.h"

namespace {

// A paint device that keeps every run of text drawn on it, in device pixels.
class TextRunEngine final : public QPaintEngine {
 public:
  struct Run {
    QString text;
    QRectF box;      // from the run's left edge and its ascent to its width and descent
    double squeeze;  // how much narrower than its font the run is drawn: 1 not at all
  };
  std::vector<Run> runs;

  TextRunEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawTextItem(const QPointF& p, const QTextItem& ti) override {
    const QRectF r(p.x(), p.y() - ti.ascent(), ti.width(), ti.ascent() + ti.descent());
    const QTransform t = painter()->combinedTransform();
    runs.push_back({ti.text(), t.mapRect(r), t.m11()});
  }
  Type type() const override { return QPaintEngine::User; }
};

class TextRunDevice final : public QPaintDevice {
 public:
  explicit TextRunDevice(QSize size) : m_size(size) {}
  QPaintEngine* paintEngine() const override { return &m_engine; }
  std::vector<TextRunEngine::Run>& Runs() { return m_engine.runs; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return m_size.width();
      case PdmHeight:
        return m_size.height();
      case PdmWidthMM:
        return m_size.width() * 254 / 960;
      case PdmHeightMM:
        return m_size.height() * 254 / 960;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDepth:
        return 32;
      case PdmNumColors:
        return INT_MAX;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        return 0;
    }
  }

 private:
  QSize m_size;
  mutable TextRunEngine m_engine;
};

// Each text item of the page drawn alone at `pxPerMm`, as the preview and
// the PDF draw it: every run lies inside the item's box (so nothing of it is
// cut at the box's edge) at its font's width (squeezed, if at all, only by
// what the device's rounding of font sizes adds), and the runs together are
// the item's text.
void ExpectDrawnWholeInTheirBoxes(const TPreparedReport& r, double pxPerMm) {
  SCOPED_TRACE(pxPerMm);
  for (const TReportItem& item : r.pages.at(0).items) {
    if (item.kind != TReportItem::Text) continue;
    TPreparedReport one;
    one.fontFamily = r.fontFamily;
    one.pageSize = r.pageSize;
    one.pages.resize(1);
    one.pages[0].items.push_back(item);
    TextRunDevice device(QSize(static_cast<int>(r.pageSize.width() * pxPerMm),
                               static_cast<int>(r.pageSize.height() * pxPerMm)));
    {
      QPainter p(&device);
      PaintReportPage(p, one, 0, pxPerMm);
    }
    const QRectF box(item.rect.x() * pxPerMm, item.rect.y() * pxPerMm,
                     item.rect.width() * pxPerMm, item.rect.height() * pxPerMm);
    QString drawn;
    for (const TextRunEngine::Run& run : device.Runs()) {
      drawn += run.text;
      EXPECT_TRUE(box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(run.box))
          << item.text.toStdString() << ": the run \"" << run.text.toStdString() << "\" at "
          << run.box.left() << ".." << run.box.right() << " x " << run.box.top() << ".."
          << run.box.bottom() << " leaves its box " << box.left() << ".." << box.right()
          << " x " << box.top() << ".." << box.bottom();
    }
    for (const TextRunEngine::Run& run : device.Runs())
      EXPECT_GE(run.squeeze, 0.9) << "line " << item.line << ": " << run.text.toStdString();
    EXPECT_EQ(drawn, QString(item.text).remove('\n')) << "line " << item.line;
  }
}

class LayoutFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tenants.Append();
    tenants.Set("Name", kLongName);
    tenants.Set("Current", 60000.0);
    sources.Add("TenantsSource", &tenants);
  }

  // The layout's first page; the layout must read and run.
  TPreparedReport Run(const QByteArray& bands) {
    TReportTemplate t;
    QString error;
    EXPECT_TRUE(ParseReportTemplate(kPage + bands, &t, &error)) << error.toStdString();
    TPreparedReport r = LayoutReport(t, sources, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(r.pages.size(), 1u);
    return r;
  }

  static inline const QString kLongName = QStringLiteral(
      "Harbour Books Ltd \u2013 Caf\u00e9 \"X\" \u00a3 and a very long name that runs on and on "
      "past any column of a tenant schedule");
  // Lines 1 to 3; the bands start at line 4.
  static inline const QByteArray kPage =
      "page A4 portrait\nmargins 10 10 10 10\nfont \"DejaVu Sans\" 8\n";
  TMemTable tenants{"Tenants", {{"Name", FieldKind::Text, 200}, {"Current", FieldKind::Double}}};
  TReportSources sources;
};

TEST_F(LayoutFitTest, AFigureWiderThanItsBoxFillsItWithHashes) {
  const TPreparedReport r = Run(
      "group TenantsSource\n"
      "  band 5\n"
      "    text 0 0 5 5 \"[Tenants.Current]\" align=right format=\"#,##0\"\n"     // line 6
      "    text 10 0 10 5 \"[Tenants.Current]\" align=right format=\"#,##0\"\n"   // line 7
      "    text 25 0 11 5 \"[Tenants.Current]\" align=right format=\"#,##0\"\n"   // line 8
      "    text 40 0 11.2 5 \"[Tenants.Current]\" align=right format=\"#,##0\"\n" // line 9
      "    text 60 0 11.2 5 \"[SUM(Tenants.Current)]\" format=\"#,##0.00\"\n"     // line 10
      "    text 80 0 3.2 5 \"[COUNT(Tenants)]\"\n"                                 // line 11
      "    text 90 0 5 5 \"[Tenants.Current]\" format=\"#,##0\" wrap\n"             // line 12
      "  end\n"
      "end\n");
  const std::vector<TReportItem>& items = r.pages.at(0).items;
  ASSERT_EQ(items.size(), 7u);
  const struct {
    const char* text;
    int line;
  } expected[] = {
      {"#", 6},       // 3.8 mm = 380 px: one "#" of 236.3 px
      {"###", 7},     // 8.8 mm = 880 px < 986.7 px: 3 "#"s (708.9 px)
      {"####", 8},    // 9.8 mm = 980 px, 6.7 px short: 4 "#"s (945.2 px)
      {"60,000", 9},  // 10 mm = 1,000 px: whole
      {"####", 10},   // "60,000.00" = 986.7 + 89.6 + 2 x 179.4 = 1,435 px: 1,000 / 236.3 = 4.2
      {"1", 11},      // one digit, 179.4 px, in 2 mm
      {"#", 12},      // a figure takes one line, wrap or not
  };
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].text, expected[i].text) << "line " << expected[i].line;
    EXPECT_EQ(items[i].line, expected[i].line);
    EXPECT_TRUE(items[i].figure);
  }
  EXPECT_EQ(items[0].number, 60000.0);  // the spreadsheet keeps the number itself
  // Lines 6, 7, 8, 10 and 12 held figures that did not fit; 9 and 11 fit.
  EXPECT_EQ(r.figuresNotFitting, (std::vector<int>{6, 7, 8, 10, 12}));
  EXPECT_DOUBLE_EQ(items[6].rect.height(), 5);  // the band did not grow for it
  ExpectDrawnWholeInTheirBoxes(r, 800.0 / 210);  // the preview's page 800 pixels wide
  ExpectDrawnWholeInTheirBoxes(r, 300 / 25.4);   // the PDF's 300 dpi
}

TEST_F(LayoutFitTest, ADataTextThatDoesNotFitEndsInAnEllipsis) {
  const TPreparedReport r = Run(
      "group TenantsSource\n"
      "  band 10\n"
      "    text 0 0 62 5 \"[Tenants.Name]\"\n"               // line 6: one line
      "    text 70 0 40 8 \"[Tenants.Name]\" wrap\n"         // line 7: 8 mm hold 2 lines
      "    text 120 0 70 5 \"Name: [Tenants.Name]\" wrap\n"  // line 8: 5 mm, not at the bottom
      "  end\n"
      "end\n");
  const std::vector<TReportItem>& items = r.pages.at(0).items;
  ASSERT_EQ(items.size(), 3u);
  const QFont font = ReportFont("DejaVu Sans", 8, false, false, kMeasurePxPerMm);
  const QFontMetricsF fm(font);
  const QChar ellipsis(0x2026);
  const struct {
    const char* name;
    QString whole;
    int lines;  // shown: 800 / 328.3 = 2.4 lines in 8 mm, 1.5 in 5 mm
    double width;
  } cases[] = {
      {"one line", kLongName, 1, 62},
      {"wrapped in 8 mm", kLongName, 2, 40},
      {"wrapped, not reaching the band's bottom", "Name: " + kLongName, 1, 70},
  };
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const TReportItem& item = items[i];
    const QStringList lines = item.text.split('\n');
    ASSERT_EQ(lines.size(), cases[i].lines) << item.text.toStdString();
    ASSERT_TRUE(lines.back().endsWith(ellipsis)) << item.text.toStdString();
    EXPECT_FALSE(item.figure);
    // The lines are the text's start, then "…"; each fits the box's width
    // less its padding, and one more character on the last would not.
    const QString shown = lines.join(' ').chopped(1);
    EXPECT_TRUE(cases[i].whole.startsWith(shown)) << shown.toStdString();
    const double room = (cases[i].width - 1.2) * 100;
    for (const QString& l : lines) EXPECT_LE(fm.horizontalAdvance(l), room + 1e-6);
    int next = static_cast<int>(shown.size());  // past the blanks dropped before the "…"
    while (cases[i].whole.at(next).isSpace()) ++next;
    const QString more = lines.back().chopped(1) +
                         cases[i].whole.mid(shown.size(), next - shown.size() + 1) + ellipsis;
    EXPECT_GT(fm.horizontalAdvance(more), room);
  }
  EXPECT_TRUE(r.figuresNotFitting.empty());
  // The band stays 10 mm: the wrapped texts do not reach its bottom.
  EXPECT_DOUBLE_EQ(items[1].rect.height(), 8);
  ExpectDrawnWholeInTheirBoxes(r, 800.0 / 210);
  ExpectDrawnWholeInTheirBoxes(r, 300 / 25.4);
}

// A wrapped text reaching its band's bottom grows the band, at most to the
// room a page leaves: 297 - 10 - 10 = 277 mm hold 277 / 3.283 = 84 lines.
TEST_F(LayoutFitTest, AWrappedTextGrowsItsBandUpToAPage) {
  QString words;
  for (int i = 0; i < 400; ++i) words += QStringLiteral("word%1 ").arg(i, 3, 10, QChar('0'));
  TMemTable notes{"Notes", {{"Text", FieldKind::Memo}}};
  notes.Append();
  notes.Set("Text", words);
  sources.Add("NotesSource", &notes);
  const TPreparedReport r = Run(
      "group NotesSource\n"
      "  band 5\n"
      "    text 0 0 20 5 \"[Notes.Text]\" wrap\n"
      "  end\n"
      "end\n");
  ASSERT_EQ(r.pages.size(), 1u);
  const TReportItem& item = r.pages[0].items.at(0);
  EXPECT_NEAR(item.rect.height(), 277, 1e-9);
  const QStringList lines = item.text.split('\n');
  EXPECT_EQ(lines.size(), 84);  // of 400 words, one a line in 18.8 mm
  EXPECT_EQ(lines.first(), "word000");
  EXPECT_EQ(lines[82], "word082");
  EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
  ExpectDrawnWholeInTheirBoxes(r, 800.0 / 210);
}

TEST_F(LayoutFitTest, AFixedTextThatDoesNotFitRefusesTheLayoutWithItsLine) {
  QByteArray cafe;  // UTF-8, as the layout's file holds it
  for (int i = 0; i < 60; ++i) cafe += "Caf\u00e9 \u201cLong\u201d \u00a3 ";
  const QString cafeStart =
      QStringLiteral("Caf\u00e9 \u201cLong\u201d \u00a3 Caf\u00e9 \u201cLong\u201d \u00a3 Caf\u00e9 "
                     "\u201cLong\u201d \u2026");
  const struct {
    const char* name;
    QByteArray bands;  // from line 4
    QString error;     // a pattern; empty: read
  } cases[] = {
      // "2020 2021 2022 2023": 16 digits and 3 blanks (651 units) are 22,801
      // units, 22,801 x 282 / 2,048 = 3,139.6 px = 31.4 mm; 32.4 mm leave 31.2.
      {"a label wider than its box", "band 5\n  text 0 0 32.4 5 \"2020 2021 2022 2023\"\nend\n",
       QRegularExpression::escape(
           "line 5: the text \"2020 2021 2022 2023\" is 31.4 mm wide; its box of 32.4 mm leaves "
           "31.2 mm")},
      {"the label in 33 mm (31.8 left)", "band 5\n  text 0 0 33 5 \"2020 2021 2022 2023\"\nend\n",
       ""},
      // 60 times "Café “Long” £ " in a page header of 8 mm: 2 lines.
      {"a long heading in the page header",
       "pageheader 10\n  text 0 0 50 8 \"" + cafe + "\" wrap\nend\nband 5\nend\n",
       QRegularExpression::escape("line 5: the text \"" + cafeStart + "\" takes ") +
           "\\d+" +
           QRegularExpression::escape(" lines; its box, 50 mm wide and at most 8 mm high, holds 2")},
      // In a band it grows: at most to the room the page leaves, 297 - 10 - 10
      // - 10 (the page header) = 267 mm, 81 lines; each of the 60 takes two
      // lines of 18.8 mm.
      {"the heading in a band",
       "pageheader 10\nend\nband 8\n  text 0 0 20 8 \"" + cafe + "\" wrap\nend\n",
       QRegularExpression::escape("line 7: the text \"" + cafeStart + "\" takes ") + "\\d+" +
           QRegularExpression::escape(" lines; its box, 20 mm wide and at most 267 mm high, holds 81")},
      // A heading from the data is not known when the layout is read.
      {"an expression", "band 5\n  text 0 0 5 5 \"Rent [Tenants.Name]\"\nend\n", ""},
      // Wrapped in two lines of 9 mm: "Unexpired" and "(yrs)", as delivered.
      {"a delivered heading", "band 9\n  text 0 0 20 9 \"Unexpired (yrs)\" bold align=right wrap\nend\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReportTemplate t;
    QString error;
    const bool read = ParseReportTemplate(kPage + c.bands, &t, &error);
    if (c.error.isEmpty()) {
      EXPECT_TRUE(read) << error.toStdString();
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_TRUE(QRegularExpression("^" + c.error + "$").match(error).hasMatch())
        << error.toStdString();
  }

  // Read from its file, the message names the file.
  QTemporaryDir dir;
  const QString path = dir.filePath("tenantschedule.frf");
  ASSERT_TRUE(kelvo::WriteFileAtomically(
      path, kPage + "band 5\n  text 0 0 32.4 5 \"2020 2021 2022 2023\"\nend\n"));
  TReport report;
  QString error;
  EXPECT_FALSE(report.LoadFromFile(path, &error));
  EXPECT_EQ(error, path + ", line 5: the text \"2020 2021 2022 2023\" is 31.4 mm wide; its box "
                          "of 32.4 mm leaves 31.2 mm");
}

}  // namespace
