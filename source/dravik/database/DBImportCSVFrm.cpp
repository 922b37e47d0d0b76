/*
 * Collects the choices for a CSV import, with a last question before OK accepts them. User and
 * ByName read the controls at the time of the call, so they must be asked while the dialog still
 * exists.
 */
#include "DBImportCSVFrm.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DBImportOptions.h"
#include "Prompter.h"

TDBImportCSVForm::TDBImportCSVForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DBImportCSVForm"));
  setWindowTitle(QStringLiteral("Import CSV Data"));
  QGroupBox* options = BuildImportOptions(this, &btnSetUser, &txtUser, &btnNumberRef, &btnNameRef);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  // An auto-default button becomes the default while it has the focus, and Enter would then press
  // it instead of OK.
  Button2->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(options);
  layout->addLayout(buttons);
  connect(Button1, &QPushButton::clicked, this, &TDBImportCSVForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

QString TDBImportCSVForm::User() const {
  // Text left in the edit is ignored while the box is clear.
  return btnSetUser->isChecked() ? txtUser->text() : QString();
}

bool TDBImportCSVForm::ByName() const { return btnNameRef->isChecked(); }

void TDBImportCSVForm::Button1Click() {
  // Any answer but Yes leaves the dialog open with its choices kept.
  if (Prompt().Question(QStringLiteral("Proceed and import?"), false) == Answer::Yes) accept();
}
