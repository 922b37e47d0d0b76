/*
 * Grants and releases table, record and transaction-owner locks, queuing the callers that cannot
 * be served at once. The three acquire methods differ only in a grant test, which AcquireLoop runs
 * under m_lock and repeats after each wake-up until it succeeds or the wait runs out. Releases
 * change the same lock arrays and counters, then signal a single queued request; the rest are
 * reached as one request passes the wake-up to another. Being woken therefore promises nothing: a
 * request always tests the full state again. Both lock arrays stay sorted, because lookups use
 * binary search.
 */
#include "zrsrTableLockContainer.h"

#include <algorithm>
#include <cassert>
#include <functional>

#include "zrsrTimeoutHandling.h"

namespace {

constexpr size_t kReadLockGrowth = 32;    // entries
constexpr size_t kRecordLockGrowth = 64;  // entries

// std::less gives a total order even for pointers to unrelated objects, which the built-in < does
// not guarantee; the sorted read-lock array depends on it.
bool CursorLess(TzrLockCursor a, TzrLockCursor b) { return std::less<TzrLockCursor>()(a, b); }

// Adds a fixed number of entries when the array is full, so a step of 32 takes a capacity of 32 to
// at least 64. The reserve invalidates iterators, so callers must look up their insert position
// afterwards.
template <class Vector>
void GrowInSteps(Vector& v, size_t step) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() + step);
}

}  // namespace

// A waiting thread still needs m_lock and its queued request after it wakes, so the container must
// outlive every wait.
TzrTableLockContainer::~TzrTableLockContainer() {
  assert(!m_oldest && "table freed with waiting lock requests");
}

// --- Queue -------------------------------------------------------------------------

TzrTableLockContainer::Request* TzrTableLockContainer::Enqueue(TzrLockRequestKind kind) {
  // The queue links the request, but the AcquireLoop call that asked for it stays responsible for
  // removing it; Dequeue is what frees it.
  auto* request = new Request{kind};
  request->prev = m_newest;
  if (m_newest)
    m_newest->next = request;
  else
    m_oldest = request;
  m_newest = request;
  return request;
}

// Needs m_lock held. The request is deleted here, so anything wanted from it, such as its
// successor, must be read before the call.
void TzrTableLockContainer::Dequeue(Request* request) {
  assert((request->prev ? request->prev->next == request : m_oldest == request) &&
         "wait queue broken");
  assert((request->next ? request->next->prev == request : m_newest == request) &&
         "wait queue broken");
  if (request->prev)
    request->prev->next = request->next;
  else
    m_oldest = request->next;
  if (request->next)
    request->next->prev = request->prev;
  else
    m_newest = request->prev;
  delete request;
}

// Needs m_lock held, which keeps the request from being dequeued and freed while its event is set.
// The request stays in the queue until its own thread removes it.
void TzrTableLockContainer::WakeOldest() {
  if (m_oldest) m_oldest->event.Set();
}

// Must be called without m_lock, or no other thread could release the lock being waited for.
// AcquireLoop takes false as the end of the wait.
bool TzrTableLockContainer::Wait(Request& request) {
  return WaitWithinDeadline([&request](uint32_t ms) { return request.event.Wait(ms); });
}

