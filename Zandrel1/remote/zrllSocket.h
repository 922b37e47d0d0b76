// zrllSocket: TCP connections of the remote transport over POSIX sockets,
// wrapped in TLS 1.3 (OpenSSL) unless plain connections are chosen.
//
// Packets travel inside the TLS stream unchanged. The server keeps one
// self-made certificate (made at first start, key and certificate in one
// PEM file of mode 0600); a client pins the SHA-256 fingerprint of that
// certificate and refuses any other certificate, or none, with 11278 naming
// the fingerprint it saw. Plain connections are a setting on both sides.
//
// Failures of socket calls carry the system's errno number and text.
//
// Thread safety: a TzrSocketStream is used by one thread at a time, except
// Abort, which any thread may call to make a blocked read or write return.
// TzrTlsServerContext and TzrTlsIdentity are immutable after creation and
// shared by every connection thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "zrllTransportCoding.h"
#include "zrsdErrors.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// A bounded wait of the calling thread on the server: while a scope is
// open on a thread, every connect, TLS handshake, read and write that a
// stream does on that thread ends once the scope's bound has passed, and
// asks the scope's tick about every zrWaitSliceMs whether to go on (false
// cancels the wait). A wait that ends so fails as a lost connection
// (11276) whose text says that the bound passed or that the wait was
// cancelled, and the scope remembers how it ended. Scopes nest: an inner
// one ends no later than the outer ones (their bounds as they stand at
// each slice), ticks with its own tick (or the outer one's when it has
// none), and an inner one that ended (its own bound, an outer one's, a
// cancel) ends the outer one too, unless it is a try whose own bound
// passed: a request not answered in time is not tried again within the
// same wait, while a TLS handshake not answered within its own time-out
// may be tried again within it. Streams used without a scope
// wait as their own settings say (the listening side never opens one).
//
// Thread safety: a scope belongs to the thread that opened it and must be
// closed on that thread, innermost first.
inline constexpr uint32_t zrWaitSliceMs = 50;

class TzrWaitScope {
 public:
  enum class End {
    Open,      // not ended by the scope (it may still have failed otherwise)
    TimedOut,  // its bound passed
    Cancelled  // its tick said no
  };
  // boundMs 0: no bound of its own. tick may be empty. With
  // `ownBoundEndsOuter` false, its own bound passing ends this scope
  // alone (a try of several within the outer wait).
  TzrWaitScope(uint32_t boundMs, std::function<bool()> tick, bool ownBoundEndsOuter = true);
  ~TzrWaitScope();
  TzrWaitScope(const TzrWaitScope&) = delete;
  TzrWaitScope& operator=(const TzrWaitScope&) = delete;

  // The innermost scope of the calling thread, or null.
  static TzrWaitScope* Current();
  // The time left before the bound in ms, at most zrWaitSliceMs (never 0),
  // after calling the tick; false, with the failure in `failure`, when the
  // bound has passed or the tick cancelled (the scope has then ended).
  bool NextSlice(uint32_t& sliceMs, TzrStatus& failure);
  End Ended() const { return m_end; }
  // The bound in ms that ends the wait first, this scope's or an outer
  // one's (0: none), as the failure text names it.
  uint32_t BoundMs() const;
  // A new bound of this scope, counted from its start (0: none of its own).
  void SetBound(uint32_t boundMs);
  // The peer has shown that it is working on the wait's answer: this scope
  // and those around it count their bounds afresh from now (a wait that
  // has ended stays ended).
  void Renew();

 private:
  TzrWaitScope* m_outer;
  uint64_t m_startMs;           // steady clock; moved by Renew
  uint64_t m_ownDeadlineMs = 0;  // steady clock; 0 = none of its own
  uint32_t m_ownBoundMs = 0;
  std::function<bool()> m_tick;
  const bool m_ownBoundEndsOuter;
  bool m_endedByOwnBound = false;  // it timed out by its own bound
  End m_end = End::Open;
};

