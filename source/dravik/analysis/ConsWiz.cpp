/*
 * Collects the settings and files for a consolidation and runs it. The kind chosen on the first
 * page decides which pages follow, and Next and Back look it up again at each step. Finish reads
 * the listed files either into m_data, which goes to the report callback, or into a workbook
 * window. Both ways share m_running and m_cancelled: events are handled between files, so Cancel
 * can set the flag that NextFile then reports. An error brings the user back to the last page,
 * while a finished or cancelled run closes the wizard.
 */
#include "ConsWiz.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ConsCashflow.h"
#include "CalcProblem.h"
#include "ConsData.h"
#include "FieldEdits.h"
#include "Kelvo.h"
#include "WorkbookFrm.h"
#include "Prompter.h"

namespace {

// These are positions in m_pages, so they must follow the order in which the constructor adds the
// pages.
enum PageIndex { kKindPage = 0, kOptionsPage = 1, kFilesPage = 2, kPricesPage = 3, kFinishPage = 4 };

const char kFileFilter[] =
    "Valuations (*.val)|*.val|PISCES Files (*.pie;*.xml;*.cpi)|*.pie;*.xml;*.cpi|All Files (*.*)|*.*";

// Number boxes read and show figures without the process locale.
QDoubleSpinBox* NumberBox(QWidget* parent, const char* name, int decimals, const QString& suffix, double max) {
  auto* box = new QDoubleSpinBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setLocale(QLocale::c());
  box->setDecimals(decimals);
  // The range is set explicitly because a QDoubleSpinBox otherwise stops at 99.99 and would cut
  // larger figures down. It reaches equally far below zero, so negative figures can be entered.
  box->setRange(-max, max);
  box->setSuffix(suffix);
  if (decimals == 0) box->setGroupSeparatorShown(true);
  return box;
}

QSpinBox* IntBox(QWidget* parent, const char* name, int min, int max, int value) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setLocale(QLocale::c());
  // The range comes before the value, since setValue clamps to the range in force at that moment.
  box->setRange(min, max);
  box->setValue(value);
  return box;
}

QLabel* Html(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// `data` is kept by reference and must outlive the wizard; a portfolio run clears and refills it.
TConsWizard::TConsWizard(TConsData& data, QString openFolder, QWidget* parent)
    : QDialog(parent), m_data(data), m_openFolder(std::move(openFolder)) {
  setObjectName(QStringLiteral("ConsWizard"));
  setWindowTitle(QStringLiteral("Consolidation"));
  // The pages get the indexes 0 to 4 in this order, matching PageIndex.
  m_pages = new QStackedWidget(this);
  m_pages->addWidget(BuildKindPage());
  m_pages->addWidget(BuildOptionsPage());
  m_pages->addWidget(BuildFilesPage());
  m_pages->addWidget(BuildPricesPage());
  m_pages->addWidget(BuildFinishPage());

  m_back = new QPushButton(QStringLiteral("< Back"), this);
  m_back->setObjectName(QStringLiteral("cmdBack"));
  m_next = new QPushButton(QStringLiteral("Next >"), this);
  m_next->setObjectName(QStringLiteral("cmdNext"));
  m_next->setDefault(true);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancel->setObjectName(QStringLiteral("cmdCancel"));
  connect(m_back, &QPushButton::clicked, this, &TConsWizard::cmdBackClick);
  connect(m_next, &QPushButton::clicked, this, &TConsWizard::cmdNextClick);
  connect(m_cancel, &QPushButton::clicked, this, &TConsWizard::cmdCancelClick);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_back);
  buttons->addWidget(m_next);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages, 1);
  layout->addLayout(buttons);
  setFixedSize(520, 400);
  // Comes last because it touches the navigation buttons and widgets from several pages, all of
  // which must exist by now.
  ResetForShow();
}

