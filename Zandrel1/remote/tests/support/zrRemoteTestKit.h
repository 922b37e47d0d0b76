// Shared pieces of the remote transport tests: a listening transport on
// 127.0.0.1 with a test command handler, client transports aimed at it, a
// hand-driven clock, and a one-shot fake server for byte-exact exchanges.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zrllSocket.h"
#include "zrtwWinsockTransport.h"

namespace zrtest {

// A private folder under the system temporary path, removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrremoteXXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Echoes requests reversed; message 999 is left unanswered, 998 throws.
class EchoPlugin final : public TzrCommandHandlerPlugin {
 public:
  std::string Name() const override { return "echo"; }
  bool HandleMessage(TzrServerMessage& m) override {
    if (m.header.messageId == 999) return true;
    if (m.header.messageId == 998) throw std::runtime_error("plug-in failure");
    std::vector<uint8_t> back(m.data.rbegin(), m.data.rend());
    (void)m.Reply(m.header.messageId, 0, back);
    return true;
  }
};

// Admits "alice" with "secret"; records removed sessions.
class TestHandler final : public TzrBaseCommandHandler {
 public:
  TestHandler() { RegisterPlugin(&echo); }
  int32_t AddSession(const TzrLoginRecord& login, TzrRemoteSession& s) override {
    if (login.userName != "alice" || login.password != "secret") return zrecUnknownUserOrPassword;
    NotifyPlugins("AddSession", s, &TzrCommandHandlerPlugin::AddSession);
    return 0;
  }
  int32_t RemoveSession(TzrRemoteSession& s) override {
    std::lock_guard<std::mutex> lock(mu);
    removed.push_back(s.id);
    return TzrBaseCommandHandler::RemoveSession(s);
  }
  std::vector<int32_t> Removed() {
    std::lock_guard<std::mutex> lock(mu);
    return removed;
  }
  EchoPlugin echo;
  std::mutex mu;
  std::vector<int32_t> removed;
};

// Admits alice/secret; a login as `held` waits in its check until the test
// lets it go, and is then answered `heldCode` (0: admitted).
class LatchedCheck final : public TzrBaseCommandHandler {
 public:
  explicit LatchedCheck(std::string held = "slow", int32_t heldCode = zrecUnknownUserOrPassword)
      : m_held(std::move(held)), m_heldCode(heldCode) {}
  int32_t AddSession(const TzrLoginRecord& login, TzrRemoteSession&) override {
    if (login.userName == m_held) {
      std::unique_lock<std::mutex> lock(m_lock);
      m_checking = true;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_released; });
      return m_heldCode;
    }
    return login.userName == "alice" && login.password == "secret" ? 0 : zrecUnknownUserOrPassword;
  }
  void AwaitChecking() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_checking; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  const std::string m_held;
  const int32_t m_heldCode;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_checking = false, m_released = false;  // GUARDED_BY(m_lock)
};

