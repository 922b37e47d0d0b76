/*
 * Copies tenant records into plain rows and writes the differences back. Load fills the rows and
 * then takes a snapshot of them; Save pairs a row with its snapshot through the record handle and
 * compares field by field. Deletions wait as a list of handles until Save, which carries them out
 * after the edits and inserts and then renews the snapshot. Load must therefore run first, and the
 * handles must stay usable until Save.
 */
#include "TenantDat.h"

#include <algorithm>

#include "FieldIO.h"
#include "TreeForm.h"

namespace {

// Indexed by TTenantRow::DateField, so the order here must follow that enum.
const char* const kTenantDateFields[TTenantRow::kDates] = {"LeaseStartDate", "RentReviewDate",
                                                     "LeaseExpiryDate", "ReletDate", "BreakDate"};
constexpr int kAreaRows = 30;

void* Handle(quintptr id) { return reinterpret_cast<void*>(id); }

}  // namespace

void TTenantData::Load(TKelvo& kelvo) {
  m_rows.clear();
  m_deleted.clear();
  m_modified = false;
  PDataSet* property = kelvo.PropertyTable();
  m_valuationDate = QDate();
  if (property->RecordCount() > 0) {
    property->First();
    m_valuationDate = fieldio::Date(property, "ValuationDate");
  }
  PDataSet* t = kelvo.TenantTable();
  if (t->RecordCount() > 0) {
    t->First();
    while (!t->Eof()) {
      using namespace fieldio;
      TTenantRow row;
      row.origRecId = reinterpret_cast<quintptr>(t->GetRecord());
      row.name = Text(t, "Name");
      row.number = Text(t, "Number");
      int used = 0;
      for (int i = 0; i < kAreaRows; ++i) {
        const double a = Float(t, QStringLiteral("Area%1").arg(i + 1));
        // Zero rows are skipped, so areas 0, 400, 100 give an area of 500, areaRow 1 (the first
        // non-zero row) and, with two rows used, lockArea.
        if (a == 0) continue;
        row.area += a;
        if (used++ == 0) row.areaRow = i;
      }
      row.lockArea = used > 1;
      row.currentRent = Float(t, "CurrentRent");
      row.totERV = Float(t, "TotERV");
      row.growthRate = Float(t, "GrowthRate");
      row.frequency = Int(t, "Frequency");
      for (int d = 0; d < TTenantRow::kDates; ++d) {
        const QLatin1String field(kTenantDateFields[d]);
        if (const int stored = Int(t, field); TKelvo::IsRealPDate(stored))
          row.dates[d] = Date(t, field);
        else
          row.keptDates[d] = stored;
      }
      row.captype = Text(t, "ActionName1");
      m_rows.push_back(row);
      t->Next();
    }
  }
  const bool byNumber = Defaults()->GetTenantSortMethod() != 0;
  // Numbers compare as text, so "10" sorts before "2"; tenants with equal keys keep their table
  // order.
  std::stable_sort(m_rows.begin(), m_rows.end(),
                   [byNumber](const TTenantRow& a, const TTenantRow& b) {
                     return byNumber ? a.number < b.number : a.name < b.name;
                   });
  m_loaded = m_rows;
}

int TTenantData::AddRow() {
  TTenantRow row;
  row.frequency = Defaults()->GetReviewFrequency();
  m_rows.push_back(row);
  return Count() - 1;
}

void TTenantData::DeleteRow(int i) {
  if (i < 0 || i >= Count()) return;
  // A row added here and never saved has handle 0 and simply disappears, as there is no record to
  // delete.
  if (m_rows[size_t(i)].origRecId != 0) m_deleted.push_back(m_rows[size_t(i)].origRecId);
  m_rows.erase(m_rows.begin() + i);
}

double TTenantData::ApplyRateToArea(double value, double area) {
  // With an area of 1000, 25 becomes 25000 while 200 stays 200; without an area the figure is
  // returned as typed.
  return (value != 0 && area != 0 && value < 200) ? value * area : value;
}

