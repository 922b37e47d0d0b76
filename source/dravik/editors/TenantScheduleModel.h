// TTenantScheduleModel: the tenant schedule grid over TTenantData, one row
// per tenant and a last row "Click here to add a new tenant". The first cell
// typed into that row makes it one new tenant's row (a new new-item row
// comes below it), and the other cells typed in it fill that tenant. Until
// the user leaves it (KeepNewRow), Escape takes the row back (DropNewRow):
// nothing of it is added. The view says when the row is left.
//
// Typing a current rent or ERV below 200 for a row with an area takes it as
// a rate per unit of area; a lease start date sets the next review date when
// the row has none. Dates read "dd/mm/yyyy" ("Invalid date." leaves the
// cell's former date); a stored date that is no real date shows as stored,
// with the date boxes' tooltip, until a date is typed over it. A
// capitalisation type not in the list is created through the document
// window (refused when that is cancelled). Number, name and
// capitalisation type take what the tenant's fields hold (TextLengthRole): a
// text with characters the valuation cannot store is refused. Warnings and
// the capitalisation type editor come once the cell's edit is over
// (TEntryModel).

#ifndef DRAVIK_EDITORS_TENANTSCHEDULEMODEL_H
#define DRAVIK_EDITORS_TENANTSCHEDULEMODEL_H

#include <QStringList>

#include "GridModel.h"
#include "TenantDat.h"

class TKelvo;

class TTenantScheduleModel final : public TEntryModel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TTenantScheduleModel)

 public:
  static constexpr int RawValueRole = Qt::UserRole + 1;
  enum Column {
    Number,
    Name,
    Area,
    CurrentRent,
    ERV,
    GrowthRate,
    Frequency,
    StartDate,
    ReviewDate,
    ExpiryDate,
    ReletDate,
    BreakDate,
    Captype,
    kColumns
  };

  TTenantScheduleModel(TKelvo* kelvo, TTenantData* data, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  bool IsNewItemRow(int row) const { return !m_newItemRowOut && row == m_data->Count(); }
  // The row of the tenant begun in the new-item row that is not yet kept;
  // -1 when there is none.
  int NewRow() const { return m_newRow; }
  // The user left that row: the tenant stays (written back on closing).
  void KeepNewRow() { m_newRow = -1; }
  // Escape on that row: the tenant goes, and the row is the new-item row
  // again. Nothing when there is no such row.
  void DropNewRow();
  // Asks "Delete tenant?"; Yes removes the row.
  void DeleteRow(int row);
  double TotalCurrentRent() const;
  double TotalERV() const;
  const QStringList& Captypes() const { return m_captypes; }

  static QString Format(double value, Column column);

 signals:
  void TotalsChanged();

 private:
  TKelvo* m_kelvo;         // not owned
  TTenantData* m_data;     // not owned
  QStringList m_captypes;  // names of the valuation's capitalisation types
  int m_newRow = -1;       // see NewRow(); always the last tenant's row
  // The new-item row is left out of the rows for a moment, while the row
  // above it becomes or stops being a tenant's, so that the view sees the
  // new-item row come and go below that row and its current cell stays.
  bool m_newItemRowOut = false;
};

#endif  // DRAVIK_EDITORS_TENANTSCHEDULEMODEL_H
