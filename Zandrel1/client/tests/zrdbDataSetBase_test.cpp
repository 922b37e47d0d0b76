// The dataset framework over a small in-memory record source: the buffer
// window, navigation, editing with its events and errors, calculated and
// lookup fields, data links, bookmarks and value conversions.
#include "zrdbDataSetBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Rows of (ID integer, NAME string(8)); a record buffer is
//   per field: 1 null byte + native value | 4-byte row id (bookmark) | flag | calc area
class MemDataSet : public TDataSet {
 public:
  // The id identifies the row itself and serves as its bookmark. It is separate from the ID field
  // inside data, which edits may change.
  struct Row {
    int32_t id;
    std::vector<uint8_t> data;
  };
  std::vector<Row> rows;
  // Only grows, so the id of a deleted row is not given to a new one and an old bookmark cannot
  // land on a different row.
  int32_t nextId = 1;
  int32_t pos = -1;  // -1 before the first row, rows.size() after the last
  // While true, InternalPost refuses a record whose ID another row already has, with error 9729.
  bool uniqueIds = true;
  std::vector<std::string> calls;
  TRecordBuffer filterBuffer = nullptr;
  bool open = false;  // the cursor (InternalOpen to InternalClose)

  const char* ClassName() const override { return "MemDataSet"; }
  // Closes here, while the overrides of this class can still be called; in the base destructor
  // they no longer could.
  ~MemDataSet() override { Close(); }

  // Puts a row straight into the store, without events or state checks, so it also works before
  // Open. The data is zeroed first and at most 8 characters are copied, which leaves a terminating
  // zero after the name.
  void AddRow(int32_t id, const std::string& name) {
    Row r{nextId++, std::vector<uint8_t>(RecordSize(), 0)};
    r.data[0] = 1;
    std::memcpy(&r.data[1], &id, 4);
    r.data[5] = 1;
    std::memcpy(&r.data[6], name.data(), std::min<size_t>(name.size(), 8));
    rows.push_back(r);
  }
  int32_t RowId(int i) const { return rows[i].id; }