QDate TTenantData::NextReviewDate(const TTenantRow& row, const QDate& valuationDate) {
  if (row.dates[TTenantRow::Review].isValid() || row.keptDates[TTenantRow::Review] != 0 ||
      row.frequency <= 0 || !valuationDate.isValid())
    return QDate();
  QDate d = row.dates[TTenantRow::Start].isValid() ? row.dates[TTenantRow::Start] : valuationDate;
  // Steps at least once, and past a review falling on the valuation date itself. Start 1 March
  // 2018, frequency 5, valued 1 June 2024: 2023 is passed over and 1 March 2028 returned. The loop
  // ends only because a frequency of 0 or less was turned away above.
  do d = d.addMonths(row.frequency * 12);
  while (d <= valuationDate);
  return d;
}

bool TTenantData::Save(TKelvo& kelvo) {
  using namespace fieldio;
  PDataSet* t = kelvo.TenantTable();
  bool written = false;
  for (TTenantRow& row : m_rows) {
    const TTenantRow* before = nullptr;
    // Points into m_loaded, which must not change until the loop over the rows is done.
    for (const TTenantRow& l : m_loaded)
      if (row.origRecId != 0 && l.origRecId == row.origRecId) before = &l;
    if (before && *before == row) continue;  // as loaded: nothing to write
    TTableStateGuard guard(t);
    if (before) {
      if (!t->GotoRecord(Handle(row.origRecId))) continue;
      t->Edit();
    } else {
      t->Insert();
      // Starting values for a new tenant only; an existing record's gearing, share and profile are
      // not touched.
      SetFloat(t, "Gearing", 100);
      SetFloat(t, "ActionPerc1", 100);
      SetText(t, "Amount1", QStringLiteral("current"));
      SetText(t, "Date2", QStringLiteral("rrd"));
      SetText(t, "Amount2", QStringLiteral("erv"));
    }
    if (!before || before->name != row.name) SetText(t, "Name", row.name);
    if (!before || before->number != row.number) SetText(t, "Number", row.number);
    if (!before || before->totERV != row.totERV) SetFloat(t, "TotERV", row.totERV);
    const bool areaChanged = before ? before->area != row.area : row.area != 0;
    const bool ervChanged = before && before->totERV != row.totERV;
    const bool hadArea = before && before->area != 0;
    // A changed ERV also rewrites a single existing area row, since its rate derives from it: area
    // 1000 with ERV raised from 20000 to 25000 stores rate 25.
    if (!row.lockArea && (areaChanged || (ervChanged && hadArea))) {
      const QString n = QString::number(row.areaRow + 1);
      SetFloat(t, "Area" + n, row.area);
      SetFloat(t, "Rate" + n, row.area != 0 ? row.totERV / row.area : 0.0);
      SetFloat(t, "ERV" + n, row.totERV);
    }
    if (!before || before->currentRent != row.currentRent)
      SetFloat(t, "CurrentRent", row.currentRent);
    if (!before || before->growthRate != row.growthRate) SetFloat(t, "GrowthRate", row.growthRate);
    if (!before || before->frequency != row.frequency) SetInt(t, "Frequency", row.frequency);
    for (int d = 0; d < TTenantRow::kDates; ++d)
      if (!before || before->dates[d] != row.dates[d] || before->keptDates[d] != row.keptDates[d])
        SetDate(t, QLatin1String(kTenantDateFields[d]), row.dates[d]);
    if (!before || before->captype != row.captype) SetText(t, "ActionName1", row.captype);
    t->Post();
    // Keeping the new handle makes the next Save edit this record instead of inserting it again.
    if (!before) row.origRecId = reinterpret_cast<quintptr>(t->GetRecord());
    written = true;
  }
  for (quintptr id : m_deleted) {
    if (!t->GotoRecord(Handle(id))) continue;
    t->Delete();
    written = true;
  }
  m_deleted.clear();
  m_loaded = m_rows;
  m_modified = m_modified || written;
  return written;
}
