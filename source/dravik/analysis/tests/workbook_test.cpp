// The cash-flow workbook: the sheet built from a valuation whose DCF is
// worked out by hand, saved as .xlsx and read back, copied as text, printed
// to PDF; its cell operations' styles and "n/a" for an IRR not found.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QTableView>
#include <cmath>

#include "AnalysisFixture.h"
#include "CalcProblem.h"
#include "OutputSteps.h"
#include "CashflowWorkbook.h"
#include "NumberFormat.h"
#include "WorkbookFrm.h"
#include "WorkbookModel.h"
#include "SafeFile.h"
#include "XlsxSheet.h"
#include "../../../Kelvo/tests/XlsxReader.h"

namespace {

using WorkbookTest = AnalysisTest;

// The saved cells by column and row (both from 0): text, a number, or
// nothing for an empty cell.
struct SavedBook {
  XlsxSheet sheet;
  QVariant At(int col, int row) const {
    QString name;
    for (int n = col + 1; n > 0; n = (n - 1) / 26) name.prepend(QChar('A' + (n - 1) % 26));
    const XlsxCell* c = sheet.At(name + QString::number(row + 1));
    if (!c) return {};
    return c->IsText() ? QVariant(c->value) : QVariant(c->Number());
  }
};

// The rows the shop valuation gives, label by label: the six periods are
// the five years from 01/2020 and the exit in 01/2025.
struct ExpectedRow {
  const char* label;
  std::vector<double> values;
};

std::vector<ExpectedRow> ShopRows() {
  const std::vector<double> flows = ShopFlows(1000000);  // -940,000, 60,000 x 4, 1,170,000
  std::vector<double> pv;
  for (size_t t = 0; t < flows.size(); ++t) pv.push_back(flows[t] * std::pow(1.08, -static_cast<double>(t)));
  const std::vector<double> rent = {60000, 60000, 60000, 60000, 60000, 0};
  const std::vector<double> none(6, 0.0);
  // The capital line carries the purchase and the sale: -1,000,000 now and
  // 1,200,000 less 2.5% at the exit.
  const std::vector<double> capital = {-1000000, 0, 0, 0, 0, 1170000};
  return {{"Shop", rent},          {"Total Rent", rent},      {"Costs", none},        {"Review Costs", none},
          {"Reletting Costs", none}, {"Capital Expenditure", capital}, {"Total Expenditure", capital},
          {"Total Head Rent", none}, {"Total Finance", none},  {"NET CASHFLOW", flows}, {"PV", pv}};
}

TEST_F(WorkbookTest, SavedWorkbookHoldsTheCashflow) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  ASSERT_TRUE(CalculateForOutput(k));
  TWorkbookForm window(form);
  window.BuildCashflow(k);
  const TWorkbookSheet& sheet = window.Sheet();

  QDir().mkpath(QStringLiteral("analysis"));
  const QString file = QDir::current().absoluteFilePath(QStringLiteral("analysis/cashflow.xlsx"));
  QFile::remove(file);
  m_prompt.saveNames.push_back(file);
  ASSERT_TRUE(window.FileSave());
  SavedBook book;
  ASSERT_TRUE(book.sheet.Load(file));

  const QStringList dates = {"01/2020", "01/2021", "01/2022", "01/2023", "01/2024", "01/2025"};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(book.At(j + 2, 1).toString(), dates[j]) << j;
  EXPECT_FALSE(book.At(8, 1).isValid());
  EXPECT_EQ(book.At(0, 2).toString(), "RENTAL INCOME");
  EXPECT_EQ(book.At(1, 3).toString(), "1");  // the tenant's number

