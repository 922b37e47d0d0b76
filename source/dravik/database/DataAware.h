// The data-aware layer of database mode's forms: Qt views and editors bound
// to a dataset through its data source, as the dataset framework's data
// links (zrdbDataSetBase.h) carry them.
//
//   TDatasetModel  a table model over the dataset's records, one row per
//                  record in the dataset's order; it follows the current
//                  record (CurrentRow, CurrentRowChanged) and moves the
//                  dataset when a row is chosen (SetCurrentRow). While the
//                  dataset is closed, its source disabled or its controls
//                  disabled, the model keeps what it showed last or is empty.
//   TFieldEdit     a line edit bound to one field of the current record:
//                  shows it, and writes the typed text back when the record
//                  is posted; typing puts the dataset into edit state.
//   TLookupCombo   a combo box bound to one field whose list is the values
//                  of one column of another dataset (a lookup list query).
//
// Rows are read once per change of the dataset (records are few: the
// portfolio's properties and revisions); the display texts are locale-free
// (an optional number pattern per column, see PatternFormat.h) and
// RawValueRole gives the stored value for sorting and filtering.
// UI thread only.

#ifndef DRAVIK_DATABASE_DATAAWARE_H
#define DRAVIK_DATABASE_DATAAWARE_H

#include <QAbstractTableModel>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <functional>
#include <span>
#include <vector>

#include "ZandrelClient.h"

// A data link whose notifications go to functions.
class TFunctionDataLink final : public TDataLink {
 public:
  std::function<void()> onActiveChanged;
  std::function<void()> onDataSetChanged;
  std::function<void(TField*)> onRecordChanged;
  std::function<void()> onScrolled;  // none: a scroll counts as a change
  std::function<void()> onUpdateData;

  // Leaves the data source without telling anyone (the owner is going).
  void Detach();

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int32_t distance) override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;
};

class TDatasetModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Role { RawValueRole = Qt::UserRole + 1 };
  struct ColumnDef {
    QString field;    // field name
    QString title;    // header; empty: the field's display name
    QString pattern;  // number pattern of the display text; empty: as stored
  };

  // `source` must outlive the model.
  explicit TDatasetModel(TDataSource& source, QObject* parent = nullptr);
  ~TDatasetModel() override;

  // The columns shown; none: every visible field of the open dataset.
  void SetColumns(std::vector<ColumnDef> columns);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The row of the dataset's current record; -1 when none.
  int CurrentRow() const { return m_current; }
  // Makes the row's record the dataset's current one.
  void SetCurrentRow(int row);
  // Reads the records again.
  void Reload();

 signals:
  void CurrentRowChanged(int row);

 private:
  // One cell: its display text and, unless the column is a text column
  // (whose stored value is that text), its stored value.
  struct Cell {
    QString text;
    TzrVariant value;
  };
  // The fields of the columns, in order (valid while the dataset is open).
  std::vector<const TField*> ColumnFields(const TDataSet& ds) const;
  // Reads the current record's cells into `row` (columnCount cells).
  void ReadRow(const std::vector<const TField*>& fields, Cell* row) const;
  void ResolveColumns(const TDataSet& ds);
  std::span<const uint8_t> Bookmark(int row) const;
  void FindCurrent();
  void RefreshCurrentRow();
  void Clear();

  TDataSource& m_source;
  TFunctionDataLink m_link;
  std::vector<ColumnDef> m_wanted;
  std::vector<ColumnDef> m_columns;
  std::vector<bool> m_textColumns;  // the stored value is the display text
  // Row r's cells are m_cells[r * columns, (r + 1) * columns); its bookmark
  // is m_bookmarks[m_bookmarkEnds[r - 1], m_bookmarkEnds[r]).
  std::vector<Cell> m_cells;
  std::vector<uint8_t> m_bookmarks;
  std::vector<size_t> m_bookmarkEnds;
  int m_current = -1;
  bool m_reading = false;
};

// Binds a line edit to a field; the edit is read-only while the dataset
// cannot be modified and empty while the link is inactive.
class TFieldEdit final : public QObject {
  Q_OBJECT

 public:
  TFieldEdit(QLineEdit& edit, TDataSource& source, QString field);
  ~TFieldEdit() override;

 private:
  void Show();
  void Edited();
  QLineEdit& m_edit;
  TFunctionDataLink m_link;
  QString m_field;
  bool m_showing = false;
};

// Binds a combo box to a field, offering the values of `listField` of the
// list source's dataset; a typed value not in the list is kept as typed.
class TLookupCombo final : public QObject {
  Q_OBJECT

 public:
  TLookupCombo(QComboBox& combo, TDataSource& source, QString field, TDataSource& listSource, QString listField);
  ~TLookupCombo() override;

  // Reads the list again (after RefreshLists of the lookup data).
  void ReloadList();

 private:
  void Show();
  void Edited();
  QComboBox& m_combo;
  TFunctionDataLink m_link;
  TFunctionDataLink m_listLink;
  QString m_field;
  QString m_listField;
  bool m_showing = false;
  bool m_readingList = false;
};

#endif  // DRAVIK_DATABASE_DATAAWARE_H
