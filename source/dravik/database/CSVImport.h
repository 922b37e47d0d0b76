// TCSVImport: a comma-separated file of property, tenant, profile and area
// rows (columns as "CSVImport.map" beside it says) stored as new revisions
// of database properties (TImport). The scan turns each property block into
// a temporary valuation file; only a scan without errors, confirmed by the
// user, is imported.

#ifndef DRAVIK_DATABASE_CSVIMPORT_H
#define DRAVIK_DATABASE_CSVIMPORT_H

#include <memory>

#include "CSVValuationReader.h"
#include "FileImport.h"

class TProgressDlgForm;

class TCSVImport final : public TImport, private csv::TCSVImportSink {
 public:
  // The reader's options come from the program options (when there are any).
  TCSVImport(TMainData& data, const QString& logFileName, const QString& tempFolder,
             QWidget* owner = nullptr);
  ~TCSVImport() override;

  // Map and file errors (csv::ECSVError) pass to the caller.
  void Execute(const QString& fileName) override;

  csv::CSVImportOptions Options;

 private:
  void Error(const QString& line) override;
  void Warning(const QString& line) override;
  bool PropertyDone(TKelvo& valuation, int block) override;
  void LineRead(int lineNumber) override;

  TImportFiles* m_files = nullptr;         // the run's files while the scan runs
  TProgressDlgForm* m_progress = nullptr;  // the scan's progress while it runs
};

#endif  // DRAVIK_DATABASE_CSVIMPORT_H
