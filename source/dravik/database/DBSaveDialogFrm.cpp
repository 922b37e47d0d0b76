/*
 * Lets the user choose between replacing the open revision and adding a new one, and keeps the
 * priority box in step with that choice. The radio buttons drive the box through their toggled
 * signals, using StoredPriority as the value to return to. LoadPriority belongs before
 * MarkDamaged: the latter switches to the new revision and so to priority 3, which a later
 * LoadPriority would overwrite. The caller reads the choices after Execute returns true.
 */
#include "DBSaveDialogFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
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

  lblDamaged = new QLabel(this);
  lblDamaged->setObjectName(QStringLiteral("lblDamaged"));
  lblDamaged->setWordWrap(true);
  lblDamaged->setTextFormat(Qt::PlainText);
  lblDamaged->setMaximumWidth(360);
  lblDamaged->hide();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblDamaged);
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
    // Each change of choice toggles both buttons, one off and one on; only the one going on may
    // set the priority.
    if (on) btnReplaceClick();
  });
  connect(btnNew, &QRadioButton::toggled, this, [this](bool on) {
    if (on) btnNewClick();
  });
}

void TDBSaveDialogForm::LoadPriority(TzrTable& revisions, int valuationID) {
  if (!revisions.Locate("ID", {int64_t(valuationID)}, 0)) return;
  // With a stored 2 the box shows 2, goes to 3 on "New Revision" and back to 2 on "Replace
  // Revision". A value below 1 is kept here but never selected.
  StoredPriority = int(revisions.FieldByName("Priority").AsInteger());
  if (StoredPriority > 0) dbui::SelectPriority(Priority, StoredPriority);
}

void TDBSaveDialogForm::MarkDamaged(const QString& message) {
  // The message is also the flag that accept tests, so it must not be empty.
  m_damaged = message;
  lblDamaged->setText(message + QStringLiteral(". Replacing it keeps only what could be read."));
  lblDamaged->show();
  // Checking the button fires its toggled signal, which also selects priority 3.
  btnNew->setChecked(true);
  btnNew->setFocus();
}

void TDBSaveDialogForm::accept() {
  if (!m_damaged.isEmpty() && btnReplace->isChecked() &&
      Prompt().Question(m_damaged + QStringLiteral(". Replace it with what could be read? The rest of the "
                                                   "stored valuation is then lost."),
                        false, Ask::Destructive) != Answer::Yes) {
    // Returning without QDialog::accept keeps the dialog open with its choices unchanged.
    btnNew->setFocus();
    return;
  }
  QDialog::accept();
}

void TDBSaveDialogForm::btnReplaceClick() {
  if (StoredPriority > 0) dbui::SelectPriority(Priority, StoredPriority);
}

void TDBSaveDialogForm::btnNewClick() { dbui::SelectPriority(Priority, 3); }

bool TDBSaveDialogForm::Execute() { return Prompt().Exec(*this) == QDialog::Accepted; }

bool TDBSaveDialogForm::ReplaceChosen() const { return btnReplace->isChecked(); }

int TDBSaveDialogForm::ChosenPriority() const { return dbui::ChosenPriority(Priority); }

bool TDBSaveDialogForm::MakeActive() const { return Active->isChecked(); }
