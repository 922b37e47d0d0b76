/*
 * Takes the report and temporary folders from StartupData when it is set, and otherwise falls back
 * to the program's folder or this process.
 */
#include "OutputSupport.h"

#include <QTemporaryDir>

#include "StartupDat.h"

QString ReportsFolder() {
  return (StartupData ? StartupData->ReportsDir
                      : QCoreApplication::applicationDirPath() + QStringLiteral("/reports")) +
         QLatin1Char('/');
}

QString PrivateTempFolder() {
  if (StartupData && !StartupData->TempDir.isEmpty()) return StartupData->TempDir;
  static QTemporaryDir own;  // mode 0700, random name; removed at exit
  return own.path() + QLatin1Char('/');
}
