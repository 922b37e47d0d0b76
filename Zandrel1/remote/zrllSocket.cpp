#include "zrllSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "SafeFile.h"

namespace {

// A peer that goes away must end up as a failed write, never as SIGPIPE.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Clears the thread's TLS error queue before an SSL_read or SSL_write, so a
// failure reports its own error. Clearing an empty queue still walks and
// frees all of its slots, a measurable part of a small round trip; an empty
// queue is left alone.
inline void ClearTlsErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

// TLS reads fetch what the socket holds in one system call, up to
// kTlsReadBuffer bytes, instead of a record header and then its body: a
// small packet costs one read instead of two, a large one a read per 64 KB
// instead of two per 16 KB record. Bytes read ahead belong to this
// connection's next packet and are delivered by the next SSL_read; nothing
// waits on the descriptor's readiness (no poll), so none is left unseen.
constexpr size_t kTlsReadBuffer = 65536;

void UseReadAhead(SSL_CTX* ctx) {
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadBuffer);
}

std::string OpenSslError() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "no TLS detail";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t k = 0; k < n; ++k) {
    out += digits[p[k] >> 4];
    out += digits[p[k] & 15];
  }
  return out;
}

std::string CertFingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!X509_digest(cert, EVP_sha256(), md, &n)) return std::string();
  return Hex(md, n);
}

SSL_CTX* ClientContext() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c) {
      SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
      // The certificate is self-made: trust comes from the pinned
      // fingerprint, checked after the handshake.
      SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
      UseReadAhead(c);
    }
    return c;
  }();
  return ctx;
}

TzrStatus ConnectFail(const std::string& why) {
  return TzrStatus::Error(zrecCannotConnectToServer,
                          GetErrorText(zrecCannotConnectToServer) + " (" + why + ")");
}

// Whether a handshake that failed (SSL_get_error gave sslError, the system
// err) met a server that does not speak TLS: it answered the ClientHello
// with bytes that are not a TLS record, or ended the connection without
// one byte of answer (a TLS server answers even a ClientHello it refuses,
// with an alert). Looked at before the error queue is read. A reset is not
// taken as such: a network cut in the handshake, or a TLS server turning a
// connection away at its limit, resets it unanswered too. (A plain server
// of ours ends the connection before its reset: the end is read first.)
bool AnsweredWithoutTls(SSL* ssl, int sslError, int err) {
  const unsigned long e = ERR_peek_last_error();
  const bool nothingRead = BIO_number_read(SSL_get_rbio(ssl)) == 0;
  if (ERR_GET_LIB(e) == ERR_LIB_SSL) {
    switch (ERR_GET_REASON(e)) {
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_HTTP_REQUEST:
      case SSL_R_HTTPS_PROXY_REQUEST:
        return true;
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return nothingRead;
      default:
        return false;
    }
  }
  return sslError == SSL_ERROR_SYSCALL && nothingRead && err == 0;
}

TzrStatus NotTlsFail(const std::string& dotted) {
  return TzrStatus::Error(zrecServerNotTls, "the server " + dotted + " did not answer with TLS");
}

TzrStatus MakeIdentity(const std::string& path, const std::string& commonName) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  TzrStatus result;
  if (!key || !cert) {
    result = TzrStatus::Error(zrecUnknownOSError, "Cannot make a server key: " + OpenSslError());
  } else {
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 20L * 365 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    const std::string cn = commonName.empty() ? "zandrel-server" : commonName.substr(0, 64);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    if (!X509_sign(cert, key, EVP_sha256())) {
      result = TzrStatus::Error(zrecUnknownOSError, "Cannot sign the server certificate: " +
                                                        OpenSslError());
    } else {
      // Written beside the target and linked in only when complete; a
      // certificate file that appeared meanwhile is never overwritten.
      SafeFile::TempFile file;
      bool ok = file.Create(path, SafeFile::Links::kReplace) && fchmod(fileno(file.stream()), 0600) == 0;
      ok = ok && PEM_write_PrivateKey(file.stream(), key, nullptr, nullptr, 0, nullptr, nullptr) &&
           PEM_write_X509(file.stream(), cert);
      ok = ok && file.Finish() && file.LinkNew();
      if (!ok)
        result = TzrStatus::Error(zrecWriteFailure, "Cannot write the server certificate \"" +
                                                        path + "\": " + zrErrnoText(errno));
    }
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return result;
}

}  // namespace

