// zrllTransport: what every transport of the remote protocol shares -- mode,
// server name and server search, activation, statistics counters and the
// throttle, settings streams -- and the server side's command handler with
// its plug-ins.
//
// States:
//
//   inactive --Activate()--> started --Deactivate()--> inactive
//
// Activate runs the base step (SupportsMode; server name, else FindServer;
// still none: 11278 in send mode, 15505 in listen mode), then DoActivate of
// the concrete transport; a failing step leaves the transport inactive.
//
// Thread safety: properties are set while inactive, from one thread.
// Counters and throttle sums are guarded by m_padlock and may be touched by
// any thread. Activate/Deactivate are called from one controlling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zrllTransportCoding.h"
#include "zrsdErrors.h"

enum class TzrTransportMode { Send, Listen };

class TzrBaseCommandHandler;

ZR_DECLARE_EXCEPTION(EzrTransportException, EzrBaseException);
ZR_DECLARE_EXCEPTION(EzrCommandHandlerException, EzrBaseException);

// An account's name as the server's log shows it: the Windows-1252 text
// received, in UTF-8 (the log's encoding), with every control character
// (C0, DEL, C1: the bytes 1252 leaves undefined among them), the backslash
// and '"' as \xNN of the byte received, so no name given by any peer
// begins a line of its own, moves the cursor of a terminal showing the
// log, or closes the quotes it is shown in.
std::string zrLoggedName(const std::string& name);

// The eight counters (two sums are kept but shown by no statistic).
struct TzrTransportCounters {
  uint64_t messagesSent = 0;
  uint64_t bytesSent = 0;              // data bytes, header not counted
  uint64_t uncompressedBytesSent = 0;
  uint64_t messagesReceived = 0;
  uint64_t bytesReceived = 0;          // including the 32-byte header
  uint64_t uncompressedBytesReceived = 0;
  uint64_t spare1 = 0, spare2 = 0;
};

// A flag any thread may set and read; a copy takes the value it has then
// (session records are copied by value in places).
class TzrSharedFlag {
 public:
  TzrSharedFlag() = default;
  TzrSharedFlag(const TzrSharedFlag& other) : m_value(other.load()) {}
  TzrSharedFlag& operator=(const TzrSharedFlag& other) {
    store(other.load());
    return *this;
  }
  void store(bool value) { m_value.store(value, std::memory_order_release); }
  bool load() const { return m_value.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_value{false};
};

// A server session as the listening side knows it.
struct TzrRemoteSession {
  int32_t id = 0;            // the server session id the client names
  int32_t clientId = 0;      // owner
  std::string userName;
  int32_t timeoutMs = 0;
  int32_t clientVersion = 0;
  // The level the session is served at: the lower of its client's version
  // and the server's offer (zrllTransportCoding.h). Below
  // zrClientVersionAhead it gets the plain layouts only.
  int32_t protocolLevel = 0;
  void* hostHandle = nullptr;  // the session host's own object; see TzrSessionHost
  // Why the command handler refused to add it, for the server's log only
  // (empty: it does not say).
  std::string refusal;
  // Set when the session's removal begins (closed by its client, its
  // client dropped by the watchdog, the server stopping): a request of it
  // still running stops at its next time-out check.
  TzrSharedFlag ended;
};

// A message a listening transport received, and the way to answer it.
class TzrServerMessage {
 public:
  virtual ~TzrServerMessage() = default;
  TzrTransportHeader header;
  std::span<const uint8_t> data;
  TzrRemoteSession* session = nullptr;  // the session the header names
  bool IsRequest() const { return header.Type() == TzrPacketType::Request; }
  // Sends the reply (type 2) of a request; once only (9990 afterwards, and
  // for posts, which get no reply).
  virtual TzrStatus Reply(int32_t messageId, uint16_t errorCode, std::span<const uint8_t> data) = 0;
  bool Replied() const { return m_replied; }
  // True once the connection the message came on is closed or its peer has
  // gone, so a reply could no longer reach it. Asked while the message is
  // being served, on the thread that serves it.
  virtual bool PeerGone() const { return false; }

