/*
 * Runs long table operations (packing a table, restructuring it, rebuilding one index) as tasks
 * that report progress and can be cancelled. A start function opens a second database on the
 * caller's folder, prepares the task under the session lock, and then either starts a detached
 * thread or hands the task back to be run in the caller's thread. Both ways meet in RunWork, which
 * calls the task's Work; there TaskBatch cuts the changes into transactions and asks for a cancel
 * at its progress reports. A copying task fills a new table and swaps it with the source at the
 * end, while a rebuild changes the table in place. Status and cancel flag are shared under the
 * task lock, and a task must have stopped before it or its database is freed.
 */
#include "zrsrServerTasks.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <system_error>
#include <thread>

#include "zrllBufferManager.h"
#include "zrsdConvert.h"
#include "zrsrRecordBatch.h"
#include "zrsrServerCursor.h"
#include "zrsrServerEngine.h"
#include "zrsrServerTable.h"
#include "zrsrTableNames.h"
#include "zrsrTimeoutHandling.h"

// --- TzrServerTaskInfo -----------------------------------------------------------------------

TzrServerTaskInfo::TzrServerTaskInfo(TzrAbstractSession& session, uint8_t priority, uint32_t total)
    : TzrAbstractTaskInfo(session), m_priority(priority) {
  m_status.startTick = zrTickCount();
  m_status.lastUpdateTick = m_status.startTick;
  m_status.total = total;
}

TzrServerTaskInfo::~TzrServerTaskInfo() = default;

// The whole status is copied under the lock, so the counts, the percentage and the code seen by a
// poller belong to the same report.
int32_t TzrServerTaskInfo::GetStatus(bool& completed, TzrTaskStatus& status) {
  std::lock_guard<std::mutex> guard(m_taskLock);
  completed = m_status.completed != 0;
  status = m_status;
  return 0;
}

// Raises the flag and closes the status, but does not wait: the status reads as completed at once
// while the work may go on until its next report or time-out check. StopAndWait is the call that
// waits. A second cancel changes nothing, so the tick of the first one stays.
int32_t TzrServerTaskInfo::Cancel() {
  std::lock_guard<std::mutex> guard(m_taskLock);
  if (m_cancelRequested) return 0;
  m_cancelRequested = true;
  m_status.status = zrecUpdateAborted;
  m_status.lastUpdateTick = zrTickCount();
  m_status.completed = 1;
  return 0;
}

// Answers true once a cancel was requested and then leaves the status as the cancel stored it.
// TaskBatch turns that answer into zrecUpdateAborted, which is how a cancel ends the record loops.
bool TzrServerTaskInfo::SetProgress(uint32_t done, uint32_t committed, int32_t status) {
  std::lock_guard<std::mutex> guard(m_taskLock);
  if (m_cancelRequested) return true;
  m_status.done = done;
  m_status.committed = committed;
  m_status.status = status;
  m_status.lastUpdateTick = zrTickCount();
  m_status.percent = zrTaskPercent(done, m_status.total, m_status.percent);
  return false;
}

void TzrServerTaskInfo::SetCompleted() {
  std::lock_guard<std::mutex> guard(m_taskLock);
  m_status.completed = 1;
}

// The tasks here are constructed with a total of 0, because the record count is known only after
// Prepare has opened the table.
void TzrServerTaskInfo::SetTotal(uint32_t total) {
  std::lock_guard<std::mutex> guard(m_taskLock);
  m_status.total = total;
}

bool TzrServerTaskInfo::CancelRequested() const {
  std::lock_guard<std::mutex> guard(m_taskLock);
  return m_cancelRequested;
}

int32_t TzrServerTaskInfo::Start() {
  // running is set before the thread exists, so that a destruction that
  // comes before the thread has begun still waits for it.
  m_running.store(true, std::memory_order_release);
  // std::thread throws std::system_error when no thread can be created; it is turned into a code
  // here, so the caller sees an ordinary failed start.
  try {
    std::thread([this] { Run(); }).detach();
  } catch (const std::system_error&) {
    // No thread will reach ClearRunning in this case, so the flag is taken back here; otherwise
    // StopAndWait would wait forever when the task is freed.
    m_running.store(false, std::memory_order_release);
    return zrecUnknownOSError;
  }
  (void)m_started.Wait(kStartWaitMs);
  // The result of the wait is not looked at: a thread that has not begun within kStartWaitMs still
  // counts as started, and m_running already covers it.
  return 0;
}

namespace {
std::mutex g_hookLock;
std::function<void(TzrServerTaskInfo&)> g_workHook;  // GUARDED_BY(g_hookLock)
}  // namespace

// Replaces the hook for threads that have not yet copied it; an empty function removes it. Only
// Run calls the hook, so work done through RunInCaller does not see it.
void zrSetTaskWorkHook(std::function<void(TzrServerTaskInfo&)> hook) {
  std::lock_guard<std::mutex> guard(g_hookLock);
  g_workHook = std::move(hook);
}

void TzrServerTaskInfo::Run() {
  // A cancel (also the one of a destruction: its session ended, the server
  // stops) reaches the work at its next time-out check too, not only at its
  // next progress report: a long step between two reports (a sort, a
  // filtered scan) ends as a statement's does when aborted.
  SetThreadIdleCallback([this] {
    // CancelRequested takes the task lock, which is not recursive, so this thread must not reach a
    // time-out check while it holds that lock.
    if (CancelRequested()) GetAbortFlagAddress()->store(1, std::memory_order_relaxed);
  });
  // Lets Start return. It comes before the hook, so a hook that blocks does not hold up the
  // starting thread.
  m_started.Set();
  // The hook is copied under the lock and called after the lock is released, so a slow hook does
  // not block other tasks, and a hook may itself call zrSetTaskWorkHook.
  std::function<void(TzrServerTaskInfo&)> hook;
  {
    std::lock_guard<std::mutex> guard(g_hookLock);
    hook = g_workHook;
  }
  if (hook) hook(*this);
  (void)RunWork();
  // The callback holds a pointer to this task and must be gone before ClearRunning, after which
  // the task may be freed.
  SetThreadIdleCallback(nullptr);
  ClearRunning();
}

