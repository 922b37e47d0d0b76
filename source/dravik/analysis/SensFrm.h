// TSensForm: the sensitivity analysis window of one valuation. The user
// chooses the ERV and yield steps and which capitalisation types' yields are
// shifted; Report calculates the valuation, runs the 5 x 5 table and shows
// it (and hands it to the report runner when one is installed).

#ifndef DRAVIK_ANALYSIS_SENSFRM_H
#define DRAVIK_ANALYSIS_SENSFRM_H

#include <QDialog>
#include <functional>

#include "SensData.h"

class QProgressBar;
class QPushButton;
class QTableView;
class TKelvo;
class TNumberEdit;
class TSensCaptypeModel;
class TSensTableModel;

// Runs the report "sens.frf" over a finished table. Installed by the report
// module; while none is installed the table shows in the window only.
using TSensReportRunner = std::function<void(const TSensData&)>;
void SetSensitivityReportRunner(TSensReportRunner runner);

class TSensForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TSensForm)

 public:
  TSensForm(TKelvo* valuation, QWidget* owner);  // valuation not owned
  ~TSensForm() override;

  TSensData& Data() { return m_data; }
  TNumberEdit* ErvStep() const { return m_erv; }
  TNumberEdit* YieldStep() const { return m_yield; }
  TSensCaptypeModel* CaptypeModel() const { return m_captypeModel; }
  TSensTableModel* TableModel() const { return m_tableModel; }
  QPushButton* ReportButton() const { return m_report; }
  bool Busy() const { return m_busy; }

  // Calculates the valuation and runs the table; true when the table was
  // made. A step box holding text that is not a number refuses the run
  // ("ERV: 'x' is not a valid number."). A calculation error shows the
  // calculation-problem message; the valuation's records are back as they
  // were in every case.
  bool ReportClick();

 protected:
  bool event(QEvent* e) override;

 private:
  void Activate();

  TKelvo* m_kelvo;
  TSensData m_data;
  bool m_busy = false;  // a run is in progress
  TSensCaptypeModel* m_captypeModel;
  TSensTableModel* m_tableModel;
  TNumberEdit* m_erv;
  TNumberEdit* m_yield;
  QProgressBar* m_progress;
  QPushButton* m_report;
  QTableView* m_tableView;
};

// Shows the sensitivity window of `valuation` modally.
void ShowSensitivityAnalysis(TKelvo& valuation, QWidget* owner);

#endif  // DRAVIK_ANALYSIS_SENSFRM_H
