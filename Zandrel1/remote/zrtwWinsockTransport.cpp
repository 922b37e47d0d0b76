#include "zrtwWinsockTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "zrsdDictStream.h"
#include "zrsrTimeoutHandling.h"

namespace {

std::string Dotted(in_addr a) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

TzrStatus SocketError(const char* action) {
  const int err = errno;
  return TzrStatus::Error(zrecUnknownOSError,
                          std::string("Socket error in ") + action + ": " + zrErrnoText(err));
}

int UdpSocket(in_addr address, uint16_t port, bool broadcast, TzrStatus& s) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    s = SocketError("socket");
    return -1;
  }
  const int on = 1, size = 65535;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    s = SocketError(zrFormat("bind to %s port %u", Dotted(address).c_str(), unsigned(port)).c_str());
    close(fd);
    return -1;
  }
  return fd;
}

// Closes an accepted socket with a reset: nothing of it is read, and the
// peer learns at once that it was turned away.
void AbortAccepted(int fd) {
  const linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);
}

}  // namespace

TzrStatus TzrSocketClientConnection::Receive(TzrTransportHeader& h, std::vector<uint8_t>& data) {
  ZR_RETURN_IF_ERROR(m_stream->ReceiveHeader(h, m_limit, zrecLostCommunication));
  return m_stream->ReceiveData(h.DataLength(), data);
}

void TzrSocketClientConnection::EndSending() {
  if (m_holding) {
    m_holding = false;
    m_stream->HoldWrites(false);  // packets held back leave now
  }
  // The end follows the bytes sent (a TLS close is not needed: the server
  // reads its end of stream as the end of the connection).
  shutdown(m_stream->Fd(), SHUT_WR);
}

