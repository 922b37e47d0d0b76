// TStartForm: the file-mode welcome dialog: create a new valuation or open one
// from the recent-file list or from disk ("More Files...").

#ifndef DRAVIK_STARTFRM_H
#define DRAVIK_STARTFRM_H

#include <QDialog>
#include <functional>

class QCheckBox;
class QListWidget;
class QPushButton;
class QRadioButton;

class TStartForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TStartForm)

 public:
  // `pickFile` runs the main window's open dialog and gives the chosen file,
  // empty when cancelled.
  TStartForm(QWidget* owner, std::function<QString()> pickFile);

  // The list shows "More Files..." followed by `files`; the first is selected.
  void SetFiles(const QStringList& files);
  void PickFile();

  QString ChosenFile() const { return m_chosen; }
  bool OpenSelected() const;
  bool ShowTenantSchedule() const;

  QRadioButton* btnNew;
  QRadioButton* btnOpen;
  QListWidget* Files;
  QCheckBox* btnShowTenantSchedule;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateFilesEnabled();
  void cmdOKClick();

  std::function<QString()> m_pickFile;
  QString m_chosen;
};

#endif  // DRAVIK_STARTFRM_H
