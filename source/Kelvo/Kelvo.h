// TKelvo: the program's wrapper of one calculation-engine object, and the
// program-side date and field helpers.
//
// A TKelvo makes its engine object with NewKelvo, fetches the five record
// tables by name and frees the object through its own Release. Engine texts
// are Windows-1252; they are converted to and from QString here, at the
// boundary, and copied at once. File names cross as the local 8-bit (UTF-8)
// path bytes. Engine exceptions (PTableStateError, std::bad_alloc) pass
// through unchanged. One thread at a time uses a TKelvo.

#ifndef KELVO_KELVO_H
#define KELVO_KELVO_H

#include <QDate>
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "KelvoDLL.h"

// A failed internal check of the program (a table missing from a new engine
// object); what() names the module and line.
class EAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A date that cannot be converted ("PDate out of range", invalid month).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The engine refused the DCF; what() gives the reason.
class EDCFRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A calculated valuation whose figures lie beyond those the program shows
// (TKelvo::ShownFiguresProblem); what() names them, never printing them.
class EFiguresNotShown : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A valuation file or stored revision that did not read whole
// (TKelvo::LoadDamage), met where the valuation must be whole. what() is the
// message, "<subject> is damaged: <damage>", e.g. "The file
// /home/al/quay.val is damaged: it ends inside a tenant record"; for a file
// whose only fault is records this version does not keep, "<subject> holds
// records this version does not keep: record 9 (of kind 4, at byte 24368)".
class EValuationDamaged : public std::runtime_error {
 public:
  EValuationDamaged(const QString& subject, const QString& damage);
  const QString& Damage() const { return m_damage; }  // "it ends inside a tenant record"
  QString Message() const { return QString::fromUtf8(what()); }
  // The message of a damaged file named by `subject`, as what() words it.
  static QString MessageOf(const QString& subject, const QString& damage);

 private:
  QString m_damage;
};

// Windows-1252 engine text <-> QString. Characters the code page cannot hold
// become '?'. FromWindows1252 takes every byte, NULs included; the engine's
// texts end at their first NUL.
QString FromWindows1252(const QByteArray& bytes);
QString FromEngineText(const char* text);
QByteArray ToEngineText(const QString& text);
// Windows-1252 text that must be stored whole: true with the bytes in *out
// when every character fits the code page; otherwise false, *out untouched,
// and *misfits lists each character that does not fit, once, in the order
// of its first appearance, as the character and its code point ("Ł (U+0141)";
// a character outside the basic plane counts once, "😀 (U+1F600)").
bool ToWindows1252OrRefuse(const QString& text, QByteArray* out, QStringList* misfits);

// What the user is told when `text`, typed to be stored in `store` ("the
// database", "the valuation"), holds characters Windows-1252 cannot hold:
// "<caption> holds characters <store> cannot store: Ł (U+0141), ź (U+017A)."
// ("" when it all fits). Such a text is refused, never stored with '?' in
// their place.
QString CodePageRefusal(const QString& caption, const QString& text, const QString& store);

// What the user is told when `text`, typed to be stored in a valuation's
// field of `chars` characters, is longer: "<caption> "<text>" is longer than
// the <chars> characters a valuation holds." (the text as MessageExcerpt
// quotes it); "" when it fits. Such a text is refused, never stored cut.
QString ValuationLengthRefusal(const QString& caption, const QString& text, int chars);

// The characters of `text` that Windows-1252 cannot hold (ToEngineText
// would store each as '?'), each once, in the order met, joined by ", ";
// empty when every character fits.
QString CharsOutsideWindows1252(const QString& text);
// Why `text` cannot be stored whole as an engine or database text; empty
// when it can. In order: "holds a NUL character" (the engine's texts end
// there), "holds characters outside the Windows-1252 code page: Ł, ź", and,
// when `maxChars` is not negative, "is longer than <maxChars> characters".
// Callers refuse such a text, naming where it came from, and never store it
// cut or with '?' in it.
QString TextRefusal(const QString& text, int maxChars = -1);
// `text` as a message quotes it: whole up to `maxChars` characters, else its
// first `maxChars` followed by "...". A huge field stays readable.
QString MessageExcerpt(const QString& text, int maxChars = 40);

class TKelvo final {
 public:
  // Makes the engine object and fetches its tables; throws EAssertionFailed
  // naming the first table that is missing (the object is released first).
  TKelvo();
  ~TKelvo();
  TKelvo(const TKelvo&) = delete;
  TKelvo& operator=(const TKelvo&) = delete;

