// A widget that shows a kchart::TChart; call update() after changing it.

#ifndef DRAVIK_CHART_CHARTWIDGET_H
#define DRAVIK_CHART_CHARTWIDGET_H

#include <QWidget>

#include "Chart.h"

namespace kchart {

class TChartWidget final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TChartWidget)

 public:
  explicit TChartWidget(QWidget* parent = nullptr);
  TChart& Chart() { return m_chart; }
  const TChart& Chart() const { return m_chart; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TChart m_chart;
};

}  // namespace kchart

#endif  // DRAVIK_CHART_CHARTWIDGET_H