// Does the work synchronously and answers the stored status rather than the result of RunWork. The
// two differ when a cancel comes after the last report: the work may end with 0, but the status
// keeps zrecUpdateAborted.
int32_t TzrServerTaskInfo::RunInCaller() {
  // The work sets the thread's deadline for each of its transactions; the
  // caller's own deadline is back when it ends.
  const uint64_t deadline = zrThreadTimeoutState().deadline;
  // With running set, a StopAndWait on another thread waits for this call just as it would for a
  // task thread.
  m_running.store(true, std::memory_order_release);
  (void)RunWork();
  zrThreadTimeoutState().deadline = deadline;
  bool completed = false;
  TzrTaskStatus status;
  (void)GetStatus(completed, status);
  ClearRunning();
  // Only the local copy is read, since the task may be freed by another thread once ClearRunning
  // has returned.
  return status.status;
}

// The counters live outside the guarded function, so they still tell how far the work came when it
// ends early. The final code is stored before completed is set, so a poller that sees completed
// also sees the final status.
int32_t TzrServerTaskInfo::RunWork() {
  uint32_t done = 0, committed = 0;
  const int32_t status = zrGuarded(*this, [&] {
    Initial();
    return Work(done, committed);
  });
  (void)SetProgress(done, committed, status);  // a cancel has stored 13062 already
  SetCompleted();
  return status;
}

void TzrServerTaskInfo::ClearRunning() {
  // The destruction may free the task as soon as running is clear: nothing
  // of the task is touched after the lock is released.
  std::lock_guard<std::mutex> guard(m_runLock);
  m_running.store(false, std::memory_order_release);
  m_stopped.notify_all();
}

// Sets only the flag and leaves the status alone; zrStopTasksOfDatabase calls Cancel first where
// the status is to show the stop. It must not be called from the thread that does the work, which
// would then wait for itself.
void TzrServerTaskInfo::StopAndWait() {
  {
    std::lock_guard<std::mutex> guard(m_taskLock);
    m_cancelRequested = true;
  }
  std::unique_lock<std::mutex> lock(m_runLock);
  // The predicate covers work that ended before the wait began as well as spurious wake-ups.
  m_stopped.wait(lock, [&] { return !m_running.load(std::memory_order_acquire); });
}

namespace {
// The caller's databases whose tasks' work uses them. The lock is held
// while such a database waits for its tasks to stop, so a task being freed
// meanwhile on another thread waits until then to forget its database.
std::mutex g_usersLock;
std::multimap<const TzrServerDatabase*, TzrServerTaskInfo*> g_users;  // GUARDED_BY(g_usersLock)
}  // namespace

// Called by the constructors of the tasks, so a database can find its tasks before their threads
// start. The entry lasts until the task is destroyed or the database stops its tasks.
void TzrServerTaskInfo::UseDatabase(TzrServerDatabase& database) {
  std::lock_guard<std::mutex> guard(g_usersLock);
  g_users.emplace(&database, this);
}

// Cancels and waits for the database's tasks one after the other, then forgets them; the task
// objects themselves are not freed here. Nothing that a task's work runs may take g_usersLock, as
// this call holds it while waiting for that work.
void zrStopTasksOfDatabase(const TzrServerDatabase& database) {
  std::lock_guard<std::mutex> guard(g_usersLock);
  const auto [first, last] = g_users.equal_range(&database);
  for (auto it = first; it != last; ++it) {
    (void)it->second->Cancel();  // its status then tells it was stopped
    it->second->StopAndWait();
  }
  g_users.erase(first, last);
}

// The work is stopped while the derived object is still whole. In the base destructor it would be
// too late, because the derived members that Work uses are destroyed by then.
void TzrServerTaskInfo::BeforeDestruction() {
  StopAndWait();
  {
    std::lock_guard<std::mutex> guard(g_usersLock);
    // Finds nothing when the database has already stopped its tasks and dropped their entries.
    std::erase_if(g_users, [this](const auto& entry) { return entry.second == this; });
  }
  TzrAbstractTaskInfo::BeforeDestruction();
}

// How many modified blocks a transaction may hold before it is committed: as many as fill a third
// of the cache, with 256 MB as the upper bound. A cache of 300 MB with blocks of 4096 bytes gives
// 100 MB, or 25600 blocks; a cache of 1000 MB is held to 256 MB, or 65536 blocks. Below 3 MB the
// limit is 0, so each record that leaves a modified block in the transaction leads to a commit.
uint32_t zrTaskBatchLimit(int64_t cacheMB, uint32_t blockSize) {
  if (blockSize == 0) return 0;
  const int64_t mb = std::min<int64_t>(cacheMB / 3, 256);
  // A negative size counts as 0. The largest result, 256 MB in blocks of one byte, is 268435456
  // and fits the return type.
  return static_cast<uint32_t>(std::max<int64_t>(mb, 0) * 1048576 / blockSize);
}

namespace {

// A table a task works on, held open through an exclusive cursor of its own.
struct TaskTable {
  std::string name;
  TzrAbstractCursor* cursor = nullptr;  // owned by its database; freed by Close
  TzrServerTable* table = nullptr;      // the cursor's
  bool built = false;  // the task built it (and deletes it unless it replaced the source)

  int32_t Open(TzrServerDatabase& db, int32_t openMode) {
    int32_t code = db.CursorOpenInternal(cursor, name, openMode, kzrShareExclusive, false, 0,
                                         nullptr);
    if (code == 0) table = &static_cast<TzrServerCursor*>(cursor)->Table();
    return code;
  }
  // Clearing the pointers matters because the destructors close again after the work has closed
  // the table, and the cursor must not be freed twice. The name is kept, since Replace needs it
  // after closing.
  void Close() {
    FreeServerObject(cursor);
    cursor = nullptr;
    table = nullptr;
  }
  // Valid only between Open and Close; the reference belongs to the open table.
  const TzrServerDataDict& Dict() const { return table->Dictionary(); }
};

// A new BLOB of the table holding bytes.
TzrStatus NewBlob(TzrServerTable& to, TzrBaseTransaction* tx, const uint8_t* bytes, uint32_t count,
                  uint64_t& blob) {
  // A table without a BLOB engine cannot take the value, so the copy ends with an error instead of
  // losing it.
  if (!to.Blobs()) return TzrStatus::Error(zrecInvalidParameter);
  ZR_RETURN_IF_ERROR(to.Blobs()->CreateBlob(tx, blob));
  // An empty value still gets a BLOB of its own, just without a write.
  return count == 0 ? TzrStatus::Ok() : to.Blobs()->Write(tx, 0, blob, count, bytes);
}

// The transactions of a task's work on its second database. Every database
// call sets the thread's deadline from the database's time-out; the work
// between calls runs without one.
class TaskBatch {
 public:
  TaskBatch(TzrServerTaskInfo& task, TzrServerDatabase& db, std::string table, uint32_t limit)
      : m_task(task), m_db(db), m_table(std::move(table)), m_limit(limit) {}

