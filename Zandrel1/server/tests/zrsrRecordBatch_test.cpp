// The record batch stream's checks against hostile bytes (inserting a batch
// is tested through the cursor).
#include "zrsrRecordBatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "zrsdServerDataDict.h"
#include "zrsrSubEngine.h"

namespace {

// ASSERT_TRUE returns from the function it stands in, so a failure here is recorded but the
// calling test carries on.
void Must(const TzrStatus& s) { ASSERT_TRUE(s.ok()) << s.Code(); }

// Id (auto-increment), Name (short string 10, unique), Memo (BLOB).
std::unique_ptr<TzrServerDataDict> Definition() {
  auto d = std::make_unique<TzrServerDataDict>();
  d->AddField("Id", "", zrtAutoInc, 0, 0, false);
  d->AddField("Name", "", zrtShortString, 10, 0, false);
  d->AddField("Memo", "", zrtBlob, 0, 0, false);
  d->SetBlobDescriptor()->engineName = "zr1xDefault";
  // Key field 1 is Name, counted from 0.
  d->AddIndex("ByName", 0, false, "")->CompKey()->AddKeyField(1);
  d->CheckValid();
  return d;
}

// Builds a batch stream entry by entry.
class StreamBuilder {
 public:
  explicit StreamBuilder(const TzrDataDictionary& d) : m_d(d) {
    Put32(0);  // status: never read on insert
    Put32(0);  // count, set by Entry
  }
  // One entry: Id (0 = null), Name, and a memo block (none: the field is null).
  void Entry(uint32_t id, const std::string& name, const std::string* memo) {
    std::vector<uint8_t> rec(static_cast<size_t>(m_d.GetRecordLength()));
    m_d.InitRecord(rec.data());
    // A field that isn't set stays null as InitRecord left it, so id 0 simply skips this call.
    if (id) m_d.SetRecordField(0, rec.data(), &id);
    // A short string is a length byte and up to 10 characters, hence 11 bytes; the name must not
    // be longer. "one" is stored as 3, 'o', 'n', 'e'.
    uint8_t text[11] = {static_cast<uint8_t>(name.size())};
    std::memcpy(text + 1, name.data(), name.size());
    m_d.SetRecordField(1, rec.data(), text);
    const size_t start = bytes.size();
    int64_t block = 0;
    if (memo) {
      // Block positions count from the start of the stream, past this entry's length word and
      // record. For the first entry that is 8 + 4 + L.
      block = static_cast<int64_t>(start + 4 + rec.size());
      m_d.SetRecordField(2, rec.data(), &block);
    }
    // The length word doesn't count itself: L for an entry without a memo, L + 4 + 3 with "abc".
    Put32(static_cast<uint32_t>(rec.size() + (memo ? 4 + memo->size() : 0)));
    bytes.insert(bytes.end(), rec.begin(), rec.end());
    if (memo) {
      Put32(static_cast<uint32_t>(memo->size()));
      bytes.insert(bytes.end(), memo->begin(), memo->end());
    }
    // Keeps the header's count in step with the entries, so a built stream is valid after each
    // call.
    const uint32_t count = Load32(4) + 1;
    std::memcpy(bytes.data() + 4, &count, 4);
  }
  void Put32(uint32_t v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + 4);
  }
  uint32_t Load32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  void Store(size_t at, const void* v, size_t n) { std::memcpy(bytes.data() + at, v, n); }

  std::vector<uint8_t> bytes;

 private:
  // Must outlive the builder. Copies share it, which suits the test below, where each case spoils
  // its own copy.
  const TzrDataDictionary& m_d;
};

// The definitions check that their sub-engines are registered.
class RecordBatchCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
  }
  // Undoes SetUp in reverse order.
  void TearDown() override {
    DoneSubEngines();
    DoneBlockLayer();
  }
};

