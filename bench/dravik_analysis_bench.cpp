// The analysis window's two statements over a portfolio of 10,000
// properties with three revisions each (30,000 TValuation rows), opened
// through the program's query dataset on the in-process database, beside
// the very same statement texts prepared and stepped in SQLite over the
// same rows in the same run:
//
//   BM_ReportQuery  the report query grouped by Portfolio with a
//                   three-condition filter (Gross >= 300,000, Sector =
//                   'Retail', Name contains "1"), its values bound as
//                   parameters, every result row read
//   BM_ChartQuery   the chart query (Sum of Gross per Portfolio, largest
//                   first), every row read
//
// Property i: Name "Property <i, 5 digits>", Portfolio of six values (one
// blank), Region of five, Sector of four, Fund of three, active revision
// i % 3; revision r: Gross 100,000 + ((7919 i + 104729 r) mod 900) x 1,000.
// Indexes as the schema has them: TProperty's ID, Name, Number, Portfolio,
// Sector, Region, Fund, TValuation's ID and PropertyID (SQLite: the same).
//
// Each reports zandrel_ms, sqlite_ms and speed_ratio = sqlite_ms /
// zandrel_ms (goal: 0.5 or more, within twice SQLite's time). Both sides
// sum the Gross column and count the rows, and must agree. Files go to
// $KELVO_BENCH_DIR, else the current folder.
#include "DBAnalysisQueries.h"
#include "DBMainDat.h"  // the engine's headers before Qt's
#include "ZandrelSqlitePeer.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "BenchApplication.h"
#include "DBFields.h"
#include "QueryRender.h"
#include "FileUtil.h"

namespace {

using zrbench::Ms;
using zrbench::Report;

constexpr int kProperties = 10000;
constexpr int kRevisions = 3;

// INSERT texts of 1,000 rows each, the same for both sides.
std::vector<std::string> InsertTexts() {
  static const char* portfolios[] = {"North", "South", "East", "West", "Central", "  "};
  static const char* regions[] = {"Leeds", "Bristol", "London", "Exeter", "York"};
  static const char* sectors[] = {"Retail", "Office", "Industrial", "Leisure"};
  static const char* funds[] = {"A", "B", "C"};
  std::vector<std::string> texts;
  char row[256];
  std::string s;
  for (int i = 0; i < kProperties; ++i) {
    if (i % 1000 == 0)
      s = "INSERT INTO TProperty (Name, Number, Portfolio, Region, Sector, Fund, Revision, ActiveRevision) VALUES ";
    std::snprintf(row, sizeof row, "('Property %05d', 'P-%d', '%s', '%s', '%s', '%s', %d, %d)", i, i,
                  portfolios[i % 6], regions[i % 5], sectors[i % 4], funds[i % 3], kRevisions - 1, i % kRevisions);
    s += row;
    if (i % 1000 == 999) texts.push_back(s);
    else s += ", ";
  }
  for (int k = 0; k < kProperties * kRevisions; ++k) {
    const int i = k / kRevisions, r = k % kRevisions;
    if (k % 1000 == 0)
      s = "INSERT INTO TValuation (PropertyID, Revision, Priority, Tenure, Gross, Net, RoundedNet, TotalCurrent, "
          "TotalERV, TotalInitNetIncome, TotalRevNetIncome, GrossInitialYield, EquivalentYield, GrossRevYield, NPV, "
          "IRR, ValuationDataID) VALUES ";
    const double gross = 100000 + double((7919LL * i + 104729LL * r) % 900) * 1000;
    std::snprintf(row, sizeof row, "(%d, %d, %d, 1, %.1f, %.1f, %.1f, %.1f, %.1f, %.1f, %.1f, 6.5, 7.0, 7.5, %.1f, 8.0, %d)",
                  i + 1, r, 1 + r, gross, gross * 0.95, gross * 0.95, gross * 0.06, gross * 0.07, gross * 0.055,
                  gross * 0.065, gross * 0.9, k + 1);
    s += row;
    if (k % 1000 == 999) texts.push_back(s);
    else s += ", ";
  }
  return texts;
}

kquery::RenderedFilter Filter() {
  using kquery::ConditionNode;
  using kquery::FilterOperator;
  return kquery::RenderSql(
      ConditionNode::Group(kquery::GroupLink::All,
                           {ConditionNode::Row("Gross", FilterOperator::GreaterOrEqual, 300000.0),
                            ConditionNode::Row("Sector", FilterOperator::Equal, QString("Retail")),
                            ConditionNode::Row("Name", FilterOperator::Contains, QString("1"))}),
      kquery::AnalysisFilterStructure());
}

// Both sides filled once for the run.
struct Filled {
  Filled() {
    bench::Application("dravik_analysis_bench");
    dir = std::make_unique<QTemporaryDir>(QString::fromStdString(zrbench::BenchDir()) + "/analysis-XXXXXX");
    const QString config = dir->path() + "/config/";
    QDir().mkpath(config);
    ok = kelvo::WriteFileAtomically(config + "database.ini", "[Settings]\nMultiUser=0\n");
    TMainData::Settings s;
    s.iniFileName = config + "database.ini";
    s.configFolder = config;
    s.setUserFolder = [](const QString& f) { return QDir().mkpath(f); };
    data = std::make_unique<TMainData>(s);
    ok = ok && data->Connect();
    if (!ok) return;
    data->CreateDatabase();
    ok = data->OpenTables() && peer.ok &&
         peer.Exec(
             "CREATE TABLE TProperty(ID INTEGER PRIMARY KEY, PortfolioID INTEGER, Name TEXT, Number TEXT, "
             "Revision INTEGER, ActiveRevision INTEGER, Address1 TEXT, Address2 TEXT, Address3 TEXT, Address4 TEXT, "
             "Postcode TEXT, Portfolio TEXT, Sector TEXT, Region TEXT, Fund TEXT);"
             "CREATE TABLE TValuation(ID INTEGER PRIMARY KEY, PropertyID INTEGER, Revision INTEGER, "
             "ValuationDataID INTEGER, ValuationDate REAL, Priority INTEGER, Tenure INTEGER, Gross REAL, Net REAL, "
             "RoundedNet REAL, EquivalentYield REAL, GrossInitialYield REAL, GrossRevYield REAL, NPV REAL, IRR REAL, "
             "TotalInitNetIncome REAL, TotalRevNetIncome REAL, TotalCurrent REAL, TotalERV REAL);"
             "CREATE INDEX pName ON TProperty(Name); CREATE INDEX pNumber ON TProperty(Number);"
             "CREATE INDEX pPortfolio ON TProperty(Portfolio); CREATE INDEX pSector ON TProperty(Sector);"
             "CREATE INDEX pRegion ON TProperty(Region); CREATE INDEX pFund ON TProperty(Fund);"
             "CREATE INDEX vProperty ON TValuation(PropertyID); BEGIN");
    query.SetName("Bench");
    query.SetDatabase(&data->Database());
    for (const std::string& text : InsertTexts()) {
      if (!ok) break;
      query.SetSQL(text);
      query.ExecSQL();
      ok = peer.Exec(text.c_str());
    }
    ok = ok && peer.Exec("COMMIT; ANALYZE");
  }
  // Made once, and kept until the application ends.
  static Filled& Get() {
    static Filled& f = bench::KeptUntilEnd(std::make_unique<Filled>());
    return f;
  }

