// TDBSaveAsDialogForm ("Save As"): the name, number and priority of the new
// property a valuation is saved as in database mode. "Priority 3" is
// selected each time the dialog is shown.

#ifndef DRAVIK_DATABASE_DBSAVEASDIALOGFRM_H
#define DRAVIK_DATABASE_DBSAVEASDIALOGFRM_H

#include "DBPropertyDialog.h"

class TDBSaveAsDialogForm final : public TDBPropertyDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBSaveAsDialogForm)

 public:
  explicit TDBSaveAsDialogForm(QWidget* owner);

 protected:
  void showEvent(QShowEvent* event) override;
};

#endif  // DRAVIK_DATABASE_DBSAVEASDIALOGFRM_H
