/*
 * Builds the options editor on seven tab pages and carries the valuation's options between
 * controls and record. The page makers register most controls in maps keyed by field name
 * (m_floats, m_indexes, m_bools, m_ints), and LoadFields and SaveFields loop over these; packed
 * flags, dates, texts and single radio buttons are handled one by one. Connections and
 * UpdateControls look controls up by field name, so the pages must be built first. The gross
 * purchase price is stored, while the net price is worked out from it and the five purchase cost
 * lines.
 */
#include "OptFrm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "FieldEdits.h"
#include "FieldIO.h"
#include "TextBoxes.h"
#include "KelvoDLL.h"
#include "PurchasePrice.h"

namespace {
// Money compares its format with this text to recognise a percentage, so percentage boxes should
// be made with this constant rather than another picture.
const QString kPercent = QStringLiteral("0.000%");
const QString kMoney = QStringLiteral(",0");

QCheckBox* Check(const char* name, const char* caption) {
  auto* b = new QCheckBox(QLatin1String(caption));
  b->setObjectName(QLatin1String(name));
  return b;
}

QRadioButton* Radio(const char* name, const char* caption) {
  auto* b = new QRadioButton(QLatin1String(caption));
  b->setObjectName(QLatin1String(name));
  return b;
}

// The range is a wide default. The DCF page lowers the maximum for years and months but leaves the
// interval at this one.
QSpinBox* Spin(const char* name) {
  auto* s = new QSpinBox;
  s->setObjectName(QLatin1String(name));
  s->setRange(0, 32767);
  return s;
}
}  // namespace

