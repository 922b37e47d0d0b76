// Shared pieces of the remote engine tests: a server whose requests the
// dispatcher runs on an in-process engine (alias "Prop" in a private
// folder), clients with a remote engine, and a small table definition.
#pragma once

#include <cstring>
#include <functional>

#include "zr1xFileHeader.h"
#include "zrllByteOrder.h"
#include "zrRemoteTestKit.h"
#include "zrreRemoteServerEngine.h"
#include "zrsrSubEngine.h"
#include "zrsvRequestDispatcher.h"
#include "zrsvServerAccounts.h"

namespace zrtest {

inline std::unique_ptr<TzrDataDictionary> Definition() {
  auto d = std::make_unique<TzrDataDictionary>();
  d->AddField("Id", "", zrtInt32, 0, 0, false);
  d->AddField("Name", "", zrtShortString, 24, 0, false);
  d->AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
  return d;
}

// A record of Definition() with the id set.
inline std::vector<uint8_t> Row(int32_t id) {
  auto d = Definition();
  std::vector<uint8_t> r(static_cast<size_t>(d->GetRecordLength()));
  d->InitRecord(r.data());
  d->SetRecordField(0, r.data(), &id);
  return r;
}

inline int32_t IdOf(const std::vector<uint8_t>& record) {
  int32_t id = 0;
  std::memcpy(&id, record.data(), 4);
  return id;
}

// A record batch stream (no BLOBs, no bookmarks) of row(0) .. row(n - 1),
// as RecordInsertBatch takes it.
inline std::vector<uint8_t> BatchOfRows(int n, const std::function<std::vector<uint8_t>(int)>& row) {
  std::vector<uint8_t> s(8, 0);
  for (int k = 0; k < n; ++k) {
    const std::vector<uint8_t> r = row(k);
    const size_t at = s.size();
    s.resize(at + 4);
    zrStore32(s.data() + at, uint32_t(r.size()));
    s.insert(s.end(), r.begin(), r.end());
  }
  zrStore32(s.data() + 4, uint32_t(n));
  return s;
}

// What a test server offers its sessions.
enum class ServerKind {
  Full,        // the extensions, to a client asking for them (the default)
  NothingNew,  // the plain layouts only (protocol = 10800)
  // A server of an earlier release of ours: replies sent ahead to every
  // session whatever its login asked, and none of it said in the
  // session-open reply (so the client takes the plain level, as from the
  // 4 bytes such a server sends).
  EarlierRelease,
};

// Serves every request at the level that sends replies ahead, for every
// session (ServerKind::EarlierRelease); offered before the dispatcher
// itself, which then serves nothing but the session notifications.
class TzrEarlierReleasePlugin final : public TzrCommandHandlerPlugin {
 public:
  explicit TzrEarlierReleasePlugin(TzrRequestDispatcher& dispatcher) : m_dispatcher(dispatcher) {}
  std::string Name() const override { return "earlier"; }  // before "engine"
  bool HandleMessage(TzrServerMessage& m) override {
    if (!zrFindMessageLayout(m.header.messageId) || !m.session || !m.session->hostHandle) return false;
    std::vector<uint8_t> reply;
    int32_t replyId = m.header.messageId;
    const int32_t code =
        m_dispatcher.Dispatch(m.session->id, *static_cast<TzrAbstractSession*>(m.session->hostHandle),
                              m.header.messageId, m.data, reply, m.IsRequest() ? &replyId : nullptr,
                              zrClientVersionAhead);
    if (m.IsRequest()) (void)m.Reply(replyId, uint16_t(code), reply);
    return true;
  }

 private:
  TzrRequestDispatcher& m_dispatcher;
};

// A server: accounts, the engine host with alias "Prop", the command handler
// with the dispatcher, and a plain listening transport.
struct Server {
  TempDir dir;
  TzrAccountsFile accounts;
  TzrEngineSessionHost host{&accounts};
  TzrServerCommandHandler handler{&host};
  TzrRequestDispatcher dispatcher;
  TzrEarlierReleasePlugin earlier{dispatcher};
  ManualClock clock;
  TzrWinsockTransport transport;
  std::shared_ptr<TzrTlsIdentity> identity;  // none = plain

  // sql: the SQL engine of the server's engine (none = without SQL).
  // tls: with a certificate made in dir (clients pin Fingerprint()).
  // kind: what its sessions are offered.
  explicit Server(TzrBaseSqlEngine* sql = nullptr, bool tls = false, ServerKind kind = ServerKind::Full) {
    accounts.TEST_UseFastHashing();
    EXPECT_TRUE(accounts.Add("alice", "secret").ok());
    if (sql) host.Engine().SetSqlEngine(sql);
    EXPECT_TRUE(host.Start("srv", {{"Prop", dir.path.string()}}).ok());
    handler.RegisterPlugin(&dispatcher);
    if (kind == ServerKind::EarlierRelease) handler.RegisterPlugin(&earlier);
    (void)transport.SetMode(TzrTransportMode::Listen);
    (void)transport.SetServerName("srv");
    (void)transport.SetPort(0);
    transport.SetListenAddress("127.0.0.1");
    (void)transport.SetCommandHandler(&handler);
    transport.SetWatchdogInterval(0);
    transport.SetLoginFailureDelay(0);
    transport.SetClock(clock.Fn());
    transport.SetProtocolOffer(kind == ServerKind::Full ? zrClientVersionAhead : zrClientVersion);
    if (tls) {
      EXPECT_TRUE(
          TzrTlsIdentity::LoadOrCreate((dir.path / "server.pem").string(), "srv", identity).ok());
      transport.SetIdentity(identity);
    }
    EXPECT_TRUE(transport.Activate().ok());
  }
  ~Server() {
    transport.Deactivate();
    host.Stop();
  }
};

// A client: its transport and the remote engine over it.
struct Client {
  std::unique_ptr<TzrWinsockTransport> transport;
  TzrRemoteServerEngine engine;
  // pin: the server's fingerprint for TLS, empty for plain. version: the
  // client version of its logins (zrClientVersion: the plain layouts).
  explicit Client(uint16_t port, const std::string& pin = "", int32_t version = zrClientVersionAhead) {
    transport = MakeClient(port, /*plain=*/pin.empty(), pin, /*heartbeatMs=*/0);
    transport->SetClientVersion(version);
    EXPECT_TRUE(transport->Activate().ok());
    engine.SetTransport(transport.get());
    engine.Activate();
  }
  ~Client() {
    engine.Deactivate();
    transport->Deactivate();
  }
  TzrRemoteEngineSession* Open() {
    TzrAbstractSession* s = nullptr;
    EXPECT_EQ(engine.SessionOpen(s, "alice", "secret", kTestRequestTimeoutMs), 0);
    return static_cast<TzrRemoteEngineSession*>(s);
  }
};

class StorageLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
  }
  void TearDown() override {
    DoneSubEngines();
    DoneBlockLayer();
  }
};

}  // namespace zrtest
