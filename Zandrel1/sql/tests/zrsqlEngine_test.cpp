// The SQL engine on an in-process server: statements, their streams, the
// definition statements read back from the table definitions, parameter
// records and column definitions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "zrllByteOrder.h"
#include "zrsqlEngine.h"
#include "zrsqlFieldDefs.h"
#include "zrsqlParser.h"
#include "zrsqlProxies.h"
#include "zrsrSubEngine.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Le32(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  return out;
}
std::vector<uint8_t> Framed(const std::string& text) {
  std::vector<uint8_t> out = Le32({static_cast<int32_t>(text.size())});
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

class SqlEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    char tmpl[] = "/tmp/zrsqlXXXXXX";
    dir = mkdtemp(tmpl);
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.SetSqlEngine(&sql);
    engine.Activate();
    ASSERT_EQ(engine.SessionOpen(session, "valuer", "p", 0), 0);
    TzrAbstractDatabase* d = nullptr;
    ASSERT_EQ(session->DatabaseOpen(d, "Path", dir, 2, 1, 0), 0);
    db = static_cast<TzrServerDatabase*>(d);
  }
  void TearDown() override {
    engine.Deactivate();
    fs::remove_all(dir);
    DoneSubEngines();
    DoneBlockLayer();
  }
  // Runs a text; answers the code, with the stream of the stage that failed
  // (or the result stream) in out.
  int32_t Run(const std::string& text, std::vector<uint8_t>* out = nullptr) {
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, cursor, 0, result, stage);
    if (out) *out = stage == 1 ? prep : result;
    return code;
  }
  std::unique_ptr<TzrServerDataDict> Definition(const std::string& table) {
    auto d = std::make_unique<TzrServerDataDict>();
    EXPECT_EQ(db->TableGetDictionary(table, *d), 0) << table;
    return d;
  }

  std::string dir;
  TzrSqlEngine sql;
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrServerDatabase* db = nullptr;
};

