// Record tables: states and their exact texts, cursor moves, delete rules and
// the typed fields with their conversions.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Kelvo.h"
#include "RecordTable.h"
#include "Records.h"
#include "ValuationData.h"

namespace {

// The text of the PTableStateError thrown by f, or "" when none was thrown.
std::string ErrorText(const std::function<void()>& f) {
    // Only PTableStateError is caught here. Another exception type passes through and fails the
    // calling test, so it can't be mistaken for "nothing was thrown".
    try {
        f();
    } catch (const PTableStateError& e) {
        // The text is copied into a std::string because the pointer from what() must not be used
        // once the exception object is gone.
        return e.what();
    }
    return "";
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own engine and
// an empty tenant table. The tests drive the table through PDataSet and cast to PRecordTable only
// for calls that need the concrete class.
class TableTest : public ::testing::Test {
protected:
    PKelvoTessivar engine{nullptr};
    // This must stay declared after engine: members are initialised in declaration order, and the
    // initialiser calls GetTable on the finished engine.
    PDataSet* tenants = engine.GetTable("Tenant");

    // Appends tenants named by the texts through the table.
    void AddTenants(std::initializer_list<const char*> names) {
        // Each round is a full insert cycle, so the table must be in browse state on entry. It is
        // back in browse afterwards, with the last name added as the current record.
        for (const char* name : names) {
            tenants->Insert();
            tenants->FieldByName("Name")->SetAsString(name);
            tenants->Post();
        }
    }
    // Reads the name from the current record's bytes, not from the table's field. The two can
    // differ: after a delete or at the end of the table, the field still holds the earlier value.
    std::string CurrentName() {
        auto* t = static_cast<PDataRecord*>(tenants->GetRecord());
        return t ? t->Text(ten::Name, ten::NameSize) : "<none>";
    }
};

TEST_F(TableTest, TablesAreFoundByExactName) {
    for (const char* name : {"Property", "Tenant", "Captype", "Lease", "Cost"}) {
        EXPECT_NE(engine.GetTable(name), nullptr) << name;
        // Repeated lookups must return the same object, since the fixture keeps one table pointer
        // for the whole test.
        EXPECT_EQ(engine.GetTable(name), engine.GetTable(name)) << name;
    }
    EXPECT_EQ(engine.GetTable("tenant"), nullptr);
    EXPECT_EQ(engine.GetTable("Tenants"), nullptr);
    EXPECT_EQ(engine.GetTable(nullptr), nullptr);
}

// Every state misuse raises its exact text and leaves the state as it was.
TEST_F(TableTest, StateMisuseRaisesTheExactTexts) {
    AddTenants({"A"});
    tenants->First();
    struct Case {
        const char* what;
        char state;  // state to set up: 0 browse, 1 edit, 2 insert
        // UpdateRecord is accepted only while inserting. In edit state it raises the "not in
        // Edit/Insert" text, although the table is in edit state.
        std::function<void(PDataSet*)> op;
        // The match is exact, down to the trailing blank: First, Next and Last end their text with
        // a space after the exclamation mark, while Delete raises the same words without it.
        const char* text;
    } cases[] = {
        {"Post in browse", 0, [](PDataSet* t) { t->Post(); }, "Recordset not in Edit/Insert mode!"},
        {"Cancel in browse", 0, [](PDataSet* t) { t->Cancel(); }, "Recordset not in Edit/Insert mode!"},
        {"UpdateRecord in browse", 0, [](PDataSet* t) { t->UpdateRecord(); }, "Recordset not in Edit/Insert mode!"},
        {"UpdateRecord in edit", 1, [](PDataSet* t) { t->UpdateRecord(); }, "Recordset not in Edit/Insert mode!"},
        {"Edit in edit", 1, [](PDataSet* t) { t->Edit(); }, "Recordset already in Edit/Insert mode!"},
        {"Insert in edit", 1, [](PDataSet* t) { t->Insert(); }, "Recordset already in Edit/Insert mode!"},
        {"InsertCopy in insert", 2, [](PDataSet* t) { t->InsertCopy(); }, "Recordset already in Edit/Insert mode!"},
        {"Edit in insert", 2, [](PDataSet* t) { t->Edit(); }, "Recordset already in Edit/Insert mode!"},
        {"Delete in edit", 1, [](PDataSet* t) { t->Delete(); }, "Recordset in Edit/Insert mode!"},
        {"Delete in insert", 2, [](PDataSet* t) { t->Delete(); }, "Recordset in Edit/Insert mode!"},
        {"First in edit", 1, [](PDataSet* t) { t->First(); }, "Recordset in Edit/Insert mode! "},
        {"Next in insert", 2, [](PDataSet* t) { t->Next(); }, "Recordset in Edit/Insert mode! "},
        {"Last in edit", 1, [](PDataSet* t) { t->Last(); }, "Recordset in Edit/Insert mode! "},
    };
    for (const auto& c : cases) {
        // State 0 needs no setup because the table is already in browse. A refused call must leave
        // the state set up here unchanged, which is checked before the cleanup below.
        if (c.state == 1) tenants->Edit();
        if (c.state == 2) tenants->Insert();
        EXPECT_EQ(ErrorText([&] { c.op(tenants); }), c.text) << c.what;
        EXPECT_EQ(tenants->GetState(), c.state) << c.what;
        // Returns to browse so that the next case starts from a known state. The condition is
        // needed because Cancel itself raises an error in browse.
        if (c.state != 0) tenants->Cancel();
    }
    // The insert cases were all cancelled, so only the first tenant may remain.
    EXPECT_EQ(tenants->RecordCount(), 1);
}

TEST_F(TableTest, FirstAndLastOnAnEmptyTableRaiseNoRecords) {
    EXPECT_EQ(ErrorText([&] { tenants->First(); }), "No records!");
    EXPECT_TRUE(tenants->Eof());
    EXPECT_EQ(ErrorText([&] { tenants->Last(); }), "No records!");
    EXPECT_TRUE(tenants->Eof());
}

TEST_F(TableTest, PostCancelAndUpdateRecordFollowTheStates) {
    tenants->Insert();
    EXPECT_EQ(tenants->GetState(), 2);
    tenants->FieldByName("Name")->SetAsString("Pending");
    tenants->UpdateRecord();  // stays pending, not appended
    EXPECT_EQ(tenants->GetState(), 2);
    EXPECT_EQ(tenants->RecordCount(), 0);
    // ... but the field values are in the pending record's bytes (the rent
    // profile of a tenant being inserted reads them from there).
    PDataRecord* pending = static_cast<PRecordTable*>(tenants)->PendingRecord();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->Text(ten::Name, ten::NameSize), "Pending");
    tenants->Cancel();
    EXPECT_EQ(tenants->RecordCount(), 0);
    // Cancelling an insert leaves the fields alone, whereas cancelling an edit, further down,
    // reloads them from the current record.
    EXPECT_STREQ(tenants->FieldByName("Name")->AsString(), "Pending");  // fields keep their values

    AddTenants({"A", "B"});
    EXPECT_EQ(CurrentName(), "B");  // a posted record becomes current
    tenants->First();
    tenants->Edit();
    tenants->FieldByName("Name")->SetAsString("Changed");
    tenants->Cancel();
    EXPECT_STREQ(tenants->FieldByName("Name")->AsString(), "A");  // reloaded
    tenants->Edit();
    tenants->FieldByName("Name")->SetAsString("Changed");
    tenants->Post();
    EXPECT_EQ(CurrentName(), "Changed");
}

TEST_F(TableTest, NextWalksToEndAndStartsAgain) {
    AddTenants({"A", "B", "C"});
    tenants->First();
    std::string seen;
    // Next on the last record moves to the end without loading anything, so each name is read
    // once. Eof has to be tested before every step, because a further Next would start again at
    // the first record.
    for (; !tenants->Eof(); tenants->Next()) seen += tenants->FieldByName("Name")->AsString();
    EXPECT_EQ(seen, "ABC");
    EXPECT_STREQ(tenants->FieldByName("Name")->AsString(), "C");  // fields left as they were at end
    tenants->Next();
    EXPECT_EQ(CurrentName(), "A");  // from end to the first record
    tenants->Last();
    EXPECT_EQ(CurrentName(), "C");
}

// Delete removes the record but leaves the position number as it is. From A, B, C at position 1,
// deleting B leaves A, C with C at position 1. Deleting C leaves only A, so position 1 is past the
// end and Eof holds.
TEST_F(TableTest, DeleteKeepsTheIndexNumber) {
    AddTenants({"A", "B", "C"});
    tenants->First();
    tenants->Next();  // B
    tenants->Delete();
    EXPECT_EQ(CurrentName(), "C");  // the record that followed
    EXPECT_STREQ(tenants->FieldByName("Name")->AsString(), "B");  // fields keep the deleted values
    tenants->Delete();              // deleting the last record
    EXPECT_TRUE(tenants->Eof());
    EXPECT_EQ(tenants->RecordCount(), 1);
    tenants->Delete();  // nothing current: no effect
    EXPECT_EQ(tenants->RecordCount(), 1);
}

TEST_F(TableTest, GotoRecordFindsOnlyRecordsOfTheList) {
    AddTenants({"A", "B"});
    tenants->First();
    void* a = tenants->GetRecord();
    tenants->Last();
    EXPECT_TRUE(tenants->GotoRecord(a));
    EXPECT_STREQ(tenants->FieldByName("Name")->AsString(), "A");
    // A valid pointer that is not one of this table's records must be refused, and the failed
    // search must leave the cursor where it was, on A.
    EXPECT_FALSE(tenants->GotoRecord(engine.GetTable("Property")));
    EXPECT_FALSE(tenants->GotoRecord(nullptr));
    EXPECT_EQ(CurrentName(), "A");
}

TEST_F(TableTest, InsertCopyCopiesOnlyFieldBytes) {
    AddTenants({"Source"});
    // This pointer is used again after the copy is posted, to check that the new record is a
    // separate object.
    auto* source = static_cast<PDataRecord*>(tenants->GetRecord());
    // Marks bytes that belong to no field. If InsertCopy duplicated the whole record block, these
    // marks would turn up in the copy. Zeros there show that only field values were carried over.
    source->Data()[64] = 0x55;    // reserved span after Name
    source->Data()[4300] = 0x66;  // reserved span in the spares
    tenants->InsertCopy();
    tenants->Post();
    auto* copy = static_cast<PDataRecord*>(tenants->GetRecord());
    ASSERT_NE(copy, source);
    EXPECT_EQ(copy->Text(ten::Name, ten::NameSize), "Source");
    EXPECT_EQ(copy->Data()[64], 0);
    EXPECT_EQ(copy->Data()[4300], 0);
    EXPECT_EQ(copy->Size(), 4358);
}

// Without a current record, Edit and InsertCopy refuse instead of touching a
// record that is not there.
TEST_F(TableTest, EditWithoutCurrentRecordRefuses) {
    AddTenants({"A"});
    // The only record is current after the post, so one step reaches the end.
    tenants->Next();  // to end
    ASSERT_TRUE(tenants->Eof());
    EXPECT_EQ(ErrorText([&] { tenants->Edit(); }), "No records!");
    EXPECT_EQ(ErrorText([&] { tenants->InsertCopy(); }), "No records!");
    EXPECT_EQ(tenants->GetState(), 0);
    EXPECT_EQ(tenants->GetRecord(), nullptr);
}

// Replacing the lists (new valuation, load) resets every table to no current
// record and drops an edit whose record is gone.
TEST_F(TableTest, NewValuationResetsThePositions) {
    AddTenants({"A", "B"});
    tenants->Last();
    // Leaves an edit open on purpose. Once the lists are replaced, the state must return to browse
    // without a Post or Cancel, as the edited record no longer exists.
    tenants->Edit();
    engine.Data().Clear();
    engine.NewValuation("");
    EXPECT_TRUE(tenants->Eof());
    EXPECT_EQ(tenants->GetState(), 0);
    EXPECT_EQ(tenants->GetRecord(), nullptr);
    EXPECT_EQ(ErrorText([&] { tenants->First(); }), "No records!");
    EXPECT_TRUE(static_cast<PRecordTable*>(tenants)->CheckInvariants());
}

TEST_F(TableTest, IndexedFieldNames) {
    // The index counts from zero but the names count from one, so 29 gives Floor30 and 0 gives
    // PurchDesc1. An index past the last numbered field yields null, not an error.
    EXPECT_STREQ(tenants->IndexedFieldByName("Floor", 29)->GetName(), "Floor30");
    EXPECT_EQ(tenants->IndexedFieldByName("Floor", 30), nullptr);
    EXPECT_EQ(tenants->FieldByName("floor1"), nullptr);
    EXPECT_STREQ(engine.GetTable("Property")->IndexedFieldByName("PurchDesc", 0)->GetName(), "PurchDesc1");
}

// ---------------------------------------------------------------------------
// Fields

class FieldTest : public ::testing::Test {
protected:
    // A zeroed buffer stands in for a record. The last constructor argument of each field is its
    // offset here: the long at 0, short at 4, date at 8, double at 12 and text at 20, the text
    // taking 8 bytes up to 27.
    char data[64] = {};
    PRecordField longF{"L", kLongField, 0, 0};
    PRecordField shortF{"S", kShortField, 0, 4};
    PRecordField dateF{"D", kDateField, 0, 8};
    PRecordField doubleF{"F", kDoubleField, 0, 12};
    PRecordField textF{"T", kTextField, 8, 20};
};

TEST_F(FieldTest, StoredBytesAreLittleEndian) {
    longF.SetAsInteger(0x01020304);
    shortF.SetAsInteger(-2);
    doubleF.SetAsFloat(1.0);
    textF.SetAsString("abc");
    // The date field is left out, so its four bytes at offset 8 stay zero in the expected pattern.
    // Bytes 6 and 7 also stay zero, because the short writes only two bytes.
    for (PRecordField* f : {&longF, &shortF, &doubleF, &textF}) f->StoreToRecord(data);
    const unsigned char expect[] = {4, 3, 2, 1, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
                                    'a', 'b', 'c', 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(data, expect, sizeof expect), 0);
    // Clearing first ensures that the value read next comes from the stored bytes FE FF and not
    // from the earlier set.
    shortF.Clear();
    shortF.LoadFromRecord(data);
    EXPECT_EQ(shortF.AsInteger(), -2);  // sign-extended
}

TEST_F(FieldTest, TextIsCutOnlyWhenStored) {
    const std::string longText(10, 'x');
    // Filling the text's bytes with a non-zero letter means that the zero found at byte 27 must
    // have been written by the store.
    std::memset(data + 20, 'z', 8);
    textF.SetAsString(longText.c_str());
    EXPECT_EQ(std::string(textF.AsString()), longText);
    textF.StoreToRecord(data);
    EXPECT_EQ(data[27], 0);
    textF.LoadFromRecord(data);
    EXPECT_EQ(std::string(textF.AsString()), std::string(7, 'x'));
    // A stored text without NUL loads as size - 1 characters.
    std::memset(data + 20, 'q', 8);
    textF.LoadFromRecord(data);
    // Eight stored letters load as seven, so the read stays inside the field even when no
    // terminator is present.
    EXPECT_EQ(std::string(textF.AsString()), "qqqqqqq");
}

TEST_F(FieldTest, ConversionsByType) {
    struct Case {
        const char* what;
        PRecordField* field;
        std::function<void(PRecordField*)> set;
        const char* asString;
        double asFloat;
        // Text converts differently by target: "1,250.75" gives 1250.75 as a float, but the
        // integer reading stops at the comma and gives 1.
        int asInteger;
    } cases[] = {
        {"short from 2.9", &shortF, [](PRecordField* f) { f->SetAsFloat(2.9); }, "2", 2.0, 2},
        {"short from -2.9", &shortF, [](PRecordField* f) { f->SetAsFloat(-2.9); }, "-2", -2.0, -2},
        {"long from text", &longF, [](PRecordField* f) { f->SetAsString("  42abc"); }, "42", 42.0, 42},
        {"long from 1e12 saturates", &longF, [](PRecordField* f) { f->SetAsFloat(1e12); }, "2147483647",
         2147483647.0, 2147483647},
        {"double with 3 decimals", &doubleF, [](PRecordField* f) { f->SetAsFloat(1234.5); }, "1234.500", 1234.5,
         1234},
        {"double from money text", &doubleF, [](PRecordField* f) { f->SetAsString("2,345.50"); }, "2345.500",
         2345.5, 2345},
        {"double from brackets", &doubleF, [](PRecordField* f) { f->SetAsString("(250)"); }, "-250.000", -250.0,
         -250},
        {"double from percent", &doubleF, [](PRecordField* f) { f->SetAsString("12.5%"); }, "12.500", 12.5, 12},
        {"double ignores SetAsInteger", &doubleF, [](PRecordField* f) { f->SetAsInteger(7); }, "0.000", 0.0, 0},
        {"text as number", &textF, [](PRecordField* f) { f->SetAsString("1,250.75"); }, "1,250.75", 1250.75, 1},
        {"text ignores SetAsFloat", &textF, [](PRecordField* f) { f->SetAsFloat(3.0); }, "", 0.0, 0},
        {"date ignores SetAsFloat", &dateF, [](PRecordField* f) { f->SetAsFloat(20050315.0); }, "", 0.0, 0},
        {"date yyyymmdd", &dateF, [](PRecordField* f) { f->SetAsInteger(20050315); }, "15/03/2005", 20050315.0,
         20050315},
        {"date year-month widens", &dateF, [](PRecordField* f) { f->SetAsInteger(200503); }, "01/03/2005",
         200503.0, 200503},
        {"date parsed", &dateF, [](PRecordField* f) { f->SetAsString("15/03/2005"); }, "15/03/2005", 20050315.0,
         20050315},
        {"SetDate", &dateF, [](PRecordField* f) { f->SetDate(2010, 12, 31); }, "31/12/2010", 20101231.0,
         20101231},
        {"boolean", &shortF, [](PRecordField* f) { f->SetAsBoolean(true); }, "1", 1.0, 1},
    };
    for (const auto& c : cases) {
        // The cases share the fields, so each starts from a cleared one. Without this, a setter
        // that is ignored would show the previous case's value instead of an empty text or zero.
        c.field->Clear();
        c.set(c.field);
        EXPECT_STREQ(c.field->AsString(), c.asString) << c.what;
        EXPECT_DOUBLE_EQ(c.field->AsFloat(), c.asFloat) << c.what;
        EXPECT_EQ(c.field->AsInteger(), c.asInteger) << c.what;
    }
}

TEST_F(FieldTest, DateViews) {
    struct Case {
        int stored;
        const char* dateString;
        const char* yearMonthString;
        // A six-digit value is widened to the first of its month for asDate, 200503 to 20050301,
        // and a full date loses its day for yearMonth, 20050315 to 200503.
        int asDate, yearMonth, monthIndex;
    } cases[] = {
        // month index: (year - 1900) * 12 + month - 1
        {200503, "01/03/2005", "03/2005", 20050301, 200503, 1262},  // by hand: 105 * 12 + 2
        {20050315, "15/03/2005", "03/2005", 20050315, 200503, 1262},
        {0, "", "", 0, 0, 0},
        {19000101, "01/01/1900", "01/1900", 19000101, 190001, 0},
    };
    for (const auto& c : cases) {
        dateF.SetAsDate(c.stored);
        EXPECT_STREQ(dateF.AsDateString(), c.dateString) << c.stored;
        EXPECT_STREQ(dateF.AsYearMonthString(), c.yearMonthString) << c.stored;
        EXPECT_EQ(dateF.AsDate(), c.asDate) << c.stored;
        EXPECT_EQ(dateF.AsYearMonth(), c.yearMonth) << c.stored;
        // Index 0 is ambiguous: both an empty date and January 1900 give it, so callers can't use
        // it to detect a missing date.
        EXPECT_EQ(dateF.AsMonthIndex(), c.monthIndex) << c.stored;
    }
    dateF.SetAsMonthIndex(5);  // no effect
    dateF.SetAsDateString("01/01/2000");
    dateF.SetAsYearMonthString("01/2000");
    // The value is still the one stored by the last row of the table above, which shows that none
    // of the three setters changed it. Adding a row at the end would change this expectation.
    EXPECT_EQ(dateF.AsInteger(), 19000101);
}

// The texts handed out for non-text views never overwrite a text field's value.
TEST_F(FieldTest, DateViewOfTextFieldKeepsItsText) {
    textF.SetAsString("200503");
    // The text's number is read as a year and month and formatted as a date. This view is
    // requested before AsString so that the next check would notice if the formatted date had
    // replaced the field's own text.
    EXPECT_STREQ(textF.AsDateString(), "01/03/2005");
    EXPECT_STREQ(textF.AsString(), "200503");
}

}  // namespace
