/*
 * Shows the pages of a prepared report in a scroll area, one at a time, and sends the same pages
 * to a printer or an export file. Page changes go through ShowPage, which limits the page number,
 * hands it to the page view and rewrites the status line. The view, the printer and the exporters
 * read one TReport held by reference, so it must outlive the window, and ShowPage must follow a
 * new Prepare for the page to be measured and drawn again. The scroll area holds the focus, so an
 * event filter brings the page keys back to the window.
 */
#include "PreviewFrm.h"

#include <QAction>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "DesignerFrm.h"
#include "Prompter.h"
#include "Report.h"
#include "ReportWriters.h"
#include "StartupDat.h"

// One page drawn to the width it is given. The scroll area holding it sizes it
// to the width of its viewport (the window's width) whenever that changes;
// its height follows from the paper's shape, so a page taller than the
// window scrolls. The scroll area also settles the width when the vertical
// scroll bar comes or goes with it.
class TPageView final : public QWidget {
 public:
  TPageView(const TReport& report, QWidget* parent) : QWidget(parent), m_report(report) {
    setBackgroundRole(QPalette::Dark);
    setAutoFillBackground(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A resizable scroll area looks at this flag of the size policy before it asks for
    // heightForWidth; without it the page would not get the height its width calls for.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumWidth(kMinPaper + 2 * kGap);  // narrower windows scroll sideways
  }
  void SetPage(int page) {
    m_page = page;
    updateGeometry();  // a report prepared again may have another paper size
    update();
  }
  bool hasHeightForWidth() const override { return true; }
  // The gap is taken off both sides, the paper's shape applied and the gap added back above and
  // below. For A4 upright (210 x 297 mm) at a width of 900: the paper is 876 wide and 1238 high,
  // so the result is 1262.
  int heightForWidth(int width) const override {
    const QSizeF mm = m_report.Prepared().pageSize;
    const int paper = std::max(kMinPaper, width - 2 * kGap);
    // Without a page width there is no shape to follow and the division below would fail, so a
    // square stands in.
    if (mm.width() <= 0) return paper + 2 * kGap;
    return static_cast<int>(paper * mm.height() / mm.width()) + 2 * kGap;
  }
  QSize sizeHint() const override {
    const int width = 800 + 2 * kGap;
    return QSize(width, heightForWidth(width));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const TPreparedReport& r = m_report.Prepared();
    // Pixels per millimetre: 876 / 210 is about 4.17 for A4 at a width of 900. It uses the same
    // gap as heightForWidth, so the two must change together.
    const double k = (width() - 2.0 * kGap) / r.pageSize.width();
    const QRectF page(kGap, kGap, r.pageSize.width() * k, r.pageSize.height() * k);
    // The shadow goes first; the white paper then covers all of it but a 3 pixel edge at the right
    // and bottom.
    p.fillRect(page.translated(3, 3), Qt::black);
    p.fillRect(page, Qt::white);
    // PaintReportPage draws from the origin, so the origin moves to the paper's corner.
    p.translate(page.topLeft());
    PaintReportPage(p, r, m_page, k);
  }

 private:
  static constexpr int kGap = 12;        // in pixels, around the paper
  static constexpr int kMinPaper = 200;  // in pixels
  // Not owned. Its prepared pages are read afresh for each paint and measurement, so nothing kept
  // here goes stale when the report is prepared again.
  const TReport& m_report;
  int m_page = 0;
};

namespace {

// The desktop theme's printer, else a small one drawn here (the style has no
// standard printer icon).
QIcon PrinterIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 1.5));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(9, 3, 14, 10));  // paper going in
  p.setBrush(QColor(150, 150, 150));
  p.drawRoundedRect(QRectF(3, 12, 26, 12), 2, 2);  // the body
  p.setBrush(Qt::white);
  p.drawRect(QRectF(8, 19, 16, 10));  // the printed sheet
  p.drawLine(QPointF(11, 23), QPointF(21, 23));
  p.drawLine(QPointF(11, 26), QPointF(19, 26));
  // The painter must let go of the pixmap before the icon takes a copy of it.
  p.end();
  return QIcon::fromTheme(QStringLiteral("document-print"), QIcon(pm));
}

}  // namespace

