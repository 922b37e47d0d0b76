/*
 * Sorts parameters into switches and file names by their first character, consulting the known
 * list only for those that begin with a slash.
 */
#include "CommandLine.h"

const QStringList& TCommandLine::KnownSwitches() {
  static const QStringList kSwitches = {QStringLiteral("professional"), QStringLiteral("standard")};
  return kSwitches;
}

bool TCommandLine::HasSwitch(const QString& name) const {
  for (const QString& p : m_params) {
    // The size test guards p[0] on an empty parameter and keeps a lone "-" from matching an empty
    // name.
    if (p.size() > 1 && (p[0] == '-' || p[0] == '/') && p.mid(1).compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool TCommandLine::IsSwitch(const QString& param) {
  if (param.startsWith('-')) return true;
  if (!param.startsWith('/')) return false;
  for (const QString& s : KnownSwitches())
    if (param.mid(1).compare(s, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString TCommandLine::FileToOpen() const {
  for (const QString& p : m_params)
    if (!p.isEmpty() && !IsSwitch(p)) return p;
  return QString();
}
