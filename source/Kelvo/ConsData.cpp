/*
 * Turns valuations into summary rows, either by loading and calculating a file or by copying the
 * results stored in a database row. Both ways write through TPortfolioRow::Set, which finds the
 * field by name and fits the value to the field's type. A row is appended only when it is
 * finished, so an exception on the way leaves the list as it was. Two separate functions add up
 * values or prices over a list of files without making rows.
 */
#include "ConsData.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <stdexcept>

#include "Kelvo.h"

namespace {

constexpr QMetaType::Type kText = QMetaType::QString;
constexpr QMetaType::Type kDouble = QMetaType::Double;

// Tenure and the twelve figures of a calculated valuation; a yield or IRR
// that the engine's search could not find stays empty (reports: "n/a").
void SetFigures(TPortfolioRow& row, TKelvo& k) {
  row.Set("Tenure", k.Tenure());
  row.Set("Gross", k.Gross());
  row.Set("Net", k.Net());
  row.Set("RoundedNet", k.RoundedNet());
  row.Set("CurrentRent", k.TotalCurrent());
  row.Set("ERV", k.TotalERV());
  row.Set("InitialYield", k.InitialYield());
  row.Set("RevYield", k.ReversionaryYield());
  if (k.EquivalentYieldFound()) row.Set("EquivYield", k.EquivalentYield());
  row.Set("NPV", k.NPV());
  if (k.IRRFound()) row.Set("IRR", k.IRR());
  row.Set("InitNetIncome", k.TotalInitNetIncome());
  row.Set("RevNetIncome", k.TotalRevNetIncome());
}

// Calculates a loaded valuation and its DCF. A refused DCF throws
// EDCFRefused naming `source` (the file or property) and the reason, so that
// no row shows its DCF figures as 0.
void CalculateWithDCF(TKelvo& k, const QString& source) {
  k.Calculate();
  try {
    // Throws when the DCF is refused; the handler rethrows the same type with the source in front,
    // so callers need to catch only EDCFRefused for this case.
    k.RequireDCF();
  } catch (const EDCFRefused& e) {
    throw EDCFRefused((source + QStringLiteral(": ") + QString::fromUtf8(e.what())).toStdString());
  }
  // A row of noise digits would make every total of the consolidation noise.
  if (const QString problem = k.ShownFiguresProblem(true); !problem.isEmpty())
    throw EFiguresNotShown((source + QStringLiteral(": ") + problem).toStdString());
}

QDate ParseDate(const QString& text) {
  // The pattern wants two-digit days and months and a four-digit year: with "/" as separator
  // "05/03/2024" is 5 March, while "5/3/2024" gives an invalid date, which Set stores as null.
  const QString sep(TKelvo::DateSeparator());
  return QDate::fromString(text, QStringLiteral("dd") + sep + QStringLiteral("MM") + sep + QStringLiteral("yyyy"));
}

}  // namespace

QString FileSubject(const QString& path) { return QStringLiteral("The file ") + QDir::toNativeSeparators(path); }

// A field's position here is its index in m_values and in Value(int), so moving an entry changes
// what callers that read by index get. The width matters only for texts.
const std::array<TPortfolioField, TPortfolioRow::kFieldCount> TPortfolioRow::kFields = {{
    {"Filename", kText, 20},      {"Name", kText, 20},          {"Number", kText, 20},
    {"Portfolio", kText, 32},     {"Region", kText, 32},        {"Sector", kText, 32},
    {"Fund", kText, 32},          {"GroupBy", kText, 32},       {"Tenure", QMetaType::Int, 0},
    {"ValuationDate", QMetaType::QDate, 0},                     {"Gross", kDouble, 0},
    {"Net", kDouble, 0},          {"ERV", kDouble, 0},          {"RoundedNet", kDouble, 0},
    {"CurrentRent", kDouble, 0},  {"InitialYield", kDouble, 0}, {"RevYield", kDouble, 0},
    {"EquivYield", kDouble, 0},   {"NPV", kDouble, 0},          {"IRR", kDouble, 0},
    {"InitNetIncome", kDouble, 0}, {"RevNetIncome", kDouble, 0},
}};

int TPortfolioRow::FieldIndex(const char* name) {
  // Names are compared exactly, including case.
  for (int i = 0; i < kFieldCount; ++i)
    if (std::strcmp(kFields[static_cast<size_t>(i)].name, name) == 0) return i;
  return -1;
}

void TPortfolioRow::Set(const char* field, const QVariant& value) {
  const int i = FieldIndex(field);
  if (i < 0) throw std::logic_error(std::string("Portfolio has no field ") + field);
  const TPortfolioField& f = kFields[static_cast<size_t>(i)];
  QVariant v = value;
  // Any value given to a text field is turned into text first, then cut: a file name of 26
  // characters keeps its first 20. Dates may come as text and are parsed on the next line.
  if (f.type == kText) v = value.toString().left(f.width);
  else if (f.type == QMetaType::QDate && value.typeId() == QMetaType::QString) v = ParseDate(value.toString());
  // An empty or unreadable date ends as null, not as an invalid QDate.
  if (f.type == QMetaType::QDate && !v.toDate().isValid()) v = QVariant();
  m_values[static_cast<size_t>(i)] = v;
}

