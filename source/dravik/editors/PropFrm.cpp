/*
 * Builds a dialog with General, Portfolio and Notes tabs over one Property record and moves values
 * between its widgets and that record. The constructor creates the widgets, after which LoadFields
 * fills them and SaveFields writes them back, field by field in both directions. The nine
 * classification boxes are driven by one table, used in all three places, so a row there ties a
 * box to its field. A currency is shown as a code with its name but stored as the first three
 * characters alone. ShowFileFields changes only what is visible: hidden boxes are still loaded and
 * saved.
 */
#include "PropFrm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "FieldEdits.h"
#include "FieldIO.h"
#include "TextBoxes.h"

namespace {

// Portfolio page: control name, caption, Property field.
const struct {
  const char* control;
  // Has to end in a colon: the constructor chops off the last character to get the caption it
  // passes to NewTextBox, so "Sector:" becomes "Sector".
  const char* caption;
  const char* field;
} kPortfolio[9] = {{"Portfolio", "Portfolio:", "Portfolio"},
                   {"Sector", "Sector:", "Sector"},
                   {"Region", "Region:", "Region"},
                   {"Fund", "Fund:", "Fund"},
                   {"IPDOther", "IPD/Other:", "Other"},
                   {"PortfolioType", "Type:", "Type"},
                   {"ITPNo", "ITP No:", "ITPNo"},
                   {"SubRegion", "Sub-region:", "SubRegion"},
                   {"SubSector", "Sub-sector:", "SubSector"}};

}  // namespace

