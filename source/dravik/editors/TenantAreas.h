// TTenantAreas: the floor areas of a tenant (30 rows of floor, description,
// area, rate and ERV, and a totals row) with the rules that keep each row's
// area, rate and ERV consistent, and retail zoning: a row whose description
// holds an expression in braces ("Zone B{r/2}") gets as its rate the value
// of the expression with r = the rate of the first row (the zone-A rate),
// evaluated by the calculation engine.
//
// A description, an area or a zone-A rate typed that would make a zoned
// row's rate or ERV no finite number is refused, naming the row.
//
// Totals: the total area leaves out rows whose description holds "*" or
// begins with "#"; the total ERV leaves out only rows beginning with "#"
// (service charge and void costs).

#ifndef DRAVIK_EDITORS_TENANTAREAS_H
#define DRAVIK_EDITORS_TENANTAREAS_H

#include <QString>

class PDataSet;
class TGridModel;
class QObject;

class TTenantAreas final {
 public:
  static constexpr int kRows = 30;
  enum Column { Floor = 0, Description = 1, Area = 2, Rate = 3, ERV = 4 };
  enum class Zone { A, B, C, Remainder };

  // Makes the grid model (owned by `parent`).
  explicit TTenantAreas(QObject* parent);
  TTenantAreas(const TTenantAreas&) = delete;
  TTenantAreas& operator=(const TTenantAreas&) = delete;

  TGridModel* Grid() const { return m_grid; }
  double TotalArea() const { return m_totalArea; }
  double TotalERV() const { return m_totalERV; }

  // Rows from Floor1..ERV30 (a 0 figure leaves its cell empty) and back.
  void Load(PDataSet* table);
  void Save(PDataSet* table) const;

  void SumAreas();
  void SumAreaERV();
  void ShowTotals();  // writes the totals row (rate = ERV / area)
  // The user finished editing `column` of data row `row` (0-based).
  void ValidateCell(int row, int column);
  // Re-rates every row holding "{" from the zone-A rate (row 1's rate),
  // then sums both totals again and shows them.
  void ApplyZoning();
  // Writes the zone's label and expression into the description of `row`;
  // empty then. A description that would grow past its field is left as it
  // was, and the warning to show is returned.
  QString SetZoneLabel(int row, Zone zone);
  // The warning for data row `row` when its zoning, with `description`, its
  // area `area` and the zone-A rate `zoneARate`, would give a rate or an
  // ERV that is no finite number ("Areas row 2: 'Zone B {9^9^9}' is not a
  // valid zoning: its value is not a finite number."; `zoneARateTyped`
  // names that rate); empty for a row without "{" and for a finite one.
  QString ZoningProblem(int row, const QString& description, double area, double zoneARate,
                        bool zoneARateTyped) const;

 private:
  TGridModel* m_grid;
  double m_totalArea = 0;
  double m_totalERV = 0;
};

#endif  // DRAVIK_EDITORS_TENANTAREAS_H
