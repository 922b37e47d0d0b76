/*
 * Configures the caller's printer and runs its page set-up, preview and print dialogs through the
 * prompter; the pages themselves are drawn by the function the caller passes in.
 */
#include "PrintActions.h"

#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "Prompter.h"

void SetA4Landscape(QPrinter& printer, const QMarginsF& marginsMm) {
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Landscape);
  printer.setPageMargins(marginsMm, QPageLayout::Millimeter);
}

void RunPageSetup(QPrinter& printer, QWidget* parent) {
  QPageSetupDialog dialog(&printer, parent);
  Prompt().Exec(dialog);
}

void RunPrintPreview(QPrinter& printer, QWidget* parent, const DrawPages& draw) {
  QPrintPreviewDialog preview(&printer, parent);
  preview.setWindowState(Qt::WindowMaximized);
  // Qt emits this whenever the preview needs its pages again, for instance after a change of
  // orientation, so draw must be repeatable.
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&](QPrinter* p) { draw(*p); });
  Prompt().Exec(preview);
}

bool RunPrint(QPrinter& printer, QWidget* parent, const DrawPages& draw) {
  QPrintDialog dialog(&printer, parent);
  if (Prompt().Exec(dialog) != QDialog::Accepted) return false;
  draw(printer);
  return true;
}
