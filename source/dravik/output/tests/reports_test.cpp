// Every delivered report, end to end: the fixture valuation is opened, each
// report runs through its action (validation, calculation, preview) and is
// saved as PDF from the preview; the PDF text must show the property and the
// figures worked out by hand. The PDFs and a picture of each first page are
// left in build/tests/reports/ for review. HTML and RTF exports must open in
// LibreOffice when it is installed.

#include <gtest/gtest.h>

#include <QImage>
#include <QStandardPaths>
#include <QUrl>

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

#include "../../../Kelvo/tests/ValFiles.h"
#include "ConsData.h"
#include "ConsWiz.h"
#include "FieldEdits.h"
#include "KelvoDat.h"
#include "OutputFixture.h"
#include "PortfolioSource.h"
#include "PreviewFrm.h"
#include "SensFrm.h"

namespace {

const QString kProperty = QStringLiteral("Kings Parade & Market Hall");

// Expected texts per report. Figures by hand, from the textbook layout:
//   term       10,000 x (1 - 1.07^-3) / 0.07          =  26,243.16
//   reversion  15,000 / 0.08 x 1.08^-3                = 148,843.55
//   gross (= net, no costs)                           = 175,086.71 -> "175,087"; rounded to 1,000:
//   "175,000" initial yield 10,000 / 175,086.71 = 5.71%; reversionary 15,000 / 175,086.71 = 8.57%
//   lease 01/01/2015 to 31/12/2034; from the valuation month (01/2020) to 12/2034
//   is 179 months = 14.92 years; 1,000 sq ft = 92.90304 sq m -> "93"
struct Expect {
  const char* action;  // empty: run directly with sample data
  const char* file;
  std::vector<const char*> texts;
};

const std::vector<Expect>& Reports() {
  static const std::vector<Expect> k = {
      {"ReportMainIncome",
       "mainincome",
       {"Main Income", "10,000", "15,000", "175,087", "175,000", "5.71%", "8.57%"}},
      {"ReportIncomeBreakdown",
       "income",
       {"Income Breakdown", "Retail", "26,243", "148,844", "175,087", "Perp."}},
      {"ReportValuation",
       "valuation",
       {"Valuation", "26,243", "148,844", "175,087", "175,000", "5.71%", "8.57%"}},
      {"ReportIncomeAnalysis",
       "incomeanalysis",
       {"Income Analysis", "10,000", "15,000", "(5,000)", "14.92"}},
      {"ReportTenantSchedule",
       "tenantschedule",
       {"Tenant Schedule", "Harbour Books Ltd", "31/12/2034", "10,000", "15,000", "1,000",
        "14.92"}},
      {"ReportTenantDetails",
       "tenantdetails",
       {"Tenant Details", "Harbour Books Ltd", "(5,000)", "14.92", "Ground", "Sales", "15.00"}},
      {"ReportTenantBreakdown",
       "tenantbreakdown",
       {"Tenant Breakdown", "Harbour Books Ltd", "1,000", "93", "15,000"}},
      {"ReportRunningYield",
       "runningyield",
       {"Running Yield", "175,087", "10,000", "15,000", "5.71", "8.57"}},
      // quarterly periods: 10,000 / 4 = 2,500 a quarter for 12 quarters to the
      // review, then 15,000 / 4 = 3,750 for 28 quarters: 30,000 + 105,000 = 135,000
      {"ReportGrossDCF",
       "grossdcf",
       {"Gross DCF", "Net present value", "2,500", "3,750", "135,000"}},
      {"ReportNetDCF",
       "netdcf",
       {"Net DCF", "Internal rate of return", "2,500", "3,750", "135,000"}},
      // sample data: net values 180,000 and 170,000 at ERV +5% / -5%;
      // portfolio rows 175,087 and 250,000, total 425,087
      {"", "sens", {"Sensitivity Analysis", "+0.50%", "+5.00%", "-5.00%", "180,000", "170,000"}},
      {"", "consport", {"Portfolio Summary", "Kings Parade", "250,000", "425,087"}},
      {"", "consgroup", {"Portfolio Summary by Group", "South West", "London", "425,087"}},
  };
  return k;
}

class ReportsTest : public OutputTest {
 protected:
  // Sample data of the sensitivity table and the portfolio summary.
  TMemTable header{"Header",
                   {{"XVal1", FieldKind::Double},
                    {"XVal2", FieldKind::Double},
                    {"XVal3", FieldKind::Double},
                    {"XVal4", FieldKind::Double},
                    {"XVal5", FieldKind::Double}}};
  TMemTable data{"Data",
                 {{"YVal", FieldKind::Double},
                  {"Val1", FieldKind::Double},
                  {"Val2", FieldKind::Double},
                  {"Val3", FieldKind::Double},
                  {"Val4", FieldKind::Double},
                  {"Val5", FieldKind::Double}}};
  // With the fields of a consolidation's portfolio, which the layouts name.
  std::unique_ptr<TMemTable> portfolio = MakePortfolioTable(TConsData());

