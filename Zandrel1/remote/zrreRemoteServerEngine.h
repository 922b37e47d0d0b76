// zrreRemoteServerEngine: the engine interface carried to a database server
// on another machine.
//
// Every session, database, cursor, statement and task handed out is a thin
// proxy: an operation packs its arguments (zrreProtocol.h), sends them as
// one request through the engine's transport, checks and unpacks the reply
// and answers its error code. A few things happen on the client: each cursor
// keeps its own copy of the table definition, evaluates filters that cannot
// travel (callback filters) and runs its reading, counting and deleting
// loops itself while such a filter is active.
//
// Replies are checked like requests on the server: a reply whose length
// differs from the exact length of its layout, a definition that does not
// load, a list that runs past its data gives 15522 and drops the pooled
// connections (a peer that sends such bytes is not to be trusted further).
//
// Request matching (TzrRemoteEngineSession::Request):
//   0. a request sent ahead in a flight (SendAhead) whose bytes, message id
//      and requester are this request's, the first one kept, gives its
//      reply (queued in place of whatever was queued, and taken in 1);
//   1. entries already queued (a combined reply answered ahead) are taken
//      until one has this request's message id and requester; entries met
//      before it are dropped; found: nothing is sent;
//   2. otherwise the request is sent, after the posts that bring cursors
//      holding records sent ahead level (TzrRemoteCursor::Held) and close
//      what requests sent ahead and not taken made (they are dropped); the
//      transport delivers the reply (or 11276) into the queue before it
//      returns; the next entry is taken;
//   3. no entry: 10756; an entry of another message id: 15522 (dropped).
//
// Thread safety: one session is used by one thread at a time (its reply
// queue has no lock); several sessions on several threads may share the
// engine and its transport (each request takes its own connection).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zrllDataMessageQueue.h"
#include "zrptBasePooledTransport.h"
#include "zrreProtocol.h"
#include "zrsdFilter.h"
#include "zrsdServerEngine.h"

ZR_DECLARE_EXCEPTION(EzrRemoteServerEngineException, EzrBaseException);

class TzrRemoteEngineSession;
class TzrRemoteDatabase;
class TzrRemoteCursor;

// How a request leaves the client: the pooled transport's Request (tests put
// a hand-driven peer in its place).
using TzrRemoteSender =
    std::function<void(int32_t serverSessionId, void* cookie, const TzrReplyCallback& callback,
                       std::span<const uint8_t> data, int32_t timeoutMs, int32_t messageId)>;

class TzrRemoteServerEngine final : public TzrBaseServerEngine {
 public:
  TzrRemoteServerEngine();
  ~TzrRemoteServerEngine() override;

  const char* ClassName() const override { return "TzrRemoteServerEngine"; }
  [[noreturn]] void RaiseEngineException(int32_t code) const override {
    throw EzrRemoteServerEngineException(code);
  }
  // Opens a server session through the transport (the client version is not
  // used: the login record carries the transport's, TzrBasePooledTransport::
  // SetClientVersion). The session keeps the protocol level the login
  // agreed (TzrRemoteEngineSession::ProtocolLevel).
  int32_t SessionOpenEx(TzrAbstractSession*& session, const std::string& userName,
                        const std::string& password, uint32_t timeout,
                        int32_t clientVersion) override;

  // Requires the inactive state.
  void SetTransport(TzrBasePooledTransport* transport);  // not owned
  TzrBasePooledTransport* Transport() const { return m_transport; }
  void SetCacheAliases(bool on);
  bool CacheAliases() const { return m_cacheAliases; }
  void InvalidateAliasCaches();

