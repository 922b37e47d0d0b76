// Round trip of an empty request through the remote transport on loopback,
// plain and TLS, beside bare ping-pongs of a 32-byte header over the same
// kind of connection (plain TCP, and TLS 1.3 with the server's certificate),
// measured in the same run, in alternating rounds. The counter "vs_bare" is
// the transport's time per round trip over the bare one's; the goal is at
// most 1.3. The bare TLS ping-pong reads ahead on both sides as the
// transport does (one read per received record set), so the ratio shows
// what the transport adds, not a difference of buffering.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <chrono>
#include <thread>

#include "../Zandrel1/remote/tests/support/zrRemoteTestKit.h"

using namespace zrtest;

namespace {

// A bare echo peer: reads 32 bytes, writes them back, on one connection
// (TLS: with the server's context, which reads ahead).
struct BarePeer {
  FakeServer listener;
  std::thread thread;
  SSL_CTX* serverCtx = nullptr;
  explicit BarePeer(SSL_CTX* ctx) : serverCtx(ctx) {
    thread = std::thread([this] {
      const int fd = accept(listener.fd, nullptr, nullptr);
      SSL* ssl = nullptr;
      if (serverCtx) {
        ssl = SSL_new(serverCtx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) return;
      }
      uint8_t buf[32];
      for (;;) {
        size_t got = 0;
        while (got < 32) {
          const int r = ssl ? SSL_read(ssl, buf + got, int(32 - got))
                            : int(recv(fd, buf + got, 32 - got, 0));
          if (r <= 0) goto done;
          got += size_t(r);
        }
        if ((ssl ? SSL_write(ssl, buf, 32) : int(send(fd, buf, 32, MSG_NOSIGNAL))) != 32) break;
      }
    done:
      if (ssl) SSL_free(ssl);
      close(fd);
    });
  }
  ~BarePeer() { thread.join(); }
};

// A client of the bare peer: one connection, one 32-byte exchange per call.
struct BareClient {
  BarePeer peer;
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  uint8_t buf[32] = {};
  BareClient(bool tls, SSL_CTX* serverCtx) : peer(tls ? serverCtx : nullptr) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(peer.listener.port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (tls) {
      ctx = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
      SSL_CTX_set_read_ahead(ctx, 1);
      SSL_CTX_set_default_read_buffer_len(ctx, 65536);
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      SSL_connect(ssl);
    }
  }
  void Once() {
    if (ssl) {
      SSL_write(ssl, buf, 32);
      size_t got = 0;
      while (got < 32) got += size_t(std::max(0, SSL_read(ssl, buf + got, int(32 - got))));
    } else {
      send(fd, buf, 32, MSG_NOSIGNAL);
      size_t got = 0;
      while (got < 32) got += size_t(std::max<ssize_t>(0, recv(fd, buf + got, 32 - got, 0)));
    }
  }
  ~BareClient() {
    if (ssl) SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);  // the peer's read ends and its thread returns
  }
};

// The transport's requests and the bare exchanges take turns in rounds of
// kRound, so a change in the machine's speed during the run weighs on both
// alike; each side's time is the sum over its own rounds.
constexpr int kRound = 64;

void BM_EmptyRequest(benchmark::State& state, bool tls) {
  TempDir dir;
  TestServer server(dir.path, tls);
  if (!server.Start().ok()) {
    state.SkipWithError("server does not start");
    return;
  }
  auto client = MakeClient(server.Port(), !tls, server.Fingerprint());
  int32_t sid = 0;
  if (!client->Activate().ok() || !client->SessionOpen("alice", "secret", 1000, sid).ok()) {
    state.SkipWithError("client does not connect");
    return;
  }
  int32_t error = 0;
  const TzrReplyCallback done = [&](int32_t, int32_t e, std::span<const uint8_t>, void*) {
    error = e;
  };
  BareClient bare(tls, server.identity ? server.identity->Context() : nullptr);
  for (int k = 0; k < 100; ++k) {  // warm up both
    client->Request(sid, nullptr, done, {}, 1000, 801);
    bare.Once();
  }
  using Clock = std::chrono::steady_clock;
  double transportNs = 0, bareNs = 0;
  int64_t requests = 0, exchanges = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    client->Request(sid, nullptr, done, {}, 1000, 801);
    transportNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    if (++requests % kRound == 0) {
      state.PauseTiming();
      const auto b0 = Clock::now();
      for (int k = 0; k < kRound; ++k) bare.Once();
      bareNs += std::chrono::duration<double, std::nano>(Clock::now() - b0).count();
      exchanges += kRound;
      state.ResumeTiming();
    }
  }
  if (error) state.SkipWithError("request failed");
  if (exchanges == 0) {  // a run too short for a round: time one now
    const auto b0 = Clock::now();
    for (int k = 0; k < kRound; ++k) bare.Once();
    bareNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count();
    exchanges = kRound;
  }
  const double perRequest = transportNs / double(std::max<int64_t>(requests, 1));
  const double perExchange = bareNs / double(exchanges);
  state.counters["bare_ns"] = perExchange;
  state.counters["vs_bare"] = perRequest / perExchange;
  client->Deactivate();
}

BENCHMARK_CAPTURE(BM_EmptyRequest, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EmptyRequest, tls, true)->Unit(benchmark::kMicrosecond);

}  // namespace
