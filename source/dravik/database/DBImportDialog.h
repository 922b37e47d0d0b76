// TDBImportDialog: the frame both imports into the database share: a
// folder edit, the buttons "&Import" (default; "Cancel" while the import
// runs) and "Close", and a window that refuses to close while the import
// runs, so that only Cancel acts. "&Import" runs as every window's database
// action (TMainData::RunAction): a lost connection is made again first.

#ifndef DRAVIK_DATABASE_DBIMPORTDIALOG_H
#define DRAVIK_DATABASE_DBIMPORTDIALOG_H

#include <QDialog>
#include <functional>
#include <initializer_list>

class QFormLayout;
class QPushButton;
class TFolderEdit;
class TLongRun;
class TMainData;

class TDBImportDialog : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBImportDialog)

 public:
  bool Running() const { return m_run != nullptr; }
  void reject() override;

  TFolderEdit* Path;
  QPushButton* cmdImport;
  QPushButton* cmdClose;

 protected:
  TDBImportDialog(TMainData& data, QWidget* parent);
  // Lays the dialog out: `form` (whose first row is the folder edit, added
  // here under `pathLabel`), the widgets below it, then the buttons.
  void Arrange(const QString& pathLabel, QFormLayout* form, std::initializer_list<QWidget*> below);
  // Runs `body` under the long-run guard; Running() meanwhile.
  void RunGuarded(const std::function<void(TLongRun&)>& body);
  // The click on "&Import" while nothing runs.
  virtual void StartImport() = 0;

  TMainData& m_data;

 private:
  TLongRun* m_run = nullptr;  // while the import runs
};

#endif  // DRAVIK_DATABASE_DBIMPORTDIALOG_H
