// The report engine without the program: number formats, template errors,
// the layout of bands over data sources (pages, repeated headers, detail
// rows, sums, page count) and the writers' escaping.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "FileUtil.h"
#include "PatternFormat.h"
#include "Report.h"
#include "ReportWriters.h"

namespace {

// Fonts and painting need the application object.
class GuiEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "report_test";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QGuiApplication> m_app;
};
::testing::Environment* const g_gui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

TEST(PatternFormat, Patterns) {
  const struct {
    double value;
    const char* pattern;
    const char* text;
  } cases[] = {
      {175086.71, "#,##0", "175,087"},
      {-5000, "#,##0;(#,##0)", "(5,000)"},
      {-5000, "#,##0", "-5,000"},
      {1234567.891, "#,##0.00", "1,234,567.89"},
      {5.7115, "0.00%", "5.71%"},
      {0.5, "+0.00%;-0.00%;0.00%", "+0.50%"},
      {0, "+0.00%;-0.00%;0.00%", "0.00%"},
      {-0.004, "#,##0", "0"},  // rounds to zero: no "-0"
      {-1, "0.00;'Perp.'", "Perp."},
      {0, "#,##0;(#,##0);''", ""},
      {3, "0", "3"},
      {0.25, "#.##", ".25"},
      {2.5, "0.0#", "2.5"},
      {2.567, "0.0#", "2.57"},
      {1e6, "#,##0 \"sq ft\"", "1,000,000 sq ft"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatPattern(c.value, c.pattern), c.text) << c.value << " " << c.pattern;
}

TEST(ReportTemplate, ErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"page A5\n", "line 1: unknown page size A5"},
      {"band 5\n  text 0 0 10 5 \"[Nope\"\nend\n", "line 2: missing ]"},
      {"band 5\n  text 0 0 10 5 \"x\" align=middle\nend\n",
       "line 2: align is left, right or center"},
      {"group TenantsSource\n  band 5\n  end\n", "line 1: missing end"},
      {"band 5\n  text 0 0 10 \"x\"\nend\n", "line 2: text needs four numbers"},
      {"band 5\n  text 0 0 10 5 \"unterminated\nend\n", "line 2: unterminated text"},
      {"band 5\n  text 0 0 10 5 \"[SUM(Tenants)]\"\nend\n", "line 2: SUM needs Table.Field"},
  };
  for (const auto& c : cases) {
    TReportTemplate t;
    QString error;
    EXPECT_FALSE(ParseReportTemplate(c.text, &t, &error)) << c.text;
    EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
  }
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three masters; master 2 has no details.
    for (int m = 1; m <= 3; ++m) {
      masters.Append();
      masters.Set("ID", m);
      masters.Set("Name", QStringLiteral("Master %1 & <Co>").arg(m));
    }
    for (int d = 0; d < 5; ++d) {
      details.Append();
      details.Set("MasterID", d < 2 ? 1 : 3);
      details.Set("Amount", 100.0 * (d + 1));
    }
    details.SetFilter([this](const TMemTable::Row& r) {
      return masters.Current() >= 0 &&
             r[0].toInt() == masters.Value(masters.Current(), "ID").toInt();
    });
    masters.AfterScroll = [this] {
      details.Refilter();
      details.First();
    };
    sources.Add("MastersSource", &masters);
    sources.Add("DetailsSource", &details);
  }
  TPreparedReport Layout(const QByteArray& text) {
    TReportTemplate t;
    QString error;
    EXPECT_TRUE(ParseReportTemplate(text, &t, &error)) << error.toStdString();
    return LayoutReport(t, sources);
  }
  static QStringList Texts(const TReportPage& p) {
    QStringList out;
    for (const TReportItem& i : p.items)
      if (i.kind == TReportItem::Text) out << i.text;
    return out;
  }
  TMemTable masters{"Masters", {{"ID", FieldKind::Integer}, {"Name", FieldKind::Text, 64}}};
  TMemTable details{"Details", {{"MasterID", FieldKind::Integer}, {"Amount", FieldKind::Double}}};
  TReportSources sources;
};