QWidget* TConsWizard::BuildKindPage() {
  auto* page = new QWidget(this);
  auto* title = new QLabel(QStringLiteral("Consolidation"), page);
  QFont f = title->font();
  f.setBold(true);
  f.setPointSize(f.pointSize() + 4);
  title->setFont(f);
  // The two buttons exclude each other because they share the page as parent. Portfolio starts
  // checked, so one kind is chosen from the beginning.
  m_optPortfolio = new QRadioButton(QStringLiteral("Portfolio"), page);
  m_optPortfolio->setObjectName(QStringLiteral("btnPortfolio"));
  m_optPortfolio->setChecked(true);
  m_optCashflow = new QRadioButton(QStringLiteral("Cashflow"), page);
  m_optCashflow->setObjectName(QStringLiteral("btnCashflow"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(title);
  auto* about = new QLabel(QStringLiteral("The consolidation utility is designed to undertake an analysis of your "
                                          "properties, represented as a portfolio or cashflow."),
                           page);
  about->setWordWrap(true);  // the dialog has a fixed width
  layout->addWidget(about);
  auto* grid = new QFormLayout;
  grid->addRow(m_optPortfolio, new QLabel(QStringLiteral("Sumary of selected valuations"), page));
  grid->addRow(m_optCashflow, new QLabel(QStringLiteral("Gross/Net cashflow"), page));
  layout->addLayout(grid);
  layout->addStretch(1);
  return page;
}

QWidget* TConsWizard::BuildOptionsPage() {
  auto* page = new QWidget(this);
  auto* options = new QGroupBox(QStringLiteral("Options"), page);
  m_startDate = new TDateEdit(options);
  m_startDate->setObjectName(QStringLiteral("StartDate"));
  m_startDate->SetDate(QDate::currentDate());
  m_startDate->SetRequired(true);
  m_startDate->SetEarliest(QDate(1900, 1, 1));  // the engine counts its periods from January 1900
  m_term = IntBox(options, "Term", 0, 100, 10);
  // Stops at 11 because twelve months make a year, which belongs in the box before it: a term of
  // 30 months is entered as 2 years and 6 months.
  m_months = IntBox(options, "Months", 0, 11, 0);
  m_interval = IntBox(options, "Interval", 0, 120, 12);
  m_quarterDays = new QComboBox(options);
  m_quarterDays->setObjectName(QStringLiteral("QuarterDays"));
  // This entry takes index 0, so the months have their calendar numbers: Jan is 1 and Dec is 12.
  // Options passes the index on as it is.
  m_quarterDays->addItem(QStringLiteral("(none)"));
  for (const char* m : {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"})
    m_quarterDays->addItem(QLatin1String(m));
  m_discountRate = NumberBox(options, "DiscountRate", 3, QStringLiteral("%"), 1000);
  auto* term = new QHBoxLayout;
  term->addWidget(m_term);
  term->addWidget(new QLabel(QStringLiteral("years"), options));
  term->addWidget(m_months);
  term->addWidget(new QLabel(QStringLiteral("months"), options));
  auto* interval = new QHBoxLayout;
  interval->addWidget(m_interval);
  interval->addWidget(new QLabel(QStringLiteral("months"), options));
  auto* form = new QFormLayout(options);
  form->addRow(QStringLiteral("Start Date:"), m_startDate);
  form->addRow(QStringLiteral("Term:"), term);
  form->addRow(QStringLiteral("Interval:"), interval);
  form->addRow(QStringLiteral("Quarter Days:"), m_quarterDays);
  form->addRow(QStringLiteral("Discount Rate:"), m_discountRate);

  auto* growth = new QGroupBox(QStringLiteral("Growth Rate"), page);
  m_override = new QCheckBox(QStringLiteral("Override"), growth);
  m_override->setObjectName(QStringLiteral("btnOverride"));
  // UpdateControls also uses boxes of the prices page, which is built later. This is sound as long
  // as nothing toggles the check box before all the pages exist.
  connect(m_override, &QCheckBox::toggled, this, &TConsWizard::UpdateControls);
  m_growthRate = NumberBox(growth, "GrowthRate", 3, QStringLiteral("%"), 1000);
  auto* g = new QHBoxLayout(growth);
  g->addWidget(m_override);
  g->addWidget(m_growthRate);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(options);
  layout->addWidget(growth);
  layout->addStretch(1);
  return page;
}

QWidget* TConsWizard::BuildFilesPage() {
  auto* page = new QWidget(this);
  // The text of an entry is the file's path as it was given, and Files reads it back from there,
  // so the text must not be shortened for display.
  m_fileList = new QListWidget(page);
  m_fileList->setObjectName(QStringLiteral("FileList"));
  auto* buttons = new QVBoxLayout;
  const struct {
    const char* caption;
    void (TConsWizard::*slot)();
  } kButtons[] = {{"Add...", &TConsWizard::cmdAddClick},
                  {"Remove", &TConsWizard::cmdRemoveClick},
                  {"Clear", &TConsWizard::cmdClearClick},
                  {"Use Results", &TConsWizard::cmdResultsClick}};
  for (const auto& b : kButtons) {
    auto* button = new QPushButton(QLatin1String(b.caption), page);
    connect(button, &QPushButton::clicked, this, b.slot);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addWidget(m_fileList, 1);
  row->addLayout(buttons);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(row, 1);
  layout->addWidget(Html(QStringLiteral("Press <B>Add </B>to add valuations you want to include in the "
                                        "consolidation."),
                         page));
  return page;
}

QWidget* TConsWizard::BuildPricesPage() {
  auto* page = new QWidget(this);
  auto* purchase = new QGroupBox(QStringLiteral("Purchase Value"), page);
  // Up to 1e15 a double still holds whole numbers exactly, so amounts without decimals are not
  // rounded by the type.
  m_purchasePrice = NumberBox(purchase, "PurchasePrice", 0, QString(), 1e15);
  // These three buttons decide what Fetch reads into the price box. They are not part of Options,
  // which passes on the figure in the box wherever it came from.
  m_optPurchase = new QRadioButton(QStringLiteral("Purchase Price"), purchase);
  m_optPurchase->setChecked(true);
  m_optGross = new QRadioButton(QStringLiteral("Gross"), purchase);
  m_optNet = new QRadioButton(QStringLiteral("Net"), purchase);
  auto* fetchPurchase = new QPushButton(QStringLiteral("Fetch"), purchase);
  connect(fetchPurchase, &QPushButton::clicked, this, &TConsWizard::btnFetchPurchaseClick);
  m_purchaseMsg = new QLabel(purchase);
  m_purchaseMsg->setObjectName(QStringLiteral("PurchaseMsg"));
  auto* p = new QGridLayout(purchase);
  p->addWidget(m_purchasePrice, 0, 0);
  p->addWidget(m_optPurchase, 0, 1);
  p->addWidget(m_optGross, 1, 1);
  p->addWidget(m_optNet, 2, 1);
  p->addWidget(fetchPurchase, 0, 2);
  p->addWidget(m_purchaseMsg, 3, 0, 1, 3);

  auto* exit = new QGroupBox(QStringLiteral("Exit Value"), page);
  // Unlike the purchase buttons, this pair is part of the options: it decides capRateExit and
  // which of the two boxes can be edited.
  m_optSalePrice = new QRadioButton(QStringLiteral("Sale Price"), exit);
  m_optSalePrice->setChecked(true);
  m_salePrice = NumberBox(exit, "SalePrice", 0, QString(), 1e15);
  m_optCapRate = new QRadioButton(QStringLiteral("Cap Rate"), exit);
  m_capRate = NumberBox(exit, "CapRate", 3, QStringLiteral("%"), 1000);
  // Connected after both boxes are created, because UpdateControls uses them; the initial check of
  // Sale Price above therefore does not call it.
  connect(m_optSalePrice, &QRadioButton::toggled, this, &TConsWizard::UpdateControls);
  connect(m_optCapRate, &QRadioButton::toggled, this, &TConsWizard::UpdateControls);
  auto* fetchSale = new QPushButton(QStringLiteral("Fetch"), exit);
  connect(fetchSale, &QPushButton::clicked, this, &TConsWizard::btnFetchSaleClick);
  m_saleMsg = new QLabel(exit);
  m_saleMsg->setObjectName(QStringLiteral("SaleMsg"));
  auto* e = new QGridLayout(exit);
  e->addWidget(m_optSalePrice, 0, 0);
  e->addWidget(m_salePrice, 0, 1);
  e->addWidget(fetchSale, 0, 2);
  e->addWidget(m_optCapRate, 1, 0);
  e->addWidget(m_capRate, 1, 1);
  e->addWidget(m_saleMsg, 2, 0, 1, 3);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(purchase);
  layout->addWidget(exit);
  layout->addStretch(1);
  return page;
}

QWidget* TConsWizard::BuildFinishPage() {
  auto* page = new QWidget(this);
  m_fileLabel = new QLabel(page);
  m_fileLabel->setObjectName(QStringLiteral("lblFile"));
  m_progress = new QProgressBar(page);
  m_animation = new QLabel(QStringLiteral("Searching..."), page);
  // Finish shows this label for the length of a run and hides it again.
  m_animation->hide();
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Html(QStringLiteral("Press <B>Finish </B>to start consolidating valuations."), page));
  layout->addWidget(Html(QStringLiteral("The report will display automatically when finished.  Press <B>Cancel "
                                        "</B>to stop the consolidation."),
                         page));
  layout->addWidget(m_animation);
  layout->addWidget(m_fileLabel);
  layout->addWidget(m_progress);
  layout->addStretch(1);
  return page;
}

// A window restored from its minimised state gets a show event too, so a consolidation in progress
// must not be reset here.
void TConsWizard::showEvent(QShowEvent* event) {
  if (!m_running) ResetForShow();
  QDialog::showEvent(event);
}

// Takes the wizard back to its first page but keeps the file list, options and prices, so a second
// consolidation can start from the settings of the last one.
void TConsWizard::ResetForShow() {
  m_pages->setCurrentIndex(kKindPage);
  m_running = false;
  m_cancelled = false;
  m_back->setEnabled(false);
  m_next->setEnabled(true);
  m_cancel->setText(QStringLiteral("Cancel"));
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_fileLabel->clear();
  UpdateControls();
  UpdateButtons();
}

int TConsWizard::Page() const { return m_pages->currentIndex(); }

// Returns the paths in list order, with a path listed twice appearing twice. The price fetches and
// both kinds of run take their files from here.
QStringList TConsWizard::Files() const {
  QStringList out;
  for (int i = 0; i < m_fileList->count(); ++i) out << m_fileList->item(i)->text();
  return out;
}

// Replaces the whole list, whereas cmdAddClick adds to it.
void TConsWizard::SetFiles(const QStringList& files) {
  m_fileList->clear();
  m_fileList->addItems(files);
  UpdateControls();
}

void TConsWizard::GoTo(int page) {
  m_pages->setCurrentIndex(page);
  UpdateButtons();
}

// Sets Back and the caption of Next from the current page. Whether Next is enabled is left alone,
// as Finish and ResetForShow control that.
void TConsWizard::UpdateButtons() {
  m_back->setEnabled(Page() != kKindPage);
  m_next->setText(Page() == kFinishPage ? QStringLiteral("Finish") : QStringLiteral("Next >"));
}

// A disabled box keeps its figure, so switching an option off and on again brings the old value
// back.
void TConsWizard::UpdateControls() {
  m_growthRate->setEnabled(m_override->isChecked());
  m_salePrice->setEnabled(m_optSalePrice->isChecked());
  m_capRate->setEnabled(m_optCapRate->isChecked());
}

// A portfolio goes through pages 0, 2, 4 and a cash flow through 0, 1, 2, 3, 4. A change to this
// route needs the same change in cmdBackClick.
void TConsWizard::cmdNextClick() {
  const bool portfolio = m_optPortfolio->isChecked();
  switch (Page()) {
    case kKindPage: GoTo(portfolio ? kFilesPage : kOptionsPage); break;
    case kOptionsPage:
      // A start date the box refuses keeps the page, the box given the focus.
      if (CommitFieldEdits(m_pages->currentWidget())) GoTo(kFilesPage);
      break;
    case kFilesPage: GoTo(portfolio ? kFinishPage : kPricesPage); break;
    case kPricesPage: GoTo(kFinishPage); break;
    case kFinishPage: Finish(); break;
    default: break;
  }
}

// Walks the route of cmdNextClick backwards: from the files page a portfolio returns to page 0 and
// a cash flow to page 1.
void TConsWizard::cmdBackClick() {
  const bool portfolio = m_optPortfolio->isChecked();
  switch (Page()) {
    case kOptionsPage: GoTo(kKindPage); break;
    case kFilesPage: GoTo(portfolio ? kKindPage : kOptionsPage); break;
    case kPricesPage: GoTo(kFilesPage); break;
    case kFinishPage: GoTo(portfolio ? kFilesPage : kPricesPage); break;
    default: break;
  }
}

bool TConsWizard::ConfirmCancel() {
  return Prompt().Question(QStringLiteral("Are you sure you want to cancel?"), false) == Answer::Yes;
}

// During a run the wizard must stay open, as Finish is still on the call stack below. Cancel
// therefore just sets a flag, which takes effect before the next file; a file being read is
// completed first. Otherwise the base class's reject is called by name, since the wizard's own
// reject leads back here.
void TConsWizard::cmdCancelClick() {
  if (m_running) {
    if (ConfirmCancel()) m_cancelled = true;
  } else {
    QDialog::reject();
  }
}

void TConsWizard::reject() { cmdCancelClick(); }  // Escape and the close button

void TConsWizard::cmdAddClick() {
  const QStringList names = Prompt().OpenFileNames(QStringLiteral("Open"), m_openFolder, QLatin1String(kFileFilter));
  for (const QString& name : names) m_fileList->addItem(name);
  // The next Add starts in the folder of the first file picked. An empty answer leaves the folder
  // as it was.
  if (!names.isEmpty()) m_openFolder = QFileInfo(names.front()).path();
  UpdateControls();
}

// The current item need not be a selected one, so both are checked before anything is removed.
// takeItem gives up ownership, hence the delete.
void TConsWizard::cmdRemoveClick() {
  QListWidgetItem* item = m_fileList->currentItem();
  if (item && item->isSelected()) delete m_fileList->takeItem(m_fileList->row(item));
  UpdateControls();
}

void TConsWizard::cmdClearClick() {
  if (Prompt().Question(QStringLiteral("Are you sure you want to remove all valuations from selection?"), false,
                       Ask::Destructive) ==
      Answer::Yes)
    m_fileList->clear();
}

// The search callback is optional, and a missing one is treated like an empty result. Accepted
// results replace the files already listed.
void TConsWizard::cmdResultsClick() {
  const QStringList results = m_searchResults ? m_searchResults() : QStringList();
  if (results.isEmpty()) {
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("No search results."));
    return;
  }
  if (Prompt().Question(QStringLiteral("Use results from search?"), false) == Answer::Yes) SetFiles(results);
}

// Purchase Price adds up the prices stored in the files; the other two buttons add up the
// valuations' own values, net or gross.
void TConsWizard::btnFetchPurchaseClick() {
  if (m_optPurchase->isChecked())
    FetchPrices(false);
  else
    FetchValues(m_optNet->isChecked());
}

void TConsWizard::btnFetchSaleClick() { FetchPrices(true); }

// Returns true when the fetch was stopped by a damaged valuation. The caller has set the wait
// cursor beforehand. On that failure it is restored here, ahead of the message, so the caller must
// return without restoring it again; after a success the caller restores it.
bool TConsWizard::FetchFailed(const std::function<void()>& fetch, QLabel* msg) {
  try {
    fetch();
    return false;
  } catch (const EValuationDamaged& e) {
    // No sum over the part of a file cut short: the value stays as it was.
    QApplication::restoreOverrideCursor();
    msg->clear();
    Prompt().Message(MsgKind::Error, QString(), e.Message() + QLatin1Char('.'));
    return true;
  }
}

// The sum goes into a local first and reaches the price box after a complete fetch, which is how a
// failure leaves the old figure standing.
void TConsWizard::FetchValues(bool net) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_purchaseMsg->setText(QStringLiteral("Reading valuations..."));
  double sum = 0;
  if (FetchFailed([&] { sum = SumValuationValues(Files(), net); }, m_purchaseMsg)) return;
  m_purchasePrice->setValue(sum);
  m_purchaseMsg->setText(QStringLiteral("Completed"));
  QApplication::restoreOverrideCursor();
}

// Serves both Fetch buttons; `sale` picks the stored field, the box and the label. The sum is
// entered even when some files have no price, and the label gives their number: 1 reads "Sale
// price missing in 1 valuation", 2 ends in "2 valuations".
void TConsWizard::FetchPrices(bool sale) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QLabel* msg = sale ? m_saleMsg : m_purchaseMsg;
  msg->setText(QStringLiteral("Reading valuations..."));
  TPriceSum prices;
  if (FetchFailed([&] { prices = SumStoredPrices(Files(), sale ? "SalePrice" : "PurchasePrice"); }, msg)) return;
  (sale ? m_salePrice : m_purchasePrice)->setValue(prices.sum);
  if (prices.missing == 0)
    msg->setText(QStringLiteral("Completed"));
  else
    msg->setText((sale ? QStringLiteral("Sale price missing in ") : QStringLiteral("Purchase price missing in ")) +
                 QString::number(prices.missing) + QStringLiteral(" valuation") +
                 (prices.missing > 1 ? QStringLiteral("s") : QString()));
  QApplication::restoreOverrideCursor();
}

// Copies all the boxes, disabled ones included. The growth rate and the two exit figures are
// therefore to be read together with overrideGrowth and capRateExit, which tell what the user
// chose.
TConsOptions TConsWizard::Options() const {
  TConsOptions o;
  o.startDate = m_startDate->Date();
  o.term = m_term->value();
  o.months = m_months->value();
  o.interval = m_interval->value();
  o.quarterIndex = m_quarterDays->currentIndex();
  o.discountRate = m_discountRate->value();
  o.overrideGrowth = m_override->isChecked();
  o.growthRate = m_growthRate->value();
  o.purchaseValue = m_purchasePrice->value();
  o.capRateExit = m_optCapRate->isChecked();
  o.salePrice = m_salePrice->value();
  o.capRate = m_capRate->value();
  return o;
}

// Runs before a file is read, and false means stop. Handling events here is what lets a click on
// Cancel arrive, since the run occupies the interface thread. The question cmdCancelClick asks is
// answered inside this call, so the result already reflects it.
bool TConsWizard::NextFile(const QString& path) {
  if (m_fileHook) m_fileHook(path);
  QCoreApplication::processEvents();
  return !m_cancelled;
}

// The label is repainted at once because the event loop does not run again until the next
// NextFile. The bar moves one step per file, its maximum being the number of files.
void TConsWizard::FileDone(const QString& fileName) {
  m_fileLabel->setText(fileName);
  m_fileLabel->repaint();
  m_progress->setValue(m_progress->value() + 1);
}

// Back and Next are disabled first because NextFile handles events: a click on either would
// otherwise change the page or start a second run inside this one. The builders return false just
// for an error they have already shown. A cancelled run returns true, so it passes the report by
// and closes the wizard.
void TConsWizard::Finish() {
  m_running = true;
  m_cancelled = false;
  m_cancel->setText(QStringLiteral("Cancel"));
  m_back->setEnabled(false);
  m_next->setEnabled(false);
  m_animation->show();
  const bool portfolio = m_optPortfolio->isChecked();
  bool done = true;
  if (portfolio)
    done = BuildPortfolio();
  else
    done = BuildCashflow();
  m_animation->hide();
  if (!done) {
    // Stopped by an error the user has been told of: the wizard stays on its
    // last page, ready to go back or run again.
    m_running = false;
    m_back->setEnabled(true);
    m_next->setEnabled(true);
    return;
  }
  if (portfolio && !m_cancelled) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_report) m_report(m_data);
    QApplication::restoreOverrideCursor();
  }
  // Has to be cleared before the wizard is shown again, since showEvent skips the reset while a
  // run is marked as active.
  m_running = false;
  accept();
}

