// The five table schemas: every field inside its record, no two fields on the
// same bytes, the documented field counts and order, and spot checks of
// stored offsets against the record layouts. Also: number texts of fields do
// not follow the process locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "Kelvo.h"
#include "RecordTable.h"
#include "Records.h"

namespace {

// Checks the engine's tables against literal sizes, positions and names. Tests ask the engine for
// a table by name, and the helper casts it to the record table type, whose fields expose their
// offset and width. The first three tests read the schemas alone, while the last two insert or
// edit records and read values back. GoogleTest builds a new fixture for each test, so each one
// works with an engine of its own.
class SchemaTest : public ::testing::Test {
protected:
    PKelvoTessivar engine{nullptr};
    PRecordTable& Table(const char* name) { return *static_cast<PRecordTable*>(engine.GetTable(name)); }
};

TEST_F(SchemaTest, FieldsFitTheirRecordAndNeverOverlap) {
    struct Case {
        const char* table;
        size_t recordSize;
        size_t fields;
    } cases[] = {
        // Property: 28 + 17 + 11 + 5 * 3 + 12 + 6; Tenant: 28 + 10 * 2 + 30 * 5 + 5 * 2
        {"Property", 5620, 89}, {"Tenant", 4350, 208}, {"Captype", 358, 11}, {"Lease", 810, 49}, {"Cost", 212, 9},
    };
    for (const auto& c : cases) {
        const auto& fields = Table(c.table).Fields();
        EXPECT_EQ(fields.size(), c.fields) << c.table;
        // One entry per record byte, holding the name of the field that claimed it; an empty
        // string means the byte is still free.
        std::vector<std::string> owner(c.recordSize);
        for (const auto& f : fields) {
            // The end is exclusive, so a field may finish exactly at the record's size: DCFMonths
            // at 5610 with width 2 ends at 5612, within 5620. This has to be an ASSERT, because
            // the loop below indexes owner up to that end and would run past the vector.
            ASSERT_LE(f->Offset() + f->Width(), c.recordSize) << c.table << "." << f->GetName();
            for (size_t b = f->Offset(); b < f->Offset() + f->Width(); ++b) {
                EXPECT_EQ(owner[b], "") << c.table << "." << f->GetName() << " overlaps " << owner[b];
                owner[b] = f->GetName();
            }
        }
    }
}

// The type column is a small number stored in a char, not a letter. Several rows take the last
// field of a numbered run, where an error in spacing has added up: a step one byte too wide would
// move Floor30 by 29 bytes.
TEST_F(SchemaTest, StoredOffsetsAndTypes) {
    struct Case {
        const char* table;
        const char* field;
        size_t offset;
        char type;
        size_t width;
    } cases[] = {
        {"Property", "Name", 0, 4, 64},           {"Property", "Number", 66, 4, 16},
        {"Property", "ValuationDate", 92, 2, 4},  {"Property", "Address4", 240, 4, 48},
        {"Property", "Notes4", 512, 4, 64},       {"Property", "Country", 5412, 4, 32},
        {"Property", "DCFQmonths", 1268, 4, 32},  {"Property", "Notes", 1366, 4, 2048},
        {"Property", "PurchDesc5", 3496, 4, 20},  {"Property", "PurchType5", 3624, 1, 2},
        {"Property", "PurchAmount5", 3668, 3, 8}, {"Property", "GrowthYear6", 5220, 3, 8},
        {"Property", "InflationYear6", 5340, 3, 8}, {"Property", "ProjectedDate", 5590, 2, 4},
        {"Property", "DCFMonths", 5610, 1, 2},    {"Property", "DCFFlags", 5584, 1, 2},
        {"Tenant", "Number", 100, 4, 16},         {"Tenant", "Date10", 290, 4, 16},
        {"Tenant", "Amount10", 594, 4, 32},       {"Tenant", "Floor30", 2250, 4, 16},
        {"Tenant", "Description30", 3194, 4, 32}, {"Tenant", "Area30", 3458, 3, 8},
        {"Tenant", "Rate30", 3698, 3, 8},         {"Tenant", "ERV30", 3938, 3, 8},
        {"Tenant", "ActionName5", 4102, 4, 32},   {"Tenant", "ActionPerc5", 4166, 3, 8},
        {"Tenant", "ActivityCode", 4286, 4, 32},  {"Tenant", "BreakDate", 4260, 2, 4},
        {"Captype", "LinkTo", 236, 4, 32},        {"Captype", "VAT", 290, 1, 2},
        {"Lease", "AgreementNo", 170, 0, 4},      {"Lease", "HeadDate15", 230, 2, 4},
        {"Lease", "HeadRent15", 682, 4, 32},      {"Lease", "AdditionalCapSum", 718, 3, 8},
        {"Cost", "Type", 82, 1, 2},               {"Cost", "FutureValue", 128, 3, 8},
    };
    for (const auto& c : cases) {
        // A null pointer stays null through the cast, so a misspelt or missing field name is
        // caught by the next line before Offset() is called on it.
        auto* f = static_cast<PRecordField*>(Table(c.table).FieldByName(c.field));
        ASSERT_NE(f, nullptr) << c.table << "." << c.field;
        EXPECT_EQ(f->Offset(), c.offset) << c.table << "." << c.field;
        EXPECT_EQ(f->GetDataType(), c.type) << c.table << "." << c.field;
        EXPECT_EQ(f->Width(), c.width) << c.table << "." << c.field;
    }
}

TEST_F(SchemaTest, SchemaOrder) {
    auto names = [this](const char* table, size_t from, size_t n) {
        std::string s;
        const auto& fields = Table(table).Fields();
        // Each name is followed by a space, including the last, so the full lists expected below
        // end in a space. The index is not checked: from + n must not exceed the table's field
        // count.
        for (size_t i = from; i < from + n; ++i) s += std::string(fields[i]->GetName()) + " ";
        return s;
    };
    EXPECT_EQ(names("Property", 0, 9), "Name Number ValuationDate Address1 Address2 Address3 Address4 Postcode Country ");
    // Index 56 is 28 + 17 + 11, the first three groups of the Property count above, so the
    // repeated groups of three start here.
    EXPECT_EQ(names("Property", 56, 6), "PurchDesc1 PurchType1 PurchAmount1 PurchDesc2 PurchType2 PurchAmount2 ");
    EXPECT_EQ(names("Tenant", 26, 6), "Note Remarks Date1 Amount1 Date2 Amount2 ");
    // 198 is 28 + 20 + 150, and ten names from there end at the last of Tenant's 208 fields. The
    // first four names with their three separating spaces make 47 characters; the other six are
    // fetched but not compared.
    EXPECT_EQ(names("Tenant", 198, 10).substr(0, 47), "ActionName1 ActionPerc1 ActionName2 ActionPerc2");
    EXPECT_EQ(names("Cost", 0, 9), "Name Amount DiscountRate StartDate EndDate Action Flags FutureValue Type ");
}

// A record posted at once is stored as its kind's full size, all zero except
// what the fields set; a text of 40 characters keeps 31 in a 32-byte field.
TEST_F(SchemaTest, InsertedRecordIsZeroButItsFields) {
    engine.NewValuation("");
    PDataSet* tenants = engine.GetTable("Tenant");
    tenants->Insert();
    tenants->FieldByName("Gearing")->SetAsFloat(100.0);
    tenants->Post();
    auto* t = static_cast<PDataRecord*>(tenants->GetRecord());
    // This is 8 more than the 4350 bytes of the Tenant record in the first test, so the scan below
    // is bounded by DataSize() and not by Size().
    EXPECT_EQ(t->Size(), 4358);
    size_t nonZero = 0;
    for (size_t i = 0; i < t->DataSize(); ++i) nonZero += t->Data()[i] != 0;
    EXPECT_EQ(nonZero, 2u);  // 100.0 = 0x4059000000000000: two non-zero bytes
    // Together with the count of two, this places both non-zero bytes inside the eight bytes at
    // 1776, so all other data bytes are zero.
    EXPECT_DOUBLE_EQ(t->Double(1776), 100.0);

    PDataSet* p = engine.GetTable("Property");
    p->First();
    p->Edit();
    p->FieldByName("DCFQmonths")->SetAsString(std::string(40, 'm').c_str());
    p->Post();
    p->First();
    EXPECT_EQ(std::string(p->FieldByName("DCFQmonths")->AsString()), std::string(31, 'm'));
}

// A comma-decimal locale must not change how numbers are read or written.
TEST_F(SchemaTest, NumbersIgnoreTheProcessLocale) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("kelvo-field-locale-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    ::setenv("LOCPATH", dir.c_str(), 1);
    // The C library looks in LOCPATH when it loads a locale, so the variable has to be set before
    // this call.
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    // With a decimal comma, strtod stops at the point and gives 1.0. A result of 1.5 means the
    // locale is not in effect, and the checks below would then pass without proving anything.
    if (rc != 0 || !set || std::strtod("1.5", nullptr) != 1.0) {
        // GTEST_SKIP returns from the test at once, so the locale, the variable and the folder are
        // put back first; the first two belong to the whole process and would carry over into
        // later tests.
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        fs::remove_all(dir);
        GTEST_SKIP() << "no comma-decimal locale can be built here";
    }
    PDataSet* t = engine.GetTable("Tenant");
    t->Insert();
    PField* rent = t->FieldByName("CurrentRent");
    rent->SetAsString("1.5");
    EXPECT_DOUBLE_EQ(rent->AsFloat(), 1.5);
    EXPECT_STREQ(rent->AsString(), "1.500");
    PField* amount = t->FieldByName("Amount1");
    // Under this locale a comma is the decimal sign, yet here it must still count as a thousands
    // separator and the point as the decimal one.
    amount->SetAsString("2,500.25");
    EXPECT_DOUBLE_EQ(amount->AsFloat(), 2500.25);
    t->Cancel();
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    fs::remove_all(dir);
}

}  // namespace