TEST_F(LayoutTest, DetailRowsFollowTheirMasterWithSums) {
  const TPreparedReport r = Layout(
      "group MastersSource\n"
      "  band 5\n    text 0 0 50 5 \"[Masters.Name]\"\n  end\n"
      "  group DetailsSource\n"
      "    band 5\n      text 0 0 50 5 \"[LINE#]: [Details.Amount]\" format=\"#,##0\"\n    end\n"
      "    footer 5\n      text 0 0 50 5 \"Sum [SUM(Details.Amount)]\" format=\"#,##0\"\n    end\n"
      "  end\n"
      "end\n"
      "band 5\n  text 0 0 50 5 \"[COUNT(Masters)] masters\"\nend\n");
  ASSERT_EQ(r.pages.size(), 1u);
  // by hand: master 1 has 100 and 200 (sum 300); master 3 has 300, 400, 500 (sum 1,200)
  EXPECT_EQ(Texts(r.pages[0]), (QStringList{"Master 1 & <Co>", "1: 100", "2: 200", "Sum 300",
                                            "Master 2 & <Co>", "Master 3 & <Co>", "1: 300",
                                            "2: 400", "3: 500", "Sum 1,200", "3 masters"}));
}

TEST_F(LayoutTest, PagesBreakWithRepeatedHeadersAndPageCount) {
  for (int m = 4; m <= 60; ++m) {
    masters.Append();
    masters.Set("ID", m);
    masters.Set("Name", QStringLiteral("M%1").arg(m));
  }
  // A4: 297 - 10 - 10 margins - 10 header - 10 footer = 257 mm for the body;
  // 7 mm column header, then 10 mm rows: 25 rows on a page (7 + 250 = 257).
  const TPreparedReport r = Layout(
      "margins 10 10 10 10\n"
      "pageheader 10\n  text 0 0 50 10 \"Title\"\nend\n"
      "pagefooter 10\n  text 0 0 50 10 \"Page [PAGE#] of [TOTALPAGES]\"\nend\n"
      "group MastersSource\n"
      "  header 7 repeat\n    text 0 0 50 7 \"Name\"\n  end\n"
      "  band 10\n    text 0 0 50 10 \"[Masters.ID]\"\n  end\n"
      "end\n");
  ASSERT_EQ(r.pages.size(), 3u);  // 60 rows: 25 + 25 + 10
  for (size_t p = 0; p < 3; ++p) {
    const QStringList t = Texts(r.pages[p]);
    EXPECT_EQ(t.first(), "Title");
    EXPECT_EQ(t[1], "Name");
    EXPECT_EQ(t.last(), QStringLiteral("Page %1 of 3").arg(p + 1));
  }
  EXPECT_EQ(Texts(r.pages[1])[2], "26");
  // The footer sits at the page bottom: 297 - 10 - 10 = 277 mm.
  EXPECT_DOUBLE_EQ(r.pages[0].items.back().rect.top(), 277);
}

