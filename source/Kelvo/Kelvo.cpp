/*
 * Wraps the valuation engine and its five tables, and converts between the engine's Windows-1252
 * text and packed integer dates and the Qt types. A TKelvo obtains one engine, fetches the tables
 * from it and releases it at the end. After a load, LoadDamage words the engine's account of it,
 * and the callers throw or return that text. The DCF and figure checks work alike: one method
 * words the problem, or gives an empty string, and a Require method throws. Searches and listings
 * move the table's current record, which all users of that table share.
 */
#include "Kelvo.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// Windows-1252 characters 0x80..0x9F; 0 marks the five unassigned codes,
// which map to the C1 control of the same number so that they survive a
// round trip.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Shared by the whole process and used by PDateToStr; StoredPDateText prints "/" whatever is set
// here.
QChar g_dateSeparator = QLatin1Char('/');

// QDate gives 0 days for an invalid date, so callers check the year and month first.
int DaysInMonth(int year, int month) { return QDate(year, month, 1).daysInMonth(); }

}  // namespace

// The base class is built before m_damage, so the message is made from the arguments by a static
// function.
EValuationDamaged::EValuationDamaged(const QString& subject, const QString& damage)
    : std::runtime_error(MessageOf(subject, damage).toStdString()), m_damage(damage) {}

namespace {

// How LoadDamage words records passed over; alone, the file is named by
// them instead of as damaged.
const QString kUnkeptClause = QStringLiteral("it holds records this version does not keep");

}  // namespace

// The short wording applies only when the clause leads the text. LoadDamage puts a stop or a cut
// before it, and then the file is called damaged.
QString EValuationDamaged::MessageOf(const QString& subject, const QString& damage) {
  // "it holds records ..." becomes "<subject> holds records ...".
  if (damage.startsWith(kUnkeptClause)) return subject + damage.mid(2);
  return subject + QStringLiteral(" is damaged: ") + damage;
}

QString FromWindows1252(const QByteArray& bytes) {
  // Each byte becomes exactly one UTF-16 unit, so the length is known beforehand.
  QString out(bytes.size(), Qt::Uninitialized);  // never null, as the text of an empty value is ""
  QChar* to = out.data();
  for (const char ch : bytes) {
    // Plain char may be signed, and a byte such as 0x80 would then fail the range test. 0x80 finds
    // entry 0 and gives U+20AC; 0x81 finds a 0 entry and gives U+0081.
    const unsigned char c = static_cast<unsigned char>(ch);
    *to++ = c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80] != 0 ? QChar(kCp1252High[c - 0x80]) : QChar(c);
  }
  return out;
}

QString FromEngineText(const char* text) {
  if (!text) return QString();
  // fromRawData borrows the bytes without a copy, which will do because the conversion finishes
  // within this statement.
  return FromWindows1252(QByteArray::fromRawData(text, static_cast<qsizetype>(std::strlen(text))));
}

namespace {

// The Windows-1252 byte of a UTF-16 unit; nothing when the code page has no
// such character (a surrogate half included).
std::optional<char> Cp1252Byte(char16_t u) {
  // ASCII and 0xA0 to 0xFF have the same number in both sets; the rest is searched for in the
  // table. U+20AC matches entry 0 and gives 0x80, while U+0081 matches the unassigned entry 1 and
  // gives 0x81.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (int i = 0; i < 32; ++i)
    if ((kCp1252High[i] != 0 && kCp1252High[i] == u) || (kCp1252High[i] == 0 && u == 0x80 + i))
      return static_cast<char>(0x80 + i);
  return std::nullopt;
}

}  // namespace

// Lossy: each UTF-16 unit without a byte becomes "?", so a surrogate pair gives two. Where text
// must not change, ask ToWindows1252OrRefuse first.
QByteArray ToEngineText(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (QChar ch : text) out += Cp1252Byte(ch.unicode()).value_or('?');
  return out;
}

