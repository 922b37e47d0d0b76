// Reports > Tenant Schedule over a copy of the delivered layout edited by
// hand: the rent and rental value narrowed to 5 mm (10,000 once printed as
// "00", the figure cut at its left edge without a word), the tenant's name
// without wrap (cut at the column's edge), and a title too long for its box.
// A figure that does not fit shows as "#" and the preview names its line; a
// name cut ends in "…"; the title refuses the layout naming file and line.

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>

#include "FieldEdits.h"
#include "FileUtil.h"
#include "OutputFixture.h"

namespace {

class LayoutFiguresTest : public OutputTest {
 protected:
  // The delivered schedule with line `line` (from 1) replaced by `text`.
  void EditSchedule(const std::vector<std::pair<int, QByteArray>>& edits) {
    QByteArray bytes;
    ASSERT_TRUE(kelvo::ReadWholeFile(m_file, &bytes));
    QList<QByteArray> lines = bytes.split('\n');
    for (const auto& [line, text] : edits) lines[line - 1] = text;
    ASSERT_TRUE(kelvo::WriteFileAtomically(m_file, lines.join('\n')));
  }
  const QString m_file = m_sandbox.Path("bin/reports/tenantschedule.frf");
};

TEST_F(LayoutFiguresTest, FiguresTooWideShowAsHashesAndThePreviewNamesTheirLines) {
  const QString name =
      QStringLiteral("Harbour Books Ltd \u2013 Caf\u00e9 \"X\" \u00a3 and a very long name indeed");
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  PDataSet* t = k.TenantTable();
  t->First();
  t->Edit();
  SetFields(t, {{"Name", name}});
  t->Post();
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  EditSchedule({{42, "    text 0 0 62 5 \"[Tenants.Name]\""},
                {49, "    text 179 0 5 5 \"[Tenants.Current]\" align=right format=\"#,##0;(#,##0)\""},
                {50, "    text 205 0 5 5 \"[Tenants.ERV]\" align=right format=\"#,##0;(#,##0)\""}});
  const QString pdf = m_sandbox.Path("home/schedule.pdf");
  QString status;
  std::map<int, QString> shown;  // the texts of the tenant's row by their line in the layout
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& preview = dynamic_cast<TPreviewForm&>(d);
    status = preview.Status()->text();
    for (const TReportItem& i : preview.Prepared().pages.at(0).items)
      if (i.line >= 42 && i.line <= 52) shown[i.line] = i.text;
    m_prompt.saveNames.push_back(pdf);
    preview.Action("FileSavePDF")->trigger();
    return int(QDialog::Accepted);
  });
  m_main->Action("ReportTenantSchedule")->trigger();
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
  EXPECT_EQ(status,
            "  Page 1 of 1    Figures wider than their box are shown as ###: tenantschedule.frf, "
            "lines 49, 50");
  // 5 mm leave 3.8 mm: "10,000" is 9.87 mm in 8 points, one "#" 2.36 mm.
  EXPECT_EQ(shown[49], "#");
  EXPECT_EQ(shown[50], "#");
  EXPECT_EQ(shown[47], "5");        // the review every five years, in 13 mm
  EXPECT_EQ(shown[51], "14.92");    // unexpired years, in 20 mm
  // The name, 62 mm less 1.2: its start, then "…".
  const QString cut = shown[42];
  ASSERT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
  EXPECT_TRUE(name.startsWith(cut.chopped(1))) << cut.toStdString();
  EXPECT_GT(cut.size(), 20);
  // The PDF shows the same: the tenant's row holds "#"s and neither figure.
  const QString text = RunProgram("pdftotext", {"-layout", pdf, "-"});
  QString row;
  for (const QString& line : text.split('\n'))
    if (line.split(' ', Qt::SkipEmptyParts).contains("U1")) row = line;
  EXPECT_TRUE(row.contains(cut)) << text.toStdString();
  EXPECT_EQ(row.count('#'), 2) << row.toStdString();
  const QStringList words = row.split(' ', Qt::SkipEmptyParts);
  for (const char* part : {"10,000", "15,000", "0,000", "000", "00"})
    EXPECT_FALSE(words.contains(part)) << part << " in " << row.toStdString();
}

TEST_F(LayoutFiguresTest, ATitleTooLongForItsBoxRefusesTheLayoutNamingItsLine) {
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  QByteArray title;
  for (int i = 0; i < 60; ++i) title += "Caf\u00e9 \u201cLong\u201d \u00a3 ";
  EditSchedule({{11, "  text 0 4 238 8 \"" + title + "\" size=15 bold"}});
  m_main->Action("ReportTenantSchedule")->trigger();
  ASSERT_EQ(m_prompt.MessageTexts().size(), 1);
  const QString pattern =
      QRegularExpression::escape(m_file + ", line 11: the text \"Caf\u00e9 \u201cLong\u201d \u00a3 "
                                          "Caf\u00e9 \u201cLong\u201d \u00a3 Caf\u00e9 \u201cLong\u201d "
                                          "\u2026\" is ") +
      "[0-9]+\\.[0-9]" +
      QRegularExpression::escape(" mm wide; its box of 238 mm leaves 236.8 mm");
  EXPECT_TRUE(QRegularExpression("^" + pattern + "$").match(m_prompt.MessageTexts()[0]).hasMatch())
      << m_prompt.MessageTexts()[0].toStdString();
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());  // no preview
}

}  // namespace
