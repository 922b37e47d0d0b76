// TUserSettingsDlgForm: the User Settings dialog: the folder of the user's
// valuation files (page "File Locations"). The PISCES files folder is shown,
// chosen and reset to its default here but is not kept.

#ifndef DRAVIK_USERSETTINGSDLG_H
#define DRAVIK_USERSETTINGSDLG_H

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;
class TUserSettings;

class TUserSettingsDlgForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TUserSettingsDlgForm)

 public:
  explicit TUserSettingsDlgForm(QWidget* owner = nullptr);

  // Keeps `settings` (for its default folders; it must outlive the form) and
  // shows its files folder.
  void LoadFrom(const TUserSettings& settings);
  // Sets the files folder when the user changed it.
  void StoreTo(TUserSettings& settings) const;

  QString ValuationFolder() const { return m_valuationFolder; }
  QString PISCESFolder() const { return m_piscesFolder; }

  QLineEdit* ValuationFiles;
  QToolButton* ValuationFilesButton;
  QLineEdit* PISCESFiles;
  QToolButton* PISCESFilesButton;
  QPushButton* btnDefaults;
  QPushButton* OKButton;
  QPushButton* CancelButton;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RefreshDisplays();
  void ValuationFilesPropertiesButtonClick();
  void PISCESFilesPropertiesButtonClick();
  void btnDefaultsClick();

  const TUserSettings* m_settings = nullptr;
  QString m_loadedFolder;     // the files folder as loaded
  QString m_valuationFolder;  // full paths; the edits show shortened forms
  QString m_piscesFolder;
};

#endif  // DRAVIK_USERSETTINGSDLG_H
