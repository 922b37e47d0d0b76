/*
 * Builds the dialog that edits one cost and moves its values between the widgets and a table
 * record. LoadRecord positions the table, has LoadFields fill the widgets, and then calls
 * UpdateAmountFormats; SaveFields writes the same columns back. The cost type and the purchase
 * price checkbox together decide whether amounts appear as percentages and whether the future
 * value can be edited. That state is derived from the widgets, so it must be refreshed whenever
 * either of them changes.
 */
#include "CostFrm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "FieldEdits.h"
#include "FieldIO.h"
#include "TextBoxes.h"
#include "Prompter.h"

namespace {
// The row number is the button id and the value stored in the Type column; the first string is the
// object name, the second the caption. UpdateAmountFormats tests for 1 (Annual Percentage) and 5
// (Amortised Loan), so reordering the rows would break both that logic and saved records.
const char* const kTypes[6][2] = {{"btnAnnualAmount", "Annual Amount"},
                                  {"btnAnnualPercentage", "Annual Percentage"},
                                  {"btnCapitalExpenditure", "Capital Expenditure"},
                                  {"btnCapitalReceipt", "Capital Receipt"},
                                  {"btnLoan", "Loan"},
                                  {"btnAmortisedLoan", "Amortised Loan"}};
}  // namespace