  PDataSet* PropertyTable() const { return m_property; }
  PDataSet* TenantTable() const { return m_tenant; }
  PDataSet* CaptypeTable() const { return m_captype; }
  PDataSet* CostTable() const { return m_cost; }
  PDataSet* LeaseTable() const { return m_lease; }
  PKelvoTessivarInterface* Engine() const { return m_engine; }

  // A new valuation from the template file, or from the built-in defaults
  // when the name is empty or the file does not load; valued today, without
  // a name. A template cut short (LoadDamage) is refused and the built-in
  // defaults are used: the result is then the message for the user ("The
  // default template <file> is damaged: it ends inside a tenant record"),
  // else empty.
  QString NewFromTemplate(const QString& templateFile);
  bool LoadFromFile(const QString& fileName);
  // Why the file the last LoadFromFile (or NewFromTemplate) read is not
  // whole, so that what loaded is not the whole valuation and a save would
  // drop the rest; empty when every byte went into a record, up to an end
  // after a whole record (records shorter than today's, from an older
  // version, are whole). In order, joined by "; ":
  //  - where reading stopped early: a record giving a size too small for a
  //    record, with bytes after it ("record 2 (at byte 5764) gives its size
  //    as 0: reading stops there, 18604 bytes before the end of the file"),
  //    else the kind of record in which the end of the file falls ("it ends
  //    inside a tenant record"; also when the file ends inside its first
  //    record's header and nothing of it loaded);
  //  - records passed over: "it holds records this version does not keep:
  //    record 9 (of kind 4, at byte 24368)", or "the last 12 bytes of record
  //    8 (a cost record, at byte 23928)" for one longer than its kind, and
  //    " and <n> more" when there are more.
  // Records are numbered in file order from 1, bytes from the file's start.
  QString LoadDamage() const;
  // For the runs that take each valuation they read as whole and open no
  // window on it (consolidations, reports, exports, the file search):
  // throws EValuationDamaged naming `subject` ("The file <path>", "The
  // stored valuation of <property>") when LoadDamage is not empty.
  void RequireWhole(const QString& subject) const;
  // LoadFromFile for those runs, then RequireWhole(subject): a file cut
  // short throws, also one cut inside its first record's header, of which
  // nothing loads. False when the file cannot be read or holds no property
  // record.
  bool LoadWholeFile(const QString& fileName, const QString& subject);
  // Deletes every record of the five tables.
  void ClearTables();
  // Saves through the safe save: false on any failure, the old file then
  // intact. *folderSyncError, when given, receives 0, or for a save that
  // answered true the system's error of syncing the file's folder (the file
  // is written and synced, its new name may not be on disk yet).
  bool SaveToFile(const QString& fileName, int* folderSyncError = nullptr);
  // Merges `source` under the map file "<program folder>merge.map". A
  // source cut short throws EValuationDamaged ("The file <source> ...")
  // before anything is merged. False when nothing merged: the source cannot
  // be read or holds no property record (*sourceRefused, when given, is then
  // true), or the map holds a line the merge cannot read.
  bool MergeFile(const QString& source, const QString& programFolder,
                 bool* sourceRefused = nullptr);