const QVariant& TPortfolioRow::Value(const char* field) const {
  const int i = FieldIndex(field);
  if (i < 0) throw std::logic_error(std::string("Portfolio has no field ") + field);
  return m_values[static_cast<size_t>(i)];
}

void TConsData::AddFile(const QString& path) {
  TKelvo kelvo;
  TPortfolioRow row;
  // Set before loading, so that the row of an unreadable file still says which file it was.
  row.Set("Filename", QFileInfo(path).fileName());
  if (!kelvo.LoadWholeFile(path, FileSubject(path))) {
    row.Set("Name", QStringLiteral("ERROR:  Unable to read file"));
    m_rows.push_back(row);
    return;
  }
  // May throw; the row is appended only after this, which is why a refused valuation adds none.
  CalculateWithDCF(kelvo, QFileInfo(path).fileName());
  PDataSet* property = kelvo.PropertyTable();
  property->First();
  row.Set("Name", TKelvo::FieldAsString(property->FieldByName("Name")));
  row.Set("Number", TKelvo::FieldAsString(property->FieldByName("Number")));
  // The date travels as text and is parsed again by Set, so FieldAsString must give the form that
  // ParseDate expects.
  row.Set("ValuationDate", TKelvo::FieldAsString(property->FieldByName("ValuationDate")));
  SetFigures(row, kelvo);
  m_rows.push_back(row);
}

void TConsData::AddQueryRow(const IQueryRow& query, const QString& path, const QString& groupField,
                            bool recalculate) {
  TPortfolioRow row;
  // Filename is not set on this path and stays null in rows that come from a query.
  for (const char* f : {"Name", "Number", "ValuationDate"}) row.Set(f, query.Text(QLatin1String(f)));
  if (!groupField.isEmpty()) row.Set("GroupBy", query.Text(groupField));
  for (const char* f : {"Portfolio", "Region", "Sector", "Fund"}) row.Set(f, query.Text(QLatin1String(f)));
  if (recalculate) {
    TKelvo kelvo;
    // If the valuation does not load, the row is still appended with its descriptive fields, and
    // its figures stay null.
    if (kelvo.LoadWholeFile(path, QStringLiteral("The stored valuation of ") + query.Text(QStringLiteral("Name")))) {
      CalculateWithDCF(kelvo, query.Text(QStringLiteral("Name")));
      SetFigures(row, kelvo);
    }
  } else {
    row.Set("Tenure", query.Integer(QStringLiteral("Tenure")));
    // Each pair is the row's field, then the query column it is read from. Six of them differ,
    // such as ERV, which comes from TotalERV; a wrong field name throws in Set.
    const std::pair<const char*, const char*> stored[] = {
        {"Gross", "Gross"},         {"Net", "Net"},
        {"RoundedNet", "RoundedNet"}, {"InitialYield", "InitialYield"},
        {"RevYield", "ReversionaryYield"}, {"EquivYield", "EquivalentYield"},
        {"NPV", "NPV"},             {"IRR", "IRR"},
        {"CurrentRent", "TotalCurrent"}, {"ERV", "TotalERV"},
        {"InitNetIncome", "TotalInitNetIncome"}, {"RevNetIncome", "TotalRevNetIncome"}};
    for (const auto& [field, column] : stored) row.Set(field, query.Float(QLatin1String(column)));
  }
  m_rows.push_back(row);
}

double SumValuationValues(const QStringList& files, bool net) {
  double sum = 0;
  for (const QString& path : files) {
    TKelvo kelvo;
    // A skipped file leaves no trace in the sum, so the caller cannot tell it from a valuation
    // worth 0.
    if (!kelvo.LoadWholeFile(path, FileSubject(path))) continue;
    kelvo.Calculate();
    kelvo.CalculateDCF();
    sum += net ? kelvo.Net() : kelvo.Gross();
  }
  return sum;
}

TPriceSum SumStoredPrices(const QStringList& files, const char* field) {
  TPriceSum out;
  for (const QString& path : files) {
    TKelvo kelvo;
    if (!kelvo.LoadWholeFile(path, FileSubject(path))) continue;
    kelvo.PropertyTable()->First();
    // Read straight from the property record with no calculation. For two files holding 500 and 0
    // and a third that does not load, the sum is 500 and `missing` is 1.
    const double price = kelvo.PropertyTable()->FieldByName(field)->AsFloat();
    out.sum += price;
    if (price == 0) ++out.missing;
  }
  return out;
}