  // The milliseconds clock of filter deadlines (tests move it by hand).
  void SetClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }
  uint64_t Now() const;

  // --- For tests: a hand-driven peer in place of the transport ---
  void TEST_SetSender(TzrRemoteSender sender) { m_sender = std::move(sender); }
  // A session with the given server id and protocol level, without a login
  // exchange.
  TzrRemoteEngineSession* TEST_OpenSession(int32_t serverSessionId, uint32_t timeout,
                                           int32_t protocolLevel = zrClientVersionAhead);

  // Sends through the test sender, else the transport.
  void Send(int32_t serverSessionId, void* cookie, const TzrReplyCallback& callback,
            std::span<const uint8_t> data, int32_t timeoutMs, int32_t messageId);
  // Sends a request and puts its reply into queue under requester: the
  // transport's reply bytes are handed over (a batch of records is not
  // copied again); a test sender's go through its callback.
  void SendToQueue(TzrDataMessageQueue& queue, void* requester, int32_t serverSessionId,
                   std::span<const uint8_t> data, int32_t timeoutMs, int32_t messageId);
  // A close (of a cursor, statement or database) that the server has made
  // when this returns, so that what the object held (a table open, record
  // locks) is free for another client's next request, whatever the
  // transport's connections are doing (TzrBasePooledTransport::RequestClose);
  // a test sender gets it as a request whose reply is dropped.
  void RequestClose(int32_t serverSessionId, std::span<const uint8_t> data, int32_t timeoutMs,
                    int32_t messageId);
  // A post that goes ahead of the session's next packet, for a request
  // whose answer the client knows (bringing a cursor's place level, see
  // TzrRemoteCursor) or a close made with the session's next request:
  // false when it was not handed to a connection (it must then be asked as
  // a request).
  bool PostAhead(int32_t serverSessionId, std::span<const uint8_t> data, int32_t messageId);
  // Sends requests of one session in one flight (TzrBasePooledTransport::
  // RequestFlight); a test sender gets them one by one. replies gets one
  // entry per request, in order, each under `requester`.
  void SendFlight(int32_t serverSessionId, void* requester,
                  std::span<const TzrBasePooledTransport::FlightRequest> requests, int32_t timeoutMs,
                  std::vector<TzrDataMessage>& replies);
  // A reply broke its layout: the pooled connections are dropped.
  void PeerBroken();
  void SessionClose(int32_t serverSessionId);

 protected:
  void Prepare() override;  // "Transport required" without a transport

 private:
  TzrBasePooledTransport* m_transport = nullptr;  // not owned
  bool m_cacheAliases = false;
  TzrRemoteSender m_sender;  // none = the transport
  std::function<uint64_t()> m_clock;
};

class TzrRemoteEngineSession final : public TzrAbstractSession {
 public:
  TzrRemoteEngineSession(TzrRemoteServerEngine& engine, int32_t serverSessionId,
                         const std::string& userName, const std::string& password,
                         uint32_t timeout, int32_t protocolLevel);
  ~TzrRemoteEngineSession() override;

  int32_t ServerId() const { return m_serverId; }
  TzrRemoteServerEngine& Engine() const;
  TzrDataMessageQueue& Queue() { return m_queue; }
  // Closes a server object of the session, dropping the replies sent
  // ahead. The server has made the close when this returns (the engine's
  // RequestClose), but while ClosingChildren lives: the close then goes
  // ahead of the session's next packet (CloseWithNext).
  void Close(int32_t messageId, std::span<const uint8_t> data, uint32_t timeout);
  // A close posted ahead of the session's next packet, which the server
  // serves after it (the next request's answer says it was made): for a
  // request about to be sent, or a parent's close about to follow.
  void CloseWithNext(int32_t messageId, std::span<const uint8_t> data);
  // While one lives the session's closes go with its next packet: a
  // database's children's go ahead of the database's own close, and the
  // server answering that one has made them all (one round trip for all).
  class ClosingChildren {
   public:
    explicit ClosingChildren(TzrRemoteEngineSession& session) : m_session(session) {
      ++m_session.m_closingChildren;
    }
    ~ClosingChildren() { --m_session.m_closingChildren; }
    ClosingChildren(const ClosingChildren&) = delete;
    ClosingChildren& operator=(const ClosingChildren&) = delete;

   private:
    TzrRemoteEngineSession& m_session;
  };
  // The next reply sent ahead, when it answers requester's messageId (it is
  // taken); none otherwise (a reply sent ahead for another request is
  // dropped, as the next request would).
  std::optional<TzrDataMessage> TakeAhead(void* requester, int32_t messageId) {
    if (m_queue.Empty()) return std::nullopt;
    std::optional<TzrDataMessage> entry = m_queue.GetNext();
    if (entry && entry->messageId == messageId && entry->requester == requester) return entry;
    return std::nullopt;
  }
  // Whether the next reply sent ahead answers requester's messageId (it
  // stays queued).
  bool NextAhead(void* requester, int32_t messageId) const {
    const TzrDataMessage* front = m_queue.Front();
    return front && front->messageId == messageId && front->requester == requester;
  }
  // Drops the replies sent ahead that no request has taken.
  void DropQueued() {
    while (!m_queue.Empty()) (void)m_queue.GetNext();
  }

  // Requests of requester that its calls are about to make, one after the
  // other, sent now in one flight (SendFlight: one round trip for all),
  // after what any request sends first (BeforeSend). Each reply is kept
  // for the call that makes its request: a Request of the same requester,
  // message id and bytes, made while the request is the first one kept and
  // before the session sends anything else, takes the reply and sends
  // nothing. What the call then reads is the server's answer at the
  // flight, the session's previous request. A request no call takes is
  // dropped (`dropped` gets its reply, to close what it made on the
  // server) once the session sends anything else, and by DropSentAhead.
  // Only at the extended protocol level (TakesAhead): nothing is sent
  // otherwise, and the calls ask as ever.
  void SendAhead(void* requester, int32_t messageId, std::vector<std::vector<uint8_t>> requests,
                 uint32_t timeout, std::function<void(const TzrDataMessage&)> dropped);
  // Drops the requests sent ahead that no call has taken (of requester
  // only, when given).
  void DropSentAhead(void* requester = nullptr);