  PRentInterface* RentProfile(int years, bool projected) { return m_engine->GetRentProfile(years, projected); }
  PFloats* TenantCashflow() { return m_engine->GetTenantCashflow(); }
  PFloats* PeriodArray(PFloats* monthly) { return m_engine->GetPeriodArray(monthly); }
  PConsInterface* Consolidation() { return m_engine->GetConsolidation(); }
  PCashflowInterface* MainIncome() { return m_engine->GetMainIncome(); }
  int IncomeCount() { return m_engine->GetIncomeCount(); }
  PCashflowInterface* Income(int i) { return m_engine->GetIncome(i); }
  QString IncomeName(int i) { return FromEngineText(m_engine->GetIncomeName(i)); }
  PCashflowInterface* ExcessIncome(int i) { return m_engine->GetExcessIncome(i); }
  PSectionInterface* VoidCosts() { return m_engine->GetVoidCosts(); }
  PCashflowInterface* DCFCashflow() { return m_engine->GetDCFCashflow(); }
  PCapitalInterface* CapitalReceiptList() { return m_engine->GetCapitalReceiptsList(); }
  PCapitalInterface* CapitalExpenditureList() { return m_engine->GetCapitalExpenditureList(); }
  PAgeProfileInterface* AgeProfile() { return m_engine->GetAgeProfile(); }
  PAgeProfileInterface* AgeProfileBreaks() { return m_engine->GetBreakAgeProfile(); }
  PCapInterface* CaptypeTotals() { return m_engine->GetCapTypes(); }
  void Calculate() { m_engine->Calculate(); }
  bool CalculateAt(int valuationMonth, int projectedMonth, bool flag) {
    return m_engine->CalculateAt(valuationMonth, projectedMonth, flag);
  }
  bool SolveEquivalentYield(double* yield) { return m_engine->SolveEquivalentYield(yield); }
  bool CalculateDCF() { return m_engine->CalculateDCF(); }
  // CalculateDCF for an output that shows the DCF's figures: throws
  // EDCFRefused with the reason when the engine refuses the DCF (its
  // figures would read 0 and "n/a" as if they had been worked out).
  void RequireDCF();
  // Why the engine refuses the DCF of the Property record's layout ("the DCF
  // period of 150 years 0 months is longer than ..."); empty when the
  // layout is one it calculates.
  QString DCFLayoutProblem() const;
  bool CalculateDCFPeriods(int startDate, int years, int periodMonths, int quarterMonth, int months) {
    return m_engine->CalculateDCFPeriods(startDate, years, periodMonths, quarterMonth, months);
  }
  void UpdateDCFTotals() { m_engine->UpdateDCFTotals(); }
  double PurchasePriceForIRR(double irr) { return m_engine->PurchasePriceForIRR(irr); }
  double SalePriceForIRR(double irr) { return m_engine->SalePriceForIRR(irr); }
  double GrossFromNetPrice(double net) { return m_engine->GrossFromNetPrice(net); }
  double NetFromGrossPrice(double gross) { return m_engine->NetFromGrossPrice(gross); }
  double PurchaseCostsForPrice(double gross) { return m_engine->PurchaseCostsForPrice(gross); }
  double NPVAtRate(double rate) { return m_engine->NPVAtRate(rate); }
  double RateForPresentValue(double value) { return m_engine->RateForPresentValue(value); }
  double IRRForSalePrice(double salePrice) { return m_engine->IRRForSalePrice(salePrice); }
  double IRRForGrowthRate(double growth) { return m_engine->IRRForGrowthRate(growth); }
  int GrowthRateForIRRStep(double irr, int maxSteps, double upper, int step, bool* found, double* growth) {
    return m_engine->GrowthRateForIRRStep(irr, maxSteps, upper, step, found, growth);
  }
  int Tenure() { return m_engine->GetTenure(); }
  QString LeaseExpiryText() { return FromEngineText(m_engine->GetLeaseExpiryText()); }
  QString HeadRentText() { return FromEngineText(m_engine->GetHeadRentText()); }
  double Gross() { return m_engine->GetGross(); }
  void SetGross(double v) { m_engine->SetGross(v); }
  double Net() { return m_engine->GetNet(); }
  void SetNet(double v) { m_engine->SetNet(v); }
  double RoundedNet() { return m_engine->GetRoundedNet(); }
  double TotalCurrent() { return m_engine->GetTotalCurrent(); }
  double TotalERV() { return m_engine->GetTotalERV(); }
  double TotalInitNetIncome() { return m_engine->GetInitNetIncome(); }
  double TotalRevNetIncome() { return m_engine->GetRevNetIncome(); }
  double PurchaseCost(int line) { return m_engine->GetPurchaseCost(line); }
  double NPV() { return m_engine->GetNPV(); }
  double IRR() { return m_engine->GetIRR(); }
  double ExitGross() { return m_engine->GetExitGross(); }
  double ExitPurchCosts() { return m_engine->GetExitPurchCosts(); }
  double ExitNet() { return m_engine->GetExitNet(); }
  double ExitPrice() { return m_engine->GetExitPrice(); }
  double ExitSaleCosts() { return m_engine->GetExitSaleCosts(); }
  double ExitNetProceeds() { return m_engine->GetExitNetProceeds(); }
  double FinalNetIncome() { return m_engine->GetFinalNetIncome(); }
  double PurchCosts() { return m_engine->GetPurchCosts(); }
  double CapitalExpenditure() { return m_engine->GetCapitalExpenditure(); }
  double CapitalReceipts() { return m_engine->GetCapitalReceipts(); }
  double InitialYield() { return m_engine->GetInitialYield(); }
  double ReversionaryYield() { return m_engine->GetReversionaryYield(); }
  double EquivalentYield() { return m_engine->GetEquivalentYield(); }
  // The largest figure, either way, that the program shows of a
  // calculated valuation: whole figures of fifteen digits, which a double
  // holds to the unit. Reports, windows, workbooks and exports print what
  // lies beyond only as noise digits (a gross value of 223 digits), so a
  // valuation that gives such figures is refused where it is valued.
  static constexpr double kLargestShownFigure = 999999999999999.0;
  // Why the figures of the last calculation cannot be shown, for the
  // calculation-problem message: the results the outputs print (the gross
  // and net values, yields, incomes and purchase costs, and every point of
  // the incomes; with `withDCF` also the DCF's NPV, IRR, exit figures and
  // every point of its cash flow), named by kind where one is not a finite
  // number or lies beyond kLargestShownFigure either way. Empty when all
  // can be shown.
  QString ShownFiguresProblem(bool withDCF);
  // For an output: throws EFiguresNotShown with ShownFiguresProblem.
  void RequireShownFigures(bool withDCF);
  // Whether the last search behind a figure found it; a figure whose search
  // found nothing reads 0 and is shown as "n/a".
  bool EquivalentYieldFound() { return m_engine->GetEquivalentYieldFound(); }
  bool IRRFound() { return m_engine->GetIRRFound(); }  // the DCF's IRR (slot 53)
  bool RateFound() { return m_engine->GetRateFound(); }  // the last RateForPresentValue, IRRForSalePrice or IRRForGrowthRate
  bool ConsolidationIRRFound() { return m_engine->GetConsolidationIRRFound(); }

