// zrsqlTableCopy: copying rows between open tables, and remembered rows.
//
// TzrFieldCopier copies a row column by column from source field proxies
// into target field proxies: a pair of the same type and stored length is
// copied as stored bytes (a BLOB as a new BLOB of the target table holding
// the same data), any other pair passes through a value and is converted.
//
// The table-proxy operations built on them (CopyTop, Distinct, CopyWhere,
// HasDuplicateRows, CopyToIndexedTable, SaveAs) are declared with
// TzrSqlTableProxy.
//
// Not thread safe; made and freed within one statement operation.
#pragma once

#include <cstdint>
#include <vector>

#include "zrsqlValues.h"

class TzrSqlTableFieldProxy;

class TzrFieldCopier {
 public:
  explicit TzrFieldCopier(bool copyBlobData) : copyBlobData_(copyBlobData) {}
  // Appends a pair; neither proxy is owned, and both must outlive the copier.
  void AddPair(TzrSqlTableFieldProxy& source, TzrSqlTableFieldProxy& target);
  // Copies every pair, in order, from the source tables' current rows into
  // the target tables' record buffers. A conversion that fails raises and
  // leaves the later pairs uncopied.
  void Execute();
  bool CopyBlobData() const { return copyBlobData_; }

 private:
  struct Pair {
    TzrSqlTableFieldProxy* source;
    TzrSqlTableFieldProxy* target;
    bool direct;  // same type and stored length: copied as bytes
    bool blob;    // a direct BLOB pair
  };
  const bool copyBlobData_;  // kept for the callers' directive; BLOBs are always copied
  std::vector<Pair> pairs_;
};
