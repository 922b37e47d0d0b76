// TWorkbookForm: the cash-flow workbook window. It shows a TWorkbookSheet,
// saves it as an Excel workbook, prints it (A4 landscape, with page set-up
// and preview) and copies its used range to the clipboard as text.

#ifndef DRAVIK_ANALYSIS_WORKBOOKFRM_H
#define DRAVIK_ANALYSIS_WORKBOOKFRM_H

#include <QDialog>
#include <memory>

#include "WorkbookSheet.h"

class QAction;
class QPagedPaintDevice;
class QPrinter;
class QTableView;
class TKelvo;
class TWorkbookModel;

class TWorkbookForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TWorkbookForm)

 public:
  explicit TWorkbookForm(QWidget* owner);
  ~TWorkbookForm() override;

  // Builds the sheet from the valuation's last calculation.
  void BuildCashflow(TKelvo& valuation);
  // The sheet, for callers that fill it through its cell operations; call
  // SheetChanged() afterwards.
  TWorkbookSheet& Sheet() { return m_sheet; }
  void SheetChanged();

  bool FileSave();       // asks for a file; false when cancelled or not saved
  bool SaveTo(const QString& path);  // false (after the message) when not saved
  void FilePageSetup();
  void FilePreview();
  bool FilePrint();      // false when the print dialog was cancelled
  void CopyUsedRange();
  QPrinter& Printer() { return *m_printer; }
  QTableView* View() const { return m_view; }
  QAction* Action(const char* name) const;

  // Draws the sheet page by page onto `device` (A4 landscape pages).
  static void PrintSheet(const TWorkbookSheet& sheet, QPagedPaintDevice& device);

 private:
  TWorkbookSheet m_sheet;
  TWorkbookModel* m_model;
  QTableView* m_view;
  std::unique_ptr<QPrinter> m_printer;
  QString m_folder;  // where the save dialog starts
};

// Refreshes `model` and fits the columns of `view` (showing it) to the
// sheet's texts; cells take edits only while the sheet is writable.
void ShowSheet(TWorkbookModel& model, QTableView& view, const TWorkbookSheet& sheet);
// Saves the sheet as an Excel workbook under the busy cursor; false (after
// "Unable to save file ...") when it was not saved.
bool SaveSheetOrSay(const TWorkbookSheet& sheet, const QString& path);

// Calculates `valuation` and shows its cash-flow workbook modally; a
// calculation error shows the calculation-problem message instead.
void ShowCashflowWorkbook(TKelvo& valuation, QWidget* owner);

#endif  // DRAVIK_ANALYSIS_WORKBOOKFRM_H
