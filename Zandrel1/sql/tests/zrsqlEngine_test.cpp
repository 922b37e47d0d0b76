// The SQL engine on an in-process server: statements, their streams, the
// definition statements read back from the table definitions, parameter
// records and column definitions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "zrllByteOrder.h"
#include "zrsqlCursorHandles.h"
#include "zrsqlEngine.h"
#include "zrsqlExprEval.h"
#include "zrsqlFieldDefs.h"
#include "zrsqlParser.h"
#include "zrsqlProxies.h"
#include "zrsqlSelectExec.h"
#include "zrsqlTableCopy.h"
#include "zrsqlTableProxy.h"
#include "zrsrTimeoutHandling.h"
#include "zrsrServerCursor.h"
#include "zrsrSubEngine.h"
#include "support/zrsqlEngineFixture.h"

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

class SqlEngineTest : public ZrSqlEngineFixture {
 protected:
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
  // Runs a text that must succeed; answers its result cursor (none when it
  // has none). result, when given, receives the result stream.
  TzrAbstractCursor* Query(const std::string& text, int32_t openMode = 0, std::vector<uint8_t>* result = nullptr) {
    std::vector<uint8_t> prep, params, own;
    std::vector<uint8_t>& out = result ? *result : own;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, cursor, openMode, out, stage);
    const std::vector<uint8_t>& failure = stage == 1 ? prep : out;
    EXPECT_EQ(code, 0) << text << ": " << std::string(failure.begin() + std::min<size_t>(4, failure.size()), failure.end());
    return cursor;
  }
  // Every row of a table in physical order, each value as text ("NULL").
  std::vector<std::string> Rows(const std::string& table) {
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ(db->CursorOpen(c, table, 0, 1, 1000, nullptr), 0) << table;
    return CursorRows(c);
  }
  std::unique_ptr<TzrServerDataDict> Definition(const std::string& table) {
    auto d = std::make_unique<TzrServerDataDict>();
    EXPECT_EQ(db->TableGetDictionary(table, *d), 0) << table;
    return d;
  }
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
      // Sizes past 32 bits are refused, not dropped.
      {"CREATE TABLE T BLOCKSIZE 999999999999 (a INTEGER)", zrecUnexpectedException,
       "Invalid block size specified for CREATE TABLE"},
      {"CREATE TABLE T BLOCKSIZE 4294967304 (a INTEGER)", zrecUnexpectedException,  // 2^32 + 8
       "Invalid block size specified for CREATE TABLE"},
      {"CREATE TABLE T INITIALSIZE 99999999999 (a INTEGER)", zrecUnexpectedException,
       "Invalid initial size specified for CREATE TABLE"},
      {"CREATE TABLE T GROWSIZE 99999999999 (a INTEGER)", zrecUnexpectedException,
       "Invalid grow size specified for CREATE TABLE"},
      {"CREATE TABLE T (a VARCHAR(4294967296))", zrecUnexpectedException, nullptr},  // the parser's listing
      {"CREATE TABLE T (a REAL(4294967298))", zrecUnexpectedException, nullptr},
      {"CREATE TABLE T (a INTEGER PRIMARY KEY, b INTEGER, PRIMARY KEY (b))", zrecUnexpectedException,
       "Only one primary key definition may exist per table"},
      {"CREATE TABLE T (a SMALLINT DEFAULT 70000)", zrecUnexpectedException, nullptr},
      {"CREATE TABLE T (a BYTE DEFAULT -1)", zrecUnexpectedException, nullptr},
      // An engine exception made from a message alone carries just that message.
      {"CREATE TABLE #FILES (a INTEGER)", zrecNoErrorCode, "\"#FILES\" is a reserved table name"},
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
  {
    std::vector<uint8_t> out;
    EXPECT_EQ(Run("CREATE TABLE T (a VARCHAR(4294967296))", &out), zrecUnexpectedException);
    EXPECT_NE(std::string(out.begin(), out.end()).find(": invalid DataType"), std::string::npos);
    // A name longer than a file name can be is refused by the name rule.
    EXPECT_EQ(Run("CREATE TABLE " + std::string(100000, 'x') + " (a INTEGER)"), zrecInvalidTableName);
    EXPECT_EQ(Run("CREATE TABLE " + std::string(214, 'x') + " (a INTEGER)"), zrecInvalidTableName);
    EXPECT_EQ(Run("SELECT * FROM " + std::string(214, 'x'), &out), zrecUnexpectedException);
    EXPECT_EQ(out, Framed("Error in statement: Unable to open table: \"" + std::string(214, 'x') + "\""));
    EXPECT_EQ(Run("CREATE TABLE " + std::string(213, 'x') + " (a INTEGER)"), 0);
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

// Counts in the stream: handle 0, rows affected, records read, no log.
TEST_F(SqlEngineTest, InsertUpdateDeleteCountsAndRows) {
  ASSERT_EQ(Run("CREATE TABLE T (id INTEGER PRIMARY KEY, name VARCHAR(10) DEFAULT 'x', qty SMALLINT DEFAULT 5)"), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(Run("INSERT INTO T VALUES (1, 'a', 2), (2, DEFAULT, NULL)", &out), 0);
  EXPECT_EQ(out, Le32({0, 2, 0, 0}));
  ASSERT_EQ(Run("INSERT INTO T (id) VALUES (3)", &out), 0);
  EXPECT_EQ(out, Le32({0, 1, 0, 0}));
  // DEFAULT stores the declared default; an explicit NULL stays NULL.
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|a|2", "2|x|NULL", "3|x|5"}));

  // A key violation in the second row undoes the first: nothing is stored.
  EXPECT_NE(Run("INSERT INTO T VALUES (4, 'd', 1), (1, 'dup', 1)", &out), 0);
  EXPECT_TRUE(out.empty());  // a refused record operation writes no stream
  // A value too large for SMALLINT is refused, not cut to its low bits.
  EXPECT_EQ(Run("INSERT INTO T VALUES (9, 'z', 70000)"), zrecUnexpectedException);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|a|2", "2|x|NULL", "3|x|5"}));

  // UPDATE reads 3 rows, changes 1; SET c = DEFAULT stores the default.
  ASSERT_EQ(Run("UPDATE T SET qty = DEFAULT, name = name || '!' WHERE id = 1", &out), 0);
  EXPECT_EQ(out, Le32({0, 1, 3, 0}));
  // DELETE takes the one row whose qty is NULL.
  ASSERT_EQ(Run("DELETE FROM T WHERE qty IS NULL", &out), 0);
  EXPECT_EQ(out, Le32({0, 1, 3, 0}));
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|a!|5", "3|x|5"}));

  EXPECT_EQ(Run("UPDATE T SET nope = 1", &out), zrecUnexpectedException);
  EXPECT_EQ(out, Framed("Error in statement: Unknown column:nope"));
  EXPECT_EQ(Run("INSERT INTO T VALUES (5, 'e', 1, 2)", &out), zrecUnexpectedException);
  EXPECT_EQ(out, Framed("Column number mismatch. Source has more columns than target (4 vs 3)"));
}

// SET a = b, b = a computes both from the row as it was: the values swap.
TEST_F(SqlEngineTest, UpdateSeesTheRowAsItWas) {
  ASSERT_EQ(Run("CREATE TABLE S (a INTEGER, b INTEGER)"), 0);
  ASSERT_EQ(Run("INSERT INTO S VALUES (1, 2), (3, 4)"), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(Run("UPDATE S SET a = b, b = a WHERE a < 3", &out), 0);
  EXPECT_EQ(out, Le32({0, 1, 2, 0}));
  // Every row moves by one: the statement does not meet its own changes.
  ASSERT_EQ(Run("UPDATE S SET a = a + 10"), 0);
  EXPECT_EQ(Rows("S"), (std::vector<std::string>{"12|1", "13|4"}));
  ASSERT_EQ(Run("DELETE FROM S", &out), 0);
  EXPECT_EQ(out, Le32({0, 2, 2, 0}));
  EXPECT_TRUE(Rows("S").empty());
}

// A TEXT column's new values, NULL among them, reach their rows beside
// the other columns' (held with the chosen rows until they are changed).
TEST_F(SqlEngineTest, UpdateStoresTextColumnsAndNulls) {
  ASSERT_EQ(Run("CREATE TABLE N (id INTEGER, name VARCHAR(10), note TEXT)"), 0);
  ASSERT_EQ(Run("INSERT INTO N VALUES (1, 'a', 'first'), (2, 'b', 'second'), (3, NULL, NULL)"), 0);
  ASSERT_EQ(Run("UPDATE N SET note = name || ' and ' || note, name = note WHERE id < 3"), 0);
  ASSERT_EQ(Run("UPDATE N SET note = 'third', name = NULL WHERE id = 3"), 0);
  ASSERT_EQ(Run("UPDATE N SET note = NULL WHERE id = 2"), 0);
  TzrAbstractCursor* read = Query("SELECT id, name, CAST(note AS VARCHAR(20)) FROM N");
  EXPECT_EQ(CursorRows(read), (std::vector<std::string>{"1|first|a and first", "2|second|NULL", "3|NULL|third"}));
}

// The stream of a query: handle, the result's definition, live byte 0,
// records read, log count; the rows come back on the cursor.
TEST_F(SqlEngineTest, SelectStreamsAndRows) {
  ASSERT_EQ(Run("CREATE TABLE P (id INTEGER, town VARCHAR(12), area REAL)"), 0);
  ASSERT_EQ(Run("INSERT INTO P VALUES (1, 'Leeds', 120.5), (2, 'York', 80), (3, 'Leeds', 95), (4, NULL, 10)"), 0);
  auto select = [&](const std::string& text, std::vector<uint8_t>& result) {
    std::vector<uint8_t> prep, params;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    EXPECT_EQ(db->ExecDirect(60000, text, prep, nullptr, params, cursor, 2, result, stage), 0)
        << text << " " << std::string(prep.begin() + std::min<size_t>(4, prep.size()), prep.end())
        << std::string(result.begin() + std::min<size_t>(4, result.size()), result.end());
    return cursor;
  };
  std::vector<uint8_t> result;
  TzrAbstractCursor* c = select("SELECT town, area * 2 AS twice FROM P WHERE area > 50 ORDER BY twice DESC", result);
  ASSERT_NE(c, nullptr);
  ASSERT_GE(result.size(), 4u);
  const uint32_t handle = zrLoad32(result.data());
  EXPECT_EQ(zrSqlCursorFromHandle(handle), c);
  TzrServerDataDict d;
  size_t pos = 4;
  ASSERT_EQ(d.LoadFromStream(result, pos), 0);
  ASSERT_EQ(d.FieldCount(), 2);
  EXPECT_EQ(d.Field(0)->name, "town");
  EXPECT_EQ(d.Field(0)->fieldType, zrtShortString);
  EXPECT_EQ(d.Field(1)->name, "twice");
  EXPECT_EQ(d.Field(1)->fieldType, zrtExtended);  // REAL * integer is typed Extended
  // live 0 (a copy), 4 records read, no log lines.
  std::vector<uint8_t> tail = {0};
  const auto counts = Le32({4, 0});
  tail.insert(tail.end(), counts.begin(), counts.end());
  EXPECT_EQ(std::vector<uint8_t>(result.begin() + static_cast<long>(pos), result.end()), tail);
  // 120.5*2 = 241, 95*2 = 190, 80*2 = 160 (area 10 fails the WHERE).
  EXPECT_EQ(CursorRows(c), (std::vector<std::string>{"Leeds|241", "Leeds|190", "York|160"}));
  EXPECT_EQ(zrSqlCursorFromHandle(handle), nullptr);  // freeing the cursor forgot its handle

  struct Case {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT * FROM P WHERE id < 3", {"1|Leeds|120.5", "2|York|80"}},
      {"SELECT p.id FROM P p WHERE p.town IS NULL", {"4"}},
      {"SELECT DISTINCT town FROM P ORDER BY 1", {"NULL", "Leeds", "York"}},  // NULL sorts first
      {"SELECT DISTINCT town, id FROM P WHERE id <> 2 ORDER BY id", {"Leeds|1", "Leeds|3", "NULL|4"}},
      {"SELECT TOP 2 id FROM P ORDER BY area", {"4", "2"}},
      {"SELECT TOP 50 PERCENT id FROM P ORDER BY id DESC", {"4", "3"}},
      {"SELECT id, id FROM P WHERE id = 1", {"1|1"}},
      {"SELECT id FROM P ORDER BY town DESC, id", {"4", "2", "1", "3"}},  // NULL first in either direction
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    result.clear();
    EXPECT_EQ(CursorRows(select(k.text, result)), k.rows);
  }
}

// A column of every integer type against a constant, compared as stored:
// unsigned types keep their high values, signed ones their sign, and a NULL
// column passes no comparison.
TEST_F(SqlEngineTest, IntegerColumnsCompareWithConstantsAsStored) {
  ASSERT_EQ(Run("CREATE TABLE N (k INTEGER, b BYTE, w WORD, d DWORD, s SHORTINT, m SMALLINT, i INTEGER, l LARGEINT)"), 0);
  ASSERT_EQ(Run("INSERT INTO N VALUES (1, 200, 60000, 4000000000, -100, -30000, -2000000000, -9000000000000000000), "
                "(2, 0, 0, 0, 0, 0, 0, 0), (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL), (4, 7, 7, 7, 7, 7, 7, 7)"),
            0);
  struct Case {
    const char* where;
    std::vector<std::string> keys;
  } cases[] = {
      {"b = 200", {"1"}},         {"b > 100", {"1"}},       {"b < 7", {"2"}},          {"b <> 200", {"2", "4"}},
      {"w = 60000", {"1"}},       {"w >= 7", {"1", "4"}},   {"d = 4000000000", {"1"}}, {"d > 3000000000", {"1"}},
      {"d <= 7", {"2", "4"}},     {"s = -100", {"1"}},      {"s < 0", {"1"}},          {"s <= 7", {"1", "2", "4"}},
      {"m = -30000", {"1"}},      {"m > -30000", {"2", "4"}}, {"i = -2000000000", {"1"}}, {"i < -1", {"1"}},
      {"i <> 7", {"1", "2"}},     {"l = -9000000000000000000", {"1"}}, {"l < 0", {"1"}}, {"l >= 0", {"2", "4"}},
      {"NOT (l = 7)", {"1", "2"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.where);
    EXPECT_EQ(CursorRows(Query(std::string("SELECT k FROM N WHERE ") + k.where + " ORDER BY k")), k.keys);
  }
}

// VALUES as a query: one column per position, named Value_n, typed by
// folding the items' types; shorter rows and DEFAULT leave NULL.
TEST_F(SqlEngineTest, ValuesAsAQuery) {
  std::vector<uint8_t> result;
  TzrAbstractCursor* cursor = Query("VALUES (1, 'a'), (2.5, 'bb', NULL), (NULL, DEFAULT)", 0, &result);
  TzrServerDataDict d;
  size_t pos = 4;
  ASSERT_EQ(d.LoadFromStream(result, pos), 0);
  ASSERT_EQ(d.FieldCount(), 3);
  EXPECT_EQ(d.Field(0)->name, "Value_1");
  EXPECT_EQ(d.Field(2)->name, "Value_3");
  // Value_1: Boolean meets the integer literal, then the decimal one; the
  // table's row for the integer type meets the decimal type.
  EXPECT_EQ(d.Field(0)->fieldType, zrSqlCombineFieldTypes(zrSqlCombineFieldTypes(zrtBoolean, zrtInt32), zrtDouble));
  EXPECT_EQ(d.Field(0)->fieldType, zrtDouble);  // by hand: row 0 col 8 = 8, row 8 col 12 = 12
  EXPECT_EQ(d.Field(1)->fieldType, zrtNullString);  // string literals; Boolean meeting them gives theirs
  EXPECT_EQ(d.Field(1)->units, 2);                  // the longer string, 'bb'
  EXPECT_EQ(d.Field(2)->fieldType, zrtBoolean);  // NULLs only
  EXPECT_EQ(CursorRows(cursor), (std::vector<std::string>{"1|a|NULL", "2.5|bb|NULL", "NULL|NULL|NULL"}));
  // The same rows as a derived table.
  EXPECT_EQ(CursorRows(Query("SELECT v.Value_2 FROM (VALUES (1, 'a'), (2, 'b')) AS v WHERE v.Value_1 > 1")),
            (std::vector<std::string>{"b"}));
}

// A live result of a plain star query is a cursor on the table itself: it
// sees later changes of the table. Anything else gives a copy (live byte 0).
TEST_F(SqlEngineTest, LiveResultsAndTheirShortcut) {
  ASSERT_EQ(Run("CREATE TABLE L (id INTEGER, v VARCHAR(4)); INSERT INTO L VALUES (1, 'a'), (2, 'b')"), 0);
  auto query = [&](const std::string& text, int32_t openMode, bool& live) {
    std::vector<uint8_t> result;
    TzrAbstractCursor* cursor = Query(text, openMode, &result);
    TzrServerDataDict d;
    size_t pos = 4;
    EXPECT_EQ(d.LoadFromStream(result, pos), 0) << text;
    live = pos < result.size() && result[pos] == 1;
    return cursor;
  };
  bool live = false;
  TzrAbstractCursor* c = query("SELECT * FROM L", 2, live);
  EXPECT_TRUE(live);
  ASSERT_EQ(Run("INSERT INTO L VALUES (3, 'c')"), 0);
  EXPECT_EQ(CursorRows(c), (std::vector<std::string>{"1|a", "2|b", "3|c"}));  // the row inserted after the query

  struct Case {
    const char* text;
    int32_t openMode;
    bool live;
    size_t rows;
  } cases[] = {
      {"SELECT l.* FROM L l", 2, true, 3},
      {"SELECT * FROM L WHERE 1 = 1", 2, true, 3},     // constant and true
      {"SELECT * FROM L WHERE 1 = 0", 2, false, 0},    // constant and false: an empty copy
      {"SELECT * FROM L WHERE id = 1", 2, false, 1},
      {"SELECT id, v FROM L", 2, false, 3},
      {"SELECT * FROM L ORDER BY id", 2, false, 3},
      {"SELECT TOP 1 * FROM L", 2, false, 1},
      {"SELECT DISTINCT * FROM L", 2, false, 3},
      {"SELECT * FROM #TABLES", 2, false, 1},
      {"SELECT * FROM L", 0, false, 3},                // no live result asked for
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    TzrAbstractCursor* r = query(k.text, k.openMode, live);
    EXPECT_EQ(live, k.live);
    EXPECT_EQ(CursorRows(r).size(), k.rows);
  }
}

// SYSTEM_ROW# as the first select item numbers the result rows from 0 in
// result order, also into an INTO table; elsewhere it is NULL.
TEST_F(SqlEngineTest, SystemRowNumbersTheResult) {
  ASSERT_EQ(Run("CREATE TABLE S (id INTEGER, v VARCHAR(4)); INSERT INTO S VALUES (1, 'a'), (2, 'c'), (3, 'b')"), 0);
  auto rows = [&](const std::string& text) { return CursorRows(Query(text, 2)); };
  EXPECT_EQ(rows("SELECT SYSTEM_ROW#, v FROM S ORDER BY v DESC"),
            (std::vector<std::string>{"0|c", "1|b", "2|a"}));
  EXPECT_EQ(rows("SELECT SYSTEM_ROW# AS n, id FROM S WHERE id > 1"), (std::vector<std::string>{"0|2", "1|3"}));
  EXPECT_EQ(rows("SELECT id, SYSTEM_ROW# FROM S WHERE id = 1"), (std::vector<std::string>{"1|NULL"}));
  ASSERT_EQ(Run("SELECT SYSTEM_ROW# AS n, v INTO Numbered FROM S ORDER BY v"), 0);
  EXPECT_EQ(Rows("Numbered"), (std::vector<std::string>{"0|a", "1|b", "2|c"}));
}

// SELECT then DELETE in one text: the query's cursor comes back with the
// DELETE's counters; unknown columns fail the execution with their message.
TEST_F(SqlEngineTest, SelectThenDeleteAndBindErrors) {
  ASSERT_EQ(Run("CREATE TABLE Q (a INTEGER); INSERT INTO Q VALUES (1), (2), (3)"), 0);
  std::vector<uint8_t> prep, params, result;
  TzrAbstractCursor* cursor = nullptr;
  int32_t stage = 0;
  ASSERT_EQ(db->ExecDirect(60000, "SELECT a FROM Q WHERE a > 1; DELETE FROM Q WHERE a = 3", prep, nullptr, params,
                           cursor, 0, result, stage),
            0);
  ASSERT_NE(cursor, nullptr);
  // After the dictionary: live 0, records read 3 (the DELETE's), no log.
  std::vector<uint8_t> tail = {0};
  const auto counts = Le32({3, 0});
  tail.insert(tail.end(), counts.begin(), counts.end());
  ASSERT_GE(result.size(), tail.size());
  EXPECT_EQ(std::vector<uint8_t>(result.end() - static_cast<long>(tail.size()), result.end()), tail);
  EXPECT_EQ(CursorRows(cursor), (std::vector<std::string>{"2", "3"}));  // read before the DELETE
  EXPECT_EQ(Rows("Q"), (std::vector<std::string>{"1", "2"}));

  std::vector<uint8_t> out;
  EXPECT_EQ(Run("SELECT nope FROM Q", &out), zrecUnexpectedException);
  EXPECT_EQ(out, Framed("Error in statement: Unknown column:nope"));
  EXPECT_EQ(Run("SELECT a FROM Missing", &out), zrecUnexpectedException);
  EXPECT_EQ(out, Framed("Error in statement: Unable to open table: \"Missing\""));
}

// Refused statements say why, in the texts of the statement errors: the
// wrapped ones begin "Error in statement: ", a source wider than its target
// and a text that is no number are reported as they are.
TEST_F(SqlEngineTest, RefusedStatementsSayWhy) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, name VARCHAR(5)); INSERT INTO t VALUES (1, 'x');"
                "CREATE TABLE f (x INTEGER); INSERT INTO f VALUES (1)"),
            0);
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"SELECT nosuch FROM t", "Error in statement: Unknown column:nosuch"},
      {"SELECT a, nosuch FROM t ORDER BY 1", "Error in statement: Unknown column:nosuch"},
      {"SELECT t.nosuch FROM t", "Error in statement: Unknown column:t.nosuch"},
      {"SELECT y.a FROM t", "Error in statement: Invalid column reference:y.a"},
      {"SELECT * FROM t x, f x", "Error in statement: Duplicate alias definition:x"},
      {"SELECT * FROM t x, f y, t X", "Error in statement: Duplicate alias definition:X"},
      {"INSERT INTO t VALUES (2, 'y', 3)", "Column number mismatch. Source has more columns than target (3 vs 2)"},
      {"INSERT INTO t (a) VALUES (2, 'y')", "Column number mismatch. Source has more columns than target (2 vs 1)"},
      {"INSERT INTO f SELECT a, name FROM t", "Column number mismatch. Source has more columns than target (2 vs 1)"},
      {"INSERT INTO t VALUES ('abc', 'y')", "'abc' is not a valid integer value"},
      {"UPDATE f SET x = 'abc'", "'abc' is not a valid integer value"},
      {"SELECT 'abc' + 1 FROM f", "'abc' is not a valid floating point value"},
      {"SELECT INTERVAL '1' DAY FROM f", "Error in statement: An interval can only shift a date or time: INTERVAL '1' DAY"},
      {"SELECT * FROM t UNION JOIN f", "Error in statement: UNION JOIN not supported"},
      {"SELECT * FROM (t UNION JOIN f)", "Error in statement: UNION JOIN not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out;
    EXPECT_EQ(Run(c.text, &out), zrecUnexpectedException);
    EXPECT_EQ(out, Framed(c.message));
  }
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|x"}));
  EXPECT_EQ(Rows("f"), (std::vector<std::string>{"1"}));
  // Different aliases still run; ROUND of a negative half is 0, not -0.
  EXPECT_EQ(CursorRows(Query("SELECT x.a, y.x FROM t x, f y")), (std::vector<std::string>{"1|1"}));
  EXPECT_EQ(CursorRows(Query("SELECT ROUND(-0.5), ROUND(-0.4), ROUND(-1.5) FROM f")),
            (std::vector<std::string>{"0|0|-2"}));
}

