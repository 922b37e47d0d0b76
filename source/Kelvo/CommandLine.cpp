#include "CommandLine.h"

const QStringList& TCommandLine::KnownSwitches() {
  static const QStringList kSwitches = {QStringLiteral("professional"), QStringLiteral("standard")};
  return kSwitches;
}

bool TCommandLine::HasSwitch(const QString& name) const {
  for (const QString& p : m_params) {
    if (p.size() > 1 && (p[0] == '-' || p[0] == '/') && p.mid(1).compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QString TCommandLine::FileToOpen() const {
  if (m_params.isEmpty()) return QString();
  const QString& first = m_params.front();
  if (first.isEmpty() || first.startsWith('-')) return QString();
  if (first.startsWith('/')) {
    for (const QString& s : KnownSwitches())
      if (first.mid(1).compare(s, Qt::CaseInsensitive) == 0) return QString();
  }
  return first;
}
