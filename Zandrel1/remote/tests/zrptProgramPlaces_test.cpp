// The logged-in places of a server taken by programs: each program logs in
// on one connection and attaches its heartbeat's just after, so it is
// weighed as those two from its login on. On a server whose every account
// holds one program a further login is refused at once (15502) and nobody
// working is pushed out; an account holding more than one program's share
// still gives way; a client without a heartbeat still logs in. And the
// client's side: an attach the server refuses for lack of room leaves the
// transport alive, its heartbeat going on a connection it keeps.
//
// The clients speak by hand on raw connections, so the order of every
// login and attach is the test's; the server's clock is the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "support/zrRemoteTestKit.h"

using namespace zrtest;

namespace {

// Admits every account whose password is "pw"; requests are echoed.
class AnyAccountHandler final : public TzrBaseCommandHandler {
 public:
  AnyAccountHandler() { RegisterPlugin(&echo); }
  int32_t AddSession(const TzrLoginRecord& login, TzrRemoteSession& s) override {
    if (login.password != "pw") return zrecUnknownUserOrPassword;
    NotifyPlugins("AddSession", s, &TzrCommandHandlerPlugin::AddSession);
    return 0;
  }
  EchoPlugin echo;
};

// A server as "connections = 12" in server.ini makes it: 12 connections,
// 8 of them for logged-in clients, four programs' worth.
struct ProgramsServer {
  TempDir dir;
  EventLog log;  // outlives the server, which logs as it stops
  AnyAccountHandler handler;
  TestServer server{dir.path, false};
  ProgramsServer() {
    server.transport.eventLog = [this](const std::string& line) { log.Add(line); };
    (void)server.transport.SetCommandHandler(&handler);
    server.transport.SetMaxConnections(12);
    server.transport.SetConnectionShares(zrConnectionsPerClientMost, 16, 8);
    server.transport.SetLoginTimeout(0);
    EXPECT_TRUE(server.Start().ok());
  }
  uint16_t Port() const { return server.Port(); }
  // Connections the server holds open.
  int Connections() const { return server.transport.ConnectionCount(); }
};

// A client speaking by hand as the program does: it registers announcing
// its heartbeat (heartbeatMs; 0: none, as a client of the plain protocol
// without one), logs in on that connection, and attaches its heartbeat's
// connection after that.
struct HandProgram {
  uint16_t port;
  std::unique_ptr<RawPeer> first;
  std::vector<std::unique_ptr<RawPeer>> attached;
  int32_t clientId = 0, session = 0;
  std::vector<uint8_t> key;

