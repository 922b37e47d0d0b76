/*
 * Keeps typed rows and serves them through a lazily built view, a vector of indexes into m_rows
 * that holds the accepted rows in sort order. Changes to the rows, the filter or the sort field
 * just mark the view dirty, and Count or Value rebuilds it at the next read, so a run of Set calls
 * costs one rebuild. Writes go to the last stored row, while reads and the cursor count positions
 * in the view. A filter that looks at state outside the table needs a Refilter call once that
 * state changes.
 */
#include "MemTable.h"

#include <QDate>
#include <algorithm>
#include <stdexcept>

TMemTable::TMemTable(QString name, std::vector<TMemField> fields)
    : m_name(std::move(name)), m_fields(std::move(fields)) {}

int TMemTable::FieldIndex(const QString& name) const {
  for (size_t i = 0; i < m_fields.size(); ++i)
    if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

void TMemTable::Reset() {
  m_rows.clear();
  m_viewDirty = true;
  m_current = -1;
}

void TMemTable::Append() {
  m_rows.emplace_back(m_fields.size());
  m_viewDirty = true;
}

void TMemTable::Set(const QString& field, const QVariant& value) {
  const int i = FieldIndex(field);
  if (i < 0) throw std::logic_error(("no field " + m_name + "." + field).toStdString());
  if (m_rows.empty()) throw std::logic_error(("no row in " + m_name).toStdString());
  QVariant& cell = m_rows.back()[i];
  const TMemField& f = m_fields[i];
  switch (f.kind) {
    case FieldKind::Text:
      cell = value.toString().left(f.size);
      break;
    case FieldKind::Memo:
      cell = value.toString();
      break;
    case FieldKind::Double:
      cell = value.toDouble();
      break;
    case FieldKind::Integer:
      cell = value.toInt();
      break;
    case FieldKind::Boolean:
      cell = value.toBool();
      break;
    case FieldKind::Blob:
      cell = value.toByteArray();
      break;
    case FieldKind::Date:
      // An invalid QDate and a text such as "31/02/2024" both end as null, so the cell holds
      // either a valid date or nothing.
      if (value.userType() == QMetaType::QDate) {
        cell = value.toDate().isValid() ? value : QVariant();
      } else {
        const QDate d = QDate::fromString(value.toString().trimmed(), QStringLiteral("dd/MM/yyyy"));
        cell = d.isValid() ? QVariant(d) : QVariant();
      }
      break;
  }
  m_viewDirty = true;
}

void TMemTable::SetInFirstRow(const QString& field, const QVariant& value) {
  if (m_rows.empty()) Append();
  // Set writes into the last row; with one row that is the first.
  std::swap(m_rows.front(), m_rows.back());
  // With rows A, B, C the first swap gives C, B, A, Set writes into A, and the second swap
  // restores the order.
  Set(field, value);
  std::swap(m_rows.front(), m_rows.back());
}

void TMemTable::RebuildView() const {
  m_view.clear();
  m_view.reserve(m_rows.size());
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (!m_filter || m_filter(m_rows[i])) m_view.push_back(static_cast<int>(i));
  const int sort = m_sortField.isEmpty() ? -1 : FieldIndex(m_sortField);
  if (sort >= 0) {
    std::stable_sort(m_view.begin(), m_view.end(), [&](int a, int b) {
      const QVariant& x = m_rows[a][sort];
      const QVariant& y = m_rows[b][sort];
      // A null becomes an empty string here, so nulls sort ahead of numbers and dates; two numbers
      // go on to the typed compare, where 9 precedes 10.
      if (x.userType() == QMetaType::QString || y.userType() == QMetaType::QString ||
          !x.isValid() || !y.isValid())
        return x.toString().compare(y.toString(), Qt::CaseInsensitive) < 0;
      return QVariant::compare(x, y) == QPartialOrdering::Less;
    });
  }
  m_viewDirty = false;
}

int TMemTable::Count() const {
  if (m_viewDirty) RebuildView();
  return static_cast<int>(m_view.size());
}

const QVariant& TMemTable::Value(int visibleRow, int field) const {
  // Static because the function returns a reference, which must outlive the call.
  static const QVariant kNull;
  if (m_viewDirty) RebuildView();
  if (visibleRow < 0 || visibleRow >= static_cast<int>(m_view.size()) || field < 0 ||
      field >= static_cast<int>(m_fields.size()))
    return kNull;
  return m_rows[m_view[visibleRow]][field];
}

QVariant TMemTable::Value(int visibleRow, const QString& field) const {
  const int i = FieldIndex(field);
  if (i < 0 || visibleRow < 0 || visibleRow >= Count()) return QVariant();
  return Value(visibleRow, i);
}

void TMemTable::SetSortField(const QString& field) {
  m_sortField = field;
  m_viewDirty = true;
}

void TMemTable::SetFilter(std::function<bool(const Row&)> filter) {
  m_filter = std::move(filter);
  m_viewDirty = true;
}

void TMemTable::Refilter() { m_viewDirty = true; }

void TMemTable::MoveTo(int visibleRow) {
  // With three visible rows a request for 7 becomes 2; on an empty view both bounds are -1, and so
  // is the cursor.
  m_current = std::clamp(visibleRow, -1, Count() - 1);
  if (AfterScroll) AfterScroll();
}
