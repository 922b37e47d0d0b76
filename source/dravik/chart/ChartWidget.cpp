/*
 * Paints the widget by rendering its own chart model afresh.
 */
#include "ChartWidget.h"

#include <QPainter>

#include "ChartRenderer.h"

namespace kchart {

TChartWidget::TChartWidget(QWidget* parent) : QWidget(parent) {
  setMinimumSize(200, 150);
  // Render fills the whole rectangle, so Qt need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TChartWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Render(p, QRectF(rect()), m_chart);
}

}  // namespace kchart
