/*
 * Carries the part of a remote transport that does not depend on how the bytes travel: going
 * active and inactive, finding a server, counting traffic and handing received messages on.
 * Activate settles the server name first, then calls DoActivate of the concrete class. An incoming
 * message goes from the transport's ProcessMessage to the command handler, which offers it to its
 * active plug-ins in name order. Meanwhile a thread-local pointer names that message, so
 * ReplyCurrent can answer it without being given it.
 */
#include "zrllTransport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "zrllCollation.h"
#include "zrsdDictStream.h"
#include "zrsrTimeoutHandling.h"

std::string zrLoggedName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    // Where char is signed, a byte such as E4 would be negative; the cast makes it 228 before it
    // is converted.
    const auto b = static_cast<unsigned char>(c);
    const char16_t u = zr::Cp1252ToUtf16(b);
    // The C0 controls, DEL and the C1 controls (the five bytes Windows-1252
    // leaves undefined map to these), and the two characters that would
    // make the quoting ambiguous, as \xNN of the byte received.
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == '\\' || u == '"') {
      out += zrFormat("\\x%02X", unsigned(b));
    } else if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {  // UTF-8 (a 1252 character is never a surrogate)
      // Two-byte form: byte E4 maps to U+00E4 and becomes C3 A4.
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else {
      // Three-byte form: byte 80, the euro sign, maps to U+20AC and becomes E2 82 AC.
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

namespace {

// One pointer per thread, as messages are served on several connection threads at once; null while
// the thread serves none.
thread_local TzrServerMessage* t_currentMessage = nullptr;

const char kMustBeInactive[] = "This component must be inactive when performing this operation.";
const char kMustBeStarted[] = "This component must be started when performing this operation.";

// The steady clock does not jump when the system time is set, so the throttle's seconds never run
// backwards.
uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

// --- Command handler ---------------------------------------------------------

void TzrBaseCommandHandler::RegisterPlugin(TzrCommandHandlerPlugin* plugin) {
  // A plug-in held twice would be told of each session event twice.
  if (std::find(m_plugins.begin(), m_plugins.end(), plugin) != m_plugins.end()) return;
  // upper_bound places a plug-in behind those of the same name, so equal names keep their order of
  // registration.
  const auto at = std::upper_bound(m_plugins.begin(), m_plugins.end(), plugin,
                                   [](auto* a, auto* b) { return a->Name() < b->Name(); });
  m_plugins.insert(at, plugin);
}

void TzrBaseCommandHandler::UnregisterPlugin(TzrCommandHandlerPlugin* plugin) {
  m_plugins.erase(std::remove(m_plugins.begin(), m_plugins.end(), plugin), m_plugins.end());
}

int32_t TzrBaseCommandHandler::AddSession(const TzrLoginRecord&, TzrRemoteSession& session) {
  return zrecCapabilityNotSupported;
}

int32_t TzrBaseCommandHandler::RemoveSession(TzrRemoteSession& session) {
  NotifyPlugins("RemoveSession", session, &TzrCommandHandlerPlugin::RemoveSession);
  return 0;
}

void TzrBaseCommandHandler::SessionFailed(TzrRemoteSession& session) {
  NotifyPlugins("SessionFailed", session, &TzrCommandHandlerPlugin::SessionFailed);
}

// The first active plug-in that answers true ends the search, so name order decides when two could
// serve the same message.
bool TzrBaseCommandHandler::ProcessMessage(TzrServerMessage& message) {
  for (TzrCommandHandlerPlugin* p : m_plugins)
    if (p->Active() && p->HandleMessage(message)) return true;
  return false;
}

void TzrBaseCommandHandler::NotifyPlugins(const char* what, TzrRemoteSession& session,
                                          void (TzrCommandHandlerPlugin::*call)(TzrRemoteSession&)) {
  for (TzrCommandHandlerPlugin* p : m_plugins) {
    if (!p->Active()) continue;
    try {
      (p->*call)(session);
    } catch (const std::exception& e) {
      Log(zrFormat("Exception while sending %s notifications to plugins: %s: %s", what,
                   typeid(e).name(), e.what()));
    }
  }
}

void TzrBaseCommandHandler::Log(const std::string& text) const {
  if (eventLog)
    eventLog(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

// --- Transport ---------------------------------------------------------------

TzrBaseTransport::TzrBaseTransport() = default;
TzrBaseTransport::~TzrBaseTransport() = default;

TzrStatus TzrBaseTransport::RequireInactive() const {
  if (m_active.load()) return TzrStatus::Error(zrecObjectInUse, kMustBeInactive);
  return TzrStatus::Ok();
}

TzrStatus TzrBaseTransport::RequireStarted() const {
  if (!m_active.load()) return TzrStatus::Error(zrecSessionNotConnected, kMustBeStarted);
  return TzrStatus::Ok();
}

TzrStatus TzrBaseTransport::SetMode(TzrTransportMode mode) {
  ZR_RETURN_IF_ERROR(RequireInactive());
  m_mode = mode;
  return TzrStatus::Ok();
}

TzrStatus TzrBaseTransport::SetServerName(const std::string& name) {
  const std::string n = NormaliseServerName(name);
  // Compared after normalising, so setting the present name again succeeds even while the
  // transport is active.
  if (n == m_serverName) return TzrStatus::Ok();
  ZR_RETURN_IF_ERROR(RequireInactive());
  m_serverName = n;
  return TzrStatus::Ok();
}

TzrStatus TzrBaseTransport::SetCommandHandler(TzrBaseCommandHandler* handler) {
  ZR_RETURN_IF_ERROR(RequireInactive());
  m_commandHandler = handler;
  return TzrStatus::Ok();
}

TzrStatus TzrBaseTransport::SetRespondToBroadcasts(bool on) {
  ZR_RETURN_IF_ERROR(RequireInactive());
  m_respondToBroadcasts = on;
  return TzrStatus::Ok();
}

TzrStatus TzrBaseTransport::Activate() {
  if (m_active.load()) return TzrStatus::Ok();
  if (!SupportsMode()) return TzrStatus::Error(zrecCapabilityNotSupported);
  if (m_serverName.empty()) {
    std::string found;
    ZR_RETURN_IF_ERROR(FindServer(found));
    // The found name is kept after a failed start or a Deactivate, so the next Activate uses it
    // without a new search.
    m_serverName = NormaliseServerName(found);
  }
  if (m_serverName.empty())
    return TzrStatus::Error(m_mode == TzrTransportMode::Listen ? zrecTransportServerNameNotSet
                                                               : zrecCannotConnectToServer);
  // Set before DoActivate, so code running inside it already passes RequireStarted, while the
  // guarded setters refuse changes.
  m_active.store(true);
  const TzrStatus s = DoActivate();
  if (!s.ok()) {
    // Runs after a failed DoActivate too, so a concrete transport must cope with being taken down
    // half started.
    DoDeactivate();
    m_active.store(false);
  }
  return s;
}

void TzrBaseTransport::Deactivate() {
  if (!m_active.load()) return;
  // The flag still reads true during DoDeactivate, which keeps the guarded properties fixed until
  // the teardown has returned.
  DoDeactivate();
  m_active.store(false);
}

TzrStatus TzrBaseTransport::FindServer(std::string& name) {
  name.clear();
  std::vector<std::string> list;
  if (onFindServers) onFindServers(true);
  const TzrStatus s = GetServerNames(list, m_timeoutMs);
  // Called before the status is looked at, so a search that fails still gets its closing call.
  if (onFindServers) onFindServers(false);
  ZR_RETURN_IF_ERROR(s);
  std::sort(list.begin(), list.end());
  // unique drops only equal neighbours, hence the sort before it. A server that answered twice
  // then counts once and does not lead to a choice.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.empty()) return TzrStatus::Ok();
  if (list.size() == 1) {
    name = list.front();
    return TzrStatus::Ok();
  }
  bool chosen = false;
  if (onChooseServer) onChooseServer(list, chosen, name);
  // Without a callback, or when it leaves chosen false, the first sorted name wins and replaces
  // anything the callback put into name.
  if (!chosen) name = list.front();
  return TzrStatus::Ok();
}

TzrStatus TzrBaseTransport::RequireServerName() const {
  if (m_serverName.empty())
    return TzrStatus::Error(zrecTransportServerNameNotSet,
                            "A server name must be specified for the transport");
  return TzrStatus::Ok();
}

TzrTransportCounters TzrBaseTransport::Counters() const {
  std::lock_guard<std::mutex> lock(m_padlock);
  return m_counters;
}

// Clears the counters but not the throttle sums, so a reset frees no extra bytes within the
// current second.
void TzrBaseTransport::ResetStatistics() {
  std::lock_guard<std::mutex> lock(m_padlock);
  m_counters = TzrTransportCounters();
}

// Charges the bytes to the current clock second and answers how long to wait; it does not sleep
// itself. The sum starts again at 0 with the first packet of another second.
uint32_t TzrBaseTransport::ThrottleDelay(Throttle& t, uint64_t bytes) {
  if (m_maxBytesPerSecond == 0) return 0;
  const uint64_t now = NowMs();
  const uint64_t second = now / 1000;
  if (second != t.second) {
    t.second = second;
    t.sum = 0;
  }
  t.sum += bytes;
  uint64_t delay = 0;
  // With a limit of 1000 and a sum of 2500, 300 ms into the second, the delay is 700 + 1000 *
  // (1500 / 1000) = 1700 ms; the division drops the remainder.
  if (t.sum > m_maxBytesPerSecond) {
    // The rest of the current second, plus a second for every further whole
    // multiple of the limit.
    delay = 1000 - now % 1000 + 1000 * ((t.sum - m_maxBytesPerSecond) / m_maxBytesPerSecond);
  }
  // Half the ping time is a lower bound that holds even below the limit: a ping time of 50 gives
  // at least 25 ms while the throttle is on.
  return uint32_t(std::max<uint64_t>(delay, m_pingTimeMs / 2));
}

uint32_t TzrBaseTransport::CountSent(uint32_t dataLength, uint32_t uncompressedLength) {
  std::lock_guard<std::mutex> lock(m_padlock);
  ++m_counters.messagesSent;
  m_counters.bytesSent += dataLength;
  m_counters.uncompressedBytesSent += uncompressedLength ? uncompressedLength : dataLength;
  return ThrottleDelay(m_sendThrottle, dataLength);
}

uint32_t TzrBaseTransport::CountReceived(uint32_t totalLength, uint32_t uncompressedLength) {
  std::lock_guard<std::mutex> lock(m_padlock);
  ++m_counters.messagesReceived;
  m_counters.bytesReceived += totalLength;
  // The total length includes the header and the uncompressed length does not, so it is added: a
  // packet of 132 bytes that unpacks to 500 counts as 532.
  m_counters.uncompressedBytesReceived +=
      uncompressedLength ? uncompressedLength + zrPacketHeaderSize : totalLength;
  return ThrottleDelay(m_receiveThrottle, totalLength);
}

void TzrBaseTransport::Statistics(std::vector<std::pair<std::string, std::string>>& out) const {
  out.clear();
}

void TzrBaseTransport::WriteSettings(std::vector<uint8_t>& out) const {
  TzrFilerWriter w(out);
  w.WriteInteger(1);
  w.WriteBoolean(m_respondToBroadcasts);
}

TzrStatus TzrBaseTransport::ReadSettings(std::span<const uint8_t> in, size_t& position) {
  TzrFilerReader r(in, position);
  int32_t version = 0;
  ZR_RETURN_IF_ERROR(r.ReadInteger(version));
  if (version != 1) return TzrStatus::Error(zrecIncompatibleStream);
  bool respond = false;
  ZR_RETURN_IF_ERROR(r.ReadBoolean(respond));
  // The setter refuses while the transport is active, so settings can be read only when inactive.
  // The new position is assigned after it has succeeded.
  ZR_RETURN_IF_ERROR(SetRespondToBroadcasts(respond));
  position = r.Position();
  return TzrStatus::Ok();
}

int32_t TzrBaseTransport::AddSession(const TzrLoginRecord& login, TzrRemoteSession& session) {
  if (m_commandHandler) return m_commandHandler->AddSession(login, session);
  return zrecCapabilityNotSupported;
}

int32_t TzrBaseTransport::RemoveSession(TzrRemoteSession& session) {
  // Set before the idle callbacks are requested, so a request that checks because of them finds
  // the flag already true.
  session.ended.store(true);
  RequestIdleCallbacks();  // a request of the session sees it at its next time-out check
  if (m_commandHandler) return m_commandHandler->RemoveSession(session);
  return zrecCapabilityNotSupported;
}

void TzrBaseTransport::SessionFailed(TzrRemoteSession& session) {
  session.ended.store(true);
  RequestIdleCallbacks();
  if (m_commandHandler) m_commandHandler->SessionFailed(session);
}

bool TzrBaseTransport::ProcessMessage(TzrServerMessage& message) {
  m_busy.fetch_add(1);
  TzrServerMessage* const previous = t_currentMessage;
  t_currentMessage = &message;
  // Restoring in a destructor covers a plug-in that throws as well. The former pointer is put back
  // instead of null, so a message processed inside another on the same thread leaves the outer one
  // answerable.
  struct Restore {
    TzrServerMessage* previous;
    std::atomic<int>& busy;
    ~Restore() {
      t_currentMessage = previous;
      busy.fetch_sub(1);
    }
  } restore{previous, m_busy};
  return m_commandHandler && m_commandHandler->ProcessMessage(message);
}

TzrStatus TzrBaseTransport::ReplyCurrent(int32_t messageId, uint16_t errorCode,
                                         std::span<const uint8_t> data) {
  if (!t_currentMessage) return TzrStatus::Error(zrecInvalidHandle);
  return t_currentMessage->Reply(messageId, errorCode, data);
}