// A TCP connection to 127.0.0.1:port from the local address given (every
// 127.0.0.x reaches a server on 127.0.0.1); -1 when it could not be made.
inline int ConnectFrom(const std::string& address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{}, server{};
  local.sin_family = server.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                  connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits on observable state with a generous bound, never for a set time.
template <class Pred>
bool WaitUntil(Pred pred) {
  for (int k = 0; k < 60000 && !pred(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

// A transport's event log, kept for a test; lines may come from the
// transport's threads.
struct EventLog {
  std::mutex lock;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    lines.push_back(line);
  }
  // Lines holding text, now.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(lock);
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
};

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(1000000);
  std::function<uint64_t()> Fn() const {
    auto n = now;
    return [n] { return n->load(); };
  }
  void Advance(uint64_t ms) { now->fetch_add(ms); }
};

struct TestServer {
  TestHandler handler;
  ManualClock clock;
  TzrWinsockTransport transport;
  std::shared_ptr<TzrTlsIdentity> identity;

  // tls: with a certificate made in dir; else plain connections.
  TestServer(const std::filesystem::path& dir, bool tls) {
    transport.SetMode(TzrTransportMode::Listen).Code();
    (void)transport.SetServerName("testsrv");
    (void)transport.SetPort(0);
    transport.SetListenAddress("127.0.0.1");
    (void)transport.SetCommandHandler(&handler);
    transport.SetWatchdogInterval(0);  // the tests run the watchdog themselves
    transport.SetLoginFailureDelay(0);
    transport.SetClock(clock.Fn());
    if (tls) {
      const TzrStatus s =
          TzrTlsIdentity::LoadOrCreate((dir / "server.pem").string(), "testsrv", identity);
      if (!s.ok()) std::abort();
      transport.SetIdentity(identity);
    }
  }
  TzrStatus Start() { return transport.Activate(); }
  uint16_t Port() const { return transport.BoundPort(); }
  std::string Fingerprint() const { return identity ? identity->Fingerprint() : ""; }
};

inline std::unique_ptr<TzrWinsockTransport> MakeClient(uint16_t port, bool plain,
                                                      const std::string& pin,
                                                      uint32_t heartbeatMs = 0,
                                                      const std::string& server = "127.0.0.1") {
  auto c = std::make_unique<TzrWinsockTransport>();
  (void)c->SetServerName(server);
  (void)c->SetPort(port);
  c->SetHeartbeatInterval(heartbeatMs);
  c->SetClientSocketSettings({plain, pin});
  return c;
}

struct Reply {
  int32_t messageId = 0;
  int32_t error = -1;
  std::vector<uint8_t> data;
};

// Time-out of the tests' requests and logins: an upper bound only, generous
// enough for a password check on a heavily loaded machine, so no test depends
// on how fast the machine is.
constexpr int32_t kTestRequestTimeoutMs = 60000;

inline Reply Ask(TzrBasePooledTransport& t, int32_t session, int32_t messageId,
                 std::vector<uint8_t> data, int32_t timeoutMs = kTestRequestTimeoutMs) {
  Reply r;
  int calls = 0;
  t.Request(
      session, nullptr,
      [&](int32_t id, int32_t err, std::span<const uint8_t> d, void*) {
        ++calls;
        r.messageId = id;
        r.error = err;
        r.data.assign(d.begin(), d.end());
      },
      data, timeoutMs, messageId);
  if (calls != 1) r.error = -calls - 100;  // the callback must run exactly once
  return r;
}

// A TCP listener on 127.0.0.1 that the test drives by hand (plain).
struct FakeServer {
  int fd = -1;
  uint16_t port = 0;
  FakeServer() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, 16);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~FakeServer() { close(fd); }
  std::unique_ptr<TzrSocketStream> AcceptOne() {
    std::unique_ptr<TzrSocketStream> s;
    (void)TzrSocketStream::Accept(accept(fd, nullptr, nullptr), nullptr, s);
    return s;
  }
};

// Reads exactly n raw bytes (header and data as they came).
inline std::vector<uint8_t> ReadPacketBytes(TzrSocketStream& s) {
  TzrTransportHeader h;
  std::vector<uint8_t> data;
  if (!s.ReceiveHeader(h, zrDefaultPacketLimit, zrecLostCommunication).ok()) return {};
  if (!s.ReceiveData(h.DataLength(), data).ok()) return {};
  std::vector<uint8_t> out(32);
  zrEncodeHeader(h, out.data());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A plain connection that speaks packets by hand.
struct RawPeer {
  std::unique_ptr<TzrSocketStream> s;
  explicit RawPeer(uint16_t port) {
    EXPECT_TRUE(TzrSocketStream::Connect("127.0.0.1", port, {true, ""}, s).ok());
  }
  void Send(TzrTransportHeader h, std::vector<uint8_t> data) {
    ASSERT_TRUE(s->SendPacket(h, data).ok());
  }
  // A bare header whose total length says what the test wants; no data.
  void SendHeader(uint32_t totalLength, uint8_t type) {
    uint8_t raw[32] = {};
    zrStore32(raw + 16, totalLength);
    raw[26] = type;
    ASSERT_EQ(send(s->Fd(), raw, 32, MSG_NOSIGNAL), 32);
  }
  // The next packet, or none when the server dropped the connection.
  std::optional<TzrTransportHeader> Next(std::vector<uint8_t>* data = nullptr) {
    TzrTransportHeader h;
    std::vector<uint8_t> d;
    if (!s->ReceiveHeader(h, zrDefaultPacketLimit, zrecLostCommunication).ok()) return {};
    if (!s->ReceiveData(h.DataLength(), d).ok()) return {};
    if (data) *data = d;
    return h;
  }
  int32_t Register() {
    TzrTransportHeader h;
    h.packetType = 10;
    const uint8_t zero[4] = {0, 0, 0, 0};
    if (!s->SendPacket(h, zero).ok()) return 0;
    auto r = Next();
    return r ? r->clientId : 0;
  }
};

}  // namespace zrtest
