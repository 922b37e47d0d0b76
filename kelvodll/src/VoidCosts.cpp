/*
 * Turns a tenant's rent projection into the monthly cost of its void periods. BuildAll runs Build
 * on each item of a section, and Build places lease events as month offsets from the section's
 * start, then walks the months switching between let and void. The projection must be attached to
 * the tenant beforehand; without one, Build leaves the flow untouched.
 */
#include "VoidCosts.h"

#include "PDate.h"
#include "Projection.h"
#include "Records.h"

PCost::PCost(const PCostData& section)
    : PFloatArray(static_cast<size_t>(section.MonthCount() > 0 ? section.MonthCount() : 0)), m_section(section) {}

PTenantCost::PTenantCost(const PCostData& section, const PDataRecord& tenant) : PCost(section), m_tenant(tenant) {
  SetName(tenant.Text(ten::Name, ten::NameSize));
}

void PTenantCost::Build() {
  const PRentInfo* info = m_tenant.m_pRentInfo;
  if (!info) return;
  const int32_t start = m_section.StartMonth();
  // An event before the section's start gets a negative offset and so matches no month.
  auto offset = [start](int32_t date) { return static_cast<int64_t>(ToMonth(date)) - start; };
  const int64_t expiry = offset(info->LeaseExpiryDate());
  const int64_t brk = offset(info->BreakDate());
  const int64_t relet = offset(info->GetReletDate());
  const int ledStep = info->FindStepText(PRentInfo::kLedDate);
  const int breakStep = info->FindStepText(PRentInfo::kBreakDateDate);
  const int reletStep = info->FindStepText(PRentInfo::kReletDate);

  double annual = 0.0;  // S: the ERV of the "#" area rows
  for (int i = 0; i < ten::kAreas; ++i)
    if (m_tenant.Data()[ten::Description(i)] == '#') annual += m_tenant.Double(ten::ERV(i));

  // One countdown serves all the tenant's voids together. With a void from month 10, a relet at 16
  // and a period of 2, months 10 and 11 are free and 12 to 15 are charged.
  int waiting = m_tenant.Short(ten::PostVoidPeriod);
  bool isVoid = false;
  std::vector<double>& v = Values();
  for (size_t i = 0; i < v.size(); ++i) {
    const int64_t m = static_cast<int64_t>(i);
    if (!isVoid) {
      if (ledStep >= 0 && m == expiry && info->StepAmount(ledStep) == 0.0) isVoid = true;
      if (breakStep >= 0 && m == brk && info->StepAmount(breakStep) == 0.0) isVoid = true;
    } else if (reletStep >= 0 && m == relet) {
      isVoid = false;
    }
    if (!isVoid) continue;
    if (waiting > 0) {
      --waiting;
      continue;
    }
    v[i] = annual / 12.0;
  }
}

void PCostData::BuildAll() {
  for (auto& item : m_items) item->Build();
}
