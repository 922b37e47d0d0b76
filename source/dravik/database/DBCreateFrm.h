// TDBCreateForm ("Create New Property"): the name, number and priority of a
// new property made from the default template, and whether its tenant
// schedule opens afterwards.

#ifndef DRAVIK_DATABASE_DBCREATEFRM_H
#define DRAVIK_DATABASE_DBCREATEFRM_H

#include "DBPropertyDialog.h"

class QCheckBox;

class TDBCreateForm final : public TDBPropertyDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBCreateForm)

 public:
  explicit TDBCreateForm(QWidget* owner);

  QCheckBox* ShowTenantSchedule;  // "Show Tenant Schedule", unchecked
};

#endif  // DRAVIK_DATABASE_DBCREATEFRM_H
