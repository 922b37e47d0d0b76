// Painters and writers of prepared reports: the same pages drawn on any
// QPainter (preview, printer, PDF), and written as HTML, RTF and a
// spreadsheet. Every file goes through the safe-save module: a failed
// export reports false with the reason and leaves an older file intact.

#ifndef KELVO_REPORT_REPORTWRITERS_H
#define KELVO_REPORT_REPORTWRITERS_H

#include <QString>

#include "ReportLayout.h"

class QPainter;
class QPagedPaintDevice;

// Draws page `index` with the page's top-left corner at the painter's origin,
// `pxPerMm` device pixels to the millimetre.
void PaintReportPage(QPainter& painter, const TPreparedReport& report, int index, double pxPerMm);

// Draws pages first..last (0-based, inclusive) on a paged device (printer or
// PDF writer) whose page layout was set by the caller.
void PaintReportPages(QPagedPaintDevice& device, const TPreparedReport& report, int first,
                      int last);

struct TPdfInfo {
  QString title;
  QString author = QStringLiteral("Kelvo Tessivar");
  QString creator = QStringLiteral("Kelvo Tessivar");
  QString subject;
};

bool ExportPdf(const TPreparedReport& report, const QString& path, const TPdfInfo& info,
               QString* error);
bool ExportHtml(const TPreparedReport& report, const QString& path, QString* error);
bool ExportRtf(const TPreparedReport& report, const QString& path, QString* error);
// An Office Open XML workbook, one sheet; rows and columns follow the
// items' positions; numbers stay numbers with their format.
bool ExportXlsx(const TPreparedReport& report, const QString& path, QString* error);

#endif  // KELVO_REPORT_REPORTWRITERS_H
