// TSystemOptionsForm: the System Options dialog. Pages General, Traditional
// Valuation, DCF, Default Valuation, Network, Reports, PISCES and
// Professional (Network shows in file mode, Professional in database mode).
// LoadFrom fills the controls from the options; StoreTo sets back only the
// values the user changed, so a stored value that a control cannot show
// exactly (a rate with more decimals, a number beyond the control's range)
// stays as it was unless the user edits it.

#ifndef DRAVIK_SYSOPFRM_H
#define DRAVIK_SYSOPFRM_H

#include <QDialog>
#include <functional>

#include "SystemOptions.h"

class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QWidget;
class TKelvoOptions;

class TSystemOptionsForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TSystemOptionsForm)

 public:
  explicit TSystemOptionsForm(QWidget* owner = nullptr);

  void LoadFrom(const TKelvoOptions& options);
  void StoreTo(TKelvoOptions& options) const;
  // Database mode hides the Network page and shows the Professional page;
  // file mode the reverse.
  void SetDatabaseMode(bool database);
  // Called by Recalc with the void period in the box (not yet stored).
  void SetReletCallback(std::function<void(int)> callback) { m_relet = std::move(callback); }

  // The values the controls show.
  TSystemOptionsData Values() const;

  QTabWidget* Pages;
  QWidget* GeneralPage;
  QWidget* TraditionalPage;
  QWidget* DCFPage;
  QWidget* DefaultValuationPage;
  QWidget* NetworkPage;
  QWidget* ReportsPage;
  QWidget* PISCESPage;
  QWidget* ProfessionalPage;

  QRadioButton* btnName;
  QRadioButton* btnNumber;
  QCheckBox* ShowTenantNumber;
  QSpinBox* VoidPeriod;
  QPushButton* cmdRecalc;
  QSpinBox* ReviewFrequency;
  QCheckBox* AutoSetOverrented;
  QCheckBox* AutoSetUpwardOnlyReviews;
  QDoubleSpinBox* VAT;
  QCheckBox* CondenseIncome;
  QSpinBox* MaxIterations;
  QDoubleSpinBox* MaxYield;
  QCheckBox* NewProjectedMethod;
  QSpinBox* MaxIRRIterations;
  QDoubleSpinBox* MaxIRR;
  QDoubleSpinBox* MinIRR;
  QCheckBox* UpwardOnlyRentalGrowth;
  QLineEdit* DefaultValuation;
  QCheckBox* MultiUser;
  QLineEdit* ReportHeader;
  QLineEdit* ReportFooter;
  QLineEdit* ReportLogo;
  QLineEdit* Company;
  QCheckBox* ShowPiscesWarnings;
  QCheckBox* chkPropertySearch;
  QPushButton* OKButton;
  QPushButton* CancelButton;

 private:
  void BuildGeneralPage();
  void BuildTraditionalPage();
  void BuildDCFPage();
  void BuildOtherPages();
  void Show(const TSystemOptionsData& d);
  void cmdRecalcClick();

  std::function<void(int)> m_relet;
  TSystemOptionsData m_shown;  // what the controls showed after LoadFrom
};

#endif  // DRAVIK_SYSOPFRM_H