  explicit HandProgram(uint16_t p) : port(p) {}
  // A connection whose reads are bounded (an upper bound, not a wait).
  std::unique_ptr<RawPeer> Connect() const {
    auto p = std::make_unique<RawPeer>(port);
    p->s->SetReceiveTimeout(60000);
    return p;
  }
  // Registers (once) and logs in as `user`; the answer's code (-1: the
  // connection ended first).
  int32_t LogIn(const std::string& user, uint32_t heartbeatMs = 10000) {
    if (!first) {
      first = Connect();
      TzrTransportHeader reg;
      reg.packetType = 10;
      std::vector<uint8_t> announced(4);
      zrStore32(announced.data(), heartbeatMs);
      first->Send(reg, announced);
      const auto registered = first->Next(&key);
      if (!registered || key.size() != 4) return -1;
      clientId = registered->clientId;
    }
    TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
    std::vector<uint8_t> login;
    if (!zrEncipherLogin({user, "pw", kTestRequestTimeoutMs, zrClientVersion}, cipher, login).ok())
      return -2;
    TzrTransportHeader h;
    h.clientId = clientId;
    h.packetType = 20;
    h.messageId = zrSessionOpenMessageId;
    first->Send(h, login);
    std::vector<uint8_t> sid;
    const auto r = first->Next(&sid);
    if (!r) return -1;
    if (r->errorCode == 0 && sid.size() >= 4) session = int32_t(zrLoad32(sid.data()));
    return r->errorCode;
  }
  // One more connection attached (the heartbeat's, the first time); the
  // answer's code (-1: none came).
  int32_t Attach() {
    auto p = Connect();
    TzrTransportHeader a;
    a.clientId = clientId;
    a.packetType = 12;
    p->Send(a, key);
    const auto r = p->Next();
    if (!r) return -1;
    if (r->errorCode == 0) attached.push_back(std::move(p));
    return r->errorCode;
  }
  // A request on every connection it holds is answered: the server keeps
  // them all.
  bool Served() {
    std::vector<RawPeer*> all{first.get()};
    for (auto& p : attached) all.push_back(p.get());
    for (RawPeer* p : all) {
      TzrTransportHeader h;
      h.clientId = clientId;
      h.sessionId = session;
      h.packetType = 1;
      h.messageId = 7;
      p->Send(h, {1, 2, 3});
      const auto r = p->Next();
      if (!r || r->packetType != 2 || r->errorCode != 0) return false;
    }
    return true;
  }
  // Whether the server closed every connection it holds (each read then
  // meets the end: the server closed them before it answered the login
  // that pushed them out).
  bool AllClosed() {
    std::vector<RawPeer*> all{first.get()};
    for (auto& p : attached) all.push_back(p.get());
    for (RawPeer* p : all)
      if (p->Next()) return false;
    return true;
  }
  // The program ends: its connections close.
  void Leave() {
    first.reset();
    attached.clear();
  }
};

// Four programs of four accounts hold the 8 logged-in places (the fourth
// logged in, its heartbeat not attached yet: its place is kept for it).
// A fifth account's program is refused at once with 15502, saying why, and
// nobody is pushed out; the fourth's heartbeat then attaches. One program
// leaves, and the refused one, sending its login again, gets in with its
// heartbeat. Before the fix the fifth login closed the newest connection
// of an account holding two (its program then lost), and its own
// heartbeat attach was refused.
TEST(ProgramPlaces, FullServerRefusesANewProgramAndClosesNobody) {
  ProgramsServer s;
  std::vector<std::unique_ptr<HandProgram>> in;
  for (int k = 1; k <= 4; ++k) {
    in.push_back(std::make_unique<HandProgram>(s.Port()));
    ASSERT_EQ(in.back()->LogIn("v" + std::to_string(k)), 0) << k;
    if (k < 4) ASSERT_EQ(in.back()->Attach(), 0) << k;
  }
  HandProgram fifth(s.Port());
  EXPECT_EQ(fifth.LogIn("v5"), zrecObjectInUse);
  EXPECT_EQ(s.log.Count("Login of \"v5\" on client"), 1);
  EXPECT_EQ(s.log.Count("no account holds more than this one would (2)"), 1);
  EXPECT_EQ(in.back()->Attach(), 0) << "the place of the fourth's heartbeat was kept";
  for (auto& p : in) EXPECT_TRUE(p->Served()) << "a program already in lost a connection";
  EXPECT_EQ(s.log.Count("closed"), 0);

  in.front()->Leave();
  ASSERT_TRUE(
      WaitUntil([&] { return s.Connections() == 7; }));  // three programs and the refused one
  EXPECT_EQ(fifth.LogIn("v5"), 0);
  EXPECT_EQ(fifth.Attach(), 0);
  EXPECT_TRUE(fifth.Served());
  for (size_t k = 1; k < in.size(); ++k) EXPECT_TRUE(in[k]->Served()) << k;
  EXPECT_EQ(s.log.Count("closed"), 0);
}

// An account holding more than one program's share still gives way to
// another account's program: when it runs two programs, the newest of
// them goes, both its connections (a connection alone would leave its
// place kept); when one of its programs holds a third connection, that
// one alone goes. The newcomer's heartbeat then attaches, and the others
// keep working.
TEST(ProgramPlaces, AccountHoldingMoreThanItsShareIsStillPushedOut) {
  struct Case {
    const char* name;
    int richPrograms;  // of account v1
    int spare;         // connections its first program attaches beyond its heartbeat's
    int othersIn;      // programs of v2, v3... beside
    int closed;        // connections pushed out, each a line in the log
  };
  const Case cases[] = {
      {"two programs of one account", 2, 0, 2, 2},
      {"a program with a third connection", 1, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramsServer s;
    std::vector<std::unique_ptr<HandProgram>> rich, others;
    for (int k = 0; k < c.richPrograms; ++k) {
      rich.push_back(std::make_unique<HandProgram>(s.Port()));
      ASSERT_EQ(rich.back()->LogIn("v1"), 0);
      ASSERT_EQ(rich.back()->Attach(), 0);
    }
    for (int k = 0; k < c.spare; ++k) ASSERT_EQ(rich.front()->Attach(), 0);
    for (int k = 0; k < c.othersIn; ++k) {
      others.push_back(std::make_unique<HandProgram>(s.Port()));
      ASSERT_EQ(others.back()->LogIn("v" + std::to_string(2 + k)), 0);
      ASSERT_EQ(others.back()->Attach(), 0);
    }
    HandProgram newcomer(s.Port());
    EXPECT_EQ(newcomer.LogIn("v9"), 0);
    EXPECT_EQ(s.log.Count("holds most of the logged-in connections"), c.closed);
    if (c.spare == 0) {
      EXPECT_TRUE(rich.back()->AllClosed()) << "the newest program of v1 gives way whole";
      rich.pop_back();
    } else {
      ASSERT_FALSE(rich.front()->attached.back()->Next()) << "its third connection gives way";
      rich.front()->attached.pop_back();
    }
    EXPECT_EQ(newcomer.Attach(), 0);
    EXPECT_TRUE(newcomer.Served());
    for (auto& p : rich) EXPECT_TRUE(p->Served());
    for (auto& p : others) EXPECT_TRUE(p->Served());
  }
}

// A client without a heartbeat (heartbeat 0, as a client of the plain
// protocol may announce) logs in with its one connection and weighs that
// one; on a server whose accounts hold a program each it is refused like a
// program, not let in by pushing one of them out.
TEST(ProgramPlaces, ClientWithoutAHeartbeatWeighsItsConnectionsAndPushesNobody) {
  ProgramsServer s;
  std::vector<std::unique_ptr<HandProgram>> in;
  for (int k = 1; k <= 3; ++k) {
    in.push_back(std::make_unique<HandProgram>(s.Port()));
    ASSERT_EQ(in.back()->LogIn("v" + std::to_string(k)), 0);
    ASSERT_EQ(in.back()->Attach(), 0);
  }
  HandProgram plain1(s.Port()), plain2(s.Port()), plain3(s.Port());
  EXPECT_EQ(plain1.LogIn("p1", 0), 0);  // 7 of 8
  EXPECT_EQ(plain2.LogIn("p2", 0), 0);  // 8 of 8
  EXPECT_EQ(plain3.LogIn("p3", 0), zrecObjectInUse);
  HandProgram program(s.Port());
  EXPECT_EQ(program.LogIn("v4"), zrecObjectInUse);
  EXPECT_EQ(s.log.Count("closed"), 0);
  for (auto& p : in) EXPECT_TRUE(p->Served());
  EXPECT_TRUE(plain1.Served());
  EXPECT_TRUE(plain2.Served());
}

// The client's side, against a server that lets a client hold one
// connection only (as a server without room for the heartbeat's attach,
// such as one of an earlier release that counted it as a newcomer's): the
// program's one connection is kept for its session (a close posted ahead
// of its next request) when its heartbeat needs a connection; the attach is
// refused, and the heartbeat goes on the kept connection, taking the
// close with it. The transport lives on and the session's next request is
// answered. Before the fix the refused attach made the transport dead: no
// heartbeat went out again (the server dropped the program as silent) and
// every request failed as a lost connection.
TEST(ProgramPlaces, HeartbeatRefusedItsAttachGoesOnTheKeptConnection) {
  TempDir dir;
  TestServer server(dir.path, false);
  server.transport.SetConnectionShares(1, 16, 8);
  ASSERT_TRUE(server.Start().ok());
  auto client = MakeClient(server.Port(), true, "");  // no heartbeat thread: the test sends it
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
  ASSERT_EQ(Ask(*client, sid, 5, {1, 2}).error, 0);
  ASSERT_EQ(client->ClientConnections(), 1);

  // A post the test's server leaves unanswered (999), as a close.
  ASSERT_TRUE(client->PostBeforeNext(sid, std::vector<uint8_t>{9}, 999));
  const uint64_t receivedBefore = server.transport.Counters().messagesReceived;
  client->SendHeartbeat();
  EXPECT_TRUE(client->RefusedForRoom());
  EXPECT_FALSE(client->Dead());
  EXPECT_FALSE(client->TEST_HoldsPostsOf(sid)) << "the close went out with the heartbeat";
  // The refused attach, then the close and the heartbeat reached the
  // server.
  EXPECT_TRUE(WaitUntil(
      [&] { return server.transport.Counters().messagesReceived == receivedBefore + 3; }));
  const Reply r = Ask(*client, sid, 5, {3, 4});
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{4, 3}));
  EXPECT_EQ(client->ClientConnections(), 1);
  // Idle now: the next heartbeat goes on it.
  client->SendHeartbeat();
  EXPECT_FALSE(client->Dead());
  EXPECT_TRUE(WaitUntil(
      [&] { return server.transport.Counters().messagesReceived == receivedBefore + 5; }));
  client->Deactivate();
}

}  // namespace