  // Starts a transaction and joins the table to it. If the join fails, the transaction is rolled
  // back at once, so m_open is true only while there is one that End has to finish.
  int32_t Begin() {
    int32_t code = m_db.TransactionStart(false, false);
    if (code == 0) {
      m_open = true;
      code = m_db.TableJoin(m_table, true);
      if (code != 0) Rollback();
    }
    SetTimeoutDeadline(0, true);
    return code;
  }
  TzrBaseTransaction* Tx() const { return m_db.CurrentTransaction(); }

  // The rule after each record: commit when the transaction holds more
  // modified blocks than the limit (beforeCommit first), else report every
  // tenth record. A cancel answers 13062.
  int32_t AfterRecord(uint32_t done, uint32_t& committed,
                      const std::function<int32_t()>& beforeCommit) {
    TzrBaseTransaction* tx = Tx();
    // With a limit of 25600, the commit comes after the record that brings the transaction to
    // 25601 blocks. The check follows a complete record, so a record and its keys are not split
    // over two transactions.
    if (tx && static_cast<uint32_t>(tx->m_blockCount) > m_limit) {
      int32_t code = beforeCommit ? beforeCommit() : 0;
      if (code == 0) code = Commit();
      if (code != 0) return code;
      // Moved only after the commit has succeeded, so the reported number does not include records
      // that could still be rolled back.
      committed = done;
      // The next transaction is opened before the report. A cancel answered here therefore leaves
      // an empty transaction, which End rolls back.
      if ((code = Begin()) != 0) return code;
      return m_task.SetProgress(done, committed, 0) ? zrecUpdateAborted : 0;
    }
    // A cancel requested after record 13 is answered after record 20, unless a batch commit or a
    // time-out check comes first.
    if (done % 10 == 0 && m_task.SetProgress(done, committed, 0)) return zrecUpdateAborted;
    return 0;
  }

  // Commits on success (committed := done), rolls back otherwise.
  int32_t End(int32_t code, uint32_t done, uint32_t& committed) {
    // Nothing is open when Begin was not reached or failed, or when a commit failed inside
    // AfterRecord; the code then passes through unchanged.
    if (!m_open) return code;
    if (code == 0) {
      code = Commit();
      if (code == 0) committed = done;
    } else {
      Rollback();
    }
    return code;
  }

 private:
  // A failed commit is rolled back here, so the second database is not left inside a transaction
  // that nobody ends.
  int32_t Commit() {
    const int32_t code = m_db.TransactionCommit();
    SetTimeoutDeadline(0, true);
    if (code != 0) Rollback();
    m_open = false;
    return code;
  }
  void Rollback() {
    if (m_db.CurrentTransaction()) (void)m_db.TransactionRollback();
    SetTimeoutDeadline(0, true);
    m_open = false;
  }

  TzrServerTaskInfo& m_task;
  TzrServerDatabase& m_db;
  const std::string m_table;
  const uint32_t m_limit;
  bool m_open = false;
};

// Runs work on the folder's tables (under its table lock), the calling
// database's "<name>" tables included.
template <class Work>
int32_t WithTables(TzrServerDatabase& db, TzrMemoryTables& temporary, Work work) {
  return db.Folder().WithTables(temporary, work).Code();
}

// --- Pack and restructure --------------------------------------------------------------------

class CopyTask : public TzrServerTaskInfo {
 public:
  // The frame shared by pack and restructure: Prepare runs in the caller's thread, Work in the
  // task's, and the subclass supplies the virtual steps. Once constructed, the task owns second;
  // if the constructor throws, PrepareCopy still frees it.
  CopyTask(TzrAbstractSession& session, TzrServerDatabase& database, TzrServerDatabase* second)
      : TzrServerTaskInfo(session, kNormalPriority, 0),
        m_database(database),
        m_second(second),
        m_temporary(&database.TemporaryTables()) {
    UseDatabase(database);
  }
  ~CopyTask() override {
    // The cursors belong to one of the databases, so they are closed before the second database is
    // freed.
    m_source.Close();
    m_target.Close();
    FreeServerObject(m_second);
  }

  // Preparation (caller's thread, session lock held): opens the source,
  // builds and opens the target. On failure the caller calls Discard.
  int32_t Prepare(const std::string& sourceName, const TzrDataDictionary* newDefinition,
                  const char* suffix) {
    // A "<name>" table belongs to the caller's database: its cursors do too.
    m_owner = zrIsTemporaryTableName(sourceName) ? &m_database : m_second;
    m_source.name = sourceName;
    if (int32_t code = m_source.Open(*m_owner, kzrOpenReadOnly)) return code;
    int32_t code = WithTables(m_database, *m_temporary, [&](TzrFolderTables& t) -> TzrStatus {
      if (zrIsTemporaryTableName(sourceName))
        m_target.name = "<" + std::to_string(reinterpret_cast<uintptr_t>(this)) +
                        (newDefinition ? "_REST>" : ">");
      else
        ZR_RETURN_IF_ERROR(t.UniqueName(suffix, m_target.name));
      ZR_RETURN_IF_ERROR(t.Build(m_target.name, newDefinition ? *newDefinition : m_source.Dict(),
                                 false));
      // Set only after Build has succeeded, so Discard deletes no table that this task did not
      // make.
      m_target.built = true;
      return TzrStatus::Ok();
    });
    if (code == 0) code = m_target.Open(*m_owner, kzrOpenReadWrite);
    if (code != 0) return code;
    uint32_t count = 0;
    if (TzrStatus s = m_source.table->Records().GetRecordCount(nullptr, count); !s.ok())
      return s.Code();
    SetTotal(count);
    // Measured with the target's block size, because the modified blocks of the transaction are
    // the target's; the source is only read.
    m_batchLimit = zrTaskBatchLimit(
        static_cast<TzrServerEngine*>(m_database.GetServerEngine())->CacheSizeMB(),
        m_target.table->File().BlockSize());
    return 0;
  }

