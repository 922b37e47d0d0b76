// Layouts that read cleanly but name a source, table or field the report's
// data do not have, or hold a number no page can take: each is refused
// through Reports > Valuation naming the file, the line and what there is
// instead (once the report printed blanks, or blank pages, without a word).
// Every delivered layout and chart passes the same check over the data it
// runs with, for the example valuation and for one without tenants.

#include <gtest/gtest.h>

#include <QDir>
#include <QListWidget>
#include <QPushButton>

#include "ChartData.h"
#include "ChartXML.h"
#include "ConsData.h"
#include "EmailFrm.h"
#include "FileUtil.h"
#include "KelvoDat.h"
#include "OutputFixture.h"
#include "PortfolioSource.h"
#include "Report.h"
#include "SensData.h"
#include "SensSource.h"

namespace {

class LayoutNamesTest : public OutputTest {};

// The lines 1 to 4 of each layout below: a valid page, then the band under test.
const QByteArray kHead = "report \"Valuation\"\npage A4 portrait\nmargins 15 12 15 12\nfont \"DejaVu Sans\" 8\n";

// The fields of the report's table Valuation, as the report data module makes it.
const char kValuationFields[] =
    "SystemDate, ValuationDate, ProjectedDate, Projected, LeaseExpiryDate, YPMethod, CapMethodStr, "
    "CapMethod, HeadRentStr, SingleYield, IncomeReceived, SinkingFund, TaxRate, Gross, PurchCosts, "
    "CapitalExpenditure, CapitalReceipts, Net, RoundedNet, InitialYield, ReversionaryYield, "
    "EquivalentYield";

TEST_F(LayoutNamesTest, UnknownNamesAndNumbersOutOfRangeAreRefusedWithTheirLine) {
  const struct {
    const char* name;
    QByteArray body;    // from line 5
    QString error;      // after "<file>, "
  } cases[] = {
      {"a field that does not exist",
       "band 6\n  text 0 0 60 6 \"NET VALUE, SAY\"\n  text 60 0 30 6 \"[Valuation.RoundNet]\"\nend\n",
       QStringLiteral("line 7: the field Valuation.RoundNet does not exist; the table Valuation has ") +
           kValuationFields},
      {"a table that does not exist", "band 6\n  text 0 0 30 6 \"[Valuaton.Net]\"\nend\n",
       "line 6: the table Valuaton does not exist; the report's tables are PropertyT, Valuation, "
       "Income, PurchCosts, CapitalExpenditure, CapitalReceipts, MainIncome, CapTypes, Cashflow, "
       "GrowthRates, DCF, Tenants, Areas, Totals, AgeProfile, AgeProfileBreaks, SystemOptions"},
      {"a misspelt source",
       "group IncomSource\n  band 5\n    text 0 0 30 5 \"[Income.Name]\"\n  end\nend\n",
       "line 5: the data source IncomSource does not exist; the report's data sources are "
       "PropertySource, ValuationSource, IncomeSource, PurchCostsSource, CapitalExpenditureSource, "
       "CapitalReceiptsSource, MainIncomeSource, CapTypesSource, CashflowSource, GrowthRatesSource, "
       "DCFSource, TenantsSource, AreasSource, TotalsSource, AgeProfileSource, "
       "AgeProfileBreaksSource, SystemOptionsSource"},
      {"SUM of a field that does not exist", "band 6\n  text 0 0 30 6 \"[SUM(Income.Gros)]\"\nend\n",
       "line 6: the field Income.Gros does not exist; the table Income has Name, Date, Gross, "
       "HeadRent, Costs, Net, Rate, YrVal, YrDef, Yield, Value"},
      {"SUM of a text field", "band 6\n  text 0 0 30 6 \"Total [SUM(Income.Name)]\"\nend\n",
       "line 6: SUM(Income.Name) adds a field that holds no numbers"},
      {"COUNT of a table that does not exist", "band 6\n  text 0 0 30 6 \"[COUNT(Tenant)]\"\nend\n",
       "line 6: the table Tenant does not exist; the report's tables are PropertyT, Valuation, "
       "Income, PurchCosts, CapitalExpenditure, CapitalReceipts, MainIncome, CapTypes, Cashflow, "
       "GrowthRates, DCF, Tenants, Areas, Totals, AgeProfile, AgeProfileBreaks, SystemOptions"},
      {"a heading on a field that does not exist",
       "group IncomeSource\n  band 5 changes=Income.Type\n  end\nend\n",
       "line 6: the field Income.Type does not exist; the table Income has Name, Date, Gross, "
       "HeadRent, Costs, Net, Rate, YrVal, YrDef, Yield, Value"},
      {"a picture from a field that does not exist",
       "band 20\n  picture 0 0 40 20 field=SystemOptions.Logo\nend\n",
       "line 6: the field SystemOptions.Logo does not exist; the table SystemOptions has "
       "ReportHeader, ReportFooter, ReportLogoFileName, ReportLogo"},
      {"a band of height nan", "band nan\nend\nband 6\n  text 0 0 30 6 \"[Valuation.Net]\"\nend\n",
       "line 5: the band's height nan is outside 0 to 297 mm (the page's height)"},
      {"a band taller than the page", "band 300\nend\n",
       "line 5: the band's height 300 is outside 0 to 297 mm (the page's height)"},
      {"a negative header in a group",
       "group IncomeSource\n  header -5\n  end\nend\n",
       "line 6: the header's height -5 is outside 0 to 297 mm (the page's height)"},
      {"a text past the page's width", "band 6\n  text 230 0 30 6 \"x\"\nend\n",
       "line 6: the text's X 230 is outside 0 to 210 mm (the page's width)"},
      {"a text past the right margin", "band 6\n  text 150 0 40 6 \"[Valuation.Net]\"\nend\n",
       "line 6: the text ends 190 mm across, past the 180 mm between the margins (the page's 210 mm less 15 "
       "and 15 mm)"},
      {"a text below its band", "band 6\n  text 0 2 30 6 \"[Valuation.Net]\"\nend\n",
       "line 6: the text ends 8 mm down, past the band's height of 6 mm"},
      {"a box of height infinity", "band 6\n  box 0 0 30 inf\nend\n",
       "line 6: the box's H inf is outside 0 to 297 mm (the page's height)"},
      {"a line ending above the band", "band 6\n  line 0 0 180 -1\nend\n",
       "line 6: the line's Y2 -1 is outside 0 to 297 mm (the page's height)"},
      {"a font size of 0", "band 6\n  text 0 0 30 6 \"x\" size=0\nend\n",
       "line 6: the size 0 is outside 1 to 144 points"},
      {"a line width of 50 mm", "band 6\n  line 0 0 180 0 width=50\nend\n",
       "line 6: the line width 50 is outside 0 to 10 mm"},
      // The first number out of range in the file is named.
      {"two numbers out of range", "band 9999\nend\nband 6\n  text 0 0 30 6 \"x\" size=1000\nend\n",
       "line 5: the band's height 9999 is outside 0 to 297 mm (the page's height)"},
      // And the first unknown name.
      {"two unknown names", "band 6\n  text 0 0 30 6 \"[Valuation.X]\"\nend\ngroup X\nend\n",
       QStringLiteral("line 6: the field Valuation.X does not exist; the table Valuation has ") +
           kValuationFields},
  };
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  const QString file = m_sandbox.Path("bin/reports/valuation.frf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kelvo::WriteFileAtomically(file, kHead + c.body));
    m_prompt.messages.clear();
    m_main->Action("ReportValuation")->trigger();
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{file + ", " + c.error});
    EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());  // no preview
    if (!m_prompt.messages.empty()) {
      EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
      EXPECT_EQ(m_prompt.messages[0].caption, "Report");
    }
  }
  // The page settings, each on its line.
  const struct {
    const char* name;
    QByteArray head;
    QString error;
  } pages[] = {
      {"a top margin of 1e300", "margins 15 1e300 15 12\n",
       "line 1: the top margin 1e+300 is outside 0 to 100 mm"},
      {"a negative left margin", "page A4\nmargins -1 12 15 12\n",
       "line 2: the left margin -1 is outside 0 to 100 mm"},
      {"a font of 500 points", "font \"DejaVu Sans\" 500\n",
       "line 1: the font size 500 is outside 1 to 144 points"},
      // 100 + 100 mm of margins and 11 mm of footer on a page 210 mm high.
      {"margins and footer fill the page",
       "page A4 landscape\nmargins 10 100 10 100\npagefooter 11\nend\n",
       "line 2: the margins, page header and page footer take 211 of the page's 210 mm: no room "
       "is left for the bands"},
      // A page header of 180 mm takes the most of it: its line is named.
      {"a page header filling the page",
       "page A4 landscape\nmargins 12 10 12 10\npageheader 180\nend\npagefooter 11\nend\n",
       "line 3: the margins, page header and page footer take 211 of the page's 210 mm: no room "
       "is left for the bands"},
  };
  for (const auto& c : pages) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kelvo::WriteFileAtomically(file, c.head + "band 6\n  text 0 0 30 6 \"x\"\nend\n"));
    m_prompt.messages.clear();
    m_main->Action("ReportValuation")->trigger();
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{file + ", " + c.error});
    EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());
  }
}

