// The property browser's refresh against SQLite on the same rows in the same
// run:
//
//   TProperty  10,000 properties: Name "Site <k>", Number "N<k mod 1,000,
//              three digits>" (each number ten times), Portfolio one of
//              "North 0" .. "North 4", "South 0" .. "South 4" (k mod 10),
//              Region, Sector and Fund.
//   TValuation 30,000 revisions, three of each property, indexed on
//              PropertyID.
//
//   BM_RefreshFilteredSorted  the browser's Refresh with the filter
//       Portfolio "nor" (a prefix in any case: 5,000 properties) and the
//       sort Number descending, then Name: the property list query run,
//       every listed row read into the grid, the current property located
//       and its revisions read. SQLite runs the same SELECT (UPPER, LIKE
//       with ESCAPE, the parameter, ORDER BY Number DESC, Name), reads every
//       column of every row, and the current property's revisions query.
//
// Reports zandrel_ms (the whole refresh), sqlite_ms and speed_ratio =
// sqlite_ms / zandrel_ms, and query_ms: the property list statement alone
// opened and read through its query dataset (the engine's share of the
// refresh). Both sides must list the same number of rows with the same
// first name.
//
// Files go to $KELVO_BENCH_DIR, else the current folder.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QTableView>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "BenchApplication.h"
#include "DBDialogFrm.h"
#include "DBFields.h"
#include "DBGuards.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "FileUtil.h"
#include "ZandrelSqlitePeer.h"

namespace {

using zrbench::Ms;

constexpr int kProperties = 10000;
constexpr int kRevisionsEach = 3;

const char kListSql[] =
    "SELECT * FROM TProperty  WHERE UPPER(Portfolio) LIKE UPPER(?) ESCAPE '\\' ORDER BY Number "
    "DESC, Name";
const char kRevisionsSql[] = "SELECT * FROM TValuation WHERE PropertyID = ? ORDER BY Revision DESC";

// The INSERT texts of both tables, 500 rows each.
std::vector<std::string> PropertyInserts() {
  std::vector<std::string> out;
  std::string s;
  char row[256];
  const char* sectors[] = {"Retail", "Office", "Industrial", "Leisure"};
  for (int k = 0; k < kProperties; ++k) {
    if (k % 500 == 0)
      s = "INSERT INTO TProperty (Name, Number, Portfolio, Region, Sector, Fund, Revision, "
          "ActiveRevision) VALUES ";
    std::snprintf(row, sizeof row,
                  "('Site %05d', 'N%03d', '%s %d', 'Region %d', '%s', 'Fund %d', %d, %d)", k,
                  k % 1000, k % 10 < 5 ? "North" : "South", k % 5, k % 7, sectors[k % 4], k % 3,
                  kRevisionsEach - 1, kRevisionsEach - 1);
    s += row;
    if (k % 500 == 499)
      out.push_back(s);
    else
      s += ", ";
  }
  return out;
}

std::vector<std::string> RevisionInserts() {
  std::vector<std::string> out;
  std::string s;
  char row[256];
  const int n = kProperties * kRevisionsEach;
  for (int i = 0; i < n; ++i) {
    if (i % 500 == 0)
      s = "INSERT INTO TValuation (PropertyID, Revision, Priority, Gross, Net) VALUES ";
    const int property = i / kRevisionsEach + 1;  // IDs from 1 in insertion order
    std::snprintf(row, sizeof row, "(%d, %d, 3, %d.0, %d.0)", property, i % kRevisionsEach,
                  100000 + i, 95000 + i);
    s += row;
    if (i % 500 == 499)
      out.push_back(s);
    else
      s += ", ";
  }
  return out;
}

struct Setup {
  Setup() {
    bench::Application("dravik_browser_bench");
    const QString folder =
        QDir(QString::fromStdString(zrbench::BenchDir())).absoluteFilePath("bench_browser/");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "config");
    kelvo::WriteFileAtomically(folder + "config/database.ini", "[Settings]\nMultiUser=0\n");
    TMainData::Settings s;
    s.iniFileName = folder + "config/database.ini";
    s.configFolder = folder + "config/";
    data = std::make_unique<TMainData>(s);
    ok = data->Connect();
    if (!ok) return;
    data->CreateDatabase();
    ok = data->OpenTables();
    if (!ok) return;
    TzrQuery q;
    db::Bind(q, data->Database(), "Fill", "");
    peer = std::make_unique<zrbench::SqlitePeer>(folder.toStdString() + "peer.sqlite", 16 * 1024);
    ok =
        peer->ok &&
        peer->Exec(
            "CREATE TABLE TProperty (ID INTEGER PRIMARY KEY, PortfolioID INTEGER, Name "
            "VARCHAR(128), "
            "Number VARCHAR(128), Revision INTEGER, ActiveRevision INTEGER, Address1 VARCHAR(128), "
            "Address2 VARCHAR(128), Address3 VARCHAR(128), Address4 VARCHAR(128), Postcode "
            "VARCHAR(16), "
            "Portfolio VARCHAR(128), Sector VARCHAR(128), Region VARCHAR(128), Other VARCHAR(128), "
            "Fund VARCHAR(128), ITPNo VARCHAR(128), Type VARCHAR(128), SubRegion VARCHAR(128), "
            "SubSector VARCHAR(128));"
            "CREATE TABLE TValuation (ID INTEGER PRIMARY KEY, PropertyID INTEGER, Revision "
            "INTEGER, "
            "User VARCHAR(16), Priority INTEGER, Gross REAL, Net REAL);"
            "CREATE INDEX ByProperty ON TValuation (PropertyID); BEGIN;");
    for (const auto& texts : {PropertyInserts(), RevisionInserts()})
      for (const std::string& t : texts) {
        q.SetSQL(t);
        q.ExecSQL();
        ok = ok && peer->Exec(t.c_str());
      }
    ok = ok && peer->Exec("COMMIT; ANALYZE;");
    form = std::make_unique<TDBDialogForm>(*data);
    form->Filter->setCurrentIndex(3);  // Portfolio
    form->FilterValue->setEditText("nor");
    form->SetSort({{"Number", true}, {"Name", false}});
  }
  ~Setup() {
    form.reset();
    data.reset();
    peer.reset();
  }
  // Made once, and kept until the application ends.
  static Setup& Get() {
    static Setup& s = bench::KeptUntilEnd(std::make_unique<Setup>());
    return s;
  }

