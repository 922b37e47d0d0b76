// TCaptypeForm: the editor of one capitalisation type: what it capitalises
// (tenant income, tenure or a cost), its traditional and projected rates, its
// link to a head lease or a cost, and its options.

#ifndef DRAVIK_EDITORS_CAPTYPEFRM_H
#define DRAVIK_EDITORS_CAPTYPEFRM_H

#include "TreeForm.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class TNumberEdit;

class TCaptypeForm final : public TTreeForm {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TCaptypeForm)

 public:
  TCaptypeForm(TKelvo* valuation, QWidget* owner);

  void LoadFields(PDataSet* table) override;
  void SaveFields(PDataSet* table) override;
  void SetName(const QString& name) override;
  void InitNewRecord() override {}

  // "(none)" and the lease names for Tenure, "(none)" and the cost names for
  // Cost, nothing for Tenant.
  void FillLinkTo();
  QLineEdit* NameEdit() const { return m_name; }
  QTabWidget* Pages() const { return m_pages; }

 private:
  QTabWidget* m_pages;
  QLineEdit* m_name;
  QButtonGroup* m_type;
  TNumberEdit* m_rates[6];  // current, reversionary, excess; then the projected three
  QComboBox* m_linkTo;
  QCheckBox* m_dualRate;
  QCheckBox* m_vat;
  QLabel* m_msg;
};

#endif  // DRAVIK_EDITORS_CAPTYPEFRM_H
