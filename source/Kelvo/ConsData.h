// TConsData: the rows of the portfolio summary, one per valuation, that the
// portfolio reports ("consport.frf", "consgroup.frf") read through the data
// source "PortfolioSource". The field names of TPortfolioRow::kFields are a
// contract with those templates and with the database analysis.
//
// A text field keeps at most its width in characters (longer values are cut
// when stored); a field its writer does not set stays null. Not thread-safe.

#ifndef KELVO_CONSDATA_H
#define KELVO_CONSDATA_H

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <vector>

struct TPortfolioField {
  const char* name;
  QMetaType::Type type;  // QString, int, QDate or double
  int width;             // texts only, in characters
};

// One row: every field a QVariant in kFields order; an invalid QVariant is
// null.
class TPortfolioRow {
 public:
  static constexpr int kFieldCount = 22;
  static const std::array<TPortfolioField, kFieldCount> kFields;
  static int FieldIndex(const char* name);  // -1 when unknown

  // Stores a value, a text cut to its field's width. Unknown names throw
  // std::logic_error, so a misspelt field fails the first test.
  void Set(const char* field, const QVariant& value);
  const QVariant& Value(const char* field) const;
  const QVariant& Value(int index) const { return m_values[static_cast<size_t>(index)]; }

 private:
  std::array<QVariant, kFieldCount> m_values;
};

// A row of a database query, read by field name (database mode).
class IQueryRow {
 public:
  virtual ~IQueryRow() = default;
  virtual QString Text(const QString& field) const = 0;
  virtual double Float(const QString& field) const = 0;
  virtual int Integer(const QString& field) const = 0;
};

// How the consolidations name a valuation file in a message: "The file
// <path>".
QString FileSubject(const QString& path);

class TConsData final {
 public:
  // The dataset "Portfolio"; emptied by Clear (a writer's run starts there).
  const std::vector<TPortfolioRow>& Portfolio() const { return m_rows; }
  void Clear() { m_rows.clear(); }

  // Appends the row of one valuation file: its key figures after the
  // valuation and the DCF are calculated, or "ERROR:  Unable to read file"
  // as its Name when it does not load. A valuation whose DCF the engine
  // refuses throws EDCFRefused ("<file name>: <reason>"), a file cut short
  // EValuationDamaged ("The file <path> is damaged: ..."); neither adds a
  // row.
  void AddFile(const QString& path);
  // Appends a row from a database query row; with `recalculate` the figures
  // come from the valuation file at `path` (empty when it does not load),
  // else from the row's stored results. A recalculated valuation whose DCF
  // is refused throws EDCFRefused ("<property name>: <reason>"), one cut
  // short EValuationDamaged ("The stored valuation of <property name> is
  // damaged: ..."); neither adds a row.
  void AddQueryRow(const IQueryRow& query, const QString& path, const QString& groupField, bool recalculate);

 private:
  std::vector<TPortfolioRow> m_rows;
};

// Fetching the consolidation's prices from its files (files that do not
// load are skipped; a file cut short throws EValuationDamaged). The sum of the valuations' gross (or net) values after
// calculation.
double SumValuationValues(const QStringList& files, bool net);
// The sum of the property field PurchasePrice or SalePrice as stored, and
// how many of the loaded files hold 0 there.
struct TPriceSum {
  double sum = 0;
  int missing = 0;
};
TPriceSum SumStoredPrices(const QStringList& files, const char* field);

#endif  // KELVO_CONSDATA_H
