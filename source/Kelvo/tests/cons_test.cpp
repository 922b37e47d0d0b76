// Consolidation: the portfolio rows of TConsData and the consolidated cash
// flow over three valuations, against figures worked out by hand.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "ConsCashflow.h"
#include "ConsData.h"
#include "ValFiles.h"

namespace {

// Three valuations valued 1 January 2020, no growth and no costs, each with
// one tenant paying a flat rent from 1 January 2020 to 2060.
class ConsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const struct {
      const char* file;
      const char* name;
      const char* rent;
      const char* purchase;
      const char* sale;
    } kinds[] = {{"a.val", "Alpha Retail Park West", "60000", "700000", "800000"},
                 {"b.val", "Beta", "24000", "300000", "0"},
                 {"c.val", "Gamma", "12000", "0", "150000"}};
    for (const auto& k : kinds) {
      const QString path = m_dir.filePath(k.file);
      ASSERT_TRUE(valfiles::Write(
          path,
          {{"Name", k.name}, {"Number", "N-" + QString(k.file).left(1)}, {"GrowthMethod", "0"},
           {"SingleGrowthRate", "0"}, {"DCFQmonths", "(none)"}, {"DCFMonths", "0"}, {"PurchasePrice", k.purchase},
           {"SalePrice", k.sale}},
          {{{"Name", QString(k.name) + " tenant"}, {"CurrentRent", k.rent}, {"TotERV", k.rent}, {"Gearing", "100"},
            {"Date1", "01/01/2020"}, {"Amount1", k.rent}, {"LeaseExpiryDate", "31/12/2060"}}}));
      files << path;
    }
    QFile bad(m_dir.filePath("bad.val"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("garbage");
  }
  TConsOptions FiveYears() const {
    TConsOptions o;
    o.startDate = QDate(2020, 1, 1);
    o.term = 5;
    o.interval = 12;
    o.discountRate = 8;
    o.purchaseValue = 1000000;
    o.salePrice = 1200000;
    return o;
  }
  QTemporaryDir m_dir;
  QStringList files;
};

TEST_F(ConsTest, PortfolioRowsCutTextsAndMarkUnreadableFiles) {
  TConsData data;
  for (const QString& f : files) data.AddFile(f);
  data.AddFile(m_dir.filePath("bad.val"));
  data.AddFile(files[1]);  // listed twice, consolidated twice
  ASSERT_EQ(data.Portfolio().size(), 5u);
  const TPortfolioRow& a = data.Portfolio()[0];
  EXPECT_EQ(a.Value("Filename").toString(), "a.val");
  EXPECT_EQ(a.Value("Name").toString(), "Alpha Retail Park We");  // cut to 20
  EXPECT_EQ(a.Value("Number").toString(), "N-a");
  EXPECT_EQ(a.Value("ValuationDate").toDate(), QDate(2020, 1, 1));
  EXPECT_DOUBLE_EQ(a.Value("CurrentRent").toDouble(), 60000);
  EXPECT_DOUBLE_EQ(a.Value("ERV").toDouble(), 60000);
  EXPECT_TRUE(a.Value("NPV").isValid());
  EXPECT_FALSE(a.Value("Portfolio").isValid());  // not set: null
  EXPECT_FALSE(a.Value("GroupBy").isValid());
  const TPortfolioRow& bad = data.Portfolio()[3];
  EXPECT_EQ(bad.Value("Filename").toString(), "bad.val");
  EXPECT_EQ(bad.Value("Name").toString(), "ERROR:  Unable to re");
  EXPECT_FALSE(bad.Value("Gross").isValid());
  EXPECT_DOUBLE_EQ(data.Portfolio()[4].Value("CurrentRent").toDouble(), 24000);
  EXPECT_THROW(TPortfolioRow().Set("Nmae", 1), std::logic_error);
}

TEST_F(ConsTest, QueryRowsTakeStoredOrRecalculatedFigures) {
  class Row final : public IQueryRow {
   public:
    QString Text(const QString& f) const override { return f == "ValuationDate" ? "31/03/2021" : f + " text"; }
    double Float(const QString& f) const override { return f == "TotalCurrent" ? 123.0 : 1.5; }
    int Integer(const QString&) const override { return 2; }
  } row;
  TConsData data;
  data.AddQueryRow(row, QString(), "Region", false);
  data.AddQueryRow(row, files[0], QString(), true);
  data.AddQueryRow(row, m_dir.filePath("bad.val"), QString(), true);
  const auto& rows = data.Portfolio();
  EXPECT_EQ(rows[0].Value("GroupBy").toString(), "Region text");
  EXPECT_EQ(rows[0].Value("ValuationDate").toDate(), QDate(2021, 3, 31));
  EXPECT_DOUBLE_EQ(rows[0].Value("CurrentRent").toDouble(), 123.0);
  EXPECT_EQ(rows[0].Value("Tenure").toInt(), 2);
  EXPECT_FALSE(rows[0].Value("Filename").isValid());
  EXPECT_DOUBLE_EQ(rows[1].Value("CurrentRent").toDouble(), 60000);  // from the file
  EXPECT_FALSE(rows[1].Value("GroupBy").isValid());
  EXPECT_FALSE(rows[2].Value("Gross").isValid());  // file does not load: figures stay empty
  EXPECT_EQ(rows[2].Value("Name").toString(), "Name text");
}

TEST_F(ConsTest, CashflowTotalsAreTheSumOfTheThreeDCFs) {
  QStringList listed = files;
  listed.insert(1, m_dir.filePath("bad.val"));  // nine empty rows in the sheet
  TConsSheet sheet;
  QStringList progress;
  const TConsResult r = BuildConsolidatedCashflow(listed, FiveYears(), sheet, {},
                                                  [&](const QString& f) { progress << f; });
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(progress, (QStringList{"a.val", "b.val", "c.val"}));
  // Five yearly periods and the exit period: 01/2020 ... 01/2025.
  ASSERT_EQ(r.periods, 6);
  EXPECT_EQ(sheet.Text(3, 1), "01/2020");
  EXPECT_EQ(sheet.Text(8, 1), "01/2025");
  // Blocks: a.val at 2 (title, property, one tenant, nine lines: 2-13), the
  // unreadable file's nine rows 14-22, b.val 23-34, c.val 35-46; totals 47.
  EXPECT_EQ(sheet.Text(0, 2), "a.val");
  EXPECT_EQ(sheet.Text(0, 3), "Alpha Retail Park West");
  EXPECT_EQ(sheet.Text(0, 4), "Alpha Retail Park West tenant");
  EXPECT_DOUBLE_EQ(sheet.Number(3, 4), 60000);  // the tenant's rent in period 0
  EXPECT_EQ(sheet.Text(0, 5), "Gross");
  EXPECT_TRUE(sheet.At(8, 5)->shaded);          // shaded through column n + 2
  EXPECT_EQ(sheet.Text(0, 23), "b.val");
  EXPECT_EQ(sheet.Text(0, 35), "c.val");
  const int totals = 47;
  EXPECT_EQ(sheet.Text(0, totals), "Gross");
  // By hand: each full year 60,000 + 24,000 + 12,000 = 96,000 gross and net,
  // nothing in the exit period; no head rent, costs or capital.
  for (int j = 0; j < 6; ++j) {
    const double expected = j < 5 ? 96000.0 : 0.0;
    EXPECT_DOUBLE_EQ(sheet.Number(j + 3, totals), expected) << "gross, period " << j;
    EXPECT_DOUBLE_EQ(sheet.Number(j + 3, totals + 3), expected) << "net, period " << j;
    EXPECT_DOUBLE_EQ(sheet.Number(j + 3, totals + 1), 0.0);
  }
  // Final block: values = net cash flow, less the purchase in period 0, plus
  // the sale in the last; present values at 8% over whole years.
  const int f = totals + 9;
  EXPECT_EQ(sheet.Text(0, f), "Purchase Price");
  EXPECT_DOUBLE_EQ(sheet.Number(3, f), 1000000);
  EXPECT_DOUBLE_EQ(sheet.Number(8, f + 1), 1200000);  // column periods + 2
  const std::vector<double> flow = {96000 - 1000000.0, 96000, 96000, 96000, 96000, 1200000};
  double npv = 0;
  for (int j = 0; j < 6; ++j) {
    EXPECT_DOUBLE_EQ(sheet.Number(j + 3, f + 2), flow[static_cast<size_t>(j)]);
    const double pv = flow[static_cast<size_t>(j)] * std::pow(1.08, -j);  // by hand: CF_j * 1.08^-j
    EXPECT_NEAR(sheet.Number(j + 3, f + 3), pv, 1e-6);
    npv += pv;
  }
  EXPECT_NEAR(r.npv, npv, 1e-6);  // -904,000 + 96,000 * (1.08^-1..-4) + 1,200,000 * 1.08^-5 = 230,664.01
  EXPECT_NEAR(r.npv, 230664.01, 0.01);
  // IRR: the rate at which the flows sum to 0, by bisection here.
  auto at = [&](double rate) {
    double s = 0;
    for (size_t j = 0; j < flow.size(); ++j) s += flow[j] * std::pow(1 + rate, -static_cast<double>(j));
    return s;
  };
  double lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) (at((lo + hi) / 2) > 0 ? lo : hi) = (lo + hi) / 2;
  EXPECT_NEAR(r.irr, lo * 100, 1e-4);
  EXPECT_EQ(sheet.Text(0, f + 4), "Purchase Price");
  EXPECT_EQ(sheet.Text(3, f + 4), "1,000,000");
  EXPECT_EQ(sheet.Text(0, f + 7), "IRR");
  EXPECT_TRUE(sheet.At(0, f + 6)->bold);
}

