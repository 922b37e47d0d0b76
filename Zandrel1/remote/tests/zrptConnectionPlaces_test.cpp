// Places of a full server: the connections left beside the logged-in ones
// are all held by connections of the newcomer's own address that have not
// logged in (as when clients of accounts at their share keep retrying from
// the host the owner logs in from). The test's clock decides which of them
// have had their grace, so nothing depends on how fast the machine is.
#include <gtest/gtest.h>

#include <mutex>

#include "support/zrRemoteTestKit.h"

using namespace zrtest;

namespace {

// The transport's event log, kept for the test.
struct PlacesLog {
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

// Logs in as alice on a registered raw connection; the answer's code (-1:
// the connection ended first).
int32_t PlacesLogIn(RawPeer& peer, int32_t clientId) {
  TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
  std::vector<uint8_t> login;
  if (!zrEncipherLogin({"alice", "secret", kTestRequestTimeoutMs, zrClientVersion}, cipher, login).ok())
    return -2;
  TzrTransportHeader h;
  h.clientId = clientId;
  h.packetType = 20;
  h.messageId = zrSessionOpenMessageId;
  peer.Send(h, login);
  const auto r = peer.Next();
  return r ? r->errorCode : -1;
}

// Six connections, four for logged-in clients: a client holding three and
// three connections that registered without logging in fill the server,
// all from 127.0.0.1. A newcomer from there within the grace of the three
// is turned away at once, with a line in the log saying why. Once they have
// had their grace, a newcomer takes the place of the oldest (the log says
// so) and its client logs in. Before the fix it was turned away however
// long they had been held, with no line in the log.
TEST(ConnectionPlaces, FullServerGivesANewcomerThePlaceOfItsOwnAddressesHeldConnection) {
  TempDir dir;
  TestServer server(dir.path, false);
  PlacesLog log;
  server.transport.eventLog = [&log](const std::string& line) { log.Add(line); };
  server.transport.SetMaxConnections(6);
  server.transport.SetConnectionShares(zrConnectionsPerClientMost, 16, 4);
  server.transport.SetPendingGrace(1000);
  server.transport.SetLoginTimeout(0);  // closed only by newcomers here
  ASSERT_TRUE(server.Start().ok());

  std::vector<std::unique_ptr<RawPeer>> in;
  // The logged-in client, with its key: registered and logged in on its
  // first connection, two more attached.
  auto first = std::make_unique<RawPeer>(server.Port());
  TzrTransportHeader reg;
  reg.packetType = 10;
  first->Send(reg, {0, 0, 0, 0});
  std::vector<uint8_t> keyData;
  const auto registered = first->Next(&keyData);
  ASSERT_TRUE(registered && keyData.size() == 4);
  const int32_t id = registered->clientId;
  ASSERT_EQ(PlacesLogIn(*first, id), 0);
  in.push_back(std::move(first));
  for (int k = 0; k < 2; ++k) {
    auto p = std::make_unique<RawPeer>(server.Port());
    TzrTransportHeader a;
    a.clientId = id;
    a.packetType = 12;
    p->Send(a, keyData);
    const auto attached = p->Next();
    ASSERT_TRUE(attached && attached->errorCode == 0) << k;
    in.push_back(std::move(p));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.transport.ConnectionCount() == 3; }))
      << server.transport.ConnectionCount();

  RawPeer held1(server.Port()), held2(server.Port()), held3(server.Port());
  ASSERT_NE(held1.Register(), 0);
  const int32_t held2Client = held2.Register();
  ASSERT_NE(held2Client, 0);
  ASSERT_NE(held3.Register(), 0);
  for (RawPeer* p : {&held1, &held2, &held3}) p->s->SetReceiveTimeout(60000);  // a bound, not a wait

  {  // All within their grace: the newcomer is turned away, and told of.
    RawPeer early(server.Port());
    EXPECT_EQ(early.Register(), 0);
    EXPECT_EQ(log.Count("Connection from 127.0.0.1 refused: every one of the 6 connections is taken"), 1);
  }
  server.clock.Advance(1000);
  RawPeer newcomer(server.Port());
  newcomer.s->SetReceiveTimeout(60000);
  const int32_t newClient = newcomer.Register();
  ASSERT_NE(newClient, 0) << "the newcomer was turned away";
  EXPECT_FALSE(held1.Next()) << "the oldest held connection gives way";
  EXPECT_EQ(log.Count("newcomer from 127.0.0.1 takes the place of this one"), 1);
  EXPECT_EQ(PlacesLogIn(newcomer, newClient), 0);
  // The younger held connections are still served: a packet of an unknown
  // type is answered.
  TzrTransportHeader odd;
  odd.clientId = held2Client;
  odd.packetType = 77;
  held2.Send(odd, {});
  const auto answered = held2.Next();
  EXPECT_TRUE(answered && answered->packetType == 255);
}

}  // namespace