// A definition statement answers handle 0, no rows, no reads, no log lines.
TEST_F(SqlEngineTest, CreateTableBuildsFieldsKeysAndDefaults) {
  std::vector<uint8_t> out;
  ASSERT_EQ(Run("CREATE TABLE Lease DESCRIPTION 'Leases' BLOCKSIZE 8 ("
                " Id INTEGER PRIMARY KEY,"
                " Tenant VARCHAR(30) DEFAULT 'vacant' NOT NULL,"
                " Rent MONEY(2) DEFAULT 12.5,"
                " Term SMALLINT DEFAULT EMPTY,"
                " Starts DATE DEFAULT CURRENT_DATE,"
                " Unit CHAR,"
                " UNIQUE (Tenant, Unit))",
                &out),
            0)
      << std::string(out.begin() + std::min<size_t>(4, out.size()), out.end());
  EXPECT_EQ(out, Le32({0, 0, 0, 0}));

  auto d = Definition("Lease");
  EXPECT_EQ(d->File(0)->blockSizeIndex, 1);  // 8 KB
  EXPECT_EQ(d->File(0)->description, "Leases");
  struct Field {
    const char* name;
    TzrFieldType type;
    int32_t units, decimals;
    bool required;
    const char* defaultClass;  // nullptr: none
  } fields[] = {
      {"Id", zrtInt32, 0, 0, true, nullptr},  // PRIMARY KEY makes it NOT NULL
      {"Tenant", zrtShortString, 30, 0, true, "TzrConstDefaultValueDescriptor"},
      {"Rent", zrtCurrency, 0, 2, false, "TzrConstDefaultValueDescriptor"},
      {"Term", zrtInt16, 0, 0, false, "TzrEmptyDefaultValueDescriptor"},
      {"Starts", zrtDate, 0, 0, false, "TzrCurrentDateTimeDefaultValueDescriptor"},
      {"Unit", zrtChar, 1, 0, false, nullptr},
  };
  ASSERT_EQ(d->FieldCount(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(fields[i].name);
    const TzrFieldDescriptor* f = d->Field(i);
    EXPECT_EQ(f->name, fields[i].name);
    EXPECT_EQ(f->fieldType, fields[i].type);
    EXPECT_EQ(f->units, fields[i].units);
    EXPECT_EQ(f->decimals, fields[i].decimals);
    EXPECT_EQ(f->required, fields[i].required);
    if (fields[i].defaultClass) {
      ASSERT_NE(f->DefaultValue(), nullptr);
      EXPECT_STREQ(f->DefaultValue()->ClassType().name, fields[i].defaultClass);
    } else {
      EXPECT_EQ(f->DefaultValue(), nullptr);
    }
  }
  // 'vacant' as a ShortString: length byte 6, then the characters.
  auto* tenant = static_cast<TzrConstDefaultValueDescriptor*>(d->Field(1)->DefaultValue());
  EXPECT_EQ(tenant->value[0], 6);
  EXPECT_EQ(std::string(tenant->value.begin() + 1, tenant->value.begin() + 7), "vacant");
  // 12.5 as currency: 125000 ten-thousandths.
  auto* rent = static_cast<TzrConstDefaultValueDescriptor*>(d->Field(2)->DefaultValue());
  int64_t scaled = 0;
  std::memcpy(&scaled, rent->value.data(), 8);
  EXPECT_EQ(scaled, 125000);

  // Index 0 is the sequential access index; then key0 (Id), key1 (Tenant, Unit).
  ASSERT_EQ(d->IndexCount(), 3);
  const TzrIndexDescriptor* k0 = d->Index(1);
  const TzrIndexDescriptor* k1 = d->Index(2);
  EXPECT_EQ(k0->name, "key0");
  EXPECT_EQ(k0->description, "SQL generated key");
  EXPECT_FALSE(k0->allowDuplicates);
  ASSERT_EQ(k0->CompKey()->KeyFieldCount(), 1);
  EXPECT_EQ(k0->CompKey()->GetKeyField(0)->fieldNumber, 0);
  EXPECT_EQ(k1->name, "key1");
  ASSERT_EQ(k1->CompKey()->KeyFieldCount(), 2);
  EXPECT_EQ(k1->CompKey()->GetKeyField(0)->fieldNumber, 1);
  EXPECT_EQ(k1->CompKey()->GetKeyField(1)->fieldNumber, 5);
}

// Refusals: the table that exists is kept, names cannot leave the folder,
// bad definitions say why. Each message is the stream's whole text.
TEST_F(SqlEngineTest, DefinitionRefusalsKeepWhatIsStored) {
  ASSERT_EQ(Run("CREATE TABLE Unit (Id INTEGER, Area REAL)"), 0);
  struct Case {
    const char* text;
    int32_t code;
    const char* message;  // nullptr: only the code is checked
  } cases[] = {
      {"CREATE TABLE Unit (Other INTEGER)", zrecTableAlreadyExists, nullptr},
      {"CREATE TABLE unit LIKE Unit", zrecTableAlreadyExists, nullptr},
      {"CREATE TABLE \"../escape\" (a INTEGER)", zrecInvalidTableName, nullptr},
      {"CREATE TABLE \"sub/dir\" (a INTEGER)", zrecInvalidTableName, nullptr},
      {"CREATE TABLE Copy LIKE Missing", zrecUnexpectedException, "Error in statement: Unable to open table: \"Missing\""},
      {"CREATE TABLE T BLOCKSIZE 12 (a INTEGER)", zrecUnexpectedException,
       "Invalid block size specified for CREATE TABLE"},
      {"CREATE TABLE T (a INTEGER PRIMARY KEY, b INTEGER, PRIMARY KEY (b))", zrecUnexpectedException,
       "Only one primary key definition may exist per table"},
      {"CREATE TABLE T (a SMALLINT DEFAULT 70000)", zrecUnexpectedException, nullptr},
      {"CREATE TABLE T (a BYTE DEFAULT -1)", zrecUnexpectedException, nullptr},
      {"CREATE TABLE #FILES (a INTEGER)", zrecNoErrorCode, "Zandrel: \"#FILES\" is a reserved table name [no error code]"},
      {"DROP TABLE Missing", zrecTableDoesNotExist, nullptr},
      {"CREATE INDEX ix ON Unit (Nope)", zrecUnexpectedException,
       "Field Nope referenced in CREATE INDEX not found in table Unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out;
    EXPECT_EQ(Run(c.text, &out), c.code);
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(zrLoad32(out.data()), out.size() - 4);  // one framed text, nothing more
    if (c.message) EXPECT_EQ(out, Framed(c.message));
  }
  // Unit is untouched; the block-size and key failures built nothing.
  auto d = Definition("Unit");
  ASSERT_EQ(d->FieldCount(), 2);
  EXPECT_EQ(d->Field(1)->name, "Area");
  bool exists = true;
  ASSERT_EQ(db->TableExists("T", exists), 0);
  EXPECT_FALSE(exists);
  EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "escape.zr1"));
}

