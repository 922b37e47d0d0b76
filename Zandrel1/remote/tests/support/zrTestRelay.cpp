/*
 * Joins each client connection accepted on a loopback port to a second connection and copies bytes
 * both ways, under one fault shared by all connections. An accepting thread makes a Link per
 * connection, and that link's thread alternates between forwarding what is queued, with the fault
 * read under m_lock, and polling for more. Setters change the fault under the same lock and then
 * write to the links' eventfds, since a thread asleep in poll would not see the change. Waiting
 * callers sleep on m_changed, which is notified when bytes arrive, a connection is accepted or a
 * link ends.
 */
#include "zrTestRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <vector>

#include "zrTestListen.h"

namespace {

uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void NonBlocking(int fd) { (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// Closes with a reset, as a cut network's peer sees it sooner or later.
void Reset(int fd) {
  if (fd < 0) return;
  // Linger on with a time of 0 makes close drop unsent data and send a reset instead of the
  // orderly end of stream.
  linger l{1, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

void Wake(int fd) {
  // The eventfd adds this to its counter and stays readable until read, so a wake sent before the
  // thread reaches poll is not lost.
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

// Bytes of one way that arrived and wait to go on.
struct Piece {
  std::vector<uint8_t> bytes;
  size_t done = 0;   // already forwarded
  uint64_t atMs = 0; // when it arrived
};

}  // namespace

// Once its thread runs, the sockets, queues and byte counts are touched by that thread alone;
// other threads use only wake and the two flags. An ended link stays in m_links until the relay is
// destroyed, so plain pointers to it remain valid.
struct TzrTestRelay::Link {
  int fd[2] = {-1, -1};  // [0] the client's side, [1] the server's
  int wake = -1;
  std::deque<Piece> queue[2];  // [Way]: ToServer read from fd[0], ToClient from fd[1]
  size_t held[2] = {0, 0};     // bytes in queue[way] not forwarded yet
  std::thread thread;
  bool ended = false;    // GUARDED_BY(relay's m_lock)
  bool closing = false;  // GUARDED_BY(relay's m_lock); CloseAll ends it
};

TzrTestRelay::TzrTestRelay(uint16_t serverPort) : m_serverPort(serverPort) {
  const int fd = zrTestListenOnLoopback(64, m_port);
  if (fd < 0) return;
  m_listenFd = fd;
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, since the thread polls both descriptors set above.
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

TzrTestRelay::~TzrTestRelay() {
  std::list<std::unique_ptr<Link>> links;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
    for (auto& l : m_links) Wake(l->wake);
  }
  if (m_wakeFd >= 0) Wake(m_wakeFd);
  // The accepting thread is joined before the list is taken, so no link can be added afterwards.
  // One added after the wakes above still sees m_stopping on its first pass.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    links.swap(m_links);
  }
  // Joined without m_lock, which each thread needs in order to see the stop and end.
  for (auto& l : links) {
    if (l->thread.joinable()) l->thread.join();
    close(l->wake);
  }
  if (m_listenFd >= 0) close(m_listenFd);
  if (m_wakeFd >= 0) close(m_wakeFd);
}

void TzrTestRelay::SetFault(const std::function<void()>& set) {
  std::lock_guard<std::mutex> lock(m_lock);
  set();
  m_cutDone = false;
  for (auto& l : m_links) Wake(l->wake);
}

void TzrTestRelay::Pass() {
  SetFault([this] { m_fault = Fault::Pass; });
}

void TzrTestRelay::Stall(bool toServer, bool toClient) {
  SetFault([&] {
    m_fault = Fault::Stall;
    m_holdToServer = toServer;
    m_holdToClient = toClient;
  });
}

void TzrTestRelay::Delay(uint32_t ms) {
  SetFault([&] {
    m_fault = Fault::Delay;
    m_delayMs = ms;
  });
}

// The count starts at this call and is shared by all connections: bytes forwarded earlier do not
// count.
void TzrTestRelay::CutAfter(Way way, uint64_t bytes) {
  SetFault([&] {
    m_fault = Fault::Cut;
    m_cutWay = way;
    m_cutLeft = bytes;
  });
}

// The function is kept and later called by the accepting thread with m_lock held, so it must not
// call a method that takes that lock; Accepted() reads an atomic and is fine.
void TzrTestRelay::Divert(uint16_t port, std::function<bool(int connection)> which) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_divertPort = port;
  m_divert = std::move(which);
}

void TzrTestRelay::CloseAll() {
  std::unique_lock<std::mutex> lock(m_lock);
  std::vector<Link*> closing;
  for (auto& l : m_links)
    if (!l->ended) {
      l->closing = true;
      closing.push_back(l.get());
      Wake(l->wake);
    }
  // The wait gives up m_lock, which the links need to end. Only the links gathered above are
  // waited for, so new connections cannot prolong it.
  m_changed.wait(lock, [&] {
    return std::all_of(closing.begin(), closing.end(), [](const Link* l) { return l->ended; });
  });
}

bool TzrTestRelay::WaitArrived(Way way, uint64_t bytes, int boundMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(boundMs),
                            [&] { return m_arrived[int(way)].load() >= bytes; });
}

bool TzrTestRelay::WaitAccepted(int n, int boundMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return m_accepted.load() >= n; });
}