  // SQLite: the same list and the first row's revisions; the row count.
  int LiteRefresh(std::string* first) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(peer->db, kListSql, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "nor%", -1, SQLITE_STATIC);
    int rows = 0;
    int firstID = 0;
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c)
        if (const unsigned char* t = sqlite3_column_text(st, c))
          bytes += std::strlen(reinterpret_cast<const char*>(t));
      if (rows++ == 0) {
        firstID = sqlite3_column_int(st, 0);
        *first = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      }
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(peer->db, kRevisionsSql, -1, &st, nullptr);
    sqlite3_bind_int(st, 1, firstID);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0; c < sqlite3_column_count(st); ++c)
        bytes += size_t(sqlite3_column_bytes(st, c));
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(bytes);
    return rows;
  }

  std::unique_ptr<TMainData> data;
  std::unique_ptr<zrbench::SqlitePeer> peer;
  std::unique_ptr<TDBDialogForm> form;
  bool ok = false;
};

void BM_RefreshFilteredSorted(benchmark::State& state) {
  Setup& s = Setup::Get();
  if (!s.ok) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    s.form->RefreshQueries();
    const double ours = Ms(start);
    const int listed = s.form->tvProperties->model()->rowCount();
    s.form->qryProperty
        .First();  // the next refresh starts from the first row, as SQLite's side does
    const QString first = db::Text(s.form->qryProperty, "Name");
    std::string liteFirst;
    start = std::chrono::steady_clock::now();
    const int liteRows = s.LiteRefresh(&liteFirst);
    const double theirs = Ms(start);
    if (listed != liteRows || first.toStdString() != liteFirst || listed != kProperties / 2)
      return state.SkipWithError(("the two sides disagree: " + std::to_string(listed) + " " +
                                  first.toStdString() + " against " + std::to_string(liteRows) +
                                  " " + liteFirst)
                                     .c_str());
    // The engine's share: the same statement opened and read alone.
    TzrQuery& q = s.form->qryProperty;
    q.DisableControls();
    start = std::chrono::steady_clock::now();
    q.Close();
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) benchmark::DoNotOptimize(q.FieldByName("Name").AsString());
    state.counters["query_ms"] = Ms(start);
    q.EnableControls();
    zrbench::Report(state, ours, theirs);
  }
}
BENCHMARK(BM_RefreshFilteredSorted)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

KELVO_BENCH_MAIN()
