// What the program's database benchmarks share: the settings of a
// connection whose configuration lives in a folder of the benchmark.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include "DBMainDat.h"
#include "FileUtil.h"

namespace bench {

// A connection configured in `config` (a folder path ending in '/', made
// with its temporary folder) by the "database.ini" text `ini`: the embedded
// database by default.
inline TMainData::Settings SettingsIn(const QString& config,
                                      const QByteArray& ini = "[Settings]\nMultiUser=0\n") {
  QDir().mkpath(config + "temp");
  kelvo::WriteFileAtomically(config + "database.ini", ini);
  TMainData::Settings s;
  s.tempFolder = config + "temp/";
  s.iniFileName = config + "database.ini";
  s.configFolder = config;
  s.setUserFolder = [](const QString& f) { return QDir().mkpath(f); };
  return s;
}

}  // namespace bench
