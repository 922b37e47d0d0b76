// TFindForm: the search window. The user gives a folder (or folder and file
// mask) and optional criteria; a TFindThread walks the folder on a worker
// thread while the window waits, letting only its Search/Cancel button take
// input. Results reach the list on the UI thread in the order found. The
// window keeps its list between showings; Open closes it with OK and the
// chosen file, and the consolidation wizard can take the whole list.

#ifndef DRAVIK_FINDFRM_H
#define DRAVIK_FINDFRM_H

#include <QDialog>
#include <QStringList>
#include <array>
#include <memory>
#include <mutex>

#include "FindThread.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

class TFindForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TFindForm)

 public:
  // `filesFolder`: the folder shown at first (the user's files folder).
  explicit TFindForm(const QString& filesFolder, QWidget* parent = nullptr);
  ~TFindForm() override;

  // Runs one search and returns when it has ended or was cancelled.
  void RunSearch();
  // Asks the worker to stop; the window stops waiting at once.
  void Cancel();
  bool Searching() const { return m_searching; }

  // The criteria of the window, trimmed (the trimmed texts go back into
  // their edits).
  TFindCriteria TakeCriteria();
  // The result list's paths in order.
  QStringList Results() const;
  // The file chosen by Open.
  QString ChosenFile() const { return m_chosen; }

  // Test seam: handed to every worker before it starts.
  void SetFileHook(TFindThread::FileHook hook) { m_hook = std::move(hook); }

  QLineEdit* FolderEdit() const { return m_folder; }
  QCheckBox* SubfoldersBox() const { return m_subfolders; }
  QLineEdit* TextEdit() const { return m_text; }
  QCheckBox* SearchPropertyBox() const { return m_searchProperty; }
  QCheckBox* SearchTenantBox() const { return m_searchTenant; }
  QLineEdit* PortfolioEdit(int i) const { return m_portfolio[static_cast<size_t>(i)]; }
  QPushButton* FindButton() const { return m_btnFind; }
  QListWidget* ResultList() const { return m_results; }

  void OpenExecute();
  void DeleteExecute();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void btnFindClick();
  void BrowseFolder();
  void SetSearching(bool searching);
  void DrainResults();
  void StopWorker();

  QTabWidget* m_pages;
  QLineEdit* m_folder;
  QCheckBox* m_subfolders;
  QPushButton* m_btnFind;
  QLineEdit* m_text;
  QCheckBox* m_searchProperty;
  QCheckBox* m_searchTenant;
  std::array<QLineEdit*, 9> m_portfolio{};
  QListWidget* m_results;

  bool m_searching = false;
  bool m_cancelled = false;
  QString m_chosen;
  TFindThread::FileHook m_hook;
  std::unique_ptr<TFindThread> m_worker;   // the current search's worker
  std::unique_ptr<TFindThread> m_retired;  // a cancelled worker finishing its file

  std::mutex m_mutex;    // guards the three below, shared with the worker's sinks
  QStringList m_pending;  // results not yet in the list
  QStringList m_damaged;  // "<file>: it ends inside a <kind> record", files not searched
  int m_generation = 0;   // the search whose results are accepted
};

#endif  // DRAVIK_FINDFRM_H
