// Layouts a user edited into a shape the program cannot print: groups nested
// past the bound (which once overflowed the stack while reading), layouts
// without a band (which once printed a blank page without a word) and items
// past the printable page (which once printed cut at the paper's edge). Each
// is refused with its line, as a damaged statement is.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include "FileUtil.h"
#include "ReportTemplate.h"

namespace {

// `count` lines "group TenantsSource" followed by `tail`.
QByteArray NestedGroups(int count, const QByteArray& tail) {
  QByteArray text;
  for (int i = 0; i < count; ++i) text += "group TenantsSource\n";
  return text + tail;
}

// `depth` groups, each closed, around one band.
QByteArray ClosedGroups(int depth) {
  QByteArray text = NestedGroups(depth, "band 5\ntext 0 0 10 5 \"[Tenants.Name]\"\nend\n");
  for (int i = 0; i < depth; ++i) text += "end\n";
  return text;
}

TEST(ReportLayoutBounds, DeepOrEmptyLayoutsAreRefusedNamingTheLine) {
  static_assert(kMaxReportGroupDepth == 32, "the messages below name 32 levels");
  const struct {
    const char* name;
    QByteArray text;
    const char* error;  // empty: read
  } cases[] = {
      // The damaged valuation.frf of the report: 50,000 groups before "band 9".
      {"50,000 open groups", NestedGroups(50000, "band 9\nend\n"),
       "line 33: groups nest deeper than 32 levels"},
      {"one group past the bound, each closed", ClosedGroups(33),
       "line 33: groups nest deeper than 32 levels"},
      {"groups at the bound", ClosedGroups(32), ""},
      {"deep groups after a page header",
       "pageheader 10\nend\n" + NestedGroups(1000, ""),
       "line 35: groups nest deeper than 32 levels"},
      {"an empty file", "", "the layout holds no band"},
      {"blank lines and comments only", "\n  \n# a layout\n\n", "the layout holds no band"},
      {"page settings only", "report \"Valuation\"\npage A4 portrait\nmargins 15 12 15 12\n",
       "the layout holds no band"},
      {"a page footer only", "pagefooter 8\n  text 0 0 20 5 \"[PAGE#]\"\nend\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReportTemplate t;
    QString error;
    const bool read = ParseReportTemplate(c.text, &t, &error);
    if (!*c.error) {
      EXPECT_TRUE(read) << error.toStdString();
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
  }
}

// As Reports > Valuation reads it: the message names the file and the line,
// and the template is left empty.
TEST(ReportLayoutBounds, TheFileIsNamedWithTheLine) {
  QTemporaryDir dir;
  const QString path = dir.filePath("valuation.frf");
  ASSERT_TRUE(kelvo::WriteFileAtomically(path, NestedGroups(50000, "band 9\nend\n")));
  TReportTemplate t;
  QString error;
  EXPECT_FALSE(LoadReportTemplate(path, &t, &error));
  EXPECT_EQ(error, path + ", line 33: groups nest deeper than 32 levels");
  EXPECT_TRUE(t.body.empty());
}

// The delivered Tenant Schedule (A4 landscape) with `from` replaced by `to`.
QByteArray TenantSchedule(const QByteArray& from = {}, const QByteArray& to = {}) {
  QByteArray text;
  EXPECT_TRUE(kelvo::ReadWholeFile(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/reports/tenantschedule.frf", &text));
  if (!from.isEmpty()) {
    EXPECT_TRUE(text.contains(from)) << from.constData();
    text.replace(from, to);
  }
  return text;
}

// Lines 1 to 3 of the layouts below: A4 portrait (210 by 297 mm), 180 mm
// between the margins, 273 mm between top and bottom margin.
const QByteArray kPage = "page A4 portrait\nmargins 15 12 15 12\nfont \"DejaVu Sans\" 8\n";

TEST(ReportLayoutBounds, ItemsPastThePrintablePageAreRefusedNamingTheLine) {
  const struct {
    const char* name;
    QByteArray text;
    const char* error;  // empty: read
  } cases[] = {
      {"the delivered Tenant Schedule", TenantSchedule(), ""},
      // The Break column once ran to 844 pt on an 842 pt page: the first item
      // past the 237 mm is the logo of the page header.
      {"Tenant Schedule with 30 mm side margins", TenantSchedule("margins 12 10 12 10", "margins 30 10 30 10"),
       "line 9: the picture ends 273 mm across, past the 237 mm between the margins (the page's 297 mm "
       "less 30 and 30 mm)"},
      {"Tenant Schedule with 13 mm side margins", TenantSchedule("margins 12 10 12 10", "margins 13 10 13 10"),
       "line 9: the picture ends 273 mm across, past the 271 mm between the margins (the page's 297 mm "
       "less 13 and 13 mm)"},
      {"margins given after the items", "band 6\n  text 100 0 90 6 \"x\"\nend\nmargins 15 12 15 12\n",
       "line 2: the text ends 190 mm across, past the 180 mm between the margins (the page's 210 mm less 15 "
       "and 15 mm)"},
      {"items to the edges", kPage + "band 6\n  text 0 0.5 180 5.5 \"x\"\n  line 180 0 0 6\nend\n", ""},
      {"a text taller than its band", kPage + "band 5\n  text 0 0 40 5 \"a\"\n  text 40 1 40 5 \"b\"\nend\n",
       "line 6: the text ends 6 mm down, past the band's height of 5 mm"},
      {"a box below the group's footer",
       kPage + "group TenantsSource\n  band 5\n  end\n  footer 6\n    box 0 0.5 180 6\n  end\nend\n",
       "line 8: the box ends 6.5 mm down, past the footer's height of 6 mm"},
      {"a line under the page footer", kPage + "pagefooter 8\n  line 0 2 100 9\nend\nband 5\nend\n",
       "line 5: the line ends 9 mm down, past the page footer's height of 8 mm"},
      {"a line past the right margin in the page header",
       kPage + "pageheader 10\n  line 0 9 181 9\nend\nband 5\nend\n",
       "line 5: the line ends 181 mm across, past the 180 mm between the margins (the page's 210 mm less 15 "
       "and 15 mm)"},
      // 273 mm between the margins less 30 and 10 of page header and footer.
      {"a band taller than the page leaves for bands",
       kPage + "pageheader 30\nend\npagefooter 10\nend\nband 240\nend\n",
       "line 8: the band's height 240 mm is more than the 233 mm a page leaves for bands between its "
       "margins, page header and page footer"},
      {"a band as tall as the page leaves", kPage + "pageheader 30\nend\npagefooter 10\nend\nband 233\nend\n", ""},
      // The first fault in the file is named, whatever its kind.
      {"a number out of range after an item past the edge",
       kPage + "band 5\n  text 0 0 40 6 \"a\"\n  text 0 0 40 5 \"b\" size=0\nend\n",
       "line 5: the text ends 6 mm down, past the band's height of 5 mm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReportTemplate t;
    QString error;
    const bool read = ParseReportTemplate(c.text, &t, &error);
    EXPECT_EQ(read, !*c.error);
    EXPECT_EQ(error.toStdString(), c.error);
  }
}

// Page bands that leave no room for the body: the statement taking the most
// of the page is named, the one to mend.
TEST(ReportLayoutBounds, PageBandsFillingThePageNameTheStatementThatTakesMost) {
  const struct {
    const char* name;
    QByteArray text;
    const char* error;
  } cases[] = {
      // 20 mm of margins, 180 of page header (line 8), 11 of page footer.
      {"Tenant Schedule with a page header of 180 mm", TenantSchedule("pageheader 31", "pageheader 180"),
       "line 8: the margins, page header and page footer take 211 of the page's 210 mm: no room is left "
       "for the bands"},
      {"Tenant Schedule with a page footer of 170 mm", TenantSchedule("pagefooter 11", "pagefooter 170"),
       "line 18: the margins, page header and page footer take 221 of the page's 210 mm: no room is left "
       "for the bands"},
      {"Tenant Schedule with 100 mm top and bottom margins",
       TenantSchedule("margins 12 10 12 10", "margins 12 100 12 100"),
       "line 5: the margins, page header and page footer take 242 of the page's 210 mm: no room is left "
       "for the bands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReportTemplate t;
    QString error;
    EXPECT_FALSE(ParseReportTemplate(c.text, &t, &error));
    EXPECT_EQ(error.toStdString(), c.error);
  }
}

// As Reports > Tenant Schedule reads it: the file and the line.
TEST(ReportLayoutBounds, AnItemPastTheEdgeNamesTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("tenantschedule.frf");
  ASSERT_TRUE(kelvo::WriteFileAtomically(path, TenantSchedule("margins 12 10 12 10", "margins 30 10 30 10")));
  TReportTemplate t;
  QString error;
  EXPECT_FALSE(LoadReportTemplate(path, &t, &error));
  EXPECT_TRUE(error.startsWith(path + ", line 9: the picture ends 273 mm across")) << error.toStdString();
}

}  // namespace