TOptionsForm::TOptionsForm(TKelvo* valuation, QWidget* owner) : TTreeForm(valuation, owner) {
  setObjectName(QStringLiteral("OptionsForm"));
  setWindowTitle(QStringLiteral("Options"));
  m_pages = new QTabWidget(this);
  m_pages->setUsesScrollButtons(false);
  // Each page maker fills the maps as it runs. The connections below look up GrowthMethod,
  // CapMethod and PurchasePrice in them and would get null pointers if they came before the pages.
  m_pages->addTab(MakeTraditionalPage(), QStringLiteral("Traditional Valuation"));
  m_pages->addTab(MakeProjectedPage(), QStringLiteral("Projected Valuation"));
  m_pages->addTab(MakeDCFPage(), QStringLiteral("DCF"));
  m_pages->addTab(MakeCostsPage(), QStringLiteral("DCF Costs"));
  m_pages->addTab(MakeGrowthPage(), QStringLiteral("Rental Growth"));
  m_pages->addTab(MakeInflationPage(), QStringLiteral("Inflation"));
  m_pages->addTab(MakePurchasersPage(), QStringLiteral("Purchasers Costs"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  layout->addWidget(MakeButtons());

  // idClicked and clicked report user clicks, not changes made in code. Loading a record therefore
  // triggers none of these updates, and LoadFields calls UpdateControls itself at its end.
  connect(m_indexes.value("GrowthMethod"), &QButtonGroup::idClicked, this,
          &TOptionsForm::UpdateControls);
  connect(m_indexes.value("CapMethod"), &QButtonGroup::idClicked, this,
          &TOptionsForm::UpdateControls);
  connect(m_project, &QCheckBox::clicked, this, &TOptionsForm::UpdateControls);
  for (QRadioButton* b : {m_saleValue, m_capRate, m_projectedValuation})
    connect(b, &QRadioButton::clicked, this, &TOptionsForm::UpdateControls);
  connect(m_floats.value("PurchasePrice"), &TNumberEdit::Left, this,
          &TOptionsForm::GrossPurchasePriceExit);
  // Only a net price the user changed moves the gross price, which is stored:
  // passing through the net price leaves the gross price exact.
  connect(m_netPrice, &TNumberEdit::Edited, this, &TOptionsForm::NetPurchasePriceExit);
  // Brings the enabled states into line with the default choices. It reads controls from several
  // pages, so it has to wait until every page exists.
  UpdateControls();
  resize(620, 520);
}

// Makes a number box and, when a field is given, registers it under that field so that loading and
// saving include it. A null field keeps the box out of both, as for the net price. Control and
// field names may differ: the box NetValueRounding holds the field NetRound. A percentage is
// edited without its sign, so 5.25 shows as 5.250% but edits as 5.250; other formats serve for
// both showing and editing.
TNumberEdit* TOptionsForm::Money(const char* control, const char* field, const QString& format) {
  auto* e = new TNumberEdit(format, format == kPercent ? QStringLiteral("0.000") : format);
  e->setObjectName(QLatin1String(control));
  if (field) m_floats.insert(QLatin1String(field), e);
  return e;
}

// The group's checked id is what the record holds for the field, so the order of the captions is
// part of the stored data and new choices belong at the end.
QButtonGroup* TOptionsForm::Radios(QGroupBox* box, const char* field, const QStringList& captions) {
  QButtonGroup* group = MakeRadioGroup(this, box, captions);
  m_indexes.insert(QLatin1String(field), group);
  return group;
}

QWidget* TOptionsForm::MakeTraditionalPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  auto* yp = new QGroupBox(QStringLiteral("YP Method"));
  yp->setObjectName(QStringLiteral("YPMethod"));
  // The doubled ampersand shows as a single one; Qt would take a lone one as the mark of a
  // shortcut key.
  Radios(yp, "YPMethod", {QStringLiteral("Term && Reversion"), QStringLiteral("Hardcore")});
  auto* cap = new QGroupBox(QStringLiteral("Capitalisation Method"));
  cap->setObjectName(QStringLiteral("CapMethod"));
  Radios(cap, "CapMethod", {QStringLiteral("Single Yield"), QStringLiteral("Multiple Yield")});
  // Sits inside the radio box, next to the choice that governs it; UpdateControls enables it while
  // id 0, Single Yield, is checked.
  cap->layout()->addWidget(Money("SingleYield", "SingleYield", kPercent));
  grid->addWidget(yp, 0, 0);
  grid->addWidget(cap, 0, 1);
  auto* basis = new QGroupBox(QStringLiteral("Income"));
  auto* basisLayout = new QVBoxLayout(basis);
  // These two buttons are stored as one yes/no field, TradIncomeBasis, where true means quarterly.
  // They are therefore not registered in m_indexes.
  m_annual = Radio("btnAnnual", "Annual in Arrears");
  m_quarterly = Radio("btnQuarterly", "Quarterly in Advance");
  m_annual->setChecked(true);
  basisLayout->addWidget(m_annual);
  basisLayout->addWidget(m_quarterly);
  grid->addWidget(basis, 1, 0);
  auto* form = new QFormLayout;
  m_bools.insert("UseNominal", Check("UseNominal", "Use Nominal"));
  form->addRow(m_bools.value("UseNominal"));
  form->addRow(QStringLiteral("Sinking Fund:"), Money("SinkingFund", "SinkingFund", kPercent));
  form->addRow(QStringLiteral("Tax Rate:"), Money("TaxRate", "TaxRate", kPercent));
  grid->addLayout(form, 1, 1);
  auto* over = new QGroupBox(QStringLiteral("Overrentage"));
  auto* overLayout = new QVBoxLayout(over);
  // The map key must be the field name, ExcessDualRate, since loading and saving use it to reach
  // the record. The control's own name, DualRateOnExcess, does not matter there.
  m_bools.insert("ExcessDualRate", Check("DualRateOnExcess", "Dual Rate on Excess"));
  overLayout->addWidget(m_bools.value("ExcessDualRate"));
  grid->addWidget(over, 2, 0);
  auto* rounding = new QGroupBox(QStringLiteral("Rounding"));
  auto* roundLayout = new QFormLayout(rounding);
  roundLayout->addRow(QStringLiteral("Net Value Rounding:"),
                      Money("NetValueRounding", "NetRound", kMoney));
  roundLayout->addRow(QStringLiteral("Net Say:"), Money("NetSay", "NetSay", kMoney));
  grid->addWidget(rounding, 2, 1);
  grid->setRowStretch(3, 1);
  return page;
}

QWidget* TOptionsForm::MakeProjectedPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  m_valuationDate = new TDateEdit;
  m_valuationDate->setObjectName(QStringLiteral("ValuationDate"));
  form->addRow(QStringLiteral("Valuation Date:"), m_valuationDate);
  // Shares the field ProjectValuationFlags with m_useProjectedRates, one bit each, so neither box
  // goes into m_bools.
  m_project = Check("Project", "Project To:");
  m_projectedDate = new TDateEdit;
  m_projectedDate->setObjectName(QStringLiteral("ProjectedDate"));
  form->addRow(m_project, m_projectedDate);
  m_useProjectedRates = Check("UseProjectedRates", "Use projected valuation rates");
  form->addRow(m_useProjectedRates);
  return page;
}

