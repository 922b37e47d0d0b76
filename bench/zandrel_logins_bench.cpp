// A practice logging in together: N clients each send their login to a real
// zandrel-server at once, and the last one's answer is timed from that
// moment. The server runs on K cores of those this program may use (run it
// under taskset to choose them; the clients run on the others), with
// login_hashing = H, its accounts hashed at the real cost (argon2id, the
// interactive limits); its logins come from N addresses (127.0.0.2 and on)
// or all from one. In the same run, before the burst, one login alone on
// the idle server gives the cost of a login, `check` (the median of three).
//
// Counters (seconds unless said):
//   check        one login alone
//   last         the last login's answer after the burst was sent
//   parallel     N x check / min(H, K): the last one's wait when the checks
//                run min(H, K) at a time
//   expected     what the server's turns give: logins of one address are
//                checked one at a time (N x check), of N addresses min(H, K)
//                at a time (ceil(N / min(H, K)) x check)
//   vs_expected  last / expected: the goal is at most 1.15
//   cores        K as granted (fewer when this program may use fewer)
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "../Zandrel1/remote/tests/support/zrServerProgramKit.h"

using namespace zrtest;

namespace {

using Clock = std::chrono::steady_clock;

// The CPUs this program may run on, in order.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

void PinTo(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// A client of the plain layouts on its own connection from `address`:
// registered, its login record ready to send.
struct Client {
  std::unique_ptr<TzrSocketStream> s;
  int32_t id = 0;
  std::vector<uint8_t> login;
  Client(const std::string& address, uint16_t port, const std::string& user) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{}, server{};
    local.sin_family = server.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      if (fd >= 0) close(fd);
      return;
    }
    (void)TzrSocketStream::Accept(fd, nullptr, s);  // a plain stream over it
    s->SetReceiveTimeout(600000);  // a bound, not a wait
    TzrTransportHeader h;
    h.packetType = uint8_t(TzrPacketType::Connect);
    std::vector<uint8_t> announced(4), key;
    zrStore32(announced.data(), 600000);
    TzrTransportHeader reply;
    if (!s->SendPacket(h, announced).ok() || !s->ReceiveHeader(reply, 64, zrecLostCommunication).ok() ||
        !s->ReceiveData(reply.DataLength(), key).ok())
      return;
    id = reply.clientId;
    TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
    (void)zrEncipherLogin({user, "practice pass", 600000, zrClientVersion}, cipher, login);
  }
  // Sends the login and waits for its answer: true when admitted.
  bool LogIn() {
    TzrTransportHeader h;
    h.clientId = id;
    h.packetType = uint8_t(TzrPacketType::SessionOpen);
    h.messageId = zrSessionOpenMessageId;
    TzrTransportHeader reply;
    std::vector<uint8_t> data;
    return s->SendPacket(h, login).ok() && s->ReceiveHeader(reply, 64, zrecLostCommunication).ok() &&
           s->ReceiveData(reply.DataLength(), data).ok() && reply.errorCode == 0;
  }
};

// A server of N accounts "u0".."u<N-1>" (one real-cost hash shared: each
// login still checks it whole), on `cores` of the allowed CPUs.
struct PracticeServer {
  TempDir dir;
  ServerProcess server;
  int grantedCores = 0;
  bool Start(int n, int cores, int hashing) {
    TzrAccountsFile one;
    const std::string onePath = (dir.path / "one").string();
    if (!one.Add("u", "practice pass").ok() || !one.Save(onePath).ok()) return false;
    const std::string line = ReadFile(onePath);
    const std::string hash = line.substr(line.find(':') + 1);
    {
      std::ofstream accounts(dir.path / "accounts");
      for (int k = 0; k < n; ++k) accounts << "u" << k << ":" << hash;
    }
    const std::string data = (dir.path / "data").string();
    std::filesystem::create_directory(data);
    const std::string config = (dir.path / "server.ini").string();
    WriteTestConfig(config, data,
                    "connections = " + std::to_string(2 * n + 8) + "\npending_connections = " + std::to_string(n) +
                        "\npending_per_address = " + std::to_string(n) + "\nlogin_hashing = " +
                        std::to_string(hashing) + "\nlogin_timeout_ms = 600000\nlogin_delay_ms = 0\n" +
                        kLongHeartbeat);
    const std::vector<int> allowed = AllowedCpus();
    grantedCores = std::min<int>(cores, int(allowed.size()));
    const std::vector<int> serverCpus(allowed.begin(), allowed.begin() + grantedCores);
    std::vector<int> clientCpus(allowed.begin() + grantedCores, allowed.end());
    if (clientCpus.empty()) clientCpus = allowed;
    PinTo(serverCpus);  // the server inherits its CPUs
    const bool started = server.Start(config);
    PinTo(clientCpus);
    return started;
  }
  ~PracticeServer() {
    if (server.pid > 0) server.Stop(SIGTERM);
    PinTo(AllowedCpusAtStart());
  }
  static const std::vector<int>& AllowedCpusAtStart() {
    static const std::vector<int> cpus = AllowedCpus();
    return cpus;
  }
};

