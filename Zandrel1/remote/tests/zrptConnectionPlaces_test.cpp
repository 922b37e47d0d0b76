// Places of connections that have not logged in: on a full server whose
// places beside the logged-in ones are all held by connections of the
// newcomer's own address (as when clients of accounts at their share keep
// retrying from the host the owner logs in from), and the login time-out
// of a connection whose login waited long. The test's clock and a latch
// in the login check decide what happens when, so nothing depends on how
// fast the machine is.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "support/zrRemoteTestKit.h"

using namespace zrtest;

namespace {

// A server of `connections` places, `loggedIn` of them for logged-in
// clients, with a grace of a second by the test's clock and no login
// time-out (its connections are closed only by newcomers); its log kept.
struct PlacesServer {
  TempDir dir;
  EventLog log;  // outlives the server, which logs as it stops
  TestServer server{dir.path, false};
  PlacesServer(int connections, int loggedIn) {
    server.transport.eventLog = [this](const std::string& line) { log.Add(line); };
    server.transport.SetMaxConnections(connections);
    server.transport.SetConnectionShares(zrConnectionsPerClientMost, 16, loggedIn);
    server.transport.SetPendingGrace(1000);
    server.transport.SetLoginTimeout(0);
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

// A client registered and logged in as alice on `in`, and attached on
// `second`.
void LogInOnTwo(RawPeer& in, RawPeer& second) {
  TzrTransportHeader reg;
  reg.packetType = 10;
  in.Send(reg, {0, 0, 0, 0});
  std::vector<uint8_t> keyData;
  const auto registered = in.Next(&keyData);
  ASSERT_TRUE(registered && keyData.size() == 4);
  ASSERT_EQ(PlacesLogIn(in, registered->clientId), 0);
  TzrTransportHeader attach;
  attach.clientId = registered->clientId;
  attach.packetType = 12;
  second.Send(attach, keyData);
  const auto attached = second.Next();
  ASSERT_TRUE(attached && attached->errorCode == 0);
}

// Six connections, four for logged-in clients: a client holding three and
// three connections that registered without logging in fill the server,
// all from 127.0.0.1. A newcomer from there within the grace of the three
// waits for a place, with a line in the log saying why (it was closed at
// once before). Once they have had their grace, it takes the place of the
// oldest (the log says so), is answered and its client logs in; a later
// newcomer takes the next one's place, not the place of the one that
// waited, whose grace counts from its place. Before the first fix a
// newcomer was turned away however long they had been held, with no line
// in the log.
TEST(ConnectionPlaces, FullServerGivesANewcomerThePlaceOfItsOwnAddressesHeldConnection) {
  PlacesServer places(6, 4);
  ASSERT_TRUE(places.server.Start().ok());
  TestServer& server = places.server;
  EventLog& log = places.log;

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
  ASSERT_NE(held2.Register(), 0);
  const int32_t held3Client = held3.Register();
  ASSERT_NE(held3Client, 0);
  for (RawPeer* p : {&held1, &held2, &held3}) p->s->SetReceiveTimeout(60000);  // a bound, not a wait

  // All within their grace: the newcomer waits, its registration unread,
  // and the log says why.
  RawPeer early(server.Port());
  early.s->SetReceiveTimeout(60000);
  TzrTransportHeader reg2;
  reg2.packetType = 10;
  early.Send(reg2, {0, 0, 0, 0});
  ASSERT_TRUE(WaitUntil([&] { return server.transport.WaitingConnectionCount() == 1; }));
  EXPECT_EQ(log.Count("Connection from 127.0.0.1 waits for a place: every one of the 6 connections is "
                      "taken"),
            1);
  EXPECT_EQ(log.Count("refused"), 0);
  server.clock.Advance(1000);
  // The listen thread looks again several times a second: the oldest held
  // connection gives way to the one waiting.
  const auto registered2 = early.Next();
  ASSERT_TRUE(registered2) << "the waiting newcomer was turned away";
  EXPECT_FALSE(held1.Next()) << "the oldest held connection gives way";
  EXPECT_EQ(log.Count("newcomer from 127.0.0.1 takes the place of this one"), 1);
  EXPECT_EQ(log.Count("given a place after waiting"), 1);
  EXPECT_EQ(server.transport.WaitingConnectionCount(), 0);
  EXPECT_EQ(PlacesLogIn(early, registered2->clientId), 0);
  // A later newcomer takes the place of the next held connection, which has
  // had its grace too.
  RawPeer newcomer(server.Port());
  newcomer.s->SetReceiveTimeout(60000);
  const int32_t newClient = newcomer.Register();
  ASSERT_NE(newClient, 0) << "the newcomer was turned away";
  EXPECT_FALSE(held2.Next()) << "the next held connection gives way";
  EXPECT_EQ(log.Count("newcomer from 127.0.0.1 takes the place of this one"), 2);
  // The youngest held connection is still served: a packet of an unknown
  // type is answered.
  TzrTransportHeader odd;
  odd.clientId = held3Client;
  odd.packetType = 77;
  held3.Send(odd, {});
  const auto answered = held3.Next();
  EXPECT_TRUE(answered && answered->packetType == 255);
}

// A plain TCP connection from a chosen loopback address that sends
// nothing: all a connection waiting for a place needs.
struct SilentPeer {
  int fd = -1;
  SilentPeer(const char* from, uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  ~SilentPeer() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // True once the server has reset or closed the connection (waits for it).
  bool Dropped() {
    timeval tv{60, 0};  // a bound, not a wait
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    return recv(fd, &byte, 1, 0) <= 0;
  }
};

// Four connections: a client logged in on the two that logged-in clients
// may hold, a second client of the same account refused for lack of room
// (15502) on its connection, and a connection held from the same address,
// all within their grace. A newcomer from there takes the place of the
// refused one at once: a client sending that login again and again would
// otherwise keep the place for good (its grace started afresh with every
// answer) while the owner's new connection waited behind it.
TEST(ConnectionPlaces, LoginRefusedForLackOfRoomGivesItsPlaceToANewcomer) {
  PlacesServer places(4, 2);
  ASSERT_TRUE(places.server.Start().ok());
  TestServer& server = places.server;
  RawPeer in(server.Port()), second(server.Port());
  LogInOnTwo(in, second);
  if (HasFatalFailure()) return;
  RawPeer refused(server.Port());
  const int32_t refusedClient = refused.Register();
  ASSERT_NE(refusedClient, 0);
  ASSERT_EQ(PlacesLogIn(refused, refusedClient), zrecObjectInUse);
  SilentPeer held("127.0.0.1", server.Port());
  ASSERT_TRUE(WaitUntil([&] { return server.transport.ConnectionCount() == 4; }))
      << server.transport.ConnectionCount();

  RawPeer newcomer(server.Port());
  newcomer.s->SetReceiveTimeout(60000);  // a bound, not a wait
  const int32_t newClient = newcomer.Register();
  ASSERT_NE(newClient, 0) << "the newcomer was not placed";
  refused.s->SetReceiveTimeout(60000);
  EXPECT_FALSE(refused.Next()) << "the refused client's connection gives way";
  EXPECT_EQ(places.log.Count("newcomer from 127.0.0.1 takes the place of this one"), 1);
  pollfd p{held.fd, POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the held connection within its grace was closed";
  server.transport.Deactivate();
}

// A server of four connections filled by three held connections that
// registered and one client logged in, all from 127.0.0.1 and within their
// grace, so newcomers wait. They are placed first come first served as
// places free, and one whose peer goes leaves the list.
TEST(ConnectionPlaces, NewcomersWaitAndArePlacedFirstComeFirstServed) {
  PlacesServer places(4, 2);
  ASSERT_TRUE(places.server.Start().ok());
  TestServer& server = places.server;
  EventLog& log = places.log;
  auto held = std::make_unique<RawPeer>(server.Port());
  const int32_t heldClient = held->Register();
  ASSERT_NE(heldClient, 0);
  ASSERT_EQ(PlacesLogIn(*held, heldClient), 0);
  std::vector<std::unique_ptr<RawPeer>> pending;
  for (int k = 0; k < 3; ++k) {
    pending.push_back(std::make_unique<RawPeer>(server.Port()));
    ASSERT_NE(pending.back()->Register(), 0) << k;
  }

  // Three newcomers wait, in their order.
  std::vector<std::unique_ptr<RawPeer>> waiting;
  for (int k = 0; k < 3; ++k) {
    waiting.push_back(std::make_unique<RawPeer>(server.Port()));
    waiting.back()->s->SetReceiveTimeout(60000);
    TzrTransportHeader reg;
    reg.packetType = 10;
    waiting.back()->Send(reg, {0, 0, 0, 0});
    ASSERT_TRUE(WaitUntil([&] { return server.transport.WaitingConnectionCount() == k + 1; })) << k;
  }
  // A place frees: the first waiting gets it and is answered.
  held.reset();
  ASSERT_TRUE(waiting[0]->Next()) << "the first waiting connection was not placed";
  EXPECT_EQ(server.transport.WaitingConnectionCount(), 2);
  // The second's peer goes: it leaves the list, and the third is still
  // there when the next place frees and is then placed.
  waiting[1].reset();
  ASSERT_TRUE(WaitUntil([&] { return server.transport.WaitingConnectionCount() == 1; }));
  EXPECT_EQ(log.Count("Connection from 127.0.0.1 closed: its peer went while it waited for a place"), 1);
  pending[0].reset();
  ASSERT_TRUE(waiting[2]->Next()) << "the third waiting connection was not placed";
  EXPECT_EQ(server.transport.WaitingConnectionCount(), 0);
  EXPECT_EQ(log.Count("given a place after waiting"), 2);

  server.transport.Deactivate();
}

// A login sent in time whose check outlasts the login time-out is refused:
// its connection and client then have the whole time-out again for the
// next login, which logs in. Before the fix both counted from the accept
// and the registration, so the refusal's answer was followed at once by
// the connection's close (the owner's corrected password then found her
// connection gone).
TEST(ConnectionPlaces, LoginTimeOutCountsFromTheLastLoginsAnswer) {
  LatchedCheck handler;  // "slow" held, then refused
  ManualClock clock;
  TzrWinsockTransport server;
  (void)server.SetMode(TzrTransportMode::Listen);
  (void)server.SetServerName("testsrv");
  (void)server.SetPort(0);
  server.SetListenAddress("127.0.0.1");
  (void)server.SetCommandHandler(&handler);
  server.SetWatchdogInterval(0);  // run by the test
  server.SetLoginFailureDelay(0);
  server.SetClock(clock.Fn());
  server.SetLoginTimeout(1000);
  ASSERT_TRUE(server.Activate().ok());

  RawPeer peer(server.BoundPort());
  peer.s->SetReceiveTimeout(60000);  // a bound, not a wait
  const int32_t id = peer.Register();
  ASSERT_NE(id, 0);
  TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
  auto sendLogin = [&](const char* user, const char* password) {
    std::vector<uint8_t> login;
    ASSERT_TRUE(zrEncipherLogin({user, password, kTestRequestTimeoutMs, zrClientVersion}, cipher, login).ok());
    TzrTransportHeader h;
    h.clientId = id;
    h.packetType = 20;
    h.messageId = zrSessionOpenMessageId;
    peer.Send(h, login);
  };
  sendLogin("slow", "any");
  handler.AwaitChecking();
  clock.Advance(5000);  // five time-outs while it is checked
  server.RunWatchdogOnce();
  handler.Release();
  const auto refused = peer.Next();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->errorCode, zrecUnknownUserOrPassword);
  // Its answer read, the connection awaits a login afresh: neither the
  // watchdog nor the listen thread's expiry (it looks several times a
  // second) closes it within the time-out.
  server.RunWatchdogOnce();
  EXPECT_EQ(server.RemoteClientCount(), 1);
  sendLogin("alice", "secret");
  const auto admitted = peer.Next();
  ASSERT_TRUE(admitted) << "the connection was closed";
  EXPECT_EQ(admitted->errorCode, 0);
  server.Deactivate();
}

// Four connections: a client logged in on two, one connection held from
// 127.0.0.1 and one from 127.0.0.2, all within their grace, so no newcomer
// finds a place. The list of those waiting holds as many as the server
// has connections: past that a newcomer from 127.0.0.2 takes the place in
// the list of the newest from 127.0.0.1, which holds most of them, and one
// from 127.0.0.1 is turned away, each with a line in the log.
TEST(ConnectionPlaces, WaitingListIsBoundedAndSharedAmongAddresses) {
  PlacesServer places(4, 2);
  ASSERT_TRUE(places.server.Start().ok());
  TestServer& server = places.server;
  EventLog& log = places.log;
  RawPeer in(server.Port()), second(server.Port());
  LogInOnTwo(in, second);
  if (HasFatalFailure()) return;
  SilentPeer heldHere("127.0.0.1", server.Port()), heldThere("127.0.0.2", server.Port());
  ASSERT_TRUE(WaitUntil([&] { return server.transport.ConnectionCount() == 4; }))
      << server.transport.ConnectionCount();

  std::vector<std::unique_ptr<SilentPeer>> waiting;
  for (int k = 0; k < 4; ++k) {
    waiting.push_back(std::make_unique<SilentPeer>("127.0.0.1", server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return server.transport.WaitingConnectionCount() == k + 1; })) << k;
  }
  SilentPeer other("127.0.0.2", server.Port());
  EXPECT_TRUE(waiting[3]->Dropped()) << "the newest from 127.0.0.1 gives way";
  EXPECT_EQ(log.Count("Connection from 127.0.0.1 closed: 4 connections wait for a place, and a newcomer "
                      "from 127.0.0.2 takes the place of this one in the list"),
            1);
  SilentPeer fifth("127.0.0.1", server.Port());
  EXPECT_TRUE(fifth.Dropped());
  EXPECT_EQ(log.Count("Connection from 127.0.0.1 refused: every one of the 4 connections is taken and 4 "
                      "connections wait for a place"),
            1);
  for (int k = 0; k < 3; ++k) {
    pollfd p{waiting[k]->fd, POLLIN | POLLRDHUP, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "an older waiting connection was closed: " << k;
  }
  EXPECT_EQ(server.transport.WaitingConnectionCount(), 4);
  EXPECT_EQ(server.transport.ConnectionCount(), 4);
  server.transport.Deactivate();
}

}  // namespace