QWidget* TOptionsForm::MakeDCFPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  auto* layoutBox = new QFormLayout;
  m_ints.insert("DCFYears", Spin("Term"));
  m_ints.insert("DCFPeriod", Spin("Interval"));
  m_ints.insert("DCFMonths", Spin("Months"));
  // No longer than the engine lays out: 100 years and 11 months at most.
  m_ints.value("DCFYears")->setMaximum(int(kDCFYearsRange.high));
  m_ints.value("DCFMonths")->setMaximum(int(kDCFMonthsRange.high));
  // The term is years and months side by side; each box names its unit.
  m_ints.value("DCFYears")->setSuffix(QStringLiteral(" yrs"));
  m_ints.value("DCFMonths")->setSuffix(QStringLiteral(" mths"));
  m_ints.value("DCFPeriod")->setSuffix(QStringLiteral(" mths"));
  auto* term = new QHBoxLayout;
  term->addWidget(m_ints.value("DCFYears"));
  term->addWidget(m_ints.value("DCFMonths"));
  layoutBox->addRow(QStringLiteral("Term:"), term);
  layoutBox->addRow(QStringLiteral("Interval:"), m_ints.value("DCFPeriod"));
  m_quarterDays = new QComboBox;
  m_quarterDays->setObjectName(QStringLiteral("QuarterDays"));
  // The record holds the text itself and not the position in the list. The months are offered for
  // picking, and a stored text that is not among them still shows, because LoadFields sets the
  // edit text.
  m_quarterDays->setEditable(true);
  BindTextBox(m_quarterDays->lineEdit(), "Property", "DCFQmonths", QStringLiteral("Quarter Days"));
  m_quarterDays->addItem(QStringLiteral("(none)"));
  for (const char* m :
       {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"})
    m_quarterDays->addItem(QLatin1String(m));
  layoutBox->addRow(QStringLiteral("Quarter Days:"), m_quarterDays);
  layoutBox->addRow(QStringLiteral("Gross:"), Money("GrossPurchasePrice", "PurchasePrice", kMoney));
  // Has no field: it is never loaded or saved, and is refilled from the gross price whenever
  // UpdateControls runs or the gross price is left.
  m_netPrice = Money("NetPurchasePrice", nullptr, kMoney);
  // The DCF's yields and returns are figures over the price: an emptied
  // price (the gross, or the net it follows from) is refused, not read as 0.
  m_floats.value("PurchasePrice")->SetRequired(true);
  m_netPrice->SetRequired(true);
  layoutBox->addRow(QStringLiteral("Net:"), m_netPrice);
  layoutBox->addRow(QStringLiteral("Discount Rate:"),
                    Money("DiscountRate", "DiscountRate", kPercent));
  grid->addLayout(layoutBox, 0, 0);
  auto* exit = new QGroupBox(QStringLiteral("Exit Valuation"));
  auto* exitLayout = new QGridLayout(exit);
  m_saleValue = Radio("btnSaleValue", "Sale Value");
  m_capRate = Radio("btnCapRate", "Cap Rate");
  m_projectedValuation = Radio("btnProjectedValuation", "Projected Valuation");
  // Checked from the start so that the group has a choice even when the stored ExitMethod is none
  // of 0, 1 and 2.
  m_capRate->setChecked(true);
  exitLayout->addWidget(m_saleValue, 0, 0);
  exitLayout->addWidget(Money("SaleValue", "SalePrice", kMoney), 0, 1);
  exitLayout->addWidget(m_capRate, 1, 0);
  exitLayout->addWidget(Money("CapRate", "ExitCapRate", kPercent), 1, 1);
  exitLayout->addWidget(m_projectedValuation, 2, 0);
  auto* exitValue = new QWidget;
  auto* exitValueLayout = new QVBoxLayout(exitValue);
  auto* exitGroup = new QButtonGroup(exitValue);  // apart from the exit method
  m_useGross = Radio("btnUseGross", "Use Traditional Gross Value");
  m_useNet = Radio("btnUseNet", "Use Traditional Net Value");
  exitGroup->addButton(m_useGross);
  exitGroup->addButton(m_useNet);
  m_useGross->setChecked(true);
  m_useProjectedExitRates = Check("UseProjectedExitRates", "Use Projected Rates");
  exitValueLayout->addWidget(m_useGross);
  exitValueLayout->addWidget(m_useNet);
  exitValueLayout->addWidget(m_useProjectedExitRates);
  exitLayout->addWidget(exitValue, 3, 0, 1, 2);
  // Gives the three exit methods a group of their own, so that picking one of them leaves the
  // gross or net choice below untouched.
  auto* exitMethod = new QButtonGroup(exit);
  for (QRadioButton* b : {m_saleValue, m_capRate, m_projectedValuation}) exitMethod->addButton(b);
  auto* sale = new QFormLayout;
  sale->addRow(QStringLiteral("Sale Costs:"), Money("SaleCosts", "SaleCosts", kPercent));
  exitLayout->addLayout(sale, 4, 0, 1, 2);
  grid->addWidget(exit, 0, 1);
  m_calcRollingIRR = Check("CalcRollingIRR", "Calc Rolling IRR");
  grid->addWidget(m_calcRollingIRR, 1, 0);
  grid->setRowStretch(2, 1);
  return page;
}

QWidget* TOptionsForm::MakeCostsPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  form->addRow(QStringLiteral("Review Cost:"), Money("ReviewCost", "ReviewCost", kPercent));
  form->addRow(QStringLiteral("Reletting Cost:"),
               Money("RelettingCost", "RelettingCost", kPercent));
  form->addRow(QStringLiteral("Tax:"), Money("Tax", "TaxCost", kPercent));
  return page;
}

