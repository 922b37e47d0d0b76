// zrsrTransactionCounter: the next transaction number of a folder and its
// counter file "zrTrans.cfg".
//
//   OFFSET SIZE MEANING
//   0      8    the next transaction number, signed 64-bit little-endian
//
// The file is valid only when it exists, is exactly 8 bytes long, and no
// table file ("*.zr1", any case) of the folder has a time stamp above the
// counter file's plus 1000 (both as packed 32-bit date-time values). The
// number lives in memory while the folder is open and is written back when
// the folder opens and when it closes.
//
// Invariant: (1) a transaction number is never handed out twice. Every table
// file records the number of the last transaction that wrote it (at offset 8
// of its header), so the next number is never below the largest of those
// plus 1, whatever the counter file says: a process killed while its folder
// was open leaves a stale file that can still pass the time-stamp test.
//
//   closed ──Open(writable)──> open (file held exclusively and marked, see
//                               IsHeldOpen; Next() counts)
//          ──Open(writable), the file held by another opener──> open as
//                              read-only, HeldElsewhere() true
//          ──Open(read-only)─> open (file only read; never written)
//          ──Open(in memory)─> open (no file; starts at 1)
//   open ──Close() / destructor──> closed (number written back when writable)
//
// Thread safety: Next and Peek may be called from any thread; Open and Close
// by the folder's owner only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "zrsdErrors.h"

inline constexpr const char* kzrCounterFileName = "zrTrans.cfg";

class TzrTransactionCounter {
 public:
  TzrTransactionCounter() = default;
  ~TzrTransactionCounter() { Close(); }
  TzrTransactionCounter(const TzrTransactionCounter&) = delete;
  TzrTransactionCounter& operator=(const TzrTransactionCounter&) = delete;

  // readOnly: the folder's state, set to true when the counter file can be
  // neither opened nor created, or another opener (an engine of this process
  // or of another) holds it; HeldElsewhere then tells the two apart. Never
  // fails otherwise.
  void Open(const std::string& folder, bool inMemory, bool& readOnly);
  // After Open: the folder was to be writable, but another opener holds its
  // counter file, so the folder is open for writing elsewhere.
  bool HeldElsewhere() const { return m_heldElsewhere; }
  // Writes the number back (when writable) and closes the file.
  void Close();

  // The next number; the counter moves on by one.
  int64_t Next() { return m_next.fetch_add(1); }
  int64_t Peek() const { return m_next.load(); }

  // The largest transaction number in the folder's table headers + 1 (1
  // when there are none); a file that cannot be read counts as 0.
  static int64_t ComputeFromTables(const std::string& folder);
  // Whether the counter file at path is valid for the folder (see above).
  static bool IsValidCounterFile(const std::string& folder, const std::string& path);
  // Whether an engine, of this process or another, holds the folder open
  // for writing: its counter file carries the open-folder marker (a write
  // lock of the holder's open file description, dropped when the folder
  // closes or its process ends). Only tests; takes nothing, so an engine
  // opening the folder at the same moment is not disturbed.
  static bool IsHeldOpen(const std::string& folder);

 private:
  void WriteBack();

  std::atomic<int64_t> m_next{1};
  int m_fd = -1;            // the counter file; -1 = none
  bool m_writable = false;  // write back on close
  bool m_heldElsewhere = false;  // see HeldElsewhere
};

// The packed 32-bit local date-time of a file time (seconds since the epoch):
// year-1980 (7 bits), month (4), day (5), hour (5), minute (6), second / 2 (5).
uint32_t zrPackedDateTime(int64_t unixSeconds);
