// The database cash-flow report: the cell writers of its worksheet
// (TCashflowData) and the run that fills it (RunDatabaseCashflow).
//
// A run consolidates the discounted cash flows of a list of stored
// revisions: every revision's valuation is loaded into one engine object,
// given the same period layout (the engine's consolidation object),
// calculated, and its lines written below each other; the lines are summed
// per period, a purchase price and an exit value are applied to the
// consolidated net cash flow, and its NPV and IRR are found. Rows and
// columns count from 0; consolidation period i is column i + 3.
//
// Everything runs on the UI thread; the revisions come through
// ICashflowRevisions, so the run knows nothing of the database.

#ifndef DRAVIK_DATABASE_DBCASHFLOWDAT_H
#define DRAVIK_DATABASE_DBCASHFLOWDAT_H

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

class TKelvo;
class TWorkbookSheet;

// The cell writers, in the report's styles. SetSheet names the sheet every
// writer fills (not owned; it must outlive the writes).
class TCashflowData final {
 public:
  void SetSheet(TWorkbookSheet* sheet) { m_sheet = sheet; }

  // An amount ("#,##0_);[Red](#,##0)"), or a rate in the sheet's "0.00%"
  // format (value as a fraction), bold when asked.
  void WriteValue(int col, int row, double value, bool bold, bool rate);
  // ",0;(,0)", or for a rate (a percentage already) "0.000%;(0.000%)".
  static QString FormatValue(bool rate, double value);
  // Bold caption in column 0, the formatted value bold and right-aligned in
  // column 1 (red when negative), both on the pale blue band.
  void WriteSummary(const QString& caption, int row, double value, bool rate);
  void WriteRowCaption(const QString& caption, int row);  // plain text in column 0
  // Palette colours; pattern 0 is solid.
  void FillRange(int firstCol, int firstRow, int lastCol, int lastRow, int background, int foreground, int pattern);
  void WriteText(int col, int row, const QString& text, bool bold);  // left-aligned, format "0"
  void WriteHeader(int col, int row, const QString& text);         // right-aligned, bold
  void WriteMonthHeader(int col, int row, int monthIndex);          // a header "MM/YYYY"
  // The text in column 0 on the pale blue group cell; moves *row on by one.
  void WriteGroupHeader(int* row, const QString& text, bool bold);

 private:
  TWorkbookSheet* m_sheet = nullptr;
};

// What a run is told: the window's settings at the time of the run.
struct TCashflowSettings {
  enum class Purchase { Valuation, Value, IRR };
  enum class Exit { Valuation, Value, InitialYield, EquivalentYield };
  // The items of the two figure lists: "Gross", "Net", "Rounded Net" and a
  // blank item that selects no figure.
  enum class Figure { Gross, Net, RoundedNet, None };

  QDate startDate;
  int term = 10;         // whole years, 1 to 99
  int months = 0;        // extra months, 0 to 11
  int interval = 12;     // months a period, 1 to 12
  int quarterDays = 0;   // 0 none, 1 to 12: quarter-day periods tied to January ... December
  double discountRatePercent = 0;
  bool overrideGrowth = false;
  double growthRatePercent = 0;
  QString groupField = QStringLiteral("Portfolio");  // "(All)" for no group rows

  Purchase purchase = Purchase::Valuation;
  bool revalue = false;  // Valuation: recalculate instead of the stored figure
  Figure purchaseFigure = Figure::Gross;
  double purchaseValue = 0;       // Value
  double purchaseIRRPercent = 0;  // IRR

  Exit exit = Exit::Valuation;
  Figure exitFigure = Figure::Gross;
  double exitValue = 0;              // Value
  double initialYieldPercent = 0;    // Initial Yield; 0 applies no exit
  double equivalentYieldPercent = 0; // Equivalent Yield
};

// One row of the filtered, ordered revision query.
struct TCashflowRevision {
  QString name, number;
  QString groupValue;  // the row's value of the group field
  double gross = 0, net = 0, roundedNet = 0;  // the stored results
};

// How the load of a row's revision ended.
enum class TRevisionLoad {
  Loaded,
  NotLoaded,  // its stored file is missing or does not load
  Deleted,    // the property was deleted after the rows were read
  Changed,    // the property or its active revision changed after the rows were read
  Failed,     // the source failed (Failure says why): the run stops
};

// The rows of a run, read at its start.
class ICashflowRevisions {
 public:
  virtual ~ICashflowRevisions() = default;
  virtual int Count() = 0;
  // The next row; false at the end, and when the source failed (Failure).
  virtual bool Next(TCashflowRevision* row) = 0;
  // Loads the row's stored valuation into `kelvo` (the last row Next gave).
  // Nothing the loads leave on disk outlives the source.
  virtual TRevisionLoad Load(const TCashflowRevision& row, TKelvo& kelvo) = 0;
  // Why the source failed, in words for the user; empty while it has not.
  virtual QString Failure() const { return QString(); }
};

struct TCashflowOutcome {
  bool cancelled = false;
  QString error;           // the run stopped: "CashflowCount n exceeds SerialCount m", a stored
                           // file cut short ("The stored valuation of <name> is damaged: ..."),
                           // or the source failed ("The cash flow stopped after n of N
                           // properties." and the source's words)
  int count = 0;           // rows at the start
  int done = 0;            // rows taken to their end (included or left out)
  QStringList notLoaded;   // names of the revisions whose file did not load
  QStringList deleted;     // names of the properties deleted after the rows were read
  QStringList changed;     // names of the properties changed after the rows were read
  int periods = 0;         // consolidation periods
  double purchase = 0, exit = 0, npv = 0, irrPercent = 0;
};

struct TCashflowHooks {
  // Asked before each row (after pending events); true stops taking rows.
  std::function<bool()> stop;
  std::function<void()> step;  // after each row
};

// Fills `sheet` (cleared first, read-only again at the end) and records its
// used extent. Engine exceptions pass through; the sheet is read-only then.
// A sheet that does not cover every row says so in its first row (row 0,
// above the period headings), so that what is saved, printed or copied of
// it says so too: a run cancelled keeps the totals of the rows done ("the
// totals cover those alone"); a run stopped (an exception, an error, the
// source failed) has no totals; rows left out as changed meanwhile are
// counted there.
TCashflowOutcome RunDatabaseCashflow(const TCashflowSettings& settings, ICashflowRevisions& revisions,
                                     TWorkbookSheet& sheet, const TCashflowHooks& hooks = {});

#endif  // DRAVIK_DATABASE_DBCASHFLOWDAT_H
