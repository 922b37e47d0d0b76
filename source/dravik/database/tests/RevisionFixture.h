// Shared pieces of the revision tests: a valuation whose results are known
// by hand (the analysis tests' shop: one shop let at 60,000 a year at a
// single yield of 6%, no purchase costs, a five-year DCF bought for
// 1,000,000, sold for 1,200,000 less 2.5%, discounted at 8%), readers of the
// stored rows, and a dump of the three revision tables that shows any change.

#ifndef DRAVIK_DATABASE_TESTS_REVISIONFIXTURE_H
#define DRAVIK_DATABASE_TESTS_REVISIONFIXTURE_H

#include <QCryptographicHash>
#include <QDir>

#include "../../analysis/tests/AnalysisFixture.h"
#include "DBTestSupport.h"
#include "Kelvo.h"

namespace dbtest {

// One TValuation row as the tests compare it.
struct Revision {
  int id = 0;
  int propertyID = 0;
  int revision = 0;
  int priority = 0;
  QString user;
  int valuationDataID = 0;
  bool operator==(const Revision&) const = default;
};
inline void PrintTo(const Revision& r, std::ostream* os) {
  *os << "{id " << r.id << " property " << r.propertyID << " rev " << r.revision << " prio "
      << r.priority << " user " << r.user.toStdString() << " data " << r.valuationDataID << "}";
}

// The revisions of a property in ID order.
inline std::vector<Revision> Revisions(TMainData& d, int propertyID) {
  std::vector<Revision> out;
  TzrTable& t = d.ValuationData().Table;
  for (t.First(); !t.Eof(); t.Next()) {
    if (t.FieldByName("PropertyID").AsInteger() != propertyID) continue;
    out.push_back({int(t.FieldByName("ID").AsInteger()), propertyID,
                   int(t.FieldByName("Revision").AsInteger()),
                   int(t.FieldByName("Priority").AsInteger()), db::Text(t, "User"),
                   int(t.FieldByName("ValuationDataID").AsInteger())});
  }
  return out;
}

inline std::vector<int> RevisionNumbers(TMainData& d, int propertyID) {
  std::vector<int> out;
  for (const Revision& r : Revisions(d, propertyID)) out.push_back(r.revision);
  return out;
}

// {Revision, ActiveRevision} of a property; {-1, -1} when it is gone.
inline std::pair<int, int> Counters(TMainData& d, int propertyID) {
  TzrTable& t = d.PropertyData().Table;
  if (!t.Locate("ID", {int64_t(propertyID)}, 0)) return {-1, -1};
  return {int(t.FieldByName("Revision").AsInteger()),
          int(t.FieldByName("ActiveRevision").AsInteger())};
}

// Every row of a table as text (BLOBs as a hash of their bytes).
inline QStringList Dump(TzrTable& t) {
  QStringList rows;
  for (t.First(); !t.Eof(); t.Next()) {
    QString row;
    for (int i = 0; i < t.FieldCount(); ++i) {
      TField& f = t.Fields(i);
      const std::string bytes = f.IsBlob() ? f.AsBytes() : std::string();
      row += (f.IsBlob()
                  ? QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(bytes),
                                                                 QCryptographicHash::Sha1)
                                            .toHex())
                  : db::Text(f)) +
             "|";
    }
    rows << row;
  }
  return rows;
}

// The three tables a save writes.
inline QStringList DumpRevisionTables(TMainData& d) {
  return Dump(d.PropertyData().Table) + QStringList{"--"} + Dump(d.ValuationData().Table) +
         QStringList{"--"} + Dump(d.ValuationData().BlobTable);
}

// The files of a folder (hidden ones included).
inline QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The valuation file stored for a revision, as bytes.
inline QByteArray StoredFile(TMainData& d, int valuationID) {
  TzrTable& v = d.ValuationData().Table;
  if (!v.Locate("ID", {int64_t(valuationID)}, 0)) return {};
  TzrTable& b = d.ValuationData().BlobTable;
  if (!b.Locate("ID", {v.FieldByName("ValuationDataID").AsInteger()}, 0)) return {};
  return QByteArray::fromStdString(d.ValuationData().BlobTableData().AsBytes());
}

inline QString RecordField(TKelvo& k, const char* name) {
  k.PropertyTable()->First();
  return TKelvo::FieldAsString(k.PropertyTable()->FieldByName(name));
}

}  // namespace dbtest

#endif  // DRAVIK_DATABASE_TESTS_REVISIONFIXTURE_H
