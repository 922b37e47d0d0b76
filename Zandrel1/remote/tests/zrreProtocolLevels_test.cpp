// What a login agrees: the client version of the login record against the
// server's offer gives the session-open reply's length and the level each
// side then uses: the client's session (ProtocolLevel) and the server's
// replies (a cursor open answered in a combined reply with its first
// records, or plainly).
#include <gtest/gtest.h>

#include "support/zrRemoteEngineKit.h"
#include "zrdbFilterText.h"

namespace protocollevels {

using namespace zrtest;

class ProtocolLevels : public StorageLayer {};

TEST_F(ProtocolLevels, LoginVersionAndOfferGiveTheReplyAndTheLevels) {
  const struct {
    int32_t clientVersion;
    ServerKind server;
    size_t replyLength;    // of the session-open reply's data
    int32_t told;          // the level the reply's second word names (8 bytes)
    int32_t clientLevel;   // the client's session
    bool serverAhead;      // the server sends replies ahead to the session
  } cases[] = {
      // An earlier program, or any peer written from the layouts.
      {10800, ServerKind::Full, 4, 0, 10800, false},
      {10800, ServerKind::NothingNew, 4, 0, 10800, false},
      // This program.
      {10801, ServerKind::Full, 8, 10801, 10801, true},
      {10801, ServerKind::NothingNew, 8, 10800, 10800, false},
      // A later program gets what this server has; an odd lower version
      // gets the plain layouts, its reply as an earlier server's.
      {10802, ServerKind::Full, 8, 10801, 10801, true},
      {10799, ServerKind::Full, 4, 0, 10800, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clientVersion << " against "
                                    << (c.server == ServerKind::Full ? "the full server" : "nothing new"));
    Server server(nullptr, false, c.server);
    // The client's side, through the program's own classes.
    Client client(server.transport.BoundPort(), "", c.clientVersion);
    TzrRemoteEngineSession* s = client.Open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ProtocolLevel(), c.clientLevel);
    EXPECT_EQ(s->TakesAhead(), c.clientLevel >= 10801);
    TzrAbstractDatabase* db = nullptr;
    ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, 1, 0), 0);
    ASSERT_EQ(db->TableBuild(false, "T", *Definition()), 0);
    TzrAbstractCursor* c1 = nullptr;
    ASSERT_EQ(db->CursorOpen(c1, "T", 2, 1, 0, nullptr), 0);
    ASSERT_EQ(c1->RecordInsert(0, Row(1).data()), 0);
    FreeServerObject(c1);

    // The same login by hand: the reply's bytes, then the server's
    // answer to a cursor open of the session.
    RawPeer peer(server.transport.BoundPort());
    TzrTransportHeader h;
    h.clientId = peer.Register();
    ASSERT_NE(h.clientId, 0);
    TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
    std::vector<uint8_t> login, data;
    ASSERT_TRUE(zrEncipherLogin({"alice", "secret", kTestRequestTimeoutMs, c.clientVersion}, cipher, login).ok());
    h.packetType = 20;
    h.messageId = 1;
    peer.Send(h, login);
    const auto opened = peer.Next(&data);
    ASSERT_TRUE(opened && opened->packetType == 21 && opened->errorCode == 0);
    ASSERT_EQ(data.size(), c.replyLength);
    if (c.replyLength == 8) EXPECT_EQ(int32_t(zrLoad32(data.data() + 4)), c.told);
    h.sessionId = int32_t(zrLoad32(data.data()));
    h.packetType = 1;
    TzrPackWriter w;
    w.Name("Name").Name("Prop").Byte(2).Byte(1).Int32(0);
    h.messageId = zrmDatabaseOpen;
    peer.Send(h, w.Data());
    ASSERT_TRUE(peer.Next(&data));
    ASSERT_EQ(data.size(), 4u);
    TzrPackWriter cursor;
    cursor.Int32(int32_t(zrLoad32(data.data()))).Name("T").Byte(2).Byte(1).Int32(0);
    h.messageId = zrmCursorOpen;
    peer.Send(h, cursor.Data());
    const auto answered = peer.Next(&data);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->errorCode, 0);
    EXPECT_EQ(answered->messageId, c.serverAhead ? zrCombinedReplyMessageId : zrmCursorOpen);
  }
}

