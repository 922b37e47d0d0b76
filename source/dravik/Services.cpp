#include "Services.h"

#include "Prompter.h"

TMainData* MainData = nullptr;

namespace {
const char kDatabase[] = "The property database";
}  // namespace

void FeatureNotAvailable(const QString& feature) {
  Prompt().Message(MsgKind::Information, QString(), feature + " is not available in this version.");
}

bool TMainData::Connect() {
  DatabaseMode = true;
  FeatureNotAvailable(QLatin1String(kDatabase));
  return false;
}

void TMainData::CreateDatabase() { FeatureNotAvailable(QLatin1String(kDatabase)); }

bool TMainData::OpenTables() {
  FeatureNotAvailable(QLatin1String(kDatabase));
  return false;
}

bool TMainData::Login(bool* skip) {
  *skip = true;
  return true;
}

void TMainData::Disconnect() {
  Connected = false;
  TablesOpen = false;
}

bool TMainData::SaveByPropertyName(int*, int*, TKelvo&) {
  FeatureNotAvailable(QLatin1String(kDatabase));
  return false;
}

bool TMainData::SaveNewRevision(int, int*, TKelvo&, bool, int) {
  FeatureNotAvailable(QLatin1String(kDatabase));
  return false;
}

bool TMainData::OverwriteRevision(int, int, TKelvo&, bool, int) {
  FeatureNotAvailable(QLatin1String(kDatabase));
  return false;
}

bool TMainData::SaveAsNewProperty(const QString&, const QString&, bool, TKelvo&, int, int*, int*) {
  FeatureNotAvailable(QLatin1String(kDatabase));
  return false;
}

bool TMainData::LoadRevision(int, TKelvo&) {
  FeatureNotAvailable(QLatin1String(kDatabase));
  return false;
}