// A client's connection whose server answered its TLS ClientHello without
// TLS (bytes that are no TLS record, or the connection ended unanswered): a
// server speaking plain, or something else listening on the port. Nothing
// was sent over it past the ClientHello. A status of the transport only,
// outside the 16-bit codes a packet carries: it never goes over the wire.
inline constexpr int32_t zrecServerNotTls = 0x12C0E;

// A client's connection whose server showed a certificate other than the
// pinned one: refused as the TLS handshake ended, before anything went over
// it. An answer of the peer, not a connection that could not be made: it is
// not tried again. A status of the transport only, as zrecServerNotTls.
inline constexpr int32_t zrecCertificateRefused = 0x12C0F;

// Client-side connection settings.
struct TzrClientSocketSettings {
  bool plain = false;              // true: no TLS (the server must allow it)
  std::string pinnedFingerprint;   // SHA-256 of the server certificate, hex (colons allowed)
  uint32_t handshakeTimeoutMs = 8000;  // longest wait for the server's TLS answers
};

// The server's certificate and key.
class TzrTlsIdentity {
 public:
  // Loads the PEM file (certificate and private key), or makes a new
  // self-signed certificate for commonName and writes it there with mode
  // 0600 when the file does not exist. A symbolic link in the file's place
  // is refused (9992), whatever it points to.
  static TzrStatus LoadOrCreate(const std::string& path, const std::string& commonName,
                                std::shared_ptr<TzrTlsIdentity>& out);
  ~TzrTlsIdentity();
  const std::string& Fingerprint() const { return m_fingerprint; }  // lower-case hex
  SSL_CTX* Context() const { return m_ctx; }

 private:
  TzrTlsIdentity() = default;
  SSL_CTX* m_ctx = nullptr;
  std::string m_fingerprint;
};

// Fingerprints compare without colons and case.
std::string zrNormaliseFingerprint(std::string_view text);

// The memory that the packets being received by a listening side's
// connections may hold at once, beyond the small buffer each connection
// keeps (TzrPacketBuffer), and one spare mapping: the memory of a served
// packet of at most kSpareBytes, kept for the next large packet of any
// connection. Memory freshly mapped for each packet costs more than the
// packet's bytes themselves (every page faulted in and zeroed; on the
// virtual machine measured, a restore's 1 MB record batches spent most of
// the server's time there), and a stream of such packets then keeps
// reusing one mapping. The spare is not counted in InUse; it goes back to
// the system with DropSpare, DropIdleSpare or the room. Thread safety: any
// thread.
class TzrReceiveRoom {
 public:
  static constexpr size_t kSpareBytes = 2u << 20;  // the largest mapping kept as the spare

  TzrReceiveRoom() = default;
  ~TzrReceiveRoom() { DropSpare(); }
  TzrReceiveRoom(const TzrReceiveRoom&) = delete;
  TzrReceiveRoom& operator=(const TzrReceiveRoom&) = delete;

  // The most held at once, in bytes; 0 = no bound. May change while in
  // use: what is held stays, and Take holds to the new bound.
  void SetLimit(uint64_t bytes) { m_limit.store(bytes); }
  uint64_t Limit() const { return m_limit.load(); }
  // Takes n bytes; false, taking nothing, when they would pass the bound.
  bool Take(uint64_t n);
  void Give(uint64_t n);
  uint64_t InUse() const { return m_inUse.load(); }

  // Keeps map (bytes long, whole pages, read-write) as the spare: true
  // when it was kept (no spare yet and bytes at most kSpareBytes), and the
  // room then owns it; false leaves it the caller's.
  bool KeepSpare(uint8_t* map, size_t bytes);
  // The spare, handed over to the caller with its length; null when none.
  uint8_t* TakeSpare(size_t& bytes);
  // The spare goes back to the system.
  void DropSpare();
  // The same when the spare was neither kept nor taken since the last call.
  void DropIdleSpare();
  size_t SpareBytes() const;  // 0: no spare

