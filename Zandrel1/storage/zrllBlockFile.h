// zrllBlockFile: block files, the block buffer pool, the file layer under
// them and the process-wide flush thread.
//
// Every table file is a sequence of fixed-size blocks numbered from 0; block n
// starts at byte n << shift:
//
//   INDEX  BLOCK SIZE  SHIFT
//   0      4096        12
//   1      8192        13
//   2      16384       14
//   3      32768       15
//   4      65536       16
//
// Durability. A commit writes its dirty blocks in one sorted pass: new
// blocks beyond the end first, then existing ones, then blocks 1 and 2, and
// the header block 0 last. With the flush flag (a durable commit) the file is
// synced before the commit returns; without it the file joins the flush
// thread's list, which syncs it 500 ms after the last write and at least
// every 5 s; closing a file still waiting there, or shutting the flush
// thread down, syncs it first. Creating a file syncs its folder, so that the
// new file itself survives a crash. Invariants of the write order:
//   (H1) block 0 of a commit is written after every other block of it, so a
//        writer stopped at any point leaves no header that counts, frees or
//        describes blocks the commit has not yet written;
//   (H2) on a durable commit the other blocks are synced before block 0 is
//        written, so that a lost power supply cannot reorder them either.
// A commit whose writing fails leaves the cache: its blocks are read from
// the file again, so readers see what the file holds.
//
// Header failures. A header that ReadHeader refuses (unknown signature or
// encryption engine, newer version, damaged fields, or a file shorter than
// the blocks its header counts: 8962, naming the file and both sizes; a
// file longer than that is sound, see Interrupted commits) leaves the file object
// as it was and is kept (HeaderError): every later read, write and header
// access of the file answers that failure until the file is opened again.
//
// Sticky failures. The first failed write, size change or sync of a file is
// kept in the file (StickyError). From then on every WriteDirtyBlocks and
// Close of that file answers that failure (code 9218): a commit whose blocks
// may not have reached the medium is never reported as done, also when the
// failing sync was the flush thread's. Two failures leave the file as its
// last commit left it and so do not stick: a failed taking of room
// (PrepareDirtyBlocks), and a failed write of a block the header on disk
// does not count yet, before any block it counts was written (see below).
// A journaled commit whose tables are put back from its journal forgets the
// failures it met (zrllBlockTransaction: TzrFlushList::Flush, and kept
// commits put back later by zrRetryKeptCommits).
//
// Interrupted commits. A commit without a journal that fails after a write
// may have changed a block the header on disk counts, and before the header
// itself was written, leaves a file that may mix two commits: nothing can
// undo it, and its chains may name blocks the header does not count (a scan
// meets 15409, an insert 8962 or 9729). The flush list then has the
// file mark its header on disk (MarkInterruptedCommit: the byte at
// zrInterruptedCommitOffset of block 0 becomes 1, a reserved byte every
// earlier file holds as 0). From then on, and at every later open,
// ReadHeader, reads and writes of that file answer 8962 saying so
// (zrInterruptedCommitStatus). A failed write of one block wrote nothing; a
// failed write of several may have written some of them (TzrFileIO::PWriteV).
//
// A full volume. A commit takes room on the volume for every block it
// writes beyond the block count of the header on disk (m_diskBlockCount)
// before it writes any block (PrepareDirtyBlocks), and writes those blocks
// before any block the header on disk counts. So a volume without room
// refuses the commit before anything of the file's last commit is
// overwritten: the file stays as that commit left it, its room taken for
// nothing is given back, and the file takes commits again once the volume
// has room. A failure for want of room (ENOSPC, or EDQUOT: the owner's
// quota) keeps code 9218 and is told apart by its text (zrIsNoRoom).
//
// Share modes. Linux has no share modes, so Open emulates them with
// open-file-description locks on four bytes far beyond any block (reader,
// writer, denies-read, denies-write): an open whose access another opener's
// share mode forbids -- or whose share mode forbids another opener's access --
// is refused with 9221 (the "file may be in use" code). Locks are advisory:
// they bind this engine in every process, not other programs.
//
// Lock order (outermost first; never take an earlier lock while holding a
// later one):
//
//   server table locks
//     -> kept commits' lock (zrllBlockTransaction: zrRetryKeptCommits)
//       -> TzrBufferManager padlock
//            -> flush thread list lock
//                 -> TzrBaseWin32File padlock
//                      -> block buffer pool lock, temp storage lock,
//                         encryption engine pool lock (leaves)
//
// WriteDirtyBlocks runs WITHOUT the buffer manager padlock (taking it only
// briefly per block); callers must keep other commits of the same file out,
// which the server does with its table locks.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zr1xCipher.h"
#include "zrsdErrors.h"

