// The remote engine against PostgreSQL 15 on loopback, in one run: a keyed
// one-record read and a fetch of 100,000 rows, with TLS on both sides and
// off on both. Each iteration runs the same work on both systems and times
// each; the counter "vs_pg" is the remote engine's time over PostgreSQL's
// (the goal is at most 1).
//
// The fetches come in two orders, each against PostgreSQL's query for the
// same order: "order:0" reads in storage order (the remote cursor without
// an index; PostgreSQL's SELECT without ORDER BY, a sequential scan) and
// "order:1" in key order (the index "ById"; PostgreSQL's ORDER BY id). The
// rows went in by ascending id, so both orders deliver the same rows in the
// same sequence.
//
// PostgreSQL runs as its own cluster in a temporary folder, started as the
// unprivileged "postgres" user, listening on 127.0.0.1 only, with a
// certificate made for the run.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <pwd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "../Zandrel1/remote/tests/support/zrRemoteEngineKit.h"
#include "zrdbBatchReader.h"

using namespace zrtest;

namespace {

constexpr int kRows = 100000;

using Clock = std::chrono::steady_clock;

uint16_t FreePort() {
  FakeServer probe;  // binds 127.0.0.1:0
  return probe.port;
}

int Run(const std::string& command) { return std::system(command.c_str()); }

// A private PostgreSQL cluster with table rows(id int primary key, name varchar(24)).
struct PgCluster {
  TempDir dir;
  uint16_t port = 0;
  bool ok = false;

  PgCluster() {
    const passwd* pg = getpwnam("postgres");
    if (!pg) return;
    const std::string d = dir.path.string();
    port = FreePort();
    const std::string as = "runuser -u postgres -- ";
    const std::string bin = "/usr/lib/postgresql/15/bin/";
    if (chown(d.c_str(), pg->pw_uid, pg->pw_gid) != 0) return;
    if (Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + d + "/server.key' -out '" + d +
            "/server.crt' -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1") != 0)
      return;
    Run("chown postgres '" + d + "/server.key' '" + d + "/server.crt'; chmod 600 '" + d +
        "/server.key'");
    if (Run(as + bin + "initdb -D '" + d + "/data' -A trust -U bench >/dev/null 2>&1") != 0) return;
    std::ofstream(d + "/data/postgresql.conf", std::ios::app)
        << "listen_addresses = '127.0.0.1'\nport = " << port << "\nunix_socket_directories = '"
        << d << "'\nssl = on\nssl_cert_file = '" << d << "/server.crt'\nssl_key_file = '" << d
        << "/server.key'\n";
    if (Run(as + bin + "pg_ctl -D '" + d + "/data' -w -l '" + d + "/log' start >/dev/null 2>&1") != 0)
      return;
    PGconn* c = Connect(false);
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c,
                           "CREATE TABLE rows (id int PRIMARY KEY, name varchar(24));"
                           "INSERT INTO rows SELECT g, 'Property ' || g FROM generate_series(1, 100000) g;"
                           "ANALYZE rows;");
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
    PQfinish(c);
  }
  ~PgCluster() {
    Run("runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D '" + dir.path.string() +
        "/data' -m immediate stop >/dev/null 2>&1");
  }
  PGconn* Connect(bool tls) const {
    const std::string info = "host=127.0.0.1 port=" + std::to_string(port) +
                             " user=bench dbname=postgres sslmode=" + (tls ? "require" : "disable");
    return PQconnectdb(info.c_str());
  }
};