  // Opens the statement through the query dataset; rows and the sum of the
  // column.
  std::pair<int, double> Ours(const QString& text, const kquery::RenderedFilter& filter, const char* column) {
    query.Close();
    query.SetSQL(db::ToEngine(text));
    kquery::BindFilterParams(query.Params(), filter.params);
    query.Open();
    const TField& f = query.FieldByName(column);
    std::pair<int, double> out{0, 0};
    for (query.First(); !query.Eof(); query.Next()) {
      ++out.first;
      out.second += f.AsFloat();
    }
    query.Close();
    return out;
  }
  // The same text prepared in SQLite, the parameters bound by name.
  std::pair<int, double> Theirs(const QString& text, const kquery::RenderedFilter& filter, const char* column) {
    std::pair<int, double> out{-1, 0};
    sqlite3_stmt* st = nullptr;
    const std::string sql = text.toStdString();
    if (sqlite3_prepare_v2(peer.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
    std::vector<std::string> texts;  // alive until the statement is done
    texts.reserve(filter.params.size());
    for (const kquery::FilterParam& p : filter.params) {
      const int index = sqlite3_bind_parameter_index(st, (":" + p.name).toStdString().c_str());
      if (const auto* d = std::get_if<double>(&p.value)) sqlite3_bind_double(st, index, *d);
      if (const auto* s = std::get_if<QString>(&p.value)) {
        texts.push_back(s->toStdString());
        sqlite3_bind_text(st, index, texts.back().c_str(), -1, SQLITE_STATIC);
      }
    }
    int col = 0;
    while (col < sqlite3_column_count(st) && std::string(sqlite3_column_name(st, col)) != column) ++col;
    int rc;
    out.first = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      ++out.first;
      out.second += sqlite3_column_double(st, col);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) out.first = -1;
    return out;
  }

  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<TMainData> data;
  TzrQuery query;
  zrbench::SqlitePeer peer{zrbench::BenchDir() + "/bench_analysis.sqlite", 16 * 1024};
  bool ok = false;
};

void Compare(benchmark::State& state, const QString& text, const kquery::RenderedFilter& filter, const char* column) {
  Filled& f = Filled::Get();
  if (!f.ok) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const auto ours = f.Ours(text, filter, column);
    const double oursMs = Ms(start);
    start = std::chrono::steady_clock::now();
    const auto theirs = f.Theirs(text, filter, column);
    const double theirsMs = Ms(start);
    if (ours.first != theirs.first || std::abs(ours.second - theirs.second) > 0.5)
      return state.SkipWithError(("the two sides disagree: rows " + std::to_string(ours.first) + " / " +
                                  std::to_string(theirs.first))
                                     .c_str());
    state.counters["rows"] = ours.first;
    Report(state, oursMs, theirsMs);
  }
}

void BM_ReportQuery(benchmark::State& state) {
  const kquery::RenderedFilter filter = Filter();
  Compare(state, dbanalysis::ReportQueryText(dbanalysis::ReportBaseText(), "Portfolio", filter.sql), filter, "Gross");
}

void BM_ChartQuery(benchmark::State& state) {
  Compare(state, dbanalysis::ChartQueryText(dbanalysis::ChartBaseText(), "Portfolio", "Gross"), {}, "SumOfGross");
}

BENCHMARK(BM_ReportQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChartQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

KELVO_BENCH_MAIN()