  // Every labelled row in the order the workbook gives them, with its six
  // figures: each cell keeps the exact value and shows it as the sheet's
  // other amounts, in whole units with thousands separators, negatives in
  // red brackets (it showed raw digits such as 55555.5555555556).
  int row = 3;
  for (const ExpectedRow& e : ShopRows()) {
    while (row < 40 && book.At(0, row).toString() != e.label) ++row;
    ASSERT_LT(row, 40) << e.label;
    for (int j = 0; j < 6; ++j) {
      EXPECT_NEAR(book.At(j + 2, row).toDouble(), e.values[static_cast<size_t>(j)], 1e-6) << e.label << " " << j;
      const XlsxCell* cell = book.sheet.At(QString(QChar('C' + j)) + QString::number(row + 1));
      ASSERT_NE(cell, nullptr) << e.label << " " << j;
      EXPECT_EQ(cell->format, kBracketAmountPicture) << e.label << " " << j;
    }
  }
  for (const char* title : {"EXPENDITURE", "HEAD RENT", "FINANCE"}) {
    bool seen = false;
    for (int r = 0; r < sheet.usedRows; ++r) seen = seen || book.At(0, r).toString() == title;
    EXPECT_TRUE(seen) << title;
  }
  // No void costs, no rolling IRR: the summary lines follow PV directly.
  for (int r = 0; r < sheet.usedRows; ++r) {
    EXPECT_NE(book.At(0, r).toString(), "VOID COSTS");
    EXPECT_NE(book.At(0, r).toString(), "ROLLING IRR");
  }
  EXPECT_EQ(book.At(0, row + 1).toString(), "Discount Rate");
  EXPECT_TRUE(book.sheet.At(QStringLiteral("A%1").arg(row + 2))->bold);
  EXPECT_EQ(book.At(1, row + 1).toString(), "8.000%");
  EXPECT_EQ(book.At(0, row + 2).toString(), "IRR");
  EXPECT_EQ(book.At(1, row + 2).toString(),
            kelvo::FormatNumber(YearlyIRR(ShopFlows(1000000)), QStringLiteral("0.000%")));
  EXPECT_EQ(sheet.usedRows, row + 3);
  EXPECT_EQ(sheet.usedColumns, 8);

  // The copy: rows 0..usedRows, columns 0..usedColumns, tabs and CR LF.
  window.CopyUsedRange();
  const QStringList lines = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), sheet.usedRows + 2);  // the last CR LF ends an empty tail
  EXPECT_EQ(lines[1], "\t\t01/2020\t01/2021\t01/2022\t01/2023\t01/2024\t01/2025\t");
  EXPECT_EQ(lines[row + 1].split('\t').mid(0, 2), QStringList({"Discount Rate", "8.000%"}));
  EXPECT_EQ(lines[row].split('\t').mid(2, 3), QStringList({"(940,000)", "55,556", "51,440"}));

  window.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.grab().save(QStringLiteral("analysis/workbook.png")));

  // Printed through the print dialog into a PDF.
  const QString pdf = QDir::current().absoluteFilePath(QStringLiteral("analysis/workbook.pdf"));
  QFile::remove(pdf);
  window.Printer().setOutputFormat(QPrinter::PdfFormat);
  window.Printer().setOutputFileName(pdf);
  m_prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
  EXPECT_TRUE(window.FilePrint());
  EXPECT_GT(QFileInfo(pdf).size(), 1000);
  EXPECT_EQ(window.Printer().pageLayout().orientation(), QPageLayout::Landscape);
  EXPECT_TRUE(m_prompt.messages.empty());

  // The PV as the window shows it, each column wide enough for its figure:
  // by hand -940,000, 60,000 / 1.08 = 55,555.56 and 60,000 / 1.08^2 =
  // 51,440.33, in whole units.
  auto* view = window.findChild<QTableView*>(QStringLiteral("Book1"));
  ASSERT_NE(view, nullptr);
  QFont bold = view->font();
  bold.setBold(true);
  const QStringList pvTexts = {"(940,000)", "55,556", "51,440"};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(view->model()->index(row, j + 2).data().toString(), pvTexts[j]);
    EXPECT_GE(view->columnWidth(j + 2), QFontMetrics(bold).horizontalAdvance(pvTexts[j])) << j;
  }
  QProcess text;
  text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  ASSERT_TRUE(text.waitForFinished(60000)) << "pdftotext";
  const QStringList printed = QString::fromUtf8(text.readAllStandardOutput()).split('\n');
  QString pvLine;
  for (const QString& l : printed)
    if (l.trimmed().startsWith(QLatin1String("PV "))) pvLine = l;
  ASSERT_FALSE(pvLine.isEmpty()) << printed.join('\n').toStdString();
  const QStringList words = pvLine.split(' ', Qt::SkipEmptyParts);
  for (const QString& figure : pvTexts) EXPECT_TRUE(words.contains(figure)) << pvLine.toStdString();
}

