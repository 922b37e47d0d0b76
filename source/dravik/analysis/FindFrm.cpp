/*
 * Collects search criteria, runs the search on a worker thread and lists the matching files for
 * opening. RunSearch stays on the stack for the whole search, pumping events so that the window
 * keeps painting. The worker never touches widgets: it appends paths to a list under the mutex and
 * queues DrainResults, which moves them to the results list on the UI thread. A generation number,
 * guarded by the same mutex, separates the current search from a cancelled one whose thread may
 * still be reading a file.
 */
#include "FindFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Prompter.h"

namespace {

// The index ties four things together: this name, its caption below, the edit in m_portfolio and
// the slot in TFindCriteria::portfolio. Index 3, for example, is "Fund", captioned "Fund:".
// Reordering one of them alone would put a value under the wrong criterion.
const char* const kPortfolioNames[9] = {"Portfolio", "Sector",   "Region", "Fund",     "IPDOther",
                                        "TType",     "ITPNo",    "SubRegion", "SubSector"};
const char* const kPortfolioCaptions[9] = {"Portfolio:", "Sector:", "Region:", "Fund:",      "IPD/Other:",
                                           "Type:",      "ITP No:", "Sub-region:", "Sub-sector:"};

// Input that a search lets through only to its Search/Cancel button.
bool IsUserInput(QEvent::Type type) {
  // Paint, timer and queued-call events fall to the default, so results still arrive and show
  // while input is held back.
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

}  // namespace

TFindForm::TFindForm(const QString& filesFolder, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FindForm"));
  setWindowTitle(QStringLiteral("Search"));

  m_pages = new QTabWidget(this);
  auto* options = new QWidget(m_pages);
  options->setObjectName(QStringLiteral("Options"));
  m_folder = new QLineEdit(filesFolder, options);
  m_folder->setObjectName(QStringLiteral("Folder"));
  auto* browse = new QToolButton(options);
  browse->setText(QStringLiteral("..."));
  connect(browse, &QToolButton::clicked, this, &TFindForm::BrowseFolder);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(m_folder, 1);
  folderRow->addWidget(browse);
  m_subfolders = new QCheckBox(QStringLiteral("Include sub-folders"), options);
  m_subfolders->setObjectName(QStringLiteral("Subfolders"));
  m_subfolders->setChecked(true);
  m_btnFind = new QPushButton(QStringLiteral("&Search"), options);
  m_btnFind->setObjectName(QStringLiteral("btnFind"));
  m_btnFind->setDefault(true);
  connect(m_btnFind, &QPushButton::clicked, this, &TFindForm::btnFindClick);
  m_text = new QLineEdit(options);
  m_text->setObjectName(QStringLiteral("Text"));
  m_searchProperty = new QCheckBox(QStringLiteral("Search Property"), options);
  m_searchProperty->setObjectName(QStringLiteral("SearchProperty"));
  m_searchProperty->setChecked(true);
  m_searchTenant = new QCheckBox(QStringLiteral("Search Tenant"), options);
  m_searchTenant->setObjectName(QStringLiteral("SearchTenant"));
  auto* optionsLayout = new QFormLayout(options);
  optionsLayout->addRow(QStringLiteral("Folder:"), folderRow);
  optionsLayout->addRow(m_subfolders);
  optionsLayout->addRow(QStringLiteral("Text to find:"), m_text);
  optionsLayout->addRow(m_searchProperty);
  optionsLayout->addRow(m_searchTenant);
  optionsLayout->addRow(m_btnFind);
  m_pages->addTab(options, QStringLiteral("Options"));

  auto* portfolio = new QWidget(m_pages);
  portfolio->setObjectName(QStringLiteral("PortfolioPage"));
  auto* portfolioLayout = new QFormLayout(portfolio);
  auto* hint = new QLabel(QStringLiteral("Use these fields to find properties which are part of a portfolio, etc."),
                          portfolio);
  hint->setWordWrap(true);
  portfolioLayout->addRow(hint);
  for (int i = 0; i < 9; ++i) {
    auto* edit = new QLineEdit(portfolio);
    edit->setObjectName(QLatin1String(kPortfolioNames[i]));
    // The edit itself enforces the limit: longer text, typed or pasted, is cut at 31 characters.
    edit->setMaxLength(31);
    portfolioLayout->addRow(QLatin1String(kPortfolioCaptions[i]), edit);
    m_portfolio[static_cast<size_t>(i)] = edit;
  }
  m_pages->addTab(portfolio, QStringLiteral("Portfolio"));

  auto* right = new QWidget(this);
  auto* tools = new QToolBar(right);
  QAction* open = tools->addAction(QStringLiteral("Open"));
  open->setObjectName(QStringLiteral("Open"));
  connect(open, &QAction::triggered, this, &TFindForm::OpenExecute);
  QAction* del = tools->addAction(QStringLiteral("Delete"));
  del->setObjectName(QStringLiteral("Delete"));
  connect(del, &QAction::triggered, this, &TFindForm::DeleteExecute);
  auto* resultsPage = new QTabWidget(right);
  m_results = new QListWidget(resultsPage);
  m_results->setObjectName(QStringLiteral("Results"));
  // Shares the handler with the toolbar's Open, which works on the current row rather than on the
  // item passed by the signal.
  connect(m_results, &QListWidget::itemDoubleClicked, this, &TFindForm::OpenExecute);
  resultsPage->addTab(m_results, QStringLiteral("Results"));
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(tools);
  rightLayout->addWidget(resultsPage, 1);

  auto* splitter = new QSplitter(this);
  splitter->addWidget(m_pages);
  splitter->addWidget(right);
  // Extra width goes to the results side, as the criteria side keeps a stretch factor of 0.
  splitter->setStretchFactor(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter);
  resize(760, 420);
  m_pages->setCurrentIndex(0);
}

// The worker callbacks hold a bare `this`, so both the active and the retired worker must be gone
// before the members they use are destroyed. With a worker still busy, this waits for the file it
// is reading.
TFindForm::~TFindForm() {
  if (m_searching) qApp->removeEventFilter(this);
  StopWorker();
  m_retired.reset();
}

void TFindForm::BrowseFolder() {
  const QString folder = Prompt().FolderName(QStringLiteral("Select Directory"), m_folder->text());
  if (!folder.isEmpty()) m_folder->setText(folder);
}

// Reads the widgets on the UI thread before the worker exists. Trimmed text is written back to its
// edit, so the user sees what is really searched for; the folder is taken as typed.
TFindCriteria TFindForm::TakeCriteria() {
  auto take = [](QLineEdit* edit) {
    const QString trimmed = TrimCriterion(edit->text());
    if (trimmed != edit->text()) edit->setText(trimmed);
    return trimmed;
  };
  TFindCriteria c;
  c.folder = m_folder->text();
  c.subfolders = m_subfolders->isChecked();
  c.text = take(m_text);
  c.searchProperty = m_searchProperty->isChecked();
  c.searchTenant = m_searchTenant->isChecked();
  for (size_t i = 0; i < m_portfolio.size(); ++i) c.portfolio[i] = take(m_portfolio[i]);
  return c;
}

// Gives the rows in list order; paths still waiting in m_pending are not included.
QStringList TFindForm::Results() const {
  QStringList out;
  for (int i = 0; i < m_results->count(); ++i) out << m_results->item(i)->text();
  return out;
}

void TFindForm::SetSearching(bool searching) {
  m_searching = searching;
  m_btnFind->setText(searching ? QStringLiteral("Cancel") : QStringLiteral("Find"));
}

// During a search this is called from the event loop inside RunSearch, so Cancel returns into that
// loop rather than ending the search itself.
void TFindForm::btnFindClick() {
  if (m_searching)
    Cancel();
  else
    RunSearch();
}

void TFindForm::RunSearch() {
  QApplication::setOverrideCursor(Qt::BusyCursor);
  SetSearching(true);
  m_cancelled = false;
  const TFindCriteria criteria = TakeCriteria();
  m_results->clear();
  m_retired.reset();  // a cancelled search's worker ends before the next starts

  int generation;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // If this search gets 5, a cancel makes the number 6 and the next search gets 7, so a late
    // result still carrying 5 matches neither and is dropped. Clearing the lists under the same
    // lock keeps old entries out of the new search.
    generation = ++m_generation;
    m_pending.clear();
    m_damaged.clear();
  }
  // Runs on the worker thread, hence the lock and the queued call instead of adding the row
  // directly.
  auto sink = [this, generation](const QString& path) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (generation != m_generation) return;  // cancelled: no more results
      m_pending << path;
    }
    QMetaObject::invokeMethod(this, &TFindForm::DrainResults, Qt::QueuedConnection);
  };
  m_worker = std::make_unique<TFindThread>(criteria, QDir::homePath(), sink);
  if (m_hook) m_worker->SetFileHook(m_hook);
  // Damaged files need no queued call, because they are read just once, after the loop has ended.
  m_worker->SetDamagedSink([this, generation](const QString& path, const QString& damage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (generation == m_generation) m_damaged << QDir::toNativeSeparators(path) + QStringLiteral(": ") + damage;
  });
  // Wakes the wait below when the walk ends.
  m_worker->SetFinishedHandler([this] { QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection); });

  qApp->installEventFilter(this);
  m_worker->Start();
  while (!m_cancelled && !m_worker->Done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // The filter must be off before the message boxes below, or it would swallow their clicks and
  // keys.
  qApp->removeEventFilter(this);
  SetSearching(false);
  QApplication::restoreOverrideCursor();

  // After a cancel there is no wait, as that would freeze the window until the current file was
  // read.
  if (!m_cancelled) m_worker->Wait();  // the walk has ended: its last results are queued
  // Queued drains may not have run yet, so the rest is taken directly before the outcome is
  // reported. Paths found before a cancel are kept and shown too.
  DrainResults();
  // Must be read before StopWorker, which leaves m_worker null.
  const bool complete = m_worker->Done() && !m_worker->CutShort();
  StopWorker();
  QStringList damaged;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied under the lock because a retired worker may still be calling the damaged sink.
    damaged = m_damaged;
  }
  // A damaged file is neither a result nor passed over unsaid (a cancelled
  // search says so too, for the files read before the cancel).
  if (!damaged.isEmpty())
    Prompt().Message(MsgKind::Warning, QString(),
                     (complete ? QStringLiteral("Search complete. ") : QString()) +
                         QStringLiteral("These files were not searched, as this version cannot read them whole:\n") +
                         damaged.join(QLatin1Char('\n')));
  else if (complete)
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("Search complete"));
}

