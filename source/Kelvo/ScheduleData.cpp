/*
 * Copies the calculated report tables into plain structs by walking the tenants in table order.
 * Each step moves the Tenants cursor, which refills Areas, so one tenant's area rows must be
 * copied before the next move. The result holds its own values and needs no further cursor moves
 * to be read.
 */
#include "ScheduleData.h"

#include "DateText.h"
#include "Kelvo.h"
#include "KelvoDat.h"

QString ScheduleDateText(const QDate& date) { return kelvo::DateText(date); }

TScheduleData TScheduleData::FromDataModule(TKelvoDataModule& module) {
  TScheduleData out;
  const TMemTable& property = module.PropertyT;
  out.propertyName = property.Value(0, QStringLiteral("Name")).toString();
  out.propertyNumber = property.Value(0, QStringLiteral("Number")).toString();
  TMemTable& tenants = module.Tenants;
  // One reference serves the whole loop: the table stays the same while its rows change with the
  // Tenants cursor.
  const TMemTable& areas = module.Areas;
  for (int i = 0; i < tenants.Count(); ++i) {
    tenants.MoveTo(i);  // Areas now holds this tenant's rows
    auto value = [&](const char* field) { return tenants.Value(i, QLatin1String(field)); };
    TScheduleTenant t;
    t.number = value("Number").toString();
    t.name = value("Name").toString();
    t.current = value("Current").toDouble();
    t.erv = value("ERV").toDouble();
    t.leaseStartDate = value("LeaseStartDate").toDate();
    t.leaseExpiryDate = value("LeaseExpiryDate").toDate();
    t.nextReviewDate = value("NextReviewDate").toDate();
    t.breakDate = value("BreakDate").toDate();
    t.leaseTerm = value("LeaseTerm").toDouble();
    t.unexpiredTerm = value("UnexpiredTerm").toDouble();
    t.reviewFrequency = value("ReviewFrequency").toInt();
    t.totalArea = value("TotalArea").toDouble();
    t.totalAreaSqm = value("TotalAreasqm").toDouble();
    t.totalAreaSqft = value("TotalAreasqft").toDouble();
    t.notes = value("Notes").toString();
    // Count() is asked afresh for each tenant, since the number of rows changes with the cursor; a
    // tenant without area rows keeps an empty list.
    for (int r = 0; r < areas.Count(); ++r) {
      TScheduleArea a;
      a.floor = areas.Value(r, QStringLiteral("Floor")).toString();
      a.description = areas.Value(r, QStringLiteral("Description")).toString();
      a.area = areas.Value(r, QStringLiteral("Area")).toDouble();
      a.areaSqm = areas.Value(r, QStringLiteral("Areasqm")).toDouble();
      a.areaSqft = areas.Value(r, QStringLiteral("Areasqft")).toDouble();
      t.areas.push_back(a);
    }
    out.tenants.push_back(std::move(t));
  }
  return out;
}