 protected:
  // ID takes 1 null byte + 4 bytes, NAME 1 null byte + 8 characters + a terminating zero: 5 + 10 =
  // 15.
  static int32_t RecordSize() { return 5 + 10; }
  // 15 record bytes, 4 for the row id and 1 flag make 20, and the calculated fields follow from
  // there. Code below that adds RecordSize() + 5 depends on this layout.
  int32_t BufferSize() const { return RecordSize() + 4 + 1 + CalcFieldsSize(); }
  // Meant for stored fields only; calculated ones are found through their own Offset in the area
  // behind the record.
  int32_t Offset(const TField& f) const { return f.FieldNo == 1 ? 0 : 5; }
  // The empty parentheses zero the buffer, so a fresh one reads as all nulls.
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[BufferSize()](); }
  void FreeRecordBuffer(TRecordBuffer& b) override {
    delete[] b;
    b = nullptr;
  }
  void InternalInitFieldDefs() override {
    // Cleared first because each open runs this again and would otherwise add the same definitions
    // twice. The last number of each is the FieldNo that Offset relies on.
    FieldDefs.Clear();
    FieldDefs.Add({"ID", ftInteger, 0, 0, true, 1});
    FieldDefs.Add({"NAME", ftString, 8, 0, false, 2});
  }
  void InternalOpen() override {
    // Definitions come before CreateFields, which needs them to set up the fields.
    InternalInitFieldDefs();
    CreateFields();
    // Matches the 4-byte row id that the bookmark methods copy.
    m_bookmarkSize = 4;
    open = true;
    pos = -1;
  }
  void InternalClose() override {
    DestroyDefaultFields();
    open = false;
  }
  bool IsCursorOpen() const override { return open; }
  // First and last park the position just outside the rows, so that the following gmNext reads the
  // first row or the following gmPrior the last.
  void InternalFirst() override { pos = -1; }
  void InternalLast() override { pos = static_cast<int32_t>(rows.size()); }
  TGetResult GetRecord(TRecordBuffer b, TGetMode mode, bool) override {
    // Moves the position and fills the buffer. The position stops at -1 and at n however often it
    // is pushed: with 5 rows at position 4, gmNext goes to 5 and returns grEOF, and a gmPrior then
    // goes back to 4 and reads the last row.
    const int32_t n = static_cast<int32_t>(rows.size());
    if (mode == gmNext) {
      if (pos < n) ++pos;
      if (pos >= n) return grEOF;
    } else if (mode == gmPrior) {
      if (pos >= 0) --pos;
      if (pos < 0) return grBOF;
    } else if (pos < 0 || pos >= n) {
      // Rereading the current row needs a position on a row; outside the rows there is nothing to
      // copy.
      return grError;
    }
    std::memcpy(b, rows[pos].data.data(), RecordSize());
    std::memcpy(b + RecordSize(), &rows[pos].id, 4);
    b[RecordSize() + 4] = bfCurrent;
    // Comes last, since calculated fields are worked out from the record bytes copied above.
    GetCalcFields(b);
    return grOK;
  }
  // Zeroes the record part, which makes both fields null; the row id, the flag and the calculated
  // area stay as they are.
  void InternalInitRecord(TRecordBuffer b) override { std::memset(b, 0, RecordSize()); }
  // Finds a row by its id, not by the ID field, and raises an error instead of returning when
  // there is none.
  int32_t Find(int32_t id) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == id) return static_cast<int32_t>(i);
    DatabaseError("Record not found", this);
  }
  // Goes through the row id stored in the buffer, so the right row is found even after inserts or
  // deletes have shifted the positions.
  void InternalSetToRecord(TRecordBuffer b) override { InternalGotoBookmark(b + RecordSize()); }
  void InternalGotoBookmark(const uint8_t* bm) override {
    int32_t id;
    std::memcpy(&id, bm, 4);
    pos = Find(id);
  }
  void GetBookmarkData(TRecordBuffer b, uint8_t* d) override { std::memcpy(d, b + RecordSize(), 4); }
  void SetBookmarkData(TRecordBuffer b, const uint8_t* d) override { std::memcpy(b + RecordSize(), d, 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer b) override { return TBookmarkFlag(b[RecordSize() + 4]); }
  void SetBookmarkFlag(TRecordBuffer b, TBookmarkFlag f) override { b[RecordSize() + 4] = f; }
  void InternalEdit() override { calls.push_back("edit"); }
  void InternalCancel() override { calls.push_back("cancel"); }
  void InternalPost() override {
    // Runs before the rows are touched, so an error raised there leaves the store unchanged.
    TDataSet::InternalPost();
    TRecordBuffer b = ActiveBuffer();
    int32_t id;
    std::memcpy(&id, b + 1, 4);
    for (size_t i = 0; i < rows.size(); ++i) {
      int32_t other;
      std::memcpy(&other, &rows[i].data[1], 4);
      // An edited row is not compared with itself; otherwise posting a record with its ID
      // unchanged would count as a duplicate. An insert has no row yet and is compared with all of
      // them.
      if (uniqueIds && other == id && !(State() == dsEdit && static_cast<int32_t>(i) == pos))
        throw EzrDatabaseError(this, 9729);
    }
    if (State() == dsEdit) {
      // Replaces the data but keeps the row id, so bookmarks to an edited row stay valid.
      std::memcpy(rows[pos].data.data(), b, RecordSize());
    } else {
      Row r{nextId++, std::vector<uint8_t>(b, b + RecordSize())};
      // An appended record carries bfEOF and goes to the end; an inserted one goes before the
      // current row. The lower limit of 0 covers a position of -1, as in an empty table.
      const int32_t at = GetBookmarkFlag(b) == bfEOF ? static_cast<int32_t>(rows.size()) : std::max(pos, 0);
      rows.insert(rows.begin() + at, r);
      pos = at;
    }
    calls.push_back("post");
  }
  void InternalDelete() override {
    // The position is not moved: it now denotes the row that followed, or the end if the last one
    // was removed.
    rows.erase(rows.begin() + pos);
    calls.push_back("delete");
  }
  void InternalAddRecord(TRecordBuffer, bool) override {}
  // Chooses the buffer that fields read and write. During calculation that is the record being
  // calculated, which need not be the active one.
  TRecordBuffer Current() const {
    switch (State()) {
      case dsCalcFields: return CalcBuffer();
      case dsFilter: return filterBuffer;
      default: return ActiveBuffer();
    }
  }
  bool GetFieldData(const TField& f, void* d) override {
    TRecordBuffer b = Current();
    if (!b) return false;
    if (f.Calculated()) {
      // A calculated field's slot has the same form as a stored one: a presence byte, then the
      // value.
      const uint8_t* slot = b + RecordSize() + 5 + f.Offset;
      if (!slot[0]) return false;
      if (d) std::memcpy(d, slot + 1, f.DataSize());
      return true;
    }
    const uint8_t* p = b + Offset(f);
    if (!p[0]) return false;
    // With a null d the caller asks only whether there is a value.
    if (d) std::memcpy(d, p + 1, f.DataSize());
    return true;
  }
  void SetFieldData(TField& f, const void* s) override {
    // dsCalcFields is allowed because an OnCalcFields handler assigns its results through this
    // same method.
    if (State() != dsEdit && State() != dsInsert && State() != dsCalcFields)
      DatabaseError("Dataset not in edit or insert mode", this);
    TRecordBuffer b = Current();
    uint8_t* p = f.Calculated() ? b + RecordSize() + 5 + f.Offset : b + Offset(f);
    // A null s makes the field null by clearing this byte alone; the old value bytes stay, but
    // GetFieldData checks the byte before reading them.
    p[0] = s != nullptr;
    if (s) std::memcpy(p + 1, s, f.DataSize());
    // Only writes made while editing or inserting are reported as changes, not results stored
    // during calculation.
    if (State() != dsCalcFields) f.Changed();
  }
  // Resets the presence bytes too, so a reused buffer does not show results from the record it
  // held before.
  void ClearCalcFields(TRecordBuffer b) override { std::memset(b + RecordSize() + 5, 0, CalcFieldsSize()); }

 public:
  std::vector<TzrVariant> Lookup(std::string_view keyFields, const std::vector<TzrVariant>& keys,
                                 std::string_view result) override {
    // ID -> NAME only, enough for a lookup field.
    EXPECT_EQ(keyFields, "ID");
    // These checks make the test fail if a lookup field passes other names than the ones this
    // simple search supports.
    EXPECT_EQ(result, "NAME");
    for (const Row& r : rows) {
      int32_t id;
      std::memcpy(&id, &r.data[1], 4);
      // The key is wrapped as int64_t because variants compare equal only when they hold the same
      // type. The name ends at the zero that AddRow leaves.
      if (TzrVariant(int64_t{id}) == keys[0]) return {std::string(reinterpret_cast<const char*>(&r.data[6]))};
    }
    return {};
  }
};