// The shared acquire loop: grant() tests and, when it may, takes the lock
// under the container lock and answers non-zero.
template <class Grant>
int TzrTableLockContainer::AcquireLoop(TzrLockRequestKind kind, bool noWait, Grant grant) {
  Request* request = nullptr;
  int result = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      result = grant();
      if (!noWait) {
        // Passing the turn on lets compatible requests in together: when a write lock goes with
        // three readers queued, the first is granted and wakes the second, which wakes the third.
        if (result != 0 && request) {
          // Granted after a wait: the next waiter gets its turn to re-check.
          Dequeue(request);
          request = nullptr;
          WakeOldest();
        } else if (result == 0 && !request) {
          request = Enqueue(kind);
        } else if (result == 0 && kind == TzrLockRequestKind::Record && request->next &&
                   request->next->kind == TzrLockRequestKind::Record) {
          request->next->event.Set();  // it may want another record
        }
      }
      assert(CheckInvariants());
    }
    if (result != 0 || noWait || !request) break;
    if (!Wait(*request)) {
      result = 0;
      break;
    }
  }
  if (request) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A release may have woken this request just as its wait ran out: pass
    // that wake-up on, or the next waiter would sleep on a free lock.
    bool wokenLate = request->event.TryConsume();
    // Has to be read before Dequeue deletes the request.
    Request* next = request->next;
    Dequeue(request);
    if (wokenLate && next) next->event.Set();
  }
  return result;
}

// --- Grant rules ------------------------------------------------------------------------

bool TzrTableLockContainer::OwnerExcludes(const TzrLockTransaction* transaction) const {
  return transaction && m_owner && m_owner != transaction;
}

// Also true when there are no record locks at all.
bool TzrTableLockContainer::OnlyRecordLocksOf(TzrLockCursor cursor) const {
  return std::all_of(m_recordLocks.begin(), m_recordLocks.end(),
                     [&](const RecordLock& r) { return r.cursor == cursor; });
}

std::vector<TzrTableLockContainer::ReadLock>::iterator TzrTableLockContainer::FindRead(
    TzrLockCursor cursor) {
  auto it =
      std::lower_bound(m_readLocks.begin(), m_readLocks.end(), cursor,
                       [](const ReadLock& r, TzrLockCursor c) { return CursorLess(r.cursor, c); });
  return it != m_readLocks.end() && it->cursor == cursor ? it : m_readLocks.end();
}

std::vector<TzrTableLockContainer::ReadLock>::const_iterator TzrTableLockContainer::FindRead(
    TzrLockCursor cursor) const {
  // The cast is sound because the non-const version only searches and changes nothing.
  return const_cast<TzrTableLockContainer*>(this)->FindRead(cursor);
}

bool TzrTableLockContainer::AcquireReadLock(const TzrLockTransaction* transaction,
                                            TzrLockCursor cursor, bool noWait) {
  return AcquireLoop(TzrLockRequestKind::Read, noWait, [&]() -> int {
           if (OwnerExcludes(transaction) || !OnlyRecordLocksOf(cursor)) return 0;
           // The cursor that holds the write lock may take read locks as well.
           if (m_writeNesting != 0 && m_writeOwner != cursor) return 0;
           auto it = FindRead(cursor);
           if (it != m_readLocks.end()) {
             ++it->count;
             return 1;
           }
           GrowInSteps(m_readLocks, kReadLockGrowth);
           // Searched afresh, since FindRead answers end() for a missing cursor and GrowInSteps
           // may have moved the array.
           auto at = std::lower_bound(
               m_readLocks.begin(), m_readLocks.end(), cursor,
               [](const ReadLock& r, TzrLockCursor c) { return CursorLess(r.cursor, c); });
           m_readLocks.insert(at, ReadLock{cursor, 1});
           return 1;
         }) != 0;
}

bool TzrTableLockContainer::AcquireWriteLock(const TzrLockTransaction* transaction,
                                             TzrLockCursor cursor, bool noWait) {
  return AcquireLoop(TzrLockRequestKind::Write, noWait, [&]() -> int {
           if (OwnerExcludes(transaction)) return 0;
           if (m_writeNesting == 0) {
             // A sole reader may move up to the write lock whatever its read count. Its read entry
             // stays, so the read locks are still held once the write lock is released.
             bool readersOk = m_readLocks.empty() ||
                              (m_readLocks.size() == 1 && m_readLocks[0].cursor == cursor);
             if (!readersOk || !OnlyRecordLocksOf(cursor)) return 0;
             m_writeOwner = cursor;
             m_writeNesting = 1;
             return 1;
           }
           if (m_writeOwner != cursor) return 0;
           ++m_writeNesting;
           return 1;
         }) != 0;
}

