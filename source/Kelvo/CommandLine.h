// TCommandLine: the program's parameters (without the program path).
//
// Switches begin with "-" or "/" and are found anywhere, compared ignoring
// case; the program knows "professional" and "standard". The first parameter
// names a file to open when it is not empty, does not begin with "-", and -
// since "/" also starts every absolute path on Linux - is not exactly one of
// the known switches written with "/".

#ifndef KELVO_COMMANDLINE_H
#define KELVO_COMMANDLINE_H

#include <QString>
#include <QStringList>

class TCommandLine final {
 public:
  explicit TCommandLine(QStringList params) : m_params(std::move(params)) {}

  const QStringList& Params() const { return m_params; }

  // True when "-name" or "/name" (any case) is among the parameters.
  bool HasSwitch(const QString& name) const;

  // The file named by the first parameter, or empty when there is none.
  QString FileToOpen() const;

  static const QStringList& KnownSwitches();

 private:
  QStringList m_params;
};

#endif  // KELVO_COMMANDLINE_H