TEST_F(RecordBatchCheck, RefusesStreamsThatBreakTheirHeader) {
  auto d = Definition();
  const size_t L = static_cast<size_t>(d->GetRecordLength());
  // Where Memo lies within a record. The first record starts at 12, so its block position is
  // stored at 12 + memoField.
  const size_t memoField = static_cast<size_t>(d->Field(2)->offset);
  const std::string memo = "abc";
  StreamBuilder good(*d);
  good.Entry(0, "one", &memo);
  good.Entry(0, "two", nullptr);
  std::vector<TzrBatchEntry> entries;
  Must(zrCheckRecordBatch(good.bytes, *d, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].record, 12u);                  // header 8 + length word 4
  EXPECT_EQ(entries[0].end, 12u + L + 4 + 3);         // record, count word, "abc"
  EXPECT_EQ(entries[1].record, entries[0].end + 4);   // the next length word follows
  EXPECT_EQ(entries[1].end, good.bytes.size());

  // second is the place of the second entry's length word, which the cases below overwrite.
  const size_t first = 8, second = entries[0].end;
  // Two block positions that must be refused: 12 is the start of the record itself, and from 3
  // bytes before the entry's end a 4-byte count word would reach 1 byte too far.
  const int64_t inRecord = 12, pastEntry = static_cast<int64_t>(entries[0].end) - 3;
  struct Case {
    const char* what;
    std::function<void(StreamBuilder&)> spoil;
  } cases[] = {
      {"short header", [](StreamBuilder& s) { s.bytes.resize(7); }},
      {"negative count", [](StreamBuilder& s) { s.Store(4, "\xff\xff\xff\xff", 4); }},
      {"count past the entries", [](StreamBuilder& s) { s.Store(4, "\x03\0\0\0", 4); }},
      {"huge count", [](StreamBuilder& s) { s.Store(4, "\xff\xff\xff\x7f", 4); }},
      {"entry shorter than a record",
       [&](StreamBuilder& s) {
         const uint32_t e = static_cast<uint32_t>(L - 1);
         s.Store(second, &e, 4);
       }},
      {"negative entry length", [&](StreamBuilder& s) { s.Store(second, "\xff\xff\xff\xff", 4); }},
      {"entry past the end",
       [&](StreamBuilder& s) {
         // The last entry has exactly L bytes after its length word, so L + 1 runs one byte past
         // the stream.
         const uint32_t e = static_cast<uint32_t>(L + 1);
         s.Store(second, &e, 4);
       }},
      {"cut stream", [](StreamBuilder& s) { s.bytes.pop_back(); }},
      {"BLOB block inside the record",
       [&](StreamBuilder& s) { s.Store(12 + memoField, &inRecord, 8); }},
      {"BLOB block before the stream",
       [&](StreamBuilder& s) {
         const int64_t before = -4;
         s.Store(12 + memoField, &before, 8);
       }},
      {"BLOB count word past its entry",
       [&](StreamBuilder& s) { s.Store(12 + memoField, &pastEntry, 8); }},
      {"BLOB bytes past its entry",
       [&](StreamBuilder& s) {
         // The block holds 3 bytes, so a count of 4 reaches one byte beyond its entry.
         const uint32_t n = 4;
         s.Store(12 + L, &n, 4);
       }},
      {"negative BLOB count", [&](StreamBuilder& s) { s.Store(12 + L, "\xff\xff\xff\xff", 4); }},
  };
  (void)first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new copy of the good stream, so exactly one thing is wrong at a
    // time.
    StreamBuilder s = good;
    c.spoil(s);
    EXPECT_EQ(zrCheckRecordBatch(s.bytes, *d, entries).Code(), zrecInvalidParameter);
  }
  // The 4 bytes that may follow the last entry are not read.
  StreamBuilder tail = good;
  // A batch read to the end of a table carries such a spare length word, and must still be
  // accepted when it is inserted elsewhere.
  tail.Put32(99);
  Must(zrCheckRecordBatch(tail.bytes, *d, entries));
  EXPECT_EQ(entries.size(), 2u);
}

}  // namespace
