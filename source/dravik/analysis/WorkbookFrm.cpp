#include "WorkbookFrm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "CalcProblem.h"
#include "CashflowWorkbook.h"
#include "Kelvo.h"
#include "OutputSteps.h"
#include "PrintActions.h"
#include "Prompter.h"
#include "StartupDat.h"
#include "UserSettings.h"
#include "WorkbookModel.h"
#include "XlsxSheet.h"

namespace {

// Cells as the screen shows them, in pixels at 96 dots per inch.
constexpr int kRowHeight = 18;
constexpr int kPrintFontPixels = 11;  // the printout's font at 96 dots per inch
constexpr double kCellPadding = 2;    // pixels left and right of a cell's text

// Each column's width in pixels of `font`: the sheet's width, or wider where
// a cell's text needs it, so no figure is cut ("55555.5555555556", not
// "5555555555").
std::vector<double> FittedWidths(const TWorkbookSheet& sheet, const QFont& font, int columns) {
  QFont bold = font;
  bold.setBold(true);
  const QFontMetricsF normalMetrics(font), boldMetrics(bold);
  std::vector<double> widths(static_cast<size_t>(std::max(columns, 0)));
  for (int c = 0; c < columns; ++c) widths[static_cast<size_t>(c)] = sheet.ColumnWidth(c);
  // Figures repeat ("0", the same rent in every period): each text, and
  // each number in each format, is measured once.
  QHash<QString, double> texts[2];
  // Keyed by bold, format and value; 0 and -0 are one key, as they compare
  // equal.
  struct NumberKey {
    bool bold;
    int format;
    double number;
    bool operator==(const NumberKey& o) const { return bold == o.bold && format == o.format && number == o.number; }
  };
  struct NumberHash {
    size_t operator()(const NumberKey& k) const {
      const double v = k.number == 0 ? 0.0 : k.number;
      return std::hash<double>()(v) ^ (size_t(k.format) << 1 | size_t(k.bold)) * 0x9E3779B97F4A7C15ull;
    }
  };
  std::unordered_map<NumberKey, double, NumberHash> numbers;
  auto measure = [&](const TSheetCell& cell) {
    const QString text = cell.DisplayText();
    return std::ceil((cell.bold ? boldMetrics : normalMetrics).horizontalAdvance(text) + 2 * kCellPadding + 2);
  };
  sheet.ForEachCell([&](int c, int, const TSheetCell& cell) {
    if (c >= columns || cell.kind == TSheetCell::Kind::Empty) return;
    double width;
    if (cell.kind == TSheetCell::Kind::Number) {
      const NumberKey key{cell.bold, cell.format, cell.number};
      auto it = numbers.find(key);
      if (it == numbers.end()) it = numbers.emplace(key, measure(cell)).first;
      width = it->second;
    } else {
      auto it = texts[cell.bold].find(cell.text);
      if (it == texts[cell.bold].end()) it = texts[cell.bold].insert(cell.text, measure(cell));
      width = *it;
    }
    double& w = widths[static_cast<size_t>(c)];
    w = std::max(w, width);
  });
  return widths;
}

}  // namespace

