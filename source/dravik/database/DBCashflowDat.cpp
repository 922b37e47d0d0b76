/*
 * Builds one cash flow sheet out of a series of stored property valuations and returns the
 * purchase price, exit value, NPV and IRR of them together. RunDatabaseCashflow makes a
 * CashflowRun, which pulls revisions one at a time from its source, loads each into a single
 * shared engine and writes its rows through the cell writers of TCashflowData. The row cursor
 * m_row ties the steps together, always standing on the next free row. While the rows go out,
 * period sums gather in m_sums and the net flows in the consolidation's own value list. Totals
 * needs both complete, so it runs after the last revision.
 */
#include "DBCashflowDat.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "ConsCashflow.h"
#include "DBAnalysisQueries.h"
#include "Kelvo.h"
#include "WorkbookSheet.h"

// --- cell writers ---

void TCashflowData::WriteValue(int col, int row, double value, bool bold, bool rate) {
  // The sheet takes rate before bold, the reverse of this method's own order. Both are bool, so a
  // mix-up would compile without a word.
  m_sheet->SetNumber(col, row, rate, bold, value);
}

QString TCashflowData::FormatValue(bool rate, double value) { return TWorkbookSheet::FormatSummary(rate, value); }

void TCashflowData::WriteSummary(const QString& caption, int row, double value, bool rate) {
  m_sheet->SetSummaryLine(caption, row, value, rate);
}

void TCashflowData::WriteRowCaption(const QString& caption, int row) { WriteText(0, row, caption, false); }

void TCashflowData::FillRange(int firstCol, int firstRow, int lastCol, int lastRow, int background, int foreground,
                              int pattern) {
  m_sheet->FillRange(firstCol, firstRow, lastCol, lastRow, background, foreground, pattern);
}

void TCashflowData::WriteText(int col, int row, const QString& text, bool bold) {
  m_sheet->SetText(col, row, text);
  m_sheet->SetBold(col, row, bold);
}

void TCashflowData::WriteHeader(int col, int row, const QString& text) { m_sheet->SetHeading(col, row, text); }

void TCashflowData::WriteMonthHeader(int col, int row, int monthIndex) {
  m_sheet->SetMonthHeading(col, row, monthIndex);
}

void TCashflowData::WriteGroupHeader(int* row, const QString& text, bool bold) {
  m_sheet->AddTitle(row, text);
  // Counts on AddTitle having moved the cursor past the title, which makes *row - 1 the title's
  // row.
  m_sheet->SetBold(0, *row - 1, bold);
}

// --- the run ---

namespace {

using Settings = TCashflowSettings;
constexpr int kSummedLines = 8;  // Gross ... Capital Expenditure

// Lets a unique_ptr give its list back through Release instead of delete.
struct FloatsReleaser {
  void operator()(PFloats* f) const {
    if (f) f->Release();
  }
};

double FigureOf(Settings::Figure figure, double gross, double net, double roundedNet) {
  switch (figure) {
    case Settings::Figure::Gross: return gross;
    case Settings::Figure::Net: return net;
    case Settings::Figure::RoundedNet: return roundedNet;
    case Settings::Figure::None: return 0;  // the blank item: no figure
  }
  // Reached only by a value outside the named figures.
  return 0;
}

// Reads what the engine last calculated, so the calculation wanted must have been run just before.
double EngineFigure(TKelvo& k, Settings::Figure figure) {
  return FigureOf(figure, k.Gross(), k.Net(), k.RoundedNet());
}

// The sheet is writable for the run and read-only again on every way out.
class SheetUpdate {
 public:
  explicit SheetUpdate(TWorkbookSheet& sheet) : m_sheet(sheet) {
    m_sheet.BeginSheet();
    m_sheet.SetColumnWidth(1, 120);
  }
  ~SheetUpdate() { m_sheet.EndSheet(); }
  SheetUpdate(const SheetUpdate&) = delete;
  SheetUpdate& operator=(const SheetUpdate&) = delete;

