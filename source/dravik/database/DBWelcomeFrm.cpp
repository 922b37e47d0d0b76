/*
 * Offers four starting options as radio buttons and keeps the handler of the checked one in
 * ChosenAction. No handler is run here; selecting an option only copies it.
 */
#include "DBWelcomeFrm.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "DBPropertyDialog.h"

TDBWelcomeForm::TDBWelcomeForm(QWidget* owner, Handlers handlers) : QDialog(owner), m_handlers(std::move(handlers)) {
  setObjectName(QStringLiteral("DBWelcomeForm"));
  setWindowTitle(QStringLiteral("Kelvo Tessivar"));
  auto* prompt = new QLabel(QStringLiteral("Please choose an option below."), this);
  QFont bold = prompt->font();
  bold.setBold(true);
  prompt->setFont(bold);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt);
  auto* options = new QGridLayout;
  layout->addLayout(options);
  QStyle* s = QApplication::style();
  // Each option beside the icon of its main-window action.
  const auto add = [&](QRadioButton*& button, const char* name, const QString& caption, QStyle::StandardPixmap icon,
                       const std::function<void()>* handler) {
    button = new QRadioButton(caption, this);
    button->setObjectName(QLatin1String(name));
    auto* picture = new QLabel(this);
    picture->setPixmap(s->standardIcon(icon).pixmap(24, 24));
    // Read before the widgets are added, so the icon and its button share one new row.
    const int row = options->rowCount();
    options->addWidget(picture, row, 0);
    options->addWidget(button, row, 1);
    // `handler` points into m_handlers, which lives as long as the form, so capturing the pointer
    // is enough. Changing the choice toggles two buttons, and the one switched off must not
    // overwrite the action.
    connect(button, &QRadioButton::toggled, this, [this, handler](bool on) {
      if (on) ChosenAction = *handler;
    });
  };
  add(btnNew, "btnNew", QStringLiteral("Create New Property"), QStyle::SP_FileIcon, &m_handlers.newProperty);
  add(btnOpen, "btnOpen", QStringLiteral("Open Property"), QStyle::SP_DirOpenIcon, &m_handlers.openProperty);
  add(btnAnalysis, "btnAnalysis", QStringLiteral("Analysis"), QStyle::SP_DesktopIcon, &m_handlers.analysis);
  add(btnCashflow, "btnCashflow", QStringLiteral("Cashflow"), QStyle::SP_DriveNetIcon, &m_handlers.cashflow);
  btnOpen->setChecked(true);
  // An action is set from the start, so OK works without a click. Nothing here clears it on
  // Cancel, so the dialog's result must be checked before using it.
  ChosenAction = m_handlers.openProperty;

  dbui::AddOkCancel(this, layout, &btnOK, &btnCancel);
  dbui::SetDialogBorder(this);
}
