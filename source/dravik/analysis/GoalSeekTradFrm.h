// TGSTradForm: the traditional goal seek. Gross and net capital value, the
// initial and reversionary yields move together through the engine, and the
// equivalent yield that results is shown, when the user leaves a box having
// changed it (passing through a yield shown rounded moves nothing). Only the
// engine's current results change; the caller decides on OK whether the
// valuation takes the yield.

#ifndef DRAVIK_ANALYSIS_GOALSEEKTRADFRM_H
#define DRAVIK_ANALYSIS_GOALSEEKTRADFRM_H

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class TKelvo;
class TNumberEdit;

class TGSTradForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TGSTradForm)

 public:
  TGSTradForm(TKelvo* valuation, QWidget* owner);  // valuation not owned

  // Calculates the valuation and fills the fields; false (after the
  // calculation-problem message) when the engine raised an error.
  bool Start();

  // The equivalent yield last found (percent); 0 when none was found.
  double EquivalentYield() const { return m_equivalentYield; }
  bool UpdateValuation() const;

  TNumberEdit* GrossEdit() const { return m_gross; }
  TNumberEdit* NetEdit() const { return m_net; }
  TNumberEdit* InitialYieldEdit() const { return m_initialYield; }
  TNumberEdit* RevYieldEdit() const { return m_revYield; }
  QString EquivalentYieldText() const;

 private:
  void accept() override;
  void GrossExit();
  void NetExit();
  void InitialYieldExit();
  void RevYieldExit();
  // Gross value from a yield on `income`; the other yield follows.
  void YieldExit(TNumberEdit* changed, TNumberEdit* other, double income, double otherIncome);
  void UpdateYields();
  void ShowEquivalentYield();

  TKelvo* m_kelvo;
  double m_initialIncome = 0;      // initial net income, read by Start
  double m_reversionaryIncome = 0; // reversionary net income, read by Start
  double m_equivalentYield = 0;
  TNumberEdit* m_gross;
  TNumberEdit* m_net;
  TNumberEdit* m_initialYield;
  TNumberEdit* m_revYield;
  QLabel* m_eqYield;
  QCheckBox* m_update;
};

#endif  // DRAVIK_ANALYSIS_GOALSEEKTRADFRM_H