  // --- date helpers (PDate = yyyymmdd, month index = months since 1900) ---
  // Throws EConvertError("PDate out of range") when the year exceeds 9999.
  static void DecodePDate(int value, int* year, int* month, int* day);
  static void DecodePMonth(int index, int* year, int* month);
  static int EncodePDate(int year, int month, int day);
  static int DateTimeToPDate(const QDate& date);
  // A null QDate for 0 and for any value that is not a date.
  static QDate PDateToDateTime(int value);
  // Short date text ("dd/mm/yyyy" with the date separator); empty for 0.
  // Throws EConvertError for a year above 9999 or a month outside 1..12.
  static QString PDateToStr(int value);
  static QString PMonthToStr(int index);  // "MM/YYYY"
  // True when a stored date field's integer is no date (0) or names a real
  // calendar day or month: yyyymmdd with a day the month has, or the month
  // form yyyymm, years 1 to 9999. False for 20250231, 20251301, -1 and the
  // like, which the engine takes without a word (as some other date, or as
  // none) and PDateToDateTime would show as another date.
  static bool IsRealPDate(int value);
  // How a stored date that is no real date is shown for the user to
  // recognise it: the digits as "dd/mm/yyyy" for seven or eight, "mm/yyyy"
  // for three to six, the year with four digits, else the integer
  // ("31/02/2025", "31/02/0100", "13/2025", "-1").
  static QString StoredPDateText(int value);

  // The date separator of the short date format (fixed at start-up).
  static QChar DateSeparator();
  static void SetDateSeparator(QChar separator);

  // --- field helpers ---
  // Handle of the first record whose Name equals `name` exactly; null when
  // none. Moves the table's cursor.
  static void* FindRecordByName(PDataSet* table, const QString& name);
  static void ListNames(PDataSet* table, QStringList* list);
  // Stores the date, or 0 for a null date.
  static void SetFieldDate(PDataSet* table, const char* fieldName, const QDate& date);
  static QDate FieldAsDateTime(PField* field);
  static double FieldAsFloat(PField* field) { return field->AsFloat(); }
  static int FieldAsInteger(PField* field) { return field->AsInteger(); }
  static QString FieldAsString(PField* field) { return FromEngineText(field->AsString()); }
  static void SetFieldBool(PField* field, bool value) { field->SetAsBoolean(value); }
  static void SetFieldFloat(PField* field, double value) { field->SetAsFloat(value); }
  static void SetFieldInteger(PField* field, int value) { field->SetAsInteger(value); }
  static void SetFieldString(PField* field, const QString& value);

 private:
  PKelvoTessivarInterface* m_engine = nullptr;  // owned; freed through Release
  PDataSet* m_property = nullptr;               // tables belong to the engine object
  PDataSet* m_tenant = nullptr;
  PDataSet* m_captype = nullptr;
  PDataSet* m_cost = nullptr;
  PDataSet* m_lease = nullptr;
};

#endif  // KELVO_KELVO_H