  // The request of one operation (see the file comment). reply receives the
  // reply data (may be none).
  int32_t Request(void* requester, int32_t messageId, std::span<const uint8_t> data,
                  uint32_t timeout, std::vector<uint8_t>* reply);
  // Request plus the layout's reply check: a successful reply of another
  // length than exactLength (the layout's when kzrVariable is not given)
  // gives 15522 and drops the connections.
  int32_t Call(void* requester, int32_t messageId, std::span<const uint8_t> data,
               uint32_t timeout, std::vector<uint8_t>* reply, int32_t exactLength = -2);
  // Call, its request sent in one flight after requests of the same
  // requester (`first`, each a message id and its data): one round trip for
  // all, at either protocol level (the server serves them in their order,
  // as if each were sent once the one before was answered). firstReplies
  // gets their replies in order, each as it came (11276 and no data for one
  // not read); the request's own reply is taken and checked as Call's.
  int32_t CallAfter(void* requester, std::span<const TzrBasePooledTransport::FlightRequest> first,
                    int32_t messageId, std::span<const uint8_t> data, uint32_t timeout,
                    std::vector<uint8_t>* reply, std::vector<TzrDataMessage>& firstReplies,
                    int32_t exactLength = -2);
  // 15522 after dropping the connections.
  int32_t Broken();

  void SetTimeout(uint32_t ms) override;
  int32_t AliasAdd(const std::string& alias, const std::string& path) override;
  int32_t AliasDelete(const std::string& alias) override;
  int32_t AliasModify(const std::string& alias, const std::string& newAlias,
                      const std::string& newPath) override;
  int32_t AliasGetList(std::vector<TzrAliasDescriptor>& list) override;
  int32_t AliasGetPath(const std::string& alias, std::string& path) override;
  int32_t CloseInactiveFolders() override;
  int32_t CloseInactiveTables() override;
  int32_t DatabaseOpen(TzrAbstractDatabase*& database, const std::string& aliasKind,
                       const std::string& aliasNameOrPath, int32_t openMode, int32_t shareMode,
                       uint32_t timeout) override;

  void InvalidateAliasCache() { m_aliasCacheValid = false; }

  // The protocol level the login agreed (zrllTransportCoding.h):
  // zrClientVersion, the plain layouts only, against a server that offers
  // nothing more (every earlier one; the previous release's sent combined
  // replies to every login all the same); TakesAhead() allows what saves round
  // trips. Without it the session's objects send only the plain forms of
  // their requests and take nothing the server may send ahead (first
  // records, "set at beginning", an index switch, a BLOB with its length);
  // replies queued from a combined reply are still matched plainly, each
  // taken only by the next request of its requester for its message.
  int32_t ProtocolLevel() const { return m_protocolLevel; }
  bool TakesAhead() const { return m_protocolLevel >= zrClientVersionAhead; }

  // The cursors that hold records sent ahead or a switch made ahead (they
  // register themselves). Before the session sends any request, each
  // brings the server's cursor to its own place (posted, ahead of the
  // request) and drops what it holds.
  void AddHolder(TzrRemoteCursor* cursor);
  void RemoveHolder(TzrRemoteCursor* cursor);

 private:
  void BeforeSend();
  // The reply check of Call for a request answered `code` with `out`.
  int32_t CheckReply(int32_t code, int32_t messageId, const std::vector<uint8_t>& out, int32_t exactLength);
  int32_t AliasChange(TzrNotifyAction action, std::initializer_list<TzrNotifyArg> args,
                      int32_t messageId, TzrPackWriter& w);

  const int32_t m_serverId;
  const int32_t m_protocolLevel;
  TzrDataMessageQueue m_queue;
  bool m_aliasCacheValid = false;
  std::vector<TzrAliasDescriptor> m_aliasCache;
  std::vector<TzrRemoteCursor*> m_holders;
  int m_closingChildren = 0;  // ClosingChildren alive
  // SendAhead: the requests sent ahead, in their order, with their replies.
  struct SentAhead {
    void* requester;
    int32_t messageId;
    std::vector<uint8_t> request;
    TzrDataMessage reply;
    std::function<void(const TzrDataMessage&)> dropped;
  };
  std::deque<SentAhead> m_sentAhead;
};

class TzrRemoteDatabase final : public TzrAbstractDatabase {
 public:
  TzrRemoteDatabase(TzrRemoteEngineSession& session, int32_t serverId, uint32_t timeout);
  ~TzrRemoteDatabase() override;
  int32_t ServerId() const { return m_serverId; }
  TzrRemoteEngineSession& RemoteSession() const { return static_cast<TzrRemoteEngineSession&>(Session()); }

