// zrsvControl: see the header.
#include "zrsvControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>


namespace zrcontrol {

namespace {

// Carries requests and answers between a client and a server on the same machine over a Unix
// stream socket, both framed as a four-byte mark and big-endian lengths. Ask connects, sends an
// encoded request and reads until DecodeAnswer has a whole answer. On the other side Start
// prepares the folder and socket and runs Accept on its own thread, which vets each peer by uid
// and hands it to a detached thread that reads the request, calls the handler and sends the
// answer. Those threads share m_serving under m_lock, and Stop waits for it to reach zero before
// the Server may go away.
constexpr uint8_t kMagic[4] = {'Z', 'R', 'C', '1'};

// Appends the high byte first, whatever the machine's own byte order: 258 goes out as 0, 0, 1, 2.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}

// Each byte is widened to unsigned before the shift, since a plain byte promotes to signed int and
// a value of 128 or more moved up by 24 would run into the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A request so far: 1 whole (fields set), 0 more needed, -1 not a request
// (why set). Reads nothing past `bytes`.
int ParseRequest(std::span<const uint8_t> bytes, std::vector<std::string>& fields, std::string& why) {
  fields.clear();
  if (bytes.empty()) return 0;
  // With the header still incomplete, the bytes so far are compared with the start of the mark, so
  // a stranger is turned away early: "ZR" asks for more, "GE" is refused at once.
  if (bytes.size() < 8) {
    if (std::memcmp(bytes.data(), kMagic, std::min<size_t>(bytes.size(), 4)) != 0) {
      why = "not a control request";
      return -1;
    }
    return 0;
  }
  if (std::memcmp(bytes.data(), kMagic, 4) != 0) {
    why = "not a control request";
    return -1;
  }
  const uint32_t count = Get32(bytes.data() + 4);
  // Checked before the loop, so a count from the peer cannot drive it past kMaxFields.
  if (count < 1 || count > kMaxFields) {
    why = "a request has 1 to " + std::to_string(kMaxFields) + " fields, not " + std::to_string(count);
    return -1;
  }
  size_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    // `at` never passes bytes.size(), so this subtraction cannot wrap. The length test below also
    // compares with what remains rather than adding the peer's length to `at`.
    if (bytes.size() - at < 4) return 0;
    const uint32_t length = Get32(bytes.data() + at);
    at += 4;
    if (length > kMaxFieldBytes) {
      why = "a field of " + std::to_string(length) + " bytes, more than " + std::to_string(kMaxFieldBytes);
      return -1;
    }
    if (bytes.size() - at < length) return 0;
    fields.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
  }
  // One connection carries one request, so anything left over makes it invalid. The single field
  // "ok" takes 8 + 4 + 2 = 14 bytes; a 15th byte is refused.
  if (at != bytes.size()) {
    why = "bytes after the request";
    return -1;
  }
  return 1;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the whole process. A short send is normal, hence the loop over `at`.
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the copy below includes the
  // terminating zero.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

// Applies no limits of its own: an empty list is encoded with count 0, which ParseRequest refuses
// at the other end.
std::vector<uint8_t> EncodeRequest(const std::vector<std::string>& fields) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put32(out, uint32_t(fields.size()));
  for (const std::string& f : fields) {
    Put32(out, uint32_t(f.size()));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

std::optional<std::vector<std::string>> DecodeRequest(std::span<const uint8_t> bytes, std::string* why) {
  std::vector<std::string> fields;
  std::string reason;
  const int got = ParseRequest(bytes, fields, reason);
  if (got == 1) return fields;
  // ParseRequest leaves the reason empty when it merely wants more bytes; here the bytes are all
  // there are, so that case becomes an error with its own text.
  if (why) *why = got == 0 ? "the request ends early" : reason;
  return std::nullopt;
}

std::vector<uint8_t> EncodeAnswer(int32_t code, const std::string& text) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put32(out, uint32_t(code));
  // Cut to the limit that DecodeAnswer enforces, so an overlong text arrives shortened instead of
  // having the whole answer rejected.
  const size_t length = std::min(text.size(), kMaxAnswerBytes);
  Put32(out, uint32_t(length));
  out.insert(out.end(), text.begin(), text.begin() + ptrdiff_t(length));
  return out;
}

// Returns 1 for a whole answer, 0 when more bytes are needed and -1 for a bad one, as ParseRequest
// does. `code` and `text` are written only on 1, so a caller may call it again as bytes arrive.
int DecodeAnswer(std::span<const uint8_t> bytes, int32_t& code, std::string& text, std::string* why) {
  const auto bad = [why](const std::string& reason) {
    if (why) *why = reason;
    return -1;
  };
  if (bytes.empty()) return 0;
  if (std::memcmp(bytes.data(), kMagic, std::min<size_t>(bytes.size(), 4)) != 0) return bad("not a control answer");
  // The fixed part is 12 bytes: mark, code at 4, text length at 8. The subtractions below rely on
  // this test.
  if (bytes.size() < 12) return 0;
  const uint32_t length = Get32(bytes.data() + 8);
  if (length > kMaxAnswerBytes) return bad("an answer of " + std::to_string(length) + " bytes");
  if (bytes.size() - 12 < length) return 0;
  if (bytes.size() - 12 > length) return bad("bytes after the answer");
  code = int32_t(Get32(bytes.data() + 4));
  text.assign(reinterpret_cast<const char*>(bytes.data() + 12), length);
  return 1;
}

Server::Server(std::string path, Handler handler, Log log)
    : m_path(std::move(path)), m_handler(std::move(handler)), m_log(std::move(log)) {}

Server::~Server() { Stop(); }

// On false the acceptor thread was never started, so a later Stop returns at once. Each failure
// goes through `refuse`, which logs the reason and closes the listener if it was already made.
bool Server::Start() {
  const auto refuse = [this](const std::string& why) {
    m_log("Control socket \"" + m_path + "\" not opened: " + why +
          "; `zandrel-server backup` and `restore` cannot reach this server");
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
    return false;
  };
  sockaddr_un address;
  if (!FillAddress(m_path, address))
    return refuse("the path is longer than " + std::to_string(sizeof address.sun_path - 1) + " bytes");
  // Its folder: the server's own, mode 0700.
  const std::filesystem::path folder = std::filesystem::path(m_path).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    // Only the last folder is made with mode 0700; missing parents get the default mode.
    std::filesystem::create_directories(folder.parent_path(), ec);
    // EEXIST is accepted because another process may have made the folder since the check above;
    // the owner and mode tests that follow apply to it just the same.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return refuse("its folder cannot be made: " + Errno());
  }
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is seen as a link and refused below, not
  // followed.
  if (lstat(folder.empty() ? "." : folder.c_str(), &st) != 0) return refuse("its folder cannot be read: " + Errno());
  if (!S_ISDIR(st.st_mode)) return refuse("its folder is not a folder (a symbolic link?)");
  if (st.st_uid != geteuid())
    return refuse("its folder belongs to uid " + std::to_string(st.st_uid) + ", not to the server's account (uid " +
                  std::to_string(geteuid()) + ")");
  // Any group or other bit triggers the change: 0755 & 077 leaves 055, while 0700 leaves 0 and is
  // kept.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
    return refuse("its folder cannot be made mode 0700: " + Errno());
  // A socket left behind by a server that ended without removing it goes;
  // one a server still answers on stays that server's.
  if (lstat(m_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return refuse("something other than a socket is there");
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only a successful connect proves that a server is listening. Otherwise the file has to go,
    // as bind fails on a path that already exists.
    const bool answered = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (answered) return refuse("another server answers on it");
    unlink(m_path.c_str());
  }
  m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return refuse("no socket: " + Errno());
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return refuse("it cannot be bound: " + Errno());
  // The mode is narrowed before listen, since connections are refused until then: nobody can get
  // in under the wider mode bind may have left.
  if (chmod(m_path.c_str(), 0600) != 0 || listen(m_listen, 16) != 0) {
    // Kept before unlink, which may overwrite errno.
    const std::string why = Errno();
    unlink(m_path.c_str());
    return refuse(why);
  }
  // Stop writes to this pipe to wake the acceptor, which otherwise sleeps in poll with no timeout.
  if (pipe2(m_wake, O_CLOEXEC) != 0) {
    const std::string why = Errno();
    unlink(m_path.c_str());
    return refuse(why);
  }
  // Started last, so a joinable m_acceptor means that the socket and the pipe exist; Stop relies
  // on that.
  m_acceptor = std::thread([this] { Accept(); });
  m_log("Control socket \"" + m_path + "\" ready (the server's own account and root only)");
  return true;
}

// Does nothing if Start failed or Stop has already run. It must not be called from the handler:
// that request is itself counted in m_serving, so the wait at the end would never finish.
void Server::Stop() {
  if (!m_acceptor.joinable()) return;
  const char byte = 0;
  (void)!write(m_wake[1], &byte, 1);
  // Joined before the descriptors are closed, because Accept still polls them. After the join no
  // new request can be counted, so m_serving can only fall.
  m_acceptor.join();
  close(m_listen);
  m_listen = -1;
  unlink(m_path.c_str());
  close(m_wake[0]);
  close(m_wake[1]);
  std::unique_lock<std::mutex> lock(m_lock);
  // The request threads are detached but use this object's handler, log and lock, so it has to
  // outlive them.
  m_done.wait(lock, [this] { return m_serving == 0; });
}

void Server::Accept() {
  for (;;) {
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before accept, so a stop wins over a connection that is waiting at the same
    // moment.
    if (fds[1].revents) return;
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred who{};
    socklen_t size = sizeof who;
    // The kernel supplies these credentials, so they do not depend on anything the peer sends.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &size) != 0 || size != sizeof who) {
      m_log("Control socket: a connection refused: its peer's credentials cannot be read (" + Errno() + ")");
      close(fd);
      continue;
    }
    if (who.uid != geteuid() && who.uid != 0) {
      m_log("Control socket: a request from uid " + std::to_string(who.uid) + " (pid " + std::to_string(who.pid) +
            ") refused: only the server's own account (uid " + std::to_string(geteuid()) + ") and root may ask");
      (void)SendAll(fd, EncodeAnswer(1, "refused: only the server's own account and root may ask the server"));
      close(fd);
      continue;
    }
    {
      // The test and the increment share one lock. The count is taken here and not in the new
      // thread, or Stop could see zero while a thread was just starting.
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_serving >= kMaxPeers) {
        m_log("Control socket: a request from pid " + std::to_string(who.pid) + " refused: " +
              std::to_string(kMaxPeers) + " requests are being served");
        (void)SendAll(fd, EncodeAnswer(1, "refused: the server is busy with other requests; try again later"));
        close(fd);
        continue;
      }
      ++m_serving;
    }
    const Peer peer{who.uid, who.pid};
    std::thread([this, fd, peer] {
      std::vector<uint8_t> bytes;
      std::string why;
      Answer answer;
      if (!ReadRequest(fd, bytes, why)) {
        m_log("Control socket: a request from pid " + std::to_string(peer.pid) + " dropped: " + why);
        answer = {1, "refused: " + why};
      } else {
        // ReadRequest returned true only after ParseRequest accepted these same bytes, so the
        // optional holds a value.
        const std::vector<std::string> fields = *DecodeRequest(bytes, nullptr);
        // An exception that left the thread's function would terminate the process; here it
        // becomes a failed answer for this peer alone.
        try {
          answer = m_handler(fields, peer);
        } catch (const std::exception& e) {
          answer = {1, std::string("failed: ") + e.what()};
          m_log("Control socket: a request from pid " + std::to_string(peer.pid) + " failed: " + e.what());
        }
      }
      (void)SendAll(fd, EncodeAnswer(answer.code, answer.text));
      close(fd);
      // Notified with the lock held, so Stop cannot return from its wait, and the Server be
      // destroyed, while m_done is still in use here.
      std::lock_guard<std::mutex> lock(m_lock);
      --m_serving;
      m_done.notify_all();
    }).detach();
  }
}