class TzrBufferManager;
class TzrReadOnlyBlock;
class TzrBaseTempStorage;
class TzrBaseFileHeaderAccessFactory;
class TzrBaseTransaction;

inline constexpr int32_t zrCurrentEngineVersion = 10800;  // shown as 1.0800
inline constexpr uint32_t zrNoBlock = 0xFFFFFFFFu;

constexpr uint32_t zrBlockSize(uint8_t sizeIndex) { return 4096u << sizeIndex; }
constexpr uint32_t zrBlockShift(uint8_t sizeIndex) { return 12u + sizeIndex; }

// --- Block buffer pool --------------------------------------------------------
// Page-aligned block buffers, one free list per block size. Thread-safe. A
// buffer's content is undefined when taken. Buffers given back beyond the
// 256 to 512 of each size kept for reuse have their pages returned to the
// system, so resident memory follows the buffers in use.
uint8_t* zrTakeBlockBuffer(uint8_t sizeIndex);
void zrGiveBlockBuffer(uint8_t* buffer, uint8_t sizeIndex);
// Returns the pages of the buffers the pool keeps for reuse (up to 512 of
// each size, 62 MB in all), so that an idle process does not hold them.
void zrReleaseBlockBufferPool();
// Gives back free buffers of one size and returns their pages together with
// those of the pool's kept ones of that size, in one pass (neighbours in
// one call: much faster than giving back many one by one); clears buffers.
void zrReleaseBlockBuffers(std::vector<uint8_t*>& buffers, uint8_t sizeIndex);

// --- File layer -----------------------------------------------------------------
// The operating-system calls under the block files, replaceable so that tests
// can fail chosen operations. Each call answers like its POSIX namesake (-1
// and errno on failure).
class TzrFileIO {
 public:
  virtual ~TzrFileIO() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual int Close(int fd);
  virtual ssize_t PRead(int fd, void* buffer, size_t count, off_t position);
  virtual ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position);
  // Writes the pieces one after the other from position on. A layer that
  // replaces only PWrite sees each piece as a PWrite of its own; a piece
  // that fails fails the whole write (-1, its errno).
  virtual ssize_t PWriteV(int fd, const struct iovec* pieces, int count, off_t position);
  virtual int Sync(int fd);
  // Starts writing the range's written pages to the medium without waiting:
  // a later Sync then has less left to wait for. Only a hint; makes
  // nothing durable.
  virtual int StartWriteBack(int fd, off_t position, off_t count);
  virtual int Truncate(int fd, off_t size);
  // Takes room on the volume for count bytes from position on, extending
  // the file when they reach past its end (posix_fallocate); -1 and ENOSPC
  // when the volume has not that much room left.
  virtual int Allocate(int fd, off_t position, off_t count);
  virtual off_t Size(int fd);
  virtual int Unlink(const char* path);
};
// The layer in use; SetFileIO(nullptr) restores the plain one. Set it only
// while no file is open.
TzrFileIO& zrFileIO();
void SetFileIO(TzrFileIO* io);

// --- Block files -----------------------------------------------------------------

inline constexpr uint8_t zrAccessRead = 0, zrAccessWrite = 1, zrAccessReadWrite = 2;
inline constexpr uint8_t zrShareExclusive = 0, zrShareReadWrite = 1, zrShareRead = 2;
inline constexpr uint8_t zrFileMemoryOnly = 1, zrFileSnapshotsInMemory = 2;

class TzrBaseFile {
 public:
  TzrBaseFile(std::string name, TzrBufferManager* bufferManager);
  virtual ~TzrBaseFile();
  TzrBaseFile(const TzrBaseFile&) = delete;
  TzrBaseFile& operator=(const TzrBaseFile&) = delete;

  // Makes a file object of the table-file class (tableFile) or of the
  // default class.
  static std::unique_ptr<TzrBaseFile> CreateFileObject(bool tableFile, std::string name,
                                                       TzrBufferManager* bufferManager);