std::string zrErrnoText(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return zrFormat("%s (errno %d)", text, err);
}

std::string zrNormaliseFingerprint(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    out += char(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return out;
}

void zrSetStreamOptions(int fd) {
  const int on = 1, size = 65535;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  const linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// --- Identity --------------------------------------------------------------

TzrStatus TzrTlsIdentity::LoadOrCreate(const std::string& path, const std::string& commonName,
                                       std::shared_ptr<TzrTlsIdentity>& out) {
  // The file holds the private key: never read or made through a symbolic
  // link (a link to a name not made yet would make the key there).
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return TzrStatus::Error(zrecCannotOpenFile,
                            "Cannot read the server certificate \"" + path +
                                "\": it is a symbolic link, and the server reads and writes its own "
                                "files only in their own place, never through a link");
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return TzrStatus::Error(zrecCannotOpenFile, "Cannot read the server certificate \"" + path +
                                                      "\": " + zrErrnoText(errno));
    ZR_RETURN_IF_ERROR(MakeIdentity(path, commonName));
  }
  std::shared_ptr<TzrTlsIdentity> id(new TzrTlsIdentity());
  id->m_ctx = SSL_CTX_new(TLS_server_method());
  if (!id->m_ctx) return TzrStatus::Error(zrecUnknownOSError, "TLS: " + OpenSslError());
  SSL_CTX_set_min_proto_version(id->m_ctx, TLS1_3_VERSION);
  UseReadAhead(id->m_ctx);
  // No session tickets: no client resumes a session (each connection makes
  // its own handshake), and a ticket written as the handshake ends would
  // hold the connection's first answer back (Nagle) until the client has
  // acknowledged the ticket: a round trip more, or its delayed
  // acknowledgement, on every new connection.
  SSL_CTX_set_num_tickets(id->m_ctx, 0);
  if (SSL_CTX_use_certificate_file(id->m_ctx, path.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(id->m_ctx, path.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(id->m_ctx) != 1)
    return TzrStatus::Error(zrecCannotOpenFile, "Cannot load the server certificate \"" + path +
                                                    "\": " + OpenSslError());
  id->m_fingerprint = CertFingerprint(SSL_CTX_get0_certificate(id->m_ctx));
  out = std::move(id);
  return TzrStatus::Ok();
}

TzrTlsIdentity::~TzrTlsIdentity() { SSL_CTX_free(m_ctx); }

// --- Packet memory ---------------------------------------------------------

bool TzrReceiveRoom::Take(uint64_t n) {
  uint64_t used = m_inUse.load();
  const uint64_t limit = m_limit.load();
  do {
    if (limit != 0 && (n > limit || used > limit - n)) return false;
  } while (!m_inUse.compare_exchange_weak(used, used + n));
  return true;
}

void TzrReceiveRoom::Give(uint64_t n) { m_inUse.fetch_sub(n); }

bool TzrReceiveRoom::KeepSpare(uint8_t* map, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_spareLock);
  if (m_spare || bytes > kSpareBytes) return false;
  m_spare = map;
  m_spareBytes = bytes;
  m_spareUsed = true;
  return true;
}

uint8_t* TzrReceiveRoom::TakeSpare(size_t& bytes) {
  std::lock_guard<std::mutex> lock(m_spareLock);
  uint8_t* map = m_spare;
  bytes = m_spareBytes;
  m_spare = nullptr;
  m_spareBytes = 0;
  if (map) m_spareUsed = true;
  return map;
}

void TzrReceiveRoom::DropSpare() {
  size_t bytes = 0;
  if (uint8_t* map = TakeSpare(bytes)) munmap(map, bytes);
}

void TzrReceiveRoom::DropIdleSpare() {
  uint8_t* map = nullptr;
  size_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(m_spareLock);
    if (!m_spareUsed) {
      map = m_spare;
      bytes = m_spareBytes;
      m_spare = nullptr;
      m_spareBytes = 0;
    }
    m_spareUsed = false;
  }
  if (map) munmap(map, bytes);
}

size_t TzrReceiveRoom::SpareBytes() const {
  std::lock_guard<std::mutex> lock(m_spareLock);
  return m_spareBytes;
}

namespace {
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// A mapping grown to `bytes`, moved when it cannot grow in place;
// MAP_FAILED when there is no room. The thread sanitizer does not follow
// mremap: a mapping moved onto pages another thread once wrote would read
// to it as a race, so under it the mapping is made anew and copied.
void* GrowMapping(uint8_t* map, size_t mapBytes, size_t bytes) {
  if constexpr (!kThreadSanitizer) return mremap(map, mapBytes, bytes, MREMAP_MAYMOVE);
  void* grown = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (grown == MAP_FAILED) return grown;
  std::memcpy(grown, map, mapBytes);
  munmap(map, mapBytes);
  return grown;
}
}  // namespace

bool TzrPacketBuffer::Resize(size_t n) {
  if (!m_map && n <= kKept) {
    m_kept.resize(n);
    m_size = n;
    return true;
  }
  if (n > m_taken) {
    // The room counts the bytes asked for, so a packet of the largest size
    // fits a room of that size; the mapping rounds them up to whole pages.
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = (n + page - 1) / page * page;
    const size_t more = n - m_taken;
    if (m_room && !m_room->Take(more)) return false;
    if (!m_map && m_room) {
      // The spare's pages are in place already; the bytes held so far move
      // into it.
      size_t spareBytes = 0;
      if (uint8_t* spare = m_room->TakeSpare(spareBytes)) {
        if (m_size > 0) std::memcpy(spare, m_kept.data(), m_size);
        m_map = spare;
        m_mapBytes = spareBytes;
      }
    }
    // The pages are made at once (the bytes are about to arrive into them)
    // rather than one fault at a time as the read fills them: a restore's
    // megabyte batches spent a seventh of the server's time in such faults.
    void* grown = m_map;
    if (!m_map)
      grown = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    else if (bytes > m_mapBytes)
      grown = GrowMapping(m_map, m_mapBytes, bytes);
    if (grown == MAP_FAILED) {
      if (m_room) m_room->Give(more);
      return false;
    }
#ifdef MADV_POPULATE_WRITE
    if (m_map && bytes > m_mapBytes)
      (void)madvise(static_cast<uint8_t*>(grown) + m_mapBytes, bytes - m_mapBytes, MADV_POPULATE_WRITE);
#endif
    if (!m_map && m_size > 0) std::memcpy(grown, m_kept.data(), m_size);
    m_map = static_cast<uint8_t*>(grown);
    m_mapBytes = std::max(bytes, m_mapBytes);
    m_taken = n;
  }
  m_size = n;
  return true;
}

void TzrPacketBuffer::Release() {
  if (m_map) {
    if (!m_room || !m_room->KeepSpare(m_map, m_mapBytes)) munmap(m_map, m_mapBytes);
    if (m_room) m_room->Give(m_taken);
    m_map = nullptr;
    m_mapBytes = 0;
    m_taken = 0;
  }
  m_size = 0;
}

// --- Bounded waits -----------------------------------------------------------

namespace {
thread_local TzrWaitScope* t_waitScope = nullptr;

uint64_t SteadyNowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// A socket call that gave up for its time-out (the wait's slice).
bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS; }
}  // namespace

