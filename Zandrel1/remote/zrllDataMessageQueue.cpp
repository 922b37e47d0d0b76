/*
 * Replies are appended at the back and taken from the front of one deque. Both ways of putting
 * store a combined reply whole; it is split only when it reaches the head in GetNext, so its parts
 * keep the place the whole had in the order of arrival.
 */
#include "zrllDataMessageQueue.h"

#include "zrllTransportCoding.h"

void TzrDataMessageQueue::Put(void* requester, int32_t messageId, std::span<const uint8_t> data,
                              int32_t errorCode, int32_t serverSessionId) {
  TzrDataMessage m;
  m.messageId = messageId;
  m.requester = requester;
  m.serverSessionId = serverSessionId;
  m.errorCode = errorCode;
  m.data.assign(data.begin(), data.end());
  m_entries.push_back(std::move(m));
}

void TzrDataMessageQueue::PutOwned(void* requester, int32_t messageId,
                                   std::vector<uint8_t>&& data, int32_t errorCode,
                                   int32_t serverSessionId) {
  TzrDataMessage m;
  m.messageId = messageId;
  m.requester = requester;
  m.serverSessionId = serverSessionId;
  m.errorCode = errorCode;
  m.data = std::move(data);
  m_entries.push_back(std::move(m));
}

std::optional<TzrDataMessage> TzrDataMessageQueue::GetNext() {
  if (m_entries.empty()) return std::nullopt;
  if (m_entries.front().messageId == zrCombinedReplyMessageId) {
    // Moved out before the pop, which destroys the head; its bytes and requester are still needed
    // below.
    TzrDataMessage combined = std::move(m_entries.front());
    m_entries.pop_front();
    std::vector<TzrCombinedEntry> entries;
    const TzrStatus s = zrSplitCombinedReply(combined.data, entries);
    std::vector<TzrDataMessage> unpacked;
    for (const TzrCombinedEntry& e : entries) {
      TzrDataMessage m;
      m.messageId = e.messageId;
      m.requester = combined.requester;
      m.serverSessionId = combined.serverSessionId;
      m.errorCode = e.errorCode;
      m.data.assign(e.data.begin(), e.data.end());
      unpacked.push_back(std::move(m));
    }
    // The entries split off before the error stay ahead of this one, so the requester gets them
    // first and then the failure.
    if (!s.ok()) {
      TzrDataMessage broken;
      broken.messageId = 0;  // never unpacked again
      broken.requester = combined.requester;
      broken.serverSessionId = combined.serverSessionId;
      broken.errorCode = s.Code();
      unpacked.push_back(std::move(broken));
    }
    // With C holding a and b, the queue C, d becomes a, b, d; this call returns a.
    m_entries.insert(m_entries.begin(), std::make_move_iterator(unpacked.begin()),
                     std::make_move_iterator(unpacked.end()));
    // A combined reply without entries may leave nothing to take.
    if (m_entries.empty()) return std::nullopt;
  }
  TzrDataMessage m = std::move(m_entries.front());
  m_entries.pop_front();
  return m;
}
