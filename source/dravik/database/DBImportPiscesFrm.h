// "Import PISCES data": the properties of a PISCES file to import (ticked),
// whether the revisions are signed with a given user name, and whether the
// properties are referenced by number or by name.

#ifndef DRAVIK_DATABASE_DBIMPORTPISCESFRM_H
#define DRAVIK_DATABASE_DBIMPORTPISCESFRM_H

#include <QDialog>
#include <QList>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class TDBImportPiscesForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBImportPiscesForm)

 public:
  explicit TDBImportPiscesForm(QWidget* owner = nullptr);

  // Fills the list, nothing ticked.
  void SetProperties(const QStringList& names);
  // Positions of the ticked properties, in list order.
  QList<int> Checked() const;
  int CheckedCount() const { return int(Checked().size()); }
  // The user name to sign with; empty when Set User is not ticked.
  QString User() const;
  bool ByName() const;

  QListWidget* Properties;
  QPushButton* btnAll;
  QPushButton* btnNone;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QCheckBox* btnSetUser;
  QLineEdit* txtUser;
  QRadioButton* btnNumberRef;
  QRadioButton* btnNameRef;

 private:
  void CheckAll(bool checked);
  void UpdateUserEdit();
  void btnOKClick();
};

#endif  // DRAVIK_DATABASE_DBIMPORTPISCESFRM_H
