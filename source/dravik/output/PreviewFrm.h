// TPreviewForm: the window that shows a prepared report page by page, prints
// it, exports it (PDF, HTML, RTF, spreadsheet) and opens the designer on it.
// It works on the report it is given (the main window's); it owns nothing.
// The page is drawn across the window's width, from the first showing on and
// after every resize.
// Keys: Escape closes, Page Up / Page Down the previous / next page, Home /
// End the first / last page, the arrow keys scroll the page shown.

#ifndef DRAVIK_PREVIEWFRM_H
#define DRAVIK_PREVIEWFRM_H

#include <QDialog>
#include <QMap>

class QAction;
class QLabel;
class QScrollArea;
class TReport;
struct TPreparedReport;
class TReportSources;
class TPageView;

class TPreviewForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TPreviewForm)

 public:
  explicit TPreviewForm(TReport& report, QWidget* parent = nullptr);

  int CurrentPage() const { return m_page; }  // 0-based
  QScrollArea* ScrollArea() const { return m_scroll; }
  // The line under the page: the page shown and, when figures did not fit
  // their boxes, the layout's lines that hold them.
  const QLabel* Status() const { return m_status; }
  const TPreparedReport& Prepared() const;  // the pages shown
  int PageCount() const;
  void ShowPage(int page);
  QAction* Action(const QString& name) const { return m_actions.value(name); }

  void FileDesignExecute();
  void FilePrintExecute();
  void FileSavePDFExecute();
  void FileSaveHTMLExecute();
  void FileSaveRTFExecute();
  void FileSaveExcelExecute();

  // Prepares the report again after the designer saved its template; set by
  // the main window, which knows the data sources. False when the report
  // could not be prepared (Reprepare has said why): it has no pages then,
  // and the window closes once the designer has.
  std::function<bool()> Reprepare;
  // The data the report runs over (not owned), against which the designer
  // checks a layout before it saves it; none: only as the layout is read.
  const TReportSources* Sources = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  enum class Format { Pdf, Html, Rtf, Excel };
  void Export(Format format);
  void TakeBackFocus();  // after a file or print dialog
  QAction* AddAction(const char* name, const QString& caption, void (TPreviewForm::*slot)());

  TReport& m_report;
  TPageView* m_view;
  QScrollArea* m_scroll;
  QLabel* m_status;
  QMap<QString, QAction*> m_actions;
  int m_page = 0;
};

#endif  // DRAVIK_PREVIEWFRM_H
