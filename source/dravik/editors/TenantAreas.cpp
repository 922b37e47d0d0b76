#include "TenantAreas.h"

#include <cmath>

#include "FieldIO.h"
#include "GridModel.h"
#include "KelvoDLL.h"
#include "NumberFormat.h"
#include "TextBoxes.h"

namespace {

// The value the engine gives the zoning expression of `description` (the
// text after its first "{") with r = `zoneARate`.
double ZoneValue(const QString& description, double zoneARate) {
  SetZoneARate(zoneARate);
  return CalcZoneExpression(
      ToEngineText(description.mid(description.indexOf('{') + 1)).constData());
}

}  // namespace

TTenantAreas::TTenantAreas(QObject* parent) {
  // A zoned row's rate and ERV must stay finite numbers (an ERV of inf
  // would print blank figures, and Update ERV would hand it to the
  // tenant's ERV): a description, an area or a zone-A rate typed that
  // would make them none is refused, naming the row.
  TGridModel::ColumnSpec description =
      TextColumn(QStringLiteral("Description"), "Tenant", "Description1");
  description.check = [this](int row, const QString& typed) {
    return ZoningProblem(row, typed, m_grid->Number(row, Area), m_grid->Number(0, Rate), false);
  };
  TGridModel::ColumnSpec area{QStringLiteral("Area"), true, QStringLiteral("%.2f")};
  area.numberCheck = [this](int row, double typed) {
    return ZoningProblem(row, m_grid->Text(row, Description), typed, m_grid->Number(0, Rate),
                         false);
  };
  TGridModel::ColumnSpec rate{QStringLiteral("Rate"), true, QStringLiteral("%.2f")};
  rate.numberCheck = [this](int row, double typed) {
    if (row != 0) return QString();  // only the first row's rate is the zone-A rate
    for (int r = 0; r < kRows; ++r) {
      const QString said =
          ZoningProblem(r, m_grid->Text(r, Description), m_grid->Number(r, Area), typed, true);
      if (!said.isEmpty()) return said;
    }
    return QString();
  };
  m_grid = new TGridModel({TextColumn(QStringLiteral("Floor"), "Tenant", "Floor1"),
                           description,
                           area,
                           rate,
                           {QStringLiteral("ERV"), true, QStringLiteral("%.0f")}},
                          kRows, true, parent);
}

QString TTenantAreas::ZoningProblem(int row, const QString& description, double area,
                                    double zoneARate, bool zoneARateTyped) const {
  if (!description.contains('{')) return QString();
  const double value = ZoneValue(description, zoneARate);
  QString said = QStringLiteral("Areas row %1: '%2' is not a valid zoning")
                     .arg(row + 1)
                     .arg(description.trimmed());
  if (zoneARateTyped)
    said += QStringLiteral(" with a zone A rate of ") + QString::number(zoneARate, 'g', 15);
  if (!std::isfinite(value)) return said + QStringLiteral(": its value is not a finite number.");
  if (!std::isfinite(area * value))
    return said + QStringLiteral(" with an area of ") +
           kelvo::FormatNumber(area, QStringLiteral("%.2f")) +
           QStringLiteral(": its ERV is not a finite number.");
  return QString();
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
  const double zoneARate = m_grid->Number(0, Rate);
  for (int r = 0; r < kRows; ++r) {  // every row, the last included
    const QString d = m_grid->Text(r, Description);
    if (!d.contains('{')) continue;
    const double rate = ZoneValue(d, zoneARate);
    const double a = m_grid->Number(r, Area);
    if (a == 0) continue;
    // A zoning that gives no finite rate or ERV (stored so by a valuation
    // made elsewhere; typed ones are refused) leaves the row's figures.
    if (!std::isfinite(rate) || !std::isfinite(a * rate)) continue;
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