TzrRecordLockResult TzrTableLockContainer::AcquireRecordLock(const TzrLockTransaction* transaction,
                                                             TzrLockCursor cursor, bool noWait,
                                                             int64_t record) {
  // The result doubles as AcquireLoop's verdict: zrrlBusy must stay 0 to count as a refusal, and
  // both other values end the loop.
  int result = AcquireLoop(TzrLockRequestKind::Record, noWait, [&]() -> int {
    if (m_owner && m_owner != transaction) return zrrlBusy;  // no transaction counts as another
    if (m_writeNesting != 0 && m_writeOwner != cursor) return zrrlBusy;
    // Even the calling cursor's own read lock refuses a record lock, while its own write lock does
    // not.
    if (!m_readLocks.empty()) return zrrlBusy;
    GrowInSteps(m_recordLocks, kRecordLockGrowth);  // before taking a position in it
    auto at = std::lower_bound(m_recordLocks.begin(), m_recordLocks.end(), record,
                               [](const RecordLock& r, int64_t v) { return r.record < v; });
    // Record locks are not counted: a cursor that locks record 7 twice gets zrrlGranted, then
    // zrrlAlreadyHeld, and a single ReleaseRecordLock frees it.
    if (at != m_recordLocks.end() && at->record == record)
      return at->cursor == cursor ? zrrlAlreadyHeld : zrrlBusy;
    m_recordLocks.insert(at, RecordLock{cursor, record});
    return zrrlGranted;
  });
  return static_cast<TzrRecordLockResult>(result);
}

// --- Releases ----------------------------------------------------------------------------

bool TzrTableLockContainer::ReleaseReadLock(TzrLockCursor cursor) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = FindRead(cursor);
  if (it == m_readLocks.end()) return false;
  // Read locks nest per cursor: after two acquires the first release only lowers the count to 1,
  // and the second removes the entry and wakes a waiter.
  if (--it->count <= 0) {
    m_readLocks.erase(it);
    WakeOldest();
  }
  return true;
}

bool TzrTableLockContainer::ReleaseWriteLockLocked(TzrLockCursor cursor) {
  // The nesting test also turns away a null cursor, which would match the empty m_writeOwner of an
  // unlocked table.
  if (m_writeOwner != cursor || m_writeNesting <= 0) return false;
  if (--m_writeNesting == 0) {
    m_writeOwner = nullptr;
    WakeOldest();
  }
  return true;
}

bool TzrTableLockContainer::ReleaseWriteLock(TzrLockCursor cursor) {
  std::lock_guard<std::mutex> guard(m_lock);
  return ReleaseWriteLockLocked(cursor);
}

// Goes straight to the shared part because m_lock is not recursive and must not be locked again by
// the thread holding it.
bool TzrTableLockContainer::ReleaseWriteLockInner(TzrLockCursor cursor) {
  return ReleaseWriteLockLocked(cursor);
}

bool TzrTableLockContainer::ReleaseRecordLock(TzrLockCursor cursor,
                                              const TzrLockTransaction* transaction,
                                              int64_t record) {
  // Comes before the guard because SetOwner takes m_lock itself, and before the erase so that no
  // other transaction can lock the record between its release and the change of owner. The
  // ownership stays even if the record turns out not to be locked by this cursor.
  if (transaction) SetOwner(transaction);
  std::lock_guard<std::mutex> guard(m_lock);
  auto at = std::lower_bound(m_recordLocks.begin(), m_recordLocks.end(), record,
                             [](const RecordLock& r, int64_t v) { return r.record < v; });
  if (at == m_recordLocks.end() || at->record != record || at->cursor != cursor) return false;
  m_recordLocks.erase(at);
  WakeOldest();
  return true;
}