// File > Send with Valuation ticked over a layout naming a field that does
// not exist: nothing is sent (once the report went out without its figure).
TEST_F(LayoutNamesTest, AnEmailWithAReportNamingAnUnknownFieldIsNotSent) {
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  const QString file = m_sandbox.Path("bin/reports/valuation.frf");
  ASSERT_TRUE(kelvo::WriteFileAtomically(
      file, kHead + "band 6\n  text 0 0 60 6 \"NET VALUE, SAY [Valuation.RoundNet]\"\nend\n"));
  ASSERT_EQ(TEmailForm::ReportTemplate(2), "valuation.frf");
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& email = dynamic_cast<TEmailForm&>(d);
    email.Reports()->item(2)->setCheckState(Qt::Checked);
    email.SendButton()->click();
    return int(QDialog::Rejected);
  });
  m_main->Action("FileSendEmail")->trigger();
  EXPECT_TRUE(m_prompt.dialogs.empty());
  EXPECT_TRUE(m_desktop.mails.isEmpty());
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{file + ", line 6: the field Valuation.RoundNet does not exist; the table Valuation has " +
                        kValuationFields});
}

// The sensitivity and consolidation layouts run over their own tables
// besides the report data: the check takes the sources the run is given.
TEST_F(LayoutNamesTest, DeliveredLayoutsAndChartsPassOverTheExampleAndWithoutTenants) {
  TKelvo example;
  ASSERT_TRUE(example.LoadFromFile(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/data/example.val"));
  TProjectForm* form = OpenValuation(example, "example.val");
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  const TSensData sensData;
  const TSensSources sens(sensData.Table());
  const std::unique_ptr<TMemTable> portfolio = MakePortfolioTable(TConsData());
  TReportSources consolidation;
  consolidation.Add(QStringLiteral("PortfolioSource"), portfolio.get());
  const QDir reports(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/reports");
  const QDir charts(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/charts");
  const QStringList layouts = reports.entryList({"*.frf"}, QDir::Files);
  const QStringList chartFiles = charts.entryList({"*.cht"}, QDir::Files);
  ASSERT_EQ(layouts.size(), 13);
  ASSERT_EQ(chartFiles.size(), 8);
  for (const char* valuation : {"the example", "no tenants"}) {
    SCOPED_TRACE(valuation);
    if (valuation[0] == 'n') {
      while (k.TenantTable()->RecordCount() > 0) {
        k.TenantTable()->First();
        k.TenantTable()->Delete();
      }
    }
    ASSERT_TRUE(m_main->Calculate(k));
    ASSERT_EQ(KelvoDataModule().Tenants.Count() == 0, valuation[0] == 'n');
    for (const QString& name : layouts) {
      SCOPED_TRACE(name.toStdString());
      TReport report;
      QString error;
      ASSERT_TRUE(report.LoadFromFile(reports.filePath(name), &error)) << error.toStdString();
      TReportSources sources;
      sources.Add(KelvoDataModule().Sources());
      if (name == "sens.frf") sources.Add(sens.Sources());
      if (name.startsWith("cons")) sources.Add(consolidation);
      EXPECT_TRUE(report.Prepare(sources, &error)) << error.toStdString();
      EXPECT_FALSE(report.Prepared().pages.empty());
      // Every figure of the example fits its box (none prints as "#"s).
      EXPECT_TRUE(report.Prepared().figuresNotFitting.empty())
          << "line " << report.Prepared().figuresNotFitting.front();
    }
    const TReportChartData data(KelvoDataModule());
    for (const QString& name : chartFiles) {
      kchart::TChart chart;
      QString error;
      EXPECT_TRUE(LoadChartFile(charts.filePath(name), chart, &data, &error))
          << name.toStdString() << ": " << error.toStdString();
      EXPECT_FALSE(chart.series.empty()) << name.toStdString();
    }
  }
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

}  // namespace