// Servers of earlier releases left the filter that travels with a search
// switched off, so that their search stood on the first record whatever
// the filter asked for. A session at the plain level (what such a server
// gives, from its 4-byte session-open reply) leaves no search to the
// server: it finds the record the filter names, and none when none
// passes. Against the full server the search goes to the server.
TEST_F(ProtocolLevels, ASearchAtThePlainLevelIsRightAgainstAServerThatIgnoresItsFilter) {
  for (ServerKind kind : {ServerKind::EarlierRelease, ServerKind::Full}) {
    SCOPED_TRACE(kind == ServerKind::Full ? "the full server" : "an earlier release");
    Server server(nullptr, false, kind);
    if (kind == ServerKind::EarlierRelease) server.dispatcher.TEST_SetSearchFilterOff(true);
    Client client(server.transport.BoundPort());
    TzrRemoteEngineSession* s = client.Open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->TakesAhead(), kind == ServerKind::Full);
    TzrAbstractDatabase* db = nullptr;
    ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, 1, 0), 0);
    ASSERT_EQ(db->TableBuild(false, "T", *Definition()), 0);
    TzrAbstractCursor* c = nullptr;
    ASSERT_EQ(db->CursorOpen(c, "T", 2, 1, 0, nullptr), 0);
    for (int32_t id : {3, 1, 5, 2, 4}) ASSERT_EQ(c->RecordInsert(0, Row(id).data()), 0);
    const std::string byId = "ById";
    ASSERT_EQ(c->SwitchToIndex(&byId, 0, false), 0);
    struct Case {
      int32_t id;
      int32_t code;   // of the search
      int32_t found;  // the id the cursor then stands on (0: none)
    };
    // By hand: ids 1..5 are stored; 4 is the fourth by id, 9 is none.
    for (const Case& k : {Case{4, 0, 4}, Case{1, 0, 1}, Case{9, zrecNoCurrentRecord, 0}}) {
      const TzrLocateKey key{{1, ftInteger}, TzrVariant(int64_t(k.id))};
      TzrSimpleExpressionFilter search(zrBuildLocateExpression({&key, 1}, false, false));
      search.SetDictionary(c->GetDictionary());
      (void)search.Activate(nullptr);
      int searches = 0;  // searches sent to the server
      client.transport->TEST_CutAt = [&](TzrBasePooledTransport::RequestStep step, int32_t message) {
        if (step == TzrBasePooledTransport::RequestStep::BeforeSend && message == zrmSetToFilterMatch) ++searches;
        return false;
      };
      EXPECT_EQ(c->SetToFilterMatch(&search), k.code) << "id " << k.id;
      client.transport->TEST_CutAt = nullptr;
      EXPECT_EQ(searches, kind == ServerKind::Full ? 1 : 0) << "id " << k.id;
      std::vector<uint8_t> r = Row(0);
      const int32_t got = c->RecordGet(0, r.data());
      EXPECT_EQ(got == 0 ? IdOf(r) : 0, k.found) << "id " << k.id;
    }
    FreeServerObject(c);
  }
}

// The client's reading of a session-open reply's data: 8 bytes give the
// lower of its own version and the level named; fewer (an earlier server's
// session id alone) give the plain level.
TEST(ProtocolLevelsByHand, SessionOpenReplyReadByTheClient) {
  const struct {
    std::vector<uint8_t> data;
    int32_t own;
    int32_t level;
  } cases[] = {
      {{7, 0, 0, 0}, 10801, 10800},
      {{7, 0, 0, 0, 0x31}, 10801, 10800},
      {{7, 0, 0, 0, 0x31, 0x2A, 0, 0}, 10801, 10801},  // 0x2A31 = 10801
      {{7, 0, 0, 0, 0x30, 0x2A, 0, 0}, 10801, 10800},  // 0x2A30 = 10800
      {{7, 0, 0, 0, 0x32, 0x2A, 0, 0}, 10801, 10801},  // a later server: our own
      {{7, 0, 0, 0, 0x31, 0x2A, 0, 0}, 10800, 10800},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zrSessionOpenLevel(c.data, c.own), c.level) << c.data.size() << " bytes, own " << c.own;
}

}  // namespace protocollevels
