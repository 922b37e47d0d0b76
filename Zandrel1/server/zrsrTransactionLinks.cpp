/*
 * Keeps the queue of links on one table and decides when each may use it. Join records a link as
 * granted, waiting or converting and returns without blocking; the owning thread then blocks in
 * WaitForGrant until GrantLink, usually run by another thread's Release, sets its event. The
 * private helpers lock nothing themselves and count on the caller holding m_linkLock. The lists
 * hold bare pointers, so a link must be released before it is destroyed.
 */
#include "zrsrTransactionLinks.h"

#include <algorithm>
#include <cassert>

#include "zrsrTimeoutHandling.h"

int32_t TzrTableLink::WaitForGrant() {
  // The state decides, not the wait's result, so a grant arriving just as time runs out still
  // counts. After a timeout the link stays queued and can still be granted until Release is
  // called.
  if (State() == TzrLinkState::Granted) return 0;
  (void)WaitWithinDeadline([this](uint32_t ms) { return m_event.Wait(ms); });
  return State() == TzrLinkState::Granted ? 0 : zrecLockTimeout;
}

void TzrTableLinks::Remove(std::vector<TzrTableLink*>& list, TzrTableLink* link) {
  list.erase(std::remove(list.begin(), list.end(), link), list.end());
}

bool TzrTableLinks::CanGrantLink(const TzrTableLink& link) const {
  if (m_granted.empty()) return true;
  // A writer is only ever granted alone, so the front link speaks for the whole list.
  if (!link.m_write) return !m_granted.front()->m_write;
  // With readers A and B granted, A's conversion is refused at size 2; once B leaves, A alone
  // remains and it passes. A new writer has no previous link, so it needs an empty list.
  return m_granted.size() == 1 && link.m_previous == m_granted.front();
}

void TzrTableLinks::GrantLink(TzrTableLink& link) {
  Remove(m_waiting, &link);
  if (m_pendingConversion == &link) m_pendingConversion = nullptr;
  if (TzrTableLink* previous = link.m_previous;
      previous && link.State() == TzrLinkState::Converting) {
    // The conversion replaces the link it converts.
    Remove(m_granted, previous);
    previous->m_listed = false;
  }
  m_granted.push_back(&link);
  link.m_listed = true;
  // Stored before the event is set, so the woken thread finds Granted.
  link.m_state.store(TzrLinkState::Granted, std::memory_order_release);
  link.m_event.Set();
}

void TzrTableLinks::ProcessLinkQueue() {
  if (m_pendingConversion) {
    if (CanGrantLink(*m_pendingConversion)) GrantLink(*m_pendingConversion);
    // Waiting links stay blocked even when the conversion was refused.
    return;
  }
  while (!m_waiting.empty() && CanGrantLink(*m_waiting.front())) GrantLink(*m_waiting.front());
}

int32_t TzrTableLinks::Join(TzrTableLink& link, TzrTableLink* previous, bool snapshot) {
  std::lock_guard<std::mutex> guard(m_linkLock);
  if (snapshot) {
    assert(!link.m_write && "a snapshot transaction cannot write");
    link.m_snapshot = true;
    link.m_listed = true;
    link.m_state.store(TzrLinkState::Granted, std::memory_order_release);
    m_snapshots.push_back(&link);
    return 0;
  }
  if (previous) {
    assert(previous->m_transaction == link.m_transaction && previous->m_level <= link.m_level &&
           !previous->m_convertedBy && "conversion of a foreign or busy link");
    // Two readers converting would each wait for the other to leave. Checked before any field
    // changes, so the refused link needs no undoing.
    if (m_pendingConversion) return zrecDeadlock;
    link.m_previous = previous;
    previous->m_convertedBy = &link;
    // GrantLink swaps out the previous link only in this state, so it must be set first.
    link.m_state.store(TzrLinkState::Converting, std::memory_order_release);
    if (CanGrantLink(link))
      GrantLink(link);
    else
      m_pendingConversion = &link;
    return 0;
  }
  // A newcomer queues behind a pending conversion and behind the links that
  // already wait, so a stream of new readers never starves a writer.
  if (!m_pendingConversion && m_waiting.empty() && CanGrantLink(link)) {
    GrantLink(link);
  } else {
    m_waiting.push_back(&link);
    link.m_listed = true;
  }
  return 0;
}

void TzrTableLinks::Release(TzrTableLink& link) {
  std::lock_guard<std::mutex> guard(m_linkLock);
  if (link.State() == TzrLinkState::Converting) {
    // A conversion given up: the previous link keeps its place.
    if (m_pendingConversion == &link) m_pendingConversion = nullptr;
  } else if (link.m_snapshot) {
    Remove(m_snapshots, &link);
  } else {
    Remove(m_granted, &link);
    Remove(m_waiting, &link);
  }
  if (TzrTableLink* previous = link.m_previous) {
    previous->m_convertedBy = nullptr;
    // Release leaves the state at Granted, and a cleared m_listed shows that GrantLink displaced
    // the previous link.
    if (link.State() == TzrLinkState::Granted && previous->m_listed == false) {
      // A granted conversion that is rolled back puts its previous link back.
      m_granted.insert(m_granted.begin(), previous);
      previous->m_listed = true;
    }
  }
  link.m_listed = false;
  link.m_previous = nullptr;
  // Runs last, because a waiting writer would otherwise see an empty list before the previous link
  // is back.
  ProcessLinkQueue();
}

void TzrTableLinks::ForgetPrevious(TzrTableLink& link) {
  std::lock_guard<std::mutex> guard(m_linkLock);
  if (link.m_previous) link.m_previous->m_convertedBy = nullptr;
  link.m_previous = nullptr;
}

int TzrTableLinks::GrantedCount() const {
  std::lock_guard<std::mutex> guard(m_linkLock);
  return static_cast<int>(m_granted.size());
}

int TzrTableLinks::WaitingCount() const {
  std::lock_guard<std::mutex> guard(m_linkLock);
  // A pending conversion is kept outside m_waiting, so it is added here.
  return static_cast<int>(m_waiting.size()) + (m_pendingConversion ? 1 : 0);
}

bool TzrTableLinks::HasPendingConversion() const {
  std::lock_guard<std::mutex> guard(m_linkLock);
  return m_pendingConversion != nullptr;
}

bool TzrTableLinks::CheckInvariants() const {
  std::lock_guard<std::mutex> guard(m_linkLock);
  int writers = 0;
  for (const TzrTableLink* l : m_granted) {
    if (l->State() != TzrLinkState::Granted) return false;
    writers += l->m_write ? 1 : 0;
  }
  if (writers > 1 || (writers == 1 && m_granted.size() != 1)) return false;
  for (const TzrTableLink* l : m_waiting)
    if (l->State() != TzrLinkState::Waiting) return false;
  return !m_pendingConversion || m_pendingConversion->State() == TzrLinkState::Converting;
}