// Reads the files into m_data one by one. An error empties m_data, shows its message and gives
// false. A cancelled run gives true and keeps the files read so far in m_data, but Finish then
// makes no report of them.
bool TConsWizard::BuildPortfolio() {
  // A run repeated after an error or with other files must not add to the figures of the one
  // before.
  m_data.Clear();
  const QStringList files = Files();
  m_progress->setRange(0, static_cast<int>(files.size()));
  m_progress->setValue(0);
  for (const QString& path : files) {
    if (!NextFile(path)) break;
    try {
      m_data.AddFile(path);
    } catch (const EDCFRefused& e) {
      // No portfolio with that valuation's DCF figures as 0: the user can
      // drop the file and run again.
      m_data.Clear();
      ShowCalculationProblem(QString::fromUtf8(e.what()));
      return false;
    } catch (const EFiguresNotShown& e) {
      // Nor with totals of noise digits.
      m_data.Clear();
      ShowCalculationProblem(QString::fromUtf8(e.what()));
      return false;
    } catch (const EValuationDamaged& e) {
      // Nor with the figures of the part of a file cut short.
      m_data.Clear();
      Prompt().Message(MsgKind::Error, QString(), e.Message() + QLatin1Char('.'));
      return false;
    }
    FileDone(QFileInfo(path).fileName());
  }
  m_progress->setValue(m_progress->maximum());
  // The files are done with, so from here cmdCancelClick closes the wizard instead of asking
  // whether to stop the run.
  m_running = false;
  return true;
}