bool TzrTestRelay::HeldLocked(Way way) const {
  return m_fault == Fault::Stall && (way == Way::ToServer ? m_holdToServer : m_holdToClient);
}

void TzrTestRelay::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_stopping) return;
    }
    // revents start at 0, so an interrupted poll also goes round again from here.
    if (!(p[0].revents & POLLIN)) continue;
    const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    uint16_t port = m_serverPort;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Counted before the connection's fate is known, so those reset during a cut or left without
      // a server count too, and use up a number for Divert.
      ++m_accepted;
      m_changed.notify_all();
      if (m_cutDone) {  // the network is down
        Reset(client);
        continue;
      }
      if (m_divert && m_divert(m_accepted.load())) port = m_divertPort;
    }
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      Reset(client);
      if (server >= 0) close(server);
      continue;
    }
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    NonBlocking(client);
    NonBlocking(server);
    auto link = std::make_unique<Link>();
    link->fd[0] = client;
    link->fd[1] = server;
    link->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Link* raw = link.get();
    // Held until the thread is stored in the link: Serve takes the same lock first, so it cannot
    // act on a half-registered link.
    std::lock_guard<std::mutex> lock(m_lock);
    m_links.push_back(std::move(link));
    raw->thread = std::thread([this, raw] { Serve(*raw); });
  }
}