  void SetTimeout(uint32_t ms) override;
  int32_t TransactionStart(bool failSafe, bool snapshot) override;
  int32_t TransactionStartWith(bool failSafe, bool snapshot,
                               std::span<TzrAbstractCursor* const> cursors) override;
  int32_t TransactionCommit() override;
  int32_t TransactionRollback() override;
  int32_t TransactionCorrupted() override;
  int32_t TransactionGetLevel(int32_t& level) override;
  int32_t TableBuild(bool overwrite, const std::string& tableName,
                     const TzrDataDictionary& dictionary) override;
  int32_t TablePack(const std::string& tableName, TzrAbstractTaskInfo*& task) override;
  int32_t IndexRebuild(const std::string& tableName, const std::string& indexName,
                       int32_t indexNumber, TzrAbstractTaskInfo*& task) override;
  int32_t TableRestructure(const std::string& tableName, const TzrDataDictionary& newDictionary,
                           const TzrStringList& fieldMap, TzrAbstractTaskInfo*& task) override;
  int32_t TableAddIndex(const std::string& tableName, const TzrIndexDescriptor& index) override;
  int32_t TableDropIndex(const std::string& tableName, const std::string& indexName,
                         int32_t indexNumber) override;
  int32_t TableRename(const std::string& oldName, const std::string& newName) override;
  int32_t TableRecover(const std::string& tableName) override;
  int32_t TableDelete(const std::string& tableName) override;
  int32_t TableEmpty(const std::string& tableName) override;
  int32_t TableExists(const std::string& tableName, bool& exists) override;
  int32_t TableGetDictionary(const std::string& tableName, TzrDataDictionary& dictionary) override;
  int32_t TableList(TzrStringList& names) override;
  int32_t TableGetAutoInc(const std::string& tableName, int32_t& value) override;
  int32_t CursorOpen(TzrAbstractCursor*& cursor, const std::string& tableName, int32_t openMode,
                     int32_t shareMode, uint32_t timeout, TzrDataDictionary* dictionary) override;
  int32_t StatementAlloc(TzrAbstractStatement*& statement, uint32_t timeout) override;
  int32_t ExecDirect(uint32_t timeout, const std::string& query,
                     std::vector<uint8_t>& prepareMessages, const TzrSqlParamList* params,
                     std::vector<uint8_t>& paramMessages, TzrAbstractCursor*& cursor,
                     int32_t openMode, std::vector<uint8_t>& result, int32_t& stage) override;
  int32_t GetFreeSpace(int64_t& kilobytes) override;
  int32_t GetPath(std::string& path) override;
  // The index the caller switches the cursor of its next CursorOpen to
  // (SwitchToIndex by this name, or by the definition's default index for
  // an empty one, without keeping the place) before it uses the cursor: the
  // open asks the server to switch ahead, and that SwitchToIndex then asks
  // nothing. Taken by the next CursorOpen.
  void SetIndexOfNextOpen(const std::string& name) { m_nextIndex = name; }
  // A CursorOpen the caller is about to make: its arguments, and the index
  // it names first (SetIndexOfNextOpen), when it does.
  struct OpenAhead {
    std::string tableName;
    int32_t openMode = 0;
    int32_t shareMode = 1;
    uint32_t timeout = 0;
    std::optional<std::string> index;
  };
  // The CursorOpens the caller makes next, in this order: the server is
  // asked for them in one flight (TzrRemoteEngineSession::SendAhead), and
  // each of them, made as announced before anything else is asked, takes
  // its answer without a request. A cursor opened ahead that no CursorOpen
  // takes is closed with the session's next request. Fewer than two, or
  // below the extended protocol level: nothing is sent.
  void OpenCursorsAhead(std::span<const OpenAhead> opens);

  // A result stream that starts with a cursor: the cursor made from it
  // (none for id 0); result is left after the definition. 15522 when the
  // definition does not load. The cursor's index comes from a reply the
  // server sent ahead with the result to `requester` (which sent the
  // request), else it is asked.
  int32_t CursorFromResult(std::vector<uint8_t>& result, uint32_t timeout,
                           TzrAbstractCursor*& cursor, void* requester);

 private:
  // The request of a CursorOpen.
  TzrPackWriter CursorOpenRequest(const std::string& tableName, int32_t openMode, int32_t shareMode,
                                  uint32_t timeout, const std::optional<std::string>& index) const;
  // Closes the cursor a CursorOpen sent ahead made, when it made one.
  void CloseOpenedAhead(const TzrDataMessage& reply);
  // Plain request: db, then the rest of w.
  int32_t Simple(int32_t messageId, TzrPackWriter& w, std::vector<uint8_t>* reply = nullptr);
  int32_t NamedSimple(TzrNotifyAction action, int32_t messageId, const std::string& tableName);
  int32_t TaskFromReply(int32_t code, const std::vector<uint8_t>& reply, TzrAbstractTaskInfo*& task);

  const int32_t m_serverId;
  std::optional<std::string> m_nextIndex;  // SetIndexOfNextOpen
};

