/*
 * Imports a CSV file in two stages, so that nothing reaches the database until the whole file has
 * been read. Execute lets the reader scan the file, and the reader reports back through the sink
 * methods: PropertyDone saves each valuation to a temporary file, LineRead moves the progress bar.
 * Those callbacks find the run's files and progress window through two member pointers that are
 * set only during the scan.
 */
#include "CSVImport.h"

#include <QFileInfo>
#include <QPushButton>

#include "DBImportCSVFrm.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "Kelvo.h"
#include "KelvoOpt.h"
#include "PiscesForms.h"
#include "Prompter.h"
#include "StartupDat.h"

TCSVImport::TCSVImport(TMainData& data, const QString& logFileName, const QString& tempFolder,
                       QWidget* owner)
    : TImport(data, logFileName, tempFolder, owner) {
  if (StartupData && StartupData->Options) {
    Options.defaultTemplate = StartupData->Options->DefaultTemplate;
    Options.defaultReviewFrequency = StartupData->Options->GetReviewFrequency();
  }
  // The property row is made from the valuation's texts: what its columns
  // cannot hold is refused at the scan, with the file and line, before
  // anything is stored.
  TzrTable& row = data.PropertyData().Table;
  // A field with no matching column, or whose column has size 0, gets no entry and so no length
  // limit.
  for (const QString& field : TPropertyData::RecordToRowFields())
    if (const TFieldDef* column = row.FieldDefs.Find(field.toLatin1().constData()); column && column->size > 0)
      Options.propertyStoreChars.insert(field, int(column->size));
}

TCSVImport::~TCSVImport() = default;

void TCSVImport::Execute(const QString& fileName) {
  if (!CheckRights() || !CheckTempFolder()) return;
  TDBImportCSVForm form(Owner());
  csv::TCSVValuationReader reader(*this, Options);
  const QString map = csv::TCSVValuationReader::MapFileFor(fileName);
  if (!QFileInfo::exists(map)) {
    Prompt().Message(MsgKind::Error, QString(),
                     QStringLiteral("Map file (CSVImport.map) not found."));
    return;
  }
  // Loaded before the dialog opens, so an unusable map ends the run by exception before the user
  // is asked anything or a log header is written.
  reader.LoadMap(map);
  if (Prompt().Exec(form) != QDialog::Accepted) return;
  // The same ByName choice goes to ImportFiles below; the two must agree.
  reader.SetReferenceField(form.ByName() ? QStringLiteral("Name") : QStringLiteral("Number"));

  LogHeader(QStringLiteral("CSV Import"));
  Log().Log(QStringLiteral("--- Reading CSV file ") + fileName + QStringLiteral(" ---"));
  TImportFiles files(TempFolder());  // deleted before the log is shown, and on every path out
  {
    TProgressDlgForm progress;
    progress.setWindowTitle(QStringLiteral("Scanning CSV File"));
    progress.AddMessage(QStringLiteral("Scanning CSV File. Please wait..."));
    progress.SetMax(csv::TCSVTextFile::CountLines(fileName));
    progress.btnCancel->hide();
    progress.show();
    progress.repaint();
    m_files = &files;
    m_progress = &progress;
    // Declared after progress and files, so it is destroyed before them: the pointers are cleared
    // before their targets go, even when Process throws.
    struct Reset {
      TCSVImport* self;
      ~Reset() {
        self->m_files = nullptr;
        self->m_progress = nullptr;
      }
    } reset{this};
    reader.Process(fileName);
  }
  // A scan with no errors and no saved files takes neither branch: no question is asked and only
  // the log is shown.
  if (reader.ErrorCount() == 0 && !files.Files().isEmpty()) {
    if (Prompt().Question(QStringLiteral("CSV file scanned.  Import into database?"), false) ==
        Answer::Yes)
      Data().RunAction([&] { ImportFiles(form.ByName(), files.Files(), form.User()); });
    else
      Log().Error(QStringLiteral("Import cancelled."));
  } else if (reader.ErrorCount() > 0) {
    Log().Error(QStringLiteral("There were errors.  Import aborted."));
  }
  files.Remove();  // the log window keeps its lines in memory
  Log().NewLine();
  Log().NewLine();
  ShowLog(QStringLiteral("CSV Import"));
}

void TCSVImport::Error(const QString& line) { Log().Error(line); }

// In the log only: the import goes on, and the log window shows it at the end.
void TCSVImport::Warning(const QString& line) { Log().Log(line); }

bool TCSVImport::PropertyDone(TKelvo& valuation, int block) {
  QString t;
  // The order matters: Create supplies the path in t that SaveToFile writes to. Only a file saved
  // in full is added to the list that gets imported.
  if (!m_files || !m_files->Create(block, &t) || !valuation.SaveToFile(t)) {
    Log().Error(QStringLiteral("Unable to save file ") + t);
    return false;
  }
  m_files->Add(t);
  PDataSet& p = *valuation.PropertyTable();
  p.First();
  Log().Log(QStringLiteral("Property ") + PropertyDescription(p) +
            QStringLiteral(" saved to file ") + t);
  return true;
}

void TCSVImport::LineRead(int) {
  if (m_progress) m_progress->StepIt();
}
