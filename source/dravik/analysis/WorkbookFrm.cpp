#include "WorkbookFrm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QHeaderView>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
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

// A cell's width in pixels to show `text` whole: its advance, the padding
// both sides and a pixel each side for the grid line.
double CellWidth(const QFontMetricsF& metrics, const QString& text) {
  return std::ceil(metrics.horizontalAdvance(text) + 2 * kCellPadding + 2);
}

// The widths of texts and figures in one font, kept from one fitting to the
// next: a sheet is fitted again after each run and mostly shows the same
// texts and figures. A width depends only on the font, boldness and the
// text shown, and a figure's text only on its format and exact value, so a
// kept width is the one measuring again would give. GUI thread only.
class TMeasures {
 public:
  explicit TMeasures(const QFont& font)
      : m_font(font), m_metrics{QFontMetricsF(font), QFontMetricsF(Bold(font))} {}

  const QFont& Font() const { return m_font; }

  double Text(bool bold, const QString& text) {
    QHash<QString, double>& widths = m_texts[bold];
    auto it = widths.constFind(text);
    if (it != widths.constEnd()) return *it;
    Bound();
    return m_texts[bold].insert(text, CellWidth(m_metrics[bold], text)).value();
  }

  double Number(const TSheetCell& cell) {
    // Figures repeat ("0", the same rent in every period) and most cells
    // are figures: an open table with linear probing, kept at most half
    // full, keyed by the value's bits, the format and boldness.
    const uint64_t bits = std::bit_cast<uint64_t>(cell.number);
    size_t i = Slot(bits, cell.format, cell.bold);
    for (; m_numbers[i].used; i = (i + 1) & (m_numbers.size() - 1)) {
      const Figure& f = m_numbers[i];
      if (f.bits == bits && f.format == cell.format && f.bold == cell.bold) return f.width;
    }
    if (Bound()) i = Slot(bits, cell.format, cell.bold);
    const double width = CellWidth(m_metrics[cell.bold], cell.DisplayText());
    m_numbers[i] = Figure{bits, cell.format, cell.bold, true, width};
    if (++m_numberCount * 2 > m_numbers.size()) Grow();
    return width;
  }

 private:
  struct Figure {
    uint64_t bits = 0;
    int format = 0;
    bool bold = false;
    bool used = false;
    double width = 0;
  };

  static QFont Bold(QFont font) {
    font.setBold(true);
    return font;
  }
  // The top bits of a multiplicative hash: a figure's low bits are mostly
  // 0 (whole amounts), so they must not pick the entry.
  size_t Slot(uint64_t bits, int format, bool bold) const {
    const uint64_t h =
        (bits ^ (uint64_t(uint32_t(format)) << 1 | uint64_t(bold))) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> (64 - std::countr_zero(m_numbers.size())));
  }
  void Grow() {
    std::vector<Figure> old(m_numbers.size() * 2);
    old.swap(m_numbers);
    for (const Figure& f : old) {
      if (!f.used) continue;
      size_t i = Slot(f.bits, f.format, f.bold);
      while (m_numbers[i].used) i = (i + 1) & (m_numbers.size() - 1);
      m_numbers[i] = f;
    }
  }
  // Sheets of ever new texts and figures do not grow the store without
  // end: past a bound it starts again. True when it did.
  bool Bound() {
    constexpr size_t kMaxKept = 200000;
    if (size_t(m_texts[0].size() + m_texts[1].size()) + m_numberCount < kMaxKept) return false;
    m_texts[0].clear();
    m_texts[1].clear();
    m_numbers.assign(kFirstSize, Figure());
    m_numberCount = 0;
    return true;
  }

  static constexpr size_t kFirstSize = 1024;  // a power of two, as every size of m_numbers
  QFont m_font;
  QFontMetricsF m_metrics[2];         // plain, bold
  QHash<QString, double> m_texts[2];  // by boldness
  std::vector<Figure> m_numbers = std::vector<Figure>(kFirstSize);
  size_t m_numberCount = 0;  // entries used in m_numbers
};

// The measures of the few fonts lately fitted in (the window's and the
// printout's), the last used last. They hold fonts, so they go with the
// application object rather than after it, at the program's end.
std::vector<std::unique_ptr<TMeasures>> g_kept;
bool g_keptGoesWithApplication = false;

TMeasures& MeasuresOf(const QFont& font) {
  if (!g_keptGoesWithApplication) {
    qAddPostRoutine([] {
      g_kept.clear();
      g_keptGoesWithApplication = false;
    });
    g_keptGoesWithApplication = true;
  }
  auto it =
      std::find_if(g_kept.begin(), g_kept.end(), [&](const auto& m) { return m->Font() == font; });
  if (it != g_kept.end()) {
    std::rotate(it, it + 1, g_kept.end());
  } else {
    constexpr size_t kFonts = 4;
    if (g_kept.size() == kFonts) g_kept.erase(g_kept.begin());
    g_kept.push_back(std::make_unique<TMeasures>(font));
  }
  return *g_kept.back();
}

// Each column's width in pixels of `font`: the sheet's width, or wider where
// a cell's text needs it, so no figure is cut ("55555.5555555556", not
// "5555555555").
std::vector<double> FittedWidths(const TWorkbookSheet& sheet, const QFont& font, int columns) {
  TMeasures& measures = MeasuresOf(font);
  std::vector<double> widths(static_cast<size_t>(std::max(columns, 0)));
  for (int c = 0; c < columns; ++c) widths[static_cast<size_t>(c)] = sheet.ColumnWidth(c);
  // 0 and -0 count as one figure in a fitting: the first met of them gives
  // the width of both (by format and boldness).
  std::vector<std::pair<std::pair<int, bool>, double>> zeros;
  auto numberWidth = [&](const TSheetCell& cell) {
    if (cell.number != 0) return measures.Number(cell);
    const std::pair<int, bool> key(cell.format, cell.bold);
    for (const auto& [k, w] : zeros)
      if (k == key) return w;
    return zeros.emplace_back(key, measures.Number(cell)).second;
  };
  sheet.ForEachCell([&](int c, int, const TSheetCell& cell) {
    if (c >= columns || cell.kind == TSheetCell::Kind::Empty) return;
    const double width = cell.kind == TSheetCell::Kind::Number
                             ? numberWidth(cell)
                             : measures.Text(cell.bold, cell.text);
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
        const std::optional<TSheetCell> cell = sheet.Cell(c, r);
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