QWidget* TOptionsForm::MakeGrowthPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  auto* method = new QGroupBox(QStringLiteral("Method"));
  method->setObjectName(QStringLiteral("GrowthMethod"));
  // UpdateControls depends on this order: id 0 enables the single rate, id 1 the six yearly rates,
  // and id 2 neither.
  Radios(method, "GrowthMethod",
         {QStringLiteral("Single Rate"), QStringLiteral("Multiple"), QStringLiteral("Tenant")});
  grid->addWidget(method, 0, 0);
  auto* rates = new QFormLayout;
  rates->addRow(QStringLiteral("Single Rate:"),
                Money("SingleGrowthRate", "SingleGrowthRate", kPercent));
  // Makes GrowthYear1 to GrowthYear6; the sixth box stands for year 6 and every later one.
  // UpdateControls builds the same names to find them, so the pattern must change in both places.
  for (int y = 1; y <= 6; ++y) {
    const QByteArray control = "GrowthRate" + QByteArray::number(y);
    const QByteArray field = "GrowthYear" + QByteArray::number(y);
    rates->addRow(y < 6 ? QStringLiteral("Year %1").arg(y) : QStringLiteral("Year 6+"),
                  Money(control.constData(), field.constData(), kPercent));
  }
  grid->addLayout(rates, 0, 1);
  grid->setRowStretch(1, 1);
  return page;
}

QWidget* TOptionsForm::MakeInflationPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  // The same six-box pattern as the growth rates, but no method governs these, so they stay
  // enabled.
  for (int y = 1; y <= 6; ++y) {
    const QByteArray control = "InflationRate" + QByteArray::number(y);
    const QByteArray field = "InflationYear" + QByteArray::number(y);
    form->addRow(y < 6 ? QStringLiteral("Year %1").arg(y) : QStringLiteral("Year 6+"),
                 Money(control.constData(), field.constData(), kPercent));
  }
  return page;
}

QWidget* TOptionsForm::MakePurchasersPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->addWidget(new QLabel(QStringLiteral("Description")), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Type")), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Amount")), 0, 2);
  // Row 0 holds the headings, so line i goes into row i + 1. The five lines fill rows 1 to 5, and
  // the method box below takes row 6. The digit in n ties together the controls and the PurchDesc,
  // PurchType and PurchAmount fields of a line.
  for (int i = 0; i < 5; ++i) {
    const QByteArray n = QByteArray::number(i + 1);
    m_descriptions[i] = NewTextBox(("Description" + n).constData(), "Property", ("PurchDesc" + n).constData(),
                                   QStringLiteral("Description ") + QString::fromLatin1(n));
    m_types[i] = new QComboBox;
    m_types[i]->setObjectName(QString::fromLatin1("Type" + n));
    m_types[i]->addItems({QStringLiteral("Amount"), QStringLiteral("Percentage")});
    // A new combo box with items would select the first; -1 shows that no type has been picked.
    // Once picked, the index is the stored type: 0 for Amount, 1 for Percentage.
    m_types[i]->setCurrentIndex(-1);
    grid->addWidget(m_descriptions[i], i + 1, 0);
    grid->addWidget(m_types[i], i + 1, 1);
    // Amounts register in m_floats under PurchAmount1 to PurchAmount5, where Lines finds them
    // again. The types and descriptions are kept in arrays instead.
    grid->addWidget(
        Money(("Amount" + n).constData(), ("PurchAmount" + n).constData(), QStringLiteral("0.000")),
        i + 1, 2);
  }
  auto* method = new QGroupBox(QStringLiteral("Method"));
  method->setObjectName(QStringLiteral("PurchCostMethod"));
  Radios(method, "PurchCostMethod",
         {QStringLiteral("Pre Capital Expenditure"), QStringLiteral("Post Capital Expenditure")});
  grid->addWidget(method, 6, 0, 1, 3);
  grid->setRowStretch(7, 1);
  return page;
}