  // A failed preparation: the target goes again.
  void Discard() {
    // Both cursors have to be closed before the table is released and deleted.
    m_source.Close();
    m_target.Close();
    if (m_target.built)
      (void)WithTables(m_database, *m_temporary, [&](TzrFolderTables& t) -> TzrStatus {
        ZR_RETURN_IF_ERROR(
            TzrStatus::Error(m_database.Folder().ReleaseForChange(*m_temporary, m_target.name)));
        return t.Delete(m_target.name);
      });
    m_target.built = false;
  }

 protected:
  // Copies record by record: read from the source outside the transaction, build the target
  // record, insert it, insert its keys, then let the batch decide on a commit. Failures leave the
  // loop with a code rather than returning, so that End and Replace run in each case.
  int32_t Work(uint32_t& done, uint32_t& committed) final {
    int32_t code = BeginCopy();
    TaskBatch batch(*this, *m_second, m_target.name, m_batchLimit);
    if (code == 0) code = batch.Begin();
    if (code == 0) code = CopyStreams(batch.Tx());
    const TzrDataDictionary& sourceDict = m_source.Dict();
    const TzrDataDictionary& targetDict = m_target.Dict();
    std::vector<uint8_t> source(static_cast<size_t>(sourceDict.GetRecordLength()));
    // At least as long as a source record, because the pack first copies the whole source record
    // into it, even where the target's own record is shorter.
    std::vector<uint8_t> target(
        std::max<size_t>(static_cast<size_t>(targetDict.GetRecordLength()), source.size()));
    // Serves as position and result at once: 0 starts the scan at the first record, and NextRecord
    // gives 0 back after the last one.
    uint64_t ref = 0;
    while (code == 0) {
      TzrStatus s = m_source.table->Records().NextRecord(nullptr, ref, ref, source.data());
      if (!s.ok()) {
        code = s.Code();
        break;
      }
      if (ref == 0) break;  // the end of the source
      // Asked for anew with each record, since AfterRecord may have committed the earlier
      // transaction and started another.
      TzrBaseTransaction* tx = batch.Tx();
      code = MakeRecord(source.data(), target.data(), tx);
      if (code != 0) break;
      zrInitRecordRevision(targetDict, target.data());
      uint64_t inserted = 0;
      s = m_target.table->Records().InsertRecord(tx, inserted, target.data());
      if (s.ok())
        s = m_target.table->Indices().InsertRecordKeys(tx, target.data(), inserted, nullptr);
      if (!s.ok()) {
        code = s.Code();
        break;
      }
      ++done;
      // The call with false follows each insert. The call with true comes just before a batch
      // commit, so what it stores is committed together with the records it belongs to.
      code = AfterInsert(target.data(), tx, false);
      if (code == 0)
        code = batch.AfterRecord(done, committed,
                                 [&] { return AfterInsert(target.data(), batch.Tx(), true); });
    }
    // Runs inside the last transaction, so its changes are committed with the last records or not
    // at all.
    if (code == 0) code = EndCopy(batch.Tx());
    // A cancel that came after the last progress report still keeps the
    // source: the copy is dropped rather than put in its place.
    if (code == 0 && CancelRequested()) code = zrecUpdateAborted;
    code = batch.End(code, done, committed);
    // Called after a failure too, because it also removes the target. Batches already committed
    // went only into the target, so the source keeps its content.
    return Replace(code);
  }

  // Runs once before the first transaction; an error here ends the task before a record is copied.
  virtual int32_t BeginCopy() { return 0; }
  // Fills target from source and puts new BLOBs into tx. The target buffer is reused and still
  // holds the previous record, so an implementation has to set it completely.
  virtual int32_t MakeRecord(const uint8_t* source, uint8_t* target, TzrBaseTransaction* tx) = 0;
  virtual int32_t AfterInsert(const uint8_t*, TzrBaseTransaction*, bool) { return 0; }
  virtual int32_t EndCopy(TzrBaseTransaction* tx) = 0;

  TzrServerDatabase& m_database;  // the caller's
  TzrServerDatabase* m_second;    // owned
  TzrServerDatabase* m_owner = nullptr;  // the database of the cursors
  TzrMemoryTables* m_temporary;   // the caller's "<name>" tables
  TaskTable m_source, m_target;
  uint32_t m_batchLimit = 0;

 private:
  // Every named stream of the source but "DICT" goes to the target.
  int32_t CopyStreams(TzrBaseTransaction* tx) {
    std::vector<std::string> names;
    TzrStatus s = m_source.table->Streams().GetStreamNames(nullptr, names);
    for (const std::string& name : names) {
      if (!s.ok()) break;
      // The target has its own definition from Build. Copying this stream would put the source's
      // definition over it, which in a restructure is the old one.
      if (zrIsDictStream(name)) continue;
      TzrMemoryStream stream;
      s = m_source.table->Streams().ReadStream(nullptr, name, stream);
      if (s.ok()) s = m_target.table->Streams().WriteStream(tx, name, stream);
    }
    return s.Code();
  }

