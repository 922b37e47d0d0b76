// The consolidated cash flow: every listed valuation's DCF laid over one
// common grid of periods (the engine's consolidation object), summed, with
// one purchase price, one exit value, and the NPV and IRR of the whole set,
// written into a sheet. Rows and columns count from 0; period j is column
// j + 3. Runs on the UI thread; one TKelvo serves every file of a run and
// nothing is written back to a file.

#ifndef KELVO_CONSCASHFLOW_H
#define KELVO_CONSCASHFLOW_H

#include <QDate>
#include <array>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <utility>

class PPointInterface;

// The nine lines of a DCF period the consolidations write, in sheet order:
// "Gross" ... "Capital Expenditure", "Net Cashflow".
inline constexpr int kConsLineCount = 9;
extern const char* const kConsLines[kConsLineCount];
std::array<double, kConsLineCount> ConsLinesOf(PPointInterface* point);

class TKelvo;

// Readies a loaded valuation for a consolidation and lays out its DCF over
// the consolidation's periods: with overrideGrowth the single growth rate
// (percent) replaces its growth setting; its purchase price, exit method
// and sale price are cleared (the consolidation applies its own). False,
// with nothing calculated, when it has no property record.
bool CalculateForConsolidation(TKelvo& kelvo, bool overrideGrowth, double growthRatePercent, int startDate, int years,
                               int periodMonths, int quarterMonth, int months);

// What the cash-flow sheet is told to show.
class IConsSheet {
 public:
  virtual ~IConsSheet() = default;
  virtual void BeginSheet() = 0;
  virtual void EndSheet() = 0;
  virtual void SetColumnWidth(int col, int width) = 0;  // in pixels
  virtual void SetText(int col, int row, const QString& text) = 0;
  virtual void SetNumber(int col, int row, double value) = 0;
  // A label in column 0 with the row shaded up to `lastCol`.
  virtual void SetRowLabel(int row, const QString& label, int lastCol) = 0;
  // A shaded title in column 0.
  virtual void AddTitle(int row, const QString& title) = 0;
  // A period's month ("MM/YYYY") from its month index.
  virtual void SetMonthHeading(int col, int row, int monthIndex) = 0;
  // A bold label and its value as money or as a percentage.
  virtual void SetSummaryLine(int row, const QString& label, double value, bool percent) = 0;
};

// The sheet as data: what the workbook window shows and tests read.
class TConsSheet final : public IConsSheet {
 public:
  struct Cell {
    QString text;      // shown text (labels, headings, formatted summaries)
    double number = 0;
    bool isNumber = false;
    bool bold = false;
    bool shaded = false;
    bool percent = false;  // a summary percentage
  };
  void BeginSheet() override { m_cells.clear(); }
  void EndSheet() override {}
  void SetColumnWidth(int col, int width) override { m_widths[col] = width; }
  void SetText(int col, int row, const QString& text) override { m_cells[{row, col}].text = text; }
  void SetNumber(int col, int row, double value) override;
  void SetRowLabel(int row, const QString& label, int lastCol) override;
  void AddTitle(int row, const QString& title) override;
  void SetMonthHeading(int col, int row, int monthIndex) override;
  void SetSummaryLine(int row, const QString& label, double value, bool percent) override;

  const Cell* At(int col, int row) const;
  double Number(int col, int row) const { return At(col, row) ? At(col, row)->number : 0.0; }
  QString Text(int col, int row) const { return At(col, row) ? At(col, row)->text : QString(); }
  int RowCount() const;
  int ColumnCount() const;
  int ColumnWidth(int col) const;

 private:
  std::map<std::pair<int, int>, Cell> m_cells;  // (row, column)
  std::map<int, int> m_widths;
};

struct TConsOptions {
  QDate startDate;
  int term = 10;         // years
  int months = 0;        // and months
  int interval = 12;     // months a period
  int quarterIndex = 0;  // 0 none, 1-12 January-December
  double discountRate = 0;  // percent
  bool overrideGrowth = false;
  double growthRate = 0;  // percent
  double purchaseValue = 0;
  bool capRateExit = false;  // else the sale price is the exit value
  double salePrice = 0;
  double capRate = 0;  // percent
};

struct TConsResult {
  bool ok = false;       // false: stopped by an error (see error)
  bool cancelled = false;
  QString error;         // "CashflowCount n exceeds SerialCount m", or a file cut short ("The file <path> is damaged: ...")
  int periods = 0;
  double exitValue = 0;
  double npv = 0;
  double irr = 0;  // percent
};

// Called before each file with its path; returns false to cancel the run
// (the file in hand is then not started).
using TConsFileHook = std::function<bool(const QString& path)>;
// Called after a file has loaded (the label and progress bar step).
using TConsProgress = std::function<void(const QString& fileName)>;

TConsResult BuildConsolidatedCashflow(const QStringList& files, const TConsOptions& options, IConsSheet& sheet,
                                      const TConsFileHook& beforeFile = {}, const TConsProgress& progress = {});

#endif  // KELVO_CONSCASHFLOW_H
