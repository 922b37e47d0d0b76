// TConsSheetForm: the window of a consolidated cash flow ("Cashflow"), a
// read-only grid over a TConsSheet. TConsSheetModel is its table model:
// display text per cell, the number itself under RawValueRole, shading and
// bold as the sheet says.

#ifndef DRAVIK_CONSSHEETFRM_H
#define DRAVIK_CONSSHEETFRM_H

#include <QAbstractTableModel>
#include <QDialog>

#include "ConsCashflow.h"

class QTableView;

class TConsSheetModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int RawValueRole = Qt::UserRole + 1;
  explicit TConsSheetModel(const TConsSheet& sheet, QObject* parent = nullptr)
      : QAbstractTableModel(parent), m_sheet(sheet) {}
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_sheet.RowCount(); }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : m_sheet.ColumnCount();
  }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const TConsSheet& m_sheet;  // outlives the model (held by the form)
};

class TConsSheetForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TConsSheetForm)

 public:
  explicit TConsSheetForm(TConsSheet sheet, QWidget* parent = nullptr);
  const TConsSheet& Sheet() const { return m_sheet; }
  QTableView* Grid() const { return m_grid; }

 private:
  TConsSheet m_sheet;
  TConsSheetModel* m_model;
  QTableView* m_grid;
};

#endif  // DRAVIK_CONSSHEETFRM_H