// Drops the cursor's locks whatever their counts, unlike the single releases that go down one
// level at a time. The wake-up follows even if nothing was removed; the woken request then simply
// tests again.
void TzrTableLockContainer::ReleaseCursorTableLocks(TzrLockCursor cursor) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_readLocks.erase(std::remove_if(m_readLocks.begin(), m_readLocks.end(),
                                   [&](const ReadLock& r) { return r.cursor == cursor; }),
                    m_readLocks.end());
  if (m_writeOwner == cursor) {
    m_writeOwner = nullptr;
    m_writeNesting = 0;
  }
  WakeOldest();
}

void TzrTableLockContainer::ReleaseCursorRecordLocks(TzrLockCursor cursor) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_recordLocks.erase(std::remove_if(m_recordLocks.begin(), m_recordLocks.end(),
                                     [&](const RecordLock& r) { return r.cursor == cursor; }),
                      m_recordLocks.end());
  WakeOldest();
}

// --- Owner ---------------------------------------------------------------------------------

void TzrTableLockContainer::SetOwner(const TzrLockTransaction* transaction) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_owner) {
    assert(m_owner == transaction && "table owned by another transaction");
    return;
  }
  // A transaction whose current level failed leaves the table without an owner, so it does not
  // shut others out.
  if (transaction && !transaction->IsCurrentLevelFailed()) m_owner = transaction;
}

void TzrTableLockContainer::ReleaseOwner(const TzrLockTransaction* transaction) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_owner || m_owner != transaction) return;
  m_owner = nullptr;
  WakeOldest();
}

const TzrLockTransaction* TzrTableLockContainer::Owner() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_owner;
}

// --- Queries ---------------------------------------------------------------------------------

TzrLockQueryResult TzrTableLockContainer::IsReadLocked(TzrLockCursor cursor) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_readLocks.empty()) return zrlqNone;
  // The caller's own lock takes precedence: zrlqMine does not rule out other readers.
  return FindRead(cursor) != m_readLocks.end() ? zrlqMine : zrlqOthers;
}

TzrLockQueryResult TzrTableLockContainer::IsWriteLocked(TzrLockCursor cursor) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_writeNesting == 0) return zrlqNone;
  return m_writeOwner == cursor ? zrlqMine : zrlqOthers;
}

TzrLockQueryResult TzrTableLockContainer::IsRecordLocked(TzrLockCursor cursor,
                                                         int64_t record) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto at = std::lower_bound(m_recordLocks.begin(), m_recordLocks.end(), record,
                             [](const RecordLock& r, int64_t v) { return r.record < v; });
  if (at == m_recordLocks.end() || at->record != record) return zrlqNone;
  return at->cursor == cursor ? zrlqMine : zrlqOthers;
}

// Includes requests that were signalled but whose threads have not yet run to leave the queue.
int TzrTableLockContainer::WaitingRequestCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  int n = 0;
  for (Request* r = m_oldest; r; r = r->next) ++n;
  return n;
}

// Takes no lock itself, since AcquireLoop calls it with m_lock held. The strict comparisons also
// rule out two entries for one cursor or one record.
bool TzrTableLockContainer::CheckInvariants() const {
  for (size_t i = 1; i < m_readLocks.size(); ++i)
    if (!CursorLess(m_readLocks[i - 1].cursor, m_readLocks[i].cursor)) return false;
  for (size_t i = 1; i < m_recordLocks.size(); ++i)
    if (!(m_recordLocks[i - 1].record < m_recordLocks[i].record)) return false;
  // A write lock taken with a null cursor would break this rule, so cursors must be non-null.
  if ((m_writeNesting == 0) != (m_writeOwner == nullptr)) return false;
  const Request* prev = nullptr;
  for (const Request* r = m_oldest; r; r = r->next) {
    if (r->prev != prev) return false;
    prev = r;
  }
  // The last request reached must be the tail; for an empty queue both are null.
  return prev == m_newest;
}
