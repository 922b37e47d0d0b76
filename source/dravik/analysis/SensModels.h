// The two grids of the sensitivity window: the capitalisation types with a
// check box each (which yields the run shifts), and the 5 x 5 table.

#ifndef DRAVIK_ANALYSIS_SENSMODELS_H
#define DRAVIK_ANALYSIS_SENSMODELS_H

#include <QAbstractTableModel>

#include "SensData.h"

class TSensCaptypeModel final : public QAbstractTableModel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TSensCaptypeModel)

 public:
  enum Column { Name, Selected, ColumnCount };
  static constexpr int RawValueRole = Qt::UserRole + 1;  // the name, or the selection as bool

  explicit TSensCaptypeModel(TSensData& data, QObject* parent = nullptr) : QAbstractTableModel(parent), m_data(data) {}
  void Reload(TKelvo& valuation);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  TSensData& m_data;
};

// Rows: the yield shifts; columns: the shift, then the five ERV changes.
class TSensTableModel final : public QAbstractTableModel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TSensTableModel)

 public:
  enum Column { YieldShift, Value1, Value2, Value3, Value4, Value5, ColumnCount };
  static constexpr int RawValueRole = Qt::UserRole + 1;  // double; invalid for "n/a"

  explicit TSensTableModel(const TSensData& data, QObject* parent = nullptr)
      : QAbstractTableModel(parent), m_data(data) {}
  void Refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const TSensData& m_data;
};

#endif  // DRAVIK_ANALYSIS_SENSMODELS_H
