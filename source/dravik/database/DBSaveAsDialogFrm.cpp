/*
 * Takes the whole property dialog from its base and selects priority 3 before each show, dropping
 * any earlier choice.
 */
#include "DBSaveAsDialogFrm.h"

#include <QComboBox>

TDBSaveAsDialogForm::TDBSaveAsDialogForm(QWidget* owner)
    : TDBPropertyDialog(owner, QStringLiteral("DBSaveAsDialogForm"), QStringLiteral("Save As")) {
  Finish(nullptr);
}

void TDBSaveAsDialogForm::showEvent(QShowEvent* event) {
  dbui::SelectPriority(Priority, 3);
  TDBPropertyDialog::showEvent(event);
}