struct WindowLink : TDataLink {
  int scrolls = 0, changes = 0, records = 0;
  void DataSetScrolled(int32_t) override { ++scrolls; }
  void DataSetChanged() override { ++changes; }
  void RecordChanged(TField*) override { ++records; }
};

// Walks the whole dataset and so moves it: afterwards it stands at the end on the last record. The
// lower-case name also shows that fields are found regardless of case.
std::vector<int64_t> ReadIds(MemDataSet& ds) {
  std::vector<int64_t> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("id").AsInteger());
  return out;
}

TEST(DataSet, NavigatesThroughASmallWindow) {
  MemDataSet ds;
  ds.SetName("Mem");
  for (int i = 1; i <= 5; ++i) ds.AddRow(i * 10, "n" + std::to_string(i));
  TDataSource src;
  src.SetDataSet(&ds);
  WindowLink link;
  link.SetDataSource(&src);
  link.SetBufferCount(3);  // a window smaller than the table
  int before = 0, after = 0;
  ds.BeforeScroll = [&](TDataSet&) { ++before; };
  ds.AfterScroll = [&](TDataSet&) { ++after; };
  ds.Open();
  EXPECT_TRUE(link.Active());
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 10);
  EXPECT_EQ(ReadIds(ds), (std::vector<int64_t>{10, 20, 30, 40, 50}));
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "n5");
  // Backwards over the window's edge and past the first record.
  EXPECT_EQ(ds.MoveBy(-3), -3);
  // Three back from the fifth record is the second, which lies outside a window holding the last
  // three.
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 20);
  EXPECT_EQ(ds.MoveBy(-10), -1);  // only one record before: stops at BOF
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 10);
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 50);
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 40);
  // Every BeforeScroll had its AfterScroll, including for the moves that ran into an end.
  EXPECT_EQ(before, after);
  EXPECT_GT(link.scrolls, 0);
  // Bookmarks survive moving away.
  const TBookmark here = ds.GetBookmark();
  ds.First();
  ds.GotoBookmark(here);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 40);
  ds.Close();
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the cursor
}

