/*
 * Lets the user tick properties in a list and choose how they are signed and referenced; nothing
 * is imported here. SetProperties fills the list, and after the dialog is accepted Checked, User
 * and ByName give the choices. The ticks come back as positions, so the caller must keep the names
 * in the order it passed them. The Import button accepts the dialog only with at least one tick
 * and a question answered Yes.
 */
#include "DBImportPiscesFrm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DBImportOptions.h"
#include "Prompter.h"

TDBImportPiscesForm::TDBImportPiscesForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DBImportPiscesForm"));
  setWindowTitle(QStringLiteral("Import PISCES data"));
  Properties = new QListWidget(this);
  Properties->setObjectName(QStringLiteral("Properties"));
  const auto button = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(QLatin1String(caption), this);
    b->setObjectName(QLatin1String(name));
    // Without this a button holding the focus would take over the Enter key; this way Enter stays
    // with Import, the default button.
    b->setAutoDefault(false);
    return b;
  };
  btnAll = button("btnAll", "All");
  btnNone = button("btnNone", "None");
  btnOK = button("btnOK", "Import");
  btnCancel = button("btnCancel", "Cancel");
  btnOK->setDefault(true);
  // Sets the four option members, so it must run before the connections and UpdateUserEdit use
  // them.
  QGroupBox* options = BuildImportOptions(this, &btnSetUser, &txtUser, &btnNumberRef, &btnNameRef);

  auto* side = new QVBoxLayout;
  side->addWidget(btnAll);
  side->addWidget(btnNone);
  side->addStretch();
  side->addWidget(btnOK);
  side->addWidget(btnCancel);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Properties:"), this), 0, 0);
  grid->addWidget(Properties, 1, 0);
  grid->addLayout(side, 1, 1);
  grid->addWidget(options, 2, 0, 1, 2);
  resize(460, 380);

  connect(btnAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(btnNone, &QPushButton::clicked, this, [this] { CheckAll(false); });
  connect(btnOK, &QPushButton::clicked, this, &TDBImportPiscesForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnSetUser, &QCheckBox::toggled, this, &TDBImportPiscesForm::UpdateUserEdit);
  // The toggled signal comes only on a change, so the first state is set by hand: box unticked,
  // edit disabled.
  UpdateUserEdit();
}

void TDBImportPiscesForm::SetProperties(const QStringList& names) {
  Properties->clear();
  for (const QString& n : names) {
    // Passing the list as parent appends the item and gives the list its ownership.
    auto* item = new QListWidgetItem(n, Properties);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
}

// With the first and fourth of five properties ticked this gives 0 and 3.
QList<int> TDBImportPiscesForm::Checked() const {
  QList<int> out;
  for (int i = 0; i < Properties->count(); ++i)
    if (Properties->item(i)->checkState() == Qt::Checked) out << i;
  return out;
}

// A ticked box with an empty edit gives an empty name as well, the same answer as an unticked one.
QString TDBImportPiscesForm::User() const {
  return btnSetUser->isChecked() ? txtUser->text() : QString();
}

bool TDBImportPiscesForm::ByName() const { return btnNameRef->isChecked(); }

void TDBImportPiscesForm::CheckAll(bool checked) {
  for (int i = 0; i < Properties->count(); ++i)
    Properties->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TDBImportPiscesForm::UpdateUserEdit() { txtUser->setEnabled(btnSetUser->isChecked()); }

void TDBImportPiscesForm::btnOKClick() {
  const int n = CheckedCount();
  if (n < 1) {
    Prompt().Message(MsgKind::Information, windowTitle(),
                     QStringLiteral("No properties selected."));
    return;
  }
  const QString text = QStringLiteral("Proceed and import %1 %2?")
                           .arg(n)
                           .arg(n < 2 ? QStringLiteral("property") : QStringLiteral("properties"));
  // An answer other than Yes leaves the dialog open with its ticks as they were.
  if (Prompt().Question(text, false) == Answer::Yes) accept();
}