TzrWaitScope::TzrWaitScope(uint32_t boundMs, std::function<bool()> tick, bool ownBoundEndsOuter)
    : m_outer(t_waitScope),
      m_startMs(SteadyNowMs()),
      m_tick(std::move(tick)),
      m_ownBoundEndsOuter(ownBoundEndsOuter) {
  SetBound(boundMs);
  if (!m_tick && m_outer) m_tick = m_outer->m_tick;
  t_waitScope = this;
}

TzrWaitScope::~TzrWaitScope() {
  t_waitScope = m_outer;
  if (!m_outer || m_outer->m_end != End::Open) return;
  if (m_endedByOwnBound && !m_ownBoundEndsOuter) return;
  m_outer->m_end = m_end;
}

TzrWaitScope* TzrWaitScope::Current() { return t_waitScope; }

void TzrWaitScope::SetBound(uint32_t boundMs) {
  m_ownBoundMs = boundMs;
  m_ownDeadlineMs = boundMs ? m_startMs + boundMs : 0;
}

void TzrWaitScope::Renew() {
  const uint64_t now = SteadyNowMs();
  for (TzrWaitScope* w = this; w; w = w->m_outer) {
    w->m_startMs = now;
    w->SetBound(w->m_ownBoundMs);
  }
}

uint32_t TzrWaitScope::BoundMs() const {
  uint64_t deadline = 0;
  uint32_t bound = 0;
  for (const TzrWaitScope* w = this; w; w = w->m_outer)
    if (w->m_ownDeadlineMs && (deadline == 0 || w->m_ownDeadlineMs < deadline)) {
      deadline = w->m_ownDeadlineMs;
      bound = w->m_ownBoundMs;
    }
  return bound;
}

