/*
 * Walks a folder tree, usually on a worker thread, and reports the valuation files that match the
 * search criteria. Run splits the folder text into folder and mask, SearchFolder collects the
 * fitting names and recurses, and Examine loads a file and hands its path to the sink if
 * MatchValuation accepts it. The stop flag is tested between files and folders, so the file in
 * hand is always finished first. The worker reads the hook, damaged sink and finished handler
 * without a lock, so they must be set before Start.
 */
#include "FindThread.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Kelvo.h"

namespace {

// Lower case for A to Z only, so that other letters compare exactly.
QString AsciiLower(const QString& s) {
  QString out = s;
  for (QChar& c : out)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
  return out;
}

// A field the table lacks reads as empty text, which only an empty criterion matches.
QString FieldText(PDataSet* table, const char* name) {
  PField* f = table->FieldByName(name);
  return f ? TKelvo::FieldAsString(f) : QString();
}

// Lowers the worker below the UI thread (Linux keeps a nice value per thread).
void LowerThreadPriority() {
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  // getpriority can return -1 as a real nice value, so only errno, cleared beforehand, tells a
  // failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + 1);
}

}  // namespace

bool TFindCriteria::HasPortfolio() const {
  for (const QString& p : portfolio)
    if (!p.isEmpty()) return true;
  return false;
}

QString TrimCriterion(const QString& text) {
  qsizetype b = 0, e = text.size();
  while (b < e && text[b].unicode() <= 0x20) ++b;
  while (e > b && text[e - 1].unicode() <= 0x20) --e;
  return text.mid(b, e - b);
}

bool ContainsText(const QString& criterion, const QString& value) {
  if (criterion.isEmpty()) return true;
  return AsciiLower(value).contains(AsciiLower(criterion));
}

// Each criterion must occur in its own field; empty ones pass, and the first mismatch rejects the
// valuation.
bool MatchPortfolio(const TFindCriteria& criteria, TKelvo& valuation) {
  PDataSet* property = valuation.PropertyTable();
  for (size_t i = 0; i < criteria.portfolio.size(); ++i)
    if (!ContainsText(criteria.portfolio[i], FieldText(property, TFindCriteria::kPortfolioFields[i]))) return false;
  return true;
}

bool MatchText(const TFindCriteria& criteria, TKelvo& valuation) {
  const QString& text = criteria.text;
  if (criteria.searchProperty) {
    PDataSet* property = valuation.PropertyTable();
    if (ContainsText(text, FieldText(property, "Name")) || ContainsText(text, FieldText(property, "Number")))
      return true;
  }
  if (criteria.searchTenant) {
    PDataSet* tenants = valuation.TenantTable();
    if (tenants->RecordCount() > 0) {
      for (tenants->First(); !tenants->Eof(); tenants->Next())
        for (const char* field : {"Name", "Number", "Remarks"})
          if (ContainsText(text, FieldText(tenants, field))) return true;
    }
  }
  return false;
}

bool MatchValuation(const TFindCriteria& criteria, TKelvo& valuation) {
  // The matchers read the property table's current record, so it is put on the first one
  // beforehand.
  valuation.PropertyTable()->First();
  return (!criteria.HasPortfolio() || MatchPortfolio(criteria, valuation)) &&
         (!criteria.HasText() || MatchText(criteria, valuation));
}

TSearchSpec SplitSearchFolder(const QString& folderText, const QString& home) {
  QString text = folderText.isEmpty() ? home : folderText;
  TSearchSpec spec;
  // The folder test comes first, so an existing /data/v1.2 is not split at its dot; /data/a*.val,
  // naming no folder, gives /data/ and a*.val.
  if (QFileInfo(text).isDir() || !text.contains(QLatin1Char('.'))) {
    spec.folder = text;
  } else {
    // Without a slash lastIndexOf gives -1: the folder stays empty, to become "." below, and the
    // whole text is the mask.
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    spec.folder = text.left(slash + 1);
    spec.mask = text.mid(slash + 1);
  }
  if (spec.folder.isEmpty()) spec.folder = QStringLiteral(".");
  spec.folder = QDir(spec.folder).absolutePath();
  // absolutePath drops a trailing slash, but SearchFolder appends names directly to the folder, so
  // one is put back.
  if (!spec.folder.endsWith(QLatin1Char('/'))) spec.folder += QLatin1Char('/');
  if (spec.mask.isEmpty()) spec.mask = QStringLiteral("*.val");
  return spec;
}

