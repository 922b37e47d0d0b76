/*
 * Builds one name-and-number dialog in a shared base constructor; the two derived classes only
 * pass it their object names, captions and button text, so a layout change made there reaches
 * both.
 */
#include "DBFindFrm.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "DBPropertyDialog.h"

TDBNameNumberForm::TDBNameNumberForm(const QString& objectName, const QString& caption,
                                     const QString& nameObject, const QString& numberObject,
                                     const QString& okCaption, QWidget* parent)
    : QDialog(parent) {
  setObjectName(objectName);
  setWindowTitle(caption);
  NameEdit = new QLineEdit(this);
  NameEdit->setObjectName(nameObject);
  NameEdit->setMinimumWidth(220);
  NumberEdit = new QLineEdit(this);
  NumberEdit->setObjectName(numberObject);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name:"), NameEdit);
  form->addRow(QStringLiteral("Number:"), NumberEdit);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  // Fills btnOK and btnCancel through the pointers passed. Both are null until then, so the
  // caption can be set only after this call.
  dbui::AddOkCancel(this, layout, &btnOK, &btnCancel);
  btnOK->setText(okCaption);
  dbui::SetDialogBorder(this);
}

TDBFindForm::TDBFindForm(QWidget* parent)
    : TDBNameNumberForm(QStringLiteral("DBFindForm"), QStringLiteral("Find"),
                        QStringLiteral("FindName"), QStringLiteral("FindNumber"),
                        QStringLiteral("&Find"), parent) {}

// The object names given here match the accessors txtName and txtNumber, which return the base's
// NameEdit and NumberEdit.
TDBPropertySearchForm::TDBPropertySearchForm(QWidget* parent)
    : TDBNameNumberForm(QStringLiteral("DBPropertySearchForm"), QStringLiteral("Property Search"),
                        QStringLiteral("txtName"), QStringLiteral("txtNumber"),
                        QStringLiteral("OK"), parent) {}
