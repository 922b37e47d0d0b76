// TTenantForm: the editor of one tenant: lease names and dates, current rent
// and ERV, gearing, growth and review frequency, the rental profile (ten
// steps of date and amount, written with keywords), the apportionment of the
// rent among up to five capitalisation types, the floor areas with retail
// zoning, notes, and three previews of how the engine reads the tenant as
// edited (rent steps and month grid, a chart, the projected schedule).

#ifndef DRAVIK_EDITORS_TENFRM_H
#define DRAVIK_EDITORS_TENFRM_H

#include <QStringList>
#include <memory>

#include "RecordSchema.h"
#include "RentStepText.h"
#include "TreeForm.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QSpinBox;
class QTableView;
class QTabWidget;
class TComboDelegate;
class TDateEdit;
class TGridModel;
class TNotesEdit;
class TNumberEdit;
class TTenantAreas;
struct TRentPreview;
namespace kchart {
class TChartWidget;
}

class TTenantForm final : public TTreeForm {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TTenantForm)

 public:
  enum Page { TenantPage, AreasPage, NotesPage, AdvancedPage, ChartPage, ProjectedPage };
  static constexpr int kProfileRows = 10;
  static constexpr int kCaptypeRows = 5;

  TTenantForm(TKelvo* valuation, QWidget* owner);
  ~TTenantForm() override;

  void LoadFields(PDataSet* table) override;
  void SaveFields(PDataSet* table) override;
  void SetName(const QString& name) override;
  void InitNewRecord() override;
  // Any way of closing but OK asks "Lose any changes to tenant?" when the
  // tenant was changed since the dialog was shown; an untouched tenant
  // closes at once.
  void reject() override;

  // "rrd", "catchup", "breakthrough", "breakdate", "led", "relet", "current",
  // "erv", "projerv".
  const QStringList& Keywords() const { return m_keywords; }
  // Writes `keyword` into its column (date or amount keyword) of the
  // profile's current row.
  void ApplyKeyword(const QString& keyword);
  void FillCaptypeList();
  void UpdateOverrentedState();
  void UpdateOverrentedColour();
  void UpdateBreakOption();
  // Re-let date from the break or expiry date plus the void period, and the
  // profile current / (rrd erv) / led-or-breakdate 0 / relet erv.
  void ActivateVoid();
  void UpdateERVFromAreas();  // asks "Update ERV?"

  // Previews (each asks the engine for the tenant as edited).
  void ShowRentalGrowth();
  void ShowRentChart();
  void ShowProjectedProfile();

  QTabWidget* Pages() const { return m_pages; }
  TGridModel* Profile() const { return m_profile; }
  QTableView* ProfileView() const { return m_profileView; }
  TGridModel* Captypes() const { return m_captypes; }
  TTenantAreas& Areas() const { return *m_areas; }
  TGridModel* RentalProfile() const { return m_rentalProfile; }
  TGridModel* RentalGrowth() const { return m_rentalGrowth; }
  TGridModel* ProjProfile() const { return m_projProfile; }
  kchart::TChartWidget* Chart() const { return m_chart; }
  QMenu* DatePopup() const { return m_datePopup; }
  QMenu* AmountPopup() const { return m_amountPopup; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Every rent step's amount is a finite figure with the rent, ERV and
  // gearing as they stand at OK (an amount taken when typed may depend on
  // them: "current^-1" once the rent is 0).
  bool CheckRecord() override;

 private:
  // The figures a rent step's amount is worked out with: the current rent,
  // the geared ERV, and (for projerv) the geared ERV before growth.
  kelvo::TRentStepVariables AmountVariables();
  QWidget* MakeTenantPage();
  QWidget* MakeAreasPage();
  QWidget* MakeAdvancedPage();
  QWidget* MakeProjectedPage();
  void PageChanged(int index);
  void ProfileContextMenu(const QPoint& pos);
  void CaptypeEdited(int row, int column);
  void AreaEdited(int row, int column);
  void AreaMenu(const QPoint& pos);
  void ShowAreaLabels();
  double GearedERV();
  // The engine's schedule of the tenant as edited; empty after an engine
  // error (which has been shown).
  std::unique_ptr<TRentPreview> Preview(bool projected);
  QString ProfileHint(int row, int column);
  // The tenant's fields as the form would store them now, written into a
  // pending record of the Tenant table that is then discarded.
  TRecordValues FormValues();
  // True when the tenant as the form would store it differs from the form
  // as it was shown, or a number or date box holds typed text not yet read.
  // True also before the form was first shown (nothing to compare with).
  bool Changed();

  QStringList m_keywords;
  QTabWidget* m_pages;
  QLineEdit* m_name;
  QLineEdit* m_number;
  QLineEdit* m_address;
  TNumberEdit* m_currentRent;
  TNumberEdit* m_omrv;
  QCheckBox* m_overrented;
  QCheckBox* m_upwardsOnly;
  TDateEdit* m_startDate;
  TDateEdit* m_reviewDate;
  TDateEdit* m_expiryDate;
  TDateEdit* m_reletDate;
  TDateEdit* m_breakDate;
  QComboBox* m_breakOption;
  TNumberEdit* m_gearing;
  TNumberEdit* m_growthRate;
  QSpinBox* m_frequency;
  QLineEdit* m_activityCode;
  TGridModel* m_profile;
  QTableView* m_profileView;
  QMenu* m_datePopup;
  QMenu* m_amountPopup;
  TGridModel* m_captypes;
  TComboDelegate* m_captypeDelegate;
  TNotesEdit* m_notes;
  QLabel* m_voidPeriod;
  std::unique_ptr<TTenantAreas> m_areas;
  QTableView* m_areasView;
  QMenu* m_areaPopup;
  QCheckBox* m_void;
  QLabel* m_currentLabel;
  QLabel* m_omrvLabel;
  TNotesEdit* m_notes2;
  QSpinBox* m_term;
  QRadioButton* m_monthly;
  QRadioButton* m_annually;
  QCheckBox* m_summary;
  TGridModel* m_rentalProfile;
  TGridModel* m_rentalGrowth;
  QTableView* m_rentalGrowthView;
  kchart::TChartWidget* m_chart;
  TGridModel* m_projProfile;
  QLineEdit* m_projDate;
  QLineEdit* m_previousReviewDate;
  bool m_syncingNotes = false;
  TRecordValues m_shown;  // FormValues() when the dialog was last shown
};

#endif  // DRAVIK_EDITORS_TENFRM_H
