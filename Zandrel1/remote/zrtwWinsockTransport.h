// zrtwWinsockTransport: the pooled transport over TCP/IPv4 (POSIX sockets,
// TLS 1.3 unless plain connections are chosen), and server discovery by UDP
// broadcast.
//
// Client connections are blocking sockets with linger 0, keep-alive and
// 65535-byte buffers; header and data leave in one send. A server name
// "name@address" connects to the part after the first "@".
//
// Listening side: a listen thread accepts connections on Port (0: any free
// port; BoundPort tells which) and gives each its own thread, up to
// MaxConnections. Connections that await their login ("pending": TLS
// handshake, registration, a login not sent yet; counted per connection,
// so a client's further connections are pending while one of its logins
// waits) are limited per peer address and in all (the limit L of each). A
// newcomer makes room by pushing out pending connections of that address
// (or of all): of an address no account logged in from before first
// (TzrLoginHistory), then of the address holding most, of the client with
// the most logins refused, the oldest of those first:
//
//   (1) while L or more are pending, one that has had its grace (PendingGrace
//       ms since it began to await a login: accepted, or a login answered
//       without a session; none after a login refused for lack of room,
//       15502, so that a client sending that login again and again holds
//       no place) gives way, so held connections never lock a login out;
//   (2) while 2L or more are pending (every one within its grace), any
//       gives way: the most a burst may hold.
//
// So a connection is never pushed out within its grace by fewer than 2L
// connections that came after it, and clients that reconnect at once
// whenever they are pushed out cannot keep pushing one another (or a
// login) out: one pushed out and back is within its grace, and those it
// finds within theirs let it in beside them. At most 2L connections of an
// address, and 2L in all, are pending at once.
//
//   (3) while MaxConnections are open, a connection that has not logged in
//       (pending, or its login waiting or answered; never one being
//       checked) gives way, from another address holding more of them than
//       the newcomer's (unknown addresses first, then the one holding
//       most); a newcomer from an address an account logged in from also
//       pushes out one from an address no account did holding as many.
//       When there is none, one of the newcomer's own address gives way
//       if it has had its grace (pending before a waiting login, of the
//       most refused client, the oldest). So a flood from
//       a few addresses never shuts out one from elsewhere, a flood of one
//       connection from each of many new addresses never shuts out a
//       known address's second connection, and a connection from an
//       address holding few is never pushed out for another address's
//       flood.
//   (4) when none may give way either, the newcomer waits for a place:
//       accepted, nothing read from it, no thread of its own. Waiting
//       connections are given places first come first served (one that
//       cannot be placed yet, being of an address whose connections are
//       all within their grace, lets a later one of another address by),
//       before any newcomer, as soon as a connection ends or a grace runs
//       out; their grace and login time-out count from their place. At
//       most MaxConnections wait: past that a newcomer takes the place in
//       the list of the newest waiting connection of the address holding
//       most of them, when it holds more than the newcomer's (unknown
//       addresses first), and is closed at once otherwise. One whose peer
//       goes while it waits leaves the list.
//   Each connection pushed out, closed or set waiting is a line in the
//   event log.
//
// Logged-in connections are held to the shares of SetConnectionShares
// (zrptBasePooledTransport.h), which keep places below MaxConnections for
// the connections these rules govern.
//
// A login sent is no longer pending: it waits for its turn in the throttle
// (zrptLoginThrottle.h), at most MaxPendingPerAddress of them per address.
// The listen thread watches the connections of waiting logins and closes
// one whose peer goes (end of stream, reset), so its login gives up at
// once. It also closes every pending connection that has awaited its
// login for longer than the login time-out (from its accept, or from its
// last login's answer: the time a login waits and is checked does not
// count; a login of its client on another connection does not hold it
// open). With
// RespondToBroadcasts a discovery thread answers every "Kavro/zrWinsock/
// Client" datagram on UDP Port with "Kavro/zrWinsock/Server:<name>" twice,
// to the sender's address on Port + 1.
//
// Discovery (GetServerNames): per local address, three broadcasts to
// 255.255.255.255 on Port with a pause of clamp(timeout, 300, 1500) / 3 ms
// after each; answers are collected on UDP Port + 1 as "name@address". They
// are candidates only: connecting still needs the pinned fingerprint.
//
// Thread safety: as TzrBasePooledTransport. Settings are set while inactive,
// but for those said to change while it listens.
#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zrllSocket.h"
#include "zrptBasePooledTransport.h"

