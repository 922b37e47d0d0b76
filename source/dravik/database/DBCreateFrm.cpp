/*
 * Adds one checkbox to the shared property dialog, creating it before Finish, which is handed the
 * pointer.
 */
#include "DBCreateFrm.h"

#include <QCheckBox>

TDBCreateForm::TDBCreateForm(QWidget* owner)
    : TDBPropertyDialog(owner, QStringLiteral("DBCreateForm"), QStringLiteral("Create New Property")) {
  ShowTenantSchedule = new QCheckBox(QStringLiteral("Show Tenant Schedule"), this);
  ShowTenantSchedule->setObjectName(QStringLiteral("ShowTenantSchedule"));
  Finish(ShowTenantSchedule);
}