 private:
  TWorkbookSheet& m_sheet;
};

// An object serves one run: cursor, totals and outcome start from their member initialisers and
// Run does not reset them. Settings, source, sheet and hooks are held by reference and must
// outlive it.
class CashflowRun {
 public:
  CashflowRun(const Settings& s, ICashflowRevisions& revisions, TWorkbookSheet& sheet, const TCashflowHooks& hooks)
      : m_s(s), m_revisions(revisions), m_sheet(sheet), m_hooks(hooks) {
    m_out.SetSheet(&sheet);
  }

  TCashflowOutcome Run() {
    SheetUpdate update(m_sheet);
    m_cons = m_kelvo.Consolidation();
    m_start = TKelvo::DateTimeToPDate(m_s.startDate);
    // The periods must be set before the dates are asked for, as their count sizes the sums and
    // places the columns.
    m_cons->SetPeriods(m_start, m_s.term, m_s.interval, m_s.quarterDays, m_s.months);
    PInts* dates = m_cons->GetDates();
    m_periods = dates->GetCount();
    m_result.periods = m_periods;
    m_firstMonth = m_periods > 0 ? dates->GetValue(0) : 0;
    // The exit month counts from the first period: a term of 10 years and 6 months gives
    // m_firstMonth + 126.
    m_exitMonth = m_firstMonth + m_s.term * 12 + m_s.months;
    // Period i stands in column i + 3 throughout the sheet, after name and number, so the last
    // period is in column m_periods + 2.
    for (int i = 0; i < m_periods; ++i) m_out.WriteMonthHeader(i + 3, 1, dates->GetValue(i));
    m_sums.assign(static_cast<size_t>(m_periods), std::array<double, kSummedLines>{});

    m_result.count = m_revisions.Count();
    TCashflowRevision rev;
    try {
      for (;;) {
        // Asked between revisions only, so a cancel never cuts a property's block in half. Unlike
        // a failure, it still goes on to the totals.
        if (m_hooks.stop && m_hooks.stop()) {
          m_result.cancelled = true;
          break;
        }
        // Next answers false both at the end and on a failure; an empty Failure() is what tells
        // the end.
        if (!m_revisions.Next(&rev)) {
          if (m_revisions.Failure().isEmpty()) break;
          SourceFailed();
          MarkStopped();
          return m_result;
        }
        if (!Revision(rev)) {
          MarkStopped();
          return m_result;
        }
        // Counts revisions that were left out as well, so that done can reach count.
        ++m_result.done;
        if (m_hooks.step) m_hooks.step();
      }
    } catch (...) {
      MarkStopped();
      throw;
    }
    Totals();
    if (m_result.cancelled)
      Mark(QStringLiteral("Partial: the run was cancelled after %1; the totals cover those alone")
               .arg(dbanalysis::HowFar(m_result.done, m_result.count)));
    else if (const qsizetype n = m_result.changed.size(); n > 0)
      Mark(n == 1 ? QStringLiteral("Incomplete: 1 property changed during the run is left out")
                  : QStringLiteral("Incomplete: %1 properties changed during the run are left out").arg(n));
    return m_result;
  }

 private:
  // Row 0 says what the sheet does not cover, in bold red.
  void Mark(const QString& text) {
    m_out.WriteText(0, 0, text, true);
    m_sheet.EditCell(0, 0, [](TSheetCell& cell) { cell.font = kPaletteRed; });
  }
  // A run stopped before its totals: the rows done are kept, and the used
  // extent covers them, so that a copy takes them with the mark.
  void MarkStopped() {
    Mark(QStringLiteral("Partial: the run stopped after %1; no totals")
             .arg(dbanalysis::HowFar(m_result.done, m_result.count)));
    // The cursor is on the next free row, so one less is the last finished row; before the first
    // revision that is 1, the month headings.
    m_sheet.usedRows = std::max(0, m_row - 1);
    m_sheet.usedColumns = m_periods + 3;
  }
  // The source's failure as the run's error, with how far it came.
  void SourceFailed() {
    m_result.error = QStringLiteral("The cash flow stopped after %1.\n")
                         .arg(dbanalysis::HowFar(m_result.done, m_result.count)) +
                     m_revisions.Failure();
  }