class TzrRemoteCursor final : public TzrAbstractCursor {
 public:
  TzrRemoteCursor(TzrRemoteDatabase& database, int32_t serverId, int32_t indexId,
                  const TzrDataDictionary& dictionary, uint32_t timeout);
  ~TzrRemoteCursor() override;
  int32_t ServerId() const { return m_serverId; }
  TzrRemoteEngineSession& RemoteSession() const;
  TzrBaseFilterEngine* FilterHolder() const { return m_filter.get(); }

  // Time scopes: the first entry sets the deadline to now + the cursor's
  // time-out (none for 0); inside one, a filter read that runs out gives
  // 15461.
  void EnterTimeScope();
  void LeaveTimeScope();

  void SetTimeout(uint32_t ms) override;
  const TzrDataDictionary* GetDictionary() override { return m_dictionary.get(); }
  int32_t SetToBegin() override;
  int32_t SetToCursor(TzrAbstractCursor* other) override;
  int32_t SetToEnd() override;
  int32_t SetToFilterMatch(TzrFilterHandle filter) override;
  int32_t GetBookmark(void* bookmark, int32_t size) override;
  int32_t CompareBookmarks(const void* bookmark1, const void* bookmark2, int32_t size,
                           int32_t& result) override;
  int32_t SetToBookmark(const void* bookmark, int32_t size) override;
  int32_t RecordGet(uint8_t lock, void* buffer) override;
  int32_t RecordGetNext(uint8_t lock, void* buffer) override;
  int32_t RecordGetPrior(uint8_t lock, void* buffer) override;
  int32_t RecordInsert(uint8_t lock, const void* buffer) override;
  int32_t RecordModify(const void* buffer, bool releaseLock) override;
  int32_t RecordDelete(void* buffer) override;
  int32_t RecordIsLocked(uint8_t lockType, int32_t& state) override;
  int32_t RecordRelLock(bool all) override;
  int32_t AutoIncGet(int32_t& value) override;
  int32_t AutoIncSet(int32_t value) override;
  int32_t FilterAddSimpleExpression(const void* expression, TzrFilterHandle& handle) override;
  int32_t FilterAddCallback(intptr_t userData, TzrCursorFilterCallback callback,
                            TzrFilterHandle& handle) override;
  int32_t FilterAdd(std::unique_ptr<TzrBaseFilterEngine> filter, TzrFilterHandle& handle) override;
  int32_t FilterSetTimeout(uint32_t ms) override;
  int32_t FilterActivate(TzrFilterHandle handle) override;
  int32_t FilterDeactivate(TzrFilterHandle handle) override;
  int32_t FilterRemove(TzrFilterHandle handle) override;
  int32_t SwitchToIndex(const std::string* indexName, int32_t indexNumber,
                        bool keepPosition) override;
  int32_t GetIndexID(int32_t& indexNumber) override;
  // The server's index of the cursor is to be asked (GetIndexID) before use.
  void IndexNotKnown() { m_indexKnown = false; }
  // The server set the cursor at its beginning (its reply sent ahead): the
  // next SetToBegin before any other request asks nothing.
  void MarkAtBegin() { m_atBegin = true; }
  // After a request the server answered with "set at beginning" sent
  // ahead to requester (a fresh result, an open, an index switch): when it
  // came and succeeded, the cursor is at its beginning (MarkAtBegin) and
  // holds the first records sent with it (see Held). 15522 for records that
  // break the batch layout.
  int32_t TakeBeginAhead(void* requester);
  // The server switched the fresh cursor to `index` ahead of the client's
  // SwitchToIndex (see TzrRemoteDatabase::SetIndexOfNextOpen); the
  // "set at beginning" and first records sent with it are taken now and
  // held until that switch. Any other request first switches the server's
  // cursor back (posted), as the open left it.
  int32_t SwitchedAhead(int32_t index, void* requester);
  // After the cursor's making (an open or a clone that named its index):
  // takes the index switch the server made ahead of requester, when one
  // came and succeeded (taken), with SwitchedAhead. 15522 for a switch's
  // answer that breaks its layout.
  int32_t TakeSwitchAhead(void* requester, bool& taken);
  // Brings the server's cursor to this cursor's place, when records held
  // answered moves the server has not made (posted; asked when the post
  // cannot go).
  void Level();
  // Brings the server's cursor level (Level), then drops the records held.
  void DropHeld();
  // The server's index of the cursor, as a reply sent ahead named it.
  void SetKnownIndex(int32_t index) {
    m_indexId = index;
    m_indexKnown = true;
  }
  int32_t SetToKey(TzrKeySearchAction action, int32_t fieldCount, int32_t partialLength,
                   const void* key) override;
  int32_t RecordGetForKey(int32_t fieldCount, int32_t partialLength, const void* key,
                          void* buffer, bool forward, bool firstCall) override;
  int32_t RangeReset() override;
  int32_t RangeSet(int32_t lowFieldCount, int32_t lowPartialLength, const void* lowKey,
                   bool lowInclusive, int32_t highFieldCount, int32_t highPartialLength,
                   const void* highKey, bool highInclusive) override;
  int32_t CompareKeys(int32_t fieldCount, int32_t partialLength, const void* key1,
                      const void* key2, int32_t& result) override;
  int32_t RecordGetBatch(int32_t byteLimit, TzrRecordGetBatchExOptions options,
                         std::vector<uint8_t>& stream, int32_t recordLimit) override;
  int32_t RecordInsertBatch(std::span<const uint8_t> stream) override;
  int32_t CopyRecords(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                      int32_t commitThreshold) override;
  int32_t CopyRecordsEx(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                        int32_t commitThreshold, bool checkRequired) override;
  int32_t DeleteRecords() override;
  int32_t BlobCreate(int64_t& blob) override;
  int32_t BlobCreateFile(const std::string& fileName, int64_t& blob) override;
  int32_t BlobDelete(int64_t blob) override;
  int32_t BlobFree(int64_t blob) override;
  int32_t BlobRead(int64_t blob, int64_t offset, int32_t length, void* buffer,
                   int32_t& bytesRead) override;
  int32_t BlobWrite(int64_t blob, int64_t offset, int32_t length, const void* buffer) override;
  int32_t BlobTruncate(int64_t blob, int64_t length) override;
  int32_t BlobGetLength(int64_t blob, int64_t& length) override;
  int32_t StreamGetList(TzrStringList& names) override;
  int32_t StreamWrite(const std::string& name, std::span<const uint8_t> stream) override;
  int32_t StreamRead(const std::string& name, std::vector<uint8_t>& stream) override;
  int32_t StreamDelete(const std::string& name) override;
  int32_t TableIsLocked(TzrTableLockType lockType, int32_t& state) override;
  int32_t TableLockAcquire(TzrTableLockType lockType) override;
  int32_t TableLockRelease(TzrTableLockType lockType, bool all) override;
  int32_t CursorClone(int32_t openMode, TzrAbstractCursor*& cursor) override;
  // The index the caller switches the clone of its next CursorClone to
  // first (by this name, without keeping the place): the clone is switched
  // with it, as SetIndexOfNextOpen does for an open.
  void SetIndexOfNextClone(const std::string& name) { m_nextCloneIndex = name; }
  int32_t GetRecordCount(int64_t& count) override;
  int32_t GetRecordCountAsync(TzrAbstractTaskInfo*& task) override;
  int32_t GetRecordCountEx(int32_t mode, int64_t& count) override;
  int32_t GetRecordCountAsyncEx(int32_t mode, TzrAbstractTaskInfo*& task) override;