bool MatchesMask(const QString& name, const QString& mask) {
  return ::fnmatch(QFile::encodeName(mask).constData(), QFile::encodeName(name).constData(),
                   FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

TFindThread::TFindThread(TFindCriteria criteria, QString home, ResultSink sink)
    : m_criteria(std::move(criteria)), m_home(std::move(home)), m_sink(std::move(sink)) {}

TFindThread::~TFindThread() {
  Terminate();
  Wait();
}

void TFindThread::Start() {
  m_thread = std::thread([this] {
    LowerThreadPriority();
    Run();
  });
}

void TFindThread::Wait() {
  if (m_thread.joinable()) m_thread.join();
}

void TFindThread::Terminate() {
  {
    // The flag is set under the mutex so that WaitForTerminate cannot test it, find it clear and
    // then miss the notification before it sleeps.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminate.store(true, std::memory_order_release);
  }
  m_terminated.notify_all();
}

void TFindThread::WaitForTerminate() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_terminated.wait(lock, [this] { return Terminated(); });
}

void TFindThread::Run() {
  m_done.store(false, std::memory_order_release);
  const TSearchSpec spec = SplitSearchFolder(m_criteria.folder, m_home);
  SearchFolder(spec.folder, spec.mask, m_criteria.subfolders);
  m_done.store(true, std::memory_order_release);
  if (m_finished) m_finished();
}

void TFindThread::Examine(const QString& path) {
  if (m_hook) m_hook(*this, path);
  m_examined.fetch_add(1, std::memory_order_acq_rel);
  // With nothing to compare, every file that fits the mask is a result and none is loaded.
  if (!m_criteria.HasCriteria()) {
    m_sink(path);
    return;
  }
  TKelvo valuation;
  try {
    if (!valuation.LoadWholeFile(path, path)) return;
  } catch (const EValuationDamaged& e) {
    // Neither a match nor not one: what it lost may have matched.
    if (m_damaged) m_damaged(path, e.Damage());
    return;
  }
  if (MatchValuation(m_criteria, valuation)) m_sink(path);
}

void TFindThread::SearchFolder(const QString& folder, const QString& mask, bool recurse) {
  const QByteArray native = QFile::encodeName(folder);
  struct stat self {};
  if (::stat(native.constData(), &self) != 0 || !S_ISDIR(self.st_mode)) return;
  // A folder reached twice (through a link) is walked once.
  if (!m_visited.insert({static_cast<unsigned long>(self.st_dev), static_cast<unsigned long>(self.st_ino)}).second)
    return;
  DIR* dir = ::opendir(native.constData());
  if (!dir) return;
  QStringList files, folders;
  while (dirent* entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name.startsWith(QLatin1Char('.'))) continue;  // hidden, "." and ".."
    struct stat st {};
    // stat follows links, so linked files and folders take part in the search; this is why
    // m_visited must stop loops.
    if (::stat((native + entry->d_name).constData(), &st) != 0) continue;  // a dangling link
    if (S_ISREG(st.st_mode)) {
      if (MatchesMask(name, mask)) files << name;
    } else if (S_ISDIR(st.st_mode)) {
      folders << name;
    }
  }
  ::closedir(dir);
  // Names are collected and the directory closed before any file is examined, so recursion does
  // not hold a descriptor open for each level.
  for (const QString& name : files) {
    // Tested only when another file is waiting: a stop that arrives during the last item leaves
    // CutShort false, as nothing was skipped.
    if (Terminated()) return m_cutShort.store(true, std::memory_order_release);
    Examine(folder + name);
  }
  if (!recurse) return;
  for (const QString& name : folders) {
    if (Terminated()) return m_cutShort.store(true, std::memory_order_release);
    SearchFolder(folder + name + QLatin1Char('/'), mask, recurse);
  }
}