std::string AddressOf(int k, bool oneAddress) {
  const int n = oneAddress ? 0 : k;
  return "127.0." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250);
}

// Args: N, K cores, H login_hashing, one address (1) or N (0).
void BM_LoginsAtOnce(benchmark::State& state) {
  const int n = int(state.range(0)), cores = int(state.range(1)), hashing = int(state.range(2));
  const bool oneAddress = state.range(3) != 0;
  (void)PracticeServer::AllowedCpusAtStart();
  PracticeServer practice;
  if (!practice.Start(n, cores, hashing)) {
    state.SkipWithError("the server did not start");
    return;
  }
  const uint16_t port = practice.server.port;
  // One login alone, three times (three accounts of their own).
  std::vector<double> alone;
  for (int k = 0; k < 3; ++k) {
    Client c("127.0.1." + std::to_string(2 + k), port, "u" + std::to_string(n - 1 - k));
    const auto t0 = Clock::now();
    if (c.id == 0 || !c.LogIn()) {
      state.SkipWithError("a login alone failed");
      return;
    }
    alone.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(alone.begin(), alone.end());
  const double check = alone[1];

  double last = 0;
  int admitted = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int k = 0; k < n; ++k)
      clients.push_back(std::make_unique<Client>(AddressOf(k, oneAddress), port, "u" + std::to_string(k)));
    if (std::any_of(clients.begin(), clients.end(), [](const auto& c) { return c->id == 0; })) {
      state.SkipWithError("a client did not register");
      return;
    }
    std::atomic<int> ok{0};
    std::vector<double> waits(size_t(n), 0);
    Clock::time_point start;
    std::barrier ready(n + 1, [&]() noexcept { start = Clock::now(); });
    std::vector<std::thread> threads;
    for (int k = 0; k < n; ++k)
      threads.emplace_back([&, k] {
        ready.arrive_and_wait();
        if (clients[size_t(k)]->LogIn()) ++ok;
        waits[size_t(k)] = std::chrono::duration<double>(Clock::now() - start).count();
      });
    ready.arrive_and_wait();
    for (auto& t : threads) t.join();
    last = *std::max_element(waits.begin(), waits.end());
    admitted = ok.load();
    state.SetIterationTime(last);
  }
  const int p = std::min(hashing, practice.grantedCores);
  const double expected = oneAddress ? n * check : std::ceil(double(n) / p) * check;
  state.counters["check"] = check;
  state.counters["last"] = last;
  state.counters["parallel"] = n * check / p;
  state.counters["expected"] = expected;
  state.counters["vs_expected"] = last / expected;
  state.counters["cores"] = practice.grantedCores;
  state.counters["admitted"] = admitted;
  if (admitted != n) state.SkipWithError("not every login was admitted");
}

BENCHMARK(BM_LoginsAtOnce)
    ->ArgNames({"N", "cores", "hashing", "one_address"})
    ->Args({100, 2, 2, 0})
    ->Args({100, 4, 4, 0})
    ->Args({100, 8, 8, 0})
    ->Args({100, 2, 8, 0})
    ->Args({100, 2, 2, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
