/*
 * Builds the head lease editor on two tab pages and carries one record between its controls and
 * the dataset. The constructor makes the controls and wires the head rent type to
 * UpdateHeadRentControls, which switches between the equity rate and the grid of rent steps.
 * LoadFields and SaveFields mirror each other field by field, so a control added to one needs its
 * counterpart in the other. They share m_shownHeadDates: the load records which integer each step
 * date was shown from, and the save looks there before treating a date as typed text.
 */
#include "LeaseFrm.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "DateText.h"
#include "FieldEdits.h"
#include "FieldIO.h"
#include "GridModel.h"
#include "RentStepText.h"
#include "TextBoxes.h"

namespace {
// Paired by index with m_dates in both loading and saving. The third control is named ReviewDate,
// but its field is NextReview.
const char* const kDateFields[3] = {"StartDate", "ExpiryDate", "NextReview"};
constexpr int kDateTextChars = 10;  // "dd/mm/yyyy"
// Runs in step with kMoneyNames and m_money: index i must mean the same figure in all three, or an
// amount would be stored under another field.
const char* const kMoneyFields[4] = {"MinThreshold", "BasicHeadRent", "Allowance",
                                     "AdditionalCapSum"};
// Object name first, then caption. The object name can differ from the field, as MinimumThreshold
// does from MinThreshold.
const char* const kMoneyNames[4][2] = {{"MinimumThreshold", "Minimum Threshold:"},
                                       {"BasicHeadRent", "Basic Head Rent:"},
                                       {"Allowance", "Allowance:"},
                                       {"AdditionalCapSum", "Additional Cap Sum:"}};

}  // namespace

