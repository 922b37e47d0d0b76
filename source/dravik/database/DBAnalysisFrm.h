// TDBAnalysisForm ("Analysis"): reports over the active revision of every
// property of the database.
//
//   Summary      a pie chart of a total per group value (the chart query;
//                never filtered, blank group values left out)
//   Report       the query builder ("Filter:"), "Recalculate Valuations",
//                the report's group and the start button with its progress
//   Properties   a read-only grid over the report query
//   Filter Text  the current filter as readable text (what is typed there
//                is not used)
//
// The filter joins the report query's WHERE with its values as parameters.
// While the builder holds a typed number that does not read, the report
// keeps the last good filter; a run takes the builder's condition as it
// stands and is refused, with a warning naming the value and its box given
// the focus, while a number or date row holds a value that does not read or
// none at all (TQueryBuilderPanel::RunFilter). A filter the query refuses
// leaves the last good one in place.
// A run (the start button) fills the consolidation rows from the filtered,
// ordered report query, one row at a time, and prints them through the
// report runner given ("consport.frf" without a group, "consgroup.frf"
// with one). While it runs the start button reads "Cancel" and the rest of
// the window is locked; a click on it or closing the window asks "Are you
// sure you want to cancel?", and Yes stops before the next row without a
// report (a close then goes ahead). With "Recalculate Valuations" each
// row's stored valuation file passes through a private temporary file of
// the temporary folder, deleted after the row whatever happens.
//
// The window's actions (its groups, filter and start button, and showing
// the chart's tab) run as every window's database actions (Act): a lost
// connection made again first, the queries read again, and the database's
// answers told in the program's words; other failures are raised to the
// program's general handler. The window is idle again after one, so Close
// and Escape work.
//
// A run reads the report query again at its start, as one statement, so
// it covers the filtered properties and their active revisions as they are
// then; recalculating, each revision's stored file is read as the query
// listed it (DBRunReads.h), a property deleted or changed since being named
// so and left out of the report. A database failure during the run (a lost
// connection) stops it with how far it came, and prints nothing.
// UI thread only.

#ifndef DRAVIK_DATABASE_DBANALYSISFRM_H
#define DRAVIK_DATABASE_DBANALYSISFRM_H

#include "DBMainDat.h"  // the engine's headers before Qt's

#include <QDialog>
#include <functional>
#include <memory>

#include "DBRunReads.h"
#include "QueryRender.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class TConsData;
class TDatasetModel;
class TQueryBuilderPanel;
namespace kchart {
class TChartWidget;
}

class TDBAnalysisForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBAnalysisForm)

 public:
  // Prints the consolidation rows with a template of "reports/".
  using ReportRunner = std::function<void(const TConsData&, const QString& templateFile)>;

  // `data` (connected, its tables open) and `cons` outlive the form;
  // `tempFolder` is the program's private temporary folder.
  TDBAnalysisForm(TMainData& data, TConsData& cons, QString tempFolder, QWidget* parent = nullptr);
  ~TDBAnalysisForm() override;

  void SetReportRunner(ReportRunner runner) { m_report = std::move(runner); }
  // Test seam: called with each row's index before the run takes it.
  void SetRowHook(std::function<void(int)> hook) { m_rowHook = std::move(hook); }

  // The panel's condition as SQL, line breaks made blanks; "" while it
  // does not render (a value that does not read).
  QString FilterText() const;
  // Joins the filter into the report query and shows it as text; while the
  // panel's condition does not render, the last good filter stays.
  void ApplyFilter();
  void RebuildReportQuery();
  void RebuildChartQuery();
  // Runs an action of the window that reaches the database as every window
  // runs one (TMainData::RunAction): a lost connection made again first,
  // and the queries, which that closes, read again; its end told in the
  // program's words. Nothing while a run goes on.
  void Act(const std::function<void()>& action);
  void RunAnalysis();
  void cmdStartClick();
  bool Running() const { return m_running; }

  QTabWidget* Tabs() const { return m_tabs; }
  QComboBox* ChartGroupField() const { return m_chartGroup; }
  QComboBox* ChartTotalField() const { return m_chartTotal; }
  QComboBox* ReportGroupField() const { return m_reportGroup; }
  QCheckBox* Recalculate() const { return m_recalculate; }
  QPushButton* StartButton() const { return m_start; }
  QPushButton* CloseButton() const { return m_close; }
  QProgressBar* Progress() const { return m_progress; }
  TQueryBuilderPanel* QueryPanel() const { return m_panel; }
  QPlainTextEdit* FilterMemo() const { return m_filterMemo; }
  QTableView* Grid() const { return m_grid; }
  kchart::TChartWidget* Chart() const { return m_chart; }
  TzrQuery& ReportQuery() { return m_reportQuery; }
  TzrQuery& ChartQuery() { return m_chartQuery; }

 public slots:
  void reject() override;

 private:
  class LookupValues;
  QWidget* BuildSummaryPage();
  QWidget* BuildReportPage();
  QWidget* BuildPropertiesPage();
  QWidget* BuildFilterPage();
  // The rendered filter joined into the report query (which is read again)
  // and shown as text; a query that refuses it gets the last good one back
  // and the failure goes on.
  void SetFilter(const kquery::Rendering& rendered);
  // The report query rebuilt from its base text with the current group
  // and filter, its parameters bound, opened.
  void ReopenReportQuery();
  // The report query's current row into the consolidation rows. With a
  // reader (recalculating; made here by the first row) its stored
  // valuation file, read with its rows as the query listed them, passes
  // through a private temporary file (none when the blob row is missing):
  // a property deleted or changed since adds no row and is answered so.
  dbrun::TAtLoad AddRow(const QString& groupField, std::unique_ptr<dbrun::TRevisionReader>* reader);

  TMainData& m_data;
  TConsData& m_cons;
  const QString m_tempFolder;
  ReportRunner m_report;
  std::function<void(int)> m_rowHook;
  std::unique_ptr<LookupValues> m_lookups;
  QString m_reportBase;  // the base texts, kept at creation
  QString m_chartBase;
  kquery::RenderedFilter m_filter;  // joined into the report query
  bool m_running = false;
  bool m_closeWhenStopped = false;  // a close was asked for during the run

  TzrQuery m_reportQuery;
  TDataSource m_reportSource;
  TzrQuery m_chartQuery;
  std::unique_ptr<TDatasetModel> m_gridModel;

  QTabWidget* m_tabs;
  QComboBox* m_chartGroup;
  QComboBox* m_chartTotal;
  kchart::TChartWidget* m_chart;
  TQueryBuilderPanel* m_panel;
  QCheckBox* m_recalculate;
  QComboBox* m_reportGroup;
  QPushButton* m_start;
  QProgressBar* m_progress;
  QTableView* m_grid;
  QPlainTextEdit* m_filterMemo;
  QPushButton* m_close;
};

#endif  // DRAVIK_DATABASE_DBANALYSISFRM_H