TPreviewForm::TPreviewForm(TReport& report, QWidget* parent) : QDialog(parent), m_report(report) {
  setObjectName(QStringLiteral("PreviewForm"));
  setWindowTitle(QStringLiteral("Preview"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  QStyle* s = style();
  // The actions come before the menu and the toolbar, which look them up by name; Action answers
  // null for a name not yet added.
  AddAction("FileDesign", QStringLiteral("&Design"), &TPreviewForm::FileDesignExecute)
      ->setToolTip("Design");
  AddAction("FilePrint", QStringLiteral("Print"), &TPreviewForm::FilePrintExecute)
      ->setToolTip("Print");
  AddAction("FileSavePDF", QStringLiteral("Save Adobe PDF..."), &TPreviewForm::FileSavePDFExecute);
  AddAction("FileSaveHTML", QStringLiteral("Save HTML..."), &TPreviewForm::FileSaveHTMLExecute);
  AddAction("FileSaveRTF", QStringLiteral("Save RTF..."), &TPreviewForm::FileSaveRTFExecute);
  AddAction("FileSaveExcel", QStringLiteral("Save Excel..."), &TPreviewForm::FileSaveExcelExecute);
  QAction* close = AddAction("FileClose", QStringLiteral("&Close"), nullptr);
  close->setToolTip("Close");
  // Close ends the dialog as accepted, while Escape goes through close(), which a QDialog ends as
  // rejected.
  connect(close, &QAction::triggered, this, &QDialog::accept);
  Action("FileDesign")->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
  Action("FilePrint")->setIcon(PrinterIcon());
  close->setIcon(s->standardIcon(QStyle::SP_DialogCloseButton));

  auto* bar = new QMenuBar(this);
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->addAction(Action("FileDesign"));
  file->addAction(Action("FilePrint"));
  file->addSeparator();
  for (const char* n : {"FileSavePDF", "FileSaveHTML", "FileSaveRTF", "FileSaveExcel"})
    file->addAction(Action(n));
  file->addSeparator();
  file->addAction(close);
  auto* tools = new QToolBar(this);
  tools->setMovable(false);
  tools->addAction(Action("FileDesign"));
  tools->addAction(Action("FilePrint"));
  tools->addAction(close);

  m_view = new TPageView(report, this);
  m_scroll = new QScrollArea(this);
  m_scroll->setWidgetResizable(true);  // the page follows the window's width
  // The scroll area takes ownership of the view here; m_view stays a plain pointer for ShowPage.
  m_scroll->setWidget(m_view);
  m_scroll->setBackgroundRole(QPalette::Dark);
  // The page scrolls by the arrow keys (the scroll area's own); the page
  // keys stay the window's (eventFilter).
  m_scroll->setFocusPolicy(Qt::StrongFocus);
  m_scroll->installEventFilter(this);
  m_status = new QLabel(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(bar);
  layout->addWidget(tools);
  layout->addWidget(m_scroll, 1);
  layout->addWidget(m_status);
  resize(900, 1000);
  setWindowState(Qt::WindowMaximized);
  // Needs the view, the scroll area and the status label, so it comes after all three are made.
  ShowPage(0);
  m_scroll->setFocus();
}

// The dialog owns the action as its parent, and the map only finds it by name. A null slot leaves
// the connecting to the caller, as for FileClose, which ends in a QDialog slot of another type.
QAction* TPreviewForm::AddAction(const char* name, const QString& caption,
                                 void (TPreviewForm::*slot)()) {
  auto* a = new QAction(caption, this);
  a->setObjectName(QLatin1String(name));
  if (slot) connect(a, &QAction::triggered, this, slot);
  m_actions.insert(QLatin1String(name), a);
  return a;
}

const TPreparedReport& TPreviewForm::Prepared() const { return m_report.Prepared(); }

int TPreviewForm::PageCount() const { return static_cast<int>(m_report.Prepared().pages.size()); }

// Callers may pass any number, such as m_page + 1 on the last page, and rely on the limit here.
// With 12 pages, 12 becomes 11 and the status reads "Page 12 of 12"; with none, the page is 0 and
// the status "Page 0 of 0".
void TPreviewForm::ShowPage(int page) {
  // The inner max keeps the upper bound from being -1 for an empty report, as std::clamp needs
  // bounds in order.
  const int shown = std::clamp(page, 0, std::max(0, PageCount() - 1));
  if (shown != m_page) m_scroll->verticalScrollBar()->setValue(0);  // a new page starts at its top
  m_page = shown;
  m_view->SetPage(m_page);
  QString status =
      QStringLiteral("  Page %1 of %2").arg(PageCount() ? m_page + 1 : 0).arg(PageCount());
  // Figures too wide for their box print as "#"s: the status says where.
  const std::vector<int>& lines = m_report.Prepared().figuresNotFitting;
  if (!lines.empty()) {
    QStringList numbers;
    for (int line : lines) numbers << QString::number(line);
    const QString file = QFileInfo(m_report.FileName()).fileName();
    status += QStringLiteral("    Figures wider than their box are shown as ###: %1%2 %3")
                  .arg(file.isEmpty() ? QString() : file + QStringLiteral(", "),
                       lines.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
                       numbers.join(QStringLiteral(", ")));
  }
  m_status->setText(status);
}

// The scroll area would use these four keys for its own scrolling, so they are handled here and
// reported as consumed. Arrow keys pass on and scroll the page.
bool TPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_scroll && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Home:
      case Qt::Key_End:
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TPreviewForm::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      close();
      return;
    case Qt::Key_PageUp:
      ShowPage(m_page - 1);
      return;
    case Qt::Key_PageDown:
      ShowPage(m_page + 1);
      return;
    case Qt::Key_Home:
      ShowPage(0);
      return;
    case Qt::Key_End:
      // With no pages this passes -1, which ShowPage turns into 0.
      ShowPage(PageCount() - 1);
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void TPreviewForm::FileDesignExecute() {
  // Each save shows in the preview at once, behind the designer.
  bool prepared = true;
  // The callback holds a local by reference, so it is valid only while RunReportDesigner runs.
  // Each save overwrites the flag: a good save after a failed one keeps the window open.
  RunReportDesigner(m_report, this, Sources, [this, &prepared] {
    if (!Reprepare) return;
    prepared = Reprepare();
    // Same page as before, within the new count: from the eighth page of a report now five pages
    // long, the fifth is shown.
    if (prepared) ShowPage(m_page);
  });
  TakeBackFocus();
  // The last save could not be prepared (Reprepare has said why): there are
  // no pages to show.
  if (!prepared) reject();
}

void TPreviewForm::FilePrintExecute() {
  if (QPrinterInfo::availablePrinters().isEmpty()) return;
  QPrinter printer(QPrinter::HighResolution);
  // Puts the origin at the paper's corner instead of the printable area's, as the pages are laid
  // out over the whole sheet.
  printer.setFullPage(true);
  const QSizeF size = m_report.Prepared().pageSize;
  // QPageSize describes the upright sheet and the orientation turns it, so a page of 297 x 210 mm
  // is passed as 210 x 297 with Landscape.
  const bool landscape = size.width() > size.height();
  printer.setPageLayout(
      QPageLayout(QPageSize(landscape ? size.transposed() : size, QPageSize::Millimeter),
                  landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
  printer.setDocName(m_report.Prepared().title);
  printer.setFromTo(1, std::max(1, PageCount()));
  QPrintDialog dialog(&printer, this);
  dialog.setMinMax(1, std::max(1, PageCount()));
  const int answer = Prompt().Exec(dialog);
  // Comes before the answer is looked at, so a cancelled dialog gives the focus back too.
  TakeBackFocus();
  if (answer != QDialog::Accepted) return;
  // The dialog counts pages from 1 and PaintReportPages from 0: a range of 5 to 7 becomes 4 to 6.
  // Other choices than a range or the current page print everything.
  int first = 0, last = PageCount() - 1;
  if (printer.printRange() == QPrinter::PageRange) {
    first = printer.fromPage() - 1;
    last = printer.toPage() - 1;
  } else if (printer.printRange() == QPrinter::CurrentPage) {
    first = last = m_page;
  }
  PaintReportPages(printer, m_report.Prepared(), first, last);
}

void TPreviewForm::Export(Format format) {
  struct Kind {
    const char* ext;
    const char* filter;
  };
  // Indexed by the value of Format, so the rows must keep the order of that enum.
  static const Kind kKinds[] = {{"pdf", "Adobe PDF Files (*.pdf)|*.pdf"},
                                {"htm", "HTML Files (*.htm)|*.htm"},
                                {"rtf", "RTF Files (*.rtf)|*.rtf"},
                                {"xlsx", "Excel Files (*.xlsx)|*.xlsx"}};
  const Kind& k = kKinds[static_cast<int>(format)];
  const QString folder = StartupData ? StartupData->Settings->FilesFolder : QString();
  const QString name =
      Prompt().SaveFileName(QStringLiteral("Save As"), folder, QString(),
                            QLatin1String(k.filter), QLatin1String(k.ext));
  TakeBackFocus();
  // An empty name means the dialog was cancelled: nothing is written and no message shown.
  if (name.isEmpty()) return;
  const TPreparedReport& r = m_report.Prepared();
  QString error;
  bool ok = false;
  switch (format) {
    case Format::Pdf:
      ok = ExportPdf(r, name, TPdfInfo{r.title}, &error);
      break;
    case Format::Html:
      ok = ExportHtml(r, name, &error);
      break;
    case Format::Rtf:
      ok = ExportRtf(r, name, &error);
      break;
    case Format::Excel:
      ok = ExportXlsx(r, name, &error);
      break;
  }
  if (!ok) Prompt().Message(MsgKind::Error, QStringLiteral("Save As"), error);
}

void TPreviewForm::TakeBackFocus() {
  // The file dialog may hand the focus to another window when it closes
  // (the desktop's own dialogs do); the preview must still answer its keys.
  if (!isVisible()) return;
  raise();
  activateWindow();
  // The arrow keys and the event filter work only while the scroll area has the focus, so
  // activating the window is not enough.
  m_scroll->setFocus(Qt::OtherFocusReason);
}

void TPreviewForm::FileSavePDFExecute() { Export(Format::Pdf); }
void TPreviewForm::FileSaveHTMLExecute() { Export(Format::Html); }
void TPreviewForm::FileSaveRTFExecute() { Export(Format::Rtf); }
void TPreviewForm::FileSaveExcelExecute() { Export(Format::Excel); }