inline constexpr const char* zrDiscoveryRequest = "Kavro/zrWinsock/Client";
inline constexpr const char* zrDiscoveryAnswerPrefix = "Kavro/zrWinsock/Server:";

// The pause after each broadcast for a search of timeoutMs.
inline uint32_t zrDiscoveryPause(uint32_t timeoutMs) {
  const uint32_t t = timeoutMs < 300 ? 300 : timeoutMs > 1500 ? 1500 : timeoutMs;
  return t / 3;
}
// The server name an answer datagram announces, or empty when the datagram
// is not an answer (prefix compared without case; text up to its first zero
// byte, at most 255 bytes read).
std::string zrParseDiscoveryAnswer(std::span<const uint8_t> datagram);
// True when a datagram is a discovery request (compared without case).
bool zrIsDiscoveryRequest(std::span<const uint8_t> datagram);

// A client connection over one socket stream; refuses replies longer than
// the packet limit.
class TzrSocketClientConnection final : public TzrBaseClientConnection {
 public:
  TzrSocketClientConnection(std::unique_ptr<TzrSocketStream> s, uint32_t packetLimit)
      : m_stream(std::move(s)), m_limit(packetLimit) {}
  TzrStatus Send(const TzrTransportHeader& h, std::span<const uint8_t> data) override {
    const TzrStatus s = m_stream->SendPacket(h, data);
    if (m_holding) {
      m_holding = false;
      m_stream->HoldWrites(false);
    }
    return s;
  }
  TzrStatus SendAhead(const TzrTransportHeader& h, std::span<const uint8_t> data) override {
    if (!m_holding) {
      m_holding = true;
      m_stream->HoldWrites(true);
    }
    return m_stream->SendPacket(h, data);
  }
  bool HoldsPackets() const override { return m_holding; }
  TzrStatus Receive(TzrTransportHeader& h, std::vector<uint8_t>& data) override;
  void SetReplyTimeout(uint32_t ms) override { m_stream->SetReceiveTimeout(ms); }
  void Close() override { m_stream->Abort(); }
  void EndSending() override;
  bool AwaitPeerEnd(uint64_t deadlineMs) override;
  bool PeerGone() const override;

 private:
  std::unique_ptr<TzrSocketStream> m_stream;
  uint32_t m_limit;
  bool m_holding = false;  // packets sent ahead wait for the next Send
};

class TzrWinsockTransport : public TzrBasePooledTransport {
 public:
  TzrWinsockTransport();
  ~TzrWinsockTransport() override;

  // Client: plain connections and the pinned fingerprint.
  void SetClientSocketSettings(TzrClientSocketSettings s) { m_clientSettings = std::move(s); }
  const TzrClientSocketSettings& ClientSocketSettings() const { return m_clientSettings; }
  // Client: the fingerprint of the certificate the server named by
  // ServerName and Port shows, learnt without trusting it (see
  // TzrSocketStream::ProbeFingerprint); may be called while inactive. It
  // waits as the transport's calls do (SetWaitBound, SetWaitObserver).
  TzrStatus ProbeServerFingerprint(std::string& fingerprint, uint32_t timeoutMs) const;
  // Listening side: the certificate (none = plain connections).
  void SetIdentity(std::shared_ptr<TzrTlsIdentity> identity) { m_identity = std::move(identity); }
  // Listening side: the address to listen on (empty = any).
  void SetListenAddress(std::string address) { m_listenAddress = std::move(address); }
  // The bounds below may change while the transport listens: they hold
  // for the next connection (those open already stay), and a bound raised
  // gives waiting connections their places at once.
  void SetMaxConnections(int n);
  // Connections not logged in yet: at most this many in all, and from one
  // peer address.
  void SetMaxPendingConnections(int n);
  // The same bounds the logins of one address that wait for their turn
  // (zrptLoginThrottle.h; a further one is refused with 15502).
  void SetMaxPendingPerAddress(int n);
  // ms a pending connection is given (from its accept, and again from each
  // login answered without a session) before a newcomer within the limits
  // may push it out: well above one TLS handshake, registration and login.
  void SetPendingGrace(uint32_t ms) { m_pendingGraceMs = ms; }
  // The TCP port actually listened on (Port, or the free one when Port is 0).
  uint16_t BoundPort() const { return m_boundPort.load(); }
  // Accepted connections waiting for a place (rule (4) above).
  int WaitingConnectionCount() const;