 protected:
  bool m_replied = false;
};

// A component that serves messages for a command handler.
class TzrCommandHandlerPlugin {
 public:
  virtual ~TzrCommandHandlerPlugin() = default;
  virtual std::string Name() const = 0;  // plug-ins are kept sorted by name
  virtual bool Active() const { return true; }
  // True when the plug-in served the message (and replied to a request).
  virtual bool HandleMessage(TzrServerMessage& message) = 0;
  virtual void AddSession(TzrRemoteSession& session) {}
  virtual void RemoveSession(TzrRemoteSession& session) {}
  virtual void SessionFailed(TzrRemoteSession& session) {}
};

// The server side's receiver of incoming messages. Thread safety: plug-ins
// are registered before the transport listens; the message and notification
// calls then run on many connection threads at once, so plug-ins must be
// thread-safe themselves.
class TzrBaseCommandHandler {
 public:
  virtual ~TzrBaseCommandHandler() = default;
  void RegisterPlugin(TzrCommandHandlerPlugin* plugin);  // not owned
  void UnregisterPlugin(TzrCommandHandlerPlugin* plugin);
  const std::vector<TzrCommandHandlerPlugin*>& Plugins() const { return m_plugins; }

  // Session admission: this handler answers 12289; a subclass admits.
  virtual int32_t AddSession(const TzrLoginRecord& login, TzrRemoteSession& session);
  // Removal: 0.
  virtual int32_t RemoveSession(TzrRemoteSession& session);
  virtual void SessionFailed(TzrRemoteSession& session);
  // Offers the message to each plug-in in order until one serves it.
  // Answers whether one did.
  virtual bool ProcessMessage(TzrServerMessage& message);

  // Where failures of plug-ins are written (default: standard error).
  std::function<void(const std::string&)> eventLog;

 protected:
  // Tells every active plug-in; a plug-in that throws is logged and the loop
  // goes on.
  void NotifyPlugins(const char* what, TzrRemoteSession& session,
                     void (TzrCommandHandlerPlugin::*call)(TzrRemoteSession&));
  void Log(const std::string& text) const;

 private:
  std::vector<TzrCommandHandlerPlugin*> m_plugins;
};

class TzrBaseTransport {
 public:
  TzrBaseTransport();
  virtual ~TzrBaseTransport();
  TzrBaseTransport(const TzrBaseTransport&) = delete;
  TzrBaseTransport& operator=(const TzrBaseTransport&) = delete;

  // --- Properties (writers need the inactive state) ---
  TzrStatus SetMode(TzrTransportMode mode);
  TzrTransportMode Mode() const { return m_mode; }
  void SetTimeout(uint32_t ms) { m_timeoutMs = ms; }
  uint32_t Timeout() const { return m_timeoutMs; }
  const std::string& ServerName() const { return m_serverName; }
  // Normalised; a different name needs the inactive state.
  TzrStatus SetServerName(const std::string& name);
  TzrStatus SetCommandHandler(TzrBaseCommandHandler* handler);  // not owned
  TzrBaseCommandHandler* CommandHandler() const { return m_commandHandler; }
  TzrStatus SetRespondToBroadcasts(bool on);
  bool RespondToBroadcasts() const { return m_respondToBroadcasts; }
  void SetMaxBytesPerSecond(uint32_t v) { m_maxBytesPerSecond = v; }
  void SetPingTime(uint32_t ms) { m_pingTimeMs = ms; }

  // Picks one of several servers found (list sorted): set chosen and name.
  std::function<void(const std::vector<std::string>& servers, bool& chosen, std::string& name)>
      onChooseServer;
  // Called with true before and false after a server search.
  std::function<void(bool starting)> onFindServers;
  // Receives the transport's event messages (never a password or key).
  std::function<void(const std::string&)> eventLog;

