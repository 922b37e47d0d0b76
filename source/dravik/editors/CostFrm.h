// TCostForm: the editor of one cost: an annual amount or percentage, a
// capital expenditure or receipt, or a loan, with its dates, rate, future
// value, linked capitalisation type and options.

#ifndef DRAVIK_EDITORS_COSTFRM_H
#define DRAVIK_EDITORS_COSTFRM_H

#include "TreeForm.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class TDateEdit;
class TNumberEdit;

class TCostForm final : public TTreeForm {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TCostForm)

 public:
  TCostForm(TKelvo* valuation, QWidget* owner);

  void LoadRecord(PDataSet* table, void* handle) override;
  void LoadFields(PDataSet* table) override;
  void SaveFields(PDataSet* table) override;
  void SetName(const QString& name) override;
  void InitNewRecord() override {}

  // Percent pictures for a percentage amount or a loan as % of the purchase
  // price; Future Value only for an amortised loan.
  void UpdateAmountFormats();

 private:
  QLineEdit* m_name;
  QComboBox* m_link;
  TNumberEdit* m_amount;
  TNumberEdit* m_rate;
  TNumberEdit* m_futureValue;
  TDateEdit* m_start;
  TDateEdit* m_end;
  QButtonGroup* m_type;  // ids 0..5
  QCheckBox* m_inflation;
  QCheckBox* m_loanPercentage;
};

#endif  // DRAVIK_EDITORS_COSTFRM_H