// Only signals: the worker object stays alive, since RunSearch is still using it further down the
// stack and hands it to StopWorker once its loop sees m_cancelled.
void TFindForm::Cancel() {
  if (!m_worker) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;  // results after the cancel are dropped
  }
  m_worker->Terminate();
  m_cancelled = true;
}

// Leaves m_worker null either way, so a second call does nothing. m_retired holds one worker at
// most; RunSearch empties it first, so the assignment below does not have to join an older thread.
void TFindForm::StopWorker() {
  if (!m_worker) return;
  m_worker->Terminate();
  if (m_worker->Done()) {
    m_worker.reset();  // joins a thread that has ended
  } else {
    // It ends after the file it is reading; joined before the next search.
    m_retired = std::move(m_worker);
  }
}

void TFindForm::DrainResults() {
  QStringList batch;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The swap keeps the lock short, so the worker is not held up while the list widget is
    // updated.
    batch.swap(m_pending);
  }
  // Each path queues its own drain, but one drain takes everything waiting. If three paths arrive
  // before the first drain, it adds all three and the other two calls end here.
  if (batch.isEmpty()) return;
  m_results->addItems(batch);
  m_results->repaint();
}

bool TFindForm::eventFilter(QObject* watched, QEvent* event) {
  // Installed on the application, this sees the events of other windows too, so they are blocked
  // as well as this dialog. Returning true stops delivery.
  if (m_searching && IsUserInput(event->type()) && watched != m_btnFind) return true;
  return QDialog::eventFilter(watched, event);
}

// Closing is refused during a search because RunSearch is still on the stack and goes on using the
// dialog's members.
void TFindForm::closeEvent(QCloseEvent* event) {
  if (m_searching) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Escape reaches a QDialog through reject() and not through a close event, so it needs the same
// guard.
void TFindForm::reject() {
  if (!m_searching) QDialog::reject();
}

void TFindForm::OpenExecute() {
  QListWidgetItem* item = m_results->currentItem();
  // A list can have a current row that is not selected, for example after the selection is
  // cleared, so both are checked.
  if (!item || !item->isSelected()) return;
  // Stored before accept(), which ends the dialog, so the choice is ready when the caller gets
  // control back.
  m_chosen = item->text();
  accept();
}

void TFindForm::DeleteExecute() {
  QListWidgetItem* item = m_results->currentItem();
  // Removes the row from the list only; the file on disk is untouched. takeItem passes ownership
  // to the caller, hence the delete.
  if (item && item->isSelected()) delete m_results->takeItem(m_results->row(item));
}
