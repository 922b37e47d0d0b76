// TRentPreview: how the calculation engine reads a tenant as it is being
// edited: the rent steps, and the rent and ERV month by month.
//
// Build() writes the edited values into a pending record of the Tenant table
// (Insert, fill, UpdateRecord), asks the engine for the tenant's rent
// schedule, copies it out, releases it and discards the pending record. The
// table's current record is unchanged, and the table is back in browse state
// afterwards whatever happens, also when filling or the engine throws (the
// exception then passes on).

#ifndef DRAVIK_EDITORS_RENTPREVIEW_H
#define DRAVIK_EDITORS_RENTPREVIEW_H

#include <QStringList>
#include <functional>
#include <vector>

class PDataSet;
class TKelvo;

struct TRentPreview {
  static constexpr int kSteps = 10;

  QStringList stepDates;            // kSteps texts "mm/yyyy", empty without a date
  std::vector<double> stepAmounts;  // kSteps annual amounts
  QStringList months;               // "mm/yyyy" of each month
  std::vector<double> monthRent;    // rent of each month (monthly amount)
  std::vector<double> monthERV;     // ERV grown to each month (annual amount)
  int previousReviewDate = 0;       // PDate or 0

  // `fill` writes the tenant's fields into the pending record.
  static TRentPreview Build(TKelvo& kelvo, const std::function<void(PDataSet*)>& fill, int years,
                            bool projected);
};

#endif  // DRAVIK_EDITORS_RENTPREVIEW_H
