// Layouts that print without end: a group nested in a group over the same
// source prints every row again for each row around it (rows^depth bands),
// which once ran until memory was gone. A run stops past 500,000 bands or
// 1,000,000 rows walked, names the line, and keeps no pages; a run up to
// the bounds prints in full.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <utility>

#include "FileUtil.h"
#include "Report.h"

namespace {

class LayoutRunBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tables of 50, 1,000, 500 and 999 rows numbered from 1, unfiltered.
    const std::pair<TMemTable*, int> tables[] = {
        {&tenants, 50}, {&units, 1000}, {&floors, 500}, {&rooms, 999}};
    for (auto [table, rows] : tables)
      for (int i = 1; i <= rows; ++i) {
        table->Append();
        table->Set("ID", i);
      }
    sources.Add("TenantsSource", &tenants);
    sources.Add("UnitsSource", &units);
    sources.Add("FloorsSource", &floors);
    sources.Add("RoomsSource", &rooms);
  }

  TMemTable tenants{"Tenants", {{"ID", FieldKind::Integer}}};
  TMemTable units{"Units", {{"ID", FieldKind::Integer}}};
  TMemTable floors{"Floors", {{"ID", FieldKind::Integer}}};
  TMemTable rooms{"Rooms", {{"ID", FieldKind::Integer}}};
  TReportSources sources;
};

// `count` lines "group <source>".
QByteArray OpenRunGroups(int count, const char* source) {
  QByteArray text;
  for (int i = 0; i < count; ++i) text += QByteArray("group ") + source + "\n";
  return text;
}

QByteArray CloseRunGroups(int count) { return QByteArray("end\n").repeated(count); }

const QByteArray kRunBand = "band 5\n  text 0 0 40 5 \"[Units.ID]/[Floors.ID]\"\nend\n";

TEST_F(LayoutRunBounds, EndlessLayoutsStopNamingTheGroup) {
  static_assert(kMaxReportBands == 500000 && kMaxReportRows == 1000000,
                "the messages below name the bounds");
  const QString sameSource =
      ": group TenantsSource repeats all its rows for each row of the group over the same source "
      "at line 1";
  const struct {
    const char* name;
    QByteArray text;
    QString error;
  } cases[] = {
      // 50^6 = 15,625,000,000 bands: stopped at band 500,001.
      {"six levels over 50 tenants",
       OpenRunGroups(6, "TenantsSource") + kRunBand + CloseRunGroups(6),
       "line 2: the report runs past 500,000 bands" + sameSource},
      // A master/detail chain back to its master: 50 * 1,000 * 50 = 2,500,000 bands.
      {"a chain back to its master",
       "group TenantsSource\ngroup UnitsSource\n" + OpenRunGroups(1, "TenantsSource") + kRunBand +
           CloseRunGroups(3),
       "line 3: the report runs past 500,000 bands" + sameSource},
      // Groups printing nothing still walk 50^32 rows; the band after them is
      // never reached.
      {"32 empty levels", OpenRunGroups(32, "TenantsSource") + CloseRunGroups(32) + kRunBand,
       "line 2: the report's groups walk past 1,000,000 rows" + sameSource},
      // 1,000 * 500 = 500,000 bands in the groups, then one more below them.
      {"one band past the bound",
       "group UnitsSource\ngroup FloorsSource\n" + kRunBand + CloseRunGroups(2) + kRunBand,
       "line 8: the report runs past 500,000 bands"},
      // 1,000 + 1,000 * 999 = 1,000,000 rows, then the first tenant's row.
      {"one row past the bound",
       "group UnitsSource\ngroup RoomsSource\nend\nend\ngroup TenantsSource\nend\n" + kRunBand,
       "line 5: the report's groups walk past 1,000,000 rows in group TenantsSource"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReportTemplate t;
    QString error;
    ASSERT_TRUE(ParseReportTemplate(c.text, &t, &error)) << error.toStdString();
    const TPreparedReport r = LayoutReport(t, sources, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(r.pages.empty());
  }
}

// Up to the bounds the report prints in full.
TEST_F(LayoutRunBounds, RunsAtTheBoundsPrintEverything) {
  TReportTemplate t;
  QString error;
  // 1,000 * 500 = 500,000 bands of 5 mm. A4 with the default margins leaves
  // 297 - 12 - 12 = 273 mm: 54 bands a page (270 mm), so 9,259 full pages
  // (499,986 bands) and 14 bands on page 9,260.
  ASSERT_TRUE(ParseReportTemplate(
      "group UnitsSource\ngroup FloorsSource\n" + kRunBand + CloseRunGroups(2), &t, &error));
  TPreparedReport r = LayoutReport(t, sources, &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_EQ(r.pages.size(), 9260u);
  EXPECT_EQ(r.pages.front().items.size(), 54u);
  EXPECT_EQ(r.pages.front().items.front().text, "1/1");
  ASSERT_EQ(r.pages.back().items.size(), 14u);
  EXPECT_EQ(r.pages.back().items.back().text, "1000/500");
  r = TPreparedReport();

  // 1,000 + 1,000 * 999 = 1,000,000 rows walked, then one band.
  ASSERT_TRUE(ParseReportTemplate("group UnitsSource\ngroup RoomsSource\nend\nend\n" + kRunBand, &t,
                                  &error));
  r = LayoutReport(t, sources, &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].items.size(), 1u);
}

// As the program prepares it: the message names the file, and the report
// keeps no pages to show or export; the next run starts afresh.
TEST_F(LayoutRunBounds, TheFileIsNamedAndNoPagesAreKept) {
  QTemporaryDir dir;
  const QString path = dir.filePath("tenantdetails.frf");
  ASSERT_TRUE(kelvo::WriteFileAtomically(
      path,
      "report \"Nested\"\n" + OpenRunGroups(6, "TenantsSource") + kRunBand + CloseRunGroups(6)));
  TReport report;
  ASSERT_TRUE(report.LoadFromFile(path));
  QString error;
  EXPECT_FALSE(report.Prepare(sources, &error));
  EXPECT_EQ(
      error,
      path +
          ", line 3: the report runs past 500,000 bands: group TenantsSource repeats all its rows "
          "for each row of the group over the same source at line 2");
  EXPECT_TRUE(report.Prepared().pages.empty());

  ASSERT_TRUE(kelvo::WriteFileAtomically(
      path, OpenRunGroups(1, "TenantsSource") + kRunBand + CloseRunGroups(1)));
  ASSERT_TRUE(report.LoadFromFile(path));
  error.clear();
  EXPECT_TRUE(report.Prepare(sources, &error));
  EXPECT_TRUE(error.isEmpty());
  ASSERT_EQ(report.Prepared().pages.size(), 1u);  // 50 bands of 5 mm
  EXPECT_EQ(report.Prepared().pages[0].items.size(), 50u);
}

}  // namespace