bool TzrSocketClientConnection::AwaitPeerEnd(uint64_t deadlineMs) {
  // Whatever still comes is not read as TLS: it is drained until the end.
  uint8_t drain[4096];
  for (;;) {
    const uint64_t now = zrGetTickCount64();
    if (now >= deadlineMs) return false;
    pollfd p{m_stream->Fd(), POLLIN, 0};
    const int ready = poll(&p, 1, int(std::min<uint64_t>(deadlineMs - now, 1000)));
    if (ready < 0 && errno != EINTR) return true;
    if (ready <= 0) continue;
    const ssize_t r = recv(m_stream->Fd(), drain, sizeof drain, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
}

bool TzrSocketClientConnection::PeerGone() const {
  // The end of the peer's stream, or a reset, waiting to be read.
  pollfd p{m_stream->Fd(), POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string zrParseDiscoveryAnswer(std::span<const uint8_t> datagram) {
  const size_t n = std::min<size_t>(datagram.size(), 255);
  std::string text(reinterpret_cast<const char*>(datagram.data()), n);
  text = text.substr(0, text.find('\0'));
  const size_t prefix = std::strlen(zrDiscoveryAnswerPrefix);
  if (text.size() < prefix || strncasecmp(text.c_str(), zrDiscoveryAnswerPrefix, prefix) != 0)
    return std::string();
  return text.substr(prefix);
}

bool zrIsDiscoveryRequest(std::span<const uint8_t> datagram) {
  std::string text(reinterpret_cast<const char*>(datagram.data()),
                   std::min<size_t>(datagram.size(), 255));
  text = text.substr(0, text.find('\0'));
  return strcasecmp(text.c_str(), zrDiscoveryRequest) == 0;
}

// --- Accepted connections ---------------------------------------------------------

struct TzrWinsockTransport::Link final : public TzrServerLink {
  int fd = -1;  // owned by stream (from the start of the link's thread)
  std::unique_ptr<TzrSocketStream> stream;
  std::string peer;         // dotted address, from accept
  uint64_t acceptedMs = 0;  // by the transport's clock
  std::atomic<bool> closed{false};
  std::atomic<bool> done{false};
  std::thread thread;

  TzrStatus Send(const TzrTransportHeader& h, std::span<const uint8_t> data) override {
    return stream->SendPacket(h, data);
  }
  bool SendIfRoom(const TzrTransportHeader& h, std::span<const uint8_t> data) override {
    // Room for a small packet (and its TLS record) in the socket's buffer:
    // the send does not wait for the peer.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0) return false;
    return stream->SendPacket(h, data).ok();
  }
  TzrStatus Receive(TzrTransportHeader& h, TzrPacketBuffer& data,
                    uint32_t packetLimit) override {
    ZR_RETURN_IF_ERROR(stream->ReceiveHeader(h, packetLimit, zrecLostCommunication));
    return stream->ReceiveData(h.DataLength(), data);
  }
  void Close() override {
    closed.store(true);
    shutdown(fd, SHUT_RDWR);  // wakes a blocked handshake, read or write
  }
  bool Closed() const override { return closed.load(); }
  bool MoreWaiting() const override { return stream->ReadPending(); }
  void HoldAnswers(bool on) override { stream->HoldWrites(on); }
  bool PeerGone() const override {
    if (closed.load()) return true;
    // A peer waits for its answer without sending: the end of its stream
    // (or a reset) is all that can come now.
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  std::string PeerAddress() const override { return peer; }
};

TzrWinsockTransport::TzrWinsockTransport() { SetMaxWaitingLoginsPerAddress(m_maxPendingPerAddress); }

void TzrWinsockTransport::SetMaxConnections(int n) {
  {
    std::lock_guard<std::mutex> lock(m_linksLock);
    m_maxConnections = n;
  }
  WakeListener();  // more places: connections waiting for one may take them
}

void TzrWinsockTransport::SetMaxPendingConnections(int n) {
  {
    std::lock_guard<std::mutex> lock(m_linksLock);
    m_maxPending = n;
  }
  WakeListener();
}

void TzrWinsockTransport::SetMaxPendingPerAddress(int n) {
  {
    std::lock_guard<std::mutex> lock(m_linksLock);
    m_maxPendingPerAddress = n;
  }
  SetMaxWaitingLoginsPerAddress(n);
  WakeListener();
}

TzrWinsockTransport::~TzrWinsockTransport() { Deactivate(); }

namespace {
// The host part of a server name ("name@address" connects to the address).
std::string HostOf(const std::string& serverName) {
  const size_t at = serverName.find('@');
  return at == std::string::npos ? serverName : serverName.substr(at + 1);
}
}  // namespace

TzrStatus TzrWinsockTransport::ProbeServerFingerprint(std::string& fingerprint, uint32_t timeoutMs) const {
  ClientWait wait(*this, TzrWaitPhase::Connecting);
  ZR_RETURN_IF_ERROR(wait.Refused());
  return TzrSocketStream::ProbeFingerprint(HostOf(ServerName()), Port(), timeoutMs, fingerprint);
}

TzrStatus TzrWinsockTransport::OpenConnection(std::unique_ptr<TzrBaseClientConnection>& out) {
  const std::string host = HostOf(ServerName());
  std::unique_ptr<TzrSocketStream> s;
  TzrClientSocketSettings settings = m_clientSettings;
  settings.handshakeTimeoutMs = Timeout() + ReplyMargin();
  std::string seen;
  const TzrStatus connected = TzrSocketStream::Connect(host, Port(), settings, s, &seen);
  if (connected.Code() == zrecCertificateRefused) CertificateRefused(seen);
  ZR_RETURN_IF_ERROR(connected);
  out = std::make_unique<TzrSocketClientConnection>(std::move(s), PacketLimit());
  return TzrStatus::Ok();
}

TzrStatus TzrWinsockTransport::StartListening() {
  in_addr addr{};
  addr.s_addr = htonl(INADDR_ANY);
  if (!m_listenAddress.empty() && inet_pton(AF_INET, m_listenAddress.c_str(), &addr) != 1)
    return TzrStatus::Error(zrecCannotConnectToServer,
                            "The listen address \"" + m_listenAddress + "\" is not an IPv4 address");
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (m_listenFd < 0) return SocketError("socket");
  const int on = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(m_listenFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(Port());
  sa.sin_addr = addr;
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(m_listenFd, 16) != 0) {
    const TzrStatus s = SocketError(
        zrFormat("listening on %s port %u", Dotted(addr).c_str(), unsigned(Port())).c_str());
    close(m_listenFd);
    m_listenFd = -1;
    return s;
  }
  // The listen thread waits in poll; accept must then never block on a
  // connection that went away in between.
  fcntl(m_listenFd, F_SETFL, fcntl(m_listenFd, F_GETFL) | O_NONBLOCK);
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wakeFd < 0) {
    const TzrStatus s = SocketError("eventfd");
    close(m_listenFd);
    m_listenFd = -1;
    return s;
  }
  socklen_t len = sizeof sa;
  getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
  m_boundPort.store(ntohs(sa.sin_port));
  m_listening.store(true);
  if (RespondToBroadcasts()) {
    TzrStatus s;
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    m_udpFd = UdpSocket(any, m_boundPort.load(), false, s);
    if (m_udpFd < 0) {
      StopListening();
      return s;
    }
    m_answerThread = std::thread([this] { AnswerLoop(); });
  }
  m_listenThread = std::thread([this] { ListenLoop(); });
  return TzrStatus::Ok();
}

void TzrWinsockTransport::ReapFinished() {
  for (auto it = m_links.begin(); it != m_links.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = m_links.erase(it);
    } else {
      ++it;
    }
  }
}

void TzrWinsockTransport::ExpirePending() {
  const uint32_t timeout = LoginTimeout();
  if (timeout == 0) return;
  const uint64_t now = Now();
  bool closed = false;
  for (const auto& link : m_links) {
    if (link->closed.load() || link->done.load()) continue;
    const LinkLogin login = LoginOf(*link);
    // From its accept or its last login's answer: the time a login of its
    // waited and was checked does not count. A login of its client on
    // another connection does not hold it open (a client could keep any
    // number of connections so), though the log says that one waits.
    const uint64_t since = link->awaitingSinceMs.load();
    if (!login.AwaitsLogin() || now <= since || now - since <= timeout) continue;
    link->Close();
    closed = true;
    if (!eventLog) continue;
    // A connection whose login (or its client's on another) was refused
    // is not told as one that never sent any.
    if (login.clientId == 0)
      eventLog(zrFormat("Connection from %s closed: no login within %u ms", link->peer.c_str(), timeout));
    else if (login.ownRefused)
      eventLog(zrFormat("Connection from %s closed: no login within %u ms after its refused login (client %d)",
                        link->peer.c_str(), timeout, login.clientId));
    else
      eventLog(zrFormat("Connection from %s closed: no login within %u ms on it (client %d%s)", link->peer.c_str(),
                        timeout, login.clientId,
                        login.clientLoggingIn       ? ", whose login on another connection goes on"
                        : login.clientRefusals > 0 ? ", whose login on another connection was refused"
                                                   : ""));
  }
  if (closed) WakeLoginWaiters();
}

bool TzrWinsockTransport::MakeRoom(const std::string& peer, std::string& why) {
  const uint64_t now = Now();
  // Every open link that has not logged in, in accept order.
  struct Held {
    Link* link;
    bool pending;   // awaiting its login (none of its own under way)
    bool checking;  // its login is being checked: never pushed out
    bool settled;   // its grace is over, or its login was refused for lack of room
    int refusals;   // logins its client has had refused
  };
  std::vector<Held> held;
  std::map<std::string, bool> known;  // peer -> an account logged in from it
  int live = 0, open = 0;
  for (const auto& link : m_links) {
    if (link->done.load()) continue;
    ++live;
    if (link->closed.load()) continue;
    ++open;
    const LinkLogin login = LoginOf(*link);
    if (login.loggedIn) continue;
    const uint64_t since = link->awaitingSinceMs.load();
    held.push_back({link.get(), login.AwaitsLogin(), login.stage == TzrServerLink::LoginStage::Checking,
                    (now >= since && now - since >= m_pendingGraceMs) || link->refusedForRoom.load(),
                    login.clientRefusals});
    if (!known.count(link->peer)) known[link->peer] = KnownAddress(link->peer);
  }
  bool closed = false;
  auto pushOut = [&](std::vector<Held>::iterator victim) {
    victim->link->Close();
    closed = true;
    held.erase(victim);
  };
  // How many links of each address `counts` counts.
  auto countBy = [&](auto counts) {
    std::map<std::string, int> n;
    for (const Held& h : held)
      if (counts(h)) ++n[h.link->peer];
    return n;
  };
  // The first link to push out among those `eligible`: of an address no
  // account logged in from before first, then of the address holding most
  // (by `byAddress`), pending before a waiting login, of the most refused
  // client, the oldest.
  auto pick = [&](auto eligible, const std::map<std::string, int>& byAddress) {
    auto victim = held.end();
    auto key = [&](const Held& h) {
      return std::make_tuple(known[h.link->peer], -byAddress.at(h.link->peer), !h.pending,
                             -h.refusals);
    };
    for (auto it = held.begin(); it != held.end(); ++it)
      if (eligible(*it) && (victim == held.end() || key(*it) < key(*victim))) victim = it;
    return victim;
  };
  // Pending links over a limit: (1) those whose grace is over give way; (2)
  // over twice the limit, any.
  auto pendingRoom = [&](bool samePeer, int limit) {
    for (const bool settledOnly : {true, false}) {
      const int bound = limit * (settledOnly ? 1 : 2);
      for (;;) {
        auto ofScope = [&](const Held& h) { return h.pending && (!samePeer || h.link->peer == peer); };
        const auto pending = countBy(ofScope);
        int total = 0;
        for (const auto& [address, n] : pending) total += n;
        if (total < bound) break;
        const auto victim =
            pick([&](const Held& h) { return ofScope(h) && (h.settled || !settledOnly); }, pending);
        if (victim == held.end()) break;
        if (eventLog)
          eventLog(zrFormat("Connection from %s closed: %d connections%s await their login, at most %d, "
                            "and a newcomer from %s takes the place of this one",
                            victim->link->peer.c_str(), total,
                            samePeer ? (" from " + peer).c_str() : "", bound, peer.c_str()));
        pushOut(victim);
        --open;
      }
    }
  };
  pendingRoom(true, m_maxPendingPerAddress);
  pendingRoom(false, m_maxPending);
  // Every connection taken: a link that has not logged in gives way, from
  // an address holding more of them than the newcomer's does, so a flood
  // from a few addresses never shuts out one from elsewhere, and one from
  // an address holding few is never pushed out for it. A newcomer from an
  // address an account logged in from also takes the place of one from an
  // address no account did holding as many: a client opens its second
  // connection while its login is under way, and a flood of one
  // connection from each of many new addresses must not shut it out.
  bool room = open < m_maxConnections;
  if (!room) {
    const auto holding = countBy([](const Held& h) { return !h.checking; });
    const auto mine = holding.find(peer);
    const int newcomers = mine == holding.end() ? 0 : mine->second;
    const bool newcomerKnown = KnownAddress(peer);
    auto victim = pick(
        [&](const Held& h) {
          if (h.checking || h.link->peer == peer) return false;
          const int theirs = holding.at(h.link->peer);
          return theirs > newcomers || (newcomerKnown && !known[h.link->peer] && theirs == newcomers);
        },
        holding);
    // No other address holds more: one of the newcomer's own address that
    // has had its grace gives way (one that has not sent its login first),
    // so the places left beside the logged-in connections never stay with
    // an address's older connections while its newcomers are turned away.
    if (victim == held.end())
      victim = pick([&](const Held& h) { return !h.checking && h.settled && h.link->peer == peer; }, holding);
    if (victim != held.end()) {
      if (eventLog)
        eventLog(zrFormat("Connection from %s closed: every one of the %d connections is taken, and a "
                          "newcomer from %s takes the place of this one, which has not logged in",
                          victim->link->peer.c_str(), m_maxConnections, peer.c_str()));
      pushOut(victim);
      room = true;
    } else {
      why = zrFormat("every one of the %d connections is taken, and none that has not logged in may "
                     "give way to it",
                     m_maxConnections);
    }
  }
  if (closed) WakeLoginWaiters();
  // Links pushed out end at once (their threads are woken); a bound on the
  // ones still ending keeps threads and descriptors bounded all the same.
  if (room && live >= 2 * m_maxConnections)
    why = zrFormat("%d connections are still ending", live);
  return room && live < 2 * m_maxConnections;
}

bool TzrWinsockTransport::AddWaiting(int fd, const std::string& peer) {
  const size_t bound = size_t(std::max(m_maxConnections, 1));
  if (m_waiting.size() >= bound) {
    // The list is full: the newest waiting connection of the address
    // holding most of them gives way when that is more than the
    // newcomer's address holds (an address no account logged in from
    // first, and one holding as many when the newcomer's is known), so a
    // flood from a few addresses never keeps one from elsewhere out of it.
    std::map<std::string, int> held;
    for (const Waiting& w : m_waiting) ++held[w.peer];
    const auto it = held.find(peer);
    const int mine = it == held.end() ? 0 : it->second;
    const bool newcomerKnown = KnownAddress(peer);
    std::string victim;
    std::tuple<bool, int> victimKey{true, 0};
    for (const auto& [address, n] : held) {
      if (address == peer) continue;
      const bool known = KnownAddress(address);
      if (!(n > mine || (newcomerKnown && !known && n == mine))) continue;
      const std::tuple<bool, int> key{known, -n};
      if (victim.empty() || key < victimKey) {
        victim = address;
        victimKey = key;
      }
    }
    if (victim.empty()) {
      if (eventLog)
        eventLog(zrFormat("Connection from %s refused: every one of the %d connections is taken and "
                          "%d connections wait for a place, none of an address holding more of them",
                          peer.c_str(), m_maxConnections, int(m_waiting.size())));
      AbortAccepted(fd);
      return false;
    }
    for (auto w = m_waiting.end(); w != m_waiting.begin();) {
      --w;
      if (w->peer != victim) continue;
      if (eventLog)
        eventLog(zrFormat("Connection from %s closed: %d connections wait for a place, and a newcomer "
                          "from %s takes the place of this one in the list",
                          victim.c_str(), int(m_waiting.size()), peer.c_str()));
      AbortAccepted(w->fd);
      m_waiting.erase(w);
      break;
    }
  }
  m_waiting.push_back({fd, peer, Now()});
  return true;
}

void TzrWinsockTransport::PlaceWaiting() {
  // An address that found no place in this pass keeps its later
  // connections waiting behind its earlier one: first come, first placed.
  std::set<std::string> full;
  for (auto it = m_waiting.begin(); it != m_waiting.end() && m_listening.load();) {
    std::string why;
    if (full.count(it->peer) || !MakeRoom(it->peer, why)) {
      full.insert(it->peer);
      ++it;
      continue;
    }
    const Waiting placed = *it;
    it = m_waiting.erase(it);
    if (eventLog) {
      const uint64_t now = Now();
      eventLog(zrFormat("Connection from %s given a place after waiting %llu ms", placed.peer.c_str(),
                        static_cast<unsigned long long>(now > placed.sinceMs ? now - placed.sinceMs : 0)));
    }
    StartLink(placed.fd, placed.peer);
  }
}

void TzrWinsockTransport::StartLink(int fd, const std::string& peer) {
  auto link = std::make_shared<Link>();
  link->fd = fd;
  link->peer = peer;
  link->acceptedMs = Now();
  link->awaitingSinceMs.store(link->acceptedMs);
  Link* raw = link.get();
  m_links.push_back(link);
  const uint32_t timeout = LoginTimeout();
  const uint32_t handshakeMs = timeout ? timeout : 10000;
  link->thread = std::thread([this, raw, handshakeMs] {
    const TzrStatus s = TzrSocketStream::Accept(raw->fd, m_identity.get(), raw->stream, handshakeMs);
    if (s.ok() && !raw->closed.load()) ServeLink(*raw);
    raw->done.store(true);
    WakeListener();  // its place may go to a waiting connection
  });
}

int TzrWinsockTransport::WaitingConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_linksLock);
  return int(m_waiting.size());
}

void TzrWinsockTransport::WakeListener() {
  const uint64_t one = 1;
  if (m_wakeFd >= 0) (void)!write(m_wakeFd, &one, sizeof one);
}


void TzrWinsockTransport::ListenLoop() {
  constexpr short kGone = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;
  std::vector<pollfd> polled;
  std::vector<Link*> watched;  // links whose login waits for its turn
  while (m_listening.load()) {
    // The listen socket, the wake-up of a login that begins to wait or a
    // link that ends, the connections of waiting logins and those waiting
    // for a place (only this thread removes links and waiting connections,
    // so their sockets stay open while polled).
    polled.assign({{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}});
    watched.clear();
    {
      std::lock_guard<std::mutex> lock(m_linksLock);
      for (const auto& link : m_links) {
        if (link->done.load() || link->closed.load() ||
            link->loginStage.load() != TzrServerLink::LoginStage::Waiting)
          continue;
        polled.push_back({link->fd, POLLRDHUP, 0});
        watched.push_back(link.get());
      }
      for (const Waiting& w : m_waiting) polled.push_back({w.fd, POLLRDHUP, 0});
    }
    // Wakes at least this often to close pending links past the time-out
    // (which may change while the transport listens).
    const uint32_t timeout = LoginTimeout();
    const int tick = timeout == 0 ? 250 : int(std::clamp<uint32_t>(timeout / 4, 10, 250));
    const int ready = poll(polled.data(), nfds_t(polled.size()), tick);
    if (!m_listening.load()) break;
    if (ready > 0 && (polled[1].revents & POLLIN)) {
      uint64_t count = 0;
      (void)!read(m_wakeFd, &count, sizeof count);
    }
    // A waiting login whose peer has gone leaves its queues now.
    bool gone = false;
    for (size_t k = 0; ready > 0 && k < watched.size(); ++k) {
      if (!(polled[k + 2].revents & kGone)) continue;
      watched[k]->Close();
      gone = true;
    }
    if (gone) WakeLoginWaiters();
    std::set<int> left;  // connections waiting for a place whose peer went
    for (size_t k = 2 + watched.size(); ready > 0 && k < polled.size(); ++k)
      if (polled[k].revents & kGone) left.insert(polled[k].fd);
    if (!left.empty()) {
      std::lock_guard<std::mutex> lock(m_linksLock);
      for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (!left.count(it->fd)) {
          ++it;
          continue;
        }
        if (eventLog)
          eventLog(zrFormat("Connection from %s closed: its peer went while it waited for a place",
                            it->peer.c_str()));
        AbortAccepted(it->fd);
        it = m_waiting.erase(it);
      }
    }
    if (ready <= 0 || !(polled[0].revents & POLLIN)) {
      std::lock_guard<std::mutex> lock(m_linksLock);
      ReapFinished();
      ExpirePending();
      PlaceWaiting();
      continue;
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (!m_listening.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // e.g. out of descriptors
      continue;
    }
    std::lock_guard<std::mutex> lock(m_linksLock);
    ReapFinished();
    ExpirePending();
    if (!m_listening.load()) {
      AbortAccepted(fd);
      continue;
    }
    // Those already waiting are placed first; then the newcomer, unless
    // earlier ones of its address still wait (it waits behind them).
    PlaceWaiting();
    const std::string peer = Dotted(from.sin_addr);
    std::string why = "earlier connections from its address wait for a place";
    const bool behind = std::any_of(m_waiting.begin(), m_waiting.end(),
                                    [&](const Waiting& w) { return w.peer == peer; });
    if (!behind && MakeRoom(peer, why)) {
      StartLink(fd, peer);
    } else if (AddWaiting(fd, peer) && eventLog) {
      eventLog(zrFormat("Connection from %s waits for a place: %s (%d waiting)", peer.c_str(),
                        why.c_str(), int(m_waiting.size())));
    }
  }
}

void TzrWinsockTransport::AnswerLoop() {
  const std::string answer = std::string(zrDiscoveryAnswerPrefix) + ServerName();
  while (m_listening.load()) {
    pollfd p{m_udpFd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buf[256] = {};
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        recvfrom(m_udpFd, buf, 255, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0 || !zrIsDiscoveryRequest(std::span<const uint8_t>(buf, size_t(n)))) continue;
    from.sin_port = htons(uint16_t(m_boundPort.load() + 1));
    // A server on one address answers from it, so that "name@sender" leads
    // back to this server and not to another one on the host.
    iovec iov{const_cast<char*>(answer.c_str()), answer.size() + 1};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    in_addr source{};
    if (!m_listenAddress.empty() && inet_pton(AF_INET, m_listenAddress.c_str(), &source) == 1 &&
        source.s_addr != htonl(INADDR_ANY)) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_spec_dst = source;
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    for (int k = 0; k < 2; ++k) sendmsg(m_udpFd, &msg, 0);
  }
}

void TzrWinsockTransport::StopListening() {
  m_listening.store(false);
  if (m_listenFd >= 0) shutdown(m_listenFd, SHUT_RDWR);  // wakes accept
  if (m_listenThread.joinable()) m_listenThread.join();
  if (m_answerThread.joinable()) m_answerThread.join();
  if (m_listenFd >= 0) close(m_listenFd);
  if (m_udpFd >= 0) close(m_udpFd);
  m_listenFd = m_udpFd = -1;
  std::list<std::shared_ptr<Link>> links;
  {
    std::lock_guard<std::mutex> lock(m_linksLock);
    links.swap(m_links);
    for (const Waiting& w : m_waiting) AbortAccepted(w.fd);
    m_waiting.clear();
  }
  for (auto& l : links) l->Close();
  for (auto& l : links) l->thread.join();
  // Link threads wake the listen thread as they end: closed after them.
  if (m_wakeFd >= 0) close(m_wakeFd);
  m_wakeFd = -1;
}

int TzrWinsockTransport::ServerConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_linksLock);
  int n = 0;
  for (const auto& l : m_links) n += l->done.load() ? 0 : 1;
  return n;
}

