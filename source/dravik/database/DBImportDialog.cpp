#include "DBImportDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "DBFolderEdit.h"
#include "DBGuards.h"
#include "DBMainDat.h"

TDBImportDialog::TDBImportDialog(TMainData& data, QWidget* parent) : QDialog(parent), m_data(data) {
  Path = new TFolderEdit(this);
  Path->setObjectName(QStringLiteral("Path"));
  cmdImport = new QPushButton(QStringLiteral("&Import"), this);
  cmdImport->setObjectName(QStringLiteral("cmdImport"));
  cmdImport->setDefault(true);
  cmdClose = new QPushButton(QStringLiteral("Close"), this);
  cmdClose->setObjectName(QStringLiteral("cmdClose"));
  // While running, the long-run guard takes the click as a cancel. A run
  // is a database action as any other: a lost connection is made again
  // first, and one lost during it told in the program's words.
  connect(cmdImport, &QPushButton::clicked, this, [this] {
    if (!Running()) m_data.RunAction([this] { StartImport(); });
  });
  connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TDBImportDialog::reject() {
  if (!Running()) QDialog::reject();
}

void TDBImportDialog::Arrange(const QString& pathLabel, QFormLayout* form,
                              std::initializer_list<QWidget*> below) {
  form->insertRow(0, pathLabel, Path);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdImport);
  buttons->addWidget(cmdClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  for (QWidget* w : below) layout->addWidget(w);
  layout->addLayout(buttons);
}

void TDBImportDialog::RunGuarded(const std::function<void(TLongRun&)>& body) {
  TLongRun run(this, cmdImport);
  m_run = &run;
  struct Reset {
    TLongRun*& run;
    ~Reset() { run = nullptr; }
  } reset{m_run};
  body(run);
}
