// Filter texts of any bytes: building either succeeds or raises the
// dataset error, and a built buffer is then run by the expression filter.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "zrdbConversion.h"
#include "zrdbErrors.h"
#include "zrdbFilterText.h"
#include "zrsdFilter.h"

namespace {

// One field for each of nine data types, so a filter text can name any of them, plus a single
// record to match against.
struct Fixture {
  TzrDataDictionary dict;
  std::vector<uint8_t> record;
  Fixture() {
    dict.AddField("Name", "", zrtNullString, 20, 0, false);
    dict.AddField("Rent", "", zrtInt32, 0, 0, false);
    dict.AddField("Yield", "", zrtDouble, 0, 0, false);
    dict.AddField("Let", "", zrtBoolean, 0, 0, false);
    dict.AddField("Review Date", "", zrtDate, 0, 0, false);
    dict.AddField("At", "", zrtDateTime, 0, 0, false);
    dict.AddField("Time", "", zrtTime, 0, 0, false);
    dict.AddField("Big", "", zrtInt64, 0, 0, false);
    dict.AddField("Photo", "", zrtBlob, 0, 0, false);
    record.resize(dict.GetRecordLength());
    // Runs before the setters: the seven fields other than Name and Rent keep what this leaves in
    // them.
    dict.InitRecord(record.data());
    const char name[21] = "Smith";
    dict.SetRecordField(0, record.data(), name);
    const int32_t rent = 1000;
    dict.SetRecordField(1, record.data(), &rent);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and kept for later inputs; being static, the lambda below can use it
  // without a capture.
  static Fixture f;
  if (size < 1) return 0;
  // The low two bits give options 0 to 3, so 0x07 gives 3; a one-byte input leaves an empty text.
  const uint8_t options = data[0] & 3;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const TzrFilterFieldResolver resolve = [](std::string_view name, TzrFilterField& field) {
    const int i = f.dict.GetFieldFromName(name);
    if (i < 0) return false;
    int32_t s;
    // Dictionary indexes start at 0, field numbers here at 1: Rent, index 1, becomes 2.
    field.fieldNumber = i + 1;
    TzrBaseVclFieldMapper::GetVclFieldInfoForField(*f.dict.Field(i), field.dataType, s);
    return true;
  };
  // Only the dataset error counts as a normal rejection; any other exception escapes and the
  // fuzzer reports a crash.
  try {
    const std::vector<uint8_t> buffer = zrBuildFilterExpression(text, options, resolve);
    // The span does not own its bytes; buffer is declared first and so outlives the filter.
    TzrSimpleExpressionFilter filter{std::span<const uint8_t>(buffer)};
    filter.SetDictionary(&f.dict);
    (void)filter.Activate(nullptr);
    (void)filter.MatchRecord(f.record.data());
  } catch (const EzrDatabaseError&) {
  }
  return 0;
}
