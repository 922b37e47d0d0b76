// zrllBlockFile: see the header for geometry, durability, share modes and
// the lock order.
#include "zrllBlockFile.h"
#include "zrllSanitizer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <typeinfo>
#include <thread>

#include "zr1xFileHeader.h"
#include "zrllBlockTransaction.h"
#include "zrllBufferManager.h"
#include "zrllByteOrder.h"

// --- Block buffer pool ----------------------------------------------------------

namespace {

// A sanitizer brings its own allocator, which checks buffers only when they
// come from it: such a build takes each buffer from the allocator and frees
// it there.
constexpr bool kCheckedBuffers = kzrSanitizerAllocator;

// Buffers are carved from chunks mapped from the system, each chunk holding
// buffers of one size. A free buffer past the kept ones has its pages given
// back to the system at once (they come back zero-filled when the buffer
// is next used), so resident memory follows the buffers in use however
// they lie in the chunks. (From the general allocator, a buffer still in
// use keeps the free ones beside it in its span resident: a cache that kept
// a few blocks of a large table held much of the rest's memory too.) Chunks
// stay mapped for the process's life, as address space only once given
// back.
constexpr size_t kChunkBytes = size_t(2) << 20;
constexpr size_t kPoolKeep = 256;  // free buffers kept resident per size (up to twice that for a moment)

struct BufferPool {
  std::vector<uint8_t*> kept[5];   // free, resident: used first
  std::vector<uint8_t*> given[5];  // free, their pages given back
  uint8_t* carve[5] = {};          // the next buffer not yet used of its size's chunk
  uint8_t* carveEnd[5] = {};
};

std::mutex g_poolLock;
// Never destroyed: buffers may be given back by other objects' destructors
// at the process's end.
BufferPool& Pool() {  // GUARDED_BY(g_poolLock)
  static BufferPool* pool = new BufferPool;
  return *pool;
}

// Gives the pages of free buffers of one size back to the system, each run
// of neighbours in one call (no lock needed: nobody uses them).
void GiveBackPages(std::vector<uint8_t*>& buffers, size_t size) {
  std::sort(buffers.begin(), buffers.end());
  for (size_t k = 0; k < buffers.size();) {
    size_t n = 1;
    while (k + n < buffers.size() && buffers[k + n] == buffers[k] + n * size) ++n;
    (void)madvise(buffers[k], n * size, MADV_DONTNEED);
    k += n;
  }
}

}  // namespace

uint8_t* zrTakeBlockBuffer(uint8_t sizeIndex) {
  const size_t size = zrBlockSize(sizeIndex);
  if (kCheckedBuffers) {
    void* p = std::aligned_alloc(4096, size);
    if (!p) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
  }
  std::lock_guard<std::mutex> lock(g_poolLock);
  BufferPool& pool = Pool();
  for (auto* list : {&pool.kept[sizeIndex], &pool.given[sizeIndex]}) {
    if (!list->empty()) {
      uint8_t* b = list->back();
      list->pop_back();
      return b;
    }
  }
  if (pool.carve[sizeIndex] == pool.carveEnd[sizeIndex]) {
    void* chunk = mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) throw std::bad_alloc();
    pool.carve[sizeIndex] = static_cast<uint8_t*>(chunk);
    pool.carveEnd[sizeIndex] = pool.carve[sizeIndex] + kChunkBytes;
  }
  uint8_t* b = pool.carve[sizeIndex];
  pool.carve[sizeIndex] += size;
  return b;
}

namespace {

// Gives the pages of free buffers back and lists them as such.
void GiveBack(std::vector<uint8_t*>& free, uint8_t sizeIndex) {
  if (free.empty()) return;
  GiveBackPages(free, zrBlockSize(sizeIndex));
  std::lock_guard<std::mutex> lock(g_poolLock);
  auto& given = Pool().given[sizeIndex];
  given.insert(given.end(), free.begin(), free.end());
}

}  // namespace

void zrReleaseBlockBuffers(std::vector<uint8_t*>& buffers, uint8_t sizeIndex) {
  if (kCheckedBuffers) {
    for (uint8_t* b : buffers) std::free(b);
    buffers.clear();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_poolLock);
    auto& kept = Pool().kept[sizeIndex];
    buffers.insert(buffers.end(), kept.begin(), kept.end());
    kept.clear();
  }
  GiveBack(buffers, sizeIndex);  // one pass: the neighbours of all of them together
  buffers.clear();
}

void zrReleaseBlockBufferPool() {
  for (uint8_t sizeIndex = 0; sizeIndex < 5; ++sizeIndex) {
    std::vector<uint8_t*> none;
    zrReleaseBlockBuffers(none, sizeIndex);
  }
}

void zrGiveBlockBuffer(uint8_t* buffer, uint8_t sizeIndex) {
  if (!buffer) return;
  if (kCheckedBuffers) {
    std::free(buffer);
    return;
  }
  // Past twice the kept number, the older half's pages go back in one
  // batch: neighbours then go in one call, and a trim of many blocks makes
  // few calls.
  std::vector<uint8_t*> older;
  {
    std::lock_guard<std::mutex> lock(g_poolLock);
    auto& kept = Pool().kept[sizeIndex];
    kept.push_back(buffer);
    if (kept.size() < 2 * kPoolKeep) return;
    older.assign(kept.begin(), kept.begin() + kPoolKeep);
    kept.erase(kept.begin(), kept.begin() + kPoolKeep);
  }
  GiveBack(older, sizeIndex);
}

// --- File layer ---------------------------------------------------------------------

int TzrFileIO::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int TzrFileIO::Close(int fd) { return ::close(fd); }
ssize_t TzrFileIO::PRead(int fd, void* b, size_t n, off_t pos) { return ::pread(fd, b, n, pos); }
ssize_t TzrFileIO::PWrite(int fd, const void* b, size_t n, off_t pos) { return ::pwrite(fd, b, n, pos); }
ssize_t TzrFileIO::PWriteV(int fd, const struct iovec* pieces, int count, off_t pos) {
  if (typeid(*this) == typeid(TzrFileIO)) return ::pwritev(fd, pieces, count, pos);
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    const ssize_t n = PWrite(fd, pieces[i].iov_base, pieces[i].iov_len, pos + total);
    if (n < 0) return n;  // the write fails with the piece's errno, whatever went before
    total += n;
    if (size_t(n) != pieces[i].iov_len) break;
  }
  return total;
}
int TzrFileIO::Sync(int fd) { return ::fdatasync(fd); }
int TzrFileIO::StartWriteBack(int fd, off_t position, off_t count) {
  return ::sync_file_range(fd, position, count, SYNC_FILE_RANGE_WRITE);
}
int TzrFileIO::Truncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int TzrFileIO::Allocate(int fd, off_t position, off_t count) {
  const int err = ::posix_fallocate(fd, position, count);
  if (err == 0) return 0;
  errno = err;
  return -1;
}
int TzrFileIO::Unlink(const char* path) { return ::unlink(path); }
off_t TzrFileIO::Size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

