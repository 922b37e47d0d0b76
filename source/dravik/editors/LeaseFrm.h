// TLeaseForm: the editor of one head lease: tenure, freeholder, dates,
// review frequency, the kind of head rent with its equity rate or rent steps,
// and the advanced head-rent figures.

#ifndef DRAVIK_EDITORS_LEASEFRM_H
#define DRAVIK_EDITORS_LEASEFRM_H

#include <QHash>
#include <QString>

#include "TreeForm.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTableView;
class QTabWidget;
class TDateEdit;
class TGridModel;
class TNumberEdit;

class TLeaseForm final : public TTreeForm {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TLeaseForm)

 public:
  static constexpr int kSteps = 11;  // head-rent steps shown

  TLeaseForm(TKelvo* valuation, QWidget* owner);

  void LoadFields(PDataSet* table) override;
  void SaveFields(PDataSet* table) override;
  void SetName(const QString& name) override;
  void InitNewRecord() override;

  // The equity rate for Annual Equity, the step grid for the other types.
  void UpdateHeadRentControls();
  TGridModel* Profile() const { return m_profile; }
  QTableView* ProfileView() const { return m_profileView; }
  QTabWidget* Pages() const { return m_pages; }

 private:
  QTabWidget* m_pages;
  QLineEdit* m_name;
  QCheckBox* m_leasehold;
  QLineEdit* m_freeholder;
  TDateEdit* m_dates[3];  // start, expiry, review
  QSpinBox* m_frequency;
  QButtonGroup* m_headRentType;
  TNumberEdit* m_annualEquity;
  TGridModel* m_profile;
  QTableView* m_profileView;
  // The step dates' texts as loaded, each with the integer it was shown
  // from (the last of equal texts).
  QHash<QString, int> m_shownHeadDates;
  TNumberEdit* m_money[4];  // minimum threshold, basic head rent, allowance, additional cap sum
  QButtonGroup* m_minimumType;
  QCheckBox* m_default;
};

#endif  // DRAVIK_EDITORS_LEASEFRM_H
