// The small table the cursor tests work on: Id (unique index "ById"), Grp
// (index "ByGrp" on group, then id), Amount, and optionally a record
// revision; index 0 is the sequential access index.
#pragma once

#include <memory>
#include <vector>

#include "zrsdServerDataDict.h"

struct TzrRentTable {
  explicit TzrRentTable(bool amountRequired, bool revisions = false)
      : def(std::make_unique<TzrServerDataDict>()) {
    def->AddField("Id", "", zrtInt32, 0, 0, false);
    def->AddField("Grp", "", zrtInt32, 0, 0, false);
    def->AddField("Amount", "", zrtInt32, 0, 0, amountRequired);
    if (revisions) def->AddField("Rev", "", zrtRecRev, 0, 0, false);
    def->AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
    auto* grp = def->AddIndex("ByGrp", 0, true, "")->CompKey();
    grp->AddKeyField(1);
    grp->AddKeyField(0);
  }
  std::vector<uint8_t> Buffer() const {
    return std::vector<uint8_t>(size_t(def->GetRecordLength()));
  }
  std::vector<uint8_t> Row(int32_t id, int32_t grp, int32_t amount = 100) const {
    std::vector<uint8_t> r = Buffer();
    def->InitRecord(r.data());
    def->SetRecordField(0, r.data(), &id);
    def->SetRecordField(1, r.data(), &grp);
    def->SetRecordField(2, r.data(), &amount);
    return r;
  }
  // The field's value; null gives nullValue.
  int32_t Field(const std::vector<uint8_t>& r, int field, int32_t nullValue = -1) const {
    bool isNull = true;
    int32_t v = 0;
    def->GetRecordField(field, r.data(), isNull, &v);
    return isNull ? nullValue : v;
  }

  std::unique_ptr<TzrServerDataDict> def;
};