TPropertyForm::TPropertyForm(TKelvo* valuation, QWidget* owner) : TTreeForm(valuation, owner) {
  setObjectName(QStringLiteral("PropertyForm"));
  setWindowTitle(QStringLiteral("Property"));
  m_pages = new QTabWidget(this);

  auto* general = new QWidget;
  m_general = new QGridLayout(general);
  m_nameLabel = new QLabel(QStringLiteral("Name:"));
  m_name = NewTextBox("Name", "Property", "Name", QStringLiteral("Name"), general);
  m_numberLabel = new QLabel(QStringLiteral("Property Number:"));
  m_number = NewTextBox("Number", "Property", "Number", QStringLiteral("Property Number"), general);
  m_dateLabel = new QLabel(QStringLiteral("Valuation Date:"));
  m_valuationDate = new TDateEdit(general);
  m_valuationDate->setObjectName(QStringLiteral("ValuationDate"));
  m_currency = new QComboBox(general);
  m_currency->setObjectName(QStringLiteral("Currency"));
  // Editable so that a code missing from the list can still be shown and kept: LoadFields puts it
  // in the edit line and SaveFields reads it from there.
  m_currency->setEditable(true);
  // Each item starts with its three-character code, because CurrencyIndex and SaveFields cut the
  // text after three characters. A new item has to keep that form.
  m_currency->addItems({QStringLiteral("DEM (Deutsche Mark)"), QStringLiteral("EUR (Euro)"),
                        QStringLiteral("GBP (Pound Sterling)"), QStringLiteral("USD (US Dollar)")});
  auto* dims = new QGroupBox(QStringLiteral("Dimensions"), general);
  dims->setObjectName(QStringLiteral("AreaType"));
  // Both buttons have the group box as parent, so Qt makes them exclusive: LoadFields checks one
  // and the other clears itself.
  m_feet = new QRadioButton(QStringLiteral("Square Feet"), dims);
  m_metres = new QRadioButton(QStringLiteral("Square Metres"), dims);
  m_feet->setChecked(true);
  auto* dimsLayout = new QVBoxLayout(dims);
  dimsLayout->addWidget(m_feet);
  dimsLayout->addWidget(m_metres);

  // The address boxes and their captions share one panel, so ShowFileFields hides them all with
  // one call.
  m_addressPanel = new QWidget(general);
  m_addressPanel->setObjectName(QStringLiteral("AddressPanel"));
  auto* address = new QFormLayout(m_addressPanel);
  address->setContentsMargins(0, 0, 0, 0);
  m_address1 = NewTextBox("Address1", "Property", "Address1", QStringLiteral("Address"), m_addressPanel);
  m_address2 = NewTextBox("Address2", "Property", "Address2", QStringLiteral("Address"), m_addressPanel);
  // The town is kept in Address3 and the county in Address4; LoadFields and SaveFields use the
  // same pairing.
  m_town = NewTextBox("Town", "Property", "Address3", QStringLiteral("Town"), m_addressPanel);
  m_county = NewTextBox("County", "Property", "Address4", QStringLiteral("County"), m_addressPanel);
  m_postcode = NewTextBox("Postcode", "Property", "Postcode", QStringLiteral("Postcode"), m_addressPanel);
  m_country = NewTextBox("Country", "Property", "Country", QStringLiteral("Country"), m_addressPanel);
  address->addRow(QStringLiteral("Address:"), m_address1);
  address->addRow(QString(), m_address2);
  address->addRow(QStringLiteral("Town:"), m_town);
  address->addRow(QStringLiteral("County:"), m_county);
  address->addRow(QStringLiteral("Postcode:"), m_postcode);
  address->addRow(QStringLiteral("Country:"), m_country);

  m_general->addWidget(m_nameLabel, 0, 0);
  m_general->addWidget(m_name, 0, 1);
  m_general->addWidget(m_numberLabel, 1, 0);
  m_general->addWidget(m_number, 1, 1);
  m_general->addWidget(m_dateLabel, 2, 0);
  m_general->addWidget(m_valuationDate, 2, 1);
  m_general->addWidget(new QLabel(QStringLiteral("Currency:")), 3, 0);
  m_general->addWidget(m_currency, 3, 1);
  m_general->addWidget(dims, 4, 0, 1, 2);
  m_general->addWidget(m_addressPanel, 5, 0, 1, 2);
  // Row 6 holds nothing and takes the spare height, which keeps the rows above it together at the
  // top.
  m_general->setRowStretch(6, 1);
  m_pages->addTab(general, QStringLiteral("General"));

  m_portfolioPage = new QWidget;
  m_portfolioPage->setObjectName(QStringLiteral("PortfolioTabSheet"));
  auto* portfolio = new QFormLayout(m_portfolioPage);
  for (int i = 0; i < 9; ++i) {
    // Each box as long as its field (79 characters; the sector 31): a
    // valuation read from PISCES holds them whole.
    const QString caption = QString::fromLatin1(kPortfolio[i].caption).chopped(1);  // without the colon
    m_portfolio[i] = NewTextBox(kPortfolio[i].control, "Property", kPortfolio[i].field, caption, m_portfolioPage);
    portfolio->addRow(QLatin1String(kPortfolio[i].caption), m_portfolio[i]);
  }
  m_pages->addTab(m_portfolioPage, QStringLiteral("Portfolio"));

  m_notes = new TNotesEdit;
  m_notes->setObjectName(QStringLiteral("Notes"));
  BindTextBox(m_notes, "Property", "Notes", QStringLiteral("Notes"));
  m_pages->addTab(m_notes, QStringLiteral("Notes"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  layout->addWidget(MakeButtons());
  resize(460, 470);
  m_pages->setCurrentIndex(0);
  m_name->setFocus();
}

// Compares case-sensitively, so "USD" finds "USD (US Dollar)" at index 3 of the built-in list
// while "usd" gives -1.
int TPropertyForm::CurrencyIndex(const QString& code) const {
  for (int i = 0; i < m_currency->count(); ++i)
    if (m_currency->itemText(i).left(3) == code) return i;
  return -1;
}

void TPropertyForm::LoadFields(PDataSet* t) {
  using namespace fieldio;
  m_name->setText(Text(t, "Name"));
  m_number->setText(Text(t, "Number"));
  m_address1->setText(Text(t, "Address1"));
  m_address2->setText(Text(t, "Address2"));
  m_town->setText(Text(t, "Address3"));
  m_county->setText(Text(t, "Address4"));
  m_country->setText(Text(t, "Country"));
  m_postcode->setText(Text(t, "Postcode"));
  LoadDateBox(t, "ValuationDate", m_valuationDate);
  for (int i = 0; i < 9; ++i) m_portfolio[i]->setText(Text(t, QLatin1String(kPortfolio[i].field)));
  const QString currency = Text(t, "Currency").trimmed();
  // A record without a currency is shown as GBP, so saving it unchanged stores GBP.
  if (currency.isEmpty()) {
    m_currency->setCurrentIndex(CurrencyIndex(QStringLiteral("GBP")));
  } else if (const int i = CurrencyIndex(currency); i >= 0) {
    m_currency->setCurrentIndex(i);
  } else {
    // The index is cleared first: in an editable combo box that also empties the edit line, so the
    // other order would wipe the code just set.
    m_currency->setCurrentIndex(-1);
    m_currency->setEditText(currency);
  }
  (Int(t, "AreaType") == 1 ? m_metres : m_feet)->setChecked(true);
  m_notes->setPlainText(Text(t, "Notes"));
}

void TPropertyForm::SaveFields(PDataSet* t) {
  using namespace fieldio;
  SetText(t, "Name", m_name->text());
  SetText(t, "Number", m_number->text());
  SetText(t, "Address1", m_address1->text());
  SetText(t, "Address2", m_address2->text());
  SetText(t, "Address3", m_town->text());
  SetText(t, "Address4", m_county->text());
  SetText(t, "Country", m_country->text());
  SetText(t, "Postcode", m_postcode->text());
  SaveDateBox(t, "ValuationDate", m_valuationDate);
  for (int i = 0; i < 9; ++i)
    SetText(t, QLatin1String(kPortfolio[i].field), m_portfolio[i]->text());
  // Square metres is 1 and square feet 0. LoadFields takes a value other than 1 as feet, so such a
  // value becomes 0 on saving.
  SetInt(t, "AreaType", m_metres->isChecked() ? 1 : 0);
  // "EUR (Euro)" is stored as "EUR"; an unlisted code typed alone, such as "CHF", passes through
  // unchanged.
  SetText(t, "Currency", m_currency->currentText().left(3));
  SetText(t, "Notes", m_notes->toPlainText());
}

void TPropertyForm::SetName(const QString& name) { m_name->setText(name); }

void TPropertyForm::InitNewRecord() {
  m_currency->setCurrentIndex(CurrencyIndex(QStringLiteral("GBP")));
}

void TPropertyForm::ShowFileFields(bool show) {
  for (QWidget* w : {static_cast<QWidget*>(m_addressPanel), static_cast<QWidget*>(m_nameLabel),
                     static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_numberLabel),
                     static_cast<QWidget*>(m_number)})
    w->setVisible(show);
  // The tab is hidden rather than removed, so its page stays in the tab widget and can be shown
  // again.
  m_pages->setTabVisible(m_pages->indexOf(m_portfolioPage), show);
  // Hidden fields give their row to the valuation date.
  m_general->removeWidget(m_dateLabel);
  // Taking a widget out of the layout neither deletes nor hides it; it is placed again below.
  m_general->removeWidget(m_valuationDate);
  // With the name in row 0 and the number in row 1 the date goes to row 2, otherwise to row 0.
  const int row = show ? 2 : 0;
  if (!show) {
    m_general->removeWidget(m_nameLabel);
    m_general->removeWidget(m_name);
    m_general->addWidget(m_dateLabel, row, 0);
    m_general->addWidget(m_valuationDate, row, 1);
  } else {
    m_general->addWidget(m_nameLabel, 0, 0);
    m_general->addWidget(m_name, 0, 1);
    m_general->addWidget(m_dateLabel, row, 0);
    m_general->addWidget(m_valuationDate, row, 1);
  }
}
