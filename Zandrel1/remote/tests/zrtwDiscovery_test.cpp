// Server discovery by UDP broadcast. The network tests run inside a network
// namespace of their own (loopback up, 127.0.0.2 as a second address), so
// they neither see nor disturb the host's network; without the right to
// make one they are skipped.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <cstring>

#include "support/zrRemoteTestKit.h"

using namespace zrtest;

namespace {

TEST(Discovery, PauseAfterEachBroadcast) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {2000, 500}, {3000, 500}, {600, 200}, {100, 100}, {0, 100}, {1500, 500}, {301, 100}};
  for (auto [timeout, pause] : cases) EXPECT_EQ(zrDiscoveryPause(timeout), pause) << timeout;
}

TEST(Discovery, AnswerDatagrams) {
  auto text = [](std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  struct {
    std::vector<uint8_t> datagram;
    std::string name;
  } const cases[] = {
      {text(std::string("Kavro/zrWinsock/Server:Office") + '\0'), "Office"},
      {text("kavro/ZRWINSOCK/server:Office"), "Office"},       // case ignored, no zero byte
      {text(std::string("Kavro/zrWinsock/Server:A\0junk", 30)), "A"},
      {text(std::string("Kavro/zrWinsock/Server:") + '\0'), ""},  // empty name
      {text("Kavro/zrWinsock/Serve"), ""},                     // short of the prefix
      {text("Kavro/zrWinsock/Client"), ""},
      {{}, ""},
      {std::vector<uint8_t>(300, 'x'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zrParseDiscoveryAnswer(c.datagram), c.name);
  EXPECT_TRUE(zrIsDiscoveryRequest(text(std::string("kavro/zrwinsock/client") + '\0')));
  EXPECT_FALSE(zrIsDiscoveryRequest(text("Kavro/zrWinsock/Client2")));
}

// Makes this process's network namespace (every later thread shares it).
bool EnterPrivateNetwork(std::string& why) {
  if (unshare(CLONE_NEWNET) != 0) {
    why = "cannot make a network namespace: " + zrErrnoText(errno);
    return false;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ifreq alias{};
  std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
  auto* sa = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  sa->sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &sa->sin_addr);
  ok = ok && ioctl(fd, SIOCSIFADDR, &alias) == 0;
  if (!ok) why = "cannot set up the loopback addresses: " + zrErrnoText(errno);
  close(fd);
  return ok;
}

class DiscoveryNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_ready = EnterPrivateNetwork(s_why); }
  void SetUp() override {
    if (!s_ready) GTEST_SKIP() << s_why;
  }
  static bool s_ready;
  static std::string s_why;
};
bool DiscoveryNetwork::s_ready = false;
std::string DiscoveryNetwork::s_why;

struct Announcer {
  TempDir dir;
  std::unique_ptr<TestServer> server;
  Announcer(const std::string& name, const std::string& address, uint16_t port) {
    std::filesystem::create_directories(dir.path);
    server = std::make_unique<TestServer>(dir.path, true);
    (void)server->transport.SetServerName(name);
    (void)server->transport.SetPort(port);
    server->transport.SetListenAddress(address);
    (void)server->transport.SetRespondToBroadcasts(true);
  }
};

constexpr uint16_t kPort = 16000;
// Searches that must hear an answer wait the longest pause (500 ms) after
// each broadcast, so a busy machine still answers in time.
constexpr uint32_t kSearchMs = 1500;

TEST_F(DiscoveryNetwork, AddressesOfThisHost) {
  TzrWinsockTransport t;
  std::vector<std::string> list;
  t.GetLocalAddresses(list);
  EXPECT_EQ(list, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
}

TEST_F(DiscoveryNetwork, NoServerLeavesTheNameEmpty) {
  auto client = MakeClient(kPort, false, "", 0, "");
  client->SetTimeout(0);
  std::vector<std::string> list{"stale"};
  ASSERT_TRUE(client->GetServerNames(list, 0).ok());
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(client->Activate().Code(), zrecCannotConnectToServer);
}

TEST_F(DiscoveryNetwork, OneServerHeardOnBothAddressesGivesOneEntry) {
  Announcer alpha("Alpha", "127.0.0.1", kPort);
  ASSERT_TRUE(alpha.server->Start().ok());
  auto client = MakeClient(kPort, false, alpha.server->Fingerprint(), 0, "");
  std::vector<std::string> list;
  ASSERT_TRUE(client->GetServerNames(list, kSearchMs).ok());
  // Broadcast from both addresses, three times each, answered twice each:
  // one entry per name-and-address text, the address the server listens on.
  EXPECT_EQ(list, (std::vector<std::string>{"Alpha@127.0.0.1"}));
}

TEST_F(DiscoveryNetwork, TwoServersWithoutChooserTakeTheFirstAndStillNeedThePin) {
  Announcer beta("Beta", "127.0.0.2", kPort);
  Announcer alpha("Alpha", "127.0.0.1", kPort);
  ASSERT_TRUE(beta.server->Start().ok());
  ASSERT_TRUE(alpha.server->Start().ok());

  // Without a chooser the first of the sorted list is taken.
  auto client = MakeClient(kPort, false, alpha.server->Fingerprint(), 0, "");
  client->SetTimeout(kSearchMs);
  std::vector<std::string> seen;
  client->onFindServers = [&](bool starting) { seen.push_back(starting ? "start" : "end"); };
  ASSERT_TRUE(client->Activate().ok());
  EXPECT_EQ(client->ServerName(), "Alpha@127.0.0.1");
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "end"}));
  client->Deactivate();

  // A chooser picks Beta; connecting to it needs Beta's fingerprint.
  auto chooser = [](const std::vector<std::string>& servers, bool& chosen, std::string& name) {
    for (const auto& s : servers)
      if (s.rfind("Beta@", 0) == 0) name = s, chosen = true;
  };
  auto wrongPin = MakeClient(kPort, false, alpha.server->Fingerprint(), 0, "");
  wrongPin->SetTimeout(kSearchMs);
  wrongPin->onChooseServer = chooser;
  EXPECT_EQ(wrongPin->Activate().Code(), zrecCertificateRefused);
  auto rightPin = MakeClient(kPort, false, beta.server->Fingerprint(), 0, "");
  rightPin->SetTimeout(kSearchMs);
  rightPin->onChooseServer = chooser;
  ASSERT_TRUE(rightPin->Activate().ok());
  EXPECT_EQ(rightPin->ServerName().substr(0, 5), "Beta@");
  rightPin->Deactivate();
}

}  // namespace
