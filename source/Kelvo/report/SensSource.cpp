/*
 * Copies a sensitivity table, once at construction, into two in-memory tables and registers each
 * under the name a report looks it up by, so later changes to the table do not show.
 */
#include "SensSource.h"

#include "SensData.h"

namespace {

// An empty `first` adds no leading field: the header table gets XVal1 to XVal5 alone, while the
// data table starts with YVal.
std::vector<TMemField> DoubleFields(const QString& first, const QString& prefix) {
  std::vector<TMemField> fields;
  if (!first.isEmpty()) fields.push_back({first, FieldKind::Double});
  for (int i = 1; i <= 5; ++i) fields.push_back({prefix + QString::number(i), FieldKind::Double});
  return fields;
}

}  // namespace

TSensSources::TSensSources(const TSensTable& table)
    : m_header(QStringLiteral("Header"), DoubleFields(QString(), QStringLiteral("XVal"))),
      m_data(QStringLiteral("Data"), DoubleFields(QStringLiteral("YVal"), QStringLiteral("Val"))) {
  m_header.Append();
  for (int c = 0; c < 5; ++c) m_header.Set(QStringLiteral("XVal%1").arg(c + 1), table.ervChange[static_cast<size_t>(c)]);
  for (size_t r = 0; r < 5; ++r) {
    m_data.Append();
    m_data.Set(QStringLiteral("YVal"), table.yieldShift[r]);
    for (size_t c = 0; c < 5; ++c)
      if (table.cells[r][c]) m_data.Set(QStringLiteral("Val%1").arg(c + 1), *table.cells[r][c]);
  }
  m_sources.Add(QStringLiteral("HeaderSource"), &m_header);
  m_sources.Add(QStringLiteral("DataSource"), &m_data);
}