namespace {
TzrFileIO g_plainIO;
std::atomic<TzrFileIO*> g_io{&g_plainIO};
}  // namespace

TzrFileIO& zrFileIO() { return *g_io.load(std::memory_order_acquire); }
void SetFileIO(TzrFileIO* io) { g_io.store(io ? io : &g_plainIO, std::memory_order_release); }

namespace {
std::atomic<TzrCommitHook> g_commitHook{nullptr};
}  // namespace

void TEST_zrSetCommitHook(TzrCommitHook hook) { g_commitHook.store(hook); }

void zrCommitReached(TzrCommitPoint point, int64_t count) {
  if (TzrCommitHook hook = g_commitHook.load(std::memory_order_relaxed)) hook(point, count);
}

// --- Flush thread -----------------------------------------------------------------------

// Syncs files handed to it 500 ms after the last hand-over, and at least
// every 5 s. Exactly one per process, between InitFileClasses and
// DoneFileClasses.
class TzrFlushThread {
 public:
  TzrFlushThread() : m_thread([this] { Run(); }) {}
  ~TzrFlushThread() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

  void Add(TzrBaseWin32File* file) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!file->m_inFlushList) {
        file->m_inFlushList = true;
        file->m_flushPrev = m_newest;
        file->m_flushNext = nullptr;
        (m_newest ? m_newest->m_flushNext : m_oldest) = file;
        m_newest = file;
      }
      m_oneShotDue = Clock::now() + std::chrono::milliseconds(500);  // re-armed by every write
    }
    m_wake.notify_all();
  }

  // Answers whether the file was still waiting for its sync.
  bool Remove(TzrBaseWin32File* file) {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool listed = file->m_inFlushList;
    Unlink(file);
    return listed;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Unlink(TzrBaseWin32File* file) {  // REQUIRES: m_lock
    if (!file->m_inFlushList) return;
    (file->m_flushPrev ? file->m_flushPrev->m_flushNext : m_oldest) = file->m_flushNext;
    (file->m_flushNext ? file->m_flushNext->m_flushPrev : m_newest) = file->m_flushPrev;
    file->m_flushPrev = file->m_flushNext = nullptr;
    file->m_inFlushList = false;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_periodicDue = Clock::now() + std::chrono::seconds(5);
    while (!m_stop) {
      const auto due = std::min(m_oneShotDue, m_periodicDue);
      if (Clock::now() < due) {
        m_wake.wait_until(lock, due);
        continue;  // re-check stop and the (possibly re-armed) times
      }
      if (m_oneShotDue <= Clock::now()) m_oneShotDue = Clock::time_point::max();
      SyncListed(lock, false);
      m_periodicDue = Clock::now() + std::chrono::seconds(5);
    }
    // Shutting down: files still waiting are synced now, so that a commit
    // handed over is never left unsynced and a failure still reaches Close.
    SyncListed(lock, true);
  }

  // One pass: oldest file first. The file's padlock is taken under the list
  // lock and held while syncing, so Close waits for the sync. A pass that is
  // not the last stops early when the thread is told to stop.
  void SyncListed(std::unique_lock<std::mutex>& lock, bool last) {  // REQUIRES: m_lock
    while (m_oldest && (last || !m_stop)) {
      TzrBaseWin32File* file = m_oldest;
      std::mutex& padlock = file->FilePadlock();
      padlock.lock();
      Unlink(file);
      lock.unlock();
      (void)file->SyncHandleLocked();  // a failure stays sticky in the file
      padlock.unlock();
      lock.lock();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;                                   // GUARDED_BY(m_lock)
  TzrBaseWin32File* m_oldest = nullptr;                  // GUARDED_BY(m_lock)
  TzrBaseWin32File* m_newest = nullptr;                  // GUARDED_BY(m_lock)
  Clock::time_point m_oneShotDue = Clock::time_point::max();  // GUARDED_BY(m_lock)
  Clock::time_point m_periodicDue;                       // GUARDED_BY(m_lock)
  std::thread m_thread;                                  // last: starts after the fields
};

namespace {

std::mutex g_classLock;
TzrFlushThread* g_flushThread = nullptr;  // GUARDED_BY(g_classLock) for start/stop
std::atomic<TzrFileClass> g_tableFileClass{nullptr};
std::atomic<TzrFileClass> g_defaultFileClass{nullptr};

std::unique_ptr<TzrBaseFile> MakeBaseFile(std::string name, TzrBufferManager* bm) {
  return std::make_unique<TzrBaseWin32File>(std::move(name), bm);
}
std::unique_ptr<TzrBaseFile> MakeDualFile(std::string name, TzrBufferManager* bm) {
  return std::make_unique<TzrDualWin32File>(std::move(name), bm);
}

TzrFlushThread* FlushThread() {
  std::lock_guard<std::mutex> lock(g_classLock);
  return g_flushThread;
}

std::string SysText(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

bool NoRoomError(int err) { return err == ENOSPC || err == EDQUOT; }

std::atomic<TzrDiskFailureLog> g_diskFailureLog{nullptr};
std::atomic<int64_t> g_diskFailureLogged{INT64_MIN};  // steady clock, in ms

// Tells the disk-failure log of a failure, at most once a minute.
void NoteDiskFailure(const TzrStatus& s) {
  const TzrDiskFailureLog log = g_diskFailureLog.load();
  if (!log) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t last = g_diskFailureLogged.load();
  if (last != INT64_MIN && now - last < 60000) return;
  if (g_diskFailureLogged.compare_exchange_strong(last, now)) log(s.OwnText());
}

// "INTERNAL: <what> [<name>, error <n>, <system message>]", after
// "No room left on the disk: " when the volume had no room for it. A
// failure to write (9218) and an input/output error of any call are the
// disk's: the log hears of them (not of a call the file refuses by kind).
TzrStatus OSFail(int32_t code, const char* what, const std::string& name, int err) {
  TzrStatus s = TzrStatus::Error(code, zrFormat("%s%sINTERNAL: %s [%s, error %d, %s]", NoRoomError(err) ? zrNoRoomText : "",
                                                NoRoomError(err) ? ": " : "", what, name.c_str(), err,
                                                SysText(err).c_str()));
  if (err == EIO || (code == zrecWriteFailure && err != EOPNOTSUPP)) NoteDiskFailure(s);
  return s;
}

// Share-mode emulation: open-file-description locks on four bytes far
// beyond any block.
constexpr off_t kLockBase = INT64_MAX - 16;
enum : off_t { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool LockByte(int fd, off_t which, short type, int cmd, short* found = nullptr) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + which;
  fl.l_len = 1;
  if (::fcntl(fd, cmd, &fl) != 0) return false;
  if (found) *found = fl.l_type;
  return true;
}

// Takes this opener's marks, then looks for openers that conflict. Both
// openers of a race may refuse, never both succeed. Answers false on a
// conflict; file systems without such locks are not refused.
bool TakeShareLocks(int fd, bool reads, bool writes, uint8_t share) {
  const bool deniesRead = share == zrShareExclusive;
  const bool deniesWrite = share != zrShareReadWrite;
  auto mark = [fd](off_t which) {
    if (!LockByte(fd, which, F_RDLCK, F_OFD_SETLK)) return errno != EAGAIN && errno != EACCES;
    return true;
  };
  if ((reads && !mark(kHasRead)) || (writes && !mark(kHasWrite)) ||
      (deniesRead && !mark(kDeniesRead)) || (deniesWrite && !mark(kDeniesWrite)))
    return false;
  auto taken = [fd](off_t which) {
    short type = F_UNLCK;
    if (!LockByte(fd, which, F_WRLCK, F_OFD_GETLK, &type)) return false;
    return type != F_UNLCK;
  };
  if (reads && taken(kDeniesRead)) return false;
  if (writes && taken(kDeniesWrite)) return false;
  if (deniesRead && taken(kHasRead)) return false;
  if (deniesWrite && taken(kHasWrite)) return false;
  return true;
}

}  // namespace

uint32_t zrHeaderBlockCount(const uint8_t* image, size_t size) {
  if (size < 36 || std::memcmp(image, "ZR!1", 4) != 0) return 0;
  return zrLoad32(image + 32);
}

TzrStatus zrInterruptedCommitStatus(const std::string& name) {
  return TzrStatus::Error(zrecCorruptFile, zrFormat("Corrupt file - other than header. [%s: a commit without a journal was "
                                                    "cut off by a failed write, so the table may be damaged; restore it "
                                                    "from a backup]",
                                                    name.c_str()));
}

bool zrIsNoRoom(const TzrStatus& status) {
  return status.Code() == zrecWriteFailure && status.OwnText().starts_with(zrNoRoomText);
}

void zrSetDiskFailureLog(TzrDiskFailureLog log) { g_diskFailureLog.store(log); }

std::string zrDiskFullText(const std::string& database) {
  return "Write failure: the disk holding database \"" + database +
         "\" is full, so the change was not stored; room must be made on that disk before changes can be "
         "stored again";
}

namespace {
// What failed, as a sentence may name it: the failure's own text without
// its "INTERNAL: " mark (the whole text when it has none of its own).
std::string FailureDetail(const TzrStatus& status) {
  std::string detail = status.OwnText();
  if (detail.starts_with("INTERNAL: ")) detail.erase(0, 10);
  if (detail.empty()) detail = status.Text();
  return detail;
}
}  // namespace

std::string zrWriteFailureText(const TzrStatus& status) {
  return "Write failure: the change was not stored, as writing it to the disk failed (" + FailureDetail(status) +
         ")";
}

TzrStatus SyncFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dfd = zrFileIO().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0) return OSFail(zrecWriteFailure, "Error when flushing file", folder, errno);
  const int rc = zrFileIO().Sync(dfd);
  const int err = errno;
  zrFileIO().Close(dfd);
  if (rc != 0 && err != EINVAL && err != EROFS && err != ENOTSUP)
    return OSFail(zrecWriteFailure, "Error when flushing file", folder, err);
  return TzrStatus::Ok();
}

std::string FolderOf(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) p = std::filesystem::absolute(path, ec).lexically_normal();
  return p.parent_path().string();
}

