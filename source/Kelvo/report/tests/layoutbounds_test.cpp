// Layouts a user edited into a shape the program cannot print: groups nested
// past the bound (which once overflowed the stack while reading) and layouts
// without a band (which once printed a blank page without a word). Each is
// refused with its line, as a damaged statement is.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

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

}  // namespace
