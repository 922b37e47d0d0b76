/*
 * Builds the controls shared by the database dialogs and checks a new property's name and number
 * before the dialog may close. Construction has two stages: the constructor makes the input
 * controls, then Finish lays them out, adds the buttons and fixes the border. A click on OK
 * reaches accept, which either closes the dialog or shows a refusal and leaves it open. Execute
 * reports which way it closed, and the caller then reads the controls.
 */
#include "DBPropertyDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "DBFields.h"
#include "DBPropertyDat.h"
#include "Prompter.h"

namespace dbui {

QComboBox* NewPriorityCombo(QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QStringLiteral("Priority"));
  combo->setEditable(false);
  combo->addItems({QStringLiteral("Priority 1"), QStringLiteral("Priority 2"), QStringLiteral("Priority 3")});
  combo->setCurrentIndex(2);
  return combo;
}

void SelectPriority(QComboBox* combo, int priority) {
  if (priority >= 1 && priority <= combo->count()) combo->setCurrentIndex(priority - 1);
}

// Gives 0 when nothing is selected, as the index is then -1.
int ChosenPriority(const QComboBox* combo) { return combo->currentIndex() + 1; }

void AddOkCancel(QDialog* dialog, QVBoxLayout* layout, QPushButton** ok, QPushButton** cancel) {
  *ok = new QPushButton(QStringLiteral("OK"), dialog);
  (*ok)->setObjectName(QStringLiteral("btnOK"));
  (*ok)->setDefault(true);
  *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
  (*cancel)->setObjectName(QStringLiteral("btnCancel"));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(*ok);
  row->addWidget(*cancel);
  layout->addLayout(row);
  // The slot is virtual, so a click runs a derived dialog's accept, with its checks.
  QObject::connect(*ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(*cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

void SetDialogBorder(QDialog* dialog) {
  dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
  // Needs a layout already installed on the dialog; the size then follows the layout's size hint.
  dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace dbui

TDBPropertyDialog::TDBPropertyDialog(QWidget* owner, const QString& objectName, const QString& caption)
    : QDialog(owner) {
  setObjectName(objectName);
  setWindowTitle(caption);
  Name = new QLineEdit(this);
  Name->setObjectName(QStringLiteral("Name"));
  Name->setMinimumWidth(260);
  Number = new QLineEdit(this);
  Number->setObjectName(QStringLiteral("Number"));
  Priority = dbui::NewPriorityCombo(this);
  // Both buttons stay null until Finish creates them.
  btnOK = nullptr;
  btnCancel = nullptr;
}

void TDBPropertyDialog::Finish(QWidget* extra) {
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name:"), Name);
  form->addRow(QStringLiteral("Number:"), Number);
  form->addRow(QStringLiteral("Priority:"), Priority);
  // Installs the layout on the dialog, which SetDialogBorder relies on below.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  // The dialog becomes the parent of `extra` and deletes it.
  if (extra) layout->addWidget(extra);
  dbui::AddOkCancel(this, layout, &btnOK, &btnCancel);
  dbui::SetDialogBorder(this);
}

bool TDBPropertyDialog::Execute() { return Prompt().Exec(*this) == QDialog::Accepted; }

int TDBPropertyDialog::ChosenPriority() const { return dbui::ChosenPriority(Priority); }

void TDBPropertyDialog::accept() {
  for (QLineEdit* edit : {Name, Number}) {
    // The column's name is its caption. What the valuation cannot hold is
    // refused too: it keeps the name and number of its property.
    const QString caption = edit == Name ? QStringLiteral("Name") : QStringLiteral("Number");
    QString said = db::CodePageRefusal(caption, edit->text());
    // Measured trimmed, as NewProperty stores it: a Number of 15 characters and a trailing space
    // passes.
    if (said.isEmpty()) said = TPropertyData::RecordLengthRefusal(caption, caption, edit->text().trimmed());
    if (said.isEmpty()) continue;
    ShowInformation(said);
    edit->setFocus();
    // Only the first refusal is shown, Name before Number.
    return;
  }
  QDialog::accept();
}