  // The new table takes the source's place; on failure it goes.
  int32_t Replace(int32_t code) {
    // Closing comes first because the tables are about to be renamed and deleted; the exclusive
    // cursors would stand in the way.
    m_source.Close();
    m_target.Close();
    const bool inMemory =
        m_database.Folder().IsInMemory() || zrIsTemporaryTableName(m_source.name);
    TzrServerFolder& folder = m_database.Folder();
    auto release = [&](const std::string& name) {
      return TzrStatus::Error(folder.ReleaseForChange(*m_temporary, name));
    };
    const int32_t result = WithTables(m_database, *m_temporary, [&](TzrFolderTables& t) {
      ZR_RETURN_IF_ERROR(release(m_target.name));
      ZR_RETURN_IF_ERROR(release(m_source.name));
      // The copy failed or was cancelled: only the target is dropped, and the original code is
      // answered rather than the result of the delete.
      if (code != 0) {
        (void)t.Delete(m_target.name);
        return TzrStatus::Error(code);
      }
      // Tables in memory are swapped without a backup: the source is deleted and the target takes
      // its name.
      if (inMemory) {
        ZR_RETURN_IF_ERROR(t.Delete(m_source.name));
        return t.Rename(m_target.name, m_source.name);
      }
      std::string backup;
      // On disk the source is renamed before anything is deleted. For a table Orders the steps
      // are: Orders becomes the backup, the target becomes Orders, the backup is deleted. Until
      // the second rename has succeeded, the old content can be brought back by renaming the
      // backup.
      TzrStatus s = t.UniqueName(m_source.name + "_Backup", backup);
      if (s.ok()) s = release(backup);
      if (s.ok()) s = t.Rename(m_source.name, backup);
      if (!s.ok()) {
        (void)t.Delete(m_target.name);
        return s;
      }
      s = t.Rename(m_target.name, m_source.name);
      if (!s.ok()) {
        (void)t.Rename(backup, m_source.name);
        (void)t.Delete(m_target.name);
        return s;
      }
      return t.Delete(backup);
    });
    m_target.built = false;
    return result;
  }

};


// Pack: the same definition; BLOBs copied, a version-1 null-flag block moved
// to where the target keeps it, the auto-increment value carried over.
class PackTask final : public CopyTask {
 public:
  using CopyTask::CopyTask;

 protected:
  int32_t BeginCopy() override {
    const TzrDataDictionary& s = m_source.Dict();
    const TzrDataDictionary& t = m_target.Dict();
    s.HasBlobFields(&m_blobFields);
    // The flags need moving only when a version-1 source meets a newer target that keeps them at
    // another offset; otherwise the plain copy already has them in place.
    m_moveFlags = s.Version() == 1 && t.Version() >= 2 && s.NullFlagsOffset() != t.NullFlagsOffset();
    return 0;
  }

  // Copies the record as a whole, then corrects what cannot be taken over as it is: BLOB
  // references, which point into the source table, and the position of the null flags.
  int32_t MakeRecord(const uint8_t* source, uint8_t* target, TzrBaseTransaction* tx) override {
    const TzrDataDictionary& s = m_source.Dict();
    const TzrDataDictionary& t = m_target.Dict();
    const size_t length = static_cast<size_t>(s.GetRecordLength());
    std::memcpy(target, source, length);
    for (int field : m_blobFields) {
      // A null field has no BLOB to copy; its bytes stay as the whole-record copy left them.
      if (s.IsFieldNull(field, source)) continue;
      uint64_t blob = 0, copy = 0;
      // Copied bytewise because a field's offset in the record need not be aligned for a 64-bit
      // value.
      std::memcpy(&blob, source + s.Field(field)->offset, sizeof blob);
      TzrStatus st = zrCopyBlobBetweenTables(*m_source.table, blob, *m_target.table, tx, copy);
      if (!st.ok()) return st.Code();
      std::memcpy(target + s.Field(field)->offset, &copy, sizeof copy);
    }
    if (m_moveFlags) {
      // The flags reach from their offset to the end of the target record. With source offset 41,
      // target offset 44 and a target length of 46, that is 2 bytes: bytes 41 and 42 of the source
      // are saved, bytes 41 to 43 of the target are cleared, and the saved flags go to bytes 44
      // and 45.
      const size_t flags = static_cast<size_t>(t.GetRecordLength() - t.NullFlagsOffset());
      std::vector<uint8_t> saved(source + s.NullFlagsOffset(), source + s.NullFlagsOffset() + flags);
      std::memset(target + std::min(s.NullFlagsOffset(), t.NullFlagsOffset()), 0,
                  static_cast<size_t>(std::abs(s.NullFlagsOffset() - t.NullFlagsOffset())));
      std::memcpy(target + t.NullFlagsOffset(), saved.data(), flags);
    }
    return 0;
  }

  // The counter is carried over rather than worked out from the records. With a counter of 120 and
  // 95 as the highest number still present, the new table goes on from 120, so the numbers of
  // deleted records are not given out again.
  int32_t EndCopy(TzrBaseTransaction* tx) override {
    int field = 0;
    if (!m_target.Dict().HasAutoIncField(field)) return 0;
    TzrBaseAutoIncEngine* from = m_source.table->AutoInc();
    TzrBaseAutoIncEngine* to = m_target.table->AutoInc();
    if (!from || !to) return 0;
    uint32_t value = 0;
    TzrStatus s = from->GetValue(nullptr, value);
    if (s.ok()) s = to->SetValue(tx, value);
    return s.Code();
  }

 private:
  std::vector<int> m_blobFields;
  bool m_moveFlags = false;
};

// Restructure: a new definition filled through the field map.
class RestructureTask final : public CopyTask {
 public:
  RestructureTask(TzrAbstractSession& session, TzrServerDatabase& database,
                  TzrServerDatabase* second, TzrStringList fieldMap)
      : CopyTask(session, database, second), m_fieldMap(std::move(fieldMap)) {}

 protected:
  struct Pair {
    int target, source;
  };

