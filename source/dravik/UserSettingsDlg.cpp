/*
 * Lets the user choose folders, keeping the full paths in members while the read-only edits hold
 * shortened text. Each change goes to a member first and then through RefreshDisplays, which also
 * runs on show and resize because the shortening depends on the edit's width. LoadFrom must come
 * first: it supplies the baseline that StoreTo compares with and the settings that Defaults asks
 * for its folders.
 */
#include "UserSettingsDlg.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "FileUtil.h"
#include "Prompter.h"
#include "UserSettings.h"

namespace {

// A read-only folder edit with an ellipsis button.
QWidget* FolderRow(QWidget* parent, QLineEdit** edit, QToolButton** button, const char* name) {
  // The new edit and button are handed back through the two pointer arguments, which sets the
  // form's members before the constructor connects their signals.
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  *edit = new QLineEdit(row);
  (*edit)->setObjectName(QLatin1String(name));
  (*edit)->setReadOnly(true);
  *button = new QToolButton(row);
  (*button)->setObjectName(QLatin1String(name) + "Button");
  (*button)->setText(QStringLiteral("..."));
  h->addWidget(*edit, 1);
  h->addWidget(*button);
  return row;
}

// `folder` shortened with an ellipsis to fit the edit, less 20 pixels.
QString Shortened(const QLineEdit* edit, const QString& folder) {
  // Cutting in the middle keeps the start of the path and its last folder readable. An edit 200
  // pixels wide leaves 180 for text; one 15 wide gives 0 instead of -5.
  return QFontMetrics(edit->font()).elidedText(folder, Qt::ElideMiddle, std::max(0, edit->width() - 20));
}

}  // namespace

TUserSettingsDlgForm::TUserSettingsDlgForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("UserSettingsDlgForm"));
  setWindowTitle(QStringLiteral("User Settings"));

  auto* pages = new QTabWidget(this);
  auto* locations = new QWidget(pages);
  locations->setObjectName(QStringLiteral("FileLocationsPage"));
  pages->addTab(locations, QStringLiteral("File Locations"));
  auto* f = new QFormLayout(locations);
  f->addRow(QStringLiteral("Valuation Files:"),
            FolderRow(locations, &ValuationFiles, &ValuationFilesButton, "ValuationFiles"));
  f->addRow(QStringLiteral("PISCES Files:"), FolderRow(locations, &PISCESFiles, &PISCESFilesButton, "PISCESFiles"));

  btnDefaults = new QPushButton(QStringLiteral("Defaults"), this);
  btnDefaults->setObjectName(QStringLiteral("btnDefaults"));
  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnDefaults);
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages, 1);
  layout->addLayout(buttons);
  // Comes after the layouts are filled, since the height is taken from their size hint.
  resize(460, sizeHint().height());

  connect(ValuationFilesButton, &QToolButton::clicked, this, &TUserSettingsDlgForm::ValuationFilesPropertiesButtonClick);
  connect(PISCESFilesButton, &QToolButton::clicked, this, &TUserSettingsDlgForm::PISCESFilesPropertiesButtonClick);
  connect(btnDefaults, &QPushButton::clicked, this, &TUserSettingsDlgForm::btnDefaultsClick);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  setWindowFlags(windowFlags() & ~(Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
}

void TUserSettingsDlgForm::LoadFrom(const TUserSettings& settings) {
  m_settings = &settings;
  // Both members start equal, so StoreTo writes nothing until the user picks another folder or
  // restores the defaults.
  m_loadedFolder = settings.FilesFolder;
  m_valuationFolder = settings.FilesFolder;
  m_piscesFolder.clear();
  RefreshDisplays();
}

void TUserSettingsDlgForm::StoreTo(TUserSettings& settings) const {
  // A plain text comparison: the same folder spelled differently, for example with a trailing
  // delimiter added, counts as a change.
  if (m_valuationFolder != m_loadedFolder) settings.FilesFolder = m_valuationFolder;
}

void TUserSettingsDlgForm::RefreshDisplays() {
  ValuationFiles->setText(Shortened(ValuationFiles, m_valuationFolder));
  // The tooltip gives the full path that the edit may have cut.
  ValuationFiles->setToolTip(m_valuationFolder);
  PISCESFiles->setText(Shortened(PISCESFiles, m_piscesFolder));
  PISCESFiles->setToolTip(m_piscesFolder);
}

void TUserSettingsDlgForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The edits may get their real width only when the dialog is laid out for showing, so text
  // shortened in LoadFrom is computed again.
  RefreshDisplays();
}

void TUserSettingsDlgForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  RefreshDisplays();
}

void TUserSettingsDlgForm::ValuationFilesPropertiesButtonClick() {
  const QString chosen = Prompt().FolderName(QStringLiteral("Select Directory"), m_valuationFolder);
  // An empty result keeps the present folder.
  if (chosen.isEmpty()) return;
  m_valuationFolder = kelvo::IncludeTrailingDelimiter(chosen);
  RefreshDisplays();
}

void TUserSettingsDlgForm::PISCESFilesPropertiesButtonClick() {
  const QString chosen = Prompt().FolderName(QStringLiteral("Select Directory"), m_piscesFolder);
  if (chosen.isEmpty()) return;
  m_piscesFolder = kelvo::IncludeTrailingDelimiter(chosen);
  RefreshDisplays();
}

void TUserSettingsDlgForm::btnDefaultsClick() {
  // Before LoadFrom there are no settings to ask for defaults.
  if (!m_settings) return;
  // Any answer but Yes leaves both folders alone.
  if (Prompt().Question(QStringLiteral("Restore default file locations?"), false, Ask::Destructive) != Answer::Yes) return;
  m_piscesFolder = m_settings->DefaultPISCESFolder();
  // Only the member changes here; the settings receive the folder through StoreTo.
  m_valuationFolder = m_settings->DefaultFilesFolder();
  RefreshDisplays();
}