  virtual TzrStatus Close() = 0;
  virtual bool IsOpen() const = 0;
  // Sorts the dirty list into write order and pre-extends the file.
  virtual TzrStatus PrepareDirtyBlocks() = 0;
  // Writes every dirty block; then syncs (flush) or hands the file to the
  // flush thread.
  virtual TzrStatus WriteDirtyBlocks(bool flush) = 0;
  virtual TzrStatus Open(uint8_t access, uint8_t share, bool create, bool writeThrough) = 0;
  virtual TzrStatus GetSize(uint64_t& size) = 0;
  virtual TzrStatus ReadAtExact(uint32_t count, uint8_t* buffer, uint64_t position) = 0;
  virtual TzrStatus WriteAtExact(uint32_t count, const uint8_t* buffer, uint64_t position) = 0;
  // Sequential access (journal files); the table file class refuses it.
  virtual TzrStatus SeekToEnd(uint64_t& size) = 0;
  virtual TzrStatus ReadExact(uint32_t count, uint8_t* buffer) = 0;
  virtual TzrStatus WriteExact(uint32_t count, const uint8_t* buffer) = 0;
  // Largest file the volume allows (0 = unknown, no limit).
  virtual uint64_t GetMaxFileSize() const;
  // ReadAtExact, then decryption of every block but block 0.
  TzrStatus ReadAt(uint32_t count, uint8_t* buffer, uint64_t position);
  // Encryption of every block but block 0, then WriteAtExact.
  TzrStatus WriteBlockAt(uint32_t count, const uint8_t* buffer, uint64_t position);
  // Reads one cached block's committed image (REQUIRES: buffer manager
  // padlock held, image present, nothing spilled).
  TzrStatus ReadBlock(TzrReadOnlyBlock* block);
  // Reads count neighbouring blocks from block first (not 0) on into buffer
  // in one read, still encrypted; DecryptImage then makes each of them what
  // ReadBlock would have read (REQUIRES: buffer manager padlock held).
  TzrStatus ReadNeighbours(uint32_t first, uint32_t count, uint8_t* buffer);
  TzrStatus DecryptImage(uint8_t* image, uint32_t number);
  // REQUIRES: buffer manager padlock held.
  void AddDirtyBlock(TzrReadOnlyBlock* block);
  // Forgets the unwritten changes of the dirty list (REQUIRES: padlock held).
  void DiscardDirtyBlocks();

  // Header of a new file (block 0 formatted inside the transaction) or of an
  // existing one (read, checked, copied into this object); see zr1xFileHeader.
  TzrStatus CreateHeader(TzrBaseTransaction* transaction, const char signature[4]);
  TzrStatus ReadHeader();

  bool MemoryOnly() const { return m_flags & zrFileMemoryOnly; }
  uint32_t BlockSize() const { return zrBlockSize(m_blockSizeIndex); }
  uint32_t Shift() const { return zrBlockShift(m_blockSizeIndex); }
  // The first failure of a write or sync of this file (ok when none).
  TzrStatus StickyError() const;
  // The failure of the last ReadHeader since the file was opened, or the
  // damage an interrupted commit may have done to it (ok when none).
  TzrStatus HeaderError() const;
  // Makes a failure sticky as if a write of this file had met it: the file
  // then refuses further commits until it is opened again.
  void KeepFailure(const TzrStatus& status);
  // For a commit without a journal whose WriteDirtyBlocks just failed: when
  // that run may have changed a block the header on disk counts before the
  // header was written, marks the header on disk (as far as the file still
  // takes writes) and answers zrInterruptedCommitStatus for every later read,
  // write and header access, as every later open does; otherwise nothing.
  virtual void MarkInterruptedCommit() {}
  // Forgets the sticky failure: for a journaled commit whose tables were put
  // back as they were before it (TzrFlushList::Flush), so that the file
  // holds its last commit whole again.
  void ForgetFailure();
  // After the blocks a failed commit wrote were put back on disk as before
  // it: the cache forgets those blocks (numbers), so that readers read what
  // the file holds, and the header on disk counts diskBlockCount blocks
  // (REQUIRES: buffer manager padlock held, no dirty blocks).
  void ForgetWrittenBlocks(const std::vector<uint32_t>& numbers, uint32_t diskBlockCount);
  // The file belongs to a commit whose journal was kept (see
  // zrRetryKeptCommits): closing or destroying it first tells the list of
  // kept commits, which then puts that commit back as recovery at open
  // would, once none of its tables is open.
  std::atomic<bool> m_inKeptCommit{false};