  std::string GetName() const override { return "Winsock TCP/IPv4"; }
  TzrStatus GetServerNames(std::vector<std::string>& list, uint32_t timeoutMs) override;
  void GetLocalAddresses(std::vector<std::string>& list) const override;
  void WriteSettings(std::vector<uint8_t>& out) const override;
  TzrStatus ReadSettings(std::span<const uint8_t> in, size_t& position) override;

 protected:
  TzrStatus OpenConnection(std::unique_ptr<TzrBaseClientConnection>& out) override;
  TzrStatus StartListening() override;
  void StopListening() override;
  std::string ConnectionWord() const override { return "Sockets"; }
  int ServerConnectionCount() const override;
  void WakeListener() override;  // the listen thread looks again at once

 private:
  struct Link;
  void ListenLoop();
  void AnswerLoop();
  void ReapFinished();  // REQUIRES: m_linksLock held
  // Closes pending links past the login time-out.  REQUIRES: m_linksLock held
  void ExpirePending();
  // Makes room for a newcomer from peer (rules (1) to (3) above); false
  // when it must wait, `why` then saying why.  REQUIRES: m_linksLock held
  bool MakeRoom(const std::string& peer, std::string& why);
  // A connection accepted but not yet given a place (rule (4)).
  struct Waiting {
    int fd = -1;
    std::string peer;
    uint64_t sinceMs = 0;  // by the transport's clock
  };
  // Puts a newcomer at the end of the waiting list, making room in the
  // list when it is full; false when the newcomer was closed instead.
  // REQUIRES: m_linksLock held
  bool AddWaiting(int fd, const std::string& peer);
  // Gives places to waiting connections in their order, as far as
  // MakeRoom allows.  REQUIRES: m_linksLock held
  void PlaceWaiting();
  // Gives an accepted connection its place and thread.  REQUIRES: m_linksLock held
  void StartLink(int fd, const std::string& peer);

  TzrClientSocketSettings m_clientSettings;
  std::shared_ptr<TzrTlsIdentity> m_identity;
  std::string m_listenAddress;
  int m_maxConnections = 64;        // GUARDED_BY(m_linksLock)
  int m_maxPending = 32;            // GUARDED_BY(m_linksLock)
  int m_maxPendingPerAddress = 16;  // GUARDED_BY(m_linksLock)
  uint32_t m_pendingGraceMs = 1000;

  int m_listenFd = -1;
  int m_udpFd = -1;
  int m_wakeFd = -1;  // eventfd: the listen thread looks again at waiting logins
  std::atomic<bool> m_listening{false};
  std::atomic<uint16_t> m_boundPort{0};
  std::thread m_listenThread;
  std::thread m_answerThread;
  mutable std::mutex m_linksLock;
  std::list<std::shared_ptr<Link>> m_links;  // GUARDED_BY(m_linksLock)
  // Oldest first; changed by the listen thread only (and after it ended).
  std::deque<Waiting> m_waiting;  // GUARDED_BY(m_linksLock)
};

// The same transport under the protocol name "ipv4".
class TzrIPv4Transport final : public TzrWinsockTransport {
 public:
  std::string GetProtocolName() const override { return "ipv4"; }
};