  // Sends a filter message with a server filter id (the remote filter
  // handles use it).
  int32_t SendFilterMessage(int32_t messageId, int32_t filterId);
  // A copy of a filter holder of this cursor for its clone: filters of the
  // client copied, handles of server filters made anew for the clone, not
  // attached (see TzrRemoteFilter::CopyFor).
  static std::unique_ptr<TzrBaseFilterEngine> FilterCopyFor(const TzrBaseFilterEngine& filter,
                                                            TzrRemoteCursor& clone);

 private:
  int32_t Call(int32_t messageId, TzrPackWriter& w, std::vector<uint8_t>* reply = nullptr,
               int32_t exactLength = -2);
  int32_t CallTagged(int32_t messageId, std::vector<uint8_t>& data);
  // Call, its request sent in one flight (no round trip of its own) after
  // a request for the bookmark of the server's cursor, then the requests of
  // `between`: `place` gets that bookmark (none when the server gave none),
  // the place a call that fails goes back to, as the in-process one fails
  // before it moves.
  int32_t CallFromPlace(std::span<const TzrBasePooledTransport::FlightRequest> between, int32_t messageId,
                        TzrPackWriter& w, std::vector<uint8_t>* reply, int32_t exactLength,
                        std::vector<uint8_t>& place);
  // Sets the server's cursor back on a place CallFromPlace gave (posted).
  void BackTo(const std::vector<uint8_t>& place);
  int32_t FilterSwitch(TzrFilterHandle handle, bool activate);
  // A request whose reply is exactly one int32.
  int32_t CallInt32(int32_t messageId, TzrPackWriter& w, int32_t& value);
  int32_t RecordLength() const { return m_dictionary->GetRecordLength(); }
  int16_t CurrentBookmarkSize() const;
  bool LocalFilterActive() const;
  bool Passes(const void* record) const;
  // Now + ms by the engine's clock; none (the largest value) for 0.
  uint64_t DeadlineAfter(uint32_t ms) const;
  void StartFilterDeadline();
  bool DeadlinePassed() const;
  int32_t TimedOutCode() const;
  // The read loop of RecordGetNext/Prior (messageId 802/803) and of
  // RecordGetForKey (884, request in keyRequest).
  int32_t ReadLoop(int32_t messageId, uint8_t lock, void* buffer, const void* keyRequestHead,
                   int32_t fieldCount, int32_t partialLength, const void* key, bool forward,
                   bool firstCall);
  int32_t AskRecord(int32_t messageId, uint8_t lock, uint16_t wanted, std::vector<uint8_t>& rec);
  // A record read's request: the lock, the bytes of the record wanted (0:
  // none) and the size of the bookmark sent with it.
  TzrPackWriter RecordRequest(uint8_t lock, uint16_t wanted) const;
  // Takes the lock of the record a read under a filter of the client's has
  // just found (the server's cursor stands on it); 10241 leaves the cursor
  // on the crack before it (after it reading back), as in process. Any
  // other refusal (the table's write link, 10249) sets it back on `start`,
  // where the read began: the in-process read joins the table for writing
  // before it moves.
  int32_t LockPassed(uint8_t lock, bool forward, const std::vector<uint8_t>& start);
  // A locked read under a filter of the client's whose walk met the end
  // (the beginning reading back; `start` where it began). The in-process
  // read joins the table for writing before it walks: refused (10249), it
  // does not move. The server's cursor takes that join now, in one flight:
  // back onto the last record of its view, then a locked read forward that
  // meets the end again, joining first and locking nothing. Refused, the
  // cursor goes back to `start`. A read begun at the end answers at once,
  // as in process.
  int32_t LockedWalkEnded(uint8_t lock, bool forward, void* buffer, const std::vector<uint8_t>& start);
  TzrRemoteCursor* SameSessionCursor(TzrAbstractCursor* other) const;
  // SetToFilterMatch made on the client, as the in-process cursor makes it:
  // from the beginning of the cursor's view (its range and the server's
  // filters applied by the server, in batches of records with their
  // bookmarks), the first record that the client's active filters and the
  // search filter pass; the cursor is set on it by its bookmark (0), or at
  // its end when none passes (8709). Used while a filter of the client's is
  // active (the server cannot see it), when the search filter cannot travel
  // (a callback) and when the session's server does not take the filter of
  // a search. Its cost is a round trip per batch.
  int32_t SearchOnClient(const TzrBaseFilterEngine& filter);
  // The walk of SearchOnClient from the beginning of the server's cursor: 0
  // with the SetToBookmark request of the record found in `found`, 8709 at
  // the end, or the code that stopped it. The first batch goes in one
  // flight with a request for the server cursor's bookmark before it is set
  // at the beginning: `place` gets it (see CallFromPlace).
  int32_t ScanForMatch(TzrBaseFilterEngine& search, std::vector<uint8_t>& found, std::vector<uint8_t>& place);
  // Whether records held answer reads from the cursor's place.
  bool ReadsHeld() const { return m_held && !LocalFilterActive(); }
  int32_t HeldRecordGetNext(void* buffer);
  int32_t HeldRecordGetBatch(int32_t byteLimit, TzrRecordGetBatchExOptions options,
                             std::vector<uint8_t>& stream, int32_t recordLimit);
  // The data of a SetToBookmark of this cursor (tagged: its id, the size,
  // the bookmark as a raw list).
  std::vector<uint8_t> BookmarkRequest(std::span<const uint8_t> bookmark) const;
  // Sends a request that brings the server's cursor level (posted if it can).
  void SendLevel(int32_t messageId, std::span<const uint8_t> data);

