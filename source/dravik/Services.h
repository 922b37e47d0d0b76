// The program's entries into database mode.
//
// These classes carry the names and calls that the main window and the
// document windows use; in this version they only tell the user that the
// feature is not available and report failure.

#ifndef DRAVIK_SERVICES_H
#define DRAVIK_SERVICES_H

#include <QString>

#include "PISCESFile.h"  // the PISCES file service

class TKelvo;

// Tells the user that `feature` is not available in this version.
void FeatureNotAvailable(const QString& feature);

// The connection to the property database: one per process (MainData).
class TMainData final {
 public:
  bool DatabaseMode = false;   // database mode asked for; set by Connect
  bool Connected = false;
  bool TablesOpen = false;
  bool Administrator = false;  // the logged-in user is an administrator
  QString UserName;

  bool Connect();
  bool DatabaseExists() const { return false; }
  void CreateDatabase();
  bool OpenTables();
  bool Login(bool* skip);
  void Disconnect();

  bool SaveByPropertyName(int* propertyID, int* valuationID, TKelvo& kelvo);
  bool SaveNewRevision(int propertyID, int* valuationID, TKelvo& kelvo, bool makeActive, int priority);
  bool OverwriteRevision(int propertyID, int valuationID, TKelvo& kelvo, bool makeActive, int priority);
  bool SaveAsNewProperty(const QString& name, const QString& number, bool copyAddress, TKelvo& kelvo, int priority,
                         int* valuationID, int* propertyID);
  bool LoadRevision(int valuationID, TKelvo& kelvo);
};

extern TMainData* MainData;

#endif  // DRAVIK_SERVICES_H