TEST(DataSet, EmptyDataSetIsBothBofAndEof) {
  MemDataSet ds;
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof() && ds.Eof());
  // With no record to read, a field is null rather than an error; Delete, however, raises.
  EXPECT_TRUE(ds.FieldByName("ID").IsNull());
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST(DataSet, EditInsertPostCancelDeleteWithEvents) {
  MemDataSet ds;
  for (int i = 1; i <= 3; ++i) ds.AddRow(i, "r" + std::to_string(i));
  std::vector<std::string> events;
  // Builds a handler that records its own name; events is captured by reference so that all
  // handlers write to one list in the order they run.
  auto note = [&](const char* e) { return [&events, e](TDataSet&) { events.push_back(e); }; };
  ds.BeforeEdit = note("beforeEdit");
  ds.AfterEdit = note("afterEdit");
  ds.BeforePost = note("beforePost");
  ds.AfterPost = note("afterPost");
  ds.BeforeCancel = note("beforeCancel");
  ds.AfterCancel = note("afterCancel");
  ds.BeforeInsert = note("beforeInsert");
  ds.AfterInsert = note("afterInsert");
  ds.OnNewRecord = [&](TDataSet& d) { d.FieldByName("NAME").SetAsString("fresh"); };
  ds.BeforeDelete = note("beforeDelete");
  ds.AfterDelete = note("afterDelete");
  ds.Open();

  ds.Next();
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  ds.FieldByName("NAME").SetAsString("changed!");  // the 8 characters the field holds
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "changed!");

  // A longer text is refused, never cut: the value stays.
  ds.Edit();
  try {
    ds.FieldByName("NAME").SetAsString("changed-and-cut");
    FAIL() << "cut";
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorText(), "Field 'NAME': Source string data is too wide (15) for the target field (8)");
  }
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "changed!");
  // Changes the edit buffer only, so Cancel brings back the posted value.
  ds.FieldByName("NAME").SetAsString("gone");
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "changed!");

  // A key violation keeps the edit, the value and the error.
  ds.Edit();
  // 3 already belongs to the third row, while the record being edited is the second.
  ds.FieldByName("ID").SetAsInteger(3);
  try {
    ds.Post();
    FAIL() << "no key violation";
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 9729);
  }
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);
  // The post-error handler may retry after mending the record.
  ds.OnPostError = [](TDataSet& d, EDatabaseError&, TDataAction& a) {
    d.FieldByName("ID").SetAsInteger(22);
    a = daRetry;
  };
  // The first attempt fails on ID 3, the handler sets 22 and asks for a retry, and the second
  // attempt succeeds within this one call.
  ds.Post();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 22);
  // Removed so that later failing posts pass their errors to the caller.
  ds.OnPostError = nullptr;

  ds.Insert();
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "fresh");
  EXPECT_THROW(ds.Post(), EDatabaseError);  // ID is required
  // Text is accepted for an integer field and converted, so "7" is stored as 7.
  ds.FieldByName("ID").SetValue(std::string("7"));
  ds.Post();
  // Insert put the new record before the current one, 22, and not at the end.
  EXPECT_EQ(ReadIds(ds), (std::vector<int64_t>{1, 7, 22, 3}));

  ds.Append();
  ds.FieldByName("ID").SetAsInteger(99);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 99);
  EXPECT_EQ(ReadIds(ds), (std::vector<int64_t>{1, 7, 22, 3, 99}));

  ds.First();
  ds.Delete();
  // After a delete the following record becomes current.
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 7);
  ds.Insert();
  ds.Cancel();  // an insert cancelled stores nothing
  EXPECT_EQ(ReadIds(ds), (std::vector<int64_t>{7, 22, 3, 99}));

  // Two beforePost in a row mark a post that failed: first the key violation, later the missing
  // ID. The retry made by the error handler adds no beforePost of its own, and afterPost appears
  // only for posts that succeeded.
  const std::vector<std::string> expected{
      "beforeEdit", "afterEdit", "beforePost", "afterPost", "beforeEdit", "afterEdit", "beforeCancel",
      "afterCancel", "beforeEdit", "afterEdit", "beforePost", "beforePost", "afterPost", "beforeInsert",
      "afterInsert", "beforePost", "beforePost", "afterPost", "beforeInsert", "afterInsert", "beforePost",
      "afterPost", "beforeDelete", "afterDelete", "beforeInsert", "afterInsert", "beforeCancel", "afterCancel"};
  EXPECT_EQ(events, expected);
}

