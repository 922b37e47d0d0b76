// zrsrTableLockContainer: the explicit locks that cursors hold on one open
// table (shared read locks, one write lock, single-record locks) and the
// transaction that owns the table for writing.
//
// Lock states of one table (the record locks of one cursor may coexist with
// nothing but that cursor's own table locks):
//
//                      AcquireReadLock            AcquireReadLock (same or other)
//        ┌──────┐  ─────────────────────>  ┌──────────┐ ─────┐
//        │ free │                          │ read(n)  │ <────┘
//        └──────┘  <─────────────────────  └──────────┘
//          │  ^     ReleaseReadLock (last)      │ AcquireWriteLock (only reader = caller)
//          │  │     ReleaseCursorTableLocks     v
//          │  │                            ┌──────────────┐  AcquireWriteLock (owner): nesting+1
//          │  └──── ReleaseWriteLock ───── │ write(owner) │
//          │        (last level)           └──────────────┘
//          │ AcquireRecordLock (no read locks, no write lock of another cursor)
//          v
//        ┌────────────────┐  ReleaseRecordLock / ReleaseCursorRecordLocks
//        │ records(cursor)│ ───────────────────────────────> free
//        └────────────────┘
//
//   Owner: SetOwner(tx) (also by ReleaseRecordLock with a transaction) keeps
//   every other transaction out until ReleaseOwner(tx) at the end of its
//   outermost level.
//
// Waiting: a request refused with noWait false joins a FIFO queue and sleeps
// on its own event for GetTimeRemaining() ms (no wait at all with 5 ms or
// less, which includes "no deadline"). Every release that removes a lock
// wakes the oldest request only; a woken request that is granted wakes the
// next one, one that is refused again stays queued. A refused record-lock
// request also wakes a record-lock request right behind it (it may want
// another record).
//
// Cursors and transactions are compared by identity (address) only.
//
// Thread safety: every operation takes the container lock (innermost lock of
// the server) except ReleaseWriteLockInner, whose caller holds it; waits
// happen with it released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zrsrEvent.h"

// The transaction side of the container: whether the transaction's current
// level is marked failed (corrupt or deadlocked), which keeps it from owning
// a table.
class TzrLockTransaction {
 public:
  virtual ~TzrLockTransaction() = default;
  virtual bool IsCurrentLevelFailed() const = 0;
};

// A cursor, by identity.
using TzrLockCursor = const void*;

enum class TzrLockRequestKind : uint8_t { Record = 0, Read = 1, Write = 2 };

// Results of AcquireRecordLock.
enum TzrRecordLockResult : uint8_t { zrrlBusy = 0, zrrlGranted = 1, zrrlAlreadyHeld = 2 };

// Results of the Is...Locked queries.
enum TzrLockQueryResult : uint8_t { zrlqNone = 0, zrlqMine = 1, zrlqOthers = 2 };

class TzrTableLockContainer {
 public:
  TzrTableLockContainer() = default;
  ~TzrTableLockContainer();  // the queue must be empty (assertion)
  TzrTableLockContainer(const TzrTableLockContainer&) = delete;
  TzrTableLockContainer& operator=(const TzrTableLockContainer&) = delete;

  // transaction: the calling cursor's database transaction, or none.
  bool AcquireReadLock(const TzrLockTransaction* transaction, TzrLockCursor cursor, bool noWait);
  bool AcquireWriteLock(const TzrLockTransaction* transaction, TzrLockCursor cursor, bool noWait);
  TzrRecordLockResult AcquireRecordLock(const TzrLockTransaction* transaction, TzrLockCursor cursor,
                                        bool noWait, int64_t record);

  // False when the cursor holds no read lock; the last level wakes a waiter.
  bool ReleaseReadLock(TzrLockCursor cursor);
  // False unless the cursor holds the write lock; the last level wakes a waiter.
  bool ReleaseWriteLock(TzrLockCursor cursor);
  // The same for a caller that holds the container lock (ContainerLock()).
  bool ReleaseWriteLockInner(TzrLockCursor cursor);
  // With a transaction, the table stays owned by it first (SetOwner).
  bool ReleaseRecordLock(TzrLockCursor cursor, const TzrLockTransaction* transaction,
                         int64_t record);
  // Every read lock of the cursor and its write lock.
  void ReleaseCursorTableLocks(TzrLockCursor cursor);
  void ReleaseCursorRecordLocks(TzrLockCursor cursor);

  // An owner already set must be this transaction (assertion); none set: it
  // becomes the owner unless its current level failed.
  void SetOwner(const TzrLockTransaction* transaction);
  // Clears the owner when it is this transaction and wakes a waiter.
  void ReleaseOwner(const TzrLockTransaction* transaction);
  const TzrLockTransaction* Owner() const;

  TzrLockQueryResult IsReadLocked(TzrLockCursor cursor) const;
  TzrLockQueryResult IsWriteLocked(TzrLockCursor cursor) const;
  TzrLockQueryResult IsRecordLocked(TzrLockCursor cursor, int64_t record) const;
  // Requests now waiting.
  int WaitingRequestCount() const;

  std::mutex& ContainerLock() { return m_lock; }

  // Internal consistency (arrays sorted, queue links sound); for asserts.
  bool CheckInvariants() const;

 private:
  struct Request {
    TzrLockRequestKind kind;
    Request* prev = nullptr;
    Request* next = nullptr;
    TzrAutoResetEvent event;
  };
  struct ReadLock {
    TzrLockCursor cursor;
    int32_t count;
  };
  struct RecordLock {
    TzrLockCursor cursor;
    int64_t record;
  };

  template <class Grant>
  int AcquireLoop(TzrLockRequestKind kind, bool noWait, Grant grant);
  Request* Enqueue(TzrLockRequestKind kind);
  void Dequeue(Request* request);
  void WakeOldest();
  bool Wait(Request& request);

  bool OwnerExcludes(const TzrLockTransaction* transaction) const;
  bool OnlyRecordLocksOf(TzrLockCursor cursor) const;
  std::vector<ReadLock>::iterator FindRead(TzrLockCursor cursor);
  std::vector<ReadLock>::const_iterator FindRead(TzrLockCursor cursor) const;
  bool ReleaseWriteLockLocked(TzrLockCursor cursor);

  mutable std::mutex m_lock;                    // guards every field below
  const TzrLockTransaction* m_owner = nullptr;  // none = any transaction may lock
  Request* m_oldest = nullptr;                  // head of the wait queue
  Request* m_newest = nullptr;                  // tail of the wait queue
  int32_t m_writeNesting = 0;                   // 0 = no write lock
  TzrLockCursor m_writeOwner = nullptr;         // cursor holding the write lock
  std::vector<ReadLock> m_readLocks;            // ascending by cursor, one per cursor
  std::vector<RecordLock> m_recordLocks;        // strictly ascending by record
};