  // Turns the map into field numbers and checks it completely before the first record is copied,
  // so an unknown name or an impossible conversion ends the task early.
  int32_t BeginCopy() override {
    const TzrDataDictionary& s = m_source.Dict();
    const TzrDataDictionary& t = m_target.Dict();
    // Marks the target fields that must not take their default value.
    std::vector<bool> named(static_cast<size_t>(t.FieldCount()), false);
    for (const std::string& entry : m_fieldMap) {
      // An entry reads target first: "Total=Amount" fills the target's Total from the source's
      // Amount. The split is at the first equals sign.
      const size_t eq = entry.find('=');
      if (eq == std::string::npos) return zrecInvalidFieldName;
      const std::string targetName = entry.substr(0, eq), sourceName = entry.substr(eq + 1);
      Pair p{t.GetFieldFromName(targetName), s.GetFieldFromName(sourceName)};
      if (p.target < 0 || p.source < 0) return zrecInvalidFieldName;
      const TzrFieldDescriptor& tf = *t.Field(p.target);
      const TzrFieldDescriptor& sf = *s.Field(p.source);
      if (!zrIsBlobFieldType(tf.fieldType)) {
        // Called without values, this only asks whether the two types and lengths can be
        // converted. BLOB targets are left out because BlobValue handles them.
        TzrStatus c = ConvertFieldValue(nullptr, nullptr, sf.fieldType, tf.fieldType, sf.length,
                                        tf.length);
        if (!c.ok()) return c.Code();
      }
      named[static_cast<size_t>(p.target)] = true;
      // A target field with the same name as a mapped source field takes no default either. With
      // "Total=Amount" and an Amount in the target too, that Amount stays as InitRecord leaves it
      // unless another entry fills it.
      const int sameName = t.GetFieldFromName(sf.name);
      if (sameName >= 0) named[static_cast<size_t>(sameName)] = true;
      m_pairs.push_back(p);
    }
    // Only fields that are new to the table take their default. A field that exists in the source
    // but is left out of the map stays as InitRecord leaves it.
    for (int f = 0; f < t.FieldCount(); ++f)
      if (!named[static_cast<size_t>(f)] && s.GetFieldFromName(t.Field(f)->name) < 0)
        m_defaults.push_back(f);
    if (t.HasAutoIncField(m_autoIncField)) {
      for (const Pair& p : m_pairs)
        if (p.target == m_autoIncField) {
          m_autoIncMapped = true;
          // Mapped from another auto-increment field, the maximum starts at the source's counter.
          // A counter of 120 with records up to 95 therefore stays 120.
          if (s.Field(p.source)->fieldType == zrtAutoInc && m_source.table->AutoInc()) {
            TzrStatus st = m_source.table->AutoInc()->GetValue(nullptr, m_highest);
            if (!st.ok()) return st.Code();
          }
        }
    } else {
      m_autoIncField = -1;
    }
    return 0;
  }

  int32_t MakeRecord(const uint8_t* source, uint8_t* target, TzrBaseTransaction* tx) override {
    const TzrDataDictionary& s = m_source.Dict();
    const TzrDataDictionary& t = m_target.Dict();
    // The buffer still holds the previous record, so each one starts from an empty record before
    // defaults and mapped values go in.
    t.InitRecord(target);
    for (int f : m_defaults) t.ApplyFieldDefault(target, f);
    for (const Pair& p : m_pairs) {
      const TzrFieldDescriptor& sf = *s.Field(p.source);
      const TzrFieldDescriptor& tf = *t.Field(p.target);
      if (s.IsFieldNull(p.source, source)) {
        t.SetFieldNull(p.target, target, true);
        continue;
      }
      const uint8_t* value = source + sf.offset;
      uint8_t* into = target + tf.offset;
      if (zrIsBlobFieldType(tf.fieldType)) {
        uint64_t blob = 0;
        bool arrived = false;
        const int32_t code = BlobValue(sf, value, tx, blob, arrived);
        if (code != 0) return code;
        // The source value counts as null, so the field keeps the state that InitRecord gave it.
        if (!arrived) continue;
        std::memcpy(into, &blob, sizeof blob);
      } else {
        TzrStatus c = ConvertFieldValue(value, into, sf.fieldType, tf.fieldType, sf.length, tf.length);
        if (!c.ok()) return c.Code();
      }
      t.SetFieldNull(p.target, target, false);
    }
    // The map does not fill the auto-increment field, so the record is numbered by the target's
    // own counter. AfterInsert then reads the number back into m_highest, which keeps StoreHighest
    // from setting the counter to an older value.
    if (m_autoIncField >= 0 && !m_autoIncMapped && m_target.table->AutoInc()) {
      uint32_t next = 0;
      TzrStatus st = m_target.table->AutoInc()->NextValue(tx, next);
      if (!st.ok()) return st.Code();
      t.SetRecordField(m_autoIncField, target, &next);
    }
    return 0;
  }

  int32_t AfterInsert(const uint8_t* target, TzrBaseTransaction* tx, bool batchEnd) override {
    if (m_autoIncField < 0) return 0;
    if (!batchEnd) {
      bool isNull = true;
      uint32_t value = 0;
      m_target.Dict().GetRecordField(m_autoIncField, target, isNull, &value);
      // Records need not come in the order of their numbers: 5, 3, 9 leave the maximum at 5, 5, 9.
      if (!isNull && value > m_highest) m_highest = value;
      return 0;
    }
    return StoreHighest(tx);
  }

  int32_t EndCopy(TzrBaseTransaction* tx) override {
    return m_autoIncField < 0 ? 0 : StoreHighest(tx);
  }

 private:
  int32_t StoreHighest(TzrBaseTransaction* tx) {
    if (!m_target.table->AutoInc()) return 0;
    return m_target.table->AutoInc()->SetValue(tx, m_highest).Code();
  }

  // The bytes a BLOB target takes from a source value; arrived false when
  // the value counts as null.
  int32_t BlobValue(const TzrFieldDescriptor& sf, const uint8_t* value, TzrBaseTransaction* tx,
                    uint64_t& blob, bool& arrived) {
    arrived = false;
    const uint8_t* bytes = value;
    size_t count = 0;
    switch (sf.fieldType) {
      case zrtChar:
        // A zero character counts as null and gives no BLOB.
        count = value[0] != 0 ? 1 : 0;
        break;
      case zrtWideChar:
        count = (value[0] | value[1]) != 0 ? 2 : 0;
        break;
      case zrtByteArray:
        // The full field length is taken, zero bytes included, since nothing in a byte array marks
        // an end.
        count = static_cast<size_t>(sf.length);
        break;
      case zrtShortString:
        bytes = value + 1;
        // The first byte is the length and is part of sf.length. In a field of length 11, a length
        // byte of 4 gives 4 bytes, while 200 is held to 10, so the read stays inside the field.
        count = std::min<size_t>(value[0], static_cast<size_t>(sf.length - 1));
        break;
      case zrtNullString:
        count = strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(sf.length));
        break;
      case zrtWideString:
        // Goes on by two-byte characters until a zero one or the end of the field. In a field of 6
        // bytes with two characters and a terminator, count ends at 4; with an odd length of 5, it
        // also stops at 4 rather than reading half a character.
        while (count + 1 < static_cast<size_t>(sf.length) && (value[count] | value[count + 1]) != 0)
          count += 2;
        break;
      case zrtBlob:
      case zrtBlobMemo:
      case zrtBlobGraphic: {
        uint64_t from = 0;
        std::memcpy(&from, value, sizeof from);
        // A BLOB source is copied as a BLOB and always counts as arrived, even when it is empty.
        TzrStatus s = zrCopyBlobBetweenTables(*m_source.table, from, *m_target.table, tx, blob);
        if (!s.ok()) return s.Code();
        arrived = true;
        return 0;
      }
      default:
        // Other types have no BLOB form here. BeginCopy does not check BLOB targets, so this shows
        // only at the first value that is not null.
        return zrecTranslateOutOfBounds;
    }
    if (count == 0 && sf.fieldType != zrtByteArray) return 0;
    TzrStatus s = NewBlob(*m_target.table, tx, bytes, static_cast<uint32_t>(count), blob);
    if (!s.ok()) return s.Code();
    arrived = true;
    return 0;
  }

