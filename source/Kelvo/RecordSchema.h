// The field names of the Tenant, Captype, Lease and Cost tables in schema
// order, and TRecordValues, a copy of every field value of one record.
//
// The engine's tables cannot list their fields, so the program keeps the
// names here. TRecordValues reads each field in its own type (texts as bytes,
// doubles as doubles, the rest as integers), so a copy written back is exact.

#ifndef KELVO_RECORDSCHEMA_H
#define KELVO_RECORDSCHEMA_H

#include <QByteArray>
#include <QStringList>
#include <string>
#include <vector>

class PDataSet;

// Field names of the named table ("Tenant", "Captype", "Lease", "Cost"); empty
// for any other name.
const std::vector<std::string>& RecordFieldNames(const std::string& tableName);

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