TCostForm::TCostForm(TKelvo* valuation, QWidget* owner) : TTreeForm(valuation, owner) {
  setObjectName(QStringLiteral("CostForm"));
  setWindowTitle(QStringLiteral("Cost"));
  auto* form = new QFormLayout;
  m_name = AddNameRow(form, "Cost");
  m_link = new QComboBox;
  m_link->setObjectName(QStringLiteral("Link"));
  m_link->setEditable(true);
  BindTextBox(m_link->lineEdit(), "Cost", "Action", QStringLiteral("Link To Type"));
  // The names are read once, when the form is built. The box is editable, so a name missing from
  // the list can still be entered or loaded.
  QStringList captypes;
  TKelvo::ListNames(m_kelvo->CaptypeTable(), &captypes);
  m_link->addItem(QStringLiteral("(none)"));
  m_link->addItems(captypes);
  form->addRow(QStringLiteral("Link To Type:"), m_link);
  m_amount = new TNumberEdit(QStringLiteral(",0.000"), QStringLiteral(",0.000"));
  m_amount->setObjectName(QStringLiteral("Amount"));
  form->addRow(QStringLiteral("Amount:"), m_amount);
  m_rate = new TNumberEdit(QStringLiteral("0.000%"), QStringLiteral("0.000"));
  m_rate->setObjectName(QStringLiteral("Rate"));
  form->addRow(QStringLiteral("Discount/Interest Rate:"), m_rate);
  m_futureValue = new TNumberEdit(QStringLiteral(",0.000"), QStringLiteral(",0.000"));
  m_futureValue->setObjectName(QStringLiteral("FutureValue"));
  form->addRow(QStringLiteral("Future Value:"), m_futureValue);
  m_start = new TDateEdit;
  m_start->setObjectName(QStringLiteral("StartDate"));
  m_end = new TDateEdit;
  m_end->setObjectName(QStringLiteral("EndDate"));
  form->addRow(QStringLiteral("Start Date:"), m_start);
  form->addRow(QStringLiteral("End Date:"), m_end);

  auto* typeBox = new QGroupBox(QStringLiteral("Type"));
  auto* typeLayout = new QGridLayout(typeBox);
  m_type = new QButtonGroup(this);
  for (int i = 0; i < 6; ++i) {
    auto* b = new QRadioButton(QLatin1String(kTypes[i][1]));
    b->setObjectName(QLatin1String(kTypes[i][0]));
    m_type->addButton(b, i);
    // Fills two columns row by row: button 3 lands in row 1, column 1. The six buttons take rows 0
    // to 2, which leaves row 3 for the checkbox that spans both columns.
    typeLayout->addWidget(b, i / 2, i % 2);
  }
  m_type->button(0)->setChecked(true);
  m_loanPercentage = new QCheckBox(QStringLiteral("% of Purchase Price"));
  m_loanPercentage->setObjectName(QStringLiteral("LoanPercentage"));
  typeLayout->addWidget(m_loanPercentage, 3, 0, 1, 2);
  m_inflation = new QCheckBox(QStringLiteral("Inflation"));
  m_inflation->setObjectName(QStringLiteral("Inflation"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(typeBox);
  layout->addWidget(m_inflation);
  layout->addWidget(new QLabel(QStringLiteral("(DCF/Projected valuation only)")));
  layout->addWidget(MakeButtons());
  // Both signals react to user clicks only, not to setChecked, so code that changes these widgets
  // has to call UpdateAmountFormats afterwards.
  connect(m_type, &QButtonGroup::idClicked, this, [this] { UpdateAmountFormats(); });
  connect(m_loanPercentage, &QCheckBox::clicked, this, [this] { UpdateAmountFormats(); });
  // Applies the starting state: type 0 with the box unticked gives plain number formats and a
  // disabled future value.
  UpdateAmountFormats();
  m_name->setFocus();
  resize(420, 520);
}

// If the record can't be found, the user is told and the widgets keep their contents. Otherwise
// the formats are refreshed last, because they depend on the type and flags that LoadFields has
// just set.
void TCostForm::LoadRecord(PDataSet* table, void* handle) {
  if (!table->GotoRecord(handle)) {
    ShowMessage(QStringLiteral("Unable to find record"));
    return;
  }
  LoadFields(table);
  UpdateAmountFormats();
}

// Type 1 makes only the amount a percentage, while the checkbox does so for both the amount and
// the future value. For example, type 4 with the box ticked shows both as percentages but keeps
// the future value disabled, since only type 5 enables it. A disabled future value keeps its
// number and is still saved.
void TCostForm::UpdateAmountFormats() {
  const bool percentAmount = m_type->checkedId() == 1 || m_loanPercentage->isChecked();
  if (percentAmount)
    m_amount->SetFormats(QStringLiteral("0.000%"), QStringLiteral("0.000"));
  else
    m_amount->SetFormats(QStringLiteral(",0.000"), QStringLiteral(",0.000"));
  if (m_loanPercentage->isChecked())
    m_futureValue->SetFormats(QStringLiteral("0.000%"), QStringLiteral("0.000"));
  else
    m_futureValue->SetFormats(QStringLiteral(",0.000"), QStringLiteral(",0.000"));
  m_futureValue->setEnabled(m_type->checkedId() == 5);
}

void TCostForm::LoadFields(PDataSet* t) {
  using namespace fieldio;
  m_name->setText(Text(t, "Name"));
  m_link->setEditText(Text(t, "Action"));
  m_amount->SetValue(Float(t, "Amount"));
  m_rate->SetValue(Float(t, "DiscountRate"));
  m_futureValue->SetValue(Float(t, "FutureValue"));
  LoadDateBox(t, "StartDate", m_start);
  LoadDateBox(t, "EndDate", m_end);
  // An id outside 0 to 5 has no button, so the earlier choice remains checked.
  if (QAbstractButton* b = m_type->button(Int(t, "Type"))) b->setChecked(true);
  // Flags is a bit field: bit 1 is inflation, bit 2 the percentage of purchase price. A value of 2
  // ticks just the latter, and 3 ticks both.
  const int flags = Int(t, "Flags");
  m_inflation->setChecked(flags & 1);
  m_loanPercentage->setChecked(flags & 2);
}

void TCostForm::SaveFields(PDataSet* t) {
  using namespace fieldio;
  SetText(t, "Name", m_name->text());
  SetText(t, "Action", m_link->currentText());
  SetFloat(t, "Amount", m_amount->Value());
  SetFloat(t, "DiscountRate", m_rate->Value());
  SetFloat(t, "FutureValue", m_futureValue->Value());
  SaveDateBox(t, "StartDate", m_start);
  SaveDateBox(t, "EndDate", m_end);
  // checkedId() is -1 when no button is checked; max turns that into 0, Annual Amount, so a
  // negative type is not stored.
  SetInt(t, "Type", std::max(0, m_type->checkedId()));
  // Rebuilds the whole field from the two boxes, using the same bits that LoadFields reads: both
  // ticked gives 1 + 2 = 3. A further flag would have to be added in both methods, or saving would
  // drop it.
  SetInt(t, "Flags", (m_inflation->isChecked() ? 1 : 0) + (m_loanPercentage->isChecked() ? 2 : 0));
}

void TCostForm::SetName(const QString& name) { m_name->setText(name); }
