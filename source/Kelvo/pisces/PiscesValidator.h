// Checks a PISCES file before it is read and tells its version.
//
// The first pass reads the file as XML, reporting every well-formedness
// error it meets (the parser recovers where it can) and taking the Version
// of the Pisces element (name ignoring case; the last one wins). Only a file
// of version exactly "1.6.1" then gets a second pass against the schema
// "v161_schema.xsd" of the schema folder. The file is checked in memory: no
// copy of it is written anywhere, and neither pass holds it parsed whole
// (each element is let go once it has ended).
//
// One thread at a time uses a validator.

#ifndef KELVO_PISCES_PISCESVALIDATOR_H
#define KELVO_PISCES_PISCESVALIDATOR_H

#include <QString>
#include <functional>
#include <span>
#include <stdexcept>

namespace pisces {

// The validator's own failure: a missing schema file.
class EXMLException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PiscesValidator {
 public:
  // Errors: "Fatal error: " or "Validation Error: " + the parser's text +
  // " at line L, column C". Messages: "PISCES Version: " + version.
  std::function<void(const QString&)> onError;
  std::function<void(const QString&)> onMessage;
  QString schemaPath;  // folder of the schema files

  // True when the file is well-formed and, for 1.6.1, valid against the
  // schema. *version is the Pisces element's Version (empty when none was
  // read). Throws EXMLException "Schema <file> does not exist." when a 1.6.1
  // file meets no schema file.
  bool Validate(std::span<const char> bytes, QString* version);

 private:
  bool ReadVersion(std::span<const char> bytes, QString* version);
  bool ValidateSchema(std::span<const char> bytes, const QString& schemaFile);
};

}  // namespace pisces

#endif  // KELVO_PISCES_PISCESVALIDATOR_H