// A text marked "wrap" shows all its lines: its band grows, the items that
// reach the band's bottom stretch or move with it, and the next band starts
// below. A short text leaves the band as the template has it.
TEST_F(LayoutTest, WrappedTextGrowsItsBand) {
  const QString longName = "Harbour Books and Stationery Supplies Limited trading as Harbour Books of Exeter";
  TMemTable named{"Masters", {{"ID", FieldKind::Integer}, {"Name", FieldKind::Text, 128}}};
  for (const QString& n : {QString("Short"), longName, QString("Also short")}) {
    named.Append();
    named.Set("ID", 1);
    named.Set("Name", n);
  }
  TReportSources mine;
  mine.Add("MastersSource", &named);
  TReportTemplate tmpl;
  QString error;
  ASSERT_TRUE(ParseReportTemplate(
      "margins 10 10 10 10\n"
      "font \"DejaVu Sans\" 8\n"
      "group MastersSource\n"
      "  band 5\n"
      "    box 0 0 100 5 width=0 fill=#eeeeee\n"
      "    text 0 0 30 5 \"[Masters.Name]\" wrap\n"
      "    text 30 0 20 5 \"[Masters.ID]\"\n"
      "    line 0 5 100 5\n"
      "  end\n"
      "end\n",
      &tmpl, &error))
      << error.toStdString();
  const TPreparedReport r = LayoutReport(tmpl, mine);
  ASSERT_EQ(r.pages.size(), 1u);
  const std::vector<TReportItem>& items = r.pages[0].items;
  ASSERT_EQ(items.size(), 12u);  // four items a row
  // Row 1: as in the template, at the top margin.
  EXPECT_DOUBLE_EQ(items[1].rect.top(), 10);
  EXPECT_DOUBLE_EQ(items[1].rect.height(), 5);
  // Row 2: the name takes as many lines as it needs in 30 mm less padding.
  const TReportItem& name = items[5];
  // Its lines as the layout broke them, between words.
  EXPECT_TRUE(name.text.contains('\n'));
  EXPECT_EQ(QString(name.text).replace('\n', ' '), longName);
  QFont f("DejaVu Sans");
  f.setPixelSize(static_cast<int>(std::lround(8 * 25.4 / 72 * 100)));  // 100 px a mm
  const QRectF need = QFontMetricsF(f).boundingRect(QRectF(0, 0, (30 - 1.2) * 100, 1e9), Qt::TextWordWrap, longName);
  ASSERT_GT(need.height() / 100, 5);
  EXPECT_GE(name.rect.height() + 1e-9, need.height() / 100);
  EXPECT_DOUBLE_EQ(items[4].rect.bottom(), name.rect.bottom());  // the box stretches
  EXPECT_DOUBLE_EQ(items[6].rect.bottom(), name.rect.bottom());  // so does the ID's cell
  EXPECT_DOUBLE_EQ(items[7].rect.top(), name.rect.bottom());     // the line moves down
  EXPECT_DOUBLE_EQ(items[6].rect.top(), 15);                     // the top stays
  // Row 3 starts below the grown row and is 5 mm again.
  EXPECT_DOUBLE_EQ(items[9].rect.top(), name.rect.bottom());
  EXPECT_DOUBLE_EQ(items[9].rect.height(), 5);
}

TEST_F(LayoutTest, HeadingBandOnChangeAndHiddenLogo) {
  QTemporaryDir dir;
  const QString file = dir.filePath("t.frf");
  ASSERT_TRUE(kelvo::WriteFileAtomically(
      file,
      "group DetailsSource\n"
      "  band 5 changes=Details.MasterID\n    text 0 0 50 5 \"ID [Details.MasterID]\"\n  end\n"
      "  band 5\n    picture 0 0 10 5 name=Logo\n  end\n"
      "end\n"));
  details.SetFilter(nullptr);
  TReport report;
  ASSERT_TRUE(report.LoadFromFile(file));
  HideReportLogo(report);
  report.Prepare(sources);
  EXPECT_EQ(Texts(report.Prepared().pages[0]), (QStringList{"ID 1", "ID 3"}));
  EXPECT_EQ(report.Prepared().pages[0].items.size(), 2u);  // no picture
  EXPECT_FALSE(report.LoadFromFile(dir.filePath("missing.frf")));
  EXPECT_TRUE(report.Template().body.empty());
}

TEST_F(LayoutTest, HtmlAndRtfEscapeNames) {
  const TPreparedReport r = Layout(
      "group MastersSource\n  band 5\n    text 0 0 50 5 \"[Masters.Name] {x}\\\\\"\n  end\nend\n");
  QTemporaryDir dir;
  QString error;
  ASSERT_TRUE(ExportHtml(r, dir.filePath("r.htm"), &error));
  ASSERT_TRUE(ExportRtf(r, dir.filePath("r.rtf"), &error));
  QByteArray html, rtf;
  kelvo::ReadWholeFile(dir.filePath("r.htm"), &html);
  kelvo::ReadWholeFile(dir.filePath("r.rtf"), &rtf);
  EXPECT_TRUE(html.contains("Master 1 &amp; &lt;Co&gt;"));
  EXPECT_FALSE(html.contains("<Co>"));
  EXPECT_TRUE(rtf.contains("Master 1 & <Co> \\{x\\}\\\\"));
  // A failed write reports it and leaves no file.
  EXPECT_FALSE(ExportPdf(r, dir.filePath("missing/r.pdf"), TPdfInfo{}, &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
