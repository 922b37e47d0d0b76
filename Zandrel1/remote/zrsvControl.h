// zrsvControl: the server program's control socket, through which a
// command of the server's own account (or root) asks the running server
// to do something for it (`zandrel-server backup ALIAS`), without a
// password anywhere.
//
// The socket is a Unix-domain stream socket at the path `[server] control`
// names. Its folder is made mode 0700 (a folder of another owner is
// refused), the socket itself is mode 0600, so only the server's account
// (and root) reach it; the server checks each peer's credentials as well
// (SO_PEERCRED: its own uid or root) and refuses any other with a line in
// its log. One request per connection, answered once its work is done:
//
//   request  OFFSET  SIZE  MEANING
//            0       4     "ZRC1"
//            4       4     field count N, 1 to kMaxFields (big-endian)
//            8       ...   N fields: a length L (4 bytes, big-endian, at
//                          most kMaxFieldBytes), then L bytes
//   answer   0       4     "ZRC1"
//            4       4     result code (0: done), big-endian, signed
//            8       4     text length L, at most kMaxAnswerBytes
//            12      L     the text: one line, the result told
//
// Bytes from the peer are hostile: a frame is read against its bounds, a
// request not whole within kRequestMs is dropped, and at most kMaxPeers
// connections are served at once (more are answered "busy").
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace zrcontrol {

inline constexpr size_t kMaxFields = 4;
inline constexpr size_t kMaxFieldBytes = 4096;
inline constexpr size_t kMaxAnswerBytes = 65536;
inline constexpr int kRequestMs = 10000;  // for the whole request to arrive
inline constexpr int kMaxPeers = 4;

std::vector<uint8_t> EncodeRequest(const std::vector<std::string>& fields);
// The fields of a whole request; nothing, with *why, for any other bytes.
std::optional<std::vector<std::string>> DecodeRequest(std::span<const uint8_t> bytes, std::string* why);
std::vector<uint8_t> EncodeAnswer(int32_t code, const std::string& text);
// Whether `bytes` hold a whole answer so far: 1 whole (code and text set),
// 0 more needed, -1 not an answer (why set).
int DecodeAnswer(std::span<const uint8_t> bytes, int32_t& code, std::string& text, std::string* why);

// Who asked.
struct Peer {
  uid_t uid = 0;
  pid_t pid = 0;
};

struct Answer {
  int32_t code = 0;  // 0: done
  std::string text;  // one line
};

// The server's side. Thread safety: Start and Stop from one thread; the
// handler runs on a thread of each connection, several at once.
class Server {
 public:
  using Handler = std::function<Answer(const std::vector<std::string>& fields, const Peer& peer)>;
  using Log = std::function<void(const std::string&)>;
  Server(std::string path, Handler handler, Log log);
  ~Server();  // Stop
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Makes the folder and the socket and starts listening; false, told in
  // the log (the server serves on without it), when it cannot: a folder of
  // another owner, a path too long, another server answering there.
  bool Start();
  // Stops listening, removes the socket, and waits for the requests being
  // served (the caller first asks their work to stop).
  void Stop();

 private:
  void Accept();
  void Serve(int fd);
  bool ReadRequest(int fd, std::vector<uint8_t>& bytes, std::string& why);

  const std::string m_path;
  const Handler m_handler;
  const Log m_log;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};  // written by Stop to end the accept loop
  std::thread m_acceptor;
  std::mutex m_lock;
  std::condition_variable m_done;
  int m_serving = 0;  // GUARDED_BY(m_lock): connections being served
  std::list<std::thread> m_threads;  // GUARDED_BY(m_lock)
  std::vector<std::thread::id> m_finished;  // GUARDED_BY(m_lock): threads to join
};

// What asking came to.
enum class Asked {
  Answered,      // `answer` holds the server's answer
  NotListening,  // no server listens at the path (none there, or a socket left behind)
  Denied,        // the socket is there but may not be reached by this account
  Failed,        // anything else (`why`): a broken answer, the server gone mid-way
};
// Sends one request to the server at `path` and waits for its answer, as
// long as it takes.
Asked Ask(const std::string& path, const std::vector<std::string>& fields, Answer& answer, std::string& why);

}  // namespace zrcontrol
