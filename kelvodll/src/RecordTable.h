// RecordTable.h - record tables and their typed fields (PDataSet, PField).
//
// Table states and the operations that move between them:
//
//            Edit                     Insert / InsertCopy
//   EDIT <----------- BROWSE ------------------------------> INSERT
//     |                 ^  ^                                    |
//     +-- Post/Cancel --+  +----------- Post/Cancel ------------+
//                                (UpdateRecord keeps INSERT)
//
// Invariants (CheckInvariants):
//  (1) -1 <= m_current < RecordCount(); -1 means "no current record";
//  (2) in EDIT state m_current names a record of the list;
//  (3) in INSERT state there is a pending record, in the other states none.
// When the list under a table is replaced (load, new valuation, merge) the
// engine calls ResetPosition, which restores (1) and (2).

#ifndef KELVO_RECORDTABLE_H
#define KELVO_RECORDTABLE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KelvoDLL.h"
#include "Records.h"

enum PFieldType : char {
    kLongField = 0,    // int32
    kShortField = 1,   // int16
    kDateField = 2,    // int32 PDate
    kDoubleField = 3,  // IEEE 64-bit
    kTextField = 4,    // fixed length, size counts the NUL
};

// The six table-state texts.
namespace tabletext {
inline constexpr const char* kNotEditInsert = "Recordset not in Edit/Insert mode!";
inline constexpr const char* kAlreadyEditInsert = "Recordset already in Edit/Insert mode!";
inline constexpr const char* kNotBrowse = "Recordset not in browse mode!";
inline constexpr const char* kDeleteInEdit = "Recordset in Edit/Insert mode!";
inline constexpr const char* kMoveInEdit = "Recordset in Edit/Insert mode! ";  // trailing blank
inline constexpr const char* kNoRecords = "No records!";
}  // namespace tabletext

class PRecordField final : public PField {
public:
    // size is used for text fields only; other widths follow from the type.
    PRecordField(std::string name, PFieldType type, size_t size, size_t offset);

    size_t Offset() const { return m_offset; }
    size_t Width() const;  // stored bytes

    const char* GetName() override;
    char GetDataType() override;
    void LoadFromRecord(const char* data) override;
    void StoreToRecord(char* data) override;
    void Clear() override;
    const char* AsString() override;
    void SetAsString(const char* text) override;
    double AsFloat() override;
    void SetAsFloat(double value) override;
    int AsInteger() override;
    void SetAsInteger(int value) override;
    bool AsBoolean() override;
    void SetAsBoolean(bool value) override;
    int AsDate() override;
    void SetAsDate(int date) override;
    int AsYearMonth() override;
    void SetAsYearMonth(int value) override;
    int AsMonthIndex() override;
    void SetAsMonthIndex(int value) override;
    const char* AsDateString() override;
    void SetAsDateString(const char* text) override;
    const char* AsYearMonthString() override;
    void SetAsYearMonthString(const char* text) override;
    void SetDate(int year, int month, int day) override;

private:
    const std::string m_name;
    const PFieldType m_type;
    const size_t m_size;    // stored bytes of a text field, NUL included
    const size_t m_offset;  // byte offset in the record data
    std::string m_text;     // text value (type 4)
    double m_double = 0.0;  // double value (type 3)
    int m_int = 0;          // long, short and date values (types 0, 1, 2)
    std::string m_result;   // texts handed out for the non-text types
};

class PRecordTable final : public PDataSet {
public:
    // list is owned by the valuation data set and outlives the table.
    explicit PRecordTable(PDataRecordList& list);

    // Schema building.
    PRecordField* AddField(const std::string& name, PFieldType type, size_t size, size_t offset);
    // baseName followed by the decimal number i + 1.
    PRecordField* AddFieldN(const std::string& baseName, int i, PFieldType type, size_t size, size_t offset);
    const std::vector<std::unique_ptr<PRecordField>>& Fields() const { return m_fields; }

    // After the list was replaced: no current record; an edit in progress is
    // dropped (its record is gone); a pending insert stays pending.
    void ResetPosition();

    // The current record, or null when there is none.
    PDataRecord* CurrentRecord() const;
    // The pending record of insert state, or null.
    PDataRecord* PendingRecord() const { return m_pending.get(); }
    // The current record for reading by the engine: throws "Recordset not in
    // browse mode!" unless in browse state; null when there is none.
    PDataRecord* BrowseRecord() const;
    PDataRecordList& List() const { return m_list; }
    bool CheckInvariants() const;

    void Post() override;
    void Cancel() override;
    void Edit() override;
    void Insert() override;
    void InsertCopy() override;
    void UpdateRecord() override;
    bool Eof() override;
    void Delete() override;
    void First() override;
    void Next() override;
    void Last() override;
    int RecordCount() override;
    PField* FieldByName(const char* name) override;
    PField* IndexedFieldByName(const char* baseName, int i) override;
    void* GetRecord() override;
    bool GotoRecord(void* handle) override;
    char GetState() override;

    enum State : char { kBrowse = 0, kEdit = 1, kInsert = 2 };

private:
    void LoadFields(const PDataRecord& record);
    void StoreFields(PDataRecord& record);
    void RequireBrowseToMove() const;

    PDataRecordList& m_list;                              // not owned
    std::vector<std::unique_ptr<PRecordField>> m_fields;  // in schema order
    std::map<std::string, PRecordField*, std::less<>> m_byName;  // exact-case lookup
    int m_current = -1;                                   // index in m_list, -1 for none
    State m_state = kBrowse;
    std::unique_ptr<PDataRecord> m_pending;               // insert state only
};

#endif  // KELVO_RECORDTABLE_H
