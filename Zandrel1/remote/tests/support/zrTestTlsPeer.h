// TzrTestTlsPeer: a TLS endpoint on 127.0.0.1 with a certificate of its own,
// for tests of what a client sends to a server it must not trust (a relay
// in the middle answering with its own certificate). Each connection
// accepted runs the server's side of the TLS handshake, then takes every
// byte of application data that comes, answering nothing, until the
// client ends the connection; what each connection carried is kept.
//
// Thread safety: every method may be called from any thread. Each
// connection is served in turn by the peer's one thread; the destructor
// stops it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TzrTlsIdentity;

class TzrTestTlsPeer {
 public:
  // One connection that has ended.
  struct Ended {
    bool handshakeDone = false;  // the server's side of the handshake completed
    uint64_t dataBytes = 0;      // application data received after it
  };

  // Listens on a free port of 127.0.0.1 with the certificate of pemPath,
  // made there when the file does not exist. Listening() is false when no
  // port or certificate could be had.
  explicit TzrTestTlsPeer(const std::string& pemPath);
  ~TzrTestTlsPeer();
  TzrTestTlsPeer(const TzrTestTlsPeer&) = delete;
  TzrTestTlsPeer& operator=(const TzrTestTlsPeer&) = delete;

  bool Listening() const { return m_listenFd >= 0; }
  uint16_t Port() const { return m_port; }
  // The fingerprint of its certificate (lower-case hex).
  std::string Fingerprint() const;
  // The connections that have ended so far, in order.
  std::vector<Ended> EndedConnections() const;
  // Waits until at least n connections have ended; false when they did not
  // within boundMs (a guard against a test hanging, never a verdict).
  bool WaitEnded(size_t n, int boundMs = 60000) const;

 private:
  void Serve();

  std::shared_ptr<TzrTlsIdentity> m_identity;
  int m_listenFd = -1;
  int m_wakeFd = -1;
  uint16_t m_port = 0;
  mutable std::mutex m_lock;
  std::vector<Ended> m_ended;  // GUARDED_BY(m_lock)
  std::thread m_thread;
};