void TzrTestRelay::Serve(Link& link) {
  uint8_t buf[16384];
  // Callers hold m_lock, then set ended and notify, so CloseAll returns only after both sockets
  // are closed.
  const auto end = [&] {
    Reset(link.fd[0]);
    Reset(link.fd[1]);
    link.fd[0] = link.fd[1] = -1;
  };
  for (;;) {
    int waitMs = -1;
    bool wantRead[2] = {true, true};
    bool wantWrite[2] = {false, false};
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_stopping || m_cutDone || link.closing) {
        end();
        link.ended = true;
        m_changed.notify_all();
        return;
      }
      // Forward what the fault lets go, under the lock: a fault set after
      // this pass meets every byte not written yet.
      const uint64_t now = NowMs();
      for (int way = 0; way < 2; ++way) {
        std::deque<Piece>& q = link.queue[way];
        const int to = way == int(Way::ToServer) ? link.fd[1] : link.fd[0];
        while (!q.empty() && !HeldLocked(Way(way)) && !m_cutDone) {
          Piece& piece = q.front();
          // With a delay of 200, a piece that arrived at 1000 and is looked at at 1050 leaves 150
          // ms to sleep. The shorter wait of the two ways wins, and later pieces stay behind this
          // one, which keeps the order.
          if (m_fault == Fault::Delay && piece.atMs + m_delayMs > now) {
            const int left = int(piece.atMs + m_delayMs - now);
            waitMs = waitMs < 0 ? left : std::min(waitMs, left);
            break;
          }
          size_t n = piece.bytes.size() - piece.done;
          bool cutHere = false;
          // With 100 bytes left and a piece of 300, only 100 are sent and the rest is never
          // forwarded. With 0 left, the cut comes when the next piece is due, without sending any
          // of it.
          if (m_fault == Fault::Cut && Way(way) == m_cutWay && m_cutLeft <= n) {
            n = size_t(m_cutLeft);
            cutHere = true;
          }
          const ssize_t w = n ? send(to, piece.bytes.data() + piece.done, n, MSG_NOSIGNAL) : 0;
          if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wantWrite[way] = true;
            break;
          }
          if (w < 0) {
            end();
            link.ended = true;
            m_changed.notify_all();
            return;
          }
          piece.done += size_t(w);
          link.held[way] -= size_t(w);
          m_forwarded[way] += uint64_t(w);
          if (m_fault == Fault::Cut && Way(way) == m_cutWay) m_cutLeft -= uint64_t(w);
          // After a short send the cut is not due yet: m_cutLeft holds the remainder and a later
          // pass goes on from there.
          if (cutHere && size_t(w) == n) {
            // The chosen byte went: the network goes, for every connection.
            m_cutDone = true;
            for (auto& l : m_links) Wake(l->wake);
            break;
          }
          if (piece.done == piece.bytes.size()) q.pop_front();
          if (size_t(w) < n) {
            wantWrite[way] = true;
            break;
          }
        }
        // A stalled way stops reading once it holds enough, so the sender's
        // buffers fill as a stalled network's do.
        if (link.held[way] >= kHeldMost) wantRead[way] = false;
      }
      // Back to the top, where this link closes itself as the woken ones do.
      if (m_cutDone) continue;
    }
    // Each socket is read for one way and written for the other, hence the crossed indexes: the
    // client's is readable for way 0 and writable for way 1.
    pollfd p[3] = {{link.fd[0], short((wantRead[0] ? POLLIN : 0) | (wantWrite[1] ? POLLOUT : 0)), 0},
                   {link.fd[1], short((wantRead[1] ? POLLIN : 0) | (wantWrite[0] ? POLLOUT : 0)), 0},
                   {link.wake, POLLIN, 0}};
    if (poll(p, 3, waitMs) < 0 && errno != EINTR) {
      std::lock_guard<std::mutex> lock(m_lock);
      end();
      link.ended = true;
      m_changed.notify_all();
      return;
    }
    // One read sets the counter back to 0; otherwise poll would return at once each time.
    if (p[2].revents & POLLIN) {
      uint64_t v;
      (void)!read(link.wake, &v, sizeof v);
    }
    for (int way = 0; way < 2; ++way) {
      const int from = way == int(Way::ToServer) ? link.fd[0] : link.fd[1];
      if (!(p[way].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Hang-ups and errors are reported by poll even when not asked for, so a side that goes is
      // noticed while its reading is paused.
      if (!wantRead[way] && !(p[way].revents & (POLLHUP | POLLERR))) continue;
      const ssize_t r = recv(from, buf, sizeof buf, 0);
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      std::lock_guard<std::mutex> lock(m_lock);
      if (r <= 0) {  // a side went: so does the other
        end();
        link.ended = true;
        m_changed.notify_all();
        return;
      }
      // Queued with its arrival time even when nothing holds it back; the next pass forwards it,
      // so every byte meets the fault check.
      link.queue[way].push_back(Piece{std::vector<uint8_t>(buf, buf + r), 0, NowMs()});
      link.held[way] += size_t(r);
      m_arrived[way] += uint64_t(r);
      m_changed.notify_all();
    }
  }
}
