// zrsqlTableKeys: an open table as the index choice and the key scan see it:
// its composite-key indexes, its record count, index switching and key
// ranges on its server cursor, and the reference of its current row.
//
// Not thread safe: used by one statement under its session lock.
#pragma once

#include <functional>
#include <vector>

#include "zrsqlKeyRelations.h"
#include "zrsqlRecordHash.h"
#include "zrsqlTableProxy.h"

class TzrSqlCondExp;
class TzrSqlEvalContext;

class TzrSqlTableKeys final : public TzrSqlKeyTable, public TzrSqlKeyView {
 public:
  // onRow is called for each row Scan reads, with the row in the table's buffer.
  TzrSqlTableKeys(TzrSqlTableProxy& table, std::function<void()> onRow);

  std::string DisplayName() const override;
  std::string FieldName(int32_t field) const override;
  TzrFieldType FieldType(int32_t field) const override;
  const std::vector<TzrSqlIndexInfo>& Indexes() const override { return indexes_; }
  int64_t RecordCount() const override;
  int32_t FieldNumberOf(const TzrSqlFieldProxy* field) const override;

  // Raise the engine code when the cursor refuses.
  void SetIndex(int32_t viewIndex) override;
  void SetRange(const TzrSqlKeyBounds& bounds) override;
  void Scan() override;

 private:
  TzrSqlTableProxy& table_;
  std::function<void()> onRow_;
  std::vector<TzrSqlIndexInfo> indexes_;
};

// Reads a table through a key range when the condition is one OR term that
// offers one: onRow runs for each row read, and the condition must still be
// checked on it. Key arguments are evaluated once, in ctx. Afterwards the
// table is back on sequential access without a range. False, with nothing
// read, when no key serves (several OR terms, no usable index, no condition).
// The optimiser's lines go into trace when it is on.
bool zrSqlScanThroughKeys(TzrSqlTableProxy& table, TzrSqlCondExp* where, TzrSqlEvalContext& ctx,
                          const std::function<void()>& onRow, TzrSqlTrace& trace);