TEST(DataSet, ReadOnlyAndNotEditingAreRefused) {
  // Differs from the editable dataset in this one answer, and that is enough for Edit and Insert
  // to be refused.
  struct ReadOnlyMem : MemDataSet {
    bool GetCanModify() override { return false; }
  } ds;
  ds.AddRow(1, "a");
  ds.Open();
  EXPECT_THROW(ds.Edit(), EDatabaseError);
  EXPECT_THROW(ds.Insert(), EDatabaseError);
  // Refused because the dataset is still browsing; assigning a field does not start an edit by
  // itself.
  EXPECT_THROW(ds.FieldByName("ID").SetAsInteger(2), EDatabaseError);
  EXPECT_THROW(ds.FieldByName("MISSING"), EDatabaseError);
}

TEST(DataSet, CalculatedAndLookupFieldsFollowTheRecord) {
  // Declared before ds so that it is destroyed after it: the lookup field keeps a pointer to this
  // dataset.
  MemDataSet names;
  names.AddRow(1, "one");
  names.AddRow(2, "two");
  names.Open();

  MemDataSet ds;
  ds.AddRow(2, "x");
  ds.AddRow(1, "y");
  ds.AddRow(5, "z");
  ds.AddField("ID", ftInteger);
  ds.AddField("NAME", ftString, 20);  // takes its definition's size 8
  ds.AddField("TWICE", ftInteger, 0, fkCalculated);
  TField& label = ds.AddField("LABEL", ftString, 10, fkLookup);
  // For each record the value of KeyFields is searched in LookupKeyFields of the other dataset,
  // and LookupResultField of the row found becomes the label.
  label.LookupDataSet = &names;
  label.KeyFields = "ID";
  label.LookupKeyFields = "ID";
  label.LookupResultField = "NAME";
  ds.OnCalcFields = [](TDataSet& d) {
    d.FieldByName("TWICE").SetAsInteger(d.FieldByName("ID").AsInteger() * 2);
  };
  ds.Open();
  EXPECT_EQ(ds.FieldByName("NAME").Size(), 8);
  EXPECT_EQ(ds.FieldByName("TWICE").AsInteger(), 4);
  EXPECT_EQ(ds.FieldByName("LABEL").AsString(), "two");
  ds.Next();
  EXPECT_EQ(ds.FieldByName("TWICE").AsInteger(), 2);
  EXPECT_EQ(ds.FieldByName("LABEL").AsString(), "one");
  ds.Next();
  EXPECT_TRUE(ds.FieldByName("LABEL").IsNull());  // no name for 5
  // Changing a data field while editing recomputes.
  ds.Edit();
  // The change reaches both dependent fields at once, before any Post: 2 gives 4 and "two".
  ds.FieldByName("ID").SetAsInteger(2);
  EXPECT_EQ(ds.FieldByName("TWICE").AsInteger(), 4);
  EXPECT_EQ(ds.FieldByName("LABEL").AsString(), "two");
  ds.Cancel();
  // Cancel restores ID 5, and the calculated value follows it: 5 * 2 = 10.
  EXPECT_EQ(ds.FieldByName("TWICE").AsInteger(), 10);
}