  // One revision's rows, purchase and exit; false when the run must stop.
  bool Revision(const TCashflowRevision& rev) {
    // A revision not loaded, deleted or changed is listed by name and the run goes on; of these
    // lists only the changed one later marks the sheet. Failed alone stops the run.
    switch (m_revisions.Load(rev, m_kelvo)) {
      case TRevisionLoad::Loaded: break;
      case TRevisionLoad::NotLoaded: m_result.notLoaded << rev.name; return true;
      case TRevisionLoad::Deleted: m_result.deleted << rev.name; return true;
      case TRevisionLoad::Changed: m_result.changed << rev.name; return true;
      case TRevisionLoad::Failed: SourceFailed(); return false;
    }
    try {
      // Checked before a row is written or a sum touched, so a damaged valuation leaves no figures
      // behind.
      m_kelvo.RequireWhole(QStringLiteral("The stored valuation of ") + rev.name);
    } catch (const EValuationDamaged& e) {
      // The report stops with the revision and the reason, as at an error.
      m_result.error = e.Message() + QLatin1Char('.');
      return false;
    }
    // Uses the same start, term and interval as SetPeriods, so that the property's periods line up
    // with the sheet's columns.
    if (!CalculateForConsolidation(m_kelvo, m_s.overrideGrowth, m_s.growthRatePercent, m_start, m_s.term,
                                   m_s.interval, m_s.quarterDays, m_s.months))
      return true;  // no property record: skipped altogether
    // Figures beyond those the program shows would fill the sheet, and its
    // totals, with noise digits: the report stops naming the revision.
    if (const QString problem = m_kelvo.ShownFiguresProblem(true); !problem.isEmpty()) {
      m_result.error = rev.name + QStringLiteral(": ") + problem + QLatin1Char('.');
      return false;
    }
    PDataSet* property = m_kelvo.PropertyTable();
    // Taken now because the purchase price below may recalculate the same engine. A monthly 1,000
    // becomes 12,000 a year.
    const double annualIncome = m_kelvo.FinalNetIncome() * 12;

    // Compares with the previous group only: revisions must arrive sorted by group, or a heading
    // repeats. Since m_lastGroup starts empty, leading revisions without a group value get no
    // heading.
    if (m_s.groupField != QLatin1String("(All)") && rev.groupValue != m_lastGroup) {
      m_lastGroup = rev.groupValue;
      m_out.WriteGroupHeader(&m_row, m_lastGroup, true);
    }

    PCashflowInterface* dcf = m_kelvo.DCFCashflow();
    const int n = dcf ? dcf->GetCount() : 0;
    // Kept for Totals, whose coloured band takes the width of the last property.
    m_lastCount = n;
    m_out.WriteText(0, m_row, rev.name, true);
    m_out.WriteText(1, m_row, rev.number, true);
    m_out.FillRange(0, m_row, n + 2, m_row, kPaletteLightYellow, 0, 0);
    ++m_row;

    PDataSet* tenants = m_kelvo.TenantTable();
    if (tenants->RecordCount() > 0) {
      PField* const tenantName = tenants->FieldByName("Name");  // the loaded table's fields stay while it is walked
      PField* const tenantNumber = tenants->FieldByName("Number");
      for (tenants->First(); !tenants->Eof(); tenants->Next()) {
        m_out.WriteText(0, m_row, TKelvo::FieldAsString(tenantName), false);
        m_out.WriteText(1, m_row, TKelvo::FieldAsString(tenantNumber), false);
        // Released at the end of each turn. A tenant without a cash flow keeps its name row, with
        // no figures.
        std::unique_ptr<PFloats, FloatsReleaser> rents(m_kelvo.TenantCashflow());
        if (rents)
          for (int j = 0; j < rents->GetCount(); ++j) m_out.WriteValue(j + 3, m_row, rents->GetValue(j), false, false);
        ++m_row;
      }
    }

    // The sums hold m_periods entries, so a longer cash flow would write past them. A shorter one
    // is fine and adds nothing to the later periods.
    if (n > m_periods) {
      m_result.error = QStringLiteral("CashflowCount %1 exceeds SerialCount %2").arg(n).arg(m_periods);
      return false;
    }
    PFloats* values = m_cons->GetValues();
    for (int j = 0; j < n; ++j) {
      if (j == 0)
        for (int k = 0; k < kConsLineCount; ++k) m_out.WriteRowCaption(m_lineCaptions[size_t(k)], m_row + k);
      const std::array<double, kConsLineCount> lines = ConsLinesOf(dcf->GetPoint(j));
      for (int k = 0; k < kConsLineCount; ++k) m_out.WriteValue(j + 3, m_row + k, lines[static_cast<size_t>(k)], false, false);
      // The last line goes into the consolidation's own list, on which NPV and IRR work later: 500
      // from one property and -200 from the next add 300 to the period.
      values->SetValue(j, values->GetValue(j) + lines[kConsLineCount - 1]);
      for (int k = 0; k < kSummedLines; ++k)
        m_sums[static_cast<size_t>(j)][static_cast<size_t>(k)] += lines[static_cast<size_t>(k)];
    }
    // Moves on by the full block even when there were no periods and the rows stayed blank.
    m_row += kConsLineCount;

    // Only this mode prices each property; the other modes settle one price for all in Totals.
    if (m_s.purchase == Settings::Purchase::Valuation) {
      double price;
      if (m_s.revalue) {
        m_kelvo.Calculate();
        price = EngineFigure(m_kelvo, m_s.purchaseFigure);
      } else {
        // Without revaluation the figures that came with the revision are used and the engine is
        // left alone.
        price = FigureOf(m_s.purchaseFigure, rev.gross, rev.net, rev.roundedNet);
      }
      m_purchase += price;
      m_out.WriteRowCaption(m_purchaseCaption, m_row);
      // Shown negative in the first period's column as money paid out, while m_purchase adds it up
      // as a positive amount.
      m_out.WriteValue(3, m_row, -price, false, false);
      ++m_row;
    }

    bool hasExit = true;
    double exit = 0;
    switch (m_s.exit) {
      case Settings::Exit::EquivalentYield:
        // Overwrites the yield in the engine's property record, then values as the next case does.
        // It has to follow the purchase step, or a revalued purchase price would be worked out
        // with the exit yield.
        property->First();
        property->Edit();
        property->FieldByName("CapMethod")->SetAsInteger(0);
        property->FieldByName("SingleYield")->SetAsFloat(m_s.equivalentYieldPercent);
        property->Post();
        [[fallthrough]];
      case Settings::Exit::Valuation:
        m_kelvo.CalculateAt(m_firstMonth, m_exitMonth, false);
        exit = EngineFigure(m_kelvo, m_s.exitFigure);
        break;
      case Settings::Exit::InitialYield:
        // A yield of 0 gives no exit row rather than a division by zero. An income of 12,000 at 5
        // percent gives 240,000.
        hasExit = m_s.initialYieldPercent != 0;
        if (hasExit) exit = annualIncome / (m_s.initialYieldPercent / 100);
        break;
      // One exit value is given for all properties together, so none gets a row here.
      case Settings::Exit::Value: hasExit = false; break;
    }
    if (hasExit) {
      m_exit += exit;
      m_out.WriteRowCaption(m_exitCaption, m_row);
      m_out.WriteValue(m_periods + 2, m_row, exit, false, false);
      ++m_row;
    }
    return true;
  }