// The database server with table "Rows" (Id, Name; index ById) of kRows rows.
struct ZrServer {
  std::unique_ptr<Server> server;
  bool ok = false;
  explicit ZrServer(bool tls) {
    server = std::make_unique<Server>(nullptr, tls);
    TzrAbstractSession* s = nullptr;
    TzrAbstractDatabase* db = nullptr;
    TzrAbstractCursor* c = nullptr;
    TzrServerEngine& e = server->host.Engine();
    if (e.SessionOpen(s, "alice", "secret", 0) != 0) return;
    bool filled = s->DatabaseOpen(db, "Name", "Prop", 2, 1, 0) == 0 &&
                  db->TableBuild(false, "Rows", *Definition()) == 0 &&
                  db->CursorOpen(c, "Rows", 2, 1, 0, nullptr) == 0 &&
                  db->TransactionStart(false, false) == 0;
    for (int id = 1; filled && id <= kRows; ++id) filled = c->RecordInsert(0, Row(id).data()) == 0;
    ok = filled && db->TransactionCommit() == 0;
    FreeServerObject(s);
  }
};

// Both systems for one TLS setting, made once per setting.
struct Systems {
  PgCluster pg;
  PGconn* pgConn = nullptr;
  ZrServer zr;
  std::unique_ptr<Client> client;
  TzrAbstractCursor* cursor = nullptr;  // by the index "ById"
  TzrAbstractCursor* scan = nullptr;    // in storage order
  bool ok = false;

  explicit Systems(bool tls) : zr(tls) {
    if (!pg.ok || !zr.ok) return;
    pgConn = pg.Connect(tls);
    if (PQstatus(pgConn) != CONNECTION_OK || (tls && !PQsslInUse(pgConn))) return;
    PGresult* p = PQprepare(pgConn, "byid", "SELECT id, name FROM rows WHERE id = $1", 1, nullptr);
    const bool prepared = PQresultStatus(p) == PGRES_COMMAND_OK;
    PQclear(p);
    client = std::make_unique<Client>(zr.server->transport.BoundPort(),
                                      tls ? zr.server->identity->Fingerprint() : "");
    TzrAbstractSession* s = client->Open();
    TzrAbstractDatabase* db = nullptr;
    const std::string byId = "ById";
    ok = prepared && s && s->DatabaseOpen(db, "Name", "Prop", 2, 1, 0) == 0 &&
         db->CursorOpen(cursor, "Rows", 2, 1, 0, nullptr) == 0 &&
         cursor->SwitchToIndex(&byId, 0, false) == 0 &&
         db->CursorOpen(scan, "Rows", 2, 1, 0, nullptr) == 0 &&
         scan->SwitchToIndex(nullptr, -1, false) == 0;
  }
  ~Systems() {
    client.reset();
    if (pgConn) PQfinish(pgConn);
  }
};