// A long monthly cash flow is wider than the old 256-column sheets: every
// column is saved.
TEST_F(WorkbookTest, WideSheetsKeepEveryColumn) {
  TWorkbookSheet sheet;
  sheet.BeginSheet();
  sheet.SetNumber(299, 0, true, false, 0.075);
  const QString file = m_sandbox.Path("home/wide.xlsx");
  ASSERT_TRUE(SaveSheetAsXlsx(sheet, file));
  SavedBook book;
  ASSERT_TRUE(book.sheet.Load(file));
  EXPECT_EQ(book.At(299, 0).toDouble(), 0.075);
  EXPECT_EQ(book.sheet.At("KN1")->format, "0.00%");
}

// Columns fit their cells as measuring each cell's text on its own would:
// every format, plain and bold, hundreds of distinct figures (whole amounts
// that differ only in their high bits among them), -0 met before 0, texts;
// again in a larger font, and for a later sheet in the same window.
TEST_F(WorkbookTest, ColumnsFitAsEachCellMeasuredAlone) {
  constexpr int kColumns = 700;
  const int formats[] = {kFormatGeneral, kFormatInteger, kFormatPercent, kFormatAmount,
                         kFormatBracketAmount};
  auto fill = [&](TWorkbookSheet& s, int shift) {
    s.BeginSheet();
    for (int c = 0; c < kColumns; ++c) {
      s.SetColumnWidth(c, 1);  // the text alone decides
      const double value =
          std::pow(10.0, (c + shift) % 13) * (1 + ((c + shift) % 7) / 8.0) * ((c % 3) ? 1 : -1);
      const auto number = [&](int row, bool bold, double v, int format) {
        s.SetNumber(c, row, false, bold, v);
        s.EditCell(c, row, [&](TSheetCell& cell) { cell.format = int16_t(format); });
      };
      number(0, c % 2, value, formats[c % 5]);
      number(1, c % 4 == 1, std::ldexp(1.0, 10 + (c + shift) % 40), formats[(c / 5) % 5]);
      s.SetText(c, 2, QString(1 + (c + shift) % 9, QChar('W')));
      s.SetBold(c, 2, c % 3 == 0);
    }
    for (auto [col, row, v] : {std::tuple{0, 3, -0.0}, {1, 3, 0.0}, {1, 4, -0.0}}) {  // -0 shown "-0"
      s.SetNumber(col, row, false, false, v);
      s.EditCell(col, row, [](TSheetCell& cell) { cell.format = kFormatGeneral; });
    }
    s.EndSheet();
  };
  auto expectFitted = [](const QTableView& view, const TWorkbookSheet& s, const char* what) {
    QFont bold = view.font();
    bold.setBold(true);
    const QFontMetricsF plain(view.font()), boldMetrics(bold);
    std::vector<double> want(kColumns);
    for (int c = 0; c < kColumns; ++c) want[c] = s.ColumnWidth(c);
    s.ForEachCell([&](int c, int, const TSheetCell& cell) {
      const double w =
          std::ceil((cell.bold ? boldMetrics : plain).horizontalAdvance(cell.DisplayText()) + 6);
      want[c] = std::max(want[c], w);
    });
    for (int c = 0; c < kColumns; ++c)
      ASSERT_EQ(view.columnWidth(c), int(std::ceil(want[c])) + 4) << what << " column " << c;
  };
  TWorkbookSheet sheet;
  TWorkbookModel model(sheet, nullptr);
  QTableView view;
  view.setModel(&model);
  fill(sheet, 0);
  ShowSheet(model, view, sheet);
  expectFitted(view, sheet, "first");
  QFont larger = view.font();
  larger.setPointSizeF(larger.pointSizeF() * 1.5);
  view.setFont(larger);
  ShowSheet(model, view, sheet);
  expectFitted(view, sheet, "larger font");
  fill(sheet, 3);  // the same figures and texts in other columns and formats
  ShowSheet(model, view, sheet);
  expectFitted(view, sheet, "next sheet");
}

// A save that fails says so and leaves the file that was there.
TEST_F(WorkbookTest, FailedSaveKeepsTheOldFile) {
  TWorkbookForm window(nullptr);
  window.Sheet().BeginSheet();
  window.Sheet().SetText(0, 0, "x");
  const QString file = m_sandbox.Path("home/book.xlsx");
  QFile old(file);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  SafeFile::TEST_FailAt(SafeFile::kRename);
  EXPECT_FALSE(window.SaveTo(file));
  SafeFile::TEST_FailAt(SafeFile::kNoStep);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Unable to save file " + file}));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "old");
}

