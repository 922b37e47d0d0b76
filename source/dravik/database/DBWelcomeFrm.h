// TDBWelcomeForm: the start chooser of database mode (caption "Kelvo
// Tessivar"): create a property, open one (the default), the analysis or
// the cash flow. The dialog only chooses: on OK its caller runs
// ChosenAction, the main-window handler of the chosen option.

#ifndef DRAVIK_DATABASE_DBWELCOMEFRM_H
#define DRAVIK_DATABASE_DBWELCOMEFRM_H

#include <QDialog>
#include <functional>

class QPushButton;
class QRadioButton;

class TDBWelcomeForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBWelcomeForm)

 public:
  // The main window's handlers the four options stand for.
  struct Handlers {
    std::function<void()> newProperty;   // "Create New Property"
    std::function<void()> openProperty;  // "Open Property"
    std::function<void()> analysis;      // "Analysis"
    std::function<void()> cashflow;      // "Cashflow"
  };

  TDBWelcomeForm(QWidget* owner, Handlers handlers);

  // The handler of the option last chosen; "Open Property" at first.
  std::function<void()> ChosenAction;

  QRadioButton* btnNew;
  QRadioButton* btnOpen;
  QRadioButton* btnAnalysis;
  QRadioButton* btnCashflow;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  Handlers m_handlers;
};

#endif  // DRAVIK_DATABASE_DBWELCOMEFRM_H
