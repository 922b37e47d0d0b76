#include "TenantAreas.h"

#include "FieldIO.h"
#include "GridModel.h"
#include "TextBoxes.h"
#include "KelvoDLL.h"

TTenantAreas::TTenantAreas(QObject* parent) {
  m_grid = new TGridModel({TextColumn(QStringLiteral("Floor"), "Tenant", "Floor1"),
                           TextColumn(QStringLiteral("Description"), "Tenant", "Description1"),
                           {QStringLiteral("Area"), true, QStringLiteral("%.2f")},
                           {QStringLiteral("Rate"), true, QStringLiteral("%.2f")},
                           {QStringLiteral("ERV"), true, QStringLiteral("%.0f")}},
                          kRows, true, parent);
}

void TTenantAreas::Load(PDataSet* t) {
  for (int r = 0; r < kRows; ++r) {
    const QString n = QString::number(r + 1);
    m_grid->SetText(r, Floor, fieldio::Text(t, "Floor" + n));
    m_grid->SetText(r, Description, fieldio::Text(t, "Description" + n));
    const char* numbers[] = {"Area", "Rate", "ERV"};
    for (int c = 0; c < 3; ++c) {
      const double v = fieldio::Float(t, QLatin1String(numbers[c]) + n);
      m_grid->SetNumber(r, Area + c, v != 0 ? std::optional<double>(v) : std::nullopt);
    }
  }
}

void TTenantAreas::Save(PDataSet* t) const {
  for (int r = 0; r < kRows; ++r) {
    const QString n = QString::number(r + 1);
    fieldio::SetText(t, "Floor" + n, m_grid->Text(r, Floor));
    fieldio::SetText(t, "Description" + n, m_grid->Text(r, Description));
    fieldio::SetFloat(t, "Area" + n, m_grid->Number(r, Area));
    fieldio::SetFloat(t, "Rate" + n, m_grid->Number(r, Rate));
    fieldio::SetFloat(t, "ERV" + n, m_grid->Number(r, ERV));
  }
}

void TTenantAreas::SumAreas() {
  m_totalArea = 0;
  for (int r = 0; r < kRows; ++r) {
    const QString d = m_grid->Text(r, Description);
    if (!d.contains('*') && !d.startsWith('#')) m_totalArea += m_grid->Number(r, Area);
  }
}

void TTenantAreas::SumAreaERV() {
  m_totalERV = 0;
  for (int r = 0; r < kRows; ++r)
    if (!m_grid->Text(r, Description).startsWith('#')) m_totalERV += m_grid->Number(r, ERV);
}

void TTenantAreas::ShowTotals() {
  m_grid->SetFooterNumber(Area, m_totalArea);
  m_grid->SetFooterNumber(ERV, m_totalERV);
  m_grid->SetFooterNumber(Rate, m_totalArea != 0 ? m_totalERV / m_totalArea : 0.0);
}

void TTenantAreas::ValidateCell(int row, int column) {
  if (column == Description || column == Area || column == ERV) {
    SumAreas();
    SumAreaERV();
  }
  double a = m_grid->Number(row, Area), rate = m_grid->Number(row, Rate),
         e = m_grid->Number(row, ERV);
  // The ERV follows every change of the area or the rate: an area or a
  // rate emptied leaves no ERV either.
  const bool ervFollows = (column == Area || column == Rate) && (a != 0 || rate != 0);
  if (ervFollows) {
    e = a * rate;
  }
  // Likewise the rate follows the ERV typed over an area.
  bool rateFollows = false;
  if (column == ERV && (a != 0 || rate != 0)) {
    if (a == 0 && rate != 0 && e != 0) a = e / rate;
    if (a != 0 && m_totalArea != 0) {
      rate = e / a;
      rateFollows = true;
    }
  }
  // A figure of 0 is not written: the cell keeps what it showed (but for
  // a figure that follows the one typed: it is emptied).
  if (a != 0) m_grid->SetNumber(row, Area, a);
  if (rate != 0)
    m_grid->SetNumber(row, Rate, rate);
  else if (rateFollows)
    m_grid->SetNumber(row, Rate, std::nullopt);
  if (e != 0)
    m_grid->SetNumber(row, ERV, e);
  else if (ervFollows)
    m_grid->SetNumber(row, ERV, std::nullopt);
  SumAreaERV();
  ShowTotals();
}

void TTenantAreas::ApplyZoning() {
  SetZoneARate(m_grid->Number(0, Rate));
  for (int r = 0; r < kRows; ++r) {  // every row, the last included
    const QString d = m_grid->Text(r, Description);
    const int brace = d.indexOf('{');
    if (brace < 0) continue;
    const double rate = CalcZoneExpression(ToEngineText(d.mid(brace + 1)).constData());
    const double a = m_grid->Number(r, Area);
    if (a == 0) continue;
    m_grid->SetNumber(r, Area, a);
    m_grid->SetNumber(r, Rate, rate);
    m_grid->SetNumber(r, ERV, a * rate);
  }
  // The totals are summed from the rows as re-rated, so that the footer and
  // Update ERV never lag one edit behind them.
  SumAreas();
  SumAreaERV();
  ShowTotals();
}

QString TTenantAreas::SetZoneLabel(int row, Zone zone) {
  static const char* const kLabels[] = {"Zone A", "Zone B", "Zone C", "Remainder"};
  static const char* const kExpressions[] = {"", "{r/2}", "{r/4}", "{r/8}"};
  const int z = int(zone);
  QString d = m_grid->Text(row, Description);
  const QString expression = QLatin1String(kExpressions[z]);
  if (d.isEmpty())
    d = QLatin1String(kLabels[z]) + expression;
  else if (const int brace = d.indexOf('{'); brace >= 0)
    d = d.left(brace) + expression;
  else
    d += expression;
  const QString said =
      UnstorableText(QStringLiteral("Description"), d, m_grid->MaxLength(Description));
  if (said.isEmpty()) m_grid->SetText(row, Description, d);
  return said;
}