bool TzrWaitScope::NextSlice(uint32_t& sliceMs, TzrStatus& failure) {
  if (m_end == End::Open && m_tick && !m_tick()) m_end = End::Cancelled;
  // The earliest deadline of this scope and those around it, as they stand
  // now (the tick may have changed a bound).
  uint64_t deadline = 0;
  const TzrWaitScope* owner = nullptr;  // whose bound it is
  for (const TzrWaitScope* w = this; w; w = w->m_outer)
    if (w->m_ownDeadlineMs && (deadline == 0 || w->m_ownDeadlineMs < deadline)) {
      deadline = w->m_ownDeadlineMs;
      owner = w;
    }
  uint64_t left = zrWaitSliceMs;
  if (m_end == End::Open && deadline) {
    const uint64_t now = SteadyNowMs();
    if (now >= deadline) {
      m_end = End::TimedOut;
      m_endedByOwnBound = owner == this;
    }
    left = std::min<uint64_t>(left, deadline - std::min(now, deadline));
  }
  switch (m_end) {
    case End::Open:
      sliceMs = uint32_t(std::max<uint64_t>(left, 1));
      return true;
    case End::TimedOut:
      failure = TzrStatus::Error(zrecLostCommunication,
                                 zrFormat("%s (no answer from the server within %u ms)",
                                          GetErrorText(zrecLostCommunication).c_str(), BoundMs()));
      return false;
    case End::Cancelled:
      failure = TzrStatus::Error(zrecLostCommunication, GetErrorText(zrecLostCommunication) +
                                                            " (the wait for the server was cancelled)");
      return false;
  }
  return false;
}

// --- Stream ----------------------------------------------------------------

TzrSocketStream::~TzrSocketStream() {
  if (m_ssl) SSL_free(m_ssl);
  if (m_fd >= 0) close(m_fd);
}

TzrStatus TzrSocketStream::Connect(const std::string& host, uint16_t port,
                                   const TzrClientSocketSettings& settings,
                                   std::unique_ptr<TzrSocketStream>& out, std::string* seen) {
  if (seen) seen->clear();
  return Open(host, port, settings, out, seen, false);
}

TzrStatus TzrSocketStream::ProbeFingerprint(const std::string& host, uint16_t port,
                                            uint32_t handshakeTimeoutMs, std::string& fingerprint) {
  fingerprint.clear();
  TzrClientSocketSettings settings;
  settings.handshakeTimeoutMs = handshakeTimeoutMs;
  std::unique_ptr<TzrSocketStream> s;
  return Open(host, port, settings, s, &fingerprint, true);
}

