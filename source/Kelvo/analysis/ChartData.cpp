/*
 * Answers a chart's questions about data sets and fields by name, from tables held in memory or
 * from the report module's tables. Both Fill methods clear the series first, so a failed lookup
 * leaves it empty rather than with old points. The values field must exist, while a missing labels
 * field only gives empty labels. Data set names must match exactly, including case.
 */
#include "ChartData.h"

#include <QDate>

#include "KelvoDat.h"

QStringList TTableChartData::DataSets() const {
  QStringList names;
  for (const auto& [name, table] : m_tables) names << name;
  return names;
}

QStringList TTableChartData::Fields(const QString& dataSet) const {
  // Add does not check for duplicates; the first table of a name answers here and in the other
  // lookups.
  for (const auto& [name, table] : m_tables)
    if (name == dataSet) return table.fields;
  return {};
}

bool TTableChartData::IsTextField(const QString& dataSet, const QString& field) const {
  for (const auto& [name, table] : m_tables)
    if (name == dataSet) {
      const qsizetype i = table.fields.indexOf(field);
      // Relies on `text` holding one flag per field; an unknown field gives -1 and stops before
      // the index is used.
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
    // Each row must hold a value for every field, since the field's position indexes it directly.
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
  // The reference lasts until the next Add, which may move the tables; fill the rows before adding
  // another.
  return m_tables.back().second;
}

const TMemTable* TReportChartData::Table(const QString& dataSet) const {
  // Matches the table's own name, not the `source` it is listed under.
  for (const auto& [source, table] : m_module.Sources().All())
    if (table->Name() == dataSet) return table;
  return nullptr;
}

QStringList TReportChartData::DataSets() const {
  QStringList names;
  for (const auto& [source, table] : m_module.Sources().All()) names << table->Name();
  return names;
}

QStringList TReportChartData::Fields(const QString& dataSet) const {
  QStringList names;
  if (const TMemTable* t = Table(dataSet))
    for (const TMemField& f : t->Fields()) names << f.name;
  return names;
}

bool TReportChartData::IsTextField(const QString& dataSet, const QString& field) const {
  const TMemTable* t = Table(dataSet);
  // An unknown data set is treated like an unknown field.
  const int i = t ? t->FieldIndex(field) : -1;
  if (i < 0) return false;
  const FieldKind kind = t->Fields()[static_cast<size_t>(i)].kind;
  return kind == FieldKind::Text || kind == FieldKind::Memo;
}

bool TReportChartData::Fill(kchart::TSeries& series) const {
  series.Clear();
  const TMemTable* t = Table(series.source.dataSet);
  if (!t) return false;
  const int values = t->FieldIndex(series.source.valuesField);
  if (values < 0) return false;
  const int labels = t->FieldIndex(series.source.labelsField);
  for (int row = 0; row < t->Count(); ++row) {
    QString label;
    if (labels >= 0) {
      const QVariant& v = t->Value(row, labels);
      // Dates get a fixed day-first form, so 5 March 2024 gives "05/03/2024".
      label = v.typeId() == QMetaType::QDate ? v.toDate().toString(QStringLiteral("dd/MM/yyyy")) : v.toString();
    }
    // A value that cannot be converted becomes 0, so there is still one point per row.
    series.Add(t->Value(row, values).toDouble(), label);
  }
  return true;
}
