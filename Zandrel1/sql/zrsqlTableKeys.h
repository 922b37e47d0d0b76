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
class TzrServerCursor;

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
  // Whether the cursor reads along index number (-1: record order).
  static bool OnIndex(const TzrServerCursor& c, int32_t number);

  TzrSqlTableProxy& table_;
  std::function<void()> onRow_;
  std::vector<TzrSqlIndexInfo> indexes_;
  std::vector<uint8_t> saved_, low_, high_;  // SetRange's record images
};

// The value of a key argument, computed in ctx from the outer rows.
TzrSqlVariant zrSqlKeyArgument(const TzrSqlKeyOffer& arg, TzrSqlEvalContext& ctx);
// The members of an IN key's list, computed in ctx.
std::vector<TzrSqlVariant> zrSqlKeyListMembers(const TzrSqlKeyOffer& arg, TzrSqlEvalContext& ctx);
