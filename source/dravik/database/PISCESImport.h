// TPISCESImport: the properties of one PISCES 1.4/1.5 file, ticked by the
// user in "Import PISCES data", stored as new revisions of database
// properties (TImport). A run the database stopped part-way shows the
// list again, without reading the file again, its stored properties no
// longer ticked.

#ifndef DRAVIK_DATABASE_PISCESIMPORT_H
#define DRAVIK_DATABASE_PISCESIMPORT_H

#include <functional>

#include "FileImport.h"

class TDBImportPiscesForm;
class TPiscesFile;
namespace pisces {
class PiscesReader;
}

class TPISCESImport final : public TImport {
 public:
  TPISCESImport(TMainData& data, const QString& logFileName, bool showWarnings,
                const QString& tempFolder, QWidget* owner = nullptr);

  void Execute(const QString& fileName) override;

  bool ShowWarnings = false;
  // Called on the run's file service before the file is opened (tests
  // point it at their schemas).
  std::function<void(TPiscesFile&)> ConfigureFileService;

 private:
  // One run of the ticked properties; false when the database stopped it.
  bool Run(pisces::PiscesReader& reader, TPiscesFile& pisces, TDBImportPiscesForm& form,
           const QString& fileName);
};

#endif  // DRAVIK_DATABASE_PISCESIMPORT_H
