/*
 * Builds the welcome dialog and turns the user's choice into an accepted or rejected result. OK
 * with "open" chosen and a double click in the list both go through PickFile, which stores the
 * path in m_chosen before it accepts. For a new valuation the dialog is accepted with m_chosen
 * empty.
 */
#include "StartFrm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TStartForm::TStartForm(QWidget* owner, std::function<QString()> pickFile)
    : QDialog(owner), m_pickFile(std::move(pickFile)) {
  setObjectName(QStringLiteral("StartForm"));
  setWindowTitle(QStringLiteral("Welcome"));

  auto* banner = new QLabel(QStringLiteral("Kelvo Tessivar"), this);
  banner->setAlignment(Qt::AlignCenter);
  banner->setStyleSheet(QStringLiteral("background:#1f4e79; color:white; font-size:16pt; font-weight:bold; padding:8px;"));

  btnNew = new QRadioButton(QStringLiteral("Create a new valuation"), this);
  btnNew->setObjectName(QStringLiteral("btnNew"));
  btnNew->setChecked(true);
  btnOpen = new QRadioButton(QStringLiteral("Open an existing valuation"), this);
  btnOpen->setObjectName(QStringLiteral("btnOpen"));
  Files = new QListWidget(this);
  Files->setObjectName(QStringLiteral("Files"));
  btnShowTenantSchedule = new QCheckBox(QStringLiteral("Show Tenant Schedule"), this);
  btnShowTenantSchedule->setObjectName(QStringLiteral("btnShowTenantSchedule"));
  btnShowTenantSchedule->setChecked(true);
  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setDefault(true);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(banner);
  layout->addWidget(btnNew);
  layout->addWidget(btnShowTenantSchedule);
  layout->addWidget(btnOpen);
  layout->addWidget(Files, 1);
  layout->addLayout(buttons);

  connect(btnNew, &QRadioButton::toggled, this, &TStartForm::UpdateFilesEnabled);
  connect(btnOpen, &QRadioButton::toggled, this, &TStartForm::UpdateFilesEnabled);
  connect(cmdOK, &QPushButton::clicked, this, &TStartForm::cmdOKClick);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A disabled list gets no double clicks, so this way in needs btnOpen checked, just as
  // cmdOKClick does.
  connect(Files, &QListWidget::itemDoubleClicked, this, [this] { PickFile(); });
  // btnNew was checked before the signals were connected, so the list's first state has to be set
  // here.
  UpdateFilesEnabled();
  // A dialog border: fixed size, no minimise or maximise; long paths scroll
  // sideways in the list.
  Files->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFixedSize(440, 380);
  setWindowFlags(windowFlags() & ~(Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
}

void TStartForm::SetFiles(const QStringList& files) {
  Files->clear();
  // Must stay in row 0, which PickFile takes as the wish to browse; files[0] is thus in row 1.
  Files->addItem(QStringLiteral("More Files..."));
  Files->addItems(files);
  Files->setCurrentRow(0);
}

bool TStartForm::OpenSelected() const { return btnOpen->isChecked(); }
bool TStartForm::ShowTenantSchedule() const { return btnShowTenantSchedule->isChecked(); }

void TStartForm::showEvent(QShowEvent* event) {
  // Forgets the choice of an earlier showing, which would otherwise still be reported after Cancel
  // or a new valuation.
  m_chosen.clear();
  UpdateFilesEnabled();
  QDialog::showEvent(event);
}

void TStartForm::UpdateFilesEnabled() { Files->setEnabled(btnOpen->isChecked()); }

void TStartForm::PickFile() {
  const int row = Files->currentRow();
  // An empty list, as before SetFiles, has no current row (-1): nothing happens and the dialog
  // stays open.
  if (row < 0) return;
  if (row == 0) {
    // Calling an empty std::function would throw; without a picker the step counts as cancelled.
    const QString chosen = m_pickFile ? m_pickFile() : QString();
    if (chosen.isEmpty()) return;  // the welcome dialog stays open
    m_chosen = chosen;
    accept();
    return;
  }
  // The path is the item's text itself, so the list must show full, unshortened names.
  m_chosen = Files->item(row)->text();
  accept();
}

void TStartForm::cmdOKClick() {
  if (btnOpen->isChecked())
    PickFile();
  else
    accept();
}
