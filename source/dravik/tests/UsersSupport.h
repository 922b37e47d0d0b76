// A password scrambled as the administration tool stores it, for the tests
// of the file-mode users.

#ifndef DRAVIK_TESTS_USERSSUPPORT_H
#define DRAVIK_TESTS_USERSSUPPORT_H

#include <QString>

#include "UsersFile.h"

// What the administration tool stores: each character's code + 587 as three
// decimal digits.
inline QString Scramble(const QString& plain) {
  QString out;
  for (QChar c : plain) out += QString::number(c.unicode() + TUsersFile::kScrambleKey);
  return out;
}

#endif  // DRAVIK_TESTS_USERSSUPPORT_H