TEST(DataSet, MasterLinkFollowsTheMasterAndRefusesCircles) {
  MemDataSet master, detail;
  master.SetName("Master");
  for (int i = 1; i <= 3; ++i) master.AddRow(i, "m");
  TDataSource src;
  src.Name = "MasterSource";
  src.SetDataSet(&master);
  TMasterDataLink link(detail);
  std::vector<int64_t> seen;
  bool disabled = false;
  // Reads the master's field inside the event, so the recorded values show that the master already
  // stands on its new record when the event runs.
  link.OnMasterChange = [&] { seen.push_back(link.Fields()[0]->AsInteger()); };
  link.OnMasterDisable = [&] { disabled = true; };
  // Set while the master is still closed; the name is turned into a field by the time the first
  // change arrives.
  link.SetFieldNames("ID");
  link.SetDataSource(&src);
  master.Open();
  master.Next();
  master.Next();
  // Opening reports the first record, and each Next one more.
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  master.Close();
  EXPECT_TRUE(disabled);

  // A dataset cannot feed itself through a source.
  struct Detail : MemDataSet {
    // Returned by GetDataSource as the source this dataset takes its master from. Attaching that
    // same source to the dataset would close the circle.
    TDataSource* source = nullptr;
    TDataSource* GetDataSource() const override { return source; }
  } self;
  TDataSource own;
  self.source = &own;
  EXPECT_THROW(own.SetDataSet(&self), EDatabaseError);
}

// A link that fails as its dataset closes (a grid reading a detail's rows
// over a lost connection) does not keep the dataset's cursor open: the
// dataset closes whole, the failure passes on, and it opens again.
TEST(DataSet, CloseFreesTheCursorWhenALinkFails) {
  struct FailingLink : TDataLink {
    void ActiveChanged() override {
      // Active is already false when closing is announced, so the link accepts the opening and
      // fails only on the way down.
      if (!Active()) throw EzrDatabaseError(zrecLostCommunication);
    }
  };
  MemDataSet ds;
  ds.AddRow(1, "a");
  TDataSource src;
  src.SetDataSet(&ds);
  FailingLink link;
  link.SetDataSource(&src);
  ds.Open();
  ASSERT_TRUE(link.Active());
  EXPECT_THROW(ds.Close(), EzrDatabaseError);
  EXPECT_FALSE(ds.Active());
  // This flag is cleared by InternalClose, so it shows that the cursor was released although the
  // link raised.
  EXPECT_FALSE(ds.open);
  // Detached so that the second open and the close after it do not meet the failing link again.
  link.SetDataSource(nullptr);
  ds.Open();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "a");
}

