// TConsWizard: the consolidation wizard. It takes a list of valuation files
// and builds either the portfolio summary (rows of TConsData, printed by the
// portfolio report) or the consolidated cash flow (shown in a "Cashflow"
// window). Five pages with hidden tabs:
//
//   0 kind          Portfolio -> 2          Cashflow -> 1
//   1 options       (cash flow only)        -> 2
//   2 files         Portfolio -> 4          Cashflow -> 3
//   3 prices        (cash flow only)        -> 4
//   4 finish        Finish runs the consolidation
//
// The file list, options and values persist between showings; the page, the
// flags, the progress bar and the file label are reset on each showing.
// While a run goes on the Cancel button asks and sets the cancelled flag,
// which takes effect before the next file. UI thread only.

#ifndef DRAVIK_CONSWIZ_H
#define DRAVIK_CONSWIZ_H

#include <QDialog>
#include <functional>

#include "ConsCashflow.h"

class QCheckBox;
class QComboBox;
class TDateEdit;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class TConsData;

class TConsWizard final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TConsWizard)

 public:
  // Prints the portfolio summary (the report of the rows in TConsData).
  using ReportRunner = std::function<void(const TConsData&)>;
  // The file search's current results.
  using SearchResults = std::function<QStringList()>;

  // `data` outlives the wizard. `openFolder`: where "Add..." starts.
  TConsWizard(TConsData& data, QString openFolder, QWidget* parent = nullptr);

  void SetReportRunner(ReportRunner runner) { m_report = std::move(runner); }
  void SetSearchResults(SearchResults results) { m_searchResults = std::move(results); }
  // Test seam: called with each file's path before the run takes it.
  void SetFileHook(std::function<void(const QString&)> hook) { m_fileHook = std::move(hook); }

  int Page() const;
  bool Running() const { return m_running; }
  QStringList Files() const;
  void SetFiles(const QStringList& files);

  // Event handlers (public so that tests drive them as the buttons do).
  void cmdNextClick();
  void cmdBackClick();
  void cmdCancelClick();
  void cmdAddClick();
  void cmdRemoveClick();
  void cmdClearClick();
  void cmdResultsClick();
  void btnFetchPurchaseClick();
  void btnFetchSaleClick();

  QRadioButton* PortfolioOption() const { return m_optPortfolio; }
  QRadioButton* CashflowOption() const { return m_optCashflow; }
  TDateEdit* StartDate() const { return m_startDate; }
  QSpinBox* Term() const { return m_term; }
  QSpinBox* Months() const { return m_months; }
  QSpinBox* Interval() const { return m_interval; }
  QComboBox* QuarterDays() const { return m_quarterDays; }
  QDoubleSpinBox* DiscountRate() const { return m_discountRate; }
  QCheckBox* Override() const { return m_override; }
  QDoubleSpinBox* GrowthRate() const { return m_growthRate; }
  QListWidget* FileList() const { return m_fileList; }
  QDoubleSpinBox* PurchasePrice() const { return m_purchasePrice; }
  QRadioButton* PurchaseOption() const { return m_optPurchase; }
  QRadioButton* GrossOption() const { return m_optGross; }
  QRadioButton* NetOption() const { return m_optNet; }
  QLabel* PurchaseMsg() const { return m_purchaseMsg; }
  QRadioButton* SalePriceOption() const { return m_optSalePrice; }
  QRadioButton* CapRateOption() const { return m_optCapRate; }
  QDoubleSpinBox* SalePrice() const { return m_salePrice; }
  QDoubleSpinBox* CapRate() const { return m_capRate; }
  QLabel* SaleMsg() const { return m_saleMsg; }
  QPushButton* BackButton() const { return m_back; }
  QPushButton* NextButton() const { return m_next; }
  QProgressBar* Progress() const { return m_progress; }

  // The cash-flow options as the pages hold them.
  TConsOptions Options() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  QWidget* BuildKindPage();
  QWidget* BuildOptionsPage();
  QWidget* BuildFilesPage();
  QWidget* BuildPricesPage();
  QWidget* BuildFinishPage();
  void ResetForShow();
  void GoTo(int page);
  void Finish();
  // False (after the message) when a valuation's DCF is refused.
  bool BuildPortfolio();
  bool BuildCashflow();
  void FetchValues(bool net);
  void FetchPrices(bool sale);
  // Runs a fetch's sum; a file cut short stops it: `msg` is cleared, the
  // user told, the cursor restored, and the result is true.
  bool FetchFailed(const std::function<void()>& fetch, QLabel* msg);
  void UpdateControls();
  void UpdateButtons();
  bool ConfirmCancel();
  bool NextFile(const QString& path);
  void FileDone(const QString& fileName);

  TConsData& m_data;
  QString m_openFolder;
  ReportRunner m_report;
  SearchResults m_searchResults;
  std::function<void(const QString&)> m_fileHook;
  bool m_running = false;
  bool m_cancelled = false;

  QStackedWidget* m_pages;
  QPushButton* m_back;
  QPushButton* m_next;
  QPushButton* m_cancel;
  QRadioButton* m_optPortfolio;
  QRadioButton* m_optCashflow;
  TDateEdit* m_startDate;
  QSpinBox* m_term;
  QSpinBox* m_months;
  QSpinBox* m_interval;
  QComboBox* m_quarterDays;
  QDoubleSpinBox* m_discountRate;
  QCheckBox* m_override;
  QDoubleSpinBox* m_growthRate;
  QListWidget* m_fileList;
  QDoubleSpinBox* m_purchasePrice;
  QRadioButton* m_optPurchase;
  QRadioButton* m_optGross;
  QRadioButton* m_optNet;
  QLabel* m_purchaseMsg;
  QRadioButton* m_optSalePrice;
  QRadioButton* m_optCapRate;
  QDoubleSpinBox* m_salePrice;
  QDoubleSpinBox* m_capRate;
  QLabel* m_saleMsg;
  QLabel* m_fileLabel;
  QProgressBar* m_progress;
  QLabel* m_animation;
};

#endif  // DRAVIK_CONSWIZ_H