namespace {
// Why a folder awaits recovery: its recovery at open refused a journal,
// and/or a kept commit's failure of the disk (ok when none).
struct AwaitedRecovery {
  bool refused = false;
  TzrStatus failure;
};
std::mutex g_recoveryLock;
std::map<std::string, AwaitedRecovery> g_awaitingRecovery;  // GUARDED_BY(g_recoveryLock)
std::atomic<bool> g_anyAwaitingRecovery{false};
}  // namespace

void SetFolderAwaitsRecovery(const std::string& folder, bool awaits) {
  std::lock_guard<std::mutex> lock(g_recoveryLock);
  if (awaits)
    g_awaitingRecovery.emplace(folder, AwaitedRecovery{});
  else
    g_awaitingRecovery.erase(folder);
  g_anyAwaitingRecovery = !g_awaitingRecovery.empty();
}

bool FolderAwaitsRecovery(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_recoveryLock);
  return !g_awaitingRecovery.empty() && g_awaitingRecovery.count(folder) != 0;
}

void SetFolderRecoveryRefused(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_recoveryLock);
  g_awaitingRecovery[folder].refused = true;
  g_anyAwaitingRecovery = true;
}

bool FolderRecoveryRefused(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_recoveryLock);
  auto it = g_awaitingRecovery.find(folder);
  return it != g_awaitingRecovery.end() && it->second.refused;
}

void SetFolderRecoveryFailure(const std::string& folder, const TzrStatus& failure) {
  std::lock_guard<std::mutex> lock(g_recoveryLock);
  g_awaitingRecovery[folder].failure = failure;
  g_anyAwaitingRecovery = true;
}

void ClearFolderRecoveryFailure(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_recoveryLock);
  auto it = g_awaitingRecovery.find(folder);
  if (it == g_awaitingRecovery.end()) return;
  if (it->second.refused)
    it->second.failure = TzrStatus::Ok();
  else
    g_awaitingRecovery.erase(it);
  g_anyAwaitingRecovery = !g_awaitingRecovery.empty();
}

namespace {

// Refuses to open a file for writing in a folder that awaits recovery: as a
// failure of the disk when one keeps the folder waiting (a commit cut off
// by it could not be put back yet), not as a file another process holds.
TzrStatus CheckNotAwaitingRecovery(const std::string& name, uint8_t access) {
  if (access == zrAccessRead || !g_anyAwaitingRecovery.load()) return TzrStatus::Ok();
  const std::string folder = FolderOf(name);
  TzrStatus failure;
  {
    std::lock_guard<std::mutex> lock(g_recoveryLock);
    auto it = g_awaitingRecovery.find(folder);
    if (it == g_awaitingRecovery.end()) return TzrStatus::Ok();
    failure = it->second.failure;
  }
  if (failure.ok())
    return TzrStatus::Error(
        zrecCannotAccessFile,
        zrFormat("INTERNAL: File could not be opened [%s: its folder holds the journal of a "
                 "failed commit and must be recovered first]",
                 name.c_str()));
  const std::string detail = FailureDetail(failure);
  return TzrStatus::Error(
      zrecWriteFailure,
      zrFormat("INTERNAL: File could not be opened for writing [%s: a commit in its folder "
               "that a failure of the disk cut off could not be put back from its journal "
               "yet: %s]",
               name.c_str(), detail.c_str()));
}

// Before an open for writing in a folder awaiting the put-back of a commit
// that the disk cut off: the put-back is tried again first, as the disk may
// work again by now (without any lock of the opener held).
void RetryBeforeWriting(const std::string& name, uint8_t access) {
  if (access != zrAccessRead && g_anyAwaitingRecovery.load() &&
      FolderAwaitsRecovery(FolderOf(name)))
    zrRetryKeptCommits();
}

}  // namespace