  // --- State ---
  TzrStatus Activate();
  void Deactivate();
  bool Active() const { return m_active.load(); }
  TzrStatus RequireStarted() const;
  TzrStatus RequireInactive() const;

  // --- Server search ---
  // Runs GetServerNames with Timeout: one answer is the name, several go to
  // onChooseServer (else the first of the sorted list), none leave it empty.
  TzrStatus FindServer(std::string& name);
  // "A server name must be specified for the transport" when there is none.
  TzrStatus RequireServerName() const;

  // --- Counters, throttle, statistics ---
  TzrTransportCounters Counters() const;
  void ResetStatistics();
  // A sent packet: its data length and uncompressed length (the data length
  // when not compressed). Answers the throttle's delay in ms (0 when off).
  uint32_t CountSent(uint32_t dataLength, uint32_t uncompressedLength);
  // A delivered reply: its length including the header.
  uint32_t CountReceived(uint32_t totalLength, uint32_t uncompressedLength);
  // Names and values of the statistics.
  virtual void Statistics(std::vector<std::pair<std::string, std::string>>& out) const;

  // --- Settings stream (tagged values) ---
  virtual void WriteSettings(std::vector<uint8_t>& out) const;
  // 15498 for a version this code does not know.
  virtual TzrStatus ReadSettings(std::span<const uint8_t> in, size_t& position);

  // --- Slots of concrete transports ---
  virtual std::string NormaliseServerName(const std::string& name) const { return name; }
  virtual std::string GetName() const = 0;
  virtual TzrStatus GetServerNames(std::vector<std::string>& list, uint32_t timeoutMs) = 0;
  virtual bool IsConnected() const = 0;
  virtual int ConnectionCount() const = 0;
  virtual bool SupportsMode() const { return true; }
  virtual void GetLocalAddresses(std::vector<std::string>& list) const { list.clear(); }
  virtual std::string GetProtocolName() const { return std::string(); }
  // Server side: admission and removal of sessions (command handler, else
  // 12289).
  virtual int32_t AddSession(const TzrLoginRecord& login, TzrRemoteSession& session);
  virtual int32_t RemoveSession(TzrRemoteSession& session);
  virtual void SessionFailed(TzrRemoteSession& session);
  // Hands a message to the command handler, counting a busy dispatch.
  // Answers whether a plug-in served it.
  bool ProcessMessage(TzrServerMessage& message);
  int BusyDispatches() const { return m_busy.load(); }
  void ResetBusy() { m_busy.store(0); }
  // Answers the message the calling thread is processing (server side);
  // 9990 when it processes none.
  static TzrStatus ReplyCurrent(int32_t messageId, uint16_t errorCode,
                                std::span<const uint8_t> data);

 protected:
  virtual TzrStatus DoActivate() = 0;
  virtual void DoDeactivate() = 0;

 private:
  struct Throttle {
    uint64_t second = 0;
    uint64_t sum = 0;
  };
  uint32_t ThrottleDelay(Throttle& t, uint64_t bytes);  // REQUIRES: m_padlock held

  TzrTransportMode m_mode = TzrTransportMode::Send;
  uint32_t m_timeoutMs = 3000;     // server search time
  std::string m_serverName;
  TzrBaseCommandHandler* m_commandHandler = nullptr;  // not owned
  bool m_respondToBroadcasts = false;
  uint32_t m_maxBytesPerSecond = 0;  // 0 = throttle off
  uint32_t m_pingTimeMs = 0;
  std::atomic<bool> m_active{false};
  std::atomic<int> m_busy{0};

  mutable std::mutex m_padlock;
  TzrTransportCounters m_counters;  // GUARDED_BY(m_padlock)
  Throttle m_sendThrottle, m_receiveThrottle;  // GUARDED_BY(m_padlock)
};
