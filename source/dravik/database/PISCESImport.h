// TPISCESImport: the properties of one PISCES 1.4/1.5 file, ticked by the
// user in "Import PISCES data", stored as new revisions of database
// properties (TImport).

#ifndef DRAVIK_DATABASE_PISCESIMPORT_H
#define DRAVIK_DATABASE_PISCESIMPORT_H

#include <functional>

#include "FileImport.h"

class TDBImportPiscesForm;
class TPiscesFile;

class TPISCESImport final : public TImport {
 public:
  TPISCESImport(TMainData& data, const QString& logFileName, bool showWarnings,
                const QString& tempFolder, QWidget* owner = nullptr);

  void Execute(const QString& fileName) override;

  bool ShowWarnings = false;
  // Called on the run's file service before the file is opened (tests
  // point it at their schemas).
  std::function<void(TPiscesFile&)> ConfigureFileService;
};

#endif  // DRAVIK_DATABASE_PISCESIMPORT_H
