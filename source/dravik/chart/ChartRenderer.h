// Drawing a kchart::TChart with QPainter, and saving it as PNG or PDF.

#ifndef DRAVIK_CHART_CHARTRENDERER_H
#define DRAVIK_CHART_CHARTRENDERER_H

#include <QRectF>
#include <QSize>
#include <QString>

#include "Chart.h"

class QImage;
class QPainter;

namespace kchart {

// Draws `chart` into `area` of `painter` (white background, title, legend,
// axes with titles, series, marks; in its middle, why it draws nothing when
// it has no point). Leaves the painter's state as it was.
void Render(QPainter& painter, const QRectF& area, const TChart& chart);

// The chart drawn on a white image of `size` pixels.
QImage RenderImage(const TChart& chart, const QSize& size);

// Saves the chart as a PNG image or as a one-page A4 landscape PDF through
// the program's safe save (the old file stays whole when saving fails).
// False when the file could not be written.
bool SavePng(const TChart& chart, const QSize& size, const QString& path);
bool SavePdf(const TChart& chart, const QString& path);

}  // namespace kchart

#endif  // DRAVIK_CHART_CHARTRENDERER_H
