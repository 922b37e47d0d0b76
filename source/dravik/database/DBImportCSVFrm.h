// "Import CSV Data": whether the revisions are signed with a given user
// name, and whether the properties are referenced by number or by name.

#ifndef DRAVIK_DATABASE_DBIMPORTCSVFRM_H
#define DRAVIK_DATABASE_DBIMPORTCSVFRM_H

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TDBImportCSVForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBImportCSVForm)

 public:
  explicit TDBImportCSVForm(QWidget* owner = nullptr);

  // The user name to sign with; empty when Set User is not ticked.
  QString User() const;
  bool ByName() const;

  QPushButton* Button1;  // "OK"
  QPushButton* Button2;  // "Cancel"
  QCheckBox* btnSetUser;
  QLineEdit* txtUser;
  QRadioButton* btnNumberRef;
  QRadioButton* btnNameRef;

 private:
  void Button1Click();
};

#endif  // DRAVIK_DATABASE_DBIMPORTCSVFRM_H