TEST_F(ConsTest, CapRateExitEmptyListAndPeriodError) {
  TConsOptions o = FiveYears();
  o.capRateExit = true;
  o.capRate = 6;
  TConsSheet sheet;
  TConsResult r = BuildConsolidatedCashflow(files, o, sheet);
  ASSERT_TRUE(r.ok);
  // Final monthly net income 5,000 + 2,000 + 1,000; a year of it over 6%.
  EXPECT_NEAR(r.exitValue, 12 * 8000 / 0.06, 1e-6);
  o.capRate = 0;
  EXPECT_EQ(BuildConsolidatedCashflow(files, o, sheet).exitValue, 0.0);

  TConsSheet empty;
  r = BuildConsolidatedCashflow({}, FiveYears(), empty);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(empty.Text(0, 2), "Gross");  // totals at rows 2 to 9
  EXPECT_DOUBLE_EQ(empty.Number(3, 2), 0);
  EXPECT_EQ(empty.Text(0, 11), "Purchase Price");  // final block from row 11
  EXPECT_DOUBLE_EQ(empty.Number(3, 13), -1000000);
  EXPECT_DOUBLE_EQ(empty.Number(8, 13), 1200000);

  // No periods (a term of 0) while each DCF has its own: the run stops with
  // the error and the caller decides what to show.
  o = FiveYears();
  o.term = 0;
  TConsSheet failed;
  r = BuildConsolidatedCashflow(files, o, failed);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.startsWith("CashflowCount ")) << r.error.toStdString();
  EXPECT_TRUE(r.error.endsWith(" exceeds SerialCount 0")) << r.error.toStdString();
}