TzrStatus TzrSocketStream::Open(const std::string& host, uint16_t port,
                                const TzrClientSocketSettings& settings,
                                std::unique_ptr<TzrSocketStream>& out, std::string* seenOut,
                                bool probe) {
  IgnoreSigpipe();
  if (host.empty()) return ConnectFail("no server name");
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res)
      return ConnectFail("the server name \"" + host + "\" does not resolve: " + gai_strerror(rc));
    addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return ConnectFail("socket: " + zrErrnoText(errno));
  std::unique_ptr<TzrSocketStream> s(new TzrSocketStream(fd));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = addr;
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr, dotted, sizeof dotted);
  s->m_peer = dotted;
  // Under a wait scope the connect and the handshake end with the scope's
  // bound (and the handshake's own time-out), asking its tick meanwhile.
  TzrWaitScope* wait = TzrWaitScope::Current();
  std::optional<TzrWaitScope> handshakeBound;
  if (wait) {
    TzrStatus s2 = ConnectWithin(fd, &sa, sizeof sa, *wait);
    if (!s2.ok())
      return wait->Ended() != TzrWaitScope::End::Open
                 ? s2
                 : ConnectFail(zrFormat("connect to %s port %u: ", dotted, unsigned(port)) + s2.OwnText());
  } else {
    int rc;
    do {
      rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
      return ConnectFail(zrFormat("connect to %s port %u: ", dotted, unsigned(port)) +
                         zrErrnoText(errno));
  }
  zrSetStreamOptions(fd);
  // A client's packets leave whole, each in one write (or held back
  // together, HoldWrites): Nagle would only hold one back until the server
  // acknowledged what went before it, such as the handshake's last message
  // before the first packet, or a post (a close) before the request after
  // it, which the server acknowledges late, having nothing to answer (a
  // round trip, or a delayed acknowledgement).
  const int noDelay = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  if (!settings.plain) {
    SSL_CTX* ctx = ClientContext();
    s->m_ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!s->m_ssl || SSL_set_fd(s->m_ssl, fd) != 1)
      return ConnectFail("TLS: " + OpenSslError());
    if (wait) {
      handshakeBound.emplace(settings.handshakeTimeoutMs, nullptr, false);
      TzrStatus s2 = s->HandshakeWithin(*handshakeBound);
      handshakeBound.reset();
      const bool scopeEnded = wait->Ended() != TzrWaitScope::End::Open;
      if (!s2.ok() && s2.Code() == zrecServerNotTls) return NotTlsFail(dotted);
      if (!s2.ok())
        return scopeEnded ? s2
                          : ConnectFail("TLS handshake with " + std::string(dotted) + " failed: " +
                                        s2.OwnText());
      s->SetSocketTimeouts(0, 0);
    } else {
      s->SetReceiveTimeout(settings.handshakeTimeoutMs);
      ClearTlsErrors();
      errno = 0;
      const int rc = SSL_connect(s->m_ssl);
      if (rc != 1) {
        const int err = errno;
        if (AnsweredWithoutTls(s->m_ssl, SSL_get_error(s->m_ssl, rc), err)) {
          ERR_clear_error();
          return NotTlsFail(dotted);
        }
        return ConnectFail("TLS handshake with " + std::string(dotted) + " failed: " +
                           OpenSslError());
      }
      s->SetReceiveTimeout(0);
    }
    X509* cert = SSL_get1_peer_certificate(s->m_ssl);
    const std::string seen = cert ? CertFingerprint(cert) : std::string();
    X509_free(cert);
    if (seen.empty()) return ConnectFail("the server shows no certificate");
    if (seenOut) *seenOut = seen;
    if (probe) return TzrStatus::Ok();  // the stream is closed unused
    const std::string pinned = zrNormaliseFingerprint(settings.pinnedFingerprint);
    if (pinned.empty())
      return ConnectFail("no server fingerprint is pinned; the server shows " + seen);
    if (pinned != seen)
      return TzrStatus::Error(zrecCertificateRefused,
                              ConnectFail("the server shows certificate fingerprint " + seen +
                                          ", not the pinned " + pinned)
                                  .OwnText());
  }
  out = std::move(s);
  return TzrStatus::Ok();
}