  TReportSources SampleSources() {
    header.Reset();
    header.Append();
    for (int i = 1; i <= 5; ++i) header.Set("XVal" + QString::number(i), (i - 3) * 5.0);
    data.Reset();
    for (int r = 0; r < 5; ++r) {
      data.Append();
      data.Set("YVal", (r - 2) * 0.5);
      data.Set("Val1", 170000.0);
      data.Set("Val5", 180000.0);
    }
    portfolio->Reset();
    portfolio->Append();
    portfolio->Set("Name", "Kings Parade");
    portfolio->Set("GroupBy", "South West");
    portfolio->Set("Net", 175087.0);
    portfolio->Append();
    portfolio->Set("Name", "Wharf House");
    portfolio->Set("GroupBy", "London");
    portfolio->Set("Net", 250000.0);
    TReportSources s;
    s.Add("HeaderSource", &header);
    s.Add("DataSource", &data);
    s.Add("PortfolioSource", portfolio.get());
    return s;
  }
};

TEST_F(ReportsTest, EveryReportToPdfShowsThePropertyAndTheFigures) {
  ASSERT_FALSE(QStandardPaths::findExecutable("pdftotext").isEmpty())
      << "pdftotext missing: run scripts/install-deps";
  TKelvo k;
  MakeShopValuation(k, kProperty);
  TProjectForm* form = OpenValuation(k, "shop.val");
  ASSERT_NE(form, nullptr);
  const QString out = QDir::current().absoluteFilePath("reports");
  QDir().mkpath(out);
  const TReportSources samples = SampleSources();
  for (const Expect& e : Reports()) {
    SCOPED_TRACE(e.file);
    const QString pdf = out + "/" + e.file + ".pdf";
    QFile::remove(pdf);
    int pages = 0;
    m_prompt.dialogs.push_back(SavePdf(m_prompt, pdf, &pages));
    if (*e.action)
      m_main->Action(e.action)->trigger();
    else
      m_main->RunReport(QString(e.file) + ".frf", &samples);
    EXPECT_TRUE(m_prompt.dialogs.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(QFileInfo::exists(pdf));
    const QString text = RunProgram("pdftotext", {"-layout", pdf, "-"});
    if (QString(e.file).startsWith("cons")) {
      EXPECT_FALSE(text.contains(kProperty));  // a portfolio has no one property
    } else {
      EXPECT_TRUE(text.contains(kProperty)) << text.toStdString();
    }
    for (const char* t : e.texts)
      EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Page 1 of %1").arg(pages)));
    RunProgram("pdftoppm",
               {"-png", "-r", "70", "-f", "1", "-l", "1", "-singlefile", pdf, out + "/" + e.file});
    EXPECT_TRUE(QFileInfo::exists(out + "/" + e.file + ".png"));
  }
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty())
      << m_prompt.MessageTexts().join('\n').toStdString();
}

// The example delivered in data/ runs through the reports the README names
// first without a warning, and prints its property and figures.
TEST_F(ReportsTest, TheDeliveredExamplePrintsWithoutAWarning) {
  const char* src = std::getenv("KELVO_SOURCE_DIR");
  TKelvo k;
  ASSERT_TRUE(k.LoadFromFile(QString::fromUtf8(src ? src : "..") + "/data/example.val"));
  ASSERT_NE(OpenValuation(k, "example.val"), nullptr);
  const QString out = QDir::current().absoluteFilePath("reports");
  QDir().mkpath(out);
  for (const char* action : {"ReportValuation", "ReportNetDCF"}) {
    SCOPED_TRACE(action);
    const QString pdf = out + "/example_" + action + ".pdf";
    int pages = 0;
    m_prompt.dialogs.push_back(SavePdf(m_prompt, pdf, &pages));
    m_main->Action(action)->trigger();
    EXPECT_TRUE(m_prompt.dialogs.empty());  // the preview, and no warning before it
    const QString text = RunProgram("pdftotext", {"-layout", pdf, "-"});
    EXPECT_TRUE(text.contains("Market House")) << text.toStdString();
    // by hand (see the example's own test): gross 2,790,340, NPV -58,748
    EXPECT_TRUE(text.contains(action == QLatin1String("ReportValuation") ? "2,790,340" : "58,748"))
        << text.toStdString();
  }
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

// A yield or IRR the engine could not find prints "n/a" (it printed 0.00%),
// and the Net DCF's "Years" are each period's discount time (they read 0.00).
TEST_F(ReportsTest, FiguresNotFoundAndDiscountTimes) {
  TKelvo k;
  MakeShopValuation(k, kProperty);
  SetProperty(k, {{"PurchasePrice", "-5000000"},  // paid to take it: every flow positive, no IRR
                  {"DiscountRate", "8"}});
  TProjectForm* form = OpenValuation(k, "shop.val");
  ASSERT_NE(form, nullptr);
  TKelvo& open = form->GetKelvo();
  auto print = [&](const QString& report) {
    const QString pdf = m_sandbox.Path("home/" + report + ".pdf");
    int pages = 0;
    m_prompt.dialogs.push_back(SavePdf(m_prompt, pdf, &pages));
    m_main->RunReport(report + ".frf");
    return RunProgram("pdftotext", {"-layout", pdf, "-"}).split('\n');
  };
  auto lineOf = [](const QStringList& lines, const QString& start) {
    for (const QString& l : lines)
      if (l.trimmed().startsWith(start)) return l.simplified();
    return QString();
  };
  ASSERT_TRUE(m_main->Calculate(open));
  ASSERT_FALSE(open.IRRFound());
  const QStringList dcf = print("netdcf");
  EXPECT_EQ(lineOf(dcf, "Internal rate of return"), "Internal rate of return n/a");
  // Quarterly periods from 01/2020: period n is discounted over n / 4 years.
  const QStringList periods = {"01/2020", "04/2020", "07/2020", "10/2020", "01/2021", "01/2025", "10/2029"};
  const QStringList years = {"0.00", "0.25", "0.50", "0.75", "1.00", "5.00", "9.75"};
  for (int i = 0; i < periods.size(); ++i) {
    const QStringList cells = lineOf(dcf, periods[i]).split(' ');
    ASSERT_GE(cells.size(), 8) << periods[i].toStdString();
    EXPECT_EQ(cells[7], years[i]) << periods[i].toStdString() << ": " << cells.join(' ').toStdString();
  }
  // They are the times the present values use: PV = flow x 1.08^-t.
  const TMemTable& cf = KelvoDataModule().Cashflow;
  ASSERT_EQ(cf.Count(), 41);
  for (int i = 0; i < cf.Count(); ++i) {
    const double t = cf.Value(i, "DiscountTime").toDouble();
    EXPECT_DOUBLE_EQ(t, i < 40 ? i * 0.25 : 10.0) << i;
    EXPECT_NEAR(cf.Value(i, "Value").toDouble(), cf.Value(i, "Cashflow").toDouble() * std::pow(1.08, -t), 0.005) << i;
  }

  // No tenant: no income whose equivalent yield could be found.
  open.TenantTable()->First();
  open.TenantTable()->Delete();
  ASSERT_TRUE(m_main->Calculate(open));
  ASSERT_FALSE(open.EquivalentYieldFound());
  EXPECT_EQ(lineOf(print("mainincome"), "Equivalent yield"), "Equivalent yield n/a");
  EXPECT_EQ(lineOf(print("runningyield"), "Equivalent yield"), "Equivalent yield n/a");
  // A found figure still prints as a percentage.
  MakeShopValuation(k, kProperty);
  TProjectForm* found = OpenValuation(k, "found.val");
  ASSERT_NE(found, nullptr);
  ASSERT_TRUE(m_main->Calculate(found->GetKelvo()));
  ASSERT_TRUE(found->GetKelvo().EquivalentYieldFound());
  EXPECT_TRUE(lineOf(print("mainincome"), "Equivalent yield").endsWith('%'));
}

// A long tenant name wraps in its column in the tenant reports (it ran on
// over the next columns and was cut).
TEST_F(ReportsTest, LongTenantNamesWrap) {
  const QString name = "Harbour Books and Stationery Supplies Ltd trading as Exeter";
  TKelvo k;
  MakeShopValuation(k, kProperty);
  PDataSet* t = k.TenantTable();
  t->First();
  t->Edit();
  SetFields(t, {{"Name", name}});
  t->Post();
  TProjectForm* form = OpenValuation(k, "shop.val");
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(m_main->Calculate(form->GetKelvo()));
  for (const char* report : {"tenantschedule", "tenantdetails", "tenantbreakdown"}) {
    SCOPED_TRACE(report);
    const QString pdf = m_sandbox.Path(QStringLiteral("home/%1.pdf").arg(report));
    int pages = 0;
    m_prompt.dialogs.push_back(SavePdf(m_prompt, pdf, &pages));
    m_main->RunReport(QString(report) + ".frf");
    const QString text = RunProgram("pdftotext", {"-layout", pdf, "-"});
    for (const QString& word : name.split(' ')) EXPECT_TRUE(text.contains(word)) << word.toStdString();
    // In the schedule's 62 mm column the name takes several lines; the
    // unit beside it stays readable.
    if (QString(report) == "tenantschedule") {
      EXPECT_FALSE(text.simplified().contains(name)) << text.toStdString();
      bool unit = false;
      for (const QString& line : text.split('\n'))
        unit = unit || line.split(' ', Qt::SkipEmptyParts).contains("U1");
      EXPECT_TRUE(unit) << text.toStdString();
    }
  }
  QDir().mkpath("reports");
  QFile::remove("reports/tenantschedule_longname.pdf");
  QFile::copy(m_sandbox.Path("home/tenantschedule.pdf"), "reports/tenantschedule_longname.pdf");
}

TEST_F(ReportsTest, HtmlRtfAndSpreadsheetExports) {
  TKelvo k;
  MakeShopValuation(k, kProperty);
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  const QString html = m_sandbox.Path("home/valuation.htm");
  const QString rtf = m_sandbox.Path("home/valuation.rtf");
  const QString xlsx = m_sandbox.Path("home/valuation.xlsx");
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& preview = dynamic_cast<TPreviewForm&>(d);
    // A picture of the preview for review.
    preview.setWindowState(Qt::WindowNoState);
    preview.resize(900, 1100);
    QDir().mkpath("screenshots");
    EXPECT_TRUE(preview.grab().save("screenshots/report_preview.png"));
    m_prompt.saveNames.push_back(html);
    preview.Action("FileSaveHTML")->trigger();
    m_prompt.saveNames.push_back(rtf);
    preview.Action("FileSaveRTF")->trigger();
    m_prompt.saveNames.push_back(xlsx);
    preview.Action("FileSaveExcel")->trigger();
    m_prompt.saveNames.push_back(QString());  // cancelled: no file
    preview.Action("FileSavePDF")->trigger();
    return int(QDialog::Accepted);
  });
  m_main->Action("ReportValuation")->trigger();
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(html, &bytes));
  EXPECT_TRUE(bytes.contains("Kings Parade &amp; Market Hall"));  // escaped
  EXPECT_TRUE(bytes.contains("175,087"));
  ASSERT_TRUE(kelvo::ReadWholeFile(rtf, &bytes));
  EXPECT_TRUE(bytes.startsWith("{\\rtf1"));
  EXPECT_TRUE(bytes.contains("175,000"));
  ASSERT_TRUE(kelvo::ReadWholeFile(xlsx, &bytes));
  EXPECT_TRUE(bytes.startsWith("PK"));
  if (!QStandardPaths::findExecutable("unzip").isEmpty()) {
    // The figures stay numbers: the gross value 175,086.71 by hand, unrounded.
    const QString sheet = RunProgram("unzip", {"-p", xlsx, "xl/worksheets/sheet1.xml"});
    EXPECT_TRUE(sheet.contains("<v>175086.7056")) << sheet.left(400).toStdString();
  }
  EXPECT_EQ(QDir(m_sandbox.Path("home")).entryList({"*.pdf"}).size(), 0);

  // Kept beside the PDFs for review.
  QDir().mkpath("reports");
  for (const QString& f : {html, rtf, xlsx}) {
    QFile::remove("reports/" + QFileInfo(f).fileName());
    QFile::copy(f, "reports/" + QFileInfo(f).fileName());
  }
  const QString office = QStandardPaths::findExecutable("libreoffice");
  if (office.isEmpty())
    GTEST_SKIP() << "libreoffice is not installed: the HTML and RTF files were not opened in it";
  const QString outDir = m_sandbox.Path("converted");
  for (const QString& f : {html, rtf}) {
    int code = -1;
    RunProgram(office,
               {"-env:UserInstallation=" +
                    QUrl::fromLocalFile(m_sandbox.Path("lo-profile")).toString(QUrl::FullyEncoded),
                "--headless", "--convert-to", "pdf", "--outdir", outDir, f},
               &code);
    EXPECT_EQ(code, 0) << f.toStdString();
    const QString pdf = outDir + "/" + QFileInfo(f).completeBaseName() + ".pdf";
    EXPECT_TRUE(QFileInfo::exists(pdf)) << pdf.toStdString();
    if (f == rtf) {
      EXPECT_TRUE(RunProgram("pdftotext", {pdf, "-"}).contains("175,087"));
    }
  }
}

}  // namespace