void SetTableFileClass(TzrFileClass cls) { g_tableFileClass = cls; }
void SetDefaultFileClass(TzrFileClass cls) { g_defaultFileClass = cls; }

void InitFileClasses() {
  TzrFileClass none = nullptr;
  g_defaultFileClass.compare_exchange_strong(none, &MakeBaseFile);
  none = nullptr;
  g_tableFileClass.compare_exchange_strong(none, &MakeDualFile);
  std::lock_guard<std::mutex> lock(g_classLock);
  if (!g_flushThread) g_flushThread = new TzrFlushThread();
}

void DoneFileClasses() {
  TzrFlushThread* t;
  {
    std::lock_guard<std::mutex> lock(g_classLock);
    t = g_flushThread;
    g_flushThread = nullptr;
  }
  delete t;
}

// --- TzrBaseFile ----------------------------------------------------------------------------

TzrBaseFile::TzrBaseFile(std::string name, TzrBufferManager* bufferManager)
    : m_name(std::move(name)), m_bufferManager(bufferManager) {}

TzrBaseFile::~TzrBaseFile() { IndexClear(); }

std::unique_ptr<TzrBaseFile> TzrBaseFile::CreateFileObject(bool tableFile, std::string name,
                                                           TzrBufferManager* bufferManager) {
  TzrFileClass cls = tableFile ? g_tableFileClass.load() : nullptr;
  if (!cls) cls = g_defaultFileClass.load();
  assert(cls && "DefaultFileInfoClass not defined");
  if (!cls) cls = &MakeBaseFile;
  return cls(std::move(name), bufferManager);
}

// A memory-only file lies on no volume: nothing to ask, no limit (as for a
// volume that cannot be asked).
uint64_t TzrBaseFile::GetMaxFileSize() const { return MemoryOnly() ? 0 : GetMaxFileSizeForPath(m_name); }

TzrStatus TzrBaseFile::StickyError() const {
  std::lock_guard<std::mutex> lock(m_padlock);
  return m_sticky;
}

TzrStatus TzrBaseFile::HeaderError() const {
  std::lock_guard<std::mutex> lock(m_padlock);
  return m_headerError;
}

void TzrBaseFile::KeepFailure(const TzrStatus& status) {
  std::lock_guard<std::mutex> lock(m_padlock);
  SetSticky(status);
}

void TzrBaseFile::ForgetFailure() {
  std::lock_guard<std::mutex> lock(m_padlock);
  m_sticky = TzrStatus::Ok();
}

void TzrBaseFile::ForgetWrittenBlocks(const std::vector<uint32_t>& numbers, uint32_t diskBlockCount) {
  assert(m_dirty.empty());
  if (diskBlockCount != 0) m_diskBlockCount = m_blockCount = diskBlockCount;
  for (uint32_t n : numbers)
    if (TzrReadOnlyBlock* block = m_bufferManager->FindCachedBlock(this, n)) m_dirty.push_back(block);
  DiscardDirtyBlocks();  // each one as a failed commit's block: read from disk again
}

void TzrBaseFile::SetSticky(const TzrStatus& status) {  // REQUIRES: m_padlock
  if (m_sticky.ok() && !status.ok()) m_sticky = status;
}

TzrStatus TzrBaseFile::ReadAt(uint32_t count, uint8_t* buffer, uint64_t position) {
  ZR_RETURN_IF_ERROR(HeaderError());  // without its header a block cannot be read right
  ZR_RETURN_IF_ERROR(ReadAtExact(count, buffer, position));
  if (position != 0 && m_encryption) return m_encryption->DecryptBlock(buffer, count, uint32_t(position));
  return TzrStatus::Ok();
}

TzrStatus TzrBaseFile::WriteBlockAt(uint32_t count, const uint8_t* buffer, uint64_t position) {
  ZR_RETURN_IF_ERROR(HeaderError());
  if (position == 0 || !m_encryption) return WriteAtExact(count, buffer, position);
  uint8_t* target = zrTakeBlockBuffer(m_blockSizeIndex);
  TzrStatus s = m_encryption->EncryptBlock(buffer, target, count, uint32_t(position));
  if (s.ok()) s = WriteAtExact(count, target, position);
  zrGiveBlockBuffer(target, m_blockSizeIndex);
  return s;
}

TzrStatus TzrBaseFile::ReadBlock(TzrReadOnlyBlock* block) {
  assert(block->m_committed.data && !block->m_committed.Spilled());
  return ReadAt(BlockSize(), block->m_committed.data, uint64_t(block->m_number) << Shift());
}

TzrStatus TzrBaseFile::ReadNeighbours(uint32_t first, uint32_t count, uint8_t* buffer) {
  ZR_RETURN_IF_ERROR(HeaderError());
  return ReadAtExact(count << Shift(), buffer, uint64_t(first) << Shift());
}

TzrStatus TzrBaseFile::DecryptImage(uint8_t* image, uint32_t number) {
  const uint64_t position = uint64_t(number) << Shift();
  if (position != 0 && m_encryption) return m_encryption->DecryptBlock(image, BlockSize(), uint32_t(position));
  return TzrStatus::Ok();
}

void TzrBaseFile::AddDirtyBlock(TzrReadOnlyBlock* block) {
  block->m_dirty = true;
  m_dirty.push_back(block);
}

void TzrBaseFile::DiscardDirtyBlocks() {
  std::vector<TzrReadOnlyBlock*> list;
  list.swap(m_dirty);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  TzrBufferManager* bm = m_bufferManager;
  for (TzrReadOnlyBlock* block : list) {
    // The header the file holds counts again: blocks past it, which the
    // discarded commit appended, are not the file's.
    if (block->m_number == 0 && m_diskBlockCount != 0) m_blockCount = m_diskBlockCount;
    block->m_dirty = false;
    // The file holds what counts now. A snapshot image is no stand-in for it:
    // the newest one may stem from an earlier commit that has been written
    // since, and bringing it back would undo that commit in the cache.
    if (block->m_pins.load() > 0 || block->m_modifier || block->m_newestCopy || block->m_firstLink ||
        block->m_firstSnap) {
      bm->DropCommittedImage(block);  // read from disk again when next needed
    } else {
      bm->FreeBlockObject(block);
    }
  }
}

// Radix tree: root entries -> level-1 nodes -> level-2 nodes -> blocks.
TzrReadOnlyBlock* TzrBaseFile::IndexFind(uint32_t n) const {
  if (n < kLowBlocks) return m_low[n];
  if (!m_root) return nullptr;
  auto* l1 = static_cast<const IndexNode*>(m_root->entries[n >> 24]);
  if (!l1) return nullptr;
  auto* l2 = static_cast<const IndexNode*>(l1->entries[(n >> 16) & 255]);
  if (!l2) return nullptr;
  auto* l3 = static_cast<const IndexNode*>(l2->entries[(n >> 8) & 255]);
  if (!l3) return nullptr;
  return static_cast<TzrReadOnlyBlock*>(l3->entries[n & 255]);
}