// All or nothing: *out is set only on true and *misfits only on false, and either pointer may be
// null. The scan goes on after the first misfit so that the message can name them all.
bool ToWindows1252OrRefuse(const QString& text, QByteArray* out, QStringList* misfits) {
  QByteArray bytes;
  bytes.reserve(text.size());
  QStringList refused;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (const std::optional<char> b = Cp1252Byte(text[i].unicode())) {
      bytes += *b;
      continue;
    }
    char32_t code = text[i].unicode();
    qsizetype units = 1;
    // A surrogate pair is one character to the reader, so it is reported once with its full code.
    // An unpaired half is reported by its own number.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(text[i], text[i + 1]);
      units = 2;
    }
    // At least four digits, as code points are usually written: 0x416 gives "0416".
    const QString hex = QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper();
    const QString named = text.mid(i, units) + QStringLiteral(" (U+") + hex + QLatin1Char(')');
    // A character that occurs several times is named once, at its first place.
    if (!refused.contains(named)) refused << named;
    // Skips the second half of a pair; the loop itself steps over the first.
    i += units - 1;
  }
  if (!refused.isEmpty()) {
    if (misfits) *misfits = refused;
    return false;
  }
  if (out) *out = bytes;
  return true;
}

QString CodePageRefusal(const QString& caption, const QString& text, const QString& store) {
  QStringList misfits;
  // No bytes are wanted here, only the list of misfits.
  if (ToWindows1252OrRefuse(text, nullptr, &misfits)) return QString();
  return caption + QStringLiteral(" holds characters ") + store + QStringLiteral(" cannot store: ") +
         misfits.join(QStringLiteral(", ")) + QLatin1Char('.');
}

QString ValuationLengthRefusal(const QString& caption, const QString& text, int chars) {
  // Length counts UTF-16 units, which equals the bytes stored once the text fits the code page. A
  // text of exactly `chars` units passes.
  if (text.size() <= chars) return QString();
  return QStringLiteral("%1 \"%2\" is longer than the %3 characters a valuation holds.")
      .arg(caption, MessageExcerpt(text))
      .arg(chars);
}

QString CharsOutsideWindows1252(const QString& text) {
  QStringList misfits;
  if (ToWindows1252OrRefuse(text, nullptr, &misfits)) return QString();
  // Each misfit reads "<character> (U+XXXX)": keep the character.
  for (QString& m : misfits) m.truncate(m.lastIndexOf(QStringLiteral(" (U+")));
  return misfits.join(QStringLiteral(", "));
}

QString TextRefusal(const QString& text, int maxChars) {
  // NUL has a byte in the code page, so the next test would let it through, yet text read back
  // with FromEngineText ends at the first NUL.
  if (text.contains(QChar(0))) return QStringLiteral("holds a NUL character");
  const QString outside = CharsOutsideWindows1252(text);
  if (!outside.isEmpty()) return QStringLiteral("holds characters outside the Windows-1252 code page: ") + outside;
  // A negative maxChars switches the length test off.
  if (maxChars >= 0 && text.size() > maxChars)
    return QStringLiteral("is longer than %1 characters").arg(maxChars);
  return QString();
}

QString MessageExcerpt(const QString& text, int maxChars) {
  if (text.size() <= maxChars) return text;
  // The dots come on top of maxChars, so the result can be three characters longer than it.
  return text.left(maxChars) + QStringLiteral("...");
}

TKelvo::TKelvo() {
  m_engine = NewKelvo();
  if (!m_engine) throw EAssertionFailed("Assertion failed: NewKelvo, file Kelvo, line 1");
  m_property = m_engine->GetTable("Property");
  m_tenant = m_engine->GetTable("Tenant");
  m_captype = m_engine->GetTable("Captype");
  m_lease = m_engine->GetTable("Lease");
  m_cost = m_engine->GetTable("Cost");
  const char* missing = nullptr;
  int line = 0;
  if (!m_property) missing = "PropertyTable", line = 2;
  else if (!m_tenant) missing = "TenantTable", line = 3;
  else if (!m_captype) missing = "CaptypeTable", line = 4;
  else if (!m_lease) missing = "LeaseTable", line = 5;
  else if (!m_cost) missing = "CostTable", line = 6;
  if (missing) {
    // The destructor does not run for an object whose constructor throws, so the engine has to be
    // released here.
    m_engine->Release();
    m_engine = nullptr;
    throw EAssertionFailed(std::string("Assertion failed: ") + missing + ", file Kelvo, line " + std::to_string(line));
  }
}

TKelvo::~TKelvo() {
  // Only the engine is released; the table pointers were fetched from it and must not be used
  // afterwards.
  if (m_engine) m_engine->Release();
}

