// TTenantScheduleForm: the tenant schedule window: the main terms of every
// tenant of a valuation in one grid, with totals of current rent and ERV.
// Closing it, by any means, writes the changes back into the valuation.

#ifndef DRAVIK_EDITORS_TENANTSCHEDULEFRM_H
#define DRAVIK_EDITORS_TENANTSCHEDULEFRM_H

#include <QDialog>

#include "TenantDat.h"

class QLabel;
class QTableView;
class TKelvo;
class TTenantScheduleModel;

class TTenantScheduleForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TTenantScheduleForm)

 public:
  // Loads the tenants of `kelvo` (not owned).
  TTenantScheduleForm(TKelvo* kelvo, QWidget* owner);

  TTenantData& Data() { return m_data; }
  TTenantScheduleModel* Model() const { return m_model; }
  QTableView* View() const { return m_view; }
  void DeleteCurrent();
  // An open cell edit is kept, then the rows are written back; a cell edit
  // that is refused keeps the window open at that cell, after its warning.
  void done(int result) override;

 private:
  void ShowTotals();

  TKelvo* m_kelvo;
  TTenantData m_data;
  TTenantScheduleModel* m_model;
  QTableView* m_view;
  QLabel* m_totals;
  bool m_saved = false;
};

#endif  // DRAVIK_EDITORS_TENANTSCHEDULEFRM_H
