/*
 * Builds the dialog that edits one capitalisation type and moves its values between the widgets
 * and a table record. The constructor creates two tabs and wires the signals, LoadFields fills the
 * widgets from the record the table stands on, and SaveFields writes them back to the same
 * columns. The six rate editors are handled in loops, so their order ties together the name
 * arrays, the layout and the record. The list of link targets depends on the chosen type, so the
 * type has to be set before FillLinkTo runs.
 */
#include "CapTypeFrm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "FieldEdits.h"
#include "FieldIO.h"
#include "TextBoxes.h"

namespace {
// Index i means the same rate here, in kRateNames and in m_rates: 0 to 2 are the ordinary rates, 3
// to 5 the projected ones. These are table columns, while kRateNames holds widget object names.
// Reordering just one of them would load and save rates under the wrong column.
const char* const kRateFields[6] = {"CurrentRate",     "ReversionaryRate",     "ExcessRate",
                                    "ProjCurrentRate", "ProjReversionaryRate", "ProjExcessRate"};
const char* const kRateNames[6] = {"Current",     "Reversionary",     "Excess",
                                   "ProjCurrent", "ProjReversionary", "ProjExcess"};
}  // namespace

TCaptypeForm::TCaptypeForm(TKelvo* valuation, QWidget* owner) : TTreeForm(valuation, owner) {
  setObjectName(QStringLiteral("CaptypeForm"));
  setWindowTitle(QStringLiteral("Capitalisation Type"));
  m_pages = new QTabWidget(this);
  for (int i = 0; i < 6; ++i) {
    m_rates[i] = new TNumberEdit(QStringLiteral("0.000%"), QStringLiteral("0.000"));
    m_rates[i]->setObjectName(QLatin1String(kRateNames[i]));
  }

  auto* general = new QWidget;
  auto* form = new QFormLayout(general);
  m_name = AddNameRow(form, "Captype");
  auto* typeBox = new QGroupBox(QStringLiteral("Type"));
  typeBox->setObjectName(QStringLiteral("CapType"));
  auto* typeLayout = new QHBoxLayout(typeBox);
  m_type = new QButtonGroup(this);
  // The ids follow the caption order: Tenant 0, Tenure 1, Cost 2. They are stored in the Type
  // column and tested in FillLinkTo, so a new caption belongs at the end.
  int id = 0;
  for (const char* caption : {"Tenant", "Tenure", "Cost"}) {
    auto* b = new QRadioButton(QLatin1String(caption));
    m_type->addButton(b, id++);
    typeLayout->addWidget(b);
  }
  m_type->button(0)->setChecked(true);
  form->addRow(typeBox);
  form->addRow(QStringLiteral("Current:"), m_rates[0]);
  form->addRow(QStringLiteral("Reversionary:"), m_rates[1]);
  form->addRow(QStringLiteral("Excess:"), m_rates[2]);
  m_linkTo = new QComboBox;
  m_linkTo->setObjectName(QStringLiteral("LinkTo"));
  m_linkTo->setEditable(true);
  BindTextBox(m_linkTo->lineEdit(), "Captype", "LinkTo", QStringLiteral("Link To"));
  form->addRow(QStringLiteral("Link To:"), m_linkTo);
  auto* options = new QGroupBox(QStringLiteral("Options"));
  auto* optionsLayout = new QVBoxLayout(options);
  m_dualRate = new QCheckBox(QStringLiteral("Dual Rate on Core"));
  m_dualRate->setObjectName(QStringLiteral("DualRateOnCore"));
  m_dualRate->setChecked(true);
  m_vat = new QCheckBox(QStringLiteral("VAT (non-recoverable)"));
  m_vat->setObjectName(QStringLiteral("VAT"));
  optionsLayout->addWidget(m_dualRate);
  optionsLayout->addWidget(m_vat);
  form->addRow(options);
  m_msg = new QLabel;
  m_msg->setObjectName(QStringLiteral("Msg"));
  m_msg->setTextFormat(Qt::RichText);
  form->addRow(m_msg);
  m_pages->addTab(general, QStringLiteral("General"));

  auto* projected = new QWidget;
  auto* projForm = new QFormLayout(projected);
  projForm->addRow(QStringLiteral("Current:"), m_rates[3]);
  projForm->addRow(QStringLiteral("Reversionary:"), m_rates[4]);
  projForm->addRow(QStringLiteral("Excess:"), m_rates[5]);
  projForm->addRow(new QLabel(
      QStringLiteral("These capitalisation rates will only be used in projected valuation.")));
  m_pages->addTab(projected, QStringLiteral("Projected Valuation"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  layout->addWidget(MakeButtons());

  // idClicked fires on user clicks but not on setChecked, which is why LoadFields calls FillLinkTo
  // itself.
  connect(m_type, &QButtonGroup::idClicked, this, [this] { FillLinkTo(); });
  // Leaving a current rate with its reversionary rate at 0 copies it there.
  for (int i : {0, 3}) {
    // i + 1 is the reversionary rate on the same tab: 0 pairs with 1, and 3 with 4. A value other
    // than 0 is kept.
    connect(m_rates[i], &TNumberEdit::Left, this, [this, i] {
      if (m_rates[i + 1]->Value() == 0) m_rates[i + 1]->SetValue(m_rates[i]->Value());
    });
  }
  PDataSet* property = m_kelvo->PropertyTable();
  if (property->RecordCount() > 0) {
    property->First();
    if (fieldio::Int(property, "CapMethod") == 0)
      m_msg->setText(QStringLiteral("<B>Warning: Valuation currently set to single yield</B>"));
  }
  m_pages->setCurrentIndex(0);
  m_name->setFocus();
  resize(420, 440);
}

void TCaptypeForm::FillLinkTo() {
  // clear() and the first addItem both change the edit text, so it is saved here and put back at
  // the end, even if the new list doesn't contain it.
  const QString text = m_linkTo->currentText();
  m_linkTo->clear();
  const int type = m_type->checkedId();
  if (type == 1 || type == 2) {
    QStringList names;
    TKelvo::ListNames(type == 1 ? m_kelvo->LeaseTable() : m_kelvo->CostTable(), &names);
    m_linkTo->addItem(QStringLiteral("(none)"));
    m_linkTo->addItems(names);
  }
  m_linkTo->setEditText(text);
}

void TCaptypeForm::LoadFields(PDataSet* t) {
  using namespace fieldio;
  m_name->setText(Text(t, "Name"));
  // button() returns null for an id outside 0 to 2, in which case the previous choice stays
  // checked.
  if (QAbstractButton* b = m_type->button(Int(t, "Type"))) b->setChecked(true);
  m_dualRate->setChecked(Bool(t, "Flags"));
  m_vat->setChecked(Bool(t, "VAT"));
  for (int i = 0; i < 6; ++i) m_rates[i]->SetValue(Float(t, QLatin1String(kRateFields[i])));
  // Runs after the type is set, so the list matches it, and before the record's link text is set,
  // because FillLinkTo restores whatever text was there earlier.
  FillLinkTo();
  m_linkTo->setEditText(Text(t, "LinkTo"));
}

void TCaptypeForm::SaveFields(PDataSet* t) {
  using namespace fieldio;
  SetText(t, "Name", m_name->text());
  SetInt(t, "Type", m_type->checkedId());
  SetInt(t, "Flags", m_dualRate->isChecked() ? 1 : 0);
  SetBool(t, "VAT", m_vat->isChecked());
  for (int i = 0; i < 6; ++i) SetFloat(t, QLatin1String(kRateFields[i]), m_rates[i]->Value());
  // The link is saved as text, not as a list position, so typed names are accepted and the first
  // entry is passed on as "(none)".
  SetText(t, "LinkTo", m_linkTo->currentText());
}

void TCaptypeForm::SetName(const QString& name) { m_name->setText(name); }