void TzrBaseFile::IndexInsert(uint32_t n, TzrReadOnlyBlock* block) {
  if (n < kLowBlocks) {
    m_low[n] = block;
    return;
  }
  if (!m_root) m_root = std::make_unique<IndexNode>();
  IndexNode* node = m_root.get();
  const unsigned keys[4] = {n >> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255};
  for (int level = 0; level < 3; ++level) {
    void*& e = node->entries[keys[level]];
    if (!e) {
      e = new IndexNode();
      ++node->count;
    }
    node = static_cast<IndexNode*>(e);
  }
  if (!node->entries[keys[3]]) ++node->count;
  node->entries[keys[3]] = block;
}

void TzrBaseFile::IndexRemove(uint32_t n) {
  if (n < kLowBlocks) {
    m_low[n] = nullptr;
    return;
  }
  if (!m_root) return;
  const unsigned keys[4] = {n >> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255};
  IndexNode* path[4] = {m_root.get(), nullptr, nullptr, nullptr};
  for (int level = 0; level < 3; ++level) {
    path[level + 1] = static_cast<IndexNode*>(path[level]->entries[keys[level]]);
    if (!path[level + 1]) return;
  }
  if (!path[3]->entries[keys[3]]) return;
  path[3]->entries[keys[3]] = nullptr;
  --path[3]->count;
  for (int level = 3; level >= 1 && path[level]->count == 0; --level) {
    delete path[level];
    path[level - 1]->entries[keys[level - 1]] = nullptr;
    --path[level - 1]->count;
  }
}

void TzrBaseFile::IndexClear() {
  std::fill(std::begin(m_low), std::end(m_low), nullptr);
  if (!m_root) return;
  // Each node counts its children, so the walk stops at a node's last child
  // instead of reading all 256 entries (a small file uses one path only).
  // Files usually reach here already empty: nothing to walk then.
  for (unsigned i = 0, left1 = m_root->count; left1 > 0; ++i) {
    auto* l1 = static_cast<IndexNode*>(m_root->entries[i]);
    if (!l1) continue;
    --left1;
    for (unsigned j = 0, left2 = l1->count; left2 > 0; ++j) {
      auto* l2 = static_cast<IndexNode*>(l1->entries[j]);
      if (!l2) continue;
      --left2;
      for (unsigned k = 0, left3 = l2->count; left3 > 0; ++k) {
        if (!l2->entries[k]) continue;
        --left3;
        delete static_cast<IndexNode*>(l2->entries[k]);
      }
      delete l2;
    }
    delete l1;
    m_root->entries[i] = nullptr;
  }
  m_root->count = 0;
}

// --- TzrBaseWin32File --------------------------------------------------------------------------

TzrBaseWin32File::~TzrBaseWin32File() {
  if (m_inKeptCommit.load()) zrKeptFileClosed(this);
  if (TzrFlushThread* t = FlushThread()) t->Remove(this);
  std::lock_guard<std::mutex> lock(m_padlock);
  if (m_fd >= 0) zrFileIO().Close(m_fd);
  m_fd = -1;
}

TzrStatus TzrBaseWin32File::NotOpen() const { return TzrStatus::Error(zrecInvalidFileData); }

TzrStatus TzrBaseWin32File::OpenHandle(int& fd, uint8_t access, bool create, bool writeThrough,
                                       uint8_t share, bool shareLocks) {
  const bool reads = access != zrAccessWrite, writes = access != zrAccessRead;
  int flags = O_CLOEXEC | (access == zrAccessRead ? O_RDONLY : access == zrAccessWrite ? O_WRONLY : O_RDWR);
  if (create) flags |= O_CREAT;
  if (writeThrough && writes) flags |= O_DSYNC;
  fd = zrFileIO().Open(m_name.c_str(), flags, 0666);
  if (fd < 0) {
    // An input/output error (or, making a file, a full volume) is the
    // disk's failure, told as such: not as a file another opener holds.
    const int err = errno;
    if (create && (err == EIO || NoRoomError(err)))
      return OSFail(zrecWriteFailure, "File could not be created", m_name, err);
    if (err == EIO) return OSFail(zrecReadFailure, "File could not be opened", m_name, err);
    return OSFail(zrecCannotAccessFile, "File could not be opened", m_name, err);
  }
  // The share check comes before a create empties the file.
  if (shareLocks && !TakeShareLocks(fd, reads, writes, share)) {
    zrFileIO().Close(fd);
    fd = -1;
    return OSFail(zrecCannotAccessFile, "File could not be opened", m_name, EBUSY);
  }
  if (create && zrFileIO().Truncate(fd, 0) != 0) {
    const int err = errno;
    zrFileIO().Close(fd);
    fd = -1;
    return OSFail(zrecCannotAccessFile, "File could not be opened", m_name, err);
  }
  if (create) {
    // A synced file is found again after a crash only when its entry in the
    // folder is on the medium too.
    TzrStatus s = SyncFolderOf(m_name);
    if (!s.ok()) {
      zrFileIO().Close(fd);
      fd = -1;
      return s;
    }
  }
  return TzrStatus::Ok();
}

