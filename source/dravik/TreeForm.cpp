#include "TreeForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPushButton>

#include "FieldEdits.h"
#include "Kelvo.h"
#include "Prompter.h"

TTreeForm::TTreeForm(TKelvo* valuation, QWidget* owner) : QDialog(owner), m_kelvo(valuation) {}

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
  TTableStateGuard guard(table);
  table->Edit();
  SaveFields(table);
  table->Post();
}

void TTreeForm::accept() {
  if (!CommitFieldEdits(this)) return;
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

TRecordStubForm::TRecordStubForm(TKelvo* valuation, QWidget* owner, std::string tableName, const QString& title)
    : TTreeForm(valuation, owner), m_tableName(std::move(tableName)) {
  setObjectName(QStringLiteral("RecordStubForm"));
  setWindowTitle(title);
  auto* note = new QLabel(
      QStringLiteral("The %1 editor is not available in this version. The record gets the name below and keeps "
                     "every other value shown from its source.")
          .arg(title.toLower()),
      this);
  note->setWordWrap(true);
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("Name"));
  m_name->setMaxLength(63);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name"), m_name);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(note);
  layout->addLayout(form);
  layout->addWidget(buttons);
  resize(380, 150);
}

void TRecordStubForm::LoadFields(PDataSet* table) {
  m_values.Read(table, m_tableName);
  if (PField* f = table->FieldByName("Name")) m_name->setText(FromEngineText(f->AsString()));
}

void TRecordStubForm::SaveFields(PDataSet* table) {
  m_values.Write(table);
  if (PField* f = table->FieldByName("Name")) TKelvo::SetFieldString(f, m_name->text());
}

void TRecordStubForm::SetName(const QString& name) { m_name->setText(name); }

void TRecordStubForm::InitNewRecord() {
  m_values.Clear();
  m_name->clear();
}