  // The order of the steps matters: the exit joins the last period, a price sought from a target
  // IRR is worked out next, and only then is the purchase taken off the first period. With flows
  // of 100 and 100, an exit of 1,000 and a price of 900, the list becomes -800 and 1,100.
  void Totals() {
    m_out.WriteText(0, m_row, QStringLiteral("Total"), true);
    m_out.FillRange(0, m_row, m_lastCount + 2, m_row, kPaletteLightYellow, 0, 0);
    ++m_row;
    for (int i = 0; i < m_periods; ++i) {
      if (i == 0)
        for (int k = 0; k < kSummedLines; ++k) m_out.WriteRowCaption(QLatin1String(kConsLines[k]), m_row + k);
      for (int k = 0; k < kSummedLines; ++k)
        m_out.WriteValue(i + 3, m_row + k, m_sums[static_cast<size_t>(i)][static_cast<size_t>(k)], false, false);
    }
    // Steps over a full block although only kSummedLines rows were written, so any remaining rows
    // stay blank.
    m_row += kConsLineCount;

    if (m_s.exit == Settings::Exit::Value) m_exit = m_s.exitValue;
    if (m_s.purchase == Settings::Purchase::Value) m_purchase = m_s.purchaseValue;
    PFloats* values = m_cons->GetValues();
    if (m_periods > 0) values->SetValue(m_periods - 1, values->GetValue(m_periods - 1) + m_exit);
    // The price is the present value, at the target rate, of the flows with the exit included.
    // Taking the purchase off earlier would make the result depend on itself.
    if (m_s.purchase == Settings::Purchase::IRR) m_purchase = m_cons->NPV(m_s.purchaseIRRPercent / 100);

    m_out.WriteText(0, m_row, QStringLiteral("Purchase Price"), true);
    m_out.WriteValue(3, m_row, -m_purchase, true, false);
    m_out.WriteText(0, m_row + 1, QStringLiteral("Exit Value"), true);
    m_out.WriteValue(m_periods + 2, m_row + 1, m_exit, true, false);
    m_row += 2;

    if (m_periods > 0) values->SetValue(0, values->GetValue(0) - m_purchase);
    // The present values are read between this call and IRR(), so no calculation at another rate
    // comes between the NPV and the row that goes with it.
    const double npv = m_cons->NPV(m_s.discountRatePercent / 100);
    PFloats* present = m_cons->GetPresentValues();
    m_out.WriteText(0, m_row, QStringLiteral("Net Cashflow"), true);
    m_out.WriteText(0, m_row + 1, QStringLiteral("Present Value"), true);
    for (int i = 0; i < m_periods; ++i) {
      m_out.WriteValue(i + 3, m_row, values->GetValue(i), true, false);
      m_out.WriteValue(i + 3, m_row + 1, present->GetValue(i), true, false);
    }
    const double irr = m_cons->IRR();
    // Two rows were written, so a step of 3 leaves one blank before the summary.
    m_row += 3;
    m_out.WriteSummary(QStringLiteral("Purchase Price"), m_row, -m_purchase, false);
    m_out.WriteSummary(QStringLiteral("Exit Value"), m_row + 1, m_exit, false);
    m_out.WriteSummary(QStringLiteral("NPV"), m_row + 2, npv, false);
    m_out.WriteSummary(QStringLiteral("IRR"), m_row + 3, irr, true);
    m_sheet.usedRows = m_row + 3;
    m_sheet.usedColumns = m_periods + 3;

    m_result.purchase = m_purchase;
    m_result.exit = m_exit;
    m_result.npv = npv;
    m_result.irrPercent = irr;
  }