namespace {

// The consolidated cash flow written through the workbook window's cell
// operations.
class TWorkbookConsSheet final : public IConsSheet {
 public:
  // Holds the window's sheet by reference, so the window must live longer than this adapter;
  // BuildCashflow declares the window first for that reason.
  explicit TWorkbookConsSheet(TWorkbookSheet& sheet) : m_sheet(sheet) {}
  void BeginSheet() override { m_sheet.BeginSheet(); }
  // Marks the full size of the sheet as used, whichever cells were filled, before passing the call
  // on.
  void EndSheet() override {
    m_sheet.usedRows = m_sheet.RowCount();
    m_sheet.usedColumns = m_sheet.ColumnCount();
    m_sheet.EndSheet();
  }
  void SetColumnWidth(int col, int width) override { m_sheet.SetColumnWidth(col, width); }
  void SetText(int col, int row, const QString& text) override { m_sheet.SetText(col, row, text); }
  void SetNumber(int col, int row, double value) override { m_sheet.SetNumber(col, row, false, false, value); }
  // The workbook's row label is given the period count and shades through
  // column count + 1, here the last column.
  void SetRowLabel(int row, const QString& label, int lastCol) override { m_sheet.SetRowLabel(label, lastCol - 1, row); }
  // AddTitle takes the row by address. It is given this method's own copy, so a change made to it
  // does not reach the caller, who keeps count of the rows.
  void AddTitle(int row, const QString& title) override { m_sheet.AddTitle(&row, title); }
  void SetMonthHeading(int col, int row, int monthIndex) override { m_sheet.SetMonthHeading(col, row, monthIndex); }
  void SetSummaryLine(int row, const QString& label, double value, bool percent) override {
    m_sheet.SetSummaryLine(label, row, value, percent);
  }

