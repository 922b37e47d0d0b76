// Times the Tenant Details report for a property of 500 tenants (three area
// rows each): the delivered template laid out over the report data and
// written as PDF. The counter "share_of_limit" is the time of one report
// divided by the limit of 3 seconds; the goal is below 1.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "Kelvo.h"
#include "KelvoDat.h"
#include "Report.h"
#include "ReportWriters.h"

namespace {

constexpr int kTenants = 500;
constexpr double kLimitSeconds = 3.0;

// Values go in as text through TKelvo, so numbers, dates and formulas below are all written as
// strings.
void SetText(PDataSet* t, const char* field, const QString& value) {
  TKelvo::SetFieldString(t->FieldByName(field), value);
}

void BuildValuation(TKelvo& k) {
  k.NewFromTemplate(QString());
  PDataSet* p = k.PropertyTable();
  p->First();
  p->Edit();
  SetText(p, "Name", "Northgate Shopping Centre");
  SetText(p, "ValuationDate", "01/01/2024");
  p->Post();
  PDataSet* c = k.CaptypeTable();
  c->Insert();
  SetText(c, "Name", "Retail");
  SetText(c, "CurrentRate", "7");
  SetText(c, "ReversionaryRate", "7.5");
  c->Post();
  PDataSet* t = k.TenantTable();
  for (int i = 0; i < kTenants; ++i) {
    t->Insert();
    // The index is padded with zeros to three digits, as in "Tenant 007 Trading Limited", so all
    // names have the same length.
    SetText(t, "Name", QStringLiteral("Tenant %1 Trading Limited").arg(i, 3, 10, QLatin1Char('0')));
    SetText(t, "Number", QString::number(i + 1));
    SetText(t, "CurrentRent", QString::number(10000 + 37 * i));
    // Stays above the current rent for every tenant, by 2000 + 4 * i: 12000 against 10000 for the
    // first, 32459 against 28463 for the last.
    SetText(t, "TotERV", QString::number(12000 + 41 * i));
    SetText(t, "Gearing", "100");
    SetText(t, "Frequency", "5");
    SetText(t, "Date1", "01/01/2022");
    SetText(t, "Amount1", QString::number(10000 + 37 * i));
    SetText(t, "Date2", "01/01/2027");
    // The second step is the word "erv" instead of an amount, while the first step repeats the
    // current rent.
    SetText(t, "Amount2", "erv");
    SetText(t, "LeaseStartDate", "01/01/2017");
    SetText(t, "LeaseExpiryDate", "31/12/2031");
    SetText(t, "ActionName1", "Retail");
    SetText(t, "ActionPerc1", "100");
    // Field names count from 1 here. Row a has area 400 * a and ERV 4000 * a, so row 3 has 1200
    // and 12000; row 1 is on the ground floor and the other two on the first.
    for (int a = 1; a <= 3; ++a) {
      const QString n = QString::number(a);
      SetText(t, ("Floor" + n).toLatin1().constData(), a == 1 ? "Ground" : "First");
      SetText(t, ("Description" + n).toLatin1().constData(), "Sales area " + n);
      SetText(t, ("Area" + n).toLatin1().constData(), QString::number(400 * a));
      SetText(t, ("ERV" + n).toLatin1().constData(), QString::number(4000 * a));
    }
    t->Post();
  }
}

void BM_TenantDetailsReport(benchmark::State& state) {
  // QGuiApplication takes argc by reference and needs argc and argv to stay valid for its whole
  // life, hence the static storage.
  static int argc = 1;
  static char name[] = "report_bench";
  static char* argv[] = {name, nullptr};
  // Must be set before the application object is built, which is when Qt picks its platform
  // plugin; "offscreen" needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  TKelvo kelvo;
  BuildValuation(kelvo);
  // The calculations and the filling of the report data run once, outside the timed loop.
  kelvo.Calculate();
  kelvo.CalculateDCF();
  TKelvoDataModule& data = KelvoDataModule();
  data.FillReportData(kelvo);
  data.FillSystemOptions(0, QString());
  data.FillReportHeaderFooter(QString(), QString());
  QTemporaryDir dir;
  const QString out = dir.filePath("tenantdetails.pdf");
  TReport report;
  int pages = 0;
  for (auto _ : state) {
    // Loading the template is inside the loop, so its parsing counts towards the time of each
    // report.
    report.LoadFromFile(QStringLiteral(KELVO_SOURCE_DIR "/reports/tenantdetails.frf"));
    report.Prepare(data.Sources());
    QString error;
    if (!ExportPdf(report.Prepared(), out, TPdfInfo{"Tenant Details"}, &error)) {
      state.SkipWithError(error.toUtf8().constData());
      break;
    }
    pages = static_cast<int>(report.Prepared().pages.size());
  }
  state.counters["pages"] = pages;
  // The flags turn the limit into time / (iterations * limit). Three reports in 4.5 seconds give
  // 4.5 / (3 * 3) = 0.5, half of the limit.
  state.counters["share_of_limit"] = benchmark::Counter(
      kLimitSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TenantDetailsReport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
