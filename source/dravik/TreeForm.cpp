/*
 * Runs the load, check and save steps around the field methods that a derived editor supplies.
 * LoadRecord and SaveRecord first position the table and go on to the fields only if the record is
 * found. OK runs the checks in accept but does not call SaveRecord, which is a separate step.
 */
#include "TreeForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "FieldEdits.h"
#include "GridModel.h"
#include "Kelvo.h"
#include "Prompter.h"
#include "TextBoxes.h"

TTreeForm::TTreeForm(TKelvo* valuation, QWidget* owner) : QDialog(owner), m_kelvo(valuation) {}

QLineEdit* TTreeForm::AddNameRow(QFormLayout* form, const char* table) {
  QLineEdit* name = NewTextBox("Name", table, "Name", QStringLiteral("Name"));
  form->addRow(QStringLiteral("Name:"), name);
  return name;
}

void TTreeForm::LoadRecord(PDataSet* table, void* handle) {
  if (table->GotoRecord(handle))
    LoadFields(table);
  else
    ShowMessage(QStringLiteral("Unable to find record"));
}

void TTreeForm::SaveRecord(PDataSet* table, void* handle) {
  if (!table->GotoRecord(handle)) {
    ShowMessage(QStringLiteral("Unable to find record"));
    return;
  }
  // Created before Edit, so an exception from SaveFields or Post cancels the edit as the stack
  // unwinds.
  TTableStateGuard guard(table);
  table->Edit();
  SaveFields(table);
  table->Post();
}

// The checks stop at the first refusal, so CheckRecord runs only after the boxes have been read.
void TTreeForm::accept() {
  // A grid entry refused, a box holding bad text or text its field cannot
  // store: its warning, and the editor stays open.
  if (!RunAfterEdits(this) || !TextBoxesStorable(this) || !CommitFieldEdits(this) || !CheckRecord())
    return;
  QDialog::accept();
}

QDialogButtonBox* TTreeForm::MakeButtons() {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &TTreeForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  return buttons;
}

TTableStateGuard::~TTableStateGuard() {
  if (m_table->GetState() != 0) m_table->Cancel();
}
