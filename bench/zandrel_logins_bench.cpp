// A practice logging in together: N clients each send their login to a real
// zandrel-server at once, and the last one's answer is timed from that
// moment. The server runs on K cores of those this program may use (run it
// under taskset to choose them; the clients run on the others), with
// login_hashing = H, its accounts hashed at the real cost (argon2id, the
// interactive limits: 64 MB); its logins come from N addresses (127.0.0.2
// and on) or all from one. In the same run, before the burst, on the idle
// server: one login alone (`check`, the median of three), and 4 x P logins
// at once from as many addresses, P = min(H, K), whose last answer over 4
// is `round` (the median of three), the time P checks at once take: the
// memory the checks share makes that longer than one alone.
//
// Counters (seconds unless said):
//   check        one login alone
//   round        the time of P checks at once
//   last         the last login's answer after the burst was sent
//   parallel     N x check / P: the last one's wait were P checks at once
//                as quick as one alone
//   expected     what the server's turns give: logins of one address are
//                checked one at a time (N x check), of N addresses P at a
//                time (ceil(N / P) x round)
//   vs_parallel  last / parallel
//   vs_expected  last / expected: the goal is at most 1.15 (the queue adds
//                nothing to the checks themselves)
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
    const int fd = ConnectFrom(address, port);
    if (fd < 0) return;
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

// A server of `accounts` accounts "u0", "u1", ... (one real-cost hash
// shared: each login still checks it whole), on `cores` of the allowed
// CPUs.
struct PracticeServer {
  TempDir dir;
  ServerProcess server;
  int grantedCores = 0;
  bool Start(int n, int accounts, int cores, int hashing) {
    TzrAccountsFile one;
    const std::string onePath = (dir.path / "one").string();
    if (!one.Add("u", "practice pass").ok() || !one.Save(onePath).ok()) return false;
    const std::string line = ReadFile(onePath);
    const std::string hash = line.substr(line.find(':') + 1);
    {
      std::ofstream file(dir.path / "accounts");
      for (int k = 0; k < accounts; ++k) file << "u" << k << ":" << hash;
    }
    const std::string data = (dir.path / "data").string();
    std::filesystem::create_directory(data);
    const std::string config = (dir.path / "server.ini").string();
    WriteTestConfig(config, data,
                    "connections = " + std::to_string(2 * accounts + 8) + "\npending_connections = " +
                        std::to_string(n) + "\npending_per_address = " + std::to_string(n) + "\nlogin_hashing = " +
                        std::to_string(hashing) + "\nlogin_timeout_ms = 600000\nlogin_delay_ms = 0\n" +
                        kLongHeartbeat);
    const std::vector<int>& allowed = AllowedCpusAtStart();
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

// The logins of `who` (address, account) sent at once, each on a client
// registered before: the last answer's seconds after they were sent, or -1
// when one was not admitted.
double Burst(uint16_t port, const std::vector<std::pair<std::string, std::string>>& who) {
  std::vector<std::unique_ptr<Client>> clients;
  for (const auto& [address, user] : who) {
    clients.push_back(std::make_unique<Client>(address, port, user));
    if (clients.back()->id == 0) return -1;
  }
  const size_t n = clients.size();
  std::atomic<size_t> admitted{0};
  std::vector<double> waits(n, 0);
  Clock::time_point start;
  std::barrier ready(std::ptrdiff_t(n + 1), [&]() noexcept { start = Clock::now(); });
  std::vector<std::thread> threads;
  for (size_t k = 0; k < n; ++k)
    threads.emplace_back([&, k] {
      ready.arrive_and_wait();
      if (clients[k]->LogIn()) ++admitted;
      waits[k] = std::chrono::duration<double>(Clock::now() - start).count();
    });
  ready.arrive_and_wait();
  for (auto& t : threads) t.join();
  return admitted == n ? *std::max_element(waits.begin(), waits.end()) : -1;
}

// The median of three bursts that `make(r)` gives for r = 0, 1, 2.
template <class Make>
double MedianOfThree(uint16_t port, Make make) {
  std::vector<double> s;
  for (int r = 0; r < 3; ++r) s.push_back(Burst(port, make(r)));
  std::sort(s.begin(), s.end());
  return s.front() < 0 ? -1 : s[1];
}

std::string AddressOf(int k, bool oneAddress) {
  const int n = oneAddress ? 0 : k;
  return "127.0." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250);
}

// Args: N, K cores, H login_hashing, one address (1) or N (0).
void BM_LoginsAtOnce(benchmark::State& state) {
  const int n = int(state.range(0)), cores = int(state.range(1)), hashing = int(state.range(2));
  const bool oneAddress = state.range(3) != 0;
  (void)PracticeServer::AllowedCpusAtStart();
  const int p = std::min(hashing, std::min<int>(cores, int(PracticeServer::AllowedCpusAtStart().size())));
  // u0..u<N-1> for the burst, then three for the logins alone and 3 x 4 x P
  // for the rounds: one login of each account.
  constexpr int kRounds = 4;
  PracticeServer practice;
  if (!practice.Start(n, n + 3 + 3 * kRounds * p, cores, hashing)) {
    state.SkipWithError("the server did not start");
    return;
  }
  const uint16_t port = practice.server.port;
  const double check = MedianOfThree(port, [&](int r) {
    return std::vector<std::pair<std::string, std::string>>{
        {"127.0.1." + std::to_string(2 + r), "u" + std::to_string(n + r)}};
  });
  const double round = MedianOfThree(port, [&](int r) {
                         std::vector<std::pair<std::string, std::string>> who;
                         for (int k = 0; k < kRounds * p; ++k) {
                           const int i = r * kRounds * p + k;
                           who.push_back({"127.0.2." + std::to_string(2 + i), "u" + std::to_string(n + 3 + i)});
                         }
                         return who;
                       }) /
                       kRounds;
  if (check < 0 || round < 0) {
    state.SkipWithError("a login on the idle server was not admitted");
    return;
  }

  double last = 0;
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::string>> who;
    for (int k = 0; k < n; ++k) who.push_back({AddressOf(k, oneAddress), "u" + std::to_string(k)});
    last = Burst(port, who);
    if (last < 0) {
      state.SkipWithError("a login of the burst was not admitted");
      return;
    }
    state.SetIterationTime(last);
  }
  const double parallel = n * check / p;
  const double expected = oneAddress ? n * check : std::ceil(double(n) / p) * round;
  state.counters["check"] = check;
  state.counters["round"] = round;
  state.counters["last"] = last;
  state.counters["parallel"] = parallel;
  state.counters["expected"] = expected;
  state.counters["vs_parallel"] = last / parallel;
  state.counters["vs_expected"] = last / expected;
  state.counters["cores"] = practice.grantedCores;
}

BENCHMARK(BM_LoginsAtOnce)
    ->ArgNames({"N", "cores", "hashing", "one_address"})
    ->Args({100, 2, 1, 0})
    ->Args({100, 2, 2, 0})
    ->Args({100, 4, 4, 0})
    ->Args({100, 8, 8, 0})
    ->Args({100, 2, 8, 0})
    ->Args({100, 2, 2, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
