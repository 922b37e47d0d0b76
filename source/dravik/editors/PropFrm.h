// TPropertyForm: the editor of the valuation's one Property record: name,
// number, valuation date, currency, area unit, address, portfolio
// classification and notes. A database valuation hides the fields whose
// master is the database row (ShowFileFields(false)).

#ifndef DRAVIK_EDITORS_PROPFRM_H
#define DRAVIK_EDITORS_PROPFRM_H

#include "TreeForm.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class QWidget;
class TDateEdit;
class TNotesEdit;

class TPropertyForm final : public TTreeForm {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TPropertyForm)

 public:
  TPropertyForm(TKelvo* valuation, QWidget* owner);

  void LoadFields(PDataSet* table) override;
  void SaveFields(PDataSet* table) override;
  void SetName(const QString& name) override;
  void InitNewRecord() override;

  // Index of the first currency item whose first three characters equal
  // `code`; -1 when none.
  int CurrencyIndex(const QString& code) const;
  // Shows or hides the name, number, address and portfolio fields; hidden,
  // the valuation date takes the name's row.
  void ShowFileFields(bool show);

  QTabWidget* Pages() const { return m_pages; }

 private:
  QTabWidget* m_pages;
  QGridLayout* m_general;
  QLabel* m_nameLabel;
  QLineEdit* m_name;
  QLabel* m_numberLabel;
  QLineEdit* m_number;
  QLabel* m_dateLabel;
  TDateEdit* m_valuationDate;
  QComboBox* m_currency;
  QRadioButton* m_feet;
  QRadioButton* m_metres;
  QWidget* m_addressPanel;
  QLineEdit* m_address1;
  QLineEdit* m_address2;
  QLineEdit* m_town;
  QLineEdit* m_county;
  QLineEdit* m_postcode;
  QLineEdit* m_country;
  QWidget* m_portfolioPage;
  QLineEdit* m_portfolio[9];
  TNotesEdit* m_notes;
};

#endif  // DRAVIK_EDITORS_PROPFRM_H
