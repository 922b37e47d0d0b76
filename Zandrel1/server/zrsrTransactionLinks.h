// zrsrTransactionLinks: how transactions take part in a table.
//
// Each level of a transaction that uses a table holds one link to it, for
// reading or for writing. The table keeps its links on lists under its link
// lock: the granted links (oldest first), the waiting links (oldest first),
// the snapshot links, and at most one pending conversion (a read link of an
// outer level being turned into a write link).
//
// Grant rule (CanGrantLink):
//   - no granted link on the table: yes;
//   - a reading link: yes when the oldest granted link is not writing;
//   - a writing link: yes only when its previous link (the one it converts)
//     is the one and only granted link.
//
// Link states:
//
//   Join(read/write) ──granted at once──> granted ──Release()──> gone
//        │                                   ^
//        └──refused──> waiting ──ProcessLinkQueue()──┘
//   Join(previous=own read link) ──> converting ──ProcessLinkQueue()──> granted
//                                    (replaces the previous link)
//   Join(snapshot transaction) ──> granted at once, outside the grant rule
//
// A new link is granted at once only when no conversion is pending and no
// link waits; otherwise it joins the queue, so new readers never starve a
// writer. After every release the queue is processed: a pending conversion
// alone is considered; otherwise waiting links are granted from the oldest
// until one is refused. A second conversion requested while one is pending is a
// deadlock (10255): the caller's transaction must release its links and roll
// back, which lets the pending conversion through.
//
// Thread safety: every operation of TzrTableLinks takes its link lock; a
// waiting link waits on its own event with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zrsdErrors.h"
#include "zrsrEvent.h"

class TzrTableLinks;

enum class TzrLinkState : uint8_t { Waiting = 0, Converting = 1, Granted = 2 };

class TzrTableLink {
 public:
  TzrTableLink(const void* transaction, int32_t level, bool write)
      : m_transaction(transaction), m_level(level), m_write(write) {}

  TzrLinkState State() const { return m_state.load(std::memory_order_acquire); }
  bool IsWrite() const { return m_write; }
  bool IsSnapshot() const { return m_snapshot; }
  const void* Transaction() const { return m_transaction; }
  int32_t Level() const { return m_level; }
  TzrTableLink* Previous() const { return m_previous; }

  // 0 when granted; otherwise waits on the link's event for the thread's
  // remaining time (only when more than 5 ms remain), then 0 when granted by
  // then, else 10249 "Lock time out.".
  int32_t WaitForGrant();

 private:
  friend class TzrTableLinks;

  const void* const m_transaction;  // identity of the owning transaction
  const int32_t m_level;            // level number within it (0 = outermost)
  const bool m_write;
  bool m_snapshot = false;                                   // granted outside the grant rule
  std::atomic<TzrLinkState> m_state{TzrLinkState::Waiting};  // written under the link lock
  bool m_listed = false;                                     // on one of the table's lists
  TzrTableLink* m_previous = nullptr;                        // the link this one converts
  TzrTableLink* m_convertedBy = nullptr;                     // the link converting this one
  TzrAutoResetEvent m_event;                                 // set when the link is granted
};

class TzrTableLinks {
 public:
  TzrTableLinks() = default;
  TzrTableLinks(const TzrTableLinks&) = delete;
  TzrTableLinks& operator=(const TzrTableLinks&) = delete;

  // Enters a new link. snapshot: the transaction is a snapshot and the table
  // is not temporary (the link must be a read link). previous: the caller's
  // own granted link of this table that the new link converts. 10255 when
  // a conversion is asked while another is pending (nothing is entered).
  int32_t Join(TzrTableLink& link, TzrTableLink* previous, bool snapshot);

  // Takes the link off the table's lists and processes the queue. A
  // converting link gives its previous link back its place.
  void Release(TzrTableLink& link);

  // The granted conversion now stands alone: its previous link (of the same
  // level, or of the enclosing level it was committed into) is about to be
  // freed, so a later release must not put it back.
  void ForgetPrevious(TzrTableLink& link);

  // For tests and the transaction layer.
  int GrantedCount() const;
  int WaitingCount() const;
  bool HasPendingConversion() const;
  bool CheckInvariants() const;

 private:
  bool CanGrantLink(const TzrTableLink& link) const;
  void GrantLink(TzrTableLink& link);
  void ProcessLinkQueue();
  static void Remove(std::vector<TzrTableLink*>& list, TzrTableLink* link);

  mutable std::mutex m_linkLock;
  TzrTableLink* m_pendingConversion = nullptr;  // GUARDED_BY(m_linkLock)
  std::vector<TzrTableLink*> m_granted;         // oldest first; GUARDED_BY(m_linkLock)
  std::vector<TzrTableLink*> m_waiting;         // oldest first; GUARDED_BY(m_linkLock)
  std::vector<TzrTableLink*> m_snapshots;       // GUARDED_BY(m_linkLock)
};
