/*
 * Keeps gross value, net value and two yields in step on one page. Start runs the valuation and
 * remembers its two net incomes, which the later yield sums divide by the gross value, so it must
 * come before any exit method. Each exit method first gives the engine the new gross or net value,
 * then refreshes the other boxes from it, and ends by solving the equivalent yield for that value.
 */
#include "GoalSeekTradFrm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "CalcProblem.h"
#include "FieldEdits.h"
#include "Help.h"
#include "Kelvo.h"
#include "NumberFormat.h"

namespace {

// Each box is a target the others are worked out from: emptied it is
// refused, not read as 0.
TNumberEdit* MoneyEdit(QWidget* parent, const char* name) {
  auto* e = new TNumberEdit(QStringLiteral(",0"), QStringLiteral(",0"), parent);
  e->setObjectName(QLatin1String(name));
  e->SetRequired(true);
  return e;
}
TNumberEdit* PercentEdit(QWidget* parent, const char* name) {
  auto* e = new TNumberEdit(QStringLiteral("0.000%"), QStringLiteral("0.000"), parent);
  e->setObjectName(QLatin1String(name));
  e->SetRequired(true);
  return e;
}

}  // namespace

TGSTradForm::TGSTradForm(TKelvo* valuation, QWidget* owner) : QDialog(owner), m_kelvo(valuation) {
  setObjectName(QStringLiteral("GSTradForm"));
  setWindowTitle(QStringLiteral("Goal Seek - Traditional Valuation"));
  auto* tabs = new QTabWidget(this);
  auto* page = new QWidget;
  tabs->addTab(page, QStringLiteral("General"));
  auto* form = new QFormLayout(page);
  m_gross = MoneyEdit(page, "Gross");
  m_net = MoneyEdit(page, "Net");
  m_initialYield = PercentEdit(page, "InitialYield");
  m_revYield = PercentEdit(page, "RevYield");
  form->addRow(QStringLiteral("Gross:"), m_gross);
  form->addRow(QStringLiteral("Net:"), m_net);
  form->addRow(QStringLiteral("Initial Yield:"), m_initialYield);
  form->addRow(QStringLiteral("Reversionary Yield:"), m_revYield);
  m_eqYield = new QLabel(QStringLiteral("Equivalent Yield 0.000%"), page);
  m_eqYield->setObjectName(QStringLiteral("EqYield"));
  form->addRow(m_eqYield);
  m_update = new QCheckBox(QStringLiteral("Update Valuation"), page);
  m_update->setObjectName(QStringLiteral("Update"));
  auto* calculate = new QPushButton(QStringLiteral("Calculate"), page);
  calculate->setObjectName(QStringLiteral("btnCalculate"));
  calculate->setAutoDefault(false);  // pressing it takes the focus, which runs the exit of the field left
  form->addRow(m_update, calculate);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  help::AddHelpButton(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TGSTradForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
  // Wide enough for the whole caption beside the title bar's buttons.
  setMinimumWidth(TitleWidth(*this));

  // Each handler refreshes the three boxes the user did not change and then the equivalent yield
  // label.
  connect(m_gross, &TNumberEdit::Edited, this, &TGSTradForm::GrossExit);
  connect(m_net, &TNumberEdit::Edited, this, &TGSTradForm::NetExit);
  connect(m_initialYield, &TNumberEdit::Edited, this, &TGSTradForm::InitialYieldExit);
  connect(m_revYield, &TNumberEdit::Edited, this, &TGSTradForm::RevYieldExit);
  m_gross->setFocus();
}

// OK pressed with Enter leaves the focus where it is, so the box being edited is finished here; a
// false result keeps the dialog open.
void TGSTradForm::accept() {
  if (!LeaveFocusedNumberEdit(this)) return;
  QDialog::accept();
}

bool TGSTradForm::UpdateValuation() const { return m_update->isChecked(); }
QString TGSTradForm::EquivalentYieldText() const { return m_eqYield->text(); }

bool TGSTradForm::Start() {
  return GuardCalculation([&] {
    m_kelvo->Calculate();
    m_kelvo->RequireShownFigures(false);  // never shown as noise digits
    m_gross->SetValue(m_kelvo->Gross());
    m_net->SetValue(m_kelvo->Net());
    // Both incomes are kept because a goal seek moves the capital value and not the income. They
    // must be set before UpdateYields, which divides them by the gross value.
    m_initialIncome = m_kelvo->TotalInitNetIncome();
    m_reversionaryIncome = m_kelvo->TotalRevNetIncome();
    UpdateYields();
    ShowEquivalentYield();
  });
}

// Works from the engine's gross value, so SetGross or SetNet has to come first. Incomes of 50,000
// and 60,000 on a gross value of 800,000 give 6.25% and 7.5%. A gross value of zero shows both
// yields as 0 and avoids the division.
void TGSTradForm::UpdateYields() {
  const double g = m_kelvo->Gross();
  m_initialYield->SetValue(g != 0 ? RoundPercent(m_initialIncome / g * 100) : 0);
  m_revYield->SetValue(g != 0 ? RoundPercent(m_reversionaryIncome / g * 100) : 0);
}

void TGSTradForm::GrossExit() {
  GuardCalculation([&] {
    m_kelvo->SetGross(m_gross->Value());
    m_net->SetValue(m_kelvo->Net());
    UpdateYields();
    ShowEquivalentYield();
  });
}

// Mirrors GrossExit: the engine derives the gross value from the net one, and the yields then
// follow from that gross value.
void TGSTradForm::NetExit() {
  GuardCalculation([&] {
    m_kelvo->SetNet(m_net->Value());
    m_gross->SetValue(m_kelvo->Gross());
    UpdateYields();
    ShowEquivalentYield();
  });
}

// Turns the yield sum round: 6.25% on an income of 50,000 gives a gross value of 800,000, and the
// other income of 60,000 then yields 7.5%. A yield of 0 gives a gross value of 0 and sets the
// other yield to 0. UpdateYields is not used, as it would also rewrite the box the user has just
// filled.
void TGSTradForm::YieldExit(TNumberEdit* changed, TNumberEdit* other, double income, double otherIncome) {
  const double y = changed->Value();
  const double g = y != 0 ? income / (y / 100) : 0;
  GuardCalculation([&] {
    m_kelvo->SetGross(g);
    m_gross->SetValue(g);
    other->SetValue(g != 0 ? RoundPercent(otherIncome / g * 100) : 0);
    m_net->SetValue(m_kelvo->Net());
    ShowEquivalentYield();
  });
}

// Each yield must be passed with its own income; the first income sets the gross value and the
// second the other yield.
void TGSTradForm::InitialYieldExit() { YieldExit(m_initialYield, m_revYield, m_initialIncome, m_reversionaryIncome); }
void TGSTradForm::RevYieldExit() { YieldExit(m_revYield, m_initialYield, m_reversionaryIncome, m_initialIncome); }

void TGSTradForm::ShowEquivalentYield() {
  // Cleared before solving, so a failed search does not leave the yield of an earlier value for
  // EquivalentYield to return.
  m_equivalentYield = 0;
  double v = 0;
  const bool found = m_kelvo->SolveEquivalentYield(&v);
  PDataSet* property = m_kelvo->PropertyTable();
  if (property->RecordCount() > 0) property->First();
  // In this method the flag alters just the wording of the label. With no Property record the
  // field is not read and the plain wording is used.
  const bool trueYield = property->RecordCount() > 0 && property->FieldByName("TradIncomeBasis")->AsBoolean();
  if (found) {
    // Kept as solved, while the label shows three decimals.
    m_equivalentYield = v;
    m_eqYield->setText((trueYield ? QStringLiteral("True Equivalent Yield ") : QStringLiteral("Equivalent Yield ")) +
                       kelvo::FormatNumber(v, QStringLiteral("0.000%")));
  } else {
    m_eqYield->setText(trueYield ? QStringLiteral("Cannot calculate true equivalent yield")
                                 : QStringLiteral("Cannot calculate equivalent yield"));
  }
}