  const Settings& m_s;
  ICashflowRevisions& m_revisions;
  TWorkbookSheet& m_sheet;
  const TCashflowHooks& m_hooks;
  TCashflowData m_out;
  TKelvo m_kelvo;  // one engine object for the whole run
  PConsInterface* m_cons = nullptr;  // belongs to m_kelvo
  TCashflowOutcome m_result;
  int m_start = 0;       // PDate of the first day
  int m_periods = 0;     // P
  int m_firstMonth = 0;  // S: month index of the first period
  int m_exitMonth = 0;   // E
  // The next free row; rows 0 and 1 are kept for the mark and the month headings.
  int m_row = 2;
  int m_lastCount = 0;  // DCF periods of the last calculated valuation
  QString m_lastGroup;
  std::vector<std::array<double, kSummedLines>> m_sums;  // per period
  // Captions written for every revision: one shared string each, not one per cell.
  const std::array<QString, kConsLineCount> m_lineCaptions = [] {
    std::array<QString, kConsLineCount> captions;
    for (int k = 0; k < kConsLineCount; ++k) captions[size_t(k)] = QLatin1String(kConsLines[k]);
    return captions;
  }();
  const QString m_purchaseCaption = QStringLiteral("Purchase Price");
  const QString m_exitCaption = QStringLiteral("Exit Value");
  // Summed property by property, then replaced in Totals when the settings give one value or a
  // target IRR.
  double m_purchase = 0, m_exit = 0;
};

}  // namespace

// Stops the run foresees come back in the outcome's error; an exception from the revision loop
// reaches the caller once the sheet is marked partial.
TCashflowOutcome RunDatabaseCashflow(const TCashflowSettings& settings, ICashflowRevisions& revisions,
                                     TWorkbookSheet& sheet, const TCashflowHooks& hooks) {
  CashflowRun run(settings, revisions, sheet, hooks);
  return run.Run();
}