TzrStatus TzrSocketStream::Accept(int fd, const TzrTlsIdentity* identity,
                                  std::unique_ptr<TzrSocketStream>& out,
                                  uint32_t handshakeTimeoutMs) {
  IgnoreSigpipe();
  out.reset(new TzrSocketStream(fd));
  TzrSocketStream& s = *out;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted);
    s.m_peer = dotted;
  }
  zrSetStreamOptions(fd);
  if (identity) {
    s.m_ssl = SSL_new(identity->Context());
    if (!s.m_ssl || SSL_set_fd(s.m_ssl, fd) != 1)
      return TzrStatus::Error(zrecLostCommunication, "TLS: " + OpenSslError());
    s.SetReceiveTimeout(handshakeTimeoutMs);
    if (SSL_accept(s.m_ssl) != 1)
      return TzrStatus::Error(zrecLostCommunication,
                              "TLS handshake with " + s.m_peer + " failed: " + OpenSslError());
    s.SetReceiveTimeout(0);
  }
  return TzrStatus::Ok();
}

TzrStatus TzrSocketStream::ConnectWithin(int fd, const void* sa, unsigned len, TzrWaitScope& wait) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return TzrStatus::Error(zrecCannotConnectToServer, "fcntl: " + zrErrnoText(errno));
  int rc;
  do {
    rc = connect(fd, static_cast<const sockaddr*>(sa), socklen_t(len));
  } while (rc != 0 && errno == EINTR);
  int err = rc == 0 ? 0 : errno;
  while (err == EINPROGRESS || err == EALREADY) {
    uint32_t slice = 0;
    TzrStatus failure;
    if (!wait.NextSlice(slice, failure)) return failure;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, int(slice));
    if (ready < 0 && errno != EINTR) {
      err = errno;
      break;
    }
    if (ready <= 0) continue;
    socklen_t n = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) err = errno;
  }
  (void)fcntl(fd, F_SETFL, flags);
  if (err != 0) return TzrStatus::Error(zrecCannotConnectToServer, zrErrnoText(err));
  return TzrStatus::Ok();
}

TzrStatus TzrSocketStream::HandshakeWithin(TzrWaitScope& wait) {
  for (;;) {
    uint32_t slice = 0;
    TzrStatus failure;
    if (!wait.NextSlice(slice, failure)) return failure;
    SetSocketTimeouts(slice, slice);
    ClearTlsErrors();
    errno = 0;
    const int rc = SSL_connect(m_ssl);
    if (rc == 1) return TzrStatus::Ok();
    const int e = SSL_get_error(m_ssl, rc);
    const int err = errno;
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) ||
        (e == SSL_ERROR_SYSCALL && WouldBlock(err)))
      continue;
    if (AnsweredWithoutTls(m_ssl, e, err)) {
      ERR_clear_error();
      return TzrStatus::Error(zrecServerNotTls);
    }
    return TzrStatus::Error(zrecCannotConnectToServer, OpenSslError());
  }
}

void TzrSocketStream::SetSocketTimeouts(uint32_t receiveMs, uint32_t sendMs) {
  const auto set = [this](int option, uint32_t ms, uint32_t& now) {
    if (ms == now) return;  // one system call less per request
    now = ms;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(m_fd, SOL_SOCKET, option, &tv, sizeof tv);
  };
  set(SO_RCVTIMEO, receiveMs, m_socketReceiveMs);
  set(SO_SNDTIMEO, sendMs, m_socketSendMs);
}

TzrStatus TzrSocketStream::Fail(const char* action, int err) const {
  if (m_aborted.load()) return TzrStatus::Error(zrecLostCommunication, "connection closed");
  return TzrStatus::Error(zrecLostCommunication, GetErrorText(zrecLostCommunication) + " (" +
                                                     action + ": " + zrErrnoText(err) + ")");
}

