// The page set-up, preview and print actions of the analysis windows, over
// one printer and a function that draws the pages. Dialogs run through the
// prompter.

#ifndef DRAVIK_ANALYSIS_PRINTACTIONS_H
#define DRAVIK_ANALYSIS_PRINTACTIONS_H

#include <functional>

class QPrinter;
class QWidget;

using DrawPages = std::function<void(QPrinter&)>;

void RunPageSetup(QPrinter& printer, QWidget* parent);
void RunPrintPreview(QPrinter& printer, QWidget* parent, const DrawPages& draw);
// False when the print dialog was cancelled.
bool RunPrint(QPrinter& printer, QWidget* parent, const DrawPages& draw);

#endif  // DRAVIK_ANALYSIS_PRINTACTIONS_H
