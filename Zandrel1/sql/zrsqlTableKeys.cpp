#include "zrsqlTableKeys.h"

#include <algorithm>
#include <cstring>

#include "zrsqlExprEval.h"
#include "zrsqlNodes.h"
#include "zrsrServerCursor.h"

namespace {

void Check(int32_t code) {
  if (code != 0) throw EzrSqlException(code);
}

// Whether two lists of bound values are the same values, kind and bits.
bool SameValues(const std::vector<TzrSqlVariant>& a, const std::vector<TzrSqlVariant>& b) {
  return std::ranges::equal(a, b, [](const TzrSqlVariant& x, const TzrSqlVariant& y) {
    return x.Kind == y.Kind && x.Int == y.Int && std::memcmp(&x.Real, &y.Real, sizeof x.Real) == 0 && x.Str == y.Str;
  });
}

}  // namespace

TzrSqlTableKeys::TzrSqlTableKeys(TzrSqlTableProxy& table, std::function<void()> onRow)
    : table_(table), onRow_(std::move(onRow)), indexes_(zrSqlIndexInfosOf(table.Dictionary())) {}

std::string TzrSqlTableKeys::DisplayName() const {
  return table_.Alias().empty() ? table_.Name() : table_.Alias();
}

std::string TzrSqlTableKeys::FieldName(int32_t field) const { return table_.Dictionary().Field(field)->name; }

TzrFieldType TzrSqlTableKeys::FieldType(int32_t field) const {
  return table_.Dictionary().Field(field)->fieldType;
}

int64_t TzrSqlTableKeys::RecordCount() const {
  int64_t count = 0;
  if (table_.Cursor().GetRecordCountInternal(0, count) != 0) return 0;  // only a preference
  return count;
}

int32_t TzrSqlTableKeys::FieldNumberOf(const TzrSqlFieldProxy* field) const {
  auto* f = dynamic_cast<const TzrSqlTableFieldProxy*>(field);
  return f && &f->Table() == &table_ ? f->FieldNumber() : -1;
}

void TzrSqlTableKeys::SetIndex(int32_t viewIndex) {
  TzrServerCursor& c = table_.Cursor();
  c.RangeResetInternal();
  // The view counts from the first index after the sequential one. A table
  // read whole (no index) is read in the order its records lie in, as the
  // plain loop reads it: each step goes straight to the next record instead
  // of walking the sequential index.
  const int32_t number = viewIndex < 0 ? -1 : viewIndex + 1;
  // A table already on that index (the next lookup of a join's inner table
  // or of a kept sub-query) starts again from its beginning, as a switch to
  // it would, without making the path and key buffers anew.
  if (OnIndex(c, number)) {
    c.SetToBeginInternal();
    return;
  }
  Check(c.SwitchToIndexInternal(nullptr, number, false));
}

bool TzrSqlTableKeys::OnIndex(const TzrServerCursor& c, int32_t number) {
  const Tzr1xIndicesEngine& indices = c.Table().Indices();
  if (number < 0) return c.ActiveIndex() == nullptr;
  return static_cast<uint32_t>(number) < indices.IndexEngineCount() &&
         c.ActiveIndex() == &indices.GetIndexEngine(static_cast<uint32_t>(number));
}

void TzrSqlTableKeys::SetRange(const TzrSqlKeyBounds& b) {
  // Keys are built from record images: the bound values go into copies of
  // the record buffer, which is then put back as it was.
  // The images' buffers serve every lookup of the statement.
  const size_t length = static_cast<size_t>(table_.Dictionary().GetRecordLength());
  std::vector<uint8_t>& saved = saved_;
  saved.assign(table_.Record(), table_.Record() + length);
  // A text longer than its field goes into the image cut to the field;
  // the range then takes both of its ends in, and the condition, which every
  // row of the range still meets, drops what lies between the cut text and
  // the whole one.
  bool cut = false;
  auto image = [&](const std::vector<TzrSqlVariant>& values, const TzrSqlIndexInfo& index, std::vector<uint8_t>& out) {
    table_.InitRecord();
    for (size_t s = 0; s < values.size() && s < index.Segments.size(); ++s) {
      const int32_t field = index.Segments[s].Field;
      const TzrFieldDescriptor& f = *table_.Dictionary().Field(field);
      cut = cut || !zrSqlTextFits(values[s], f.fieldType, f.length);
      table_.SetValue(field, values[s], TzrSqlTextFit::Cut);
    }
    out.assign(table_.Record(), table_.Record() + length);
  };
  int32_t current = 0;
  Check(table_.Cursor().GetIndexID(current));
  auto it = std::ranges::find(indexes_, current, &TzrSqlIndexInfo::IndexNo);
  if (it == indexes_.end()) throw EzrSqlError("Internal error: key range without its index");
  std::vector<uint8_t>& low = low_;
  std::vector<uint8_t>& high = high_;
  try {
    image(b.Low, *it, low);
    // The two sides of an equality range hold the same values: one image.
    if (SameValues(b.Low, b.High))
      high.assign(low.begin(), low.end());
    else
      image(b.High, *it, high);
  } catch (...) {
    std::memcpy(table_.Record(), saved.data(), length);
    throw;
  }
  std::memcpy(table_.Record(), saved.data(), length);
  // A side of no segments and no characters is open.
  const bool lowOpen = b.LowCount == 0 && b.PartialLength == 0;
  const bool highOpen = b.HighCount == 0 && b.PartialLength == 0;
  Check(table_.Cursor().RangeSetInternal(b.LowCount, b.PartialLength, lowOpen ? nullptr : low.data(),
                                         b.LowInclusive || cut, b.HighCount, b.PartialLength,
                                         highOpen ? nullptr : high.data(), b.HighInclusive || cut));
}

void TzrSqlTableKeys::Scan() {
  for (bool ok = table_.First(); ok; ok = table_.Next()) onRow_();
}

TzrSqlVariant zrSqlKeyArgument(const TzrSqlKeyOffer& arg, TzrSqlEvalContext& ctx) {
  TzrSqlVariant v;
  auto* e = dynamic_cast<TzrSqlSimpleExpression*>(arg.Arg);
  if (!e) throw EzrSqlError("Internal error: a key argument that is no expression");
  zrSqlComputeExpression(*e, ctx, v);
  return v;
}

std::vector<TzrSqlVariant> zrSqlKeyListMembers(const TzrSqlKeyOffer& arg, TzrSqlEvalContext& ctx) {
  auto* items = dynamic_cast<TzrSqlSimpleExpressionList*>(arg.Arg);
  if (!items) throw EzrSqlError("Internal error: an IN key without its list");
  std::vector<TzrSqlVariant> out;
  for (int i = 0; i < items->Count(); ++i) {
    TzrSqlVariant v;
    zrSqlComputeExpression(*(*items)[i], ctx, v);
    out.push_back(std::move(v));
  }
  return out;
}
