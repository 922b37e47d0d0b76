// The field names of the Property, Tenant, Captype, Lease and Cost tables in
// schema order, the size of each text field, and TRecordValues, a copy of
// every field value of one record.
//
// The engine's tables cannot list their fields nor tell their sizes, so the
// program keeps both here, the one place that knows them: the editors' text
// boxes, the imports and the copies between a database property row and a
// valuation take their limits from RecordTextChars. TRecordValues reads each
// field in its own type (texts as bytes, doubles as doubles, the rest as
// integers), so a copy written back is exact.

#ifndef KELVO_RECORDSCHEMA_H
#define KELVO_RECORDSCHEMA_H

#include <QByteArray>
#include <QStringList>
#include <string>
#include <vector>

class PDataSet;

// Field names of the named table ("Property", "Tenant", "Captype", "Lease",
// "Cost"); empty for any other name.
const std::vector<std::string>& RecordFieldNames(const std::string& tableName);

// The characters the text field `fieldName` of the named table holds: its
// stored size less the closing NUL (63 for every record's Name, 79 for the
// property's Fund, 2047 for its Notes). The engine keeps a longer text's
// first characters only. -1 for a field that is not text, and for a name the
// table does not have.
int RecordTextChars(const std::string& tableName, const std::string& fieldName);

class TRecordValues final {
 public:
  struct Value {
    std::string name;
    char type = 0;     // the field's type code
    QByteArray text;   // type 4
    double number = 0; // type 3
    int integer = 0;   // types 0, 1, 2
  };

  // Reads the current field values of `table` (whatever its state) for the
  // fields of `tableName` that the table has.
  void Read(PDataSet* table, const std::string& tableName);
  // Writes the values into the fields (the table must be in edit or insert
  // state for them to reach the record).
  void Write(PDataSet* table) const;
  bool Empty() const { return m_values.empty(); }
  void Clear() { m_values.clear(); }
  const std::vector<Value>& Values() const { return m_values; }

  // Every differing field as "name: a <> b", for test output; empty when equal.
  static QStringList Differences(const TRecordValues& a, const TRecordValues& b);

 private:
  std::vector<Value> m_values;
};

#endif  // KELVO_RECORDSCHEMA_H
