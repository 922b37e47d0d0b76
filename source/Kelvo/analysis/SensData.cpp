#include "SensData.h"

#include <cmath>

#include "Kelvo.h"

namespace {

// Visits every record of `table` in order (nothing when it is empty).
template <typename Visit>
void ForEachRecord(PDataSet* table, Visit&& visit) {
  if (table->RecordCount() <= 0) return;
  for (table->First(); !table->Eof(); table->Next()) visit();
}

// Leaves an edit that an exception interrupted, so the table can move again.
void Browse(PDataSet* table) {
  if (table->GetState() != 0) table->Cancel();
}

}  // namespace

TSensSnapshot::TSensSnapshot(TKelvo& valuation) : m_kelvo(valuation) {
  PDataSet* t = valuation.TenantTable();
  ForEachRecord(t, [&] { m_tenants.push_back({t->GetRecord(), t->FieldByName("TotERV")->AsFloat()}); });
  PDataSet* c = valuation.CaptypeTable();
  ForEachRecord(c, [&] {
    m_captypes.push_back({c->GetRecord(), c->FieldByName("CurrentRate")->AsFloat(),
                          c->FieldByName("ReversionaryRate")->AsFloat(), c->FieldByName("ExcessRate")->AsFloat()});
  });
  PDataSet* p = valuation.PropertyTable();
  if (p->RecordCount() > 0) {
    p->First();
    m_singleYield = p->FieldByName("SingleYield")->AsFloat();
  }
}

TSensSnapshot::~TSensSnapshot() {
  try {
    Restore();
  } catch (...) {
    // Only reachable when the engine's tables are broken; nothing more can be done here.
  }
}

void TSensSnapshot::Restore() {
  PDataSet* t = m_kelvo.TenantTable();
  Browse(t);
  for (const Tenant& tenant : m_tenants) {
    if (!t->GotoRecord(tenant.handle)) continue;
    t->Edit();
    t->FieldByName("TotERV")->SetAsFloat(tenant.erv);
    t->Post();
  }
  PDataSet* c = m_kelvo.CaptypeTable();
  Browse(c);
  for (const Rates& r : m_captypes) {
    if (!c->GotoRecord(r.handle)) continue;
    c->Edit();
    c->FieldByName("CurrentRate")->SetAsFloat(r.current);
    c->FieldByName("ReversionaryRate")->SetAsFloat(r.reversionary);
    c->FieldByName("ExcessRate")->SetAsFloat(r.excess);
    c->Post();
  }
  PDataSet* p = m_kelvo.PropertyTable();
  Browse(p);
  if (p->RecordCount() > 0) {
    p->First();
    p->Edit();
    p->FieldByName("SingleYield")->SetAsFloat(m_singleYield);
    p->Post();
  }
}

TSensData::TSensData()
    : result(&TSensData::NetValue),
      adjustColumn(&TSensData::AdjustERV),
      adjustRow([this](TKelvo& k, const TSensSnapshot& s, double y) { return AdjustYields(k, s, y); }) {}

void TSensData::LoadCaptypes(TKelvo& valuation) {
  m_captypes.clear();
  PDataSet* c = valuation.CaptypeTable();
  ForEachRecord(c, [&] { m_captypes.push_back({c->GetRecord(), TKelvo::FieldAsString(c->FieldByName("Name")), true}); });
}

bool TSensData::IsSelected(void* handle) const {
  for (const TSensCaptype& c : m_captypes)
    if (c.handle == handle) return c.selected;
  return false;
}

double TSensData::NetValue(TKelvo& valuation) {
  valuation.Calculate();
  valuation.CalculateDCF();
  return valuation.Net();
}

bool TSensData::AdjustERV(TKelvo& valuation, const TSensSnapshot& saved, double changePercent) {
  PDataSet* t = valuation.TenantTable();
  size_t i = 0;
  ForEachRecord(t, [&] {
    if (i >= saved.TenantCount()) return;
    t->Edit();
    t->FieldByName("TotERV")->SetAsFloat((changePercent / 100 + 1) * saved.TenantERV(i++));
    t->Post();
  });
  return true;
}

bool TSensData::AdjustYields(TKelvo& valuation, const TSensSnapshot& saved, double shift) const {
  bool usable = true;
  for (const TSensSnapshot::Rates& r : saved.Captypes()) {
    if (!IsSelected(r.handle)) continue;
    PDataSet* c = valuation.CaptypeTable();
    if (!c->GotoRecord(r.handle)) continue;
    c->Edit();
    const std::pair<const char*, double> rates[] = {
        {"CurrentRate", r.current}, {"ReversionaryRate", r.reversionary}, {"ExcessRate", r.excess}};
    for (const auto& [field, stored] : rates) {
      const double v = stored + shift;
      // The unshifted row is the valuation itself, whatever its rates (a new
      // valuation's 0% included); only a shifted rate can be unusable.
      if (shift == 0 || UsableRate(v))
        c->FieldByName(field)->SetAsFloat(v);
      else
        usable = false;
    }
    c->Post();
  }
  return usable;
}

void TSensData::Run(TKelvo& valuation, double ervStep, double yieldStep) {
  m_table = TSensTable();
  TSensSnapshot saved(valuation);
  for (int i = 0; i < 5; ++i) {
    m_table.ervChange[i] = (i - 2) * ervStep;
    m_table.yieldShift[i] = (i - 2) * yieldStep;
  }
  // Back to the valuation's own records, then its own results: the cells'
  // calculations left theirs in the derived fields and the engine.
  auto settle = [&] {
    saved.Restore();
    NetValue(valuation);
  };
  try {
    if (progress) progress(0);
    int done = 0;
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) {
        bool usable = adjustColumn(valuation, saved, m_table.ervChange[c]);
        usable = adjustRow(valuation, saved, m_table.yieldShift[r]) && usable;
        if (usable) {
          const double net = result(valuation);
          // A net value beyond the figures the program shows is no figure
          // of the table either: "n/a", never noise digits.
          if (std::isfinite(net) && std::fabs(net) <= TKelvo::kLargestShownFigure) m_table.cells[r][c] = net;
        }
        if (progress) progress(++done);
      }
    }
  } catch (...) {
    m_table = TSensTable();
    try {
      settle();
    } catch (...) {
      // the cell's error is the one to report; the snapshot has restored the records
    }
    throw;
  }
  settle();
  m_table.valid = true;
}