// Damage is returned as text instead of thrown because the object stays in use, holding the
// built-in defaults. An empty result means the template was read whole.
QString TKelvo::NewFromTemplate(const QString& templateFile) {
  m_engine->NewValuation(QFile::encodeName(templateFile).constData());
  const QString damage = LoadDamage();
  if (damage.isEmpty()) return QString();
  // Every new valuation would start with the template's records as far as
  // they go: it starts from the built-in defaults instead, on empty tables
  // (the engine appends its default record to what the tables hold).
  ClearTables();
  m_engine->NewValuation("");
  return EValuationDamaged::MessageOf(QStringLiteral("The default template ") + templateFile, damage);
}

// True does not say that the file came in whole. LoadDamage answers that, and LoadWholeFile asks
// both.
bool TKelvo::LoadFromFile(const QString& fileName) {
  return m_engine->LoadFile(QFile::encodeName(fileName).constData());
}

namespace {

// "a tenant record"; empty for a kind the engine does not read.
QString KnownKindPhrase(int kind) {
  // Kind 4 has no case and is worded as unknown, like any other number not listed.
  switch (kind) {
    case 0: return QStringLiteral("a property record");
    case 1: return QStringLiteral("a tenant record");
    case 2: return QStringLiteral("a capitalisation type record");
    case 3: return QStringLiteral("a lease record");
    case 5: return QStringLiteral("a cost record");
    default: return QString();
  }
}

// Where the end of the file falls, by slot 71's answer; empty when whole.
QString CutPhrase(int kind) {
  // Kind 0 has its own case for the sake of "the" instead of "a". Kind 4 would read "it ends
  // inside a record of unknown kind 4".
  switch (kind) {
    case kLoadWhole: return QString();
    case kLoadCutUnreadKind: return QStringLiteral("it ends inside the header of a record");
    case 0: return QStringLiteral("it ends inside the property record");
    default: {
      const QString known = KnownKindPhrase(kind);
      return known.isEmpty() ? QStringLiteral("it ends inside a record of unknown kind %1").arg(kind)
                             : QStringLiteral("it ends inside ") + known;
    }
  }
}

}  // namespace

// Describes the engine's latest load, so ask before loading anything else. The result is empty for
// a whole file, else one or two clauses joined by "; ": first a stop or a cut, then the records
// not kept.
QString TKelvo::LoadDamage() const {
  // Zeroed first, so any count the engine leaves alone reads as nothing to report.
  PLoadAccount account{};
  m_engine->GetLoadAccount(&account);
  QStringList parts;
  // A stop comes before any cut the scans met beyond it.
  if (account.stopRecord > 0) {
    parts << QStringLiteral("record %1 (at byte %2) gives its size as %3: reading stops there, %4 bytes before "
                            "the end of the file")
                 .arg(account.stopRecord)
                 .arg(account.stopOffset)
                 .arg(account.stopSize)
                 .arg(account.stopLeft);
  } else if (const QString cut = CutPhrase(m_engine->GetLoadCutKind()); !cut.isEmpty()) {
    parts << cut;
  }
  if (account.unkeptCount > 0) {
    // A record of unknown kind is named as a whole; for a known kind only its last unkeptBytes
    // bytes are reported.
    const QString known = KnownKindPhrase(account.unkeptKind);
    QString first = known.isEmpty()
                        ? QStringLiteral("record %1 (of kind %2, at byte %3)")
                              .arg(account.unkeptRecord)
                              .arg(account.unkeptKind)
                              .arg(account.unkeptOffset)
                        : QStringLiteral("the last %1 bytes of record %2 (%3, at byte %4)")
                              .arg(account.unkeptBytes)
                              .arg(account.unkeptRecord)
                              .arg(known)
                              .arg(account.unkeptOffset);
    // Only the first record is described: a count of 3 adds "and 2 more".
    if (account.unkeptCount > 1) first += QStringLiteral(" and %1 more").arg(account.unkeptCount - 1);
    parts << kUnkeptClause + QStringLiteral(": ") + first;
  }
  return parts.join(QStringLiteral("; "));
}

void TKelvo::RequireWhole(const QString& subject) const {
  if (const QString damage = LoadDamage(); !damage.isEmpty()) throw EValuationDamaged(subject, damage);
}

bool TKelvo::LoadWholeFile(const QString& fileName, const QString& subject) {
  const bool loaded = LoadFromFile(fileName);
  // Checked before the result is returned, so damage throws even when the load itself gave false.
  // A plain false therefore means a failed load with no damage to report.
  RequireWhole(subject);
  return loaded;
}

