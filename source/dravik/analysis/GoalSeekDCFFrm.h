// TGSDCFForm: the DCF goal seek on four pages: the purchase price for a
// required IRR (and back), the sale price for a required IRR (and back), the
// single growth rate for a required IRR (a stepped search the user can
// stop), and the discount rate for a net present value (and back). Only the
// engine's current results change until ApplyUpdate writes the figure of the
// active page into the Property record. A box's figures follow when the user
// leaves it having changed it; passing through a box (a rate shown rounded)
// moves nothing.

#ifndef DRAVIK_ANALYSIS_GOALSEEKDCFFRM_H
#define DRAVIK_ANALYSIS_GOALSEEKDCFFRM_H

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class TKelvo;
class TNumberEdit;

class TGSDCFForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TGSDCFForm)

 public:
  enum Page { PurchasePricePage, SalePricePage, GrowthRatePage, NPVPage };

  TGSDCFForm(TKelvo* valuation, QWidget* owner);  // valuation not owned

  // Calculates the DCF and fills the pages; false (after the
  // calculation-problem message) when the engine raised an error.
  bool Start();
  bool UpdateValuation() const;
  // Asks to write the active page's figure into the Property record; true
  // when the user answered Yes and the record was changed.
  bool ApplyUpdate();

  QTabWidget* Pages() const { return m_pages; }
  TNumberEdit* Field(const char* name) const;
  QString GrowthText() const;
  QString ProgressText() const;
  QPushButton* CalcButton() const { return m_calc; }
  bool SeekRunning() const { return m_running; }

  // Test hook: runs after each step of the growth seek, after the pending
  // window messages (where a click on Stop would arrive).
  std::function<void(int step)> afterGrowthStep;

 private:
  void accept() override;
  void IRR1Exit();
  void GrossPurchasePriceExit();
  void NetPurchasePriceExit();
  void IRR2Exit();
  void SalePriceExit();
  void NPVExit();
  void DiscountRateExit();
  void PageChanged();
  void PointsBeforePrice();
  void OwnPoints();
  void CalcClick();
  void SeekGrowthRate();
  // A rate from a search: rounded to 3 decimals, or "n/a" when not found.
  static void ShowRate(TNumberEdit* box, double rate, bool found);

  TKelvo* m_kelvo;
  bool m_running = false;  // the growth seek is running
  bool m_stop = false;     // Stop was clicked during the growth seek
  QTabWidget* m_pages;
  TNumberEdit* m_irr1;
  TNumberEdit* m_grossPrice;
  TNumberEdit* m_netPrice;
  TNumberEdit* m_irr2;
  TNumberEdit* m_salePrice;
  TNumberEdit* m_irr3;
  TNumberEdit* m_growthRate;
  QLabel* m_growthLabel;
  QLabel* m_progressLabel;
  QPushButton* m_calc;
  QProgressBar* m_progress;
  TNumberEdit* m_discountRate;
  TNumberEdit* m_npv;
  QCheckBox* m_update;
};

#endif  // DRAVIK_ANALYSIS_GOALSEEKDCFFRM_H
