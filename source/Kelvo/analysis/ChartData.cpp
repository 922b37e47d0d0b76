#include "ChartData.h"

#include "CashflowWorkbook.h"
#include "Kelvo.h"

QStringList TTableChartData::DataSets() const {
  QStringList names;
  for (const auto& [name, table] : m_tables) names << name;
  return names;
}

QStringList TTableChartData::Fields(const QString& dataSet) const {
  for (const auto& [name, table] : m_tables)
    if (name == dataSet) return table.fields;
  return {};
}

bool TTableChartData::IsTextField(const QString& dataSet, const QString& field) const {
  for (const auto& [name, table] : m_tables)
    if (name == dataSet) {
      const qsizetype i = table.fields.indexOf(field);
      return i >= 0 && table.text[static_cast<size_t>(i)];
    }
  return false;
}

bool TTableChartData::Fill(kchart::TSeries& series) const {
  series.Clear();
  for (const auto& [name, table] : m_tables) {
    if (name != series.source.dataSet) continue;
    const qsizetype values = table.fields.indexOf(series.source.valuesField);
    if (values < 0) return false;
    const qsizetype labels = table.fields.indexOf(series.source.labelsField);
    for (const std::vector<QVariant>& row : table.rows)
      series.Add(row[static_cast<size_t>(values)].toDouble(),
                 labels >= 0 ? row[static_cast<size_t>(labels)].toString() : QString());
    return true;
  }
  return false;
}

TTableChartData::Table& TTableChartData::Add(const QString& name, const QStringList& fields,
                                             const std::vector<bool>& text) {
  m_tables.push_back({name, Table{fields, text, {}}});
  return m_tables.back().second;
}

TValuationChartData::TValuationChartData(TKelvo& valuation) : TTableChartData(QStringLiteral("KelvoDataModule")) {
  Table& cash = Add(QStringLiteral("Cashflow"),
                    {"Date", "Gross", "HeadRent", "Costs", "ReviewCosts", "RelettingCosts", "VoidCosts", "Net",
                     "Finance", "Capr", "Cashflow", "Value", "TotalExpenditure", "IRR"},
                    {true, false, false, false, false, false, false, false, false, false, false, false, false, false});
  for (const TCashflowRow& r : ReadCashflowRows(valuation))
    cash.rows.push_back({r.date, r.gross, r.headRent, r.costs, r.reviewCosts, r.relettingCosts, r.voidCosts, r.net,
                         r.finance, r.capr, r.cashflow, r.value, r.TotalExpenditure(), r.irr});

  Table& caps = Add(QStringLiteral("CapTypes"),
                    {"Name", "Area", "Current", "Value", "ERV", "CurrentRate", "ReversionaryRate", "ExcessRate"},
                    {true, false, false, false, false, false, false, false});
  PDataSet* captypes = valuation.CaptypeTable();
  if (PCapInterface* list = valuation.CaptypeTotals()) {
    if (captypes->RecordCount() > 0) captypes->First();
    for (int i = 0; i < list->GetCount(); ++i) {
      double rates[3] = {0, 0, 0};
      if (!captypes->Eof()) {  // the Captype record at the same position
        rates[0] = captypes->FieldByName("CurrentRate")->AsFloat();
        rates[1] = captypes->FieldByName("ReversionaryRate")->AsFloat();
        rates[2] = captypes->FieldByName("ExcessRate")->AsFloat();
        captypes->Next();
      }
      caps.rows.push_back({FromEngineText(list->GetName(i)), list->GetArea(i), list->GetCurrent(i), list->GetValue(i),
                           list->GetERV(i), rates[0], rates[1], rates[2]});
    }
  }

  Table& tenants = Add(QStringLiteral("Tenants"), {"Name", "Number", "ERV", "Current", "Excess"},
                       {true, true, false, false, false});
  PDataSet* t = valuation.TenantTable();
  if (t->RecordCount() > 0) {
    for (t->First(); !t->Eof(); t->Next()) {
      const double erv = t->FieldByName("TotERV")->AsFloat(), current = t->FieldByName("CurrentRent")->AsFloat();
      tenants.rows.push_back({TKelvo::FieldAsString(t->FieldByName("Name")),
                              TKelvo::FieldAsString(t->FieldByName("Number")), erv, current, current - erv});
    }
  }

  const std::pair<QString, PAgeProfileInterface*> profiles[] = {
      {QStringLiteral("AgeProfile"), valuation.AgeProfile()},
      {QStringLiteral("AgeProfileBreaks"), valuation.AgeProfileBreaks()}};
  for (const auto& [name, profile] : profiles) {
    Table& table = Add(name, {"Years", "Percentage", "Cumulative"}, {false, false, false});
    for (int i = 0; profile && i < profile->GetCount(); ++i) {
      PLeaseExpiryInterface* e = profile->GetEntry(i);
      table.rows.push_back({QVariant(static_cast<double>(e->GetYears())), e->GetPercentage(), e->GetCumulative()});
    }
  }
}
