// TChartSetupForm: the "Chart Setup" dialog: the chart's title and its
// series (add, edit, delete, clear). Series changes act on the chart at once;
// the title is taken by the caller on OK.

#ifndef DRAVIK_ANALYSIS_CHARTSETUPFRM_H
#define DRAVIK_ANALYSIS_CHARTSETUPFRM_H

#include <QDialog>

#include "Chart.h"

class IChartData;
class QLineEdit;
class QListWidget;

class TChartSetupForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TChartSetupForm)

 public:
  // `chart` is edited in place; `data` (may be null) feeds the series.
  TChartSetupForm(kchart::TChart& chart, const IChartData* data, QWidget* owner);

  void LoadFromChart();
  // Every series removed, the title emptied.
  void ClearChart();
  QString Title() const;
  QLineEdit* TitleEdit() const { return m_title; }
  QListWidget* SeriesList() const { return m_list; }

  void AddClick();
  void EditClick();
  void DeleteClick();
  void ClearClick();

 private:
  kchart::TChart& m_chart;
  const IChartData* m_data;
  QLineEdit* m_title;
  QListWidget* m_list;  // row i shows series i of the chart
};

#endif  // DRAVIK_ANALYSIS_CHARTSETUPFRM_H
