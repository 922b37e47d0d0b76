// What every transport shares: property writers that need the inactive
// state, counters and statistics, settings streams, the command handler's
// plug-in order and notifications, and names as the server's log shows
// them.
#include <gtest/gtest.h>

#include "support/zrRemoteTestKit.h"
#include "zrsdDictStream.h"

using namespace zrtest;

namespace {

TEST(TransportBase, SettingsStreamRoundTripAndVersions) {
  TzrWinsockTransport a;
  (void)a.SetPort(17001);
  a.SetCompressLimit(4096);
  (void)a.SetRespondToBroadcasts(true);
  std::vector<uint8_t> stream;
  a.WriteSettings(stream);
  TzrWinsockTransport b;
  size_t pos = 0;
  ASSERT_TRUE(b.ReadSettings(stream, pos).ok());
  EXPECT_EQ(pos, stream.size());
  EXPECT_EQ(b.Port(), 17001);
  EXPECT_EQ(b.CompressLimit(), 4096u);
  EXPECT_TRUE(b.RespondToBroadcasts());

  // Older forms: pooled version 1 (CompressLimit only), socket version 1 (Port).
  std::vector<uint8_t> old;
  TzrFilerWriter w(old);
  w.WriteInteger(1);
  w.WriteBoolean(false);
  w.WriteInteger(1);
  w.WriteInteger(700);
  w.WriteInteger(1);
  w.WriteInteger(16500);
  TzrWinsockTransport c;
  pos = 0;
  ASSERT_TRUE(c.ReadSettings(old, pos).ok());
  EXPECT_EQ(c.CompressLimit(), 700u);
  EXPECT_EQ(c.Port(), 16500);

  // Any other version of any level: 15498.
  ASSERT_EQ(old.size(), 13u);
  for (size_t versionAt : {1u, 4u, 9u}) {  // the version numbers behind their tags
    std::vector<uint8_t> bad = old;
    ASSERT_EQ(bad[versionAt], 1);
    bad[versionAt] = 9;
    pos = 0;
    EXPECT_EQ(TzrWinsockTransport().ReadSettings(bad, pos).Code(), zrecIncompatibleStream)
        << versionAt;
  }
}

TEST(TransportBase, ActiveTransportRefusesPropertyChanges) {
  TempDir dir;
  TestServer server(dir.path, false);
  ASSERT_TRUE(server.Start().ok());
  EXPECT_EQ(server.transport.SetPort(1).Code(), zrecObjectInUse);
  EXPECT_EQ(server.transport.SetMode(TzrTransportMode::Send).Code(), zrecObjectInUse);
  EXPECT_EQ(server.transport.SetServerName("other").Code(), zrecObjectInUse);
  EXPECT_TRUE(server.transport.SetServerName("testsrv").ok()) << "the same name changes nothing";
  server.transport.Deactivate();
  TzrWinsockTransport nameless;
  const TzrStatus s = nameless.RequireServerName();
  EXPECT_EQ(s.Code(), zrecTransportServerNameNotSet);
  EXPECT_EQ(s.Text(), "A server name must be specified for the transport");
}

TEST(TransportBase, CountersAndStatisticsOfAnExchange) {
  TempDir dir;
  TestServer server(dir.path, false);
  ASSERT_TRUE(server.Start().ok());
  auto client = MakeClient(server.Port(), true, "");
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
  client->ResetStatistics();
  ASSERT_EQ(Ask(*client, sid, 801, {1, 2, 3}).error, 0);
  const TzrTransportCounters c = client->Counters();
  EXPECT_EQ(c.messagesSent, 1u);
  EXPECT_EQ(c.bytesSent, 3u);  // data only
  EXPECT_EQ(c.uncompressedBytesSent, 3u);
  EXPECT_EQ(c.messagesReceived, 1u);
  EXPECT_EQ(c.bytesReceived, 35u);  // with the header
  std::vector<std::pair<std::string, std::string>> stats;
  server.transport.Statistics(stats);
  ASSERT_EQ(stats.size(), 12u);
  EXPECT_EQ(stats[1].first, "Total Sockets");
  EXPECT_EQ(stats[2], (std::pair<std::string, std::string>{"Connected Transports", "1"}));
  EXPECT_EQ(stats[3], (std::pair<std::string, std::string>{"Open Sessions", "1"}));
  EXPECT_EQ(stats[11].first, "Ratio received");
  EXPECT_EQ(stats[11].second, "1.00");
  client->Deactivate();
}

struct Recorder : TzrCommandHandlerPlugin {
  Recorder(std::string n, std::vector<std::string>& log, bool serves, bool throws = false)
      : name(std::move(n)), log(log), serves(serves), throws(throws) {}
  std::string Name() const override { return name; }
  bool HandleMessage(TzrServerMessage&) override {
    log.push_back("message " + name);
    return serves;
  }
  void AddSession(TzrRemoteSession&) override {
    log.push_back("add " + name);
    if (throws) throw std::runtime_error("refused by " + name);
  }
  std::string name;
  std::vector<std::string>& log;
  bool serves, throws;
};

struct NoReply final : TzrServerMessage {
  TzrStatus Reply(int32_t, uint16_t, std::span<const uint8_t>) override { return TzrStatus(); }
};

class Notifier final : public TzrBaseCommandHandler {
 public:
  void Added(TzrRemoteSession& s) {
    NotifyPlugins("AddSession", s, &TzrCommandHandlerPlugin::AddSession);
  }
};

TEST(CommandHandler, PluginsInNameOrderAndFailuresLogged) {
  std::vector<std::string> log, events;
  Recorder c("c", log, true), a("a", log, false, true), b("b", log, true);
  Notifier handler;
  handler.eventLog = [&](const std::string& t) { events.push_back(t); };
  handler.RegisterPlugin(&c);
  handler.RegisterPlugin(&a);
  handler.RegisterPlugin(&b);
  handler.RegisterPlugin(&b);  // once only
  NoReply m;
  EXPECT_TRUE(handler.ProcessMessage(m));
  EXPECT_EQ(log, (std::vector<std::string>{"message a", "message b"}));
  log.clear();
  TzrRemoteSession s;
  handler.Added(s);
  EXPECT_EQ(log, (std::vector<std::string>{"add a", "add b", "add c"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("Exception while sending AddSession notifications to plugins: "),
            std::string::npos);
  EXPECT_NE(events[0].find("refused by a"), std::string::npos);
  TzrLoginRecord login;
  EXPECT_EQ(TzrBaseCommandHandler().AddSession(login, s), zrecCapabilityNotSupported);
  EXPECT_EQ(TzrBaseCommandHandler().RemoveSession(s), 0);
}

// A name any peer gives (Windows-1252) as the log shows it: UTF-8, every
// control character, the backslash and the quote as \xNN of the byte, so
// that no name starts a line of the log, moves a terminal's cursor or
// closes the quotes around it.
TEST(LoggedName, Cp1252AsUtf8WithControlsEscaped) {
  const struct {
    const char* name;
    const char* logged;
  } cases[] = {
      {"VAL01", "VAL01"},
      {"ann\nzandrel-server: x", "ann\\x0Azandrel-server: x"},
      {"a\rb\tc\x7F", "a\\x0Db\\x09c\\x7F"},
      {"\x1B[2J", "\\x1B[2J"},
      {"say \"hi\" \\", "say \\x22hi\\x22 \\x5C"},
      {"jos\xE9 \x80 \x9C", "jos\xC3\xA9 \xE2\x82\xAC \xC5\x93"},  // é, the euro sign, oe
      {"\x81\x8D\x8F\x90\x9D", "\\x81\\x8D\\x8F\\x90\\x9D"},  // undefined in 1252: C1 controls
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(zrLoggedName(c.name), c.logged) << c.logged;
}

}  // namespace