  // --- settings and header copies -----------------------------------------
  const std::string m_name;                 // full path
  uint8_t m_accessMode = zrAccessReadWrite;  // as opened (reduced for read-only files)
  uint8_t m_shareMode = zrShareExclusive;
  bool m_writeThrough = false;
  char m_signature[4] = {0, 0, 0, 0};  // from block 0 ("ZR!1" for table files)
  std::string m_encryptionName;        // empty = not encrypted
  std::string m_streamEngineName;
  int32_t m_engineVersion = zrCurrentEngineVersion;
  uint8_t m_flags = 0;           // zrFileMemoryOnly, zrFileSnapshotsInMemory
  uint8_t m_encryptionList = 0;  // 0 user list, 1 server list
  std::unique_ptr<TzrBaseEncryptionEngine> m_encryption;  // null = not encrypted
  std::unique_ptr<TzrBaseFileHeaderAccessFactory> m_headerFactory;
  TzrBufferManager* const m_bufferManager;  // not owned
  uint8_t m_blockSizeIndex = 0;
  uint32_t m_usableBlockSize = 4096;  // in bytes: block size minus encryption overhead
  uint32_t m_blockLimit = 0;          // in blocks; 0 = no limit
  // In blocks, header included; kept by block allocation under the padlock and
  // read without it by readers bounding block numbers and chain walks while
  // another session's commit or rollback resets it.
  std::atomic<uint32_t> m_blockCount{0};
  // In blocks: the count of the header the file holds (read by ReadHeader,
  // written by the last commit that wrote block 0); 0 while the file has
  // none. Blocks from here on hold nothing a reader follows. GUARDED_BY the
  // callers' exclusion of other commits of the file (see the lock order).
  uint32_t m_diskBlockCount = 0;
  uint32_t m_initialSize = 1;         // in blocks
  uint32_t m_growSize = 1;            // in blocks

  // --- cache bookkeeping: GUARDED_BY(buffer manager padlock) ---------------
  TzrBaseTempStorage* m_tempStorage = nullptr;  // not owned; where images spill
  TzrReadOnlyBlock* m_firstBlock = nullptr;     // the file's cached blocks
  TzrReadOnlyBlock* m_lastBlock = nullptr;
  TzrReadOnlyBlock* m_block0 = nullptr;         // block 0 is kept apart from the tree
  std::atomic<int32_t>* m_snapshotCounter = nullptr;  // not owned; snapshot images of this file
  std::vector<TzrReadOnlyBlock*> m_dirty;       // blocks waiting to be written
  // Rises (under the padlock) whenever a committed image of this file is
  // replaced, dropped or freed: a reader keeping a committed image pinned
  // between calls (TzrKeptBlock) uses it only while this is unchanged.
  std::atomic<uint64_t> m_imageStamp{0};

  // The other cached blocks: numbers below kLowBlocks in a plain array (a
  // small file needs nothing more), the rest in a radix tree keyed by the
  // block number's four bytes, most significant first, made at its first use.
  TzrReadOnlyBlock* IndexFind(uint32_t blockNumber) const;
  void IndexInsert(uint32_t blockNumber, TzrReadOnlyBlock* block);
  void IndexRemove(uint32_t blockNumber);
  void IndexClear();

 protected:
  void SetSticky(const TzrStatus& status);  // keeps the first failure only
  mutable std::mutex m_padlock;             // serialises syncing and closing the handle
  TzrStatus m_sticky;                       // GUARDED_BY(m_padlock)
  // GUARDED_BY(m_padlock); cleared by Open. The refusal of the last
  // ReadHeader, or that of an interrupted commit (MarkInterruptedCommit).
  TzrStatus m_headerError;

 private:
  struct IndexNode {
    void* entries[256] = {};
    uint16_t count = 0;
  };
  static constexpr uint32_t kLowBlocks = 32;
  TzrReadOnlyBlock* m_low[kLowBlocks] = {};
  std::unique_ptr<IndexNode> m_root;
};