namespace {

// The consolidation's rows reach the portfolio template: one valuation file
// read by the consolidation, whose gross value is the textbook 175,087.
TEST_F(ReportsTest, PortfolioReportOverTheConsolidationRows) {
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  const QString file = m_sandbox.Path("home/shop.val");
  ASSERT_TRUE(k.SaveToFile(file));
  TConsData data;
  data.AddFile(file);
  const QString pdf = m_sandbox.Path("home/portfolio.pdf");
  int pages = 0;
  m_prompt.dialogs.push_back(SavePdf(m_prompt, pdf, &pages));
  m_main->RunPortfolioReport(data, "consport.frf");
  const QString text = RunProgram("pdftotext", {"-layout", pdf, "-"});
  EXPECT_TRUE(text.contains("Kings Parade")) << text.toStdString();
  EXPECT_TRUE(text.contains("175,087")) << text.toStdString();
  EXPECT_TRUE(text.contains("175,000")) << text.toStdString();
}

// Whole figures as the templates print them: "#,##0".
QString Whole(double v) { return QLocale(QLocale::English).toString(static_cast<qlonglong>(std::llround(v))); }

// The sensitivity window prints its table through "sens.frf". By hand, for
// the textbook shop with the ERV changed by x (a fraction) and both rates
// shifted by s points: term 10,000 x (1 - (1 + t)^-3) / t at t = 7% + s,
// reversion 15,000 (1 + x) / r x (1 + r)^-3 at r = 8% + s. The centre cell
// is the valuation's own net value, 26,243.16 + 148,843.55 = 175,086.71.
TEST_F(ReportsTest, SensitivityTablePrintsThroughItsTemplate) {
  TKelvo k;
  MakeShopValuation(k, kProperty);
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  auto net = [](double x, double s) {
    const double t = 0.07 + s / 100, r = 0.08 + s / 100;
    return 10000 * (1 - std::pow(1 + t, -3)) / t + 15000 * (1 + x) / r * std::pow(1 + r, -3);
  };
  ASSERT_EQ(Whole(net(0, 0)), "175,087");
  const QString pdf = QDir::current().absoluteFilePath("reports/sens-run.pdf");
  QDir().mkpath(QFileInfo(pdf).path());
  QFile::remove(pdf);
  int pages = 0;
  bool made = false;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& window = static_cast<TSensForm&>(d);
    window.ErvStep()->SetValue(10);
    window.YieldStep()->SetValue(0.5);
    made = window.ReportClick();  // the preview follows
    return int(QDialog::Rejected);
  });
  m_prompt.dialogs.push_back(SavePdf(m_prompt, pdf, &pages));
  m_main->Action("GoalSeekSensitivityAnalysis")->trigger();
  EXPECT_TRUE(made);
  EXPECT_TRUE(m_prompt.dialogs.empty());
  EXPECT_EQ(m_prompt.dialogTitles.first(), "Sensitivity Analysis");
  ASSERT_TRUE(QFileInfo::exists(pdf));
  const QString text = RunProgram("pdftotext", {"-layout", pdf, "-"});
  // Each row in order: its shift, then the five values for ERV -20% .. +20%.
  const QStringList lines = text.split('\n');
  for (int r = 0; r < 5; ++r) {
    const double shift = (r - 2) * 0.5;
    QStringList cells;
    for (int c = 0; c < 5; ++c) cells << Whole(net((c - 2) * 0.10, shift));
    const QString pattern = cells.join(QStringLiteral("\\s+"));
    bool found = false;
    for (const QString& line : lines) found = found || line.contains(QRegularExpression(pattern));
    EXPECT_TRUE(found) << "row " << r << ": " << cells.join(' ').toStdString() << "\n" << text.toStdString();
  }
  EXPECT_TRUE(text.contains("+20.00%")) << text.toStdString();
  EXPECT_TRUE(text.contains("-1.00%")) << text.toStdString();
  EXPECT_TRUE(text.contains(kProperty)) << text.toStdString();
}

