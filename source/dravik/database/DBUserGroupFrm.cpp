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

int TDBUserGroupForm::SavePriorityValue() const { return SavePriority->currentIndex() + 1; }
int TDBUserGroupForm::DeletePriorityValue() const { return DeletePriority->currentIndex() + 1; }

void TDBUserGroupForm::SetPriorities(int save, int del) {
  SavePriority->setCurrentIndex(save - 1 >= 0 && save - 1 < 3 ? save - 1 : -1);
  DeletePriority->setCurrentIndex(del - 1 >= 0 && del - 1 < 3 ? del - 1 : -1);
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
  QDialog::accept();
}