// ---------------------------------------------------------------------------

void TOptionsForm::LoadFields(PDataSet* t) {
  using namespace fieldio;
  // The map keys are field names, so a control registered by a page maker is loaded without a line
  // of its own here.
  for (auto it = m_floats.cbegin(); it != m_floats.cend(); ++it)
    it.value()->SetValue(Float(t, it.key()));
  // A stored id with no button leaves the group's current choice as it is.
  for (auto it = m_indexes.cbegin(); it != m_indexes.cend(); ++it)
    if (QAbstractButton* b = it.value()->button(Int(t, it.key()))) b->setChecked(true);
  for (auto it = m_bools.cbegin(); it != m_bools.cend(); ++it)
    it.value()->setChecked(Bool(t, it.key()));
  for (auto it = m_ints.cbegin(); it != m_ints.cend(); ++it) it.value()->setValue(Int(t, it.key()));
  (Bool(t, "TradIncomeBasis") ? m_quarterly : m_annual)->setChecked(true);
  LoadDateBox(t, "ValuationDate", m_valuationDate);
  LoadDateBox(t, "ProjectedDate", m_projectedDate);
  // Two yes/no options packed into one integer: bit 1 is projecting, bit 4 is the projected rates.
  // A stored 5 ticks both boxes, and a stored 4 ticks the rates alone.
  const int projectFlags = Int(t, "ProjectValuationFlags");
  m_project->setChecked(projectFlags & 1);
  m_useProjectedRates->setChecked(projectFlags & 4);
  switch (Int(t, "ExitMethod")) {
    case 0:
      m_saleValue->setChecked(true);
      break;
    case 1:
      m_capRate->setChecked(true);
      break;
    case 2:
      m_projectedValuation->setChecked(true);
      break;
    default:
      break;  // the form's default, Cap Rate
  }
  // Any value other than 0 or 1 leaves the current choice, like an unknown exit method above.
  const int exitValue = Int(t, "ProjectedExitValue");
  if (exitValue == 0) m_useGross->setChecked(true);
  if (exitValue == 1) m_useNet->setChecked(true);
  // The bits differ from those of ProjectValuationFlags: here 1 is the projected exit rates and 2
  // the rolling IRR, so a stored 3 ticks both.
  const int dcfFlags = Int(t, "DCFFlags");
  m_useProjectedExitRates->setChecked(dcfFlags & 1);
  m_calcRollingIRR->setChecked(dcfFlags & 2);
  m_quarterDays->setEditText(Text(t, "DCFQmonths"));
  for (int i = 0; i < 5; ++i) {
    const QString n = QString::number(i + 1);
    m_descriptions[i]->setText(Text(t, "PurchDesc" + n));
    const int type = Int(t, "PurchType" + n);
    // Types other than Amount and Percentage show as an empty box rather than as a wrong choice.
    m_types[i]->setCurrentIndex(type == 0 || type == 1 ? type : -1);
  }
  // Must come last: it works out the net price from the gross price, the cost amounts and the cost
  // types, and the types are set only in the loop just above.
  UpdateControls();
}