// The cell operations' styles, and the summary texts (the value is a
// percentage already; negatives in parentheses and red).
TEST(WorkbookSheetTest, CellStyles) {
  TWorkbookSheet s;
  s.BeginSheet();
  EXPECT_EQ(s.ColumnWidth(0), 120);
  s.SetSummaryLine("Discount Rate", 5, 7.5, true);
  s.SetSummaryLine("IRR", 6, -2.5, true);
  s.SetSummaryLine("Value", 7, -1250000, false);
  EXPECT_EQ(s.Cell(1, 5)->text, "7.500%");
  EXPECT_EQ(s.Cell(1, 5)->font, kPaletteNone);
  EXPECT_EQ(s.Cell(1, 6)->text, "(2.500%)");
  EXPECT_EQ(s.Cell(1, 6)->font, kPaletteRed);
  EXPECT_EQ(s.Cell(1, 7)->text, "(1,250,000)");
  EXPECT_EQ(s.Cell(1, 7)->format, kFormatSummaryAmount);
  EXPECT_EQ(s.Cell(0, 6)->fill, kPalettePaleBlue);
  EXPECT_TRUE(s.Cell(0, 6)->bold);
  s.SetNumber(2, 3, true, true, 0.075);  // a rolling IRR of 7.5 is written as 0.075
  EXPECT_EQ(s.Cell(2, 3)->DisplayText(), "7.50%");
  EXPECT_EQ(s.Cell(2, 3)->format, kFormatPercent);
  s.SetRowLabel("Total Rent", 3, 9);
  for (int c = 0; c <= 4; ++c) EXPECT_EQ(s.Cell(c, 9)->fill, kPaletteLightYellow) << c;
  EXPECT_FALSE(s.Cell(5, 9));
  s.FillRange(3, 1, 2, 1, kPaletteLightYellow, 0, 0);  // last below first: nothing
  EXPECT_FALSE(s.Cell(3, 1));
  int row = 0;
  s.AddTitle(&row, "RENTAL INCOME");
  EXPECT_EQ(row, 1);
  EXPECT_EQ(s.Cell(0, 0)->fill, kPalettePaleBlue);
  EXPECT_FALSE(s.Cell(1, 0));
  EXPECT_EQ(TWorkbookSheet::PaletteColor(kPaletteLightYellow), QColor(255, 255, 153));
  EXPECT_EQ(TWorkbookModel::ColumnName(27), "AB");
}

// A new sheet in the same object shows nothing of the last one: a cell set
// again starts from the default style, and the extent, the cells walked
// and the copied text are those of the new sheet alone.
TEST(WorkbookSheetTest, NewSheetForgetsTheLastOne) {
  TWorkbookSheet s;
  s.BeginSheet();
  s.SetSummaryLine("Value", 6, -1250000, false);  // bold, red, pale blue, right-aligned
  s.SetRowLabel("Total Rent", 12, 9);
  s.SetNumber(4, 2, true, true, 0.075);
  s.usedRows = 9;
  s.usedColumns = 13;
  s.EndSheet();

  s.BeginSheet();
  EXPECT_FALSE(s.ReadOnly());
  EXPECT_EQ(s.RowCount(), 0);
  EXPECT_EQ(s.ColumnCount(), 0);
  EXPECT_EQ(s.usedRows, 0);
  s.SetNumber(1, 6, false, false, 42);  // where the red summary figure was
  s.SetText(0, 2, "x");
  TSheetCell fresh;  // what a cell never styled holds
  const std::optional<TSheetCell> c = s.Cell(1, 6);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, TSheetCell::Kind::Number);
  EXPECT_EQ(c->DisplayText(), "42");
  EXPECT_TRUE(c->text.isEmpty());
  EXPECT_FALSE(c->bold);
  EXPECT_EQ(c->font, fresh.font);
  EXPECT_EQ(c->fill, fresh.fill);
  EXPECT_EQ(c->align, fresh.align);
  for (auto [col, row] : {std::pair{0, 6}, {4, 2}, {0, 9}, {12, 9}, {1, 2}})
    EXPECT_FALSE(s.Cell(col, row)) << col << "," << row;
  EXPECT_EQ(s.RowCount(), 7);
  EXPECT_EQ(s.ColumnCount(), 2);
  std::vector<std::pair<int, int>> walked;
  s.ForEachCell([&](int col, int row, const TSheetCell&) { walked.emplace_back(col, row); });
  EXPECT_EQ(walked, (std::vector<std::pair<int, int>>{{0, 2}, {1, 6}}));
  s.usedRows = 6;
  s.usedColumns = 1;
  EXPECT_EQ(s.CopyText(), "\t\r\n\t\r\nx\t\r\n\t\r\n\t\r\n\t\r\n\t42\r\n");
}