  const TzrStringList m_fieldMap;
  std::vector<Pair> m_pairs;
  std::vector<int> m_defaults;  // target fields that take their default
  int m_autoIncField = -1;      // target's; -1 none
  bool m_autoIncMapped = false;
  uint32_t m_highest = 0;       // running maximum of the auto-increment values
};

// --- Index rebuild ---------------------------------------------------------------------------

class RebuildTask final : public TzrServerTaskInfo {
 public:
  // Works on the table itself, without a copy. The task owns second once it is constructed.
  RebuildTask(TzrAbstractSession& session, TzrServerDatabase& database, TzrServerDatabase* second)
      : TzrServerTaskInfo(session, kNormalPriority, 0),
        m_database(database),
        m_second(second),
        m_temporary(&database.TemporaryTables()) {
    UseDatabase(database);
  }
  ~RebuildTask() override {
    m_table.Close();
    FreeServerObject(m_second);
  }

  // A name takes precedence; the number is used only when the name is empty. Whichever was given,
  // m_index holds the resolved number afterwards.
  int32_t Prepare(const std::string& name, const std::string& indexName, int32_t indexNumber) {
    m_table.name = name;
    if (int32_t code = m_table.Open(zrIsTemporaryTableName(name) ? m_database : *m_second,
                                    kzrOpenReadWrite))
      return code;
    uint32_t count = 0;
    if (TzrStatus s = m_table.table->Records().GetRecordCount(nullptr, count); !s.ok())
      return s.Code();
    SetTotal(count);
    const TzrDataDictionary& dict = m_table.Dict();
    m_index = indexName.empty() ? indexNumber : dict.GetIndexFromName(indexName);
    // The test for a negative number has to come first, as the later cast to unsigned would turn
    // it into a huge value. The index must exist in the dictionary and among the open engines.
    if (m_index < 0 || m_index >= dict.IndexCount() ||
        static_cast<uint32_t>(m_index) >= m_table.table->Indices().IndexEngineCount())
      return zrecIndexDoesNotExist;
    m_batchLimit = zrTaskBatchLimit(
        static_cast<TzrServerEngine*>(m_database.GetServerEngine())->CacheSizeMB(),
        m_table.table->File().BlockSize());
    return 0;
  }
  int32_t IndexNumber() const { return m_index; }

 protected:
  // Drops the index in the first transaction and then inserts a key for each record. An error or a
  // cancel rolls back only the open batch; batches committed before it, the drop with them, stay.
  int32_t Work(uint32_t& done, uint32_t& committed) override {
    TaskBatch batch(*this, *m_second, m_table.name, m_batchLimit);
    int32_t code = batch.Begin();
    Tzr1xIndexEngine& index = m_table.table->Indices().GetIndexEngine(static_cast<uint32_t>(m_index));
    if (code == 0) code = index.DropIndex(batch.Tx()).Code();
    std::unique_ptr<uint8_t[]> key = index.KeyEngine().AllocateKey();
    std::vector<uint8_t> record(static_cast<size_t>(m_table.Dict().GetRecordLength()));
    uint64_t ref = 0;
    while (code == 0) {
      TzrBaseTransaction* tx = batch.Tx();
      // Read through the transaction, unlike the source of a copy, because this same table is
      // being changed by it.
      TzrStatus s = m_table.table->Records().NextRecord(tx, ref, ref, record.data());
      if (s.ok() && ref == 0) break;
      if (s.ok()) s = index.KeyEngine().BuildKey(record.data(), key.get(), static_cast<int64_t>(ref), 0, 0);
      bool inserted = false;
      if (s.ok()) s = index.InsertKey(tx, key.get(), ref, nullptr, inserted);
      // InsertKey reports a key it did not take through inserted and not as an error, so it is
      // made a key violation here, which ends the rebuild.
      if (s.ok() && !inserted) s = TzrStatus::Error(zrecKeyViolation);
      if (!s.ok()) {
        code = s.Code();
        break;
      }
      ++done;
      code = batch.AfterRecord(done, committed, nullptr);
    }
    code = batch.End(code, done, committed);
    // Closed as soon as the work ends, so the exclusive cursor does not stay open until the task
    // object is freed.
    m_table.Close();
    return code;
  }

 private:
  TzrServerDatabase& m_database;
  TzrServerDatabase* m_second;  // owned
  TzrMemoryTables* m_temporary;
  TaskTable m_table;
  int32_t m_index = -1;
  uint32_t m_batchLimit = 0;
};

// --- Starting --------------------------------------------------------------------------------

// A second database on the caller's folder for the task's transactions,
// without the share check.
int32_t OpenSecond(TzrServerDatabase& db, TzrServerDatabase*& second) {
  return db.Folder().OpenDatabase(static_cast<TzrServerSession&>(db.Session()), db.AliasName(),
                                  db.OpenMode(), db.ShareMode(), db.Timeout(), true, second);
}

bool IsReadOnly(const TzrServerDatabase& db) {
  return db.OpenMode() == kzrOpenReadOnly || db.Folder().IsReadOnly();
}

