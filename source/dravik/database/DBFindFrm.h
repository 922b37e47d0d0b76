// The two small dialogs of database mode that ask for a property's name or
// number: "Find" of the property browser (TDBFindForm) and the main
// window's "Property Search" (TDBPropertySearchForm). Each has a Name and a
// Number edit, a default button that closes with OK, and Cancel; the caller
// reads the edits after OK. No code of their own beyond the layout.

#ifndef DRAVIK_DATABASE_DBFINDFRM_H
#define DRAVIK_DATABASE_DBFINDFRM_H

#include <QDialog>

class QLineEdit;
class QPushButton;

class TDBNameNumberForm : public QDialog {
  Q_OBJECT

 public:
  QLineEdit* NameEdit = nullptr;
  QLineEdit* NumberEdit = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  // The edits and buttons get the object names given; `okCaption` is the
  // default button's caption.
  TDBNameNumberForm(const QString& objectName, const QString& caption, const QString& nameObject,
                    const QString& numberObject, const QString& okCaption, QWidget* parent);
};

class TDBFindForm final : public TDBNameNumberForm {
  Q_OBJECT

 public:
  explicit TDBFindForm(QWidget* parent = nullptr);
  QLineEdit* FindName() const { return NameEdit; }
  QLineEdit* FindNumber() const { return NumberEdit; }
};

class TDBPropertySearchForm final : public TDBNameNumberForm {
  Q_OBJECT

 public:
  explicit TDBPropertySearchForm(QWidget* parent = nullptr);
  QLineEdit* txtName() const { return NameEdit; }
  QLineEdit* txtNumber() const { return NumberEdit; }
};

#endif  // DRAVIK_DATABASE_DBFINDFRM_H
