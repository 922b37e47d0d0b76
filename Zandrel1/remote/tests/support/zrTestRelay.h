// TzrTestRelay: a TCP relay on 127.0.0.1 between a client and a server,
// for tests (and benchmarks) of slow, stalled and cut networks. Every
// connection accepted on Port() is joined to a new connection to the
// server's port on 127.0.0.1, and the bytes of each way are forwarded
// under the fault in force:
//
//   Pass        forward at once (the start, and what Pass() brings back)
//   Stall       hold the bytes of one way or both, connections left open:
//               what arrives is kept (up to kHeldMost bytes a connection
//               and way, then the relay stops reading, so the sender's
//               own buffers fill as on a stalled network) and forwarded
//               once the stall ends
//   Delay       forward each piece `ms` after it arrived, each way
//   Cut         after `bytes` more bytes went one way, every connection
//               is closed (reset) and new ones are closed at once, until
//               Pass() or another fault
//
// Chosen connections (Divert, by their number among those accepted) are
// joined to another port instead, such as a peer in the middle showing a
// certificate of its own, and CloseAll resets the connections open at the
// moment, as a network cut for an instant (or a server that dropped them).
//
// A fault set takes effect for every byte forwarded after the call
// returns, on the connections open and those to come: a test that sets it
// before its client sends knows that those bytes meet it, whatever the
// threads' timing. Forwarded() and Arrived() count the bytes of each way.
//
// Thread safety: every method may be called from any thread. Each
// connection has a thread of its own; the destructor closes everything
// and joins them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class TzrTestRelay {
 public:
  enum class Way { ToServer, ToClient };
  static constexpr size_t kHeldMost = 256 * 1024;

  // Listens on a free port of 127.0.0.1 for clients of the server on
  // 127.0.0.1:serverPort. Listening() is false when no port could be had.
  explicit TzrTestRelay(uint16_t serverPort);
  ~TzrTestRelay();
  TzrTestRelay(const TzrTestRelay&) = delete;
  TzrTestRelay& operator=(const TzrTestRelay&) = delete;

  bool Listening() const { return m_listenFd >= 0; }
  uint16_t Port() const { return m_port; }

  void Pass();
  // Holds the bytes going to the server, to the client, or both.
  void Stall(bool toServer, bool toClient);
  void Delay(uint32_t ms);
  void CutAfter(Way way, uint64_t bytes);
  // The connections whose number `which` chooses (1 for the first accepted
  // since the relay began) are joined to 127.0.0.1:port instead of the
  // server, under the same faults; null: none. Set before the connections
  // it chooses come.
  void Divert(uint16_t port, std::function<bool(int connection)> which);
  // Resets every connection open now (both of its sides); the connections
  // that come later pass as before. Returns once they are closed.
  void CloseAll();

  // Bytes forwarded, and bytes arrived at the relay (forwarded or held),
  // one way, over all connections so far.
  uint64_t Forwarded(Way way) const { return m_forwarded[int(way)].load(); }
  uint64_t Arrived(Way way) const { return m_arrived[int(way)].load(); }
  // Waits until at least `bytes` have arrived one way; false when they did
  // not within boundMs (a guard against a test hanging, never a verdict).
  bool WaitArrived(Way way, uint64_t bytes, int boundMs = 60000);
  // Connections accepted so far. A client's connect can return before the
  // relay has accepted it: WaitAccepted waits until at least n were
  // (false when they were not within boundMs, a guard only).
  int Accepted() const { return m_accepted.load(); }
  bool WaitAccepted(int n, int boundMs = 60000);

 private:
  enum class Fault { Pass, Stall, Delay, Cut };
  struct Link;
  void AcceptLoop();
  void Serve(Link& link);
  // The fault's view for one way, read under m_lock.
  bool HeldLocked(Way way) const;
  // Runs `set` under m_lock, ends a cut and wakes every connection.
  void SetFault(const std::function<void()>& set);

  const uint16_t m_serverPort;
  int m_listenFd = -1;
  int m_wakeFd = -1;  // an eventfd: fault changes and the stop wake every poll
  uint16_t m_port = 0;

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  Fault m_fault = Fault::Pass;      // GUARDED_BY(m_lock)
  bool m_holdToServer = false;      // GUARDED_BY(m_lock); with Stall
  bool m_holdToClient = false;      // GUARDED_BY(m_lock); with Stall
  uint32_t m_delayMs = 0;           // GUARDED_BY(m_lock); with Delay
  Way m_cutWay = Way::ToServer;     // GUARDED_BY(m_lock); with Cut
  uint64_t m_cutLeft = 0;           // GUARDED_BY(m_lock); bytes still forwarded before the cut
  bool m_cutDone = false;           // GUARDED_BY(m_lock); the cut has happened
  bool m_stopping = false;          // GUARDED_BY(m_lock)
  uint16_t m_divertPort = 0;                   // GUARDED_BY(m_lock)
  std::function<bool(int)> m_divert;           // GUARDED_BY(m_lock)
  std::list<std::unique_ptr<Link>> m_links;  // GUARDED_BY(m_lock)

  std::atomic<uint64_t> m_forwarded[2] = {0, 0};
  std::atomic<uint64_t> m_arrived[2] = {0, 0};
  std::atomic<int> m_accepted{0};
  std::thread m_acceptThread;
};
