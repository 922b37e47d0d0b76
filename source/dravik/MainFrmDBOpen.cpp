// The main window's Open in database mode: the property browser, with the
// "Property Search" dialog first when the PropertySearch option is set, and
// the chosen revision in a new document window.

#include <QLineEdit>
#include <QMdiArea>

#include "DBDialogFrm.h"
#include "DBFindFrm.h"
#include "DBPropertyDat.h"
#include "Kelvo.h"
#include "MainFrm.h"
#include "ProjFrm.h"
#include "Prompter.h"
#include "Services.h"
#include "StartupDat.h"

void TMainForm::DBFileOpenExecute() {
  if (!DatabaseReady()) return;
  if (MainData->PropertyData().Table.GetRecordCount() > 0)
    OpenProperty();
  else if (Prompt().Question(QStringLiteral("Database is empty.  Create new property?"), false) ==
           Answer::Yes)
    NewValuation();
}

void TMainForm::OpenProperty() {
  if (!DBDialogForm) return;
  if (StartupData && StartupData->Options->PropertySearch) {
    if (!SearchProperty()) return;
  } else {
    DBDialogForm->ShowAll();
  }
  if (DBDialogForm->Execute()) OpenDatabaseValuation(DBDialogForm->SelectedValuationID());
}

bool TMainForm::SearchProperty() {
  TDBPropertySearchForm search(this);
  if (Prompt().Exec(search) != QDialog::Accepted) return false;
  // The boxes as typed.
  if (!search.txtName()->text().isEmpty())
    DBDialogForm->FilterByName(search.txtName()->text());
  else if (!search.txtNumber()->text().isEmpty())
    DBDialogForm->FilterByNumber(search.txtNumber()->text());
  else
    DBDialogForm->ShowAll();
  return true;
}

void TMainForm::OpenDatabaseValuation(int valuationID) {
  auto* form = new TProjectForm(std::make_unique<TKelvo>(), this);
  if (!form->LoadFromDatabase(valuationID)) {
    delete form;
    UpdateActions();
    return;
  }
  form->show();
  m_mdi->setActiveSubWindow(form);
  UpdateActions();
}