// The sheet keeps its cells compactly (a value and a style index each, the
// texts and styles in tables). Cells built up by the writers in steps (a
// band filled over a figure, bold set after the text, a text written over
// a figure and a figure over a text, a summary line, hundreds of texts
// among repeated ones) read back as the whole cells worked out by hand,
// and the sheet saves, copies and prints exactly as a sheet whose cells
// were each set whole once.
TEST_F(WorkbookTest, CellsBuiltInStepsSaveCopyAndPrintAsWholeOnes) {
  const auto text = [](const char* t, bool bold, int fill, TSheetCell::Align align = TSheetCell::Align::Left) {
    TSheetCell c;
    c.kind = TSheetCell::Kind::Text;
    c.text = QString::fromUtf8(t);
    c.format = kFormatInteger;
    c.bold = bold;
    c.fill = int16_t(fill);
    c.align = align;
    return c;
  };
  const auto number = [](double v, bool percent, bool bold, int fill) {
    TSheetCell c;
    c.kind = TSheetCell::Kind::Number;
    c.number = v;
    c.format = percent ? kFormatPercent : kFormatBracketAmount;
    c.bold = bold;
    c.fill = int16_t(fill);
    return c;
  };
  TSheetCell band;  // an empty cell of the property band
  band.fill = kPaletteLightYellow;
  TSheetCell over = number(42, false, false, kPaletteNone);  // keeps the alignment of the text it replaced
  over.align = TSheetCell::Align::Left;
  TSheetCell irr = text("(2.500%)", true, kPalettePaleBlue, TSheetCell::Align::Right);
  irr.format = kFormatPercent;
  irr.font = kPaletteRed;
  struct Whole {
    int col, row;
    TSheetCell cell;
  };
  std::vector<Whole> whole = {
      {0, 0, text("Alpha House", true, kPaletteLightYellow)},
      {1, 0, text("A1", true, kPaletteLightYellow)},
      {2, 0, band},
      {3, 0, number(-1234.5, false, false, kPaletteLightYellow)},
      {3, 1, number(0.075, true, true, kPaletteNone)},
      {4, 1, text("Tenant", false, kPaletteNone)},
      {5, 1, over},
      {0, 2, text("IRR", true, kPalettePaleBlue)},
      {1, 2, irr},
  };
  for (int i = 0; i < 300; ++i)
    whole.push_back({i, 3, i % 2 ? text("Gross", false, kPaletteNone)
                                 : text(QStringLiteral("T%1").arg(i).toUtf8().constData(), i % 4 == 0, kPaletteNone)});

  TWorkbookSheet steps;
  steps.BeginSheet();
  steps.SetNumber(3, 0, false, false, -1234.5);
  steps.SetText(0, 0, "Alpha House");
  steps.SetText(1, 0, "A1");
  steps.SetBold(0, 0, true);
  steps.SetBold(1, 0, true);
  steps.FillRange(0, 0, 3, 0, kPaletteLightYellow, 0, 0);
  steps.SetNumber(4, 1, false, true, 7);
  steps.SetText(4, 1, "Tenant");
  steps.SetBold(4, 1, false);
  steps.SetText(5, 1, "x");
  steps.SetNumber(5, 1, false, false, 42);
  steps.SetNumber(3, 1, true, true, 0.075);
  steps.SetSummaryLine("IRR", 2, -2.5, true);
  for (int i = 0; i < 300; ++i) {
    steps.SetText(i, 3, i % 2 ? QStringLiteral("Gross") : QStringLiteral("T%1").arg(i));
    steps.SetBold(i, 3, i % 4 == 0);
  }
  TWorkbookSheet plain;
  plain.BeginSheet();
  for (const Whole& w : whole) plain.SetCell(w.col, w.row, w.cell);
  for (TWorkbookSheet* s : {&steps, &plain}) {
    s->usedRows = 4;
    s->usedColumns = 300;
    s->EndSheet();
  }

  // Every cell as worked out, and nothing else set.
  const auto same = [](const TSheetCell& a, const TSheetCell& b) {
    return a.kind == b.kind && a.text == b.text && a.number == b.number && a.format == b.format &&
           a.fill == b.fill && a.fillPattern == b.fillPattern && a.font == b.font && a.bold == b.bold &&
           a.align == b.align;
  };
  for (const Whole& w : whole) {
    const std::optional<TSheetCell> c = steps.Cell(w.col, w.row);
    ASSERT_TRUE(c) << w.col << "," << w.row;
    EXPECT_TRUE(same(*c, w.cell)) << w.col << "," << w.row << " " << c->DisplayText().toStdString();
  }
  int set = 0;
  steps.ForEachCell([&](int, int, const TSheetCell&) { ++set; });
  EXPECT_EQ(set, int(whole.size()));
  EXPECT_FALSE(steps.Cell(4, 0));
  EXPECT_FALSE(steps.Cell(0, 1));
  EXPECT_EQ(steps.ColumnCount(), 300);
  EXPECT_EQ(steps.RowCount(), 4);

  // Copied.
  EXPECT_EQ(steps.CopyText(), plain.CopyText());
  EXPECT_TRUE(steps.CopyText().startsWith("Alpha House\tA1\t\t(1,235)\t\t"));

  // Saved: every cell read back alike.
  const QString files[2] = {m_sandbox.Path("home/steps.xlsx"), m_sandbox.Path("home/plain.xlsx")};
  ASSERT_TRUE(SaveSheetAsXlsx(steps, files[0]));
  ASSERT_TRUE(SaveSheetAsXlsx(plain, files[1]));
  SavedBook books[2];
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(books[i].sheet.Load(files[i]));
  for (int r = 0; r <= 4; ++r)
    for (int c = 0; c <= 300; ++c) {
      const QString name = TWorkbookModel::ColumnName(c) + QString::number(r + 1);
      const XlsxCell* a = books[0].sheet.At(name);
      const XlsxCell* b = books[1].sheet.At(name);
      ASSERT_EQ(a == nullptr, b == nullptr) << name.toStdString();
      if (!a) continue;
      EXPECT_EQ(a->value, b->value) << name.toStdString();
      EXPECT_EQ(a->format, b->format) << name.toStdString();
      EXPECT_EQ(a->bold, b->bold) << name.toStdString();
    }
  EXPECT_EQ(books[0].At(0, 0).toString(), "Alpha House");
  EXPECT_EQ(books[0].At(3, 0).toDouble(), -1234.5);

  // Printed: the pages drawn alike, pixel for pixel.
  QImage pages[2];
  for (int i = 0; i < 2; ++i) {
    const QString pdf = m_sandbox.Path(QStringLiteral("home/print%1.pdf").arg(i));
    {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      TWorkbookForm::PrintSheet(i == 0 ? steps : plain, printer);
    }
    QProcess ppm;
    ppm.start(QStringLiteral("pdftoppm"), {"-png", "-r", "60", "-singlefile", pdf, pdf});
    ASSERT_TRUE(ppm.waitForFinished(60000)) << "pdftoppm";
    ASSERT_TRUE(pages[i].load(pdf + ".png")) << pdf.toStdString();
  }
  EXPECT_EQ(pages[0], pages[1]);
}

// An IRR the engine could not find shows "n/a", never 0%.
TEST_F(WorkbookTest, IrrNotFoundShowsNotAvailable) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  SetPropertyFields(k, {{"PurchasePrice", "-5000000"}});  // paid to take it: every flow positive
  ASSERT_TRUE(CalculateForOutput(k));
  ASSERT_FALSE(k.IRRFound());
  TWorkbookSheet sheet;
  BuildCashflow(sheet, k);
  const int last = sheet.usedRows - 1;
  EXPECT_EQ(sheet.Cell(0, last)->text, "IRR");
  EXPECT_EQ(sheet.Cell(1, last)->text, "n/a");
}

}  // namespace