// Prepares under the session lock with the database's deadline, then (lock
// released) starts the task's thread. A failed preparation frees the task.
template <class Task, class Out, class Prepare>
int32_t StartTask(TzrServerDatabase& db, Out*& out, Prepare prepare,
                  TzrTaskStart how = TzrTaskStart::Thread) {
  out = nullptr;
  Task* task = nullptr;
  int32_t code = zrGuarded(db, [&]() -> int32_t {
    SetTimeoutDeadline(db.Timeout(), false);
    // Held only inside this function, so it is released before Start waits for the new thread.
    TzrSimpleLockGuard session(db.SessionLock());
    return prepare(task);
  });
  if (code == 0 && task && how == TzrTaskStart::Thread) code = task->Start();
  if (code != 0) {
    // The task is still null when the preparation failed before creating it; otherwise freeing it
    // also closes its cursors and its second database.
    FreeServerObject(task);
    return code;
  }
  out = task;
  return 0;
}

template <class Task, class... Extra>
int32_t PrepareCopy(TzrServerDatabase& db, Task*& task, const std::string& name,
                    const TzrDataDictionary* newDefinition, const char* suffix, Extra&&... extra) {
  TzrServerDatabase* second = nullptr;
  if (int32_t code = OpenSecond(db, second)) return code;
  try {
    // From here on the task owns second, so the handler below frees it only when the creation
    // itself threw.
    task = zrCreateServerObject<Task>(db.Session(), db, second, std::forward<Extra>(extra)...);
  } catch (...) {
    FreeServerObject(second);
    throw;
  }
  // The task is already in the caller's variable, so after a failure StartTask frees it; Discard
  // only removes the half-made target first.
  const int32_t code = task->Prepare(name, newDefinition, suffix);
  if (code != 0) task->Discard();
  return code;
}

}  // namespace

int32_t zrStartPackTask(TzrServerDatabase& db, const std::string& tableName,
                        TzrAbstractTaskInfo*& task) {
  return StartTask<PackTask>(db, task, [&](PackTask*& made) -> int32_t {
    if (IsReadOnly(db)) return zrecDatabaseReadOnly;
    // Asked before anything is opened or built, so a veto leaves nothing to undo.
    if (int32_t veto = db.Notify(zrnaTablePack, true, {std::string_view(tableName)})) return veto;
    return PrepareCopy(db, made, tableName, nullptr, "_PACK");
  });
}

namespace {

// The returned function refers to the caller's objects and must be run while they exist; StartTask
// does so before it returns. The task keeps its own copy of the field map, and the new definition
// is needed only during Prepare.
auto RestructurePreparation(TzrServerDatabase& db, const std::string& tableName,
                            const TzrDataDictionary& newDictionary, const TzrStringList& fieldMap) {
  return [&](RestructureTask*& made) -> int32_t {
    if (IsReadOnly(db)) return zrecDatabaseReadOnly;
    // Records reach the new table only through the map: an empty map would
    // replace the table by an empty one.
    if (fieldMap.empty()) return zrecInvalidParameter;
    if (int32_t veto = db.Notify(zrnaTableRestructure, true,
                                 {std::string_view(tableName), TzrNotifyObject{&newDictionary},
                                  TzrNotifyObject{&fieldMap}}))
      return veto;
    return PrepareCopy(db, made, tableName, &newDictionary, "_REST", fieldMap);
  };
}

auto RebuildPreparation(TzrServerDatabase& db, const std::string& tableName,
                        const std::string& indexName, int32_t indexNumber) {
  // The number is captured by value because it is a parameter of this function and would be gone
  // when the returned function runs; the others refer to objects of the caller.
  return [&db, &tableName, &indexName, indexNumber](RebuildTask*& made) -> int32_t {
    if (IsReadOnly(db)) return zrecDatabaseReadOnly;
    TzrServerDatabase* second = nullptr;
    if (int32_t code = OpenSecond(db, second)) return code;
    try {
      made = zrCreateServerObject<RebuildTask>(db.Session(), db, second);
    } catch (...) {
      FreeServerObject(second);
      throw;
    }
    if (int32_t code = made->Prepare(tableName, indexName, indexNumber)) return code;
    // The notification follows Prepare because it carries the resolved index number. A veto at
    // this point makes StartTask free the prepared task, and the index has not been touched yet.
    return db.Notify(zrnaIndexRebuild, true,
                     {std::string_view(tableName), int64_t{made->IndexNumber()}});
  };
}

}  // namespace

int32_t zrStartRestructureTask(TzrServerDatabase& db, const std::string& tableName,
                               const TzrDataDictionary& newDictionary,
                               const TzrStringList& fieldMap, TzrAbstractTaskInfo*& task) {
  return StartTask<RestructureTask>(
      db, task, RestructurePreparation(db, tableName, newDictionary, fieldMap));
}

int32_t zrStartRebuildIndexTask(TzrServerDatabase& db, const std::string& tableName,
                                const std::string& indexName, int32_t indexNumber,
                                TzrAbstractTaskInfo*& task) {
  return StartTask<RebuildTask>(db, task,
                                RebuildPreparation(db, tableName, indexName, indexNumber));
}

// Prepares without starting a thread. On success the caller owns the task and has to run it, for
// example through zrRunTaskInCaller.
int32_t zrPrepareRestructureTask(TzrServerDatabase& db, const std::string& tableName,
                                 const TzrDataDictionary& newDictionary,
                                 const TzrStringList& fieldMap, TzrServerTaskInfo*& task) {
  return StartTask<RestructureTask>(db, task,
                                    RestructurePreparation(db, tableName, newDictionary, fieldMap),
                                    TzrTaskStart::Caller);
}

int32_t zrPrepareRebuildIndexTask(TzrServerDatabase& db, const std::string& tableName,
                                  const std::string& indexName, int32_t indexNumber,
                                  TzrServerTaskInfo*& task) {
  return StartTask<RebuildTask>(db, task,
                                RebuildPreparation(db, tableName, indexName, indexNumber),
                                TzrTaskStart::Caller);
}

// Takes a function that prepares a task, runs the work in this thread and frees the task whatever
// the result. When the preparation fails, its code is answered and no work is done.
int32_t zrRunTaskInCaller(const std::function<int32_t(TzrServerTaskInfo*&)>& prepare) {
  TzrServerTaskInfo* task = nullptr;
  int32_t code = prepare(task);
  if (code == 0 && task) code = task->RunInCaller();
  FreeServerObject(task);
  return code;
}
