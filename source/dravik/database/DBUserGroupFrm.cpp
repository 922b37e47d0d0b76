/*
 * Builds the dialog that edits one user group and refuses OK until its name and both priorities
 * are usable. The lists count from 0 and the stored priorities from 1, and the value getters and
 * ShowStored convert between the two. A stored priority outside the range leaves its list without
 * a choice, which accept() then detects, so such a value must be replaced by a deliberate choice.
 */
#include "DBUserGroupFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "DBDialogButtons.h"
#include "DBFields.h"
#include "Prompter.h"

namespace {

QComboBox* PriorityList(QWidget* parent, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QLatin1String(name));
  c->addItems({QStringLiteral("Priority 1"), QStringLiteral("Priority 2"), QStringLiteral("Priority 3")});
  // Index 2 is Priority 3, so a new group starts with the lowest priority.
  c->setCurrentIndex(2);
  return c;
}

}  // namespace

TDBUserGroupForm::TDBUserGroupForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DBUserGroupForm"));
  setWindowTitle(QStringLiteral("User Group"));
  Name = new QLineEdit(this);
  Name->setObjectName(QStringLiteral("Name"));
  Name->setMaxLength(32);  // TUserGroup.Name
  Name->setMinimumWidth(200);
  SavePriority = PriorityList(this, "SavePriority");
  DeletePriority = PriorityList(this, "DeletePriority");
  Admin = new QCheckBox(QStringLiteral("Admin"), this);
  Admin->setObjectName(QStringLiteral("Admin"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name:"), Name);
  form->addRow(QStringLiteral("Save Priority:"), SavePriority);
  form->addRow(QStringLiteral("Delete Priority:"), DeletePriority);
  form->addRow(QString(), Admin);
  LayOutWithOkCancel(*this, form, &btnOK, &btnCancel);
}

// Index 0 to 2 becomes priority 1 to 3. A list without a choice has index -1 and would give 0, so
// the value is meaningful only once accept() has let the dialog through.
int TDBUserGroupForm::SavePriorityValue() const { return SavePriority->currentIndex() + 1; }
int TDBUserGroupForm::DeletePriorityValue() const { return DeletePriority->currentIndex() + 1; }

namespace {

// A stored priority in the list: chosen when it is 1 to 3; else no choice,
// the list saying what is stored.
void ShowStored(QComboBox* list, int stored) {
  const bool inRange = stored >= 1 && stored <= 3;
  // Qt shows the placeholder only while the index is -1. A stored 2 selects index 1 with no
  // placeholder; a stored 5 selects nothing and the list reads "Stored: 5, out of range (choose 1
  // to 3)".
  list->setPlaceholderText(
      inRange ? QString() : QStringLiteral("Stored: %1, out of range (choose 1 to 3)").arg(stored));
  list->setCurrentIndex(inRange ? stored - 1 : -1);
  // Kept on the list itself, because accept() names the stored number in its message and an empty
  // choice cannot supply it.
  list->setProperty("stored", stored);
}

}  // namespace

void TDBUserGroupForm::SetPriorities(int save, int del) {
  ShowStored(SavePriority, save);
  ShowStored(DeletePriority, del);
}

void TDBUserGroupForm::accept() {
  if (Name->text().trimmed().isEmpty()) {
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("Name must be specified."));
    Name->setFocus();
    return;
  }
  if (const QString said = db::CodePageRefusal(QStringLiteral("Name"), Name->text()); !said.isEmpty()) {
    Prompt().Message(MsgKind::Information, QString(), said);
    Name->setFocus();
    return;
  }
  // A priority out of range is stored again only as one chosen.
  for (QComboBox* list : {SavePriority, DeletePriority}) {
    if (list->currentIndex() >= 0) continue;
    Prompt().Message(
        MsgKind::Information, QString(),
        QStringLiteral("The stored %1 priority %2 is out of range: choose one from 1 to 3.")
            .arg(list == SavePriority ? QStringLiteral("save") : QStringLiteral("delete"))
            .arg(list->property("stored").toInt()));
    list->setFocus();
    return;
  }
  QDialog::accept();
}