void TOptionsForm::SaveFields(PDataSet* t) {
  using namespace fieldio;
  for (auto it = m_floats.cbegin(); it != m_floats.cend(); ++it)
    SetFloat(t, it.key(), it.value()->Value());
  for (auto it = m_indexes.cbegin(); it != m_indexes.cend(); ++it)
    SetInt(t, it.key(), it.value()->checkedId());
  for (auto it = m_bools.cbegin(); it != m_bools.cend(); ++it)
    SetBool(t, it.key(), it.value()->isChecked());
  for (auto it = m_ints.cbegin(); it != m_ints.cend(); ++it)
    SetInt(t, it.key(), it.value()->value());
  SetBool(t, "TradIncomeBasis", m_quarterly->isChecked());
  SaveDateBox(t, "ValuationDate", m_valuationDate);
  SaveDateBox(t, "ProjectedDate", m_projectedDate);
  // Rebuilt from the two boxes alone: both ticked give 1 + 4 = 5, and neither gives 0. The weights
  // have to match the bits tested in LoadFields.
  SetInt(t, "ProjectValuationFlags",
         (m_project->isChecked() ? 1 : 0) + (m_useProjectedRates->isChecked() ? 4 : 0));
  SetInt(t, "DCFFlags",
         (m_useProjectedExitRates->isChecked() ? 1 : 0) + (m_calcRollingIRR->isChecked() ? 2 : 0));
  // Falls through to 2 when neither of the first two is checked, so the numbers match the cases of
  // the switch in LoadFields.
  SetInt(t, "ExitMethod", m_saleValue->isChecked() ? 0 : m_capRate->isChecked() ? 1 : 2);
  SetInt(t, "ProjectedExitValue", m_useGross->isChecked() ? 0 : 1);
  SetText(t, "DCFQmonths", m_quarterDays->currentText());
  for (int i = 0; i < 5; ++i) {
    const QString n = QString::number(i + 1);
    SetText(t, "PurchDesc" + n, m_descriptions[i]->text());
    // A line without a type stores -1, which LoadFields shows as an empty box again.
    SetInt(t, "PurchType" + n, m_types[i]->currentIndex());
  }
}

// Enables the boxes that the current choices use, then refreshes the net price. Disabling leaves
// the values alone, and SaveFields writes them all the same, so an unused rate survives until its
// method is picked again.
void TOptionsForm::UpdateControls() {
  const int growth = m_indexes.value("GrowthMethod")->checkedId();
  m_floats.value("SingleGrowthRate")->setEnabled(growth == 0);
  for (int y = 1; y <= 6; ++y)
    m_floats.value(QStringLiteral("GrowthYear%1").arg(y))->setEnabled(growth == 1);
  m_floats.value("SingleYield")->setEnabled(m_indexes.value("CapMethod")->checkedId() == 0);
  m_projectedDate->setEnabled(m_project->isChecked());
  m_useProjectedRates->setEnabled(m_project->isChecked());
  m_floats.value("SalePrice")->setEnabled(m_saleValue->isChecked());
  m_floats.value("ExitCapRate")->setEnabled(m_capRate->isChecked());
  // The casts give the list one element type; without them the compiler cannot deduce it from
  // radio buttons and a check box.
  for (QWidget* w : {static_cast<QWidget*>(m_useGross), static_cast<QWidget*>(m_useNet),
                     static_cast<QWidget*>(m_useProjectedExitRates)})
    w->setEnabled(m_projectedValuation->isChecked());
  // Runs on each change of a governed option as well as after loading. It writes the net price and
  // never the gross one, so the stored figure is not disturbed.
  GrossPurchasePriceExit();
}

namespace {
// Collects the five cost lines in screen order as type and amount, read from the controls and not
// from the record, so unsaved edits count. A line with no type goes in with type -1. The amounts
// must be registered under PurchAmount1 to PurchAmount5, since a missing key would give a null
// pointer that is used at once.
std::vector<kelvo::PurchaseCostLine> Lines(QComboBox* const types[5],
                                           const QMap<QString, TNumberEdit*>& floats) {
  std::vector<kelvo::PurchaseCostLine> lines;
  for (int i = 0; i < 5; ++i)
    lines.push_back({types[i]->currentIndex(),
                     floats.value(QStringLiteral("PurchAmount%1").arg(i + 1))->Value()});
  return lines;
}
}  // namespace

// Works from gross to net and overwrites whatever the net box holds. Its counterpart,
// NetPurchasePriceExit, goes the other way with the same cost lines.
void TOptionsForm::GrossPurchasePriceExit() {
  m_netPrice->SetValue(kelvo::NetFromGrossPrice(m_floats.value("PurchasePrice")->Value(), Lines(m_types, m_floats)));
}

void TOptionsForm::NetPurchasePriceExit() {
  // An empty net box that the user has not changed gives no figure to work back from, so the
  // stored gross price is kept.
  if (!m_netPrice->isModified() && m_netPrice->text().isEmpty()) return;
  m_floats.value("PurchasePrice")
      ->SetValue(kelvo::GrossFromNetPrice(m_netPrice->Value(), Lines(m_types, m_floats)));
}
