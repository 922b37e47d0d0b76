#include "ScheduleData.h"

#include <algorithm>

#include "Kelvo.h"

namespace {

constexpr double kSqftPerSqm = 10.763910416709722;
constexpr double kSqmPerSqft = 0.09290304;

int MonthIndex(const QDate& d) { return (d.year() - 1900) * 12 + d.month() - 1; }

QString Text(PDataSet* t, const char* name) {
  PField* f = t->FieldByName(name);
  return f ? TKelvo::FieldAsString(f) : QString();
}
double Float(PDataSet* t, const char* name) {
  PField* f = t->FieldByName(name);
  return f ? f->AsFloat() : 0.0;
}
QDate Date(PDataSet* t, const char* name) {
  PField* f = t->FieldByName(name);
  return f ? TKelvo::FieldAsDateTime(f) : QDate();
}

}  // namespace

QString ScheduleDateText(const QDate& date) {
  return date.isValid() ? TKelvo::PDateToStr(TKelvo::DateTimeToPDate(date)) : QString();
}

TScheduleData TScheduleData::FromValuation(TKelvo& valuation, bool byNumber) {
  TScheduleData out;
  PDataSet* property = valuation.PropertyTable();
  property->First();
  out.propertyName = Text(property, "Name");
  out.propertyNumber = Text(property, "Number");
  const bool metres = property->FieldByName("AreaType")->AsInteger() == 1;
  const QDate valued = Date(property, "ValuationDate");

  PDataSet* tenants = valuation.TenantTable();
  if (tenants->RecordCount() == 0) return out;
  for (tenants->First(); !tenants->Eof(); tenants->Next()) {
    TScheduleTenant t;
    t.number = Text(tenants, "Number");
    t.name = Text(tenants, "Name");
    t.current = Float(tenants, "CurrentRent");
    t.erv = Float(tenants, "TotERV");
    t.leaseStartDate = Date(tenants, "LeaseStartDate");
    t.leaseExpiryDate = Date(tenants, "LeaseExpiryDate");
    t.nextReviewDate = Date(tenants, "RentReviewDate");
    t.breakDate = Date(tenants, "BreakDate");
    t.reviewFrequency = tenants->FieldByName("Frequency")->AsInteger();
    t.notes = Text(tenants, "Note");
    if (t.leaseExpiryDate.isValid() && valued.isValid())
      t.unexpiredTerm = (MonthIndex(t.leaseExpiryDate) - MonthIndex(valued)) / 12.0;
    if (t.leaseExpiryDate.isValid() && t.leaseStartDate.isValid())
      t.leaseTerm = (MonthIndex(t.leaseExpiryDate) - MonthIndex(t.leaseStartDate)) / 12.0;
    for (int i = 1; i <= 30; ++i) {
      const QByteArray n = QByteArray::number(i);
      const double area = Float(tenants, ("Area" + n).constData());
      const double erv = Float(tenants, ("ERV" + n).constData());
      if (area == 0 && erv == 0) continue;
      TScheduleArea a;
      a.floor = Text(tenants, ("Floor" + n).constData());
      const QString description = Text(tenants, ("Description" + n).constData());
      a.description = description.left(description.indexOf(QLatin1Char('{')));
      a.area = area;
      a.areaSqm = metres ? area : area * kSqmPerSqft;
      a.areaSqft = metres ? area * kSqftPerSqm : area;
      if (!description.contains(QLatin1Char('*')) && !description.startsWith(QLatin1Char('#'))) {
        t.totalArea += a.area;
        t.totalAreaSqm += a.areaSqm;
        t.totalAreaSqft += a.areaSqft;
      }
      t.areas.push_back(a);
    }
    out.tenants.push_back(std::move(t));
  }
  std::stable_sort(out.tenants.begin(), out.tenants.end(), [byNumber](const TScheduleTenant& a, const TScheduleTenant& b) {
    return (byNumber ? a.number : a.name).compare(byNumber ? b.number : b.name, Qt::CaseInsensitive) < 0;
  });
  return out;
}
