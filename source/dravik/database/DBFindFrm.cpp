#include "DBFindFrm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TDBNameNumberForm::TDBNameNumberForm(const QString& objectName, const QString& caption,
                                     const QString& nameObject, const QString& numberObject,
                                     const QString& okCaption, QWidget* parent)
    : QDialog(parent) {
  setObjectName(objectName);
  setWindowTitle(caption);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  NameEdit = new QLineEdit(this);
  NameEdit->setObjectName(nameObject);
  NameEdit->setMinimumWidth(220);
  NumberEdit = new QLineEdit(this);
  NumberEdit->setObjectName(numberObject);
  btnOK = new QPushButton(okCaption, this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name:"), NameEdit);
  form->addRow(QStringLiteral("Number:"), NumberEdit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TDBFindForm::TDBFindForm(QWidget* parent)
    : TDBNameNumberForm(QStringLiteral("DBFindForm"), QStringLiteral("Find"),
                        QStringLiteral("FindName"), QStringLiteral("FindNumber"),
                        QStringLiteral("&Find"), parent) {}

TDBPropertySearchForm::TDBPropertySearchForm(QWidget* parent)
    : TDBNameNumberForm(QStringLiteral("DBPropertySearchForm"), QStringLiteral("Property Search"),
                        QStringLiteral("txtName"), QStringLiteral("txtNumber"),
                        QStringLiteral("OK"), parent) {}
