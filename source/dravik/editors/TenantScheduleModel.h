// TTenantScheduleModel: the tenant schedule grid over TTenantData, one row
// per tenant and a last row "Click here to add a new tenant" that becomes a
// new tenant when something is typed into it.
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

  bool IsNewItemRow(int row) const { return row == m_data->Count(); }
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
};

#endif  // DRAVIK_EDITORS_TENANTSCHEDULEMODEL_H
