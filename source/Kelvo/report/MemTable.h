// TMemTable: an in-memory dataset of typed, named fields, read by the report
// engine, the charts and the workbook.
//
// Rows are appended and set field by field; a field never set stays null (an
// invalid QVariant). Texts longer than their field's size are cut. A table
// may keep its rows sorted on one field (case-insensitive, stable) and may be
// filtered; the rows a reader sees ("visible rows") are the accepted rows in
// sort order. A cursor names the current visible row; moving it calls
// AfterScroll, which a detail table's owner uses to re-filter the detail on
// the new master row. Not thread-safe.

#ifndef KELVO_REPORT_MEMTABLE_H
#define KELVO_REPORT_MEMTABLE_H

#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

enum class FieldKind { Text, Double, Integer, Boolean, Date, Memo, Blob };

struct TMemField {
  QString name;
  FieldKind kind = FieldKind::Text;
  int size = 20;  // in characters; texts only
};

class TMemTable final {
 public:
  using Row = std::vector<QVariant>;

  TMemTable(QString name, std::vector<TMemField> fields);
  TMemTable(const TMemTable&) = delete;
  TMemTable& operator=(const TMemTable&) = delete;

  const QString& Name() const { return m_name; }
  const std::vector<TMemField>& Fields() const { return m_fields; }
  // Index of the field (case-insensitive), or -1.
  int FieldIndex(const QString& name) const;

  // Empties the table (the sort field and the filter stay).
  void Reset();
  // Appends an empty row; Set writes into it.
  void Append();
  // Sets a field of the last appended row. Texts and memos take strings
  // (texts cut to size); dates take a QDate or a "dd/mm/yyyy" text (empty:
  // null); blobs take a QByteArray. Throws std::logic_error for an unknown
  // field, so a misspelt name is found by the first test.
  void Set(const QString& field, const QVariant& value);
  // Sets a field of the first row, appending one when the table is empty.
  void SetInFirstRow(const QString& field, const QVariant& value);

  int RecordCount() const { return static_cast<int>(m_rows.size()); }  // all rows, filter ignored
  int Count() const;                                                   // visible rows
  // Null for a row or field out of range.
  const QVariant& Value(int visibleRow, int field) const;
  QVariant Value(int visibleRow, const QString& field) const;

  void SetSortField(const QString& field);
  const QString& SortField() const { return m_sortField; }
  // A null filter accepts every row. Refilter re-applies it (the filter may
  // depend on other tables' cursors).
  void SetFilter(std::function<bool(const Row&)> filter);
  void Refilter();

  // The cursor: -1 before the first move on an empty table.
  int Current() const { return m_current; }
  void MoveTo(int visibleRow);
  void First() { MoveTo(0); }
  std::function<void()> AfterScroll;

 private:
  void RebuildView() const;

  QString m_name;
  std::vector<TMemField> m_fields;
  std::vector<Row> m_rows;
  QString m_sortField;
  std::function<bool(const Row&)> m_filter;
  mutable std::vector<int> m_view;  // visible rows as indexes into m_rows
  mutable bool m_viewDirty = true;
  int m_current = -1;
};

#endif  // KELVO_REPORT_MEMTABLE_H
