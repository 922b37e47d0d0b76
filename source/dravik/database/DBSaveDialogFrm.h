// TDBSaveDialogForm ("Save Valuation"): how a valuation opened from the
// database is saved: over the open revision ("Replace Revision", the
// default) or as a new one ("New Revision"), with which priority, and
// whether the saved revision becomes the property's active one.
//
// Priority preselection: "Priority 3" at first; LoadPriority selects the
// stored priority of the revision being saved over (when it has one);
// choosing "New Revision" selects "Priority 3", choosing "Replace Revision"
// again selects the stored priority.
//
// A revision whose stored file is damaged (MarkDamaged) is never replaced
// unasked: the dialog says so and starts on "New Revision", and OK with
// "Replace Revision" asks first, naming the damage (No keeps the dialog
// open).

#ifndef DRAVIK_DATABASE_DBSAVEDIALOGFRM_H
#define DRAVIK_DATABASE_DBSAVEDIALOGFRM_H

#include <QDialog>

#include "ZandrelClient.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

class TDBSaveDialogForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBSaveDialogForm)

 public:
  explicit TDBSaveDialogForm(QWidget* owner);

  // The priority of the revision being saved over; 3 until LoadPriority
  // finds the revision.
  int StoredPriority = 3;

  // Finds the revision `valuationID` in `revisions` (the open TValuation
  // table): its priority becomes StoredPriority and, when it is 1 to 3, the
  // selected one. A missing revision changes nothing.
  void LoadPriority(TzrTable& revisions, int valuationID);

  // The revision being saved over is damaged; `message` says how ("The
  // stored valuation of <property> - Revision <n> is damaged: it ends
  // inside a tenant record"). Selects "New Revision".
  void MarkDamaged(const QString& message);

  // Modal through the prompter; true when closed with OK.
  bool Execute();
  bool ReplaceChosen() const;
  int ChosenPriority() const;  // 1 highest to 3
  bool MakeActive() const;

  QRadioButton* btnReplace;
  QRadioButton* btnNew;
  QComboBox* Priority;
  QCheckBox* Active;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QLabel* lblDamaged;  // hidden unless MarkDamaged

 protected:
  void accept() override;

 private:
  void btnReplaceClick();
  void btnNewClick();

  QString m_damaged;  // MarkDamaged's message; empty for a whole revision
};

#endif  // DRAVIK_DATABASE_DBSAVEDIALOGFRM_H