// A block file on one operating-system handle.
class TzrBaseWin32File : public TzrBaseFile {
 public:
  using TzrBaseFile::TzrBaseFile;
  ~TzrBaseWin32File() override;
  TzrStatus Close() override;
  bool IsOpen() const override { return m_open; }
  TzrStatus PrepareDirtyBlocks() override;
  TzrStatus WriteDirtyBlocks(bool flush) override;
  TzrStatus Open(uint8_t access, uint8_t share, bool create, bool writeThrough) override;
  TzrStatus GetSize(uint64_t& size) override;
  TzrStatus ReadAtExact(uint32_t count, uint8_t* buffer, uint64_t position) override;
  TzrStatus WriteAtExact(uint32_t count, const uint8_t* buffer, uint64_t position) override;
  TzrStatus SeekToEnd(uint64_t& size) override;
  TzrStatus ReadExact(uint32_t count, uint8_t* buffer) override;
  TzrStatus WriteExact(uint32_t count, const uint8_t* buffer) override;
  // Syncs the handle to the medium (the flush thread's pass); keeps a failure.
  TzrStatus SyncHandle();
  // The same with the file's padlock already held (the flush thread).
  TzrStatus SyncHandleLocked();
  std::mutex& FilePadlock() { return m_padlock; }
  void MarkInterruptedCommit() override;

  // Flush thread membership: GUARDED_BY(flush thread list lock).
  bool m_inFlushList = false;
  TzrBaseWin32File* m_flushPrev = nullptr;
  TzrBaseWin32File* m_flushNext = nullptr;

 protected:
  TzrStatus OpenHandle(int& fd, uint8_t access, bool create, bool writeThrough, uint8_t share,
                       bool shareLocks = true);
  // Access read when an existing file may not be written (also for root).
  uint8_t EffectiveAccess(uint8_t access, bool create) const;
  TzrStatus WriteDirtyList(bool flush);
  // changed: whether the write may have changed the file (it did, or it
  // failed after several blocks).
  TzrStatus WriteDirtyRun(size_t first, size_t& next, bool keep, bool& changed);
  // What a write of count bytes that returned n comes to (errno still the
  // write's own); sticks to the file when keep.
  TzrStatus WriteOutcome(ssize_t n, size_t count, bool keep);
  // Takes room for blocks [from, to) (the file then holds at least `to`
  // blocks); a failure gives back what it took and does not stick.
  TzrStatus TakeRoom(uint64_t from, uint64_t to);
  TzrStatus NotOpen() const;
  int m_fd = -1;             // -1 = closed
  bool m_open = false;       // a memory-only file is open without a handle
  uint64_t m_position = 0;   // sequential file pointer, in bytes
  // The last WriteDirtyList failed after it may have changed a block the
  // header on disk counts, before the header was written; cleared by
  // MarkInterruptedCommit. GUARDED_BY the callers' exclusion of other commits.
  bool m_cutOff = false;
};

// A table file: a second handle serves positioned reads so that reads and
// writes keep independent positions; sequential access is refused.
class TzrDualWin32File final : public TzrBaseWin32File {
 public:
  using TzrBaseWin32File::TzrBaseWin32File;
  ~TzrDualWin32File() override;
  TzrStatus Close() override;
  TzrStatus Open(uint8_t access, uint8_t share, bool create, bool writeThrough) override;
  TzrStatus ReadAtExact(uint32_t count, uint8_t* buffer, uint64_t position) override;
  TzrStatus SeekToEnd(uint64_t& size) override;
  TzrStatus ReadExact(uint32_t count, uint8_t* buffer) override;
  TzrStatus WriteExact(uint32_t count, const uint8_t* buffer) override;

 private:
  int m_readFd = -1;
};

// The block count a table file's header (block 0, "ZR!1") names, from an
// image of its first `size` bytes; 0 unless it is a table header.
uint32_t zrHeaderBlockCount(const uint8_t* image, size_t size);

// The byte of the header block that marks a file an interrupted commit
// without a journal may have damaged (0 = not marked; see above), and what
// every use of such a file answers (8962, naming the file).
inline constexpr uint32_t zrInterruptedCommitOffset = 104;
TzrStatus zrInterruptedCommitStatus(const std::string& name);

