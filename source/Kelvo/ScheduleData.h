// What the Excel tenant schedules read from a calculated valuation: the
// property's name and number and, per tenant in table order, its rents,
// dates, terms and counted areas. Filled by the same rules as the report
// data's tenant and area tables:
//   - an area row is used when its Area or ERV is not 0; its area counts in
//     the tenant's totals unless its description holds "*" or begins with
//     "#"; the description shown is cut before its first "{";
//   - areas are in square feet unless the property's AreaType is 1 (square
//     metres); 1 sq m = 10.763910416709722 sq ft;
//   - terms are month differences / 12: LeaseTerm from lease start to expiry,
//     UnexpiredTerm from the valuation date to expiry;
//   - tenants in the order of the tenant sort option.
// Plain data, no thread affinity.

#ifndef KELVO_SCHEDULEDATA_H
#define KELVO_SCHEDULEDATA_H

#include <QDate>
#include <QString>
#include <vector>

class TKelvo;

struct TScheduleArea {
  QString floor;
  QString description;
  double area = 0;  // in the property's unit
  double areaSqm = 0;
  double areaSqft = 0;
};

struct TScheduleTenant {
  QString number;
  QString name;
  double current = 0;  // CurrentRent, a year
  double erv = 0;      // TotERV, a year
  QDate leaseStartDate, leaseExpiryDate, nextReviewDate, breakDate;  // null: not set
  double leaseTerm = 0;      // in years
  double unexpiredTerm = 0;  // in years
  int reviewFrequency = 0;   // in years
  double totalArea = 0, totalAreaSqm = 0, totalAreaSqft = 0;  // counted areas
  QString notes;
  std::vector<TScheduleArea> areas;
};

struct TScheduleData {
  QString propertyName;
  QString propertyNumber;
  std::vector<TScheduleTenant> tenants;

  // From a valuation on which Calculate and CalculateDCF have run; tenants
  // sorted by Name, or by Number when `byNumber` (without case, ties in
  // table order), as the tenant sort option asks.
  static TScheduleData FromValuation(TKelvo& valuation, bool byNumber = false);
};

// The progress window of a long output: a bar, a message and a Cancel
// button whose state the run reads between steps.
class IScheduleProgress {
 public:
  virtual ~IScheduleProgress() = default;
  virtual void SetCaption(const QString& caption) = 0;
  virtual void AddMessage(const QString& text) = 0;
  virtual void SetMax(int n) = 0;
  virtual void Show() = 0;  // without blocking
  virtual void StepIt() = 0;
  // Lets pending events run, then tells whether Cancel was pressed.
  virtual bool Cancelled() = 0;
};

// Dates as the schedules write them in text: "dd/mm/yyyy" with the
// program's date separator; empty for a null date.
QString ScheduleDateText(const QDate& date);

#endif  // KELVO_SCHEDULEDATA_H