bool Server::ReadRequest(int fd, std::vector<uint8_t>& bytes, std::string& why) {
  // One deadline covers the whole request, so a peer that trickles bytes does not gain time with
  // each one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestMs);
  std::vector<std::string> fields;
  uint8_t chunk[4096];
  for (;;) {
    const int got = ParseRequest(bytes, fields, why);
    if (got == 1) return true;
    if (got < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // `left` is tested first because poll takes a negative timeout as waiting for ever.
    if (left <= 0 || poll(&p, 1, int(left)) == 0) {
      why = "the request did not come whole within " + std::to_string(kRequestMs) + " ms";
      return false;
    }
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "the peer closed before its request was whole";
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
    // The size of the largest valid request: the 8-byte header plus kMaxFields fields, each with
    // its 4-byte length.
    if (bytes.size() > 8 + kMaxFields * (4 + kMaxFieldBytes)) {
      why = "the request is longer than a request may be";
      return false;
    }
  }
}

// Blocks without a deadline until the server answers or closes, so a handler may take as long as
// it needs. `answer` is meaningful only with Asked::Answered; the other results set `why`.
Asked Ask(const std::string& path, const std::vector<std::string>& fields, Answer& answer, std::string& why) {
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    why = "the control socket's path is too long";
    return Asked::Failed;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = Errno();
    return Asked::Failed;
  }
  // Closes the descriptor on each return below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why = Errno();
    // No socket file, a file nobody listens on, or a path through something that is not a folder:
    // in each case no server is there, which callers can tell apart from a denied or failed
    // attempt.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return Asked::NotListening;
    if (errno == EACCES || errno == EPERM) return Asked::Denied;
    return Asked::Failed;
  }
  // A server that refuses the peer (its account, or too many at once)
  // answers and closes without reading the request, so the send may fail
  // while its answer waits to be read: the answer is read all the same.
  const bool sent = SendAll(fd, EncodeRequest(fields));
  // The text is taken now, since the recv calls below may change errno before it is needed.
  const std::string sendError = sent ? std::string() : Errno();
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (;;) {
    // Decoded from the start after each chunk; the length in the header shows when the answer is
    // whole, without waiting for the server to close.
    const int got = DecodeAnswer(bytes, answer.code, answer.text, &why);
    if (got == 1) return Asked::Answered;
    if (got < 0) return Asked::Failed;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = sent ? "the server ended before it answered" : "the server closed the control socket: " + sendError;
      return Asked::Failed;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

}  // namespace zrcontrol