void TKelvo::ClearTables() {
  for (PDataSet* t : {m_property, m_tenant, m_captype, m_lease, m_cost}) {
    // Deletes from the front until the table is empty; the loop ends only because each Delete
    // lowers RecordCount.
    while (t->RecordCount() > 0) {
      t->First();
      t->Delete();
    }
  }
}

bool TKelvo::SaveToFile(const QString& fileName, int* folderSyncError) {
  const bool saved = m_engine->SaveFile(QFile::encodeName(fileName).constData());
  // Filled only after a successful save, so a failed one gives 0 here and must be recognised by
  // the return value.
  if (folderSyncError) *folderSyncError = saved ? m_engine->GetSaveFolderSyncError() : 0;
  return saved;
}

bool TKelvo::MergeFile(const QString& source, const QString& programFolder, bool* sourceRefused) {
  bool loaded = false;
  {
    // The engine merges a source as far as it loads: one cut short would
    // merge as a source without the records it lost.
    TKelvo whole;
    // A scratch object loads the source first, leaving this valuation untouched, and throws when
    // the source is damaged. Its engine is released at the end of the block, before the merge
    // reads the file again.
    loaded = whole.LoadWholeFile(source, QStringLiteral("The file ") + source);
  }
  // Tells the two kinds of false apart: set to true, the source did not load; set to false, the
  // merge itself failed. When damage throws, it is not written at all.
  if (sourceRefused) *sourceRefused = !loaded;
  if (!loaded) return false;
  // The name is appended directly, so programFolder must end with "/", as ProgramFolder returns
  // it.
  const QString map = programFolder + "merge.map";
  return m_engine->MergeImport(QFile::encodeName(source).constData(), QFile::encodeName(map).constData());
}

QString TKelvo::DCFLayoutProblem() const {
  if (m_property->RecordCount() <= 0) return QStringLiteral("the valuation has no property record");
  // Makes the first property record current, which the field reads below depend on.
  m_property->First();
  const int years = m_property->FieldByName("DCFYears")->AsInteger();
  // The sum is done in 64 bits because a stored year count times 12 may not fit an int. 10 years
  // 14 months count as 120 + 11 = 131 months; 1 year and -12 months give 0, which is refused as
  // too short.
  const int months = m_property->FieldByName("DCFMonths")->AsInteger();
  // The engine's defaults first: no period at all is 12 years, and extra
  // months above 11 count as 11.
  const int64_t horizon =
      years < 1 && months < 1 ? 12 * 12 : int64_t{years} * 12 + std::min(months, 11);
  const QString period = QStringLiteral("the DCF period of %1 years %2 months").arg(years).arg(months);
  if (horizon > kMaxDCFHorizonMonths)
    return period + QStringLiteral(" is longer than the longest a DCF covers, %1 years %2 months")
                        .arg(kMaxDCFHorizonMonths / 12)
                        .arg(kMaxDCFHorizonMonths % 12);
  if (horizon < 1) return period + QStringLiteral(" is shorter than one month");
  return QString();
}

void TKelvo::RequireDCF() {
  if (m_engine->CalculateDCF()) return;
  // The layout is examined only after the engine has refused. When it shows no problem, the
  // general wording is used.
  const QString reason = DCFLayoutProblem();
  throw EDCFRefused(
      (reason.isEmpty() ? QStringLiteral("the DCF cannot be calculated for this valuation") : reason).toStdString());
}

namespace {

// The limit holds for both signs, and infinities and NaN count as not shown.
bool Shown(double v) { return std::isfinite(v) && std::fabs(v) <= TKelvo::kLargestShownFigure; }

// Whether every figure of every point of the cash flow can be shown.
bool PointsShown(PCashflowInterface* flow) {
  // A missing cash flow, like a missing point below, has no figure to print and so passes.
  if (!flow) return true;
  const int n = flow->GetCount();
  for (int i = 0; i < n; ++i) {
    PPointInterface* p = flow->GetPoint(i);
    if (!p) continue;
    for (double v : {p->GetGross(), p->GetHeadRent(), p->GetCosts(), p->GetReviewCosts(), p->GetRelettingCosts(),
                     p->GetVoidCosts(), p->GetNet(), p->GetTimed(), p->GetFinance(), p->GetCapr(), p->GetCashflow(),
                     p->GetVAT(), p->GetYrDef(), p->GetYrVal(), p->GetValue(), p->GetYield(), p->GetRate(), p->GetIRR()})
      if (!Shown(v)) return false;
  }
  return true;
}

}  // namespace