 private:
  std::atomic<uint64_t> m_limit{0};
  std::atomic<uint64_t> m_inUse{0};
  mutable std::mutex m_spareLock;
  uint8_t* m_spare = nullptr;  // GUARDED_BY(m_spareLock); null: none
  size_t m_spareBytes = 0;     // GUARDED_BY(m_spareLock); of m_spare
  bool m_spareUsed = false;    // GUARDED_BY(m_spareLock); kept or taken since DropIdleSpare
};

// The data part of the packets one connection receives, one packet at a
// time. Up to kKept bytes live in an ordinary buffer that the connection
// keeps from packet to packet. A larger packet lives in memory mapped for
// it alone (the room's spare when there is one, else fresh): grown in
// place (mremap, no copy), its size taken from the room as it grows, and
// given back to the room at once by Release, its mapping either unmapped
// (back to the system) or, when small enough and no spare is kept, kept
// as the room's spare; so a large packet's memory never stays with the
// process's allocator after the packet. Thread safety: one thread.
class TzrPacketBuffer {
 public:
  static constexpr size_t kKept = 65536;

  explicit TzrPacketBuffer(TzrReceiveRoom* room = nullptr) : m_room(room) {}  // room: not owned; null: no bound
  ~TzrPacketBuffer() { Release(); }
  TzrPacketBuffer(const TzrPacketBuffer&) = delete;
  TzrPacketBuffer& operator=(const TzrPacketBuffer&) = delete;

  // Makes the size n, keeping the bytes below the old size (new bytes are
  // unspecified). False, with nothing changed, when the room has not the
  // memory the growth needs or the system refuses it.
  bool Resize(size_t n);
  uint8_t* data() { return m_map ? m_map : m_kept.data(); }
  const uint8_t* data() const { return m_map ? m_map : m_kept.data(); }
  size_t size() const { return m_size; }
  std::span<const uint8_t> Bytes() const { return {data(), m_size}; }
  // Size 0; mapped memory goes back to the room, and to the system or as
  // the room's spare (TzrReceiveRoom::KeepSpare).
  void Release();

 private:
  TzrReceiveRoom* m_room;
  std::vector<uint8_t> m_kept;  // the data while the size is at most kKept
  uint8_t* m_map = nullptr;     // the data of a larger packet; null: none
  size_t m_mapBytes = 0;        // of m_map (whole pages)
  size_t m_taken = 0;           // taken from m_room: the largest size m_map held
  size_t m_size = 0;
};

// One connected TCP stream, TLS or plain.
class TzrSocketStream {
 public:
  ~TzrSocketStream();
  TzrSocketStream(const TzrSocketStream&) = delete;
  TzrSocketStream& operator=(const TzrSocketStream&) = delete;

  // Client: resolves host (a dotted address or a host name; a name that does
  // not resolve gives 11278 at once), connects to port and, with TLS, checks
  // the pinned fingerprint. Failures give 11278 with the reason;
  // zrecServerNotTls when a TLS handshake met a server not answering in TLS;
  // zrecCertificateRefused when the server's certificate is not the pinned
  // one. seen (when given) receives the fingerprint (lower-case hex) of the
  // certificate the handshake showed, also when it was refused; empty when
  // none was shown.
  static TzrStatus Connect(const std::string& host, uint16_t port,
                           const TzrClientSocketSettings& settings,
                           std::unique_ptr<TzrSocketStream>& out, std::string* seen = nullptr);
  // Client: connects and runs the TLS handshake only to learn the SHA-256
  // fingerprint (lower-case hex) of the server's certificate, for a user to
  // decide whether to trust it; nothing is sent, nothing is trusted, and
  // the connection is closed. Failures give 11278 with the reason, or
  // zrecServerNotTls as Connect.
  static TzrStatus ProbeFingerprint(const std::string& host, uint16_t port, uint32_t handshakeTimeoutMs,
                                    std::string& fingerprint);
  // Server: takes over an accepted socket (out owns it from then on, also
  // when the call fails) and, with an identity, runs the TLS handshake (a
  // client that does not speak TLS 1.3 is refused).
  // A peer that stalls the handshake longer than handshakeTimeoutMs fails.
  static TzrStatus Accept(int fd, const TzrTlsIdentity* identity,
                          std::unique_ptr<TzrSocketStream>& out,
                          uint32_t handshakeTimeoutMs = 10000);

