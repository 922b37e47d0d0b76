// What the Excel tenant schedules read from the report data of a calculated
// valuation: the property's name and number (PropertyT) and, per row of
// Tenants in the module's tenant order, its rents, dates, terms and counted
// areas with its area rows (Areas). The report data module holds the rules
// (which area rows are used and counted, sq m / sq ft, terms, sort order).
// Plain data, no thread affinity.

#ifndef KELVO_SCHEDULEDATA_H
#define KELVO_SCHEDULEDATA_H

#include <QDate>
#include <QString>
#include <vector>

class TKelvoDataModule;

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

  // From the module as the calculate step left it. Moves the Tenants cursor
  // through every row (Areas follows it).
  static TScheduleData FromDataModule(TKelvoDataModule& module);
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