uint8_t TzrBaseWin32File::EffectiveAccess(uint8_t access, bool create) const {
  if (create || access == zrAccessRead) return access;
  // access() answers yes to root for every file, so the permission bits
  // decide as well: a file that nobody may write is opened for reading.
  struct stat st;
  if (::stat(m_name.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return zrAccessRead;
  if (::access(m_name.c_str(), W_OK) != 0 && errno == EACCES) return zrAccessRead;
  return access;
}

TzrStatus TzrBaseWin32File::Open(uint8_t access, uint8_t share, bool create, bool writeThrough) {
  if (!MemoryOnly()) RetryBeforeWriting(m_name, access);
  std::lock_guard<std::mutex> lock(m_padlock);
  if (m_open) return NotOpen();
  m_sticky = TzrStatus::Ok();
  m_headerError = TzrStatus::Ok();
  m_position = 0;
  if (MemoryOnly()) {
    m_open = true;
    return TzrStatus::Ok();
  }
  access = EffectiveAccess(access, create);
  ZR_RETURN_IF_ERROR(CheckNotAwaitingRecovery(m_name, access));
  int fd = -1;
  ZR_RETURN_IF_ERROR(OpenHandle(fd, access, create, writeThrough, share));
  m_fd = fd;
  m_open = true;
  m_accessMode = access;
  m_shareMode = share;
  m_writeThrough = writeThrough;
  return TzrStatus::Ok();
}

TzrStatus TzrBaseWin32File::Close() {
  if (m_inKeptCommit.load()) zrKeptFileClosed(this);
  // Written blocks still waiting for the flush thread are synced now: closing
  // the handle would otherwise drop both the sync and any failure it meets.
  if (TzrFlushThread* t = FlushThread())
    if (t->Remove(this)) (void)SyncHandle();  // a failure stays sticky
  TzrStatus sticky = StickyError();
  if (m_bufferManager) {
    std::lock_guard<std::mutex> bmLock(m_bufferManager->Padlock());
    if (!m_dirty.empty()) {
      // Only a failed write leaves blocks unwritten; their changes are lost
      // and the close says so.
      assert(!sticky.ok() && "Close with unwritten dirty blocks");
      DiscardDirtyBlocks();
    }
  }
  std::lock_guard<std::mutex> lock(m_padlock);
  if (!m_open) return NotOpen();
  if (m_fd >= 0) {
    if (zrFileIO().Close(m_fd) != 0) {
      const int err = errno;
      m_fd = -1;
      m_open = false;
      if (sticky.ok()) return OSFail(zrecFileCloseFailed, "File could not be closed", m_name, err);
    }
  }
  m_fd = -1;
  m_open = false;
  return sticky;
}

TzrStatus TzrBaseWin32File::GetSize(uint64_t& size) {
  if (!m_open) return NotOpen();
  if (MemoryOnly()) {
    size = uint64_t(m_blockCount) << Shift();
    return TzrStatus::Ok();
  }
  const off_t s = zrFileIO().Size(m_fd);
  if (s < 0)
    return TzrStatus::Error(zrecReadFailure, zrFormat("INTERNAL: Error when seeking to position in file [%s, offset %d, error %d, %s]",
                                                      m_name.c_str(), 0, errno, SysText(errno).c_str()));
  size = uint64_t(s);
  return TzrStatus::Ok();
}

TzrStatus TzrBaseWin32File::ReadAtExact(uint32_t count, uint8_t* buffer, uint64_t position) {
  if (!m_open || m_fd < 0) return NotOpen();
  const ssize_t n = zrFileIO().PRead(m_fd, buffer, count, off_t(position));
  if (n < 0) return OSFail(zrecReadFailure, "Error when reading from file", m_name, errno);
  if (uint32_t(n) != count)
    return TzrStatus::Error(zrecReadFailure, zrFormat("INTERNAL: Could not read exact number of bytes from file [%s, %u bytes]",
                                                      m_name.c_str(), count));
  return TzrStatus::Ok();
}

TzrStatus TzrBaseWin32File::WriteAtExact(uint32_t count, const uint8_t* buffer, uint64_t position) {
  if (!m_open || m_fd < 0) return NotOpen();
  return WriteOutcome(zrFileIO().PWrite(m_fd, buffer, count, off_t(position)), count, true);
}

TzrStatus TzrBaseWin32File::WriteOutcome(ssize_t n, size_t count, bool keep) {
  TzrStatus s;
  if (n < 0) {
    s = OSFail(zrecWriteFailure, "Error when writing to file", m_name, errno);
  } else if (size_t(n) != count) {
    // A write cut short on a regular file is what a volume running out of
    // room answers; told so when the volume has less room than was left.
    struct statvfs room;
    const bool full = ::fstatvfs(m_fd, &room) == 0 && uint64_t(room.f_bavail) * room.f_frsize < count - size_t(n);
    s = TzrStatus::Error(zrecWriteFailure, zrFormat("%s%sINTERNAL: Could not write exact number of bytes to file [%s, %zu bytes]",
                                                    full ? zrNoRoomText : "", full ? ": " : "", m_name.c_str(), count));
    if (full) NoteDiskFailure(s);
  }
  if (!s.ok() && keep) {
    std::lock_guard<std::mutex> lock(m_padlock);
    SetSticky(s);
  }
  return s;
}

TzrStatus TzrBaseWin32File::SeekToEnd(uint64_t& size) {
  ZR_RETURN_IF_ERROR(GetSize(size));
  m_position = size;
  return TzrStatus::Ok();
}

TzrStatus TzrBaseWin32File::ReadExact(uint32_t count, uint8_t* buffer) {
  ZR_RETURN_IF_ERROR(ReadAtExact(count, buffer, m_position));
  m_position += count;
  return TzrStatus::Ok();
}

TzrStatus TzrBaseWin32File::WriteExact(uint32_t count, const uint8_t* buffer) {
  ZR_RETURN_IF_ERROR(WriteAtExact(count, buffer, m_position));
  m_position += count;
  return TzrStatus::Ok();
}

TzrStatus TzrBaseWin32File::SyncHandleLocked() {
  if (!m_open || m_fd < 0) return m_sticky;
  if (zrFileIO().Sync(m_fd) != 0) SetSticky(OSFail(zrecWriteFailure, "Error when flushing file", m_name, errno));
  return m_sticky;
}

TzrStatus TzrBaseWin32File::SyncHandle() {
  std::lock_guard<std::mutex> lock(m_padlock);
  return SyncHandleLocked();
}

TzrStatus TzrBaseWin32File::PrepareDirtyBlocks() {
  if (MemoryOnly() || m_dirty.empty()) return TzrStatus::Ok();
  ZR_RETURN_IF_ERROR(StickyError());
  uint64_t bytes = 0;
  ZR_RETURN_IF_ERROR(GetSize(bytes));
  const uint64_t onDisk = bytes >> Shift();
  // Blocks the header on disk counts hold the last commit; those past it
  // are new to the file, also where an extension that a failed commit left
  // already covers them (its room maybe never taken).
  const uint64_t counted = std::min<uint64_t>(m_diskBlockCount, onDisk);
  auto cls = [counted](const TzrReadOnlyBlock* b) { return b->m_number <= 2 ? 2 : b->m_number < counted ? 1 : 0; };
  // New blocks first, then existing ones, then blocks 1 and 2, and the
  // header block 0 after every other block: upholds (H1).
  auto rank = [&](const TzrReadOnlyBlock* b) { return b->m_number == 0 ? 3 : cls(b); };
  std::sort(m_dirty.begin(), m_dirty.end(), [&](const TzrReadOnlyBlock* a, const TzrReadOnlyBlock* b) {
    const int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a->m_number < b->m_number;
  });
  uint64_t m = std::max<uint64_t>(3, m_initialSize);
  uint64_t newest = 0;  // one past the highest block written past the counted ones
  for (const TzrReadOnlyBlock* b : m_dirty)
    if (b->m_number >= counted) newest = std::max<uint64_t>(newest, uint64_t(b->m_number) + 1);
  for (const TzrReadOnlyBlock* b : m_dirty)
    if (cls(b) == 0 && b->m_number >= onDisk) m = std::max<uint64_t>(m, b->m_number);
  uint64_t end = onDisk;
  if (m >= onDisk) end = m_growSize > 1 ? (m / m_growSize + 1) * m_growSize : m + 1;
  // Room for every block written past the counted ones, before any block is
  // written: a full volume refuses the commit here, with nothing written.
  if (newest > counted || end > onDisk) return TakeRoom(counted, std::max(end, newest));
  return TzrStatus::Ok();
}

TzrStatus TzrBaseWin32File::TakeRoom(uint64_t from, uint64_t to) {
  uint64_t before = 0;
  ZR_RETURN_IF_ERROR(GetSize(before));
  if (zrFileIO().Allocate(m_fd, off_t(from << Shift()), off_t((to - from) << Shift())) == 0) return TzrStatus::Ok();
  int err = errno;
  if (err == EOPNOTSUPP || err == ENOSYS) {
    // A volume that cannot take room ahead: the file is only extended, and
    // a write past the counted blocks may still meet a full volume (the
    // new blocks are written first, so that one does not stick either).
    if (to << Shift() <= before || zrFileIO().Truncate(m_fd, off_t(to << Shift())) == 0) return TzrStatus::Ok();
    err = errno;
  }
  TzrStatus s = OSFail(zrecWriteFailure, "Error when setting end-of-file", m_name, err);
  // Nothing of the file was written: what the failed call took is given
  // back (a volume may keep part of a refused allocation), and the failure
  // does not stick.
  uint64_t after = 0;
  if (GetSize(after).ok() && after > before) (void)zrFileIO().Truncate(m_fd, off_t(before));
  return s;
}

TzrStatus TzrBaseWin32File::WriteDirtyBlocks(bool flush) {
  TzrStatus s = WriteDirtyList(flush);
  if (!s.ok() && m_bufferManager) {
    // The commit did not reach the file, or only in part: its images leave
    // the cache, so that readers see what the file holds (as after a failure
    // before writing).
    std::lock_guard<std::mutex> lock(m_bufferManager->Padlock());
    if (!m_dirty.empty()) DiscardDirtyBlocks();
  }
  return s;
}

TzrStatus TzrBaseWin32File::WriteDirtyList(bool flush) {
  m_cutOff = false;
  if (!m_open) return NotOpen();
  ZR_RETURN_IF_ERROR(StickyError());
  ZR_RETURN_IF_ERROR(HeaderError());
  if (MemoryOnly()) return TzrStatus::Ok();
  TzrBufferManager* bm = m_bufferManager;
  uint8_t* cipherBuffer = m_encryption ? zrTakeBlockBuffer(m_blockSizeIndex) : nullptr;
  TzrStatus s;
  uint32_t previous = zrNoBlock;
  bool othersWritten = false;
  // Whether a block the header on disk counts has been (maybe in part)
  // written: until then the file holds its last commit whole, and a failed
  // write does not stick (PrepareDirtyBlocks put the new blocks first).
  bool touched = false;
  // Whether a block the header on disk counts may have been changed: a
  // failure from then on, before the header is written, leaves the file
  // mixing two commits.
  bool changed = false;
  uint32_t writtenCount = 0;  // the block count of the header written, once written
  uint64_t lowest = UINT64_MAX, highest = 0;  // the range written
  int64_t written = 0;                         // blocks, for the test hook
  for (size_t i = 0; i < m_dirty.size(); ++i) {
    TzrReadOnlyBlock* block = m_dirty[i];
    if (block->m_number == previous) continue;
    touched |= block->m_number < m_diskBlockCount;
    // Blocks in a row go to the file in one call when they need no cipher.
    if (!cipherBuffer && block->m_number != 0) {
      size_t next = i;
      bool wrote = false;
      s = WriteDirtyRun(i, next, touched, wrote);
      changed |= wrote && block->m_number < m_diskBlockCount;  // the run ascends from this block
      if (!s.ok()) break;
      const TzrReadOnlyBlock* last = m_dirty[next - 1];
      lowest = std::min(lowest, uint64_t(block->m_number) << Shift());
      highest = std::max(highest, (uint64_t(last->m_number) << Shift()) + BlockSize());
      previous = last->m_number;
      othersWritten = true;
      written += int64_t(next - i);
      zrCommitReached(TzrCommitPoint::TableWritten, written);
      i = next - 1;
      continue;
    }
    // Upholds (H2): on a durable commit every other block is on the medium
    // before the header that describes it is written.
    if (block->m_number == 0 && flush && othersWritten) {
      s = SyncHandle();
      if (!s.ok()) break;
    }
    uint8_t* image;
    {
      std::lock_guard<std::mutex> lock(bm->Padlock());
      if (block->m_committed.Spilled()) s = bm->BringBack(block, block->m_committed, block->m_sizeIndex);
      image = block->m_committed.data;
      if (s.ok()) block->m_pins.fetch_add(1);  // a concurrent reader's commit retires, never frees it
    }
    if (!s.ok()) break;
    const uint64_t position = uint64_t(block->m_number) << Shift();
    const uint8_t* source = image;
    if (cipherBuffer && block->m_number != 0) {
      s = m_encryption->EncryptBlock(image, cipherBuffer, BlockSize(), uint32_t(position));
      source = cipherBuffer;
    }
    if (s.ok()) {
      const ssize_t n = zrFileIO().PWrite(m_fd, source, BlockSize(), off_t(position));
      changed |= n > 0 && block->m_number < m_diskBlockCount;  // a failed write of one block wrote nothing
      s = WriteOutcome(n, BlockSize(), touched);
    }
    if (s.ok() && block->m_number == 0) writtenCount = zrLoad32(image + 32);
    block->m_pins.fetch_sub(1);
    if (!s.ok()) break;
    lowest = std::min(lowest, position);
    highest = std::max(highest, position + BlockSize());
    previous = block->m_number;
    othersWritten |= block->m_number != 0;
    zrCommitReached(TzrCommitPoint::TableWritten, ++written);
  }
  zrGiveBlockBuffer(cipherBuffer, m_blockSizeIndex);
  if (!s.ok()) {
    m_cutOff = changed;  // block 0 comes last: it has not been written whole
    return s;            // unwritten blocks stay in the dirty list
  }
  if (writtenCount != 0) m_diskBlockCount = writtenCount;
  {
    std::lock_guard<std::mutex> lock(bm->Padlock());
    for (TzrReadOnlyBlock* block : m_dirty) block->m_dirty = false;
    m_dirty.clear();
    // A large commit brought its spilled blocks back to write them: written
    // now, those past the cache's size leave it, so the process does not
    // keep them until its next block access.
    bm->TrimCache(true);
  }
  if (flush) return SyncHandle();
  // The sync comes later (flush thread or close); the medium can start on
  // the blocks meanwhile, so that the sync has less to wait for.
  if (lowest < highest) (void)zrFileIO().StartWriteBack(m_fd, off_t(lowest), off_t(highest - lowest));
  if (TzrFlushThread* t = FlushThread())
    t->Add(this);
  else
    return SyncHandle();  // no flush thread running: sync here
  return TzrStatus::Ok();
}

void TzrBaseWin32File::MarkInterruptedCommit() {
  if (!m_cutOff) return;
  m_cutOff = false;
  std::lock_guard<std::mutex> lock(m_padlock);
  // Synced at once: the blocks the commit changed may reach the medium any
  // time. A file that takes no write now is still answered so until it is
  // closed, though the next open cannot know.
  const uint8_t mark = 1;
  if (m_fd >= 0 && zrFileIO().PWrite(m_fd, &mark, 1, off_t(zrInterruptedCommitOffset)) == 1) (void)zrFileIO().Sync(m_fd);
  m_headerError = zrInterruptedCommitStatus(m_name);
}

// Writes the dirty blocks from first on whose numbers follow each other (at
// most kMaxRunBlocks, never the header) with one vectored write; next is the
// entry after the last one written.
TzrStatus TzrBaseWin32File::WriteDirtyRun(size_t first, size_t& next, bool keep, bool& changed) {
  constexpr size_t kMaxRunBlocks = 64;
  next = first + 1;
  changed = false;
  if (m_fd < 0) return NotOpen();
  TzrBufferManager* bm = m_bufferManager;
  TzrReadOnlyBlock* run[kMaxRunBlocks];
  struct iovec pieces[kMaxRunBlocks];
  size_t count = 0;
  TzrStatus s;
  {
    std::lock_guard<std::mutex> lock(bm->Padlock());
    for (next = first; next < m_dirty.size() && count < kMaxRunBlocks; ++next) {
      TzrReadOnlyBlock* block = m_dirty[next];
      if (count != 0) {
        if (block->m_number == run[count - 1]->m_number) continue;  // listed twice
        if (block->m_number != run[count - 1]->m_number + 1) break;
      }
      if (block->m_committed.Spilled()) s = bm->BringBack(block, block->m_committed, block->m_sizeIndex);
      if (!s.ok()) break;
      block->m_pins.fetch_add(1);  // a concurrent reader's commit retires, never frees it
      pieces[count] = {block->m_committed.data, BlockSize()};
      run[count++] = block;
    }
  }
  if (s.ok() && count != 0) {
    const uint64_t position = uint64_t(run[0]->m_number) << Shift();
    const size_t bytes = count * size_t(BlockSize());
    const ssize_t n = zrFileIO().PWriteV(m_fd, pieces, int(count), off_t(position));
    // A failed write of several blocks may have written some before the one
    // that failed (see TzrFileIO::PWriteV).
    changed = n > 0 || (n < 0 && count > 1);
    s = WriteOutcome(n, bytes, keep);
  }
  for (size_t k = 0; k < count; ++k) run[k]->m_pins.fetch_sub(1);
  return s;
}

// --- TzrDualWin32File ---------------------------------------------------------------------------

TzrDualWin32File::~TzrDualWin32File() {
  std::lock_guard<std::mutex> lock(m_padlock);
  if (m_readFd >= 0) zrFileIO().Close(m_readFd);
  m_readFd = -1;
}

TzrStatus TzrDualWin32File::Open(uint8_t access, uint8_t share, bool create, bool writeThrough) {
  if (!MemoryOnly()) RetryBeforeWriting(m_name, access);
  std::lock_guard<std::mutex> lock(m_padlock);
  if (m_open) return NotOpen();
  m_sticky = TzrStatus::Ok();
  m_headerError = TzrStatus::Ok();
  if (MemoryOnly()) {
    m_open = true;
    return TzrStatus::Ok();
  }
  access = EffectiveAccess(access, create);
  ZR_RETURN_IF_ERROR(CheckNotAwaitingRecovery(m_name, access));
  int fd = -1, readFd = -1;
  // The first handle carries this opener's share marks, exclusive included;
  // the second is this opener's own reading handle and takes none, so an
  // exclusive open keeps every other opener out, readers too.
  ZR_RETURN_IF_ERROR(OpenHandle(fd, access == zrAccessRead ? zrAccessRead : zrAccessReadWrite, create,
                                writeThrough, share));
  TzrStatus s = OpenHandle(readFd, access == zrAccessWrite ? zrAccessWrite : zrAccessRead, false, false,
                           zrShareReadWrite, false);
  if (!s.ok()) {
    zrFileIO().Close(fd);
    return s;
  }
  m_fd = fd;
  m_readFd = readFd;
  m_open = true;
  m_accessMode = access;
  m_shareMode = share;
  m_writeThrough = writeThrough;
  return TzrStatus::Ok();
}

TzrStatus TzrDualWin32File::Close() {
  TzrStatus s = TzrBaseWin32File::Close();
  std::lock_guard<std::mutex> lock(m_padlock);
  if (m_readFd >= 0) zrFileIO().Close(m_readFd);
  m_readFd = -1;
  return s;
}

TzrStatus TzrDualWin32File::ReadAtExact(uint32_t count, uint8_t* buffer, uint64_t position) {
  if (!m_open || m_readFd < 0) return NotOpen();
  const ssize_t n = zrFileIO().PRead(m_readFd, buffer, count, off_t(position));
  if (n < 0) return OSFail(zrecReadFailure, "Error when reading from file", m_name, errno);
  if (uint32_t(n) != count)
    return TzrStatus::Error(zrecReadFailure, zrFormat("INTERNAL: Could not read exact number of bytes from file [%s, %u bytes]",
                                                      m_name.c_str(), count));
  return TzrStatus::Ok();
}

TzrStatus TzrDualWin32File::SeekToEnd(uint64_t&) {
  return OSFail(zrecWriteFailure, "Error when setting end-of-file", m_name, EOPNOTSUPP);
}
TzrStatus TzrDualWin32File::ReadExact(uint32_t, uint8_t*) {
  return OSFail(zrecReadFailure, "Error when reading from file", m_name, EOPNOTSUPP);
}
TzrStatus TzrDualWin32File::WriteExact(uint32_t, const uint8_t*) {
  return OSFail(zrecWriteFailure, "Error when writing to file", m_name, EOPNOTSUPP);
}

// --- File-name and file-system functions ---------------------------------------------------------

uint64_t GetMaxFileSizeForPath(const std::string& path) {
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::statfs(dir.c_str(), &st) != 0) return 0;
  }
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x4d44:  // FAT (msdos, vfat)
      return 4294967294ull;
    case 0x9660:  // ISO 9660
      return 0;
    default:
      return uint64_t(INT64_MAX);
  }
}

void DeleteFileOrRaise(const std::string& name) {
  if (zrFileIO().Unlink(name.c_str()) != 0)
    throw EzrFileManagementException(zrecFileDeleteFailed, errno, zrFormat("deleting a file (\"%s\")", name.c_str()));
}

void RenameFileOrRaise(const std::string& oldName, const std::string& newName) {
  if (::rename(oldName.c_str(), newName.c_str()) != 0)
    throw EzrFileManagementException(zrecFileRenameFailed, errno,
                                     zrFormat("renaming a file (from \"%s\" to \"%s\")", oldName.c_str(), newName.c_str()));
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string AddExtension(const std::string& name, const std::string& extension) {
  return name + "." + extension;
}