// INSERT ... SELECT takes the query's whole result first: a table inserted
// into itself gains each of its rows once.
TEST_F(SqlEngineTest, InsertFromAQueryAndIntoItself) {
  ASSERT_EQ(Run("CREATE TABLE A (n INTEGER, t VARCHAR(5)); INSERT INTO A VALUES (1, 'a'), (2, 'b')"), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(Run("INSERT INTO A SELECT n + 10, t FROM A", &out), 0);
  EXPECT_EQ(out, Le32({0, 2, 0, 0}));
  EXPECT_EQ(Rows("A"), (std::vector<std::string>{"1|a", "2|b", "11|a", "12|b"}));
  ASSERT_EQ(Run("CREATE TABLE B (t VARCHAR(5), n SMALLINT); INSERT INTO B (n, t) SELECT n, t FROM A WHERE n > 10"), 0);
  EXPECT_EQ(Rows("B"), (std::vector<std::string>{"a|11", "b|12"}));
  EXPECT_EQ(Run("INSERT INTO B SELECT t, n, n FROM A", &out), zrecUnexpectedException);
  EXPECT_EQ(out, Framed("Column number mismatch. Source has more columns than target (3 vs 2)"));
}

// SELECT INTO makes a new table; an existing one is refused and kept.
TEST_F(SqlEngineTest, SelectIntoMakesATableAndNeverReplacesOne) {
  ASSERT_EQ(Run("CREATE TABLE R (id INTEGER, rent MONEY); INSERT INTO R VALUES (1, 100), (2, 250), (3, 75)"), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(Run("SELECT id, rent INTO Big FROM R WHERE rent > 80 ORDER BY rent DESC", &out), 0);
  EXPECT_EQ(out, Le32({0, 2, 3, 0}));  // no cursor, 2 rows stored, 3 read
  EXPECT_EQ(Rows("Big"), (std::vector<std::string>{"2|250", "1|100"}));
  EXPECT_EQ(Run("SELECT id INTO Big FROM R", &out), zrecTableAlreadyExists);
  EXPECT_EQ(Rows("Big"), (std::vector<std::string>{"2|250", "1|100"}));
  EXPECT_EQ(Run("SELECT id INTO \"../Out\" FROM R"), zrecInvalidTableName);
}

// Results of hundreds of rows are stored in batches: every row arrives once,
// in order, through the last part-filled batch, into a cursor and into a new
// table.
TEST_F(SqlEngineTest, LongResultsKeepEveryRowInOrder) {
  std::string values;
  std::vector<std::string> expected, into;
  for (int k = 0; k < 600; ++k) {
    values += (k ? ", (" : "(") + std::to_string(k) + ", 'n" + std::to_string(k) + "')";
    expected.push_back(std::to_string(599 - k) + "|n" + std::to_string(599 - k));
    if (k < 300) into.push_back(std::to_string(k) + "|n" + std::to_string(k));
  }
  ASSERT_EQ(Run("CREATE TABLE L (n INTEGER, t VARCHAR(8)); INSERT INTO L VALUES " + values), 0);
  EXPECT_EQ(CursorRows(Query("SELECT n, t FROM L ORDER BY n DESC")), expected);
  std::vector<uint8_t> out;
  ASSERT_EQ(Run("SELECT n, t INTO Low FROM L WHERE n < 300", &out), 0);
  EXPECT_EQ(out, Le32({0, 300, 600, 0}));
  EXPECT_EQ(Rows("Low"), into);
}

// CREATE INDEX is all or nothing: a UNIQUE index over duplicates is not
// left behind; a good one serves and DROP INDEX removes it.
TEST_F(SqlEngineTest, CreateIndexAllOrNothing) {
  ASSERT_EQ(Run("CREATE TABLE D (b VARCHAR(4)); INSERT INTO D VALUES ('x'), ('x')"), 0);
  EXPECT_EQ(Run("CREATE UNIQUE INDEX db ON D (b)"), zrecKeyViolation);
  EXPECT_EQ(Definition("D")->GetIndexFromName("db"), -1);
  ASSERT_EQ(Run("CREATE TABLE U (a INTEGER, b VARCHAR(4)); INSERT INTO U VALUES (1, 'x'), (2, 'x')"), 0);
  ASSERT_EQ(Run("CREATE UNIQUE INDEX ua ON U (a DESC, b IGNORE CASE)"), 0);
  auto d = Definition("U");
  const int ix = d->GetIndexFromName("ua");
  ASSERT_GE(ix, 0);
  EXPECT_FALSE(d->Index(ix)->allowDuplicates);
  ASSERT_EQ(d->Index(ix)->CompKey()->KeyFieldCount(), 2);
  EXPECT_FALSE(d->Index(ix)->CompKey()->GetKeyField(0)->ascending);
  auto* text = dynamic_cast<TzrTextKeyFieldDescriptor*>(d->Index(ix)->CompKey()->GetKeyField(1));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->ignoreCase);
  EXPECT_NE(Run("INSERT INTO U VALUES (1, 'X')"), 0);  // (1, 'x') exists, case ignored
  ASSERT_EQ(Run("DROP INDEX U.ua"), 0);
  EXPECT_EQ(Definition("U")->GetIndexFromName("ua"), -1);
  EXPECT_EQ(Run("DROP INDEX U.ua"), zrecIndexDoesNotExist);
}

// ALTER TABLE restructures the table in the statement's own thread (which
// holds the session lock): every row keeps its values, a new column takes
// its default, and the definitions read back from the system tables.
TEST_F(SqlEngineTest, AlterTableChangesColumnsAndKeepsRows) {
  ASSERT_EQ(Run("CREATE TABLE Unit (Id INTEGER PRIMARY KEY, Area INTEGER, Note VARCHAR(10)); "
                "INSERT INTO Unit VALUES (1, 120, 'a'), (2, 80, NULL)"),
            0);
  ASSERT_EQ(Run("ALTER TABLE Unit ADD COLUMN Rent INTEGER DEFAULT 500 NOT NULL"), 0);
  EXPECT_EQ(Rows("Unit"), (std::vector<std::string>{"1|120|a|500", "2|80|NULL|500"}));
  ASSERT_EQ(Run("ALTER TABLE Unit DROP COLUMN Note"), 0);
  EXPECT_EQ(Rows("Unit"), (std::vector<std::string>{"1|120|500", "2|80|500"}));
  // SET DEFAULT and DROP DEFAULT change what later inserts store.
  ASSERT_EQ(Run("ALTER TABLE Unit ALTER Area SET DEFAULT 100; INSERT INTO Unit (Id) VALUES (3)"), 0);
  ASSERT_EQ(Run("ALTER TABLE Unit ALTER COLUMN Rent DROP DEFAULT; INSERT INTO Unit (Id) VALUES (4)"), 0);
  EXPECT_EQ(Rows("Unit"), (std::vector<std::string>{"1|120|500", "2|80|500", "3|100|500", "4|100|NULL"}));
  // Id stays required (PRIMARY KEY); the added column never is.
  EXPECT_EQ(CursorRows(Query("SELECT FIELD_NAME, FIELD_TYPE, FIELD_REQUIRED FROM #FIELDS")), (std::vector<std::string>{"Id|Int32|True", "Area|Int32|False", "Rent|Int32|False"}));

  struct Refusal {
    const char* text;
    int32_t code;
    const char* message;  // nullptr: only the code is checked
  } refusals[] = {
      {"ALTER TABLE Unit DROP Nothing", zrecUnexpectedException, "Field Nothing not found in table"},
      {"ALTER TABLE Unit ALTER Nothing DROP DEFAULT", zrecUnexpectedException, "Field Nothing not found in table"},
      {"ALTER TABLE Unit ADD Code INTEGER PRIMARY KEY", zrecUnexpectedException,
       "PRIMARY KEY constraints are not currently supported by ALTER TABLE"},
      {"ALTER TABLE Unit ADD Code INTEGER UNIQUE", zrecUnexpectedException,
       "UNIQUE constraints are not currently supported by ALTER TABLE"},
      {"ALTER TABLE Unit ADD Area INTEGER", zrecNameNotUnique, nullptr},
      {"ALTER TABLE Unit DROP Id", zrecObjectInUse, nullptr},  // key0 is built on it
      {"ALTER TABLE Nowhere DROP Id", zrecUnexpectedException, "Error in statement: Unable to open table: \"Nowhere\""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    std::vector<uint8_t> out;
    EXPECT_EQ(Run(r.text, &out), r.code);
    if (r.message) EXPECT_EQ(out, Framed(r.message));
  }
  // A table another cursor holds open (here a live result) is not restructured.
  TzrAbstractCursor* held = Query("SELECT * FROM Unit", 2);
  ASSERT_NE(held, nullptr);
  std::vector<uint8_t> out;
  EXPECT_EQ(Run("ALTER TABLE Unit DROP Area", &out), zrecCannotOpenExclusive);
  FreeServerObject(held);
  EXPECT_EQ(Rows("Unit"), (std::vector<std::string>{"1|120|500", "2|80|500", "3|100|500", "4|100|NULL"}));
  TzrStringList names;
  ASSERT_EQ(db->TableList(names), 0);
  EXPECT_EQ(names.size(), 1u);  // no "_REST" or "_Backup" table left behind

  // A "#" table of the statement is restructured in memory.
  EXPECT_EQ(CursorRows(Query("CREATE TABLE #w (a INTEGER); INSERT INTO #w VALUES (7); "
                             "ALTER TABLE #w ADD b VARCHAR(3) DEFAULT 'new'; SELECT * FROM #w")),
            (std::vector<std::string>{"7|new"}));
}

// Indexes on a statement's "#" table: built over its rows (all or
// nothing), kept by later inserts, and dropped again.
TEST_F(SqlEngineTest, IndexesOnHashTables) {
  const std::string make = "CREATE TABLE #hx (a INTEGER, b VARCHAR(3)); INSERT INTO #hx VALUES (1, 'x'), (2, 'x'); ";
  EXPECT_EQ(Run(make + "CREATE UNIQUE INDEX hb ON #hx (b)"), zrecKeyViolation);  // 'x' twice
  EXPECT_EQ(Run(make + "CREATE UNIQUE INDEX ha ON #hx (a); INSERT INTO #hx VALUES (1, 'y')"), zrecKeyViolation);
  EXPECT_EQ(CursorRows(Query(make + "CREATE UNIQUE INDEX ha ON #hx (a); DROP INDEX #hx.ha; "
                                    "INSERT INTO #hx VALUES (1, 'y'); SELECT a, b FROM #hx ORDER BY b, a")),
            (std::vector<std::string>{"1|x", "2|x", "1|y"}));
}

// ASSERT compares definitions, then rows in any order; each failure is its
// message alone.
TEST_F(SqlEngineTest, AssertTableMessages) {
  ASSERT_EQ(Run("CREATE TABLE X (a INTEGER, b VARCHAR(3)); INSERT INTO X VALUES (1, 'p'), (2, NULL)"), 0);
  ASSERT_EQ(Run("CREATE TABLE Y LIKE X; INSERT INTO Y VALUES (2, NULL), (1, 'p')"), 0);
  EXPECT_EQ(Run("ASSERT TABLE X = TABLE Y"), 0);  // same rows, other order
  struct Case {
    const char* setup;
    const char* message;
  } cases[] = {
      {"CREATE TABLE Z (a INTEGER)", "Field counts differ"},
      {"CREATE TABLE Z (a INTEGER, c VARCHAR(3))", "The names of field #1 differs (b <> c)"},
      {"CREATE TABLE Z (a SMALLINT, b VARCHAR(3))", "The type of field #0 (a) differs"},
      {"CREATE TABLE Z (a INTEGER, b VARCHAR(4))", "The size of field #1 (b) differs"},
      {"CREATE TABLE Z LIKE X; INSERT INTO Z VALUES (1, 'q'), (2, NULL)", "Value of field 1 (b) differs in row 1"},
      {"CREATE TABLE Z LIKE X; INSERT INTO Z VALUES (1, 'p'), (2, NULL), (3, NULL)",
       "Number of records differ. Table X has 2 records whereas table Z has 3 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    ASSERT_EQ(Run(c.setup), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(Run("ASSERT TABLE X = TABLE Z", &out), zrecUnexpectedException);
    EXPECT_EQ(out, Framed(c.message));
    ASSERT_EQ(Run("DROP TABLE Z"), 0);
  }
}

// Definitions read back from the system tables.
TEST_F(SqlEngineTest, SystemTablesShowTheDefinitions) {
  ASSERT_EQ(Run("CREATE TABLE Tenancy DESCRIPTION 'Lettings' (Id INTEGER PRIMARY KEY, Notes TEXT, Code NCHAR(1) "
                "DESCRIPTION 'unit code')"),
            0);
  ASSERT_EQ(Run("CREATE TABLE Vacancy (Unit INTEGER)"), 0);
  std::vector<uint8_t> result;
  auto rows = [&](const std::string& text) {
    std::vector<uint8_t> prep, params;
    result.clear();
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    EXPECT_EQ(db->ExecDirect(60000, text, prep, nullptr, params, cursor, 0, result, stage), 0) << text;
    return CursorRows(cursor);
  };
  // Tables sorted by name: Tenancy 0, Vacancy 1; Tenancy has 3 fields and
  // 2 indexes (the sequential access index and key0).
  EXPECT_EQ(rows("SELECT TABLE_INDEX, TABLE_NAME, FIELDS, INDICES, TABLE_DESCRIPTION FROM #tables"),
            (std::vector<std::string>{"0|Tenancy|3|2|Lettings", "1|Vacancy|1|1|"}));
  TzrServerDataDict d;
  size_t pos = 4;
  ASSERT_EQ(d.LoadFromStream(result, pos), 0);
  EXPECT_EQ(d.Field(1)->units, 7);  // TABLE_NAME as long as the longest name, "Tenancy" / "Vacancy"
  EXPECT_EQ(rows("SELECT FIELD_NAME, FIELD_TYPE, FIELD_REQUIRED, FIELD_DESC FROM #FIELDS WHERE TABLE_NAME = 'Tenancy'"),
            (std::vector<std::string>{"Id|Int32|True|", "Notes|BLOB Memo|False|", "Code|Wide Char|False|unit code"}));
  EXPECT_EQ(rows("SELECT TABLE_NAME, INDEX_INDEX, INDEX_NAME, INDEX_ALLOWSDUPS, INDEX_KEYDESCRIPTOR FROM #Indices"),
            (std::vector<std::string>{"Tenancy|0|Sequential Access Index|False|TzrRefKeyDescriptor",
                                      "Tenancy|1|key0|False|TzrCompKeyDescriptor",
                                      "Vacancy|0|Sequential Access Index|False|TzrRefKeyDescriptor"}));
  EXPECT_EQ(rows("SELECT INDEX_NAME, SEGMENT_INDEX, SEGMENT_FIELD, SEGMENT_ASCENDING FROM #INDEXFIELDS"),
            (std::vector<std::string>{"key0|0|Id|True"}));
  EXPECT_EQ(rows("SELECT FILE_INDEX, FILE_BLOCKSIZE FROM #FILES WHERE TABLE_NAME = 'Vacancy'"),
            (std::vector<std::string>{"0|4096"}));
  std::vector<uint8_t> out;
  EXPECT_EQ(Run("CREATE TABLE #FIELDS (a INTEGER)", &out), zrecNoErrorCode);  // reserved, not a table to make
}

// "#" tables live as long as the prepared statement and are seen by the
// later statements of its text only; INTO a "#" table replaces it.
TEST_F(SqlEngineTest, HashTablesBelongToTheirStatement) {
  ASSERT_EQ(Run("CREATE TABLE Base (a INTEGER); INSERT INTO Base VALUES (1), (2), (3)"), 0);
  std::vector<uint8_t> prep, params, result;
  TzrAbstractCursor* cursor = nullptr;
  int32_t stage = 0;
  ASSERT_EQ(db->ExecDirect(60000,
                           "CREATE TABLE #work (a INTEGER, b VARCHAR(4)); "
                           "INSERT INTO #work SELECT a, 'x' FROM Base WHERE a > 1; "
                           "UPDATE #work SET b = 'y' WHERE a = 3; "
                           "SELECT a * 10 AS n INTO #Work FROM #WORK; "
                           "SELECT n FROM #work ORDER BY n DESC",
                           prep, nullptr, params, cursor, 0, result, stage),
            0)
      << std::string(prep.begin() + std::min<size_t>(4, prep.size()), prep.end())
      << std::string(result.begin() + std::min<size_t>(4, result.size()), result.end());
  EXPECT_EQ(CursorRows(cursor), (std::vector<std::string>{"30", "20"}));
  TzrStringList names;
  ASSERT_EQ(db->TableList(names), 0);
  EXPECT_EQ(names, TzrStringList{"Base"});  // no file, nothing listed
  std::vector<uint8_t> out;
  EXPECT_EQ(Run("SELECT a FROM #work", &out), zrecUnexpectedException);  // gone with its statement
  EXPECT_EQ(out, Framed("Error in statement: Unable to open table: \"#work\""));
  EXPECT_EQ(Run("CREATE TABLE #tmp (a INTEGER); CREATE TABLE #TMP (b INTEGER)", &out), zrecNoErrorCode);
  EXPECT_EQ(out, Framed("Temporary table \"#TMP\" already exists"));
  EXPECT_EQ(Run("CREATE TABLE #tmp (a INTEGER); DROP TABLE #tmp; CREATE TABLE #tmp (b INTEGER); DROP TABLE #none"), 0);
}

// The copies a table proxy makes: the statement's thread holds the session
// lock and a deadline while they run, as here.
class SqlTableCopyTest : public SqlEngineTest {
 protected:
  void SetUp() override {
    SqlEngineTest::SetUp();
    // a b c: R1 (1 a x), R2 (1 A x), R3 = R1, R4 and R5 all NULL, R6 (2 b NULL).
    ASSERT_EQ(Run("CREATE TABLE Lot (a INTEGER, t VARCHAR(5), m TEXT); INSERT INTO Lot VALUES (1, 'a', 'x'), "
                  "(1, 'A', 'x'), (1, 'a', 'x'), (NULL, NULL, NULL), (NULL, NULL, NULL), (2, 'b', NULL)"),
              0);
    ::SetTimeoutDeadline(60000, true);
    lock = std::make_unique<TzrSimpleLockGuard>(db->SessionLock());
    proxy = std::make_unique<TzrSqlDatabaseProxy>(*db, 0);
  }
  void TearDown() override {
    proxy.reset();
    lock.reset();
    SqlEngineTest::TearDown();
  }
  // Every row of a proxy, BLOBs by their data.
  static std::vector<std::string> ProxyRows(TzrSqlTableProxy& t) {
    std::vector<std::string> rows;
    for (bool ok = t.First(); ok; ok = t.Next()) {
      std::string row;
      for (int32_t c = 0; c < t.FieldCount(); ++c) {
        const TzrSqlVariant v = t.GetValue(c);
        row += (c ? "|" : "") + (v.IsNull() ? std::string("NULL") : v.AsString());
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::unique_ptr<TzrSqlTableProxy> Lot() {
    auto t = TzrSqlTableProxy::Open(*proxy, "Lot", 0);
    EXPECT_NE(t, nullptr);
    return t;
  }

  std::unique_ptr<TzrSimpleLockGuard> lock;
  std::unique_ptr<TzrSqlDatabaseProxy> proxy;
};

TEST_F(SqlTableCopyTest, TopWhereAndDistinct) {
  auto lot = Lot();
  const std::vector<std::string> all = {"1|a|x", "1|A|x", "1|a|x", "NULL|NULL|NULL", "NULL|NULL|NULL", "2|b|NULL"};
  EXPECT_EQ(ProxyRows(*lot->CopyTop(false, 0)), std::vector<std::string>{});
  EXPECT_EQ(ProxyRows(*lot->CopyTop(false, 2)), (std::vector<std::string>{"1|a|x", "1|A|x"}));
  EXPECT_EQ(ProxyRows(*lot->CopyTop(true, 100)), all);  // BLOBs read back as their data
  EXPECT_EQ(ProxyRows(*lot->CopyWhere(false, [&] { return !lot->IsNull(0) && lot->GetValue(0).AsString() == "1"; })),
            (std::vector<std::string>{"1|a|x", "1|A|x", "1|a|x"}));
  // Sorted on every column, NULL lowest, 'A' (65) below 'a' (97): R4/R5 one
  // row, R2, R1/R3 one row, R6.
  EXPECT_EQ(ProxyRows(*lot->Distinct(true, true, false)),
            (std::vector<std::string>{"NULL|NULL|NULL", "1|A|x", "1|a|x", "2|b|NULL"}));
  // Case ignored: R1, R2 and R3 are one row; the first of them is kept.
  EXPECT_EQ(ProxyRows(*lot->Distinct(false, true, false)),
            (std::vector<std::string>{"NULL|NULL|NULL", "1|a|x", "2|b|NULL"}));
  try {
    (void)lot->Distinct(true, false, false);
    ADD_FAILURE() << "a BLOB column was accepted";
  } catch (const EzrSqlTableProxyException& e) {
    EXPECT_EQ(e.ErrorText(), "BLOB or ByteArray fields not allowed with DISTINCT key word: m.");
  }
  EXPECT_EQ(ProxyRows(*lot), all);  // the source is unchanged
}

// More than 16 columns take part in DISTINCT and duplicate checks, and more
// than 64 in the ordered copy ASSERT compares.
TEST_F(SqlTableCopyTest, EveryColumnCountsWhateverTheirNumber) {
  auto table = [&](const std::string& name, int columns, const std::vector<int>& lastValues) {
    std::string create = "CREATE TABLE " + name + " (", insert = "INSERT INTO " + name + " VALUES ";
    for (int c = 0; c < columns; ++c) create += (c ? ", c" : "c") + std::to_string(c) + " INTEGER";
    for (size_t r = 0; r < lastValues.size(); ++r) {
      insert += r ? ", (" : "(";
      for (int c = 0; c + 1 < columns; ++c) insert += "0, ";
      insert += std::to_string(lastValues[r]) + ")";
    }
    ASSERT_EQ(Run(create + "); " + insert), 0) << name;
  };
  table("Wide", 18, {1, 2, 1});  // rows differ only in the 18th column
  auto wide = TzrSqlTableProxy::Open(*proxy, "Wide", 0);
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(wide->HasDuplicateRows(true));
  auto distinct = wide->Distinct(true, false, false);
  EXPECT_EQ(distinct->FieldCount(), 18);
  std::vector<std::string> last;
  for (bool ok = distinct->First(); ok; ok = distinct->Next()) last.push_back(distinct->GetValue(17).AsString());
  EXPECT_EQ(last, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(distinct->HasDuplicateRows(true));
  wide.reset();
  distinct.reset();
  lock.reset();  // ASSERT runs as a statement of its own
  table("P70", 70, {3, 1, 2});
  table("Q70", 70, {2, 3, 1});
  table("R70", 70, {2, 3, 4});
  EXPECT_EQ(Run("ASSERT TABLE P70 = TABLE Q70"), 0);
  std::vector<uint8_t> out;
  // Ordered, P70 reads 1 2 3 and R70 2 3 4: the first row differs in column 69.
  EXPECT_EQ(Run("ASSERT TABLE P70 = TABLE R70", &out), zrecUnexpectedException);
  EXPECT_EQ(out, Framed("Value of field 69 (c69) differs in row 1"));
  lock = std::make_unique<TzrSimpleLockGuard>(db->SessionLock());
}

// RebuildIndex builds an index's keys in the statement's thread, which
// holds the session lock, and raises the server's refusals.
TEST_F(SqlTableCopyTest, RebuildIndexRunsInTheCallersThread) {
  ASSERT_EQ(Run("CREATE INDEX ByT ON Lot (t)"), 0);
  EXPECT_NO_THROW(proxy->RebuildIndex("Lot", "ByT"));
  struct Case {
    const char* table;
    const char* index;
    int32_t code;
  } cases[] = {{"Lot", "Nothing", zrecIndexDoesNotExist}, {"#none", "ByT", zrecTableDoesNotExist}};
  for (const Case& c : cases) {
    try {
      proxy->RebuildIndex(c.table, c.index);
      ADD_FAILURE() << c.table << "." << c.index;
    } catch (const EzrSqlDatabaseProxyException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.table << "." << c.index;
    }
  }
  auto lot = Lot();
  ASSERT_EQ(lot->Cursor().SwitchToIndexInternal(nullptr, lot->Dictionary().GetIndexFromName("ByT"), false), 0);
  std::vector<std::string> byT;
  for (bool ok = lot->First(); ok; ok = lot->Next()) byT.push_back(lot->IsNull(1) ? "NULL" : lot->GetValue(1).AsString());
  // Every row has its key again: NULLs first, then 'A' < 'a' < 'b'.
  EXPECT_EQ(byT, (std::vector<std::string>{"NULL", "NULL", "A", "a", "a", "b"}));
}

// SaveAs keeps types, indexes and BLOB data; an existing base table is
// refused and kept, a "#" table replaced.
TEST_F(SqlTableCopyTest, SaveAsCopiesDefinitionAndRows) {
  ASSERT_EQ(Run("CREATE INDEX ByT ON Lot (t)"), 0);
  auto lot = Lot();
  lot->SaveAs("Copy", true);
  auto copy = TzrSqlTableProxy::Open(*proxy, "Copy", 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ProxyRows(*copy), ProxyRows(*lot));
  EXPECT_EQ(copy->Dictionary().Field(2)->fieldType, zrtBlobMemo);
  EXPECT_GE(copy->Dictionary().GetIndexFromName("ByT"), 0);
  copy.reset();
  try {
    lot->SaveAs("Copy", false);
    ADD_FAILURE() << "an existing table was replaced";
  } catch (const EzrSqlDatabaseProxyException& e) {
    EXPECT_EQ(e.ErrorCode(), zrecTableAlreadyExists);
  }
  copy = TzrSqlTableProxy::Open(*proxy, "Copy", 0);
  EXPECT_EQ(ProxyRows(*copy).size(), 6u);  // kept with its rows
  lot->CopyTop(false, 1)->SaveAs("#one", true);
  lot->CopyTop(false, 2)->SaveAs("#one", true);  // replaced
  auto one = TzrSqlTableProxy::Open(*proxy, "#one", 0);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(ProxyRows(*one), (std::vector<std::string>{"1|a|x", "1|A|x"}));
}

TEST(SqlEngineRegistry, StartupRegistersTheEngineClass) {
  zrSqlEngineStartup();
  const TzrComponentClass* cls = FindComponentClass("tzrsqlengine");
  ASSERT_NE(cls, nullptr);
  ASSERT_NE(cls->create, nullptr);
  EXPECT_NE(dynamic_cast<TzrSqlEngine*>(cls->create().get()), nullptr);
  EXPECT_THROW(zrSqlEngineStartup(), EzrBaseException);  // 10009: registered once
  zrSqlEngineShutdown();
  EXPECT_EQ(FindComponentClass("TzrSqlEngine"), nullptr);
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

namespace {

// Plain columns go from the base record to the result record directly; the
// result must hold the very bytes a value read from the field and stored
// again holds: texts end at their end (whatever lies after it in the base
// record), NULLs stay NULL, every stored form of the copied types as it was.
// A scan that reads records where the cursor's kept block holds them sees
// what a scan copying them sees, record for record, also when another
// cursor changes a record it has read (its bytes stay as read) and one it
// has yet to read (it sees the change).
TEST_F(SqlEngineTest, ScanInPlaceReadsWhatACopyingScanReads) {
  ASSERT_EQ(Run("CREATE TABLE Wide (id INTEGER, t VARCHAR(1500))"), 0);
  ASSERT_EQ(Run("INSERT INTO Wide VALUES (1, 'one'), (2, 'two'), (3, NULL), (4, 'four'), (5, 'five')"), 0);
  const auto def = Definition("Wide");
  const size_t length = size_t(def->GetRecordLength());
  const TzrFieldDescriptor& t = *def->Field(1);
  auto open = [&](int32_t mode) {
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ(db->CursorOpen(c, "Wide", mode, 1, 1000, nullptr), 0);
    return static_cast<TzrServerCursor*>(c);
  };
  // Both readers in record order, as a table scan reads.
  TzrServerCursor* inPlace = open(0);
  TzrServerCursor* copying = open(0);
  ASSERT_EQ(inPlace->SwitchToIndexInternal(nullptr, -1, false), 0);
  ASSERT_EQ(copying->SwitchToIndexInternal(nullptr, -1, false), 0);
  TzrServerCursor* writer = open(2);
  // Gives record n (from 1) through the writer the text.
  auto change = [&](int n, const char* text) {
    std::vector<uint8_t> r(length);
    ASSERT_EQ(writer->SetToBegin(), 0);
    for (int k = 0; k < n; ++k) ASSERT_EQ(writer->RecordGetNext(0, r.data()), 0);
    std::memset(r.data() + t.offset, 0, size_t(t.length));
    std::memcpy(r.data() + t.offset, text, std::strlen(text));
    def->SetFieldNull(1, r.data(), false);
    ASSERT_EQ(writer->RecordModify(r.data(), true), 0);
  };
  std::vector<uint8_t> buffer(length), want(length);
  const uint8_t* record = nullptr;
  ASSERT_EQ(inPlace->SetToBegin(), 0);
  ASSERT_EQ(copying->SetToBegin(), 0);
  int where = 0;  // reads left where they lie
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    if (n == 2) change(2, "two, changed before it is read");
    ASSERT_EQ(inPlace->RecordGetNextInPlace(buffer.data(), record), 0);
    ASSERT_EQ(copying->RecordGetNextInternal(0, want.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(record, record + length), want);
    where += record != buffer.data();
    if (n == 4) {
      change(4, "four, changed after it was read");
      EXPECT_EQ(std::vector<uint8_t>(record, record + length), want);
    }
  }
  EXPECT_EQ(inPlace->RecordGetNextInPlace(buffer.data(), record), zrecAtEndOfTable);
  EXPECT_EQ(where, 5);
  for (TzrServerCursor* c : {inPlace, copying, writer}) FreeServerObject(c);
  EXPECT_EQ(Rows("Wide")[1], "2|two, changed before it is read");
  EXPECT_EQ(Rows("Wide")[3], "4|four, changed after it was read");
}

TEST_F(SqlEngineTest, PlainColumnsStoreWhatTheirValuesStore) {
  const TzrFieldType types[] = {zrtInt8,   zrtInt16,    zrtInt32,       zrtInt64,     zrtByte, zrtWord16,
                                zrtWord32, zrtDouble,   zrtCurrency,    zrtShortString, zrtNullString};
  TzrServerDataDict def;
  for (size_t f = 0; f < std::size(types); ++f)
    def.AddField("F" + std::to_string(f), "", types[f], types[f] == zrtShortString || types[f] == zrtNullString ? 6 : 0,
                 0, false);
  ASSERT_EQ(db->TableBuild(false, "Kinds", def), 0);
  TzrAbstractCursor* c = nullptr;
  ASSERT_EQ(db->CursorOpen(c, "Kinds", 2, 1, 1000, nullptr), 0);
  TzrServerDataDict back;
  ASSERT_EQ(db->TableGetDictionary("Kinds", back), 0);
  // Row k: every byte of every field k * 37 + its place (texts: a length
  // byte of 9 over a room of 5, no end in a null-terminated one); row 3 is
  // all NULL but for the bytes left under its fields.
  std::vector<std::vector<uint8_t>> rows;
  for (int k = 0; k < 4; ++k) {
    std::vector<uint8_t> r(size_t(back.GetRecordLength()));
    back.InitRecord(r.data());
    for (int f = 0; f < back.FieldCount(); ++f) {
      const TzrFieldDescriptor& d = *back.Field(f);
      for (int32_t i = 0; i < d.length; ++i) r[size_t(d.offset + i)] = uint8_t(k * 37 + i + 'A');
      if (d.fieldType == zrtShortString) r[size_t(d.offset)] = k == 1 ? 2 : 9;
      if (d.fieldType == zrtNullString && k == 2) r[size_t(d.offset + 3)] = 0;
      back.SetFieldNull(f, r.data(), k == 3);
    }
    ASSERT_EQ(c->RecordInsert(0, r.data()), 0);
    rows.push_back(r);
  }
  FreeServerObject(c);
  std::string list;
  for (int f = 0; f < back.FieldCount(); ++f) list += (f ? ", F" : "F") + std::to_string(f);
  // Sorted, the rows wait as their fields' bytes: F0 (Int8) holds 65, 102,
  // -117 (139) in rows 0 to 2, NULL in row 3; NULL comes first either way.
  const struct {
    std::string text;
    std::vector<int> order;
  } queries[] = {{"SELECT " + list + " FROM Kinds", {0, 1, 2, 3}},
                 {"SELECT * FROM Kinds", {0, 1, 2, 3}},
                 {"SELECT * FROM Kinds ORDER BY F0 DESC", {3, 1, 0, 2}},
                 {"SELECT " + list + " FROM Kinds ORDER BY F0", {3, 2, 0, 1}},
                 {"SELECT TOP 2 * FROM Kinds ORDER BY F0", {3, 2}}};
  for (const auto& [text, order] : queries) {
    SCOPED_TRACE(text);
    TzrAbstractCursor* q = Query(text);
    ASSERT_NE(q, nullptr);
    const TzrDataDictionary& out = *q->GetDictionary();
    ASSERT_EQ(out.FieldCount(), back.FieldCount());
    std::vector<uint8_t> got(size_t(out.GetRecordLength()));
    ASSERT_EQ(q->SetToBegin(), 0);
    for (int k : order) {
      const std::vector<uint8_t>& r = rows[size_t(k)];
      ASSERT_EQ(q->RecordGetNext(0, got.data()), 0);
      for (int f = 0; f < back.FieldCount(); ++f) {
        SCOPED_TRACE(f);
        const TzrFieldDescriptor& from = *back.Field(f);
        const TzrFieldDescriptor& to = *out.Field(f);
        ASSERT_EQ(to.fieldType, from.fieldType);
        ASSERT_EQ(out.IsFieldNull(f, got.data()), back.IsFieldNull(f, r.data()));
        if (back.IsFieldNull(f, r.data())) continue;
        std::vector<uint8_t> want(size_t(to.length));
        zrSqlVariantToFieldBuffer(zrSqlFieldBufferToVariant(r.data() + from.offset, from.fieldType, from.length),
                                  to.fieldType, to.length, want.data());
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + to.offset, got.begin() + to.offset + to.length), want);
      }
    }
    EXPECT_EQ(q->RecordGetNext(0, got.data()), zrecAtEndOfTable);
    FreeServerObject(q);
  }
}

}  // namespace

namespace {

// A LIKE pattern made of a parameter is computed once per execution: a
// prepared statement run again with another value matches that value (rows
// in the collation's order: blank, then "_", then letters).
TEST_F(SqlEngineTest, PreparedLikeTakesEachExecutionsParameter) {
  ASSERT_EQ(Run("CREATE TABLE P (name VARCHAR(20))"), 0);
  ASSERT_EQ(Run("INSERT INTO P VALUES ('North 1'), ('south 2'), ('NORTH_3'), (NULL), ('Northern')"), 0);
  TzrAbstractStatement* s = nullptr;
  ASSERT_EQ(db->StatementAlloc(s, 1000), 0);
  std::vector<uint8_t> msg;
  ASSERT_EQ(s->Prepare("SELECT name FROM P WHERE UPPER(name) LIKE UPPER(?) ESCAPE '\\' ORDER BY name", msg), 0);
  const struct {
    const char* pattern;  // as a null-terminated parameter
    std::vector<std::string> rows;
  } runs[] = {{"nor%", {"North 1", "NORTH_3", "Northern"}},
              {"SOUTH%", {"south 2"}},
              {"north\\_%", {"NORTH_3"}},
              {"nor%", {"North 1", "NORTH_3", "Northern"}}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.pattern);
    std::vector<uint8_t> data(r.pattern, r.pattern + std::strlen(r.pattern) + 1);
    ASSERT_EQ(s->SetParams({TzrSqlParamDesc{"p", zrtNullString, data}}, msg), 0);
    std::vector<uint8_t> result;
    TzrAbstractCursor* cursor = nullptr;
    ASSERT_EQ(s->Execute(&cursor, 0, result), 0);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(CursorRows(cursor), r.rows);
  }
  FreeServerObject(s);
}

}  // namespace

namespace {

// A text that does not fit its column is refused, never cut: VARCHAR and
// CHAR, INSERT and UPDATE, and nothing of the refused statement is stored
// (not even the rows before the one that failed).
TEST_F(SqlEngineTest, OverlongTextsAreRefusedAndNothingIsStored) {
  ASSERT_EQ(Run("CREATE TABLE L (id INTEGER, v VARCHAR(10), c CHAR, w VARCHAR(1000));"
                "INSERT INTO L VALUES (1, 'short', 'x', 'w')"),
            0);
  const std::string wide = "Source string data is too wide ";
  const std::string oneChar = "Invalid char format (length must be exactly 1)";
  const std::string k1000(1000, 'k');
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"INSERT INTO L VALUES (2, 'abcdefghijk', 'y', 'w')", wide + "(11) for the target field (10)"},
      {"INSERT INTO L VALUES (2, 'fits', 'y', 'w'), (3, 'abcdefghijk', 'y', 'w')", wide + "(11) for the target field (10)"},
      {"INSERT INTO L VALUES (2, 'fits', 'ab', 'w')", oneChar},
      {"INSERT INTO L VALUES (2, 'fits', 'y', '" + k1000 + "k')", wide + "(1001) for the target field (1000)"},
      {"INSERT INTO L (id, v) SELECT id, w FROM L WHERE id = 1 UNION SELECT 9, '0123456789+' FROM L",
       wide + "(11) for the target field (10)"},
      {"UPDATE L SET v = 'abcdefghijk'", wide + "(11) for the target field (10)"},
      {"UPDATE L SET id = 5, c = 'ab'", oneChar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    std::vector<uint8_t> out;
    EXPECT_NE(Run(c.text, &out), 0);
    EXPECT_EQ(std::string(out.begin() + std::min<size_t>(4, out.size()), out.end()), c.message);
    EXPECT_EQ(Rows("L"), (std::vector<std::string>{"1|short|x|w"}));
  }
  // Texts that fit are stored whole: 10 characters, 1, 1000.
  ASSERT_EQ(Run("INSERT INTO L VALUES (2, 'abcdefghij', 'y', '" + k1000 + "')"), 0);
  ASSERT_EQ(Run("UPDATE L SET v = '0123456789', c = 'z' WHERE id = 1"), 0);
  EXPECT_EQ(Rows("L"), (std::vector<std::string>{"1|0123456789|z|w", "2|abcdefghij|y|" + k1000}));
  // A longer text still only bounds a search through an index on the column.
  ASSERT_EQ(Run("CREATE INDEX ByV ON L (v)"), 0);
  EXPECT_EQ(CursorRows(Query("SELECT id FROM L WHERE v = 'abcdefghijk'")), std::vector<std::string>{});
  EXPECT_EQ(CursorRows(Query("SELECT id FROM L WHERE v < 'abcdefghijk' ORDER BY id")),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(CursorRows(Query("SELECT id FROM L WHERE v > 'abcdefghij0'")), std::vector<std::string>{});
}

// A date, time or time stamp reads back as exactly the value of the literal
// it was written from, so that every comparison with that literal holds as
// it should, through an index on the column or without one.
TEST_F(SqlEngineTest, StoredDatesAndTimesEqualTheirLiterals) {
  ASSERT_EQ(Run("CREATE TABLE TS (id INTEGER, t TIMESTAMP, d DATE, tm TIME)"), 0);
  // Time stamps whose milliseconds divided into days are no exact fraction
  // (10:00 is 5/12 of a day), the last second of a day, and days before
  // 30 December 1899 (whose time counts forwards from the day too).
  const struct {
    const char* stamp;
    const char* date;
    const char* time;
  } values[] = {{"2005-03-04 10:00:00", "2005-03-04", "10:00:00"},
                {"2026-12-13 23:21:51", "2026-12-13", "23:21:51"},
                {"1999-12-31 23:59:59", "1999-12-31", "23:59:59"},
                {"1850-06-15 06:30:00", "1850-06-15", "06:30:00"},
                {"0001-01-01 00:00:01", "0001-01-01", "00:00:01"}};
  for (size_t i = 0; i < std::size(values); ++i)
    ASSERT_EQ(Run("INSERT INTO TS VALUES (" + std::to_string(i) + ", TIMESTAMP '" + values[i].stamp + "', DATE '" +
                  values[i].date + "', TIME '" + values[i].time + "')"),
              0);
  auto check = [&](const std::string& label) {
    for (size_t i = 0; i < std::size(values); ++i) {
      const std::string id = std::to_string(i);
      const std::pair<std::string, std::string> columns[] = {{"t", std::string("TIMESTAMP '") + values[i].stamp + "'"},
                                                             {"d", std::string("DATE '") + values[i].date + "'"},
                                                             {"tm", std::string("TIME '") + values[i].time + "'"}};
      for (const auto& [column, literal] : columns) {
        SCOPED_TRACE(label + " " + column + " " + literal);
        const std::string where = "SELECT id FROM TS WHERE id = " + id + " AND ";
        for (const std::string& holds : {column + " = " + literal, column + " IN (" + literal + ")",
                                         column + " BETWEEN " + literal + " AND " + literal, column + " >= " + literal,
                                         column + " <= " + literal})
          EXPECT_EQ(CursorRows(Query(where + holds)), std::vector<std::string>{id}) << holds;
        for (const std::string& fails : {column + " < " + literal, column + " > " + literal, column + " <> " + literal})
          EXPECT_EQ(CursorRows(Query(where + fails)), std::vector<std::string>{}) << fails;
      }
    }
  };
  check("table");
  ASSERT_EQ(Run("CREATE INDEX ByT ON TS (t); CREATE INDEX ByD ON TS (d); CREATE INDEX ByTm ON TS (tm)"), 0);
  check("indexed");
}

}  // namespace