QString TKelvo::ShownFiguresProblem(bool withDCF) {
  QStringList beyond;
  // Names a group once, at its first figure out of range, however many of its figures are.
  const auto check = [&beyond](const char* what, std::initializer_list<double> values) {
    for (double v : values)
      if (!Shown(v)) {
        beyond << QLatin1String(what);
        return;
      }
  };
  check("the gross value", {Gross()});
  check("the net value", {Net(), RoundedNet()});
  check("the yields", {InitialYield(), ReversionaryYield(), EquivalentYield()});
  check("the total rents and incomes",
        {TotalCurrent(), TotalERV(), TotalInitNetIncome(), TotalRevNetIncome(), PurchCosts(), CapitalExpenditure(),
         CapitalReceipts()});
  check("the purchase costs", {PurchaseCost(0), PurchaseCost(1), PurchaseCost(2), PurchaseCost(3), PurchaseCost(4)});
  // All income flows share one name in the message, so the search ends at the first that fails.
  bool incomes = PointsShown(MainIncome());
  for (int i = 0; incomes && i < IncomeCount(); ++i) incomes = PointsShown(Income(i));
  if (!incomes) beyond << QStringLiteral("the incomes");
  // The DCF figures are read only on request, so the other checks work without a DCF.
  if (withDCF) {
    check("the NPV and IRR", {NPV(), IRR()});
    check("the exit figures",
          {ExitGross(), ExitPurchCosts(), ExitNet(), ExitPrice(), ExitSaleCosts(), ExitNetProceeds(), FinalNetIncome()});
    if (!PointsShown(DCFCashflow())) beyond << QStringLiteral("the DCF cash flow");
  }
  if (beyond.isEmpty()) return QString();
  // The last name is taken off to be joined with "and": three groups read "the net value, the
  // yields and the incomes".
  const QString last = beyond.takeLast();
  const QString named = beyond.isEmpty() ? last : beyond.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
  return QStringLiteral("the valuation gives figures beyond the largest the program shows, 999,999,999,999,999 "
                        "either way, in ") +
         named + QStringLiteral(": its dates, rents, rates or growth lead to figures no report can print");
}

void TKelvo::RequireShownFigures(bool withDCF) {
  const QString problem = ShownFiguresProblem(withDCF);
  if (!problem.isEmpty()) throw EFiguresNotShown(problem.toStdString());
}

// Splits a yyyymmdd number: 20240315 gives day 15, year 2024 and month 202403 - 202400 = 3. Only a
// year above 9999 is refused, after the outputs are set; month and day may be out of range, so
// callers check them.
void TKelvo::DecodePDate(int value, int* year, int* month, int* day) {
  *day = value % 100;
  *year = value / 10000;
  *month = value / 100 - *year * 100;
  if (*year > 9999) throw EConvertError("PDate out of range");
}

// Counts months from January 1900 as 0: 1490 gives 124 years and 2 months over, which is March
// 2024. The index must not be negative.
void TKelvo::DecodePMonth(int index, int* year, int* month) {
  *year = index / 12 + 1900;
  *month = index % 12 + 1;
}

int TKelvo::EncodePDate(int year, int month, int day) {
  // The casts keep the low 16 bits of each part, which also keeps the sum within an int.
  return static_cast<std::uint16_t>(year) * 10000 + static_cast<std::uint16_t>(month) * 100 +
         static_cast<std::uint16_t>(day);
}

int TKelvo::DateTimeToPDate(const QDate& date) {
  // 0 stands for "no date"; PDateToDateTime turns it back into an invalid QDate.
  if (!date.isValid()) return 0;
  return EncodePDate(date.year(), date.month(), date.day());
}

QDate TKelvo::PDateToDateTime(int value) {
  if (value == 0) return QDate();
  int y = 0, m = 0, d = 0;
  // A year out of range becomes an invalid date here, where PDateToStr lets the exception through.
  try {
    DecodePDate(value, &y, &m, &d);
  } catch (const EConvertError&) {
    return QDate();
  }
  if (m < 1 || m > 12 || y < 1) return QDate();
  // A day past the end of the month is pulled back: 20230231 becomes 28 February 2023.
  if (d > DaysInMonth(y, m)) d = DaysInMonth(y, m);
  QDate date(y, m, d);  // a day of 0 stays invalid
  return date.isValid() ? date : QDate();
}