  // The first records the server sent ahead with "set at beginning" (a
  // fresh result, an opened table, an index switched without keeping the
  // place), as one batch with the bookmarks of the cursor's index. Until
  // the session sends its next request, whatever it is, they answer without
  // asking: SetToBegin, RecordGetNext without a lock, the bookmark of the
  // record just read, and a batch without BLOBs once they hold the whole
  // result. The server's cursor stays at the beginning meanwhile; ahead of
  // that next request a post sets it where this cursor stands: on the
  // record last read by that record's bookmark (its key and record
  // reference), else at the beginning or, read past the end of a whole
  // result, at the end. So the server sees this client's requests in the
  // same order as without them, from the same place: another client's
  // insert or delete before that record moves nothing, and a record that
  // another client deleted (or gave another key) meanwhile leaves the
  // cursor where it stood, as an in-process cursor that read it is left
  // (a read then answers 8708, a move goes on from its key). The records
  // are dropped then: every answer after that is the server's. They are
  // dropped sooner by anything of this cursor that changes what it reads
  // without a request (a filter of the client's). What they answer is the
  // table as it was at the session's previous request (the one that
  // brought them), never older: another client's writes since show in what
  // the server answers after the session's next request.
  struct Held {
    std::vector<uint8_t> stream;  // the batch as sent
    std::vector<size_t> records;  // offset of each record in stream
    int32_t bookmarkSize = 0;
    bool whole = false;           // the batch ended with the result
    int32_t steps = 0;            // records read since the beginning (count + 1: past the end)
    int32_t serverSteps = 0;      // where the server's cursor was last set, counted alike
  };
  std::unique_ptr<Held> m_held;
  // A switch the server made ahead: its index and what came with it.
  struct Switched {
    int32_t index = -1;
    bool begun = false;
    std::optional<TzrDataMessage> records;
  };
  std::unique_ptr<Switched> m_switched;
  std::optional<std::string> m_nextCloneIndex;  // SetIndexOfNextClone
  // The read a small BLOB's length sent ahead answers: the whole BLOB.
  struct BlobAhead {
    int64_t blob;
    int32_t length;
  };
  std::optional<BlobAhead> m_blobAhead;
  int32_t HoldRecords(TzrDataMessage ahead);

