#include "PISCESImport.h"

#include <QHash>
#include <QListWidget>

#include "DBGuards.h"
#include "DBImportPiscesFrm.h"
#include "DBMainDat.h"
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
  // A run the database stopped shows the list again, the file still read,
  // with the properties it stored no longer ticked: Import stores the rest
  // (connecting again first), or Cancel ends.
  while (Prompt().Exec(form) == QDialog::Accepted) {
    bool stopped = false;
    if (!Data().RunAction([&] { stopped = !Run(*reader, pisces, form, fileName); })) continue;
    if (!stopped) return;
  }
}

bool TPISCESImport::Run(pisces::PiscesReader& reader, TPiscesFile& pisces, TDBImportPiscesForm& form,
                        const QString& fileName) {
  TImportFiles files(TempFolder());  // deleted before the log is shown, and on every path out
  QHash<QString, int> chosen;         // the temporary file of each property written
  int errors = 0;
  int leftOut = 0;  // ticked properties the reader could not read
  {
    THourglass wait;
    ShowStatus(QStringLiteral("Importing PISCES file - please wait..."));
    LogHeader(QStringLiteral("PISCES Import"));
    Log().Log(QStringLiteral("--- Importing from PISCES file ") + fileName +
              QStringLiteral(" ---"));
    const QStringList names = reader.PropertyNames();
    for (const int i : form.Checked()) {
      TKelvo kelvo;
      // A property that cannot be read is left out; the reader's own
      // messages of the read say why.
      const qsizetype before = pisces.Log().Messages().size();
      const qsizetype warningsBefore = pisces.Log().Warnings().size();
      if (!reader.ReadProperty(i, kelvo)) {
        const QStringList why = pisces.Log().Messages().mid(before);
        Log().Log(QStringLiteral("ERROR: Property %1 of %2 left out: %3")
                      .arg(MessageExcerpt(names.value(i)), fileName,
                           why.isEmpty() ? QStringLiteral("it cannot be read") : why.join(QStringLiteral("; "))));
        ++leftOut;
        continue;
      }
      // Texts the read kept only in part (the reader names the property,
      // the field and what was cut).
      for (const QString& w : pisces.Log().Warnings().mid(warningsBefore))
        Log().Log(QStringLiteral("WARNING: ") + w);
      QString t;
      if (files.Create(i, &t) && kelvo.SaveToFile(t)) {
        files.Add(t);
        chosen.insert(t, i);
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
  bool stopped = false;
  if (errors == 0 && !files.Files().isEmpty()) {
    stopped = !ImportFiles(form.ByName(), files.Files(), form.User());
    for (const QString& t : StoredFiles()) form.Properties->item(chosen.value(t))->setCheckState(Qt::Unchecked);
  } else if (errors > 0) {
    Log().Error(QStringLiteral("There were errors.  Import aborted."));
  }
  if (leftOut > 0)
    Log().Error(QStringLiteral("%1 of the %2 chosen properties could not be read and %3 left out.")
                    .arg(leftOut)
                    .arg(form.Checked().size())
                    .arg(leftOut == 1 ? QStringLiteral("was") : QStringLiteral("were")));
  files.Remove();  // the log window keeps its lines in memory
  Log().NewLine();
  Log().NewLine();
  ShowLog(QStringLiteral("PISCES Import"));
  return !stopped;
}
