// A pooled transport whose connections are one end of a socket pair filled
// with the fuzzer's bytes: the real packet readers run on hostile input
// without any network.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include "zrllSocket.h"
#include "zrtwWinsockTransport.h"

class TzrFuzzTransport final : public TzrBasePooledTransport {
 public:
  ~TzrFuzzTransport() override { Deactivate(); }
  std::string GetName() const override { return "fuzz"; }
  TzrStatus GetServerNames(std::vector<std::string>& list, uint32_t) override {
    list.clear();
    return TzrStatus::Ok();
  }
  // The stream the next client connection reads from.
  std::unique_ptr<TzrSocketStream> next;

 protected:
  TzrStatus OpenConnection(std::unique_ptr<TzrBaseClientConnection>& out) override {
    if (!next) return TzrStatus::Error(zrecCannotConnectToServer);
    out = std::make_unique<TzrSocketClientConnection>(std::move(next), PacketLimit());
    return TzrStatus::Ok();
  }
  TzrStatus StartListening() override { return TzrStatus::Ok(); }
  void StopListening() override {}
};

// A socket pair: bytes written to the far end, which is then shut for
// writing; the near end becomes a plain stream.
inline std::unique_ptr<TzrSocketStream> zrFuzzStream(const uint8_t* data, size_t size, int& farEnd) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  const int big = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t done = 0;
  while (done < size) {
    const ssize_t w = write(sv[1], data + done, size - done);
    if (w <= 0) break;
    done += size_t(w);
  }
  shutdown(sv[1], SHUT_WR);
  farEnd = sv[1];
  std::unique_ptr<TzrSocketStream> s;
  (void)TzrSocketStream::Accept(sv[0], nullptr, s);
  return s;
}