 private:
  TWorkbookSheet& m_sheet;
};

}  // namespace

// Writes the cash flow into a workbook window that is not shown until the build is over. Returns
// false after an error message, and true when the build succeeded or was cancelled.
bool TConsWizard::BuildCashflow() {
  const QStringList files = Files();
  m_progress->setRange(0, static_cast<int>(files.size()));
  m_progress->setValue(0);
  TWorkbookForm window(this);
  TWorkbookConsSheet sheet(window.Sheet());
  TConsResult result;
  try {
    result = BuildConsolidatedCashflow(
        files, Options(), sheet, [this](const QString& path) { return NextFile(path); },
        [this](const QString& name) { FileDone(name); });
  } catch (const std::exception& e) {
    // The text goes into the field a failed build uses as well, so the one message below serves
    // both.
    result.error = QString::fromLocal8Bit(e.what());
  }
  // A build that was cancelled is not ok either, but the user asked for it, so it must not bring
  // up an error message.
  if (!result.ok && !result.cancelled) {
    Prompt().Message(MsgKind::Error, QString(), result.error);
    return false;
  }
  // After a cancel the window is dropped unseen together with what was written so far. Otherwise
  // it is told of the new contents before it opens. The window is a local variable, so it is gone
  // once this method returns, and the wizard closes after that.
  if (!m_cancelled) {
    window.SheetChanged();
    Prompt().Exec(window);
  }
  return true;
}