TEST_F(SqlEngineTest, CreateLikeCopiesTheDefinitionAndDropRemovesIt) {
  ASSERT_EQ(Run("CREATE TABLE Cost (Id INTEGER PRIMARY KEY, Amount MONEY)"), 0);
  ASSERT_EQ(Run("CREATE TABLE Cost2 LIKE Cost"), 0);
  auto a = Definition("Cost"), b = Definition("Cost2");
  EXPECT_TRUE(a->IsEqual(*b));
  ASSERT_EQ(Run("DROP TABLE Cost2; DROP TABLE cost"), 0);
  TzrStringList names;
  ASSERT_EQ(db->TableList(names), 0);
  EXPECT_TRUE(names.empty());
}

// Syntax errors deliver the parser's listing; statements without an
// executor here yet deliver their refusal.
TEST_F(SqlEngineTest, PrepareErrorStreams) {
  std::vector<uint8_t> out;
  EXPECT_EQ(Run("CREATE TABEL x (a INTEGER)", &out), zrecUnexpectedException);
  TzrsqlParser reference;
  reference.ParseText("CREATE TABEL x (a INTEGER)");
  ASSERT_FALSE(reference.ListStream().empty());
  EXPECT_EQ(out, Framed(reference.ListStream()));
  EXPECT_NE(reference.ListStream().find("Syntax error at line 1"), std::string::npos);
}

// The user functions are as wide as the session's user name ("valuer").
TEST_F(SqlEngineTest, UserFunctionsTakeTheSizeOfTheSessionsUserName) {
  TzrsqlParser parser;
  parser.ParseText("SELECT CURRENT_USER, SESSION_USER FROM t");
  ASSERT_TRUE(parser.Successful());
  TzrSqlSELECT* select = nullptr;
  parser.Block()->EnumNodes(true, [&](TzrSqlNode& n) {
    if (!select) select = dynamic_cast<TzrSqlSELECT*>(&n);
  });
  ASSERT_TRUE(select);
  TzrSqlSimpleExpression* user = (*select->SelectionList)[0]->Expression.get();
  TzrSqlSimpleExpression* sessionUser = (*select->SelectionList)[1]->Expression.get();
  EXPECT_EQ(user->GetSize(), 0);  // not bound yet
  TzrSqlDatabaseProxy proxy(*db, 0);
  select->SetDatabaseProxy(&proxy);
  EXPECT_EQ(user->GetSize(), 6);
  EXPECT_EQ(sessionUser->GetSize(), 6);
  EXPECT_EQ(user->GetFieldType(), zrtShortString);
}

TEST_F(SqlEngineTest, StatementsLiveInTheEngineListUntilFreedOrClosed) {
  TzrAbstractStatement* s1 = nullptr;
  TzrAbstractStatement* s2 = nullptr;
  ASSERT_EQ(db->StatementAlloc(s1, 1000), 0);
  ASSERT_EQ(db->StatementAlloc(s2, 1000), 0);
  EXPECT_EQ(sql.StatementCount(), 2);
  std::vector<uint8_t> msg, result;
  ASSERT_EQ(s1->Prepare("CREATE TABLE A (x INTEGER)", msg), 0);
  TzrSqlDatabaseProxy* proxy = static_cast<TzrSqlStatement*>(s1)->DatabaseProxy();
  ASSERT_EQ(s1->Prepare("CREATE TABLE B (x INTEGER)", msg), 0);
  EXPECT_EQ(static_cast<TzrSqlStatement*>(s1)->DatabaseProxy(), proxy);  // kept across prepares
  ASSERT_EQ(s1->Execute(nullptr, 0, result), 0);
  bool exists = false;
  ASSERT_EQ(db->TableExists("B", exists), 0);
  EXPECT_TRUE(exists);
  ASSERT_EQ(db->TableExists("A", exists), 0);
  EXPECT_FALSE(exists);
  // Executing an unprepared statement is refused with its message.
  result.clear();
  EXPECT_EQ(s2->Execute(nullptr, 0, result), zrecUnexpectedException);
  EXPECT_EQ(result, Framed("Error: The statement has not been prepared"));
  FreeServerObject(s2);
  EXPECT_EQ(sql.StatementCount(), 1);
  sql.CloseStatements();
  EXPECT_EQ(sql.StatementCount(), 0);
  EXPECT_EQ(db->FirstStatement(), nullptr);
}

