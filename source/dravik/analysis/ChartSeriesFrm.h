// TChartSeriesForm: the "Chart Series" dialog: a series' type, the data set
// and fields that feed it, and its marks.

#ifndef DRAVIK_ANALYSIS_CHARTSERIESFRM_H
#define DRAVIK_ANALYSIS_CHARTSERIESFRM_H

#include <QDialog>

#include "Chart.h"

class IChartData;
class QCheckBox;
class QComboBox;
class QRadioButton;

class TChartSeriesForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TChartSeriesForm)

 public:
  // `chart` is the chart the series belongs to; `editing` the series being
  // edited (its index), or -1 for a new one. `data` may be null.
  TChartSeriesForm(const kchart::TChart& chart, int editing, const IChartData* data, QWidget* owner);

  void LoadFromSeries(const kchart::TSeries& series);
  // A new series of the checked type, with no data yet.
  kchart::TSeries CreateSeries() const;
  // Writes the dialog's settings into `series` and fills its points.
  void ApplyToSeries(kchart::TSeries& series) const;
  bool TypeChanged() const { return m_typeChanged; }
  kchart::SeriesKind Kind() const;

  QComboBox* DataBox() const { return m_data; }
  QComboBox* LabelsBox() const { return m_labels; }
  QComboBox* ValuesBox() const { return m_values; }
  QComboBox* MarksBox() const { return m_marks; }
  QCheckBox* VisibleBox() const { return m_visible; }
  QRadioButton* TypeButton(kchart::SeriesKind kind) const;

  // Refuses a values field that another series of the chart already uses
  // (series are named by their values field).
  void accept() override;

 private:
  void DataChange();

  const kchart::TChart& m_chart;
  int m_editing;
  const IChartData* m_source;
  bool m_typeChanged = false;
  QRadioButton* m_pie;
  QRadioButton* m_line;
  QRadioButton* m_bar;
  QComboBox* m_data;
  QComboBox* m_labels;
  QComboBox* m_values;
  QComboBox* m_marks;
  QCheckBox* m_visible;
};

// The names of the marks styles, in the order of kchart::MarksStyle.
QStringList MarksStyleNames();

#endif  // DRAVIK_ANALYSIS_CHARTSERIESFRM_H