// --- Discovery ----------------------------------------------------------------------

void TzrWinsockTransport::GetLocalAddresses(std::vector<std::string>& list) const {
  list.clear();
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const std::string d = Dotted(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr);
    if (std::find(list.begin(), list.end(), d) == list.end()) list.push_back(d);
  }
  freeifaddrs(all);
}

TzrStatus TzrWinsockTransport::GetServerNames(std::vector<std::string>& list, uint32_t timeoutMs) {
  list.clear();
  std::vector<std::string> addresses;
  GetLocalAddresses(addresses);
  const uint32_t pause = zrDiscoveryPause(timeoutMs);
  const uint16_t port = Port();
  for (const std::string& address : addresses) {
    in_addr local{};
    inet_pton(AF_INET, address.c_str(), &local);
    TzrStatus s;
    const int sender = UdpSocket(local, port, true, s);
    if (sender < 0) return s;
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    const int collector = UdpSocket(any, uint16_t(port + 1), false, s);
    if (collector < 0) {
      close(sender);
      return s;
    }
    std::atomic<bool> stop{false};
    std::set<std::string> found;  // sorted, duplicates ignored; read after the thread ends
    std::thread thread([&] {
      while (!stop.load()) {
        pollfd p{collector, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t buf[256] = {};
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(collector, buf, 255, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        const std::string name = zrParseDiscoveryAnswer(std::span<const uint8_t>(buf, size_t(n)));
        if (!name.empty()) found.insert(name + "@" + Dotted(from.sin_addr));
      }
    });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    TzrStatus sent;
    for (int k = 0; k < 3 && sent.ok(); ++k) {
      if (sendto(sender, zrDiscoveryRequest, std::strlen(zrDiscoveryRequest) + 1, 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        sent = SocketError(zrFormat("broadcast from %s", address.c_str()).c_str());
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    stop.store(true);
    thread.join();
    close(collector);
    close(sender);
    if (!sent.ok()) return sent;
    for (const std::string& n : found)
      if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
  }
  return TzrStatus::Ok();
}

void TzrWinsockTransport::WriteSettings(std::vector<uint8_t>& out) const {
  TzrBasePooledTransport::WriteSettings(out);
  TzrFilerWriter w(out);
  w.WriteInteger(2);
  w.WriteString("tpNormal");  // ListenThreadPriority
  w.WriteString("tpNormal");  // BroadCastThreadPriority
}

TzrStatus TzrWinsockTransport::ReadSettings(std::span<const uint8_t> in, size_t& position) {
  ZR_RETURN_IF_ERROR(TzrBasePooledTransport::ReadSettings(in, position));
  TzrFilerReader r(in, position);
  int32_t version = 0;
  ZR_RETURN_IF_ERROR(r.ReadInteger(version));
  if (version == 1) {
    int32_t port = 0;
    ZR_RETURN_IF_ERROR(r.ReadInteger(port));
    if (port < 0 || port > 65535) return TzrStatus::Error(zrecIncompatibleStream);
    ZR_RETURN_IF_ERROR(SetPort(uint16_t(port)));
  } else if (version == 2) {
    std::string listen, broadcast;
    ZR_RETURN_IF_ERROR(r.ReadString(listen));
    ZR_RETURN_IF_ERROR(r.ReadString(broadcast));
  } else {
    return TzrStatus::Error(zrecIncompatibleStream);
  }
  position = r.Position();
  return TzrStatus::Ok();
}
