// The file search: which valuation files in a folder tree match the user's
// criteria. TFindCriteria holds a copy of what the search window asked for;
// the match functions test one loaded valuation; TFindThread walks the folder
// on a worker thread of lower priority and hands every result path to a sink.
//
// Thread safety: a TFindThread is started, stopped and destroyed by one thread
// (the UI thread). The worker calls the result sink and the test hook on its
// own thread; it creates, loads, reads and frees only its own TKelvo objects.

#ifndef KELVO_FINDTHREAD_H
#define KELVO_FINDTHREAD_H

#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

class TKelvo;

struct TFindCriteria {
  // The property fields compared with the nine portfolio criteria, in order.
  static constexpr std::array<const char*, 9> kPortfolioFields = {
      "Portfolio", "Sector", "Region", "Fund", "Other", "Type", "ITPNo", "SubRegion", "SubSector"};

  QString folder;  // folder, or folder + file mask; empty means the user's home
  bool subfolders = true;
  QString text;  // text to find, trimmed
  bool searchProperty = true;
  bool searchTenant = false;
  std::array<QString, 9> portfolio;  // trimmed, in kPortfolioFields order

  bool HasText() const { return !text.isEmpty(); }
  bool HasPortfolio() const;
  bool HasCriteria() const { return HasText() || HasPortfolio(); }
};

// Leading and trailing blanks and control characters removed.
QString TrimCriterion(const QString& text);

// True when `criterion` is empty or occurs in `value`; letters A to Z compare
// without case, every other character exactly.
bool ContainsText(const QString& criterion, const QString& value);
// The nine portfolio criteria against the current property record.
bool MatchPortfolio(const TFindCriteria& criteria, TKelvo& valuation);
// The text criterion against the property's Name or Number ("Search
// Property") and every tenant's Name, Number or Remarks ("Search Tenant").
bool MatchText(const TFindCriteria& criteria, TKelvo& valuation);
// Whether a loaded valuation is a result of the criteria.
bool MatchValuation(const TFindCriteria& criteria, TKelvo& valuation);

// Where a search looks: an absolute folder ending in '/' and a file mask.
struct TSearchSpec {
  QString folder;
  QString mask;
};
// The folder text of the window as folder and mask: an empty text means
// `home`; a text naming an existing folder is that folder (whatever its name
// holds); otherwise a text without "." is a folder and one with "." ends in
// the mask. An empty mask becomes "*.val".
TSearchSpec SplitSearchFolder(const QString& folderText, const QString& home);

// Whether a file name matches a mask with * and ? (letters without case, as
// file masks are written by users).
bool MatchesMask(const QString& name, const QString& mask);

class TFindThread final {
 public:
  using ResultSink = std::function<void(const QString& path)>;
  // Called on the worker before each file is examined; tests use it to stop
  // the walk at a chosen file.
  using FileHook = std::function<void(TFindThread& worker, const QString& path)>;
  // Called on the worker, in the order met, for each file that the criteria
  // made it read and that is cut short, with why ("it ends inside a tenant
  // record"): such a file is not tested, so it is no result either way.
  using DamagedSink = std::function<void(const QString& path, const QString& damage)>;

  // `sink` receives the result paths in the order found, on the worker.
  TFindThread(TFindCriteria criteria, QString home, ResultSink sink);
  // Asks the worker to stop and waits for it.
  ~TFindThread();
  TFindThread(const TFindThread&) = delete;
  TFindThread& operator=(const TFindThread&) = delete;

  void SetFileHook(FileHook hook) { m_hook = std::move(hook); }
  void SetDamagedSink(DamagedSink sink) { m_damaged = std::move(sink); }
  // Called on the worker once the walk has ended (Done is then set).
  void SetFinishedHandler(std::function<void()> handler) { m_finished = std::move(handler); }
  // Starts the walk on a worker thread of lower priority; once only.
  void Start();
  // The walk on the calling thread (the benchmark and tests use it).
  void Run();
  // Asks the walk to stop before the next file; it never stops inside one.
  void Terminate();
  bool Terminated() const { return m_terminate.load(std::memory_order_acquire); }
  // Set when the walk has ended, stopped or not.
  bool Done() const { return m_done.load(std::memory_order_acquire); }
  // Set when the walk ended because Terminate() cut it short (files or
  // folders were left unexamined).
  bool CutShort() const { return m_cutShort.load(std::memory_order_acquire); }
  // Waits until Terminate() has been called (for test hooks on the worker).
  void WaitForTerminate();
  // Waits for the worker to end.
  void Wait();
  // Files examined so far (matching the mask).
  int FilesExamined() const { return m_examined.load(std::memory_order_acquire); }

 private:
  void SearchFolder(const QString& folder, const QString& mask, bool recurse);
  void Examine(const QString& path);

  const TFindCriteria m_criteria;
  const QString m_home;
  const ResultSink m_sink;
  FileHook m_hook;
  DamagedSink m_damaged;
  std::function<void()> m_finished;
  std::thread m_thread;
  std::atomic<bool> m_terminate{false};
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_cutShort{false};
  std::atomic<int> m_examined{0};
  std::mutex m_mutex;  // guards the wait for Terminate()
  std::condition_variable m_terminated;
  // Folders already walked (device and inode), so that a link loop is
  // entered once only. Touched by the walk only.
  std::set<std::pair<unsigned long, unsigned long>> m_visited;
};

#endif  // KELVO_FINDTHREAD_H
