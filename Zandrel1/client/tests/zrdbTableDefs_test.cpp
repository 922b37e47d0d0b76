// Table definitions built from field and index definitions, and index
// definitions read back from a table definition.
#include <gtest/gtest.h>

#include "zrdbErrors.h"
#include "zrdbTableDefs.h"

namespace {

// Checks on the two conversions between component definitions and an engine data dictionary, with
// no server or file involved. The first test builds a dictionary from field and index definitions,
// then reads the index definitions back and compares them with a normalised form of what went in.
// The second covers definitions that are refused and a build that leaves the indexes out. The stub
// component supplies the name that error texts carry.
class Table final : public TzrComponent {
 public:
  const char* ClassName() const override { return "TzrTable"; }
  const std::string& Name() const override { return m_name; }

 private:
  std::string m_name = "Tenants";
};

TFieldDef MakeDef(const std::string& name, TFieldType type, int32_t size = 0, bool required = false) {
  TFieldDef d;
  d.name = name;
  d.dataType = type;
  d.size = size;
  d.required = required;
  return d;
}

TEST(TableDefs, CreateFromDefinitionsAndReadIndexDefsBack) {
  std::vector<TFieldDef> fields = {MakeDef("ID", ftAutoInc), MakeDef("Name", ftString, 40, true), MakeDef("Town", ftFixedChar, 20),
                                   MakeDef("Rent", ftCurrency), MakeDef("Notes", ftMemo)};
  // Five named fields plus F0 to F13 make the 19 checked below.
  for (int i = 0; i < 14; ++i) fields.push_back(MakeDef("F" + std::to_string(i), ftInteger));
  // Name, Town, Rent and F0 to F13 are 17 index fields, one more than is kept: the expected text
  // is cut at its last semicolon, which drops F13.
  std::string seventeen = "Name;Town;Rent";
  for (int i = 0; i < 14; ++i) seventeen += ";F" + std::to_string(i);
  std::vector<TIndexDef> indexes = {
      {"sequential ACCESS index", "Name", "", "", 0},  // skipped
      {"ByID", "ID", "", "", ixPrimary | ixUnique},
      {"ByName", "Name;Town;", "", "", ixCaseInsensitive},
      {"ByTownRent", "Town;Rent", "Town", "Rent", 0},
      {"Wide", seventeen, "", "", ixDescending},
  };
  TzrDataDictionary dict;
  zrBuildTableDictionary(Table(), fields, indexes, 8192, false, dict);
  EXPECT_NO_THROW(dict.CheckValid());
  EXPECT_EQ(dict.File(0)->GetBlockSize(), 8192);
  ASSERT_EQ(dict.FieldCount(), 19);
  EXPECT_EQ(dict.Field(1)->fieldType, zrtNullString);
  EXPECT_EQ(dict.Field(1)->units, 40);
  EXPECT_TRUE(dict.Field(1)->required);
  EXPECT_EQ(dict.Field(2)->fieldType, zrtNullString);
  EXPECT_EQ(dict.Field(4)->fieldType, zrtBlobMemo);

  const std::vector<TIndexDef> back = zrIndexDefsFromDictionary(dict);
  // Must stop the test on a mismatch, since the loop indexes expected by the size of back.
  ASSERT_EQ(back.size(), 5u);  // the sequential access index and four
  struct {
    const char* name;
    std::string fields, caseIns, desc;
    uint8_t options;
  } expected[] = {
      {"Sequential Access Index", "", "", "", ixUnique},
      {"ByID", "ID", "", "", ixPrimary | ixUnique},
      {"ByName", "Name;Town", "Name;Town", "", ixCaseInsensitive},
      {"ByTownRent", "Town;Rent", "Town", "Rent", 0},
      {"Wide", seventeen.substr(0, seventeen.rfind(';')), "", seventeen.substr(0, seventeen.rfind(';')), ixDescending},
  };
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].name, expected[i].name);
    EXPECT_EQ(back[i].fields, expected[i].fields) << back[i].name;
    EXPECT_EQ(back[i].caseInsFields, expected[i].caseIns) << back[i].name;
    EXPECT_EQ(back[i].descFields, expected[i].desc) << back[i].name;
    EXPECT_EQ(back[i].options, expected[i].options) << back[i].name;
  }
}

TEST(TableDefs, RefusalsAndTheIndexlessForm) {
  TzrDataDictionary dict;
  try {
    zrBuildTableDictionary(Table(), {MakeDef("ID", ftInteger), MakeDef("Amount", ftBCD)}, {}, 4096, false, dict);
    // Returns from the test at once, so the later cases run only after the refusal.
    FAIL();
  } catch (const EzrDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "Zandrel: Tenants: Field type \"BCD\" specified for field \"Amount\" is not supported [$2710/10000]");
  }
  TzrDataDictionary d2;
  EXPECT_THROW(zrBuildTableDictionary(Table(), {MakeDef("ID", ftInteger)}, {{"X", "ID;Nope", "", "", 0}}, 4096, false, d2),
               EzrDatabaseError);
  TzrDataDictionary d3;
  // ByID is a valid index here, so only the true argument accounts for the count of 0.
  zrBuildTableDictionary(Table(), {MakeDef("ID", ftInteger)}, {{"ByID", "ID", "", "", ixPrimary}}, 4096, true, d3);
  EXPECT_EQ(d3.IndexCount(), 0);
}

}  // namespace
