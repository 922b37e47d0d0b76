// zrllDataMessageQueue: the first-in first-out list into which a remote
// session's replies are delivered, and out of which combined replies are
// unpacked into their single replies.
//
// Thread safety: none. A queue is filled and emptied only by the thread that
// performs its session's request (the transport delivers replies on that
// thread), so one remote session is never used by two threads at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zrsdErrors.h"

struct TzrDataMessage {
  int32_t messageId = 0;
  void* requester = nullptr;   // the remote object that sent the request; not owned
  int32_t serverSessionId = 0;
  int32_t reserved = 0;
  int32_t errorCode = 0;
  std::vector<uint8_t> data;   // the queue's own copy; empty when the reply had none
};

class TzrDataMessageQueue {
 public:
  // Appends an entry with a copy of the data.
  void Put(void* requester, int32_t messageId, std::span<const uint8_t> data, int32_t errorCode,
           int32_t serverSessionId);
  // The same, taking the data over without a copy.
  void PutOwned(void* requester, int32_t messageId, std::vector<uint8_t>&& data,
                int32_t errorCode, int32_t serverSessionId);
  // The oldest entry, or none when the queue is empty. A combined reply at
  // the head is first replaced by its entries, in their order, ahead of
  // everything queued behind it; after an entry that carries an error as the
  // first one, nothing of it is queued. A combined reply that breaks off
  // mid-entry keeps the entries read before the break and adds one entry
  // with 11276, message id 0 and the combined reply's requester in its place.
  std::optional<TzrDataMessage> GetNext();
  bool Empty() const { return m_entries.empty(); }
  size_t Size() const { return m_entries.size(); }
  // The oldest entry as it stands (a combined reply not yet replaced by its
  // entries included), without taking it; none when the queue is empty.
  const TzrDataMessage* Front() const { return m_entries.empty() ? nullptr : &m_entries.front(); }

 private:
  std::deque<TzrDataMessage> m_entries;
};
