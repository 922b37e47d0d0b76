// TCommandLine: the program's parameters (without the program path).
//
// Switches begin with "-" or "/" and are found anywhere, compared ignoring
// case; the program knows "professional" and "standard". A parameter that
// begins with "-" is always a switch. One that begins with "/" is a switch
// only when it is exactly one of the known switches: "/" also starts every
// absolute path on Linux. Every other parameter that is not empty names a
// file; the first of them is the file to open, whether it comes before the
// switches or after them ("file.val -standard", "-standard file.val").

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

  // The file named by the first parameter that is neither empty nor a
  // switch; empty when there is none.
  QString FileToOpen() const;

  static const QStringList& KnownSwitches();

 private:
  // A parameter that is a switch (see above), known or not.
  static bool IsSwitch(const QString& param);

  QStringList m_params;
};

#endif  // KELVO_COMMANDLINE_H
