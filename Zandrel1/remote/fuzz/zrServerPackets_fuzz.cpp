// The listening side's packet reader and dispatch on hostile bytes: a
// registered client's stream of packets of every type.
#include "zrFuzzTransport.h"

namespace {

// Lets the transport serve a socket stream directly; the link owns the stream and releases it when
// it goes.
class Link final : public TzrServerLink {
 public:
  explicit Link(std::unique_ptr<TzrSocketStream> s) : m_s(std::move(s)) {}
  TzrStatus Send(const TzrTransportHeader& h, std::span<const uint8_t> d) override {
    return m_s->SendPacket(h, d);
  }
  TzrStatus Receive(TzrTransportHeader& h, TzrPacketBuffer& d, uint32_t limit) override {
    // The header comes first because its length says how much data to read. The cap of 4096 holds
    // even when the transport would allow more.
    ZR_RETURN_IF_ERROR(m_s->ReceiveHeader(h, std::min<uint32_t>(limit, 4096), zrecLostCommunication));
    return m_s->ReceiveData(h.DataLength(), d);
  }
  void Close() override { m_s->Abort(); }
  std::string PeerAddress() const override { return "fuzz"; }

 private:
  std::unique_ptr<TzrSocketStream> m_s;
};

class Plugin final : public TzrCommandHandlerPlugin {
 public:
  std::string Name() const override { return "fuzz"; }
  // The first data byte picks the path: 1 leaves the message unhandled, 2 throws, and anything
  // else, empty data included, is echoed back.
  bool HandleMessage(TzrServerMessage& m) override {
    if (!m.data.empty() && m.data[0] == 1) return false;
    if (!m.data.empty() && m.data[0] == 2) throw std::runtime_error("x");
    (void)m.Reply(m.header.messageId, 0, m.data);
    return true;
  }
};

class Handler final : public TzrBaseCommandHandler {
 public:
  int32_t AddSession(const TzrLoginRecord& login, TzrRemoteSession&) override {
    // The password is not looked at, so an input reaches a session with the user name alone.
    return login.userName == "u" ? 0 : zrecUnknownUserOrPassword;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handler handler;
  static Plugin plugin;
  // Built on the first input and then shared by all later ones, so state it keeps carries over
  // from input to input.
  static TzrFuzzTransport* transport = [] {
    auto* t = new TzrFuzzTransport();
    handler.RegisterPlugin(&plugin);
    (void)t->SetMode(TzrTransportMode::Listen);
    (void)t->SetServerName("fuzz");
    (void)t->SetCommandHandler(&handler);
    t->SetWatchdogInterval(0);
    t->SetLoginFailureDelay(0);
    if (!t->Activate().ok()) std::abort();
    return t;
  }();
  int farEnd = -1;
  auto stream = zrFuzzStream(data, size, farEnd);
  if (!stream) return 0;
  Link link(std::move(stream));
  transport->ServeLink(link);
  // One watchdog pass runs at a fixed point, after the link has been served.
  transport->RunWatchdogOnce();
  // Kept open until now so that replies sent while serving still had a peer.
  close(farEnd);
  return 0;
}