TEST(DataSet, ValuesConvertWithoutTheLocale) {
  struct Case {
    TFieldType type;
    int32_t size;
    TzrVariant in;
    TzrVariant out;
  };
  const Case cases[] = {
      {ftString, 3, std::string("abcdef"), std::string("abc")},  // cut to the size (fields refuse first)
      {ftInteger, 0, std::string(" -42 "), int64_t{-42}},
      {ftSmallint, 0, int64_t{-32768}, int64_t{-32768}},
      {ftWord, 0, 65535.0, int64_t{65535}},
      {ftFloat, 0, std::string("1.5e3"), 1500.0},  // "." whatever the locale
      {ftBoolean, 0, std::string("yes"), true},
      {ftBoolean, 0, int64_t{0}, false},
      {ftLargeint, 0, std::string("9000000000"), int64_t{9000000000}},
      {ftVarBytes, 4, std::string("ab\0c", 4), std::string("ab\0c", 4)},
      {ftWideString, 0, std::string("caf\xe9"), std::string("caf\xe9")},  // 8-bit e acute both ways
  };
  for (const Case& c : cases) {
    // At least 8 bytes, so that every numeric type here has room whatever its own size.
    std::vector<uint8_t> buf(std::max(zrNativeDataSize(c.type, c.size), 8));
    std::u16string wide;
    // A wide string's native form is a std::u16string object, not raw characters, so the
    // conversion must be given a real one.
    void* p = c.type == ftWideString ? static_cast<void*>(&wide) : buf.data();
    zrVariantToNative(c.type, c.size, c.in, p, "F");
    EXPECT_EQ(zrNativeToVariant(c.type, c.size, p), c.out) << FieldTypeName(c.type);
  }
  // Each value is refused, not adjusted: 40000 exceeds the 16-bit limit of 32767, -1 lies below an
  // unsigned range, "12x" has text left over, and a comma is not a decimal point.
  const Case refused[] = {
      {ftSmallint, 0, int64_t{40000}, {}},
      {ftWord, 0, int64_t{-1}, {}},
      {ftInteger, 0, std::string("12x"), {}},
      {ftFloat, 0, std::string("1,5"), {}},
      {ftBoolean, 0, std::string("maybe"), {}},
  };
  for (const Case& c : refused) {
    std::vector<uint8_t> buf(8);
    EXPECT_THROW(zrVariantToNative(c.type, c.size, c.in, buf.data(), "F"), EDatabaseError) << FieldTypeName(c.type);
  }
  // Gives the short form of the number, not the long run of digits of its binary value.
  EXPECT_EQ(zrVariantToString(0.1), "0.1");
  EXPECT_EQ(zrVariantToString(true), "True");
}

TEST(DataSet, ParamsByNameAndIndexDefsByFields) {
  TParams params;
  params.CreateParam(ftInteger, "Key", ptInput).SetValue(int64_t{5});
  params.CreateParam(ftString, "Name", ptInput);
  EXPECT_EQ(std::get<int64_t>(params.ParamByName("KEY").Value), 5);
  EXPECT_THROW(params.ParamByName("none"), EDatabaseError);
  TParams other;
  other.CreateParam(ftString, "name", ptInput).SetValue(std::string("x"));
  // Values are matched by name regardless of case, not by position: "name" is the first parameter
  // in other but the second here.
  params.AssignValues(other);
  EXPECT_EQ(std::get<std::string>(params[1].Value), "x");
  EXPECT_TRUE(params[1].Bound);

  TIndexDefs defs;
  defs.Add({"ByName", "NAME;ID", "", "", 0});
  defs.Add({"ById", "ID", "", "", ixPrimary});
  EXPECT_EQ(defs.FindIndexForFields("id").name, "ById");
  // An index also serves when the wanted field is the first of its fields: ByName covers NAME;ID
  // and so answers for NAME alone.
  EXPECT_EQ(defs.FindIndexForFields("NAME").name, "ByName");
  // Order counts: NAME;ID does not start with ID;NAME, and ById covers only ID, so neither fits
  // and the search raises.
  EXPECT_THROW(defs.FindIndexForFields("ID;NAME"), EDatabaseError);
}

}  // namespace