  const int32_t m_serverId;
  int32_t m_indexId;  // the index in use; -1 none
  // Whether m_indexId is the server's: a statement's result cursor starts
  // without (its result names none), until GetIndexID asks once.
  bool m_indexKnown = true;
  bool m_atBegin = false;  // MarkAtBegin, no request made since
  // The range set with a bound (RangeSet) and not cleared since (a reset, a
  // switch, a failed RangeSet); none otherwise.
  struct Range {
    int32_t lowFields, lowPartial;
    bool lowInclusive;
    std::vector<uint8_t> low;  // a record buffer; empty: no low bound
    int32_t highFields, highPartial;
    bool highInclusive;
    std::vector<uint8_t> high;  // likewise
  };
  std::optional<Range> m_range;
  void RangeRequest(const Range& range, TzrPackWriter& w) const;  // the RangeSet request
  std::unique_ptr<TzrDataDictionary> m_dictionary;  // own copy of the definition
  std::unique_ptr<TzrBaseFilterEngine> m_filter;    // none, one filter or a hub
  uint32_t m_filterTimeout = 0;                     // ms; 0 (no deadline) until set
  uint64_t m_deadline = 0;                          // by the engine's clock; UINT64_MAX: none
  int32_t m_timeScope = 0;                          // nesting of time scopes
  // DeleteRecords walks under a filter of the client's, in a transaction
  // of its own whose deletes join the table for writing: the end of its
  // walk needs no join of its own (LockedWalkEnded).
  bool m_deletingAll = false;
};

class TzrRemoteStatement final : public TzrAbstractStatement {
 public:
  TzrRemoteStatement(TzrRemoteDatabase& database, int32_t serverId, uint32_t timeout);
  ~TzrRemoteStatement() override;
  int32_t ServerId() const { return m_serverId; }

  void SetTimeout(uint32_t ms) override;
  int32_t Prepare(const std::string& query, std::vector<uint8_t>& messages) override;
  int32_t Execute(TzrAbstractCursor** cursor, int32_t openMode,
                  std::vector<uint8_t>& result) override;
  int32_t SetParams(const TzrSqlParamList& params, std::vector<uint8_t>& messages) override;

 private:
  TzrRemoteEngineSession& RemoteSession() const;
  const int32_t m_serverId;
};

class TzrRemoteTaskInfo final : public TzrAbstractTaskInfo {
 public:
  TzrRemoteTaskInfo(TzrRemoteEngineSession& session, int32_t serverId);
  ~TzrRemoteTaskInfo() override;
  int32_t ServerId() const { return m_serverId; }
  int32_t GetStatus(bool& completed, TzrTaskStatus& status) override;
  int32_t Cancel() override;

 private:
  const int32_t m_serverId;
};

// The client's handle of a filter that lives in the server: never filters on
// the client.
class TzrRemoteFilter final : public TzrBaseFilterEngine {
 public:
  // stream: the stream form of the filter the server holds, given back by
  // SaveToStream (so that a search for a match can send it again).
  TzrRemoteFilter(TzrRemoteCursor& cursor, int32_t serverId, bool attached,
                  std::vector<uint8_t> stream = {});
  ~TzrRemoteFilter() override;
  int32_t ServerId() const { return m_serverId; }
  TzrStatus SaveToStream(std::vector<uint8_t>& out) const override;
  std::unique_ptr<TzrBaseFilterEngine> Clone() const override;
  bool MatchRecord(const void*) override { return true; }
  bool IsLocal() const override { return false; }
  bool IsRemote() const override { return true; }
  TzrStatus Activate(TzrBaseFilterEngine* filter) override;
  TzrStatus Deactivate(TzrBaseFilterEngine* filter) override;
  void Detach() override { m_attached = false; }
  // A handle for the copy of this filter that the server made in a clone of
  // the cursor: the clone's, with this one's active state, not attached
  // (the server's copy has no id of its own; it goes with the clone's
  // other filters).
  std::unique_ptr<TzrBaseFilterEngine> CopyFor(TzrRemoteCursor& cursor) const;

 private:
  TzrRemoteCursor* m_cursor;  // not owned; the cursor owns this handle
  const int32_t m_serverId;
  bool m_attached;
  std::vector<uint8_t> m_stream;
};
