#include "DBSaveDialogFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DBPropertyDialog.h"
#include "Prompter.h"

TDBSaveDialogForm::TDBSaveDialogForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DBSaveDialogForm"));
  setWindowTitle(QStringLiteral("Save Valuation"));
  btnReplace = new QRadioButton(QStringLiteral("Replace Revision"), this);
  btnReplace->setObjectName(QStringLiteral("btnReplace"));
  btnReplace->setChecked(true);
  btnNew = new QRadioButton(QStringLiteral("New Revision"), this);
  btnNew->setObjectName(QStringLiteral("btnNew"));
  Priority = dbui::NewPriorityCombo(this);
  Active = new QCheckBox(QStringLiteral("Make Active"), this);
  Active->setObjectName(QStringLiteral("Active"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(btnReplace);
  layout->addWidget(btnNew);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Priority:"), Priority);
  layout->addLayout(form);
  layout->addWidget(Active);
  dbui::AddOkCancel(this, layout, &btnOK, &btnCancel);
  dbui::SetDialogBorder(this);

  // Checked by a click or by the arrow keys alike.
  connect(btnReplace, &QRadioButton::toggled, this, [this](bool on) {
    if (on) btnReplaceClick();
  });
  connect(btnNew, &QRadioButton::toggled, this, [this](bool on) {
    if (on) btnNewClick();
  });
}

void TDBSaveDialogForm::LoadPriority(TzrTable& revisions, int valuationID) {
  if (!revisions.Locate("ID", {int64_t(valuationID)}, 0)) return;
  StoredPriority = int(revisions.FieldByName("Priority").AsInteger());
  if (StoredPriority > 0) dbui::SelectPriority(Priority, StoredPriority);
}

void TDBSaveDialogForm::btnReplaceClick() {
  if (StoredPriority > 0) dbui::SelectPriority(Priority, StoredPriority);
}

void TDBSaveDialogForm::btnNewClick() { dbui::SelectPriority(Priority, 3); }

bool TDBSaveDialogForm::Execute() { return Prompt().Exec(*this) == QDialog::Accepted; }

bool TDBSaveDialogForm::ReplaceChosen() const { return btnReplace->isChecked(); }

int TDBSaveDialogForm::ChosenPriority() const { return dbui::ChosenPriority(Priority); }

bool TDBSaveDialogForm::MakeActive() const { return Active->isChecked(); }
