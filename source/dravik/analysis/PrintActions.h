// The page set-up, preview and print actions of the analysis windows, over
// one printer and a function that draws the pages, and the making of those
// windows' menu and toolbar actions. Dialogs run through the prompter.

#ifndef DRAVIK_ANALYSIS_PRINTACTIONS_H
#define DRAVIK_ANALYSIS_PRINTACTIONS_H

#include <QAction>
#include <QMarginsF>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QWidget>
#include <functional>

class QPrinter;

using DrawPages = std::function<void(QPrinter&)>;

void RunPageSetup(QPrinter& printer, QWidget* parent);
void RunPrintPreview(QPrinter& printer, QWidget* parent, const DrawPages& draw);
// False when the print dialog was cancelled.
bool RunPrint(QPrinter& printer, QWidget* parent, const DrawPages& draw);

// A4 landscape with the margins given in millimetres.
void SetA4Landscape(QPrinter& printer, const QMarginsF& marginsMm);

// An action named `name` of `owner` in `menu`, and on `toolbar` when one is
// given, running `slot`; SP_CustomBase: no icon.
template <typename Slot>
QAction* AddWindowAction(QWidget* owner, QMenu* menu, QToolBar* toolbar, const char* name, const QString& caption,
                         QStyle::StandardPixmap icon, Slot slot) {
  auto* a = new QAction(caption, owner);
  a->setObjectName(QLatin1String(name));
  if (icon != QStyle::SP_CustomBase) a->setIcon(owner->style()->standardIcon(icon));
  QObject::connect(a, &QAction::triggered, owner, slot);
  menu->addAction(a);
  if (toolbar) toolbar->addAction(a);
  return a;
}

#endif  // DRAVIK_ANALYSIS_PRINTACTIONS_H