// The consolidation wizard's portfolio run from the main window ends in
// "consport.frf" over its rows. Three valuations (the consolidation tests'
// three, with a capitalisation type), each one tenant at a flat rent for
// ever valued at a single yield of 6%: 60,000 / 0.06 = 1,000,000,
// 24,000 / 0.06 = 400,000 and 12,000 / 0.06 = 200,000; together 1,600,000 on
// rents of 96,000.
TEST_F(ReportsTest, ConsolidationPortfolioRunPrintsThePortfolio) {
  const struct {
    const char* file;
    const char* name;
    const char* rent;
  } kinds[] = {{"a.val", "Alpha Retail Park West", "60000"}, {"b.val", "Beta", "24000"}, {"c.val", "Gamma", "12000"}};
  QStringList files;
  for (const auto& v : kinds) {
    files << m_sandbox.Path(QStringLiteral("home/") + v.file);
    TKelvo k;
    valfiles::Build(
        k,
        {{"Name", v.name}, {"Number", "N-" + QString(v.file).left(1)}, {"GrowthMethod", "0"}, {"SingleGrowthRate", "0"},
         {"DCFQmonths", "(none)"}, {"DCFMonths", "0"}, {"CapMethod", "1"}, {"SingleYield", "6"}},
        {{{"Name", QString(v.name) + " tenant"}, {"CurrentRent", v.rent}, {"TotERV", v.rent}, {"Gearing", "100"},
          {"Date1", "01/01/2020"}, {"Amount1", v.rent}, {"LeaseExpiryDate", "31/12/2060"}, {"ActionName1", "Retail"},
          {"ActionPerc1", "100"}}});
    AddRecord(k.CaptypeTable(),
              {{"Name", "Retail"}, {"CurrentRate", "6"}, {"ReversionaryRate", "6"}, {"ExcessRate", "6"}});
    ASSERT_TRUE(k.SaveToFile(files.last()));
  }
  const QString pdf = m_sandbox.Path("home/consolidation.pdf");
  int pages = 0;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& wizard = dynamic_cast<TConsWizard&>(d);
    wizard.SetFiles(files);
    for (int i = 0; i < 3; ++i) wizard.cmdNextClick();  // Portfolio: Next, Next, Finish
    return wizard.result();
  });
  m_prompt.dialogs.push_back(SavePdf(m_prompt, pdf, &pages));
  m_main->Action("FileConsolidation")->trigger();
  EXPECT_TRUE(m_prompt.dialogs.empty());
  ASSERT_TRUE(QFileInfo::exists(pdf));
  const QString text = RunProgram("pdftotext", {"-layout", pdf, "-"});
  for (const char* t : {"Portfolio Summary", "Alpha Retail Park We", "Beta", "Gamma", "N-a", "1,000,000", "400,000",
                        "200,000", "1,600,000", "60,000", "24,000", "12,000", "96,000", "Total (3)"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t << "\n" << text.toStdString();
}

}  // namespace

namespace {

// The "Logo" picture shows the logo file of the options, and is hidden when
// the option is empty or names a missing file.
TEST_F(ReportsTest, LogoFromTheOptionsOrHidden) {
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  QImage logo(120, 60, QImage::Format_RGB32);
  logo.fill(Qt::darkBlue);
  const QString png = m_sandbox.Path("home/logo.png");
  ASSERT_TRUE(logo.save(png));
  for (const QString& option : {png, QString(), m_sandbox.Path("home/missing.png")}) {
    StartupData->Options->ReportLogo = option;
    const QString pdf = m_sandbox.Path("home/logo-test.pdf");
    int pages = 0;
    m_prompt.dialogs.push_back(SavePdf(m_prompt, pdf, &pages));
    m_main->Action("ReportMainIncome")->trigger();
    // "pdfimages -list" prints two heading lines, then one line per image.
    const int images = RunProgram("pdfimages", {"-list", pdf}).trimmed().split('\n').size() - 2;
    EXPECT_EQ(images, option == png ? 1 : 0) << option.toStdString();
  }
}

}  // namespace