Systems& Get(bool tls) {
  static bool initialised = [] {
    InitBlockLayer();
    InitSubEngines();
    return true;
  }();
  (void)initialised;
  static std::unique_ptr<Systems> plain, secure;
  auto& slot = tls ? secure : plain;
  if (!slot) slot = std::make_unique<Systems>(tls);
  return *slot;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(benchmark::State& state, Clock::duration zr, Clock::duration pg) {
  const double n = double(state.iterations());
  state.counters["zr_us"] = Seconds(zr) / n * 1e6;
  state.counters["pg_us"] = Seconds(pg) / n * 1e6;
  state.counters["vs_pg"] = Seconds(zr) / Seconds(pg);
}

void BM_KeyedRead(benchmark::State& state) {
  Systems& sys = Get(state.range(0) != 0);
  if (!sys.ok) {
    state.SkipWithError("systems not ready (PostgreSQL 15 as user postgres, openssl)");
    return;
  }
  std::vector<uint8_t> record = Row(0);
  Clock::duration zr{}, pg{};
  int32_t id = 1;
  for (auto _ : state) {
    id = id * 7919 % kRows + 1;
    const std::vector<uint8_t> key = Row(id);
    auto t0 = Clock::now();
    if (sys.cursor->RecordGetForKey(1, 0, key.data(), record.data(), true, true) != 0 ||
        IdOf(record) != id)
      state.SkipWithError("remote read failed");
    auto t1 = Clock::now();
    const std::string text = std::to_string(id);
    const char* values[] = {text.c_str()};
    PGresult* r = PQexecPrepared(sys.pgConn, "byid", 1, values, nullptr, nullptr, 0);
    if (PQntuples(r) != 1) state.SkipWithError("PostgreSQL read failed");
    benchmark::DoNotOptimize(PQgetvalue(r, 0, 1));
    PQclear(r);
    auto t2 = Clock::now();
    zr += t1 - t0;
    pg += t2 - t1;
  }
  Report(state, zr, pg);
}

// PostgreSQL's side of a fetch: all rows of the query, each row's name
// touched as the remote side touches each record.
void PgFetch(benchmark::State& state, PGconn* conn, bool byKey) {
  PGresult* r = PQexec(conn, byKey ? "SELECT id, name FROM rows ORDER BY id"
                                   : "SELECT id, name FROM rows");
  const int n = PQntuples(r);
  for (int k = 0; k < n; ++k) benchmark::DoNotOptimize(PQgetvalue(r, k, 1));
  if (n != kRows) state.SkipWithError("PostgreSQL fetch short");
  PQclear(r);
}

// Arguments: tls (0/1), order (0: storage order, 1: by key).
void BM_Fetch100k(benchmark::State& state) {
  Systems& sys = Get(state.range(0) != 0);
  if (!sys.ok) {
    state.SkipWithError("systems not ready (PostgreSQL 15 as user postgres, openssl)");
    return;
  }
  const bool byKey = state.range(1) != 0;
  TzrAbstractCursor* cursor = byKey ? sys.cursor : sys.scan;
  std::vector<uint8_t> record = Row(0);
  Clock::duration zr{}, pg{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    int rows = 0;
    (void)cursor->SetToBegin();
    while (cursor->RecordGetNext(0, record.data()) == 0) ++rows;
    if (rows != kRows) state.SkipWithError("remote fetch short");
    auto t1 = Clock::now();
    PgFetch(state, sys.pgConn, byKey);
    auto t2 = Clock::now();
    zr += t1 - t0;
    pg += t2 - t1;
  }
  Report(state, zr, pg);
}

// The same fetch through record batches of up to 1 MB per request.
void BM_Fetch100kBatched(benchmark::State& state) {
  Systems& sys = Get(state.range(0) != 0);
  if (!sys.ok) {
    state.SkipWithError("systems not ready (PostgreSQL 15 as user postgres, openssl)");
    return;
  }
  const bool byKey = state.range(1) != 0;
  TzrAbstractCursor* cursor = byKey ? sys.cursor : sys.scan;
  const int32_t recordLength = cursor->GetDictionary()->GetRecordLength();
  std::vector<uint8_t> stream;
  Clock::duration zr{}, pg{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    int rows = 0;
    int32_t last = 0;
    bool ordered = true;
    (void)cursor->SetToBegin();
    for (;;) {
      if (cursor->RecordGetBatch(1 << 20, 0, stream, 0) != 0) break;
      TzrBatchReader reader;
      if (!reader.Reset(stream, recordLength, 0).ok()) break;
      bool have = false;
      while (reader.Next(have).ok() && have) {
        int32_t id = 0;
        std::memcpy(&id, reader.Record().data(), sizeof id);
        ordered = ordered && id == last + 1;
        last = id;
        ++rows;
      }
      if (reader.Status() != 0 || reader.Count() == 0) break;
    }
    if (rows != kRows || !ordered) state.SkipWithError("remote batch fetch short or out of order");
    auto t1 = Clock::now();
    PgFetch(state, sys.pgConn, byKey);
    auto t2 = Clock::now();
    zr += t1 - t0;
    pg += t2 - t1;
  }
  Report(state, zr, pg);
}

BENCHMARK(BM_KeyedRead)->ArgName("tls")->Arg(0)->Arg(1);
BENCHMARK(BM_Fetch100k)
    ->ArgNames({"tls", "order"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch100kBatched)
    ->ArgNames({"tls", "order"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
