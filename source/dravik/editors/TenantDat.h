// TTenantData: the rows of the tenant schedule, one per tenant of a
// valuation, copied out of the engine's Tenant table and written back.
//
// Write-back touches only what the user changed: a row whose values are as
// loaded is not written at all, a changed row gets only its changed fields,
// new rows become new tenants and deleted rows are deleted. Names keep the
// engine's full length. The area goes back into the one area row that held
// it (the first row when the tenant had none); a tenant with several area
// rows keeps them untouched, and an area row is only written when the user
// entered an area or the row already existed. A stored date that is no real
// date is kept as stored, not read as another date or as none.

#ifndef DRAVIK_EDITORS_TENANTDAT_H
#define DRAVIK_EDITORS_TENANTDAT_H

#include <QDate>
#include <QString>
#include <QtGlobal>
#include <vector>

class TKelvo;

struct TTenantRow {
  enum DateField { Start, Review, Expiry, Relet, Break, kDates };

  quintptr origRecId = 0;  // engine record handle (pointer-sized); 0 for a row added here
  QString number;
  QString name;
  double area = 0;  // sum of the tenant's area rows
  double currentRent = 0;
  double totERV = 0;
  double growthRate = 0;  // percent
  int frequency = 0;      // review frequency in years
  QDate dates[kDates];    // null: no date, or the stored value below
  // A stored date that is no real date (20250231, 20251301, -1), kept as
  // stored until a date is typed over it (its date then null); 0 otherwise.
  int keptDates[kDates] = {};
  bool lockArea = false;  // more than one non-zero area row: the area is not edited here
  int areaRow = 0;        // the area row (0-based) the area goes back to
  QString captype;        // the first capitalisation type's name

  bool operator==(const TTenantRow&) const = default;
};

class TTenantData final {
 public:
  // Fills the rows from the valuation's tenants, sorted by Number (as text)
  // when the tenant sort method option is non-zero, else by Name.
  void Load(TKelvo& kelvo);
  // Writes the changes back (see above). True when anything was written.
  bool Save(TKelvo& kelvo);

  const std::vector<TTenantRow>& Rows() const { return m_rows; }
  TTenantRow& Row(int i) { return m_rows[size_t(i)]; }
  int Count() const { return int(m_rows.size()); }
  // A new row with the default review frequency; returns its index.
  int AddRow();
  // Removes a row; an existing tenant is deleted at the next Save.
  void DeleteRow(int i);
  // True once a Save wrote anything since the last Load.
  bool Modified() const { return m_modified; }

  // A current rent or ERV below 200 typed for a row with an area is a rate
  // per unit of area: the figure becomes value x area.
  static double ApplyRateToArea(double value, double area);
  // The next review after the valuation date: from the lease start (or the
  // valuation date without one) in steps of the frequency. Null when the row
  // has a review date already (also one kept as stored) or no frequency
  // (nothing to set).
  static QDate NextReviewDate(const TTenantRow& row, const QDate& valuationDate);
  QDate ValuationDate() const { return m_valuationDate; }

 private:
  std::vector<TTenantRow> m_rows;
  std::vector<TTenantRow> m_loaded;  // the rows as loaded, for comparison
  std::vector<quintptr> m_deleted;   // tenants to delete
  QDate m_valuationDate;
  bool m_modified = false;  // a Save wrote something since the last Load
};

#endif  // DRAVIK_EDITORS_TENANTDAT_H
