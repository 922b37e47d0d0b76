// TOptionsForm: the valuation options kept in the Property record, on seven
// pages: traditional valuation, projected valuation, DCF, DCF costs, rental
// growth, inflation and purchasers' costs.
//
// Besides the plain field mappings it packs two flag fields
// (ProjectValuationFlags bits 0 and 2, DCFFlags bits 0 and 1; other bits are
// cleared on OK), enables each control only where its method applies, and
// shows the net purchase price worked out from the gross and the dialog's
// own purchasers' cost lines (only the gross is stored).

#ifndef DRAVIK_EDITORS_OPTFRM_H
#define DRAVIK_EDITORS_OPTFRM_H

#include <QMap>

#include "TreeForm.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TDateEdit;
class TNumberEdit;

class TOptionsForm final : public TTreeForm {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TOptionsForm)

 public:
  enum Page { Traditional, Projected, DCF, DCFCosts, RentalGrowth, Inflation, PurchasersCosts };

  TOptionsForm(TKelvo* valuation, QWidget* owner);

  void LoadFields(PDataSet* table) override;
  void SaveFields(PDataSet* table) override;
  void SetName(const QString&) override {}
  void InitNewRecord() override {}

  // Enabling rules (growth, capitalisation method, projection, exit method),
  // then the net price from the gross.
  void UpdateControls();
  void GrossPurchasePriceExit();  // net from gross
  void NetPurchasePriceExit();    // gross from net

  QTabWidget* Pages() const { return m_pages; }

 private:
  QWidget* MakeTraditionalPage();
  QWidget* MakeProjectedPage();
  QWidget* MakeDCFPage();
  QWidget* MakeCostsPage();
  QWidget* MakeGrowthPage();
  QWidget* MakeInflationPage();
  QWidget* MakePurchasersPage();
  TNumberEdit* Money(const char* control, const char* field, const QString& format);
  QButtonGroup* Radios(QGroupBox* box, const char* field, const QStringList& captions);

  QTabWidget* m_pages;
  QMap<QString, TNumberEdit*> m_floats;    // Property field -> box
  QMap<QString, QButtonGroup*> m_indexes;  // Property field -> item index
  QMap<QString, QCheckBox*> m_bools;       // Property field -> box
  QMap<QString, QSpinBox*> m_ints;         // Property field -> box
  QRadioButton* m_annual;
  QRadioButton* m_quarterly;
  TDateEdit* m_valuationDate;
  TDateEdit* m_projectedDate;
  QCheckBox* m_project;
  QCheckBox* m_useProjectedRates;
  QComboBox* m_quarterDays;
  TNumberEdit* m_netPrice;
  QRadioButton* m_saleValue;
  QRadioButton* m_capRate;
  QRadioButton* m_projectedValuation;
  QRadioButton* m_useGross;
  QRadioButton* m_useNet;
  QCheckBox* m_useProjectedExitRates;
  QCheckBox* m_calcRollingIRR;
  QLineEdit* m_descriptions[5];
  QComboBox* m_types[5];
};

#endif  // DRAVIK_EDITORS_OPTFRM_H
