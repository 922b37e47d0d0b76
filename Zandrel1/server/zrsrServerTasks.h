// zrsrServerTasks: table work that runs on a thread of its own while the
// caller goes on: packing a table, restructuring it to a new definition and
// rebuilding one index. The caller polls the task object and may cancel.
//
//   created --Start()--> running --work ends--> completed --FreeServerObject--> gone
//                           |                      ^
//                           +------Cancel()--------+  (completed at once; the
//                                                      thread stops at its next
//                                                      progress report or
//                                                      time-out check)
//
// Starting: the database prepares the work under the caller's session lock
// (second database, tables, total); a failed preparation frees the task and
// starts no thread. Start() launches the thread and waits at most 2000 ms
// for its started event. The task then belongs to the caller.
//
// Work: pack and restructure build a new table beside the source (a unique
// "_PACK" / "_REST" name, or "<address>" for a temporary source), copy every
// record into it in transactions of a second database that commit whenever
// more blocks than the batch limit are modified, and then put the new table
// in the source's place: on disk through a backup name (the source becomes
// "<name>_Backup", the new table takes the name, the backup goes), in memory
// directly. A failure or cancel deletes the new table and leaves the source
// as it was. Rebuild empties one index and adds every record's key again,
// committing the same way.
//
// Destruction (through FreeServerObject) asks a running thread to stop and
// waits until it has finished before anything of the task is freed.
//
// Thread safety: the status fields are guarded by the task lock; GetStatus
// and Cancel may be called from any thread while the work runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrsdServerEngine.h"
#include "zrsdTaskStatus.h"
#include "zrsrEvent.h"

class TzrServerDatabase;

class TzrServerTaskInfo : public TzrAbstractTaskInfo {
 public:
  static constexpr uint32_t kStartWaitMs = 2000;
  static constexpr uint8_t kNormalPriority = 3;

  int32_t GetStatus(bool& completed, TzrTaskStatus& status) override;
  // A second cancel changes nothing.
  int32_t Cancel() override;

  // Stores a progress report; true (nothing stored) when a cancel was
  // requested.
  bool SetProgress(uint32_t done, uint32_t committed, int32_t status);
  void SetCompleted();
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  // Asks a running thread to stop and waits until it has.
  void StopAndWait();

  // The work uses the caller's database too (its "<name>" tables, the
  // cursors of such tables, its folder when the new table takes the
  // source's place): that database, going, first stops this task
  // (zrStopTasksOfDatabase).
  void UseDatabase(TzrServerDatabase& database);

  // Launches the thread and waits at most 2000 ms until it has begun.
  // Answers 0, or the code of a thread that could not be started.
  int32_t Start();
  // Runs the work to completion in the calling thread instead (no thread,
  // no started event) and answers the task's status; the task is then
  // completed. For a caller that holds its session lock: the work's
  // database calls take that lock again in the same thread, where a task
  // thread would be refused (8455).
  int32_t RunInCaller();

 protected:
  TzrServerTaskInfo(TzrAbstractSession& session, uint8_t priority, uint32_t total);
  ~TzrServerTaskInfo() override;
  // Asks the thread to stop and waits for it before any destructor runs.
  void BeforeDestruction() override;

  // The work, on the task thread. done and committed rise as it goes; the
  // answer is the task's status (8706 never: the end of the records is 0).
  virtual int32_t Work(uint32_t& done, uint32_t& committed) = 0;
  // Runs before Work; nothing by default.
  virtual void Initial() {}
  bool CancelRequested() const;
  // The amount of work, once the preparation knows it.
  void SetTotal(uint32_t total);

 private:
  void Run();
  // The common frame of the work: initial step, work, final report,
  // completed. Answers the status.
  int32_t RunWork();
  void ClearRunning();

  const uint8_t m_priority;  // every task uses the normal priority (3)
  mutable std::mutex m_taskLock;
  TzrTaskStatus m_status;         // GUARDED_BY(m_taskLock)
  bool m_cancelRequested = false; // GUARDED_BY(m_taskLock)
  std::atomic<bool> m_running{false};
  std::mutex m_runLock;  // with m_stopped: destruction waits for the thread
  std::condition_variable m_stopped;
  TzrAutoResetEvent m_started;
};

// Starting slots of the database; each answers the preparation's code and
// hands out a started task (owned by the caller) or none.
int32_t zrStartPackTask(TzrServerDatabase& database, const std::string& tableName,
                        TzrAbstractTaskInfo*& task);
int32_t zrStartRestructureTask(TzrServerDatabase& database, const std::string& tableName,
                               const TzrDataDictionary& newDictionary,
                               const TzrStringList& fieldMap, TzrAbstractTaskInfo*& task);
int32_t zrStartRebuildIndexTask(TzrServerDatabase& database, const std::string& tableName,
                                const std::string& indexName, int32_t indexNumber,
                                TzrAbstractTaskInfo*& task);

// The same three, prepared under the session lock as above but not
// started: the caller runs the task with RunInCaller and frees it.
enum class TzrTaskStart { Thread, Caller };
int32_t zrPrepareRestructureTask(TzrServerDatabase& database, const std::string& tableName,
                                 const TzrDataDictionary& newDictionary,
                                 const TzrStringList& fieldMap, TzrServerTaskInfo*& task);
int32_t zrPrepareRebuildIndexTask(TzrServerDatabase& database, const std::string& tableName,
                                  const std::string& indexName, int32_t indexNumber,
                                  TzrServerTaskInfo*& task);
// Prepares, runs in the calling thread and frees a task made by prepare;
// answers the preparation's code or else the task's status.
int32_t zrRunTaskInCaller(const std::function<int32_t(TzrServerTaskInfo*&)>& prepare);

// A database goes: every task whose work uses it stops first (as after a
// cancel; the table it worked on stays as it was) and forgets it.
void zrStopTasksOfDatabase(const TzrServerDatabase& database);

// A cursor goes while its record-count task may still run: the task stops
// and forgets the cursor.
void zrDetachCountTask(TzrAbstractTaskInfo* task);

// Tests: called on every task thread after its started event and before
// its work (none = nothing).
void zrSetTaskWorkHook(std::function<void(TzrServerTaskInfo&)> hook);

// The batch limit in modified blocks: min(cache MB / 3, 256) MB over the
// target's block size.
uint32_t zrTaskBatchLimit(int64_t cacheMB, uint32_t blockSize);
