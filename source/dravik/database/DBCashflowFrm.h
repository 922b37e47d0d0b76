// TDBCashflowForm: the database cash-flow window ("Cashflow"). On the left
// the settings of a run ("Options" with the filter, "Purchase Price", "Exit
// Value"); on the right the worksheet the run fills and the properties the
// filter lets through. Calculate (F5) consolidates the active revisions of
// those properties (DBCashflowDat.h); the worksheet is saved as an Excel
// workbook, printed, previewed and copied as text.
//
// While a run goes on only Calculate (which then asks to cancel it) and
// Close (which cancels and closes once the run has stopped) act; a run that
// fails leaves the window idle. While the filter holds a typed number that
// does not read, the properties stay those of the last good filter;
// Calculate takes the filter's condition as it stands and is refused with a
// warning naming the value while a number or date row holds a value that
// does not read or none at all (TQueryBuilderPanel::RunFilter). The group,
// the filter and Calculate run as every window's database actions (Act): a
// lost connection made again first, the query read again.
//
// Each Calculate reads the query again at its start, as one statement, so
// it covers the filtered properties and their active revisions as they are
// then; each revision is loaded as the query listed it (DBRunReads.h), a
// property deleted or changed since being named so and left out. A
// database failure during the run (a lost connection) stops it, told with
// how far it came ("The cash flow stopped after 174 of 331 properties.")
// in the program's words; the sheet then keeps the properties done under a
// first row saying it is partial, without totals (RunDatabaseCashflow).
// UI thread only.

#ifndef DRAVIK_DATABASE_DBCASHFLOWFRM_H
#define DRAVIK_DATABASE_DBCASHFLOWFRM_H

#include <QDialog>
#include <functional>
#include <memory>

#include "DBCashflowDat.h"
#include "QueryRender.h"
#include "WorkbookSheet.h"
#include "ZandrelClient.h"

class QAction;
class QCheckBox;
class QComboBox;
class QProgressBar;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class TDatasetModel;
class TDateEdit;
class TMainData;
class TNumberEdit;
class TQueryBuilderPanel;
class TWorkbookModel;

class TDBCashflowForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBCashflowForm)

 public:
  // `data` (connected, tables open) must outlive the form.
  TDBCashflowForm(TMainData& data, QWidget* owner);
  ~TDBCashflowForm() override;

  // --- handlers ---
  void UpdateControls();
  void RebuildQuery();
  // Runs an action of the window that reaches the database as every window
  // runs one (TMainData::RunAction): a lost connection made again first,
  // and the query, which that closes, read again; its end told in the
  // program's words. During a run, the action alone (Calculate's cancel).
  void Act(const std::function<void()>& action);
  void ToolsCalculateExecute();
  bool FileSaveExecute();  // false when cancelled or not saved
  void FilePageSetupExecute();
  void FilePreviewExecute();
  bool FilePrintExecute();  // false when the print dialog was cancelled
  void EditCopyExecute();

  // The settings the controls give now.
  TCashflowSettings Settings();
  const TWorkbookSheet& Sheet() const { return m_sheet; }
  const TCashflowOutcome& LastOutcome() const { return m_outcome; }
  bool Running() const { return m_running; }
  QAction* Action(const char* name) const;
  TzrQuery& RevisionQuery() { return m_query; }
  QPrinter& Printer() { return *m_printer; }

  // Test hook: runs before each row of a run, after pending events.
  std::function<void()> beforeRow;

 protected:
  void reject() override;  // Close: while running, cancel first

 private:
  class Revisions;
  QWidget* BuildOptionsTab();
  QWidget* BuildPurchaseTab();
  QWidget* BuildExitTab();
  void BuildMenus();
  void Calculate();
  // Why the revision query holds no row: which filter leaves every property
  // out (dbanalysis::EmptyReportReason).
  QString NoPropertyReason();
  void SetRunning(bool running);
  void FilterChanged();
  // `filter` applied to the query, which is read again, unless it holds it
  // already; a query that refuses it gets the last good one back and the
  // failure goes on.
  void SetFilter(kquery::RenderedFilter filter);

  TMainData& m_data;
  TWorkbookSheet m_sheet;
  TCashflowOutcome m_outcome;
  TzrQuery m_query;  // the filtered revision query
  TDataSource m_querySource;
  std::string m_baseText;  // the query's text before any rebuild
  kquery::RenderedFilter m_filter;  // applied on every rebuild
  std::unique_ptr<QPrinter> m_printer;
  QString m_folder;  // where the save dialog starts

  bool m_running = false;
  bool m_cancel = false;
  bool m_closeAfterRun = false;

  // Options
  QCheckBox* m_override;
  TNumberEdit* m_growthRate;
  TDateEdit* m_startDate;
  QSpinBox* m_term;
  QSpinBox* m_months;
  QSpinBox* m_interval;
  QComboBox* m_quarterDays;
  TNumberEdit* m_discountRate;
  QComboBox* m_groupField;
  TQueryBuilderPanel* m_panel;
  std::unique_ptr<kquery::ILookupValues> m_lookups;
  // Purchase Price
  QRadioButton* m_purchaseValuation;
  QCheckBox* m_revalue;
  QComboBox* m_purchaseFigure;
  QRadioButton* m_purchaseValue;
  TNumberEdit* m_purchaseAmount;
  QRadioButton* m_purchaseIRR;
  TNumberEdit* m_irr;
  // Exit Value
  QRadioButton* m_exitValuation;
  QComboBox* m_exitFigure;
  QRadioButton* m_exitValue;
  TNumberEdit* m_exitAmount;
  QRadioButton* m_initialYieldButton;
  TNumberEdit* m_initialYield;
  QRadioButton* m_equivalentYieldButton;
  TNumberEdit* m_equivalentYield;

  QTabWidget* m_optionPages;
  QTabWidget* m_sheetPages;
  QTableView* m_sheetView;
  TWorkbookModel* m_sheetModel;
  QPushButton* m_focusSink;  // hidden behind the worksheet: takes the focus to commit an edit
  QTableView* m_propertiesView;
  TDatasetModel* m_propertiesModel;
  QProgressBar* m_progress;
};

// The main window's Cashflow action: "No database is connected." (also
// for no connection module) or "Database does not exist." when so, else
// the window, maximised and modal.
void ShowDatabaseCashflow(TMainData* data, QWidget* owner);

#endif  // DRAVIK_DATABASE_DBCASHFLOWFRM_H