TLeaseForm::TLeaseForm(TKelvo* valuation, QWidget* owner) : TTreeForm(valuation, owner) {
  setObjectName(QStringLiteral("LeaseForm"));
  setWindowTitle(QStringLiteral("Head Lease"));
  m_pages = new QTabWidget(this);

  auto* general = new QWidget;
  auto* form = new QFormLayout(general);
  m_name = AddNameRow(form, "Lease");
  m_leasehold = new QCheckBox(QStringLiteral("Leasehold"));
  m_leasehold->setObjectName(QStringLiteral("Leasehold"));
  form->addRow(m_leasehold);
  m_freeholder = NewTextBox("Freeholder", "Lease", "Freeholder", QStringLiteral("Freeholder"));
  form->addRow(QStringLiteral("Freeholder:"), m_freeholder);
  const char* const dateCaptions[3] = {"Start Date:", "Expiry Date:", "Review Date:"};
  const char* const dateNames[3] = {"StartDate", "ExpiryDate", "ReviewDate"};
  for (int i = 0; i < 3; ++i) {
    m_dates[i] = new TDateEdit;
    m_dates[i]->setObjectName(QLatin1String(dateNames[i]));
    form->addRow(QLatin1String(dateCaptions[i]), m_dates[i]);
  }
  m_frequency = new QSpinBox;
  m_frequency->setObjectName(QStringLiteral("Frequency"));
  // A spin box clamps what it is given, so a stored frequency outside this range shows as the
  // nearer limit.
  m_frequency->setRange(int(kLeaseReviewFrequencyRange.low), int(kLeaseReviewFrequencyRange.high));
  form->addRow(QStringLiteral("Frequency:"), m_frequency);
  auto* typeBox = new QGroupBox(QStringLiteral("Head Rent Type"));
  typeBox->setObjectName(QStringLiteral("HeadRentType"));
  // The checked id is stored as HeadRentType, and UpdateHeadRentControls reads id 0 as Annual
  // Equity. The captions therefore have to keep their order.
  m_headRentType = MakeRadioGroup(
      this, typeBox,
      {QStringLiteral("Annual Equity"), QStringLiteral("Variable Stepped"),
       QStringLiteral("Rent Received (Income Linked)"),
       QStringLiteral("Rent Receivable (ERV Linked)"), QStringLiteral("Fixed Stepped")});
  m_annualEquity = new TNumberEdit(QStringLiteral("0.000%"), QStringLiteral("0.000"));
  m_annualEquity->setObjectName(QStringLiteral("AnnualEquity"));
  // Relies on MakeRadioGroup having given the box its layout, so this must come after that call.
  typeBox->layout()->addWidget(m_annualEquity);
  form->addRow(typeBox);
  // The steps' dates are date fields, edited as the engine's date text
  // "dd/mm/yyyy" (or "mm/yyyy" for a month); their amounts are texts. A
  // typed date the engine would store as another date or as none is
  // refused, as the tenant editor refuses a rent step's.
  TGridModel::ColumnSpec date{QStringLiteral("Date"), false, {}, kDateTextChars};
  // The grid does not ask this for a cell confirmed with the text it already held, so the user can
  // pass through a loaded date that would fail the check.
  date.check = [](int, const QString& typed) {
    return kelvo::IsDateFieldText(typed) ? QString() : QStringLiteral("Invalid date.");
  };
  // A column has one length limit for all its rows, so the limit of HeadRent1 stands for the
  // amounts of all eleven steps.
  m_profile = new TGridModel({date, TextColumn(QStringLiteral("Amount"), "Lease", "HeadRent1")},
                             kSteps, false, this);
  m_profileView = new TGridView;
  m_profileView->setObjectName(QStringLiteral("Profile"));
  m_profileView->setModel(m_profile);
  m_profileView->horizontalHeader()->setStretchLastSection(true);
  m_profileView->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* insertRow = new QAction(QStringLiteral("Insert Row"), m_profileView);
  insertRow->setObjectName(QStringLiteral("InsertRow"));
  auto* deleteRow = new QAction(QStringLiteral("Delete Row"), m_profileView);
  deleteRow->setObjectName(QStringLiteral("DeleteRow"));
  // Rows move as whole date and amount pairs. A moved date still finds its stored integer on
  // saving because m_shownHeadDates is keyed by text, not by row.
  connect(insertRow, &QAction::triggered, this,
          [this] { m_profile->InsertRow(m_profileView->currentIndex().row()); });
  connect(deleteRow, &QAction::triggered, this,
          [this] { m_profile->DeleteRow(m_profileView->currentIndex().row()); });
  m_profileView->addActions({insertRow, deleteRow});
  form->addRow(m_profileView);
  m_pages->addTab(general, QStringLiteral("General"));

  auto* advanced = new QWidget;
  auto* advForm = new QFormLayout(advanced);
  for (int i = 0; i < 4; ++i) {
    m_money[i] = new TNumberEdit(QStringLiteral(",0"), QStringLiteral(",0"));
    m_money[i]->setObjectName(QLatin1String(kMoneyNames[i][0]));
    advForm->addRow(QLatin1String(kMoneyNames[i][1]), m_money[i]);
  }
  auto* minBox = new QGroupBox(QStringLiteral("Minimum Type"));
  minBox->setObjectName(QStringLiteral("MinimumType"));
  m_minimumType = MakeRadioGroup(
      this, minBox, {QStringLiteral("Guaranteed Minimum"), QStringLiteral("Basic Minimum")});
  advForm->addRow(minBox);
  auto* options = new QGroupBox(QStringLiteral("Options"));
  auto* optLayout = new QVBoxLayout(options);
  m_default = new QCheckBox(QStringLiteral("Default"));
  m_default->setObjectName(QStringLiteral("Default"));
  optLayout->addWidget(m_default);
  advForm->addRow(options);
  m_pages->addTab(advanced, QStringLiteral("Advanced"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  layout->addWidget(MakeButtons());
  // idToggled fires for changes made in code as well as for clicks. LoadFields relies on this:
  // checking the stored type's button updates the controls without a call of its own.
  connect(m_headRentType, &QButtonGroup::idToggled, this, [this] { UpdateHeadRentControls(); });
  // Connecting runs nothing by itself, so the starting state has to be set once here.
  UpdateHeadRentControls();
  m_pages->setCurrentIndex(0);
  m_name->setFocus();
  resize(460, 720);
}

// Any id other than 0 enables the grid, including the -1 of a group with nothing checked. The
// disabled side keeps its contents, and SaveFields still writes them, so switching the type back
// and forth loses nothing.
void TLeaseForm::UpdateHeadRentControls() {
  const bool equity = m_headRentType->checkedId() == 0;
  m_annualEquity->setEnabled(equity);
  m_profileView->setEnabled(!equity);
}

void TLeaseForm::LoadFields(PDataSet* t) {
  using namespace fieldio;
  m_name->setText(Text(t, "Name"));
  m_leasehold->setChecked(Bool(t, "Tenure"));
  m_freeholder->setText(Text(t, "Freeholder"));
  for (int i = 0; i < 3; ++i) LoadDateBox(t, QLatin1String(kDateFields[i]), m_dates[i]);
  m_annualEquity->SetValue(Float(t, "FixedRate"));
  m_frequency->setValue(Int(t, "Frequency"));
  // A stored type without a button gives null here and leaves the current choice standing.
  if (QAbstractButton* b = m_headRentType->button(Int(t, "HeadRentType"))) b->setChecked(true);
  // Texts from an earlier load must go, or a date typed now could match one of them and be saved
  // as that record's integer.
  m_shownHeadDates.clear();
  for (int r = 0; r < kSteps; ++r) {
    // Fields count from 1 and grid rows from 0: row 0 is HeadDate1 and row 10 is HeadDate11.
    PField* date = Field(t, QStringLiteral("HeadDate%1").arg(r + 1));
    const int stored = date->AsInteger();
    const QString shown = kelvo::StoredDateText(stored);
    m_profile->SetText(r, 0, shown);
    // The key is trimmed because SaveFields trims the cell before looking it up; the two must
    // agree or the lookup would miss.
    m_shownHeadDates.insert(shown.trimmed(), stored);
    m_profile->SetText(r, 1, Text(t, QStringLiteral("HeadRent%1").arg(r + 1)));
  }
  for (int i = 0; i < 4; ++i) m_money[i]->SetValue(Float(t, QLatin1String(kMoneyFields[i])));
  if (QAbstractButton* b = m_minimumType->button(Int(t, "MinimumType"))) b->setChecked(true);
  m_default->setChecked(Bool(t, "Options"));
}

void TLeaseForm::SaveFields(PDataSet* t) {
  using namespace fieldio;
  SetText(t, "Name", m_name->text());
  SetBool(t, "Tenure", m_leasehold->isChecked());
  SetText(t, "Freeholder", m_freeholder->text());
  for (int i = 0; i < 3; ++i) SaveDateBox(t, QLatin1String(kDateFields[i]), m_dates[i]);
  SetFloat(t, "FixedRate", m_annualEquity->Value());
  SetInt(t, "Frequency", m_frequency->value());
  SetInt(t, "HeadRentType", m_headRentType->checkedId());
  for (int r = 0; r < kSteps; ++r) {
    // A date text as it was loaded (also moved to another row) is written
    // back as the integer it came from: reading the shown text again would
    // turn a stored value that is no real date into another date.
    const QString date = m_profile->Text(r, 0).trimmed();
    const QString field = QStringLiteral("HeadDate%1").arg(r + 1);
    // The match is by text alone, so a date typed afresh that equals a loaded one also gets the
    // loaded integer. A text not found in the table goes to the field as text.
    if (const auto loaded = m_shownHeadDates.constFind(date); loaded != m_shownHeadDates.constEnd())
      SetInt(t, field, *loaded);
    else
      SetText(t, field, date);
    SetText(t, QStringLiteral("HeadRent%1").arg(r + 1), m_profile->Text(r, 1));
  }
  for (int i = 0; i < 4; ++i) SetFloat(t, QLatin1String(kMoneyFields[i]), m_money[i]->Value());
  SetInt(t, "MinimumType", m_minimumType->checkedId());
  SetBool(t, "Options", m_default->isChecked());
}

void TLeaseForm::SetName(const QString& name) { m_name->setText(name); }
// Tenure is the one field given a starting value here; the other controls keep what they hold.
void TLeaseForm::InitNewRecord() { m_leasehold->setChecked(true); }