TEST(SqlParams, RecordsBecomeValues) {
  auto bytes = [](std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(static_cast<uint8_t>(x));
    return v;
  };
  // 693594 = 0x000A955A; 43200000 = 0x02932E00 (noon).
  struct Case {
    TzrFieldType type;
    std::vector<uint8_t> data;
    TzrSqlValue value;
  } cases[] = {
      {zrtBoolean, bytes({2}), true},
      {zrtInt16, bytes({0xFE, 0xFF}), int64_t{-2}},
      {zrtWord32, bytes({0xFF, 0xFF, 0xFF, 0xFF}), 4294967295.0},
      {zrtDate, bytes({0x5A, 0x95, 0x0A, 0x00}), 0.0},
      {zrtTime, bytes({0x00, 0x2E, 0x93, 0x02}), 0.5},
      {zrtCurrency, bytes({0x48, 0xE8, 0x01, 0, 0, 0, 0, 0}), 12.5},  // 125000
      {zrtBlob, bytes({1, 2, 3}), bytes({1, 2, 3})},
      {zrtBlob, {}, std::string()},
      {zrtShortString, bytes({2, 'o', 'k', 'x'}), std::string("ok")},
      {zrtNullString, bytes({'a', 'b', 0, 'c'}), std::string("ab")},
      {zrtWideString, bytes({'h', 0, 'i', 0, 0, 0}), std::string("hi")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(zrSqlParamToValue(TzrSqlParamDesc{"", c.type, c.data}, 1), c.value);
  }
  EXPECT_THROW(zrSqlParamToValue(TzrSqlParamDesc{"", zrtInterval, {}}, 1), EzrSqlError);
  EXPECT_THROW(zrSqlParamToValue(TzrSqlParamDesc{"", zrtByteArray, {1}}, 1), EzrSqlError);
  EXPECT_THROW(zrSqlParamToValue(TzrSqlParamDesc{"", zrtInt32, {1, 2}}, 1), EzrSqlError);  // too short
}

TEST(SqlFieldDefs, MergeTypesWidensColumnByColumn) {
  TzrSqlFieldDefList a, b;
  a.AddField("n", "", zrtInt16, 0, 0, false);
  a.AddField("s", "", zrtShortString, 10, 0, false);
  a.AddField("w", "", zrtWideChar, 1, 0, false);
  a.AddField("t", "", zrtNullString, 0, 0, false);  // 0 units keep 255
  b.AddField("n", "", zrtDouble, 0, 0, false);
  b.AddField("s", "", zrtShortString, 20, 0, false);
  b.AddField("w", "", zrtByte, 0, 0, false);
  b.AddField("t", "", zrtNullString, 40, 0, false);
  a.MergeTypes(b);
  EXPECT_EQ(a.GetFieldType(0), zrtDouble);
  EXPECT_EQ(a.GetFieldType(1), zrtShortString);
  EXPECT_EQ(a.GetUnits(1), 20);
  EXPECT_EQ(a.GetFieldType(2), zrtWord16);  // WideChar meeting Byte
  EXPECT_EQ(a.GetUnits(3), 255);
  TzrSqlFieldDefList shorter;
  shorter.AddField("n", "", zrtInt32, 0, 0, false);
  EXPECT_THROW(a.MergeTypes(shorter), EzrSqlError);
}

// Values outside a numeric field's range are refused, never cut to their
// low bits.
TEST(SqlFieldDefs, ValuesOutOfRangeAreRefused) {
  uint8_t buf[8] = {};
  zrSqlVariantToFieldBuffer(TzrSqlVariant::Integer(32767), zrtInt16, 2, buf);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0x7F);
  EXPECT_THROW(zrSqlVariantToFieldBuffer(TzrSqlVariant::Integer(32768), zrtInt16, 2, buf), EzrSqlError);
  EXPECT_THROW(zrSqlVariantToFieldBuffer(TzrSqlVariant::Integer(256), zrtByte, 1, buf), EzrSqlError);
  EXPECT_THROW(zrSqlVariantToFieldBuffer(TzrSqlVariant::Integer(-1), zrtWord32, 4, buf), EzrSqlError);
  zrSqlVariantToFieldBuffer(TzrSqlVariant::Integer(-5), zrtInt64, 8, buf);
  EXPECT_EQ(zrSqlFieldBufferToVariant(buf, zrtInt64, 8).Int, -5);
}

}  // namespace