TWorkbookForm::TWorkbookForm(QWidget* owner) : QDialog(owner), m_printer(std::make_unique<QPrinter>()) {
  setObjectName(QStringLiteral("WorkbookForm"));
  setWindowTitle(QStringLiteral("Cashflow"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);

  // Printed on A4 landscape; bottom and right margins 12.7 mm, top and left
  // the usual 10 mm.
  SetA4Landscape(*m_printer, QMarginsF(10, 10, 12.7, 12.7));
  m_printer->setDocName(QStringLiteral("New Report"));

  m_model = new TWorkbookModel(m_sheet, this);
  m_view = new QTableView(this);
  m_view->setObjectName(QStringLiteral("Book1"));
  m_view->setModel(m_model);
  m_view->verticalHeader()->setDefaultSectionSize(kRowHeight);

  auto* bar = new QMenuBar(this);
  auto* tools = new QToolBar(this);
  tools->setMovable(false);
  auto add = [&](QMenu* menu, const char* name, const QString& caption, const QString& hint, QStyle::StandardPixmap icon,
                 auto slot, bool onToolbar) {
    QAction* a = AddWindowAction(this, menu, onToolbar ? tools : nullptr, name, caption, icon, slot);
    if (!hint.isEmpty()) a->setToolTip(hint);
    return a;
  };
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  add(file, "FileSave", QStringLiteral("Save To Excel..."), QStringLiteral("Save To Excel"), QStyle::SP_DialogSaveButton,
      [this] { FileSave(); }, true);
  file->addSeparator();
  add(file, "FilePageSetup", QStringLiteral("Page Setup..."), QString(), QStyle::SP_CustomBase,
      [this] { FilePageSetup(); }, false);
  add(file, "FilePreview", QStringLiteral("Preview"), QStringLiteral("Preview"), QStyle::SP_FileDialogContentsView,
      [this] { FilePreview(); }, true);
  add(file, "FilePrint", QStringLiteral("Print"), QStringLiteral("Print"), QStyle::SP_ComputerIcon,
      [this] { FilePrint(); }, true);
  file->addSeparator();
  add(file, "FileClose", QStringLiteral("&Close"), QString(), QStyle::SP_CustomBase, [this] { reject(); }, false);
  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  add(edit, "EditCopy", QStringLiteral("Copy"), QStringLiteral("Copy"), QStyle::SP_FileDialogDetailedView,
      [this] { CopyUsedRange(); }, true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setMenuBar(bar);
  layout->addWidget(tools);
  layout->addWidget(m_view);
  resize(1000, 640);
  if (StartupData && StartupData->Settings) m_folder = StartupData->Settings->FilesFolder;
}

TWorkbookForm::~TWorkbookForm() = default;

QAction* TWorkbookForm::Action(const char* name) const { return findChild<QAction*>(QLatin1String(name)); }

void TWorkbookForm::BuildCashflow(TKelvo& valuation) {
  ::BuildCashflow(m_sheet, valuation);
  SheetChanged();
}

void TWorkbookForm::SheetChanged() { ShowSheet(*m_model, *m_view, m_sheet); }

void ShowSheet(TWorkbookModel& model, QTableView& view, const TWorkbookSheet& sheet) {
  model.Refresh();
  const int columns = model.columnCount();
  const std::vector<double> widths = FittedWidths(sheet, view.font(), columns);
  for (int c = 0; c < columns; ++c)
    view.setColumnWidth(c, static_cast<int>(std::ceil(widths[static_cast<size_t>(c)])) + 4);  // the grid line
  view.setEditTriggers(sheet.ReadOnly() ? QAbstractItemView::NoEditTriggers
                                        : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                              QAbstractItemView::AnyKeyPressed);
}

bool TWorkbookForm::FileSave() {
  const QString path = Prompt().SaveFileName(QStringLiteral("Save To Excel"), m_folder, QString(),
                                             QStringLiteral("Spreadsheets (*.xlsx)|*.xlsx"), QStringLiteral("xlsx"));
  if (path.isEmpty()) return false;
  m_folder = QFileInfo(path).absolutePath();
  return SaveTo(path);
}

bool TWorkbookForm::SaveTo(const QString& path) { return SaveSheetOrSay(m_sheet, path); }

bool SaveSheetOrSay(const TWorkbookSheet& sheet, const QString& path) {
  QApplication::setOverrideCursor(Qt::BusyCursor);
  const bool saved = SaveSheetAsXlsx(sheet, path);
  QApplication::restoreOverrideCursor();
  if (!saved) Prompt().Message(MsgKind::Error, QString(), "Unable to save file " + path);
  return saved;
}

void TWorkbookForm::FilePageSetup() { RunPageSetup(*m_printer, this); }

void TWorkbookForm::FilePreview() {
  RunPrintPreview(*m_printer, this, [this](QPrinter& printer) { PrintSheet(m_sheet, printer); });
}

bool TWorkbookForm::FilePrint() {
  return RunPrint(*m_printer, this, [this](QPrinter& printer) { PrintSheet(m_sheet, printer); });
}

void TWorkbookForm::CopyUsedRange() { QGuiApplication::clipboard()->setText(m_sheet.CopyText()); }

void TWorkbookForm::PrintSheet(const TWorkbookSheet& sheet, QPagedPaintDevice& device) {
  QPainter painter(&device);
  if (!painter.isActive()) return;
  const int cols = std::max(sheet.ColumnCount(), 1), rows = std::max(sheet.RowCount(), 1);
  // Screen pixels to device pixels, shrunk further when the columns are wider than the page.
  const QRectF page = device.pageLayout().paintRectPixels(device.logicalDpiX());
  // The columns fit their texts in the printout's font at screen size; the
  // font then scales with them, so every figure prints whole.
  QFont font = painter.font();
  font.setPixelSize(kPrintFontPixels);
  const std::vector<double> widths = FittedWidths(sheet, font, cols);
  double width = 0;
  for (double w : widths) width += w;
  double scale = device.logicalDpiX() / 96.0;
  if (width * scale > page.width()) scale = page.width() / width;
  const double rowHeight = kRowHeight * scale;
  const int rowsPerPage = std::max(1, static_cast<int>(page.height() / rowHeight));
  font.setPixelSize(std::max(1, static_cast<int>(kPrintFontPixels * scale)));
  for (int first = 0; first < rows; first += rowsPerPage) {
    if (first > 0) device.newPage();
    for (int r = first; r < std::min(rows, first + rowsPerPage); ++r) {
      double x = 0;
      const double y = (r - first) * rowHeight;
      for (int c = 0; c < cols; ++c) {
        const double w = widths[static_cast<size_t>(c)] * scale;
        const QRectF box(x, y, w, rowHeight);
        x += w;
        const TSheetCell* cell = sheet.Cell(c, r);
        painter.setPen(QColor(210, 210, 210));
        if (cell && cell->fill != kPaletteNone) painter.setBrush(TWorkbookSheet::PaletteColor(cell->fill));
        else painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        if (!cell || cell->kind == TSheetCell::Kind::Empty) continue;
        font.setBold(cell->bold);
        painter.setFont(font);
        painter.setPen(cell->ShownFontColour() != kPaletteNone ? TWorkbookSheet::PaletteColor(cell->ShownFontColour())
                                                              : QColor(Qt::black));
        const bool right = cell->align == TSheetCell::Align::Right ||
                           (cell->align == TSheetCell::Align::General && cell->kind == TSheetCell::Kind::Number);
        painter.drawText(box.adjusted(kCellPadding * scale, 0, -kCellPadding * scale, 0),
                         (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, cell->DisplayText());
      }
    }
  }
}

void ShowCashflowWorkbook(TKelvo& valuation, QWidget* owner) {
  if (!ValidateForOutput(valuation) || !CalculateForOutput(valuation)) return;
  TWorkbookForm form(owner);
  if (!GuardCalculation([&] { form.BuildCashflow(valuation); })) return;
  form.setWindowState(Qt::WindowMaximized);
  Prompt().Exec(form);
}