// Whether a failure is a write, extension or sync refused for want of room
// on the volume (code 9218, its text beginning with zrNoRoomText).
inline constexpr const char* zrNoRoomText = "No room left on the disk";
bool zrIsNoRoom(const TzrStatus& status);
// What a client is told of a change refused so (with code 9218): that the
// disk holding the database (its alias, or its folder) is full.
std::string zrDiskFullText(const std::string& database);
// What a client is told of a change refused for a failed write, sync or
// open of one of the database's files (code 9218, the disk not full): what
// failed, the file and the system's error, and that nothing was stored.
std::string zrWriteFailureText(const TzrStatus& status);
// Where failures of the disk are told as they happen (the server's log): a
// failed write, size change or sync of a file, and an open or read that the
// system answers with an input/output error; the failure's text names the
// file and the system's message. At most one a minute, so that clients
// refused again and again do not flood it. Null (the default) tells nobody.
using TzrDiskFailureLog = void (*)(const std::string& text);
void zrSetDiskFailureLog(TzrDiskFailureLog log);

// Class settings: how CreateFileObject makes table files and other files.
using TzrFileClass = std::unique_ptr<TzrBaseFile> (*)(std::string name, TzrBufferManager* bm);
void SetTableFileClass(TzrFileClass cls);
void SetDefaultFileClass(TzrFileClass cls);

// Start-up: default classes (when unset) and the flush thread; shutdown stops
// the thread (within 10 s).
void InitFileClasses();
void DoneFileClasses();

// Largest file on the volume of a path: 4294967294 on FAT, 0 on ISO 9660 or
// when the query fails, 2^63 - 1 on every other (native large-file) volume.
uint64_t GetMaxFileSizeForPath(const std::string& path);
// Raise EzrFileManagementException 15393 / 15394 on failure.
void DeleteFileOrRaise(const std::string& name);
// Forces the folder holding a file to the medium, so that a file created in
// it or removed from it stays so after a crash. File systems that cannot
// sync a folder are not refused.
TzrStatus SyncFolderOf(const std::string& path);
// The folder of a file as one canonical path (symbolic links resolved as far
// as they exist), so that two names of one folder compare equal.
std::string FolderOf(const std::string& path);

// Folders awaiting recovery: a commit whose journal had to be kept leaves
// its folder marked until the folder is recovered. While marked, no file in
// it opens for writing, so that nothing is written there that the recovery
// would overwrite, and no new journal starts there: an open for writing
// first has the kept commits put back (zrRetryKeptCommits) and is refused
// only when that fails -- with 9218 and the failure of the disk that keeps
// the folder waiting (SetFolderRecoveryFailure), else with 9221. A folder
// may wait for both reasons: its recovery at open refused a journal
// (SetFolderRecoveryRefused; only a recovery that succeeds clears that),
// and kept commits (cleared by ClearFolderRecoveryFailure once they are all
// put back). SetFolderAwaitsRecovery(folder, false) clears both.
void SetFolderAwaitsRecovery(const std::string& folder, bool awaits);
bool FolderAwaitsRecovery(const std::string& folder);
void SetFolderRecoveryRefused(const std::string& folder);
bool FolderRecoveryRefused(const std::string& folder);
void SetFolderRecoveryFailure(const std::string& folder, const TzrStatus& failure);
void ClearFolderRecoveryFailure(const std::string& folder);
void RenameFileOrRaise(const std::string& oldName, const std::string& newName);
// directory + name, with one "/" between unless the directory is empty or
// already ends in one.
std::string JoinPath(const std::string& directory, const std::string& name);
std::string AddExtension(const std::string& name, const std::string& extension);

// For tests only: a hook called at two points of a commit that writes disk
// blocks, with no lock of the buffer manager held, so that a test holds
// the commit there (and stops the process, or acts beside it): after each
// block image the commit's journal takes (count: the journal's records so
// far) and after each write of a file's dirty blocks (count: the blocks of
// that file written so far by this commit). Null: none (the default).
enum class TzrCommitPoint { Journaled, TableWritten };
using TzrCommitHook = void (*)(TzrCommitPoint point, int64_t count);
void TEST_zrSetCommitHook(TzrCommitHook hook);
void zrCommitReached(TzrCommitPoint point, int64_t count);