QString TKelvo::PDateToStr(int value) {
  if (value == 0) return QString();
  int y = 0, m = 0, d = 0;
  DecodePDate(value, &y, &m, &d);
  if (m < 1 || m > 12 || y < 1) throw EConvertError("Invalid argument to date encode");
  if (d > DaysInMonth(y, m)) d = DaysInMonth(y, m);
  // Day 0 prints as the first, so 20240300 gives 01/03/2024 with "/" as separator, while
  // PDateToDateTime gives no date for the same value.
  if (d == 0) d = 1;
  const QChar s = g_dateSeparator;
  return QStringLiteral("%1%2%3%4%5")
      .arg(d, 2, 10, QLatin1Char('0'))
      .arg(s)
      .arg(m, 2, 10, QLatin1Char('0'))
      .arg(s)
      .arg(y, 4, 10, QLatin1Char('0'));
}

// Stricter than the conversions above, as nothing is pulled back: 20240231 is refused. The month
// form is accepted too, so 202403 passes.
bool TKelvo::IsRealPDate(int value) {
  if (value == 0) return true;
  if (value < 100) return false;  // negative, or a month form of year 0
  if (value <= 999999) {          // yyyymm
    const int month = value % 100;
    return month >= 1 && month <= 12;
  }
  const int year = value / 10000;
  return year <= 9999 && QDate(year, value / 100 % 100, value % 100).isValid();
}

// Prints the digits as stored without checking them, so a value IsRealPDate refuses can still be
// shown: 20240231 gives "31/02/2024" and 202413 gives "13/2024". Numbers outside both ranges print
// plainly.
QString TKelvo::StoredPDateText(int value) {
  if (value >= 1000000 && value <= 99999999)
    return QStringLiteral("%1/%2/%3")
        .arg(value % 100, 2, 10, QLatin1Char('0'))
        .arg(value / 100 % 100, 2, 10, QLatin1Char('0'))
        .arg(value / 10000, 4, 10, QLatin1Char('0'));
  if (value >= 100 && value <= 999999)
    return QStringLiteral("%1/%2")
        .arg(value % 100, 2, 10, QLatin1Char('0'))
        .arg(value / 100, 4, 10, QLatin1Char('0'));
  return QString::number(value);
}

QString TKelvo::PMonthToStr(int index) {
  int y = 0, m = 0;
  DecodePMonth(index, &y, &m);
  return QStringLiteral("%1/%2").arg(m, 2, 10, QLatin1Char('0')).arg(y);
}

QChar TKelvo::DateSeparator() { return g_dateSeparator; }
// Takes effect for later PDateToStr calls throughout the process; text already made keeps its
// separator.
void TKelvo::SetDateSeparator(QChar separator) { g_dateSeparator = separator; }

void* TKelvo::FindRecordByName(PDataSet* table, const QString& name) {
  if (table->RecordCount() <= 0) return nullptr;
  // Names are compared as engine bytes, exactly and with case. A character outside the code page
  // has become "?" and so matches a stored "?".
  const QByteArray wanted = ToEngineText(name);
  table->First();
  while (!table->Eof()) {
    PField* f = table->FieldByName("Name");
    // Returns with the table still on the matching record, so its fields can be read next. Without
    // a match the table is left at its end.
    if (f && QByteArray(f->AsString()) == wanted) return table->GetRecord();
    table->Next();
  }
  return nullptr;
}

void TKelvo::ListNames(PDataSet* table, QStringList* list) {
  if (table->RecordCount() <= 0) return;
  table->First();
  while (!table->Eof()) {
    PField* f = table->FieldByName("Name");
    // Adds one entry per record even without a Name field, so the entries added follow record
    // order. The list is not cleared first.
    list->append(f ? FromEngineText(f->AsString()) : QString());
    table->Next();
  }
}

void TKelvo::SetFieldDate(PDataSet* table, const char* fieldName, const QDate& date) {
  PField* f = table->FieldByName(fieldName);
  // A field the table does not have is passed over silently.
  if (!f) return;
  if (date.isValid())
    f->SetDate(date.year(), date.month(), date.day());
  else
    f->SetAsInteger(0);
}

QDate TKelvo::FieldAsDateTime(PField* field) { return PDateToDateTime(field->AsDate()); }

void TKelvo::SetFieldString(PField* field, const QString& value) {
  // The converted bytes live only until this statement ends, so the pointer is good for the call
  // alone. Characters outside the code page are stored as "?".
  field->SetAsString(ToEngineText(value).constData());
}