TzrStatus TzrSocketStream::NextWrite(TzrWaitScope* wait) {
  if (wait) {
    uint32_t slice = 0;
    TzrStatus failure;
    if (!wait->NextSlice(slice, failure)) return failure;
    SetSocketTimeouts(m_socketReceiveMs, slice);
  }
  if (m_aborted.load()) return Fail("send", EPIPE);
  return TzrStatus::Ok();
}

TzrStatus TzrSocketStream::WriteAll(const uint8_t* p, size_t n) {
  // Under a wait scope each write waits a slice at most, then asks the
  // scope whether to go on; a TLS write is then repeated with the same
  // bytes, as TLS requires.
  TzrWaitScope* wait = TzrWaitScope::Current();
  if (!wait) SetSocketTimeouts(m_socketReceiveMs, 0);
  while (n > 0) {
    ZR_RETURN_IF_ERROR(NextWrite(wait));
    ssize_t w;
    if (m_ssl) {
      ClearTlsErrors();
      errno = 0;
      w = SSL_write(m_ssl, p, int(n > 1u << 30 ? 1u << 30 : n));
      if (w <= 0) {
        const int e = errno;
        if (wait && WouldBlock(e)) continue;
        return Fail("send", e ? e : EPIPE);
      }
    } else {
      w = send(m_fd, p, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && wait && WouldBlock(errno)) continue;
      if (w < 0) return Fail("send", errno);
    }
    p += w;
    n -= size_t(w);
  }
  return TzrStatus::Ok();
}

