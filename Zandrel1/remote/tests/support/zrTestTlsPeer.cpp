/*
 * Runs a one-thread TLS server on loopback that counts the application bytes each client sends.
 * The constructor loads the identity, listens and only then starts Serve, which takes connections
 * one after another and appends a record of each under m_lock. Tests poll those records through
 * WaitEnded, and the destructor wakes the thread through an eventfd.
 */
#include "zrTestTlsPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "zrTestListen.h"
#include "zrllSocket.h"

TzrTestTlsPeer::TzrTestTlsPeer(const std::string& pemPath) {
  if (!TzrTlsIdentity::LoadOrCreate(pemPath, "peer", m_identity).ok()) return;
  const int fd = zrTestListenOnLoopback(16, m_port);
  if (fd < 0) return;
  m_listenFd = fd;
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_thread = std::thread([this] { Serve(); });
}

TzrTestTlsPeer::~TzrTestTlsPeer() {
  if (m_wakeFd >= 0) {
    // Serve never reads this counter, so one write stays readable: it ends the inner read loop,
    // then the accept loop.
    const uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
  }
  // Joined before the descriptors close, since Serve still polls them.
  if (m_thread.joinable()) m_thread.join();
  if (m_listenFd >= 0) close(m_listenFd);
  if (m_wakeFd >= 0) close(m_wakeFd);
}

std::string TzrTestTlsPeer::Fingerprint() const { return m_identity ? m_identity->Fingerprint() : std::string(); }

std::vector<TzrTestTlsPeer::Ended> TzrTestTlsPeer::EndedConnections() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ended;
}

bool TzrTestTlsPeer::WaitEnded(size_t n, int boundMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (EndedConnections().size() < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void TzrTestTlsPeer::Serve() {
  for (;;) {
    pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents & POLLIN) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int c = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    Ended ended;
    SSL* ssl = SSL_new(m_identity->Context());
    if (ssl && SSL_set_fd(ssl, c) == 1 && SSL_accept(ssl) == 1) {
      ended.handshakeDone = true;
      uint8_t buf[4096];
      for (;;) {
        // The stop ends a wait for the client's next bytes.
        pollfd q[2] = {{c, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // Bytes OpenSSL has already decrypted do not make the socket readable, so poll is skipped
        // while some are pending: of a 10000-byte record, the first read takes 4096 and leaves
        // 5904.
        if (SSL_pending(ssl) == 0 && poll(q, 2, -1) > 0 && (q[1].revents & POLLIN)) break;
        const int r = SSL_read(ssl, buf, sizeof buf);
        if (r <= 0) break;
        ended.dataBytes += uint64_t(r);
      }
    }
    if (ssl) SSL_free(ssl);
    close(c);
    std::lock_guard<std::mutex> lock(m_lock);
    // A failed handshake is recorded too, with handshakeDone false and 0 bytes, so WaitEnded
    // counts it.
    m_ended.push_back(ended);
  }
}