TEST_F(ConsTest, FetchSumsValuesAndStoredPrices) {
  QStringList listed = files;
  listed << m_dir.filePath("bad.val");
  const TPriceSum purchase = SumStoredPrices(listed, "PurchasePrice");
  EXPECT_DOUBLE_EQ(purchase.sum, 1000000);  // 700,000 + 300,000 + 0
  EXPECT_EQ(purchase.missing, 1);           // the unreadable file is not counted
  const TPriceSum sale = SumStoredPrices(listed, "SalePrice");
  EXPECT_DOUBLE_EQ(sale.sum, 950000);
  EXPECT_EQ(sale.missing, 1);
  double gross = 0;
  for (const QString& f : files) {
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(f));
    k.Calculate();
    gross += k.Gross();
  }
  EXPECT_DOUBLE_EQ(SumValuationValues(listed, false), gross);
}

// A file cut short is never consolidated as if it were whole: each place
// that reads the listed files stops with the file and where it ends, and
// adds nothing. A file whose last record is shorter than today's (an older
// version's) is whole, and reads as the file it came from.
TEST_F(ConsTest, AFileCutShortStopsEachConsolidationAnOlderOneGoesThrough) {
  const QByteArray a = valfiles::ReadBytes(files[0]);
  const std::vector<valfiles::Chunk> chunks = valfiles::Chunks(a);
  ASSERT_EQ(chunks.size(), 2u);  // the property and its tenant, the last
  ASSERT_EQ(chunks.back().kind, 1);
  const QString cut = m_dir.filePath("cut.val"), older = m_dir.filePath("older.val");
  ASSERT_TRUE(valfiles::WriteBytes(cut, valfiles::CutInside(a, 1)));
  ASSERT_TRUE(valfiles::WriteBytes(older, valfiles::OlderLastChunk(a)));
  ASSERT_LT(QFileInfo(older).size(), a.size());  // a shorter tenant record

  class Row final : public IQueryRow {
   public:
    QString Text(const QString& f) const override { return f == "Name" ? "Alpha" : QString(); }
    double Float(const QString&) const override { return 0; }
    int Integer(const QString&) const override { return 0; }
  } row;
  // Each place's figure of one listed file; a stop throws with its message.
  const struct {
    const char* place;
    std::function<double(const QString&)> figure;
    QString stop;  // the message, after "<subject> is damaged: it ends inside a tenant record"
  } places[] = {
      {"portfolio",
       [](const QString& p) {
         TConsData d;
         try {
           d.AddFile(p);
         } catch (...) {
           EXPECT_TRUE(d.Portfolio().empty());
           throw;
         }
         return d.Portfolio().at(0).Value("CurrentRent").toDouble();
       },
       "The file " + cut},
      {"database analysis, recalculated",
       [&](const QString& p) {
         TConsData d;
         d.AddQueryRow(row, p, QString(), true);
         return d.Portfolio().at(0).Value("CurrentRent").toDouble();
       },
       "The stored valuation of Alpha"},
      {"cash flow",
       [&](const QString& p) {
         TConsSheet sheet;
         const TConsResult r = BuildConsolidatedCashflow({p}, FiveYears(), sheet);
         if (!r.ok) throw std::runtime_error(r.error.chopped(1).toStdString());  // the sentence's full stop
         return sheet.Number(3, 4);  // the tenant's rent in period 0
       },
       "The file " + cut},
      {"fetched purchase price", [](const QString& p) { return SumStoredPrices({p}, "PurchasePrice").sum; },
       "The file " + cut},
      {"fetched gross value", [](const QString& p) { return SumValuationValues({p}, false); }, "The file " + cut},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.place);
    try {
      p.figure(cut);
      ADD_FAILURE() << "the file cut short went through";
    } catch (const std::exception& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), p.stop + " is damaged: it ends inside a tenant record");
    }
    EXPECT_EQ(p.figure(older), p.figure(files[0]));
  }
  // The figures of the whole file, by hand: a rent of 60,000, a price of
  // 700,000.
  EXPECT_DOUBLE_EQ(places[0].figure(older), 60000);
  EXPECT_DOUBLE_EQ(places[3].figure(older), 700000);
}

}  // namespace
