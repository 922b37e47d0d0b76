// TWorkbookModel: a TWorkbookSheet as a table for the workbook window. Cells
// show as the sheet formats them, with their bold, fill, font colour and
// alignment; a sheet that is not read-only takes typed values (a number
// when the text reads as one, else text).

#ifndef DRAVIK_ANALYSIS_WORKBOOKMODEL_H
#define DRAVIK_ANALYSIS_WORKBOOKMODEL_H

#include <QAbstractTableModel>

#include "WorkbookSheet.h"

class TWorkbookModel final : public QAbstractTableModel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TWorkbookModel)

 public:
  // Columns are the sheet's: column i of the model is column i of the sheet.
  static constexpr int RawValueRole = Qt::UserRole + 1;  // QString, double, or invalid for an empty cell

  explicit TWorkbookModel(TWorkbookSheet& sheet, QObject* parent = nullptr)
      : QAbstractTableModel(parent), m_sheet(sheet) {}
  void Refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // "A", "B", ... "Z", "AA", ...
  static QString ColumnName(int col);

 private:
  TWorkbookSheet& m_sheet;
};

#endif  // DRAVIK_ANALYSIS_WORKBOOKMODEL_H