void TzrSocketStream::HoldWrites(bool on) {
  m_writesHeld = on;
  int value = on ? 1 : 0;
  (void)setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool TzrSocketStream::ReadPending() const {
  // A TLS read takes in what the socket holds (read ahead, up to 64 KB): a
  // packet sent with the one just read is in the TLS layer's buffer, and
  // no system call is needed to see it.
  if (m_ssl) return SSL_has_pending(m_ssl) == 1;
  int n = 0;
  return ioctl(m_fd, FIONREAD, &n) == 0 && n > 0;
}

TzrStatus TzrSocketStream::SendPacket(const TzrTransportHeader& header,
                                      std::span<const uint8_t> data) {
  TzrTransportHeader h = header;
  h.totalLength = uint32_t(zrPacketHeaderSize + data.size());
  uint8_t head[zrPacketHeaderSize];
  zrEncodeHeader(h, head);
  if (m_ssl) {
    // A packet that fits one TLS record leaves in one write of header and
    // data together.
    constexpr size_t kRecord = 16 * 1024;
    uint8_t buf[kRecord];
    std::memcpy(buf, head, sizeof head);
    const size_t first = std::min(data.size(), kRecord - sizeof head);
    if (first) std::memcpy(buf + sizeof head, data.data(), first);
    if (first == data.size()) return WriteAll(buf, sizeof head + first);
    // A larger one: a full first record of header and data, then the rest
    // of the data straight from the caller's memory, corked while the
    // records are written, so Nagle never holds the last small segment
    // back until the peer's delayed acknowledgement (tens of ms per
    // packet); uncorking sends what is left at once.
    int on = 1;
    (void)setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    TzrStatus s = WriteAll(buf, kRecord);
    if (s.ok()) s = WriteAll(data.data() + first, data.size() - first);
    // Writes held back (HoldWrites) stay so until their holder lets go.
    int off = 0;
    if (!m_writesHeld) (void)setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    return s;
  }
  iovec iov[2] = {{head, sizeof head}, {const_cast<uint8_t*>(data.data()), data.size()}};
  int count = data.empty() ? 1 : 2;
  size_t left = sizeof head + data.size();
  iovec* cur = iov;
  TzrWaitScope* wait = TzrWaitScope::Current();  // as in WriteAll
  if (!wait) SetSocketTimeouts(m_socketReceiveMs, 0);
  while (left > 0) {
    ZR_RETURN_IF_ERROR(NextWrite(wait));
    msghdr msg{};
    msg.msg_iov = cur;
    msg.msg_iovlen = size_t(count);
    const ssize_t w = sendmsg(m_fd, &msg, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && wait && WouldBlock(errno)) continue;
    if (w < 0) return Fail("send", errno);
    left -= size_t(w);
    size_t done = size_t(w);
    while (count > 0 && done >= cur->iov_len) {
      done -= cur->iov_len;
      ++cur;
      --count;
    }
    if (count > 0) {
      cur->iov_base = static_cast<uint8_t*>(cur->iov_base) + done;
      cur->iov_len -= done;
    }
  }
  return TzrStatus::Ok();
}

TzrStatus TzrSocketStream::ReadExact(uint8_t* p, size_t n) {
  // Under a wait scope each read waits a slice at most, then asks the scope
  // whether to go on (a TLS read gone without its record is repeated, as TLS
  // allows); without one the stream's own receive time-out holds.
  TzrWaitScope* wait = TzrWaitScope::Current();
  if (!wait) SetSocketTimeouts(m_receiveTimeoutMs, m_socketSendMs);
  while (n > 0) {
    if (wait) {
      uint32_t slice = 0;
      TzrStatus failure;
      if (!wait->NextSlice(slice, failure)) return failure;
      SetSocketTimeouts(slice, m_socketSendMs);
    }
    if (m_aborted.load()) return Fail("receive", ECONNRESET);
    ssize_t r;
    if (m_ssl) {
      ClearTlsErrors();
      errno = 0;
      r = SSL_read(m_ssl, p, int(n > 1u << 30 ? 1u << 30 : n));
      if (r <= 0) {
        const int e = errno;
        if (WouldBlock(e)) {
          if (wait) continue;
          return Fail("no reply in time", ETIMEDOUT);
        }
        return Fail("receive", e ? e : ECONNRESET);
      }
    } else {
      r = recv(m_fd, p, n, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && WouldBlock(errno)) {
        if (wait) continue;
        return Fail("no reply in time", ETIMEDOUT);
      }
      if (r < 0) return Fail("receive", errno);
      if (r == 0) return Fail("receive", ECONNRESET);
    }
    p += r;
    n -= size_t(r);
  }
  return TzrStatus::Ok();
}

TzrStatus TzrSocketStream::ReceiveHeader(TzrTransportHeader& header, uint32_t packetLimit,
                                         int32_t failCode) {
  uint8_t head[zrPacketHeaderSize];
  ZR_RETURN_IF_ERROR(ReadExact(head, sizeof head));
  header = zrDecodeHeader(std::span<const uint8_t, zrPacketHeaderSize>(head, sizeof head));
  return zrCheckTotalLength(header, packetLimit, failCode);
}

TzrStatus TzrSocketStream::ReceiveData(size_t n, std::vector<uint8_t>& out) {
  // The length comes from the peer: memory follows the bytes that arrive,
  // growing by doubling from 64 KB, never what the header merely claims.
  constexpr size_t kFirst = 65536;
  out.clear();
  size_t have = 0;
  while (have < n) {
    const size_t next = std::min(n, std::max(kFirst, 2 * have));
    out.resize(next);
    ZR_RETURN_IF_ERROR(ReadExact(out.data() + have, next - have));
    have = next;
  }
  return TzrStatus::Ok();
}

TzrStatus TzrSocketStream::ReceiveData(size_t n, TzrPacketBuffer& out) {
  // As above: memory follows the bytes that arrive, doubling from 64 KB.
  constexpr size_t kFirst = 65536;
  out.Release();
  size_t have = 0;
  while (have < n) {
    const size_t next = std::min(n, std::max(kFirst, 2 * have));
    if (!out.Resize(next))
      return TzrStatus::Error(zrecInsufficientMemory,
                              zrFormat("no room for %zu bytes of a packet of %zu", next, n));
    ZR_RETURN_IF_ERROR(ReadExact(out.data() + have, next - have));
    have = next;
  }
  return TzrStatus::Ok();
}

void TzrSocketStream::SetReceiveTimeout(uint32_t ms) {
  m_receiveTimeoutMs = ms;
  SetSocketTimeouts(ms, m_socketSendMs);
}

void TzrSocketStream::Abort() {
  m_aborted.store(true);
  if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
}