  // Header and data in one send (one TLS record set, or one gathered write).
  TzrStatus SendPacket(const TzrTransportHeader& header, std::span<const uint8_t> data);
  // Holds small writes back (TCP_CORK) until turned off, when they leave
  // together (a packet larger than a TLS record, corked by SendPacket
  // itself, stays held meanwhile).
  void HoldWrites(bool on);
  // Whether bytes of the peer have arrived that no read has taken yet,
  // looked at without waiting: with TLS those the last read took in ahead
  // (the bytes the socket held then), else those the socket holds.
  bool ReadPending() const;
  // Reads one header; refuses a total length outside 32..32 + packetLimit
  // before allocating anything (failCode, e.g. 11276).
  TzrStatus ReceiveHeader(TzrTransportHeader& header, uint32_t packetLimit, int32_t failCode);
  // Reads exactly n bytes into out (resized to n); out grows as the bytes
  // arrive, so a peer that claims more than it sends costs no more memory
  // than it sent (twice that at most).
  TzrStatus ReceiveData(size_t n, std::vector<uint8_t>& out);
  // The same into a packet buffer: a growth that the buffer's room refuses
  // fails with 9473 (insufficient memory); the bytes before it are read.
  TzrStatus ReceiveData(size_t n, TzrPacketBuffer& out);
  // A read waits at most ms (0 = no limit); a read that waits longer fails.
  void SetReceiveTimeout(uint32_t ms);
  // Makes blocked reads and writes of another thread return; the stream is
  // dead afterwards.
  void Abort();
  bool IsTls() const { return m_ssl != nullptr; }
  const std::string& PeerAddress() const { return m_peer; }
  int Fd() const { return m_fd; }

 private:
  TzrSocketStream(int fd) : m_fd(fd) {}
  // Connect; the certificate's fingerprint is stored in seen (when given);
  // a probe checks no pin.
  static TzrStatus Open(const std::string& host, uint16_t port, const TzrClientSocketSettings& settings,
                        std::unique_ptr<TzrSocketStream>& out, std::string* seen, bool probe);
  TzrStatus ReadExact(uint8_t* p, size_t n);
  TzrStatus WriteAll(const uint8_t* p, size_t n);
  // Before each write: under a wait scope, its next slice as the socket's
  // send time-out (the scope's end as the failure); a stream aborted fails.
  TzrStatus NextWrite(TzrWaitScope* wait);
  TzrStatus Fail(const char* action, int err) const;
  // Under a wait scope: the connect of fd to sa, bounded and ticking.
  static TzrStatus ConnectWithin(int fd, const void* sa, unsigned len, TzrWaitScope& wait);
  // Under a wait scope: SSL_connect, bounded and ticking.
  TzrStatus HandshakeWithin(TzrWaitScope& wait);
  // The socket's own receive and send time-outs (0 = none), set only when
  // they change.
  void SetSocketTimeouts(uint32_t receiveMs, uint32_t sendMs);

  int m_fd = -1;
  SSL* m_ssl = nullptr;
  std::atomic<bool> m_aborted{false};
  std::string m_peer;  // dotted address of the other side
  uint32_t m_receiveTimeoutMs = 0;  // as last set by SetReceiveTimeout; 0 = no limit
  uint32_t m_socketReceiveMs = 0;   // SO_RCVTIMEO as last set on the socket; 0 = none
  uint32_t m_socketSendMs = 0;      // SO_SNDTIMEO as last set on the socket; 0 = none
  bool m_writesHeld = false;        // HoldWrites(true) in force
};

// Applies the connection options: keep-alive on, linger on with 0 s, both
// buffers 65535 bytes.
void zrSetStreamOptions(int fd);
// "errno text (number)" for messages.
std::string zrErrnoText(int err);
