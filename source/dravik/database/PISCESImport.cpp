#include "PISCESImport.h"

#include "DBGuards.h"
#include "DBImportPiscesFrm.h"
#include "Kelvo.h"
#include "PISCESFile.h"
#include "Prompter.h"

TPISCESImport::TPISCESImport(TMainData& data, const QString& logFileName, bool showWarnings,
                             const QString& tempFolder, QWidget* owner)
    : TImport(data, logFileName, tempFolder, owner), ShowWarnings(showWarnings) {}

void TPISCESImport::Execute(const QString& fileName) {
  if (!CheckRights() || !CheckTempFolder()) return;
  TPiscesFile pisces;
  pisces.ShowWarnings = ShowWarnings;
  pisces.TempFolder = TempFolder();
  pisces.Owner = Owner();
  if (ConfigureFileService) ConfigureFileService(pisces);

  std::unique_ptr<pisces::PiscesReader> reader;
  {
    THourglass wait;
    ShowStatus(QStringLiteral("Reading PISCES file - please wait..."));
    reader = pisces.Open(fileName);
    HideStatus();
  }
  if (!reader) return;

  TDBImportPiscesForm form(Owner());
  form.SetProperties(reader->PropertyNames());
  if (Prompt().Exec(form) != QDialog::Accepted) return;

  TImportFiles files(TempFolder());  // deleted on every path out
  int errors = 0;
  {
    THourglass wait;
    ShowStatus(QStringLiteral("Importing PISCES file - please wait..."));
    LogHeader(QStringLiteral("PISCES Import"));
    Log().Log(QStringLiteral("--- Importing from PISCES file ") + fileName +
              QStringLiteral(" ---"));
    for (const int i : form.Checked()) {
      TKelvo kelvo;
      // A property that cannot be read is left out without a word.
      if (!reader->ReadProperty(i, kelvo)) continue;
      QString t;
      if (files.Create(i, &t) && kelvo.SaveToFile(t)) {
        files.Add(t);
        PDataSet& p = *kelvo.PropertyTable();
        p.First();
        Log().Log(QStringLiteral("Property ") + PropertyDescription(p) +
                  QStringLiteral(" saved to file ") + t);
      } else {
        Log().Error(QStringLiteral("Unable to save file ") + t);
        ++errors;
      }
    }
    HideStatus();
  }
  if (errors == 0 && !files.Files().isEmpty())
    ImportFiles(form.ByName(), files.Files(), form.User());
  else if (errors > 0)
    Log().Error(QStringLiteral("There were errors.  Import aborted."));
  Log().NewLine();
  Log().NewLine();
  ShowLog(QStringLiteral("PISCES Import"));
}
