// RecordTable.cpp - record tables and their typed fields.

#include "RecordTable.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "PDate.h"
#include "Strtools.h"

namespace {

// Moves typed values between a record's little-endian bytes and field objects, and runs a cursor
// with an edit state machine over a record list. A move onto a record loads the fields from it.
// Callers then read or change the field values, and Post writes them back to the record. An insert
// works on a pending record that the table owns until Post hands it to the list. Post, Cancel,
// Edit, the inserts, Delete and First, Next and Last check the state first and throw
// PTableStateError, with one of the fixed texts, before changing anything when it does not fit.
[[noreturn]] void Raise(const char* text) { throw PTableStateError(text); }

// Double to int, truncating toward zero; values beyond the int range saturate
// instead of being undefined.
int TruncToInt(double v) {
    // NaN fails both range comparisons below, so without this test it would reach the cast, which
    // is undefined for it.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

// Decimal text to int as the C atoi reads it (leading blanks, a sign, the
// leading digits), independent of the process locale; saturates on overflow.
int TextToInt(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v')
        ++text;
    bool negative = false;
    // Takes one sign at most: the character is compared after the pointer has moved past it. "+-5"
    // therefore stops at the second sign and gives 0.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long v = 0;
    while (*text >= '0' && *text <= '9') {
        v = v * 10 + (*text++ - '0');
        // Clamping after each digit keeps v * 10 far inside long long however long the text is.
        // The cap is one above INT_MAX so that negating it gives exactly INT_MIN: "-9999999999"
        // ends as -2147483648, while "9999999999" is cut to 2147483647 below.
        if (v > 2147483648LL) v = 2147483648LL;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<int>(v);
}

int32_t LoadI32(const char* p) {
    // Each byte goes through unsigned char, since a plain char of 0xFF could widen to -1 and set
    // all the higher bits. The top byte is widened to uint32_t before its shift to keep the shift
    // out of int's sign bit.
    uint32_t v = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8 |
                 static_cast<unsigned char>(p[2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
    return static_cast<int32_t>(v);
}

void StoreI32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i, v >>= 8) p[i] = static_cast<char>(v & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------
// PRecordField

PRecordField::PRecordField(std::string name, PFieldType type, size_t size, size_t offset)
    : m_name(std::move(name)), m_type(type), m_size(type == kTextField ? size : 0), m_offset(offset) {
    // Loading and storing text work with m_size - 1, which would wrap around for a text field of
    // size 0.
    KELVO_ASSERT(type != kTextField || size > 0);
}

size_t PRecordField::Width() const {
    switch (m_type) {
        case kShortField: return 2;
        case kDoubleField: return 8;
        case kTextField: return m_size;
        default: return 4;
    }
}

const char* PRecordField::GetName() { return m_name.c_str(); }

char PRecordField::GetDataType() { return m_type; }

void PRecordField::LoadFromRecord(const char* data) {
    const char* p = data + m_offset;
    switch (m_type) {
        case kShortField:
            // The two bytes are joined unsigned and then read as int16_t, so FF FF loads as -1 and
            // not as 65535.
            m_int = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                                                               static_cast<unsigned char>(p[1]) << 8));
            break;
        case kDoubleField: {
            // The low half is stored first. Its cast to uint32_t stops a negative LoadI32 result
            // from sign-extending over the high half.
            uint64_t bits = static_cast<uint32_t>(LoadI32(p)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(LoadI32(p + 4))) << 32;
            std::memcpy(&m_double, &bits, sizeof bits);
            break;
        }
        case kTextField: {
            // The last stored byte is forced to NUL, so at most size - 1 chars.
            size_t n = 0;
            while (n + 1 < m_size && p[n] != 0) ++n;
            m_text.assign(p, n);
            break;
        }
        default:
            m_int = LoadI32(p);
            break;
    }
}

void PRecordField::StoreToRecord(char* data) {
    char* p = data + m_offset;
    switch (m_type) {
        case kShortField: {
            const uint16_t v = static_cast<uint16_t>(m_int);
            p[0] = static_cast<char>(v & 0xFF);
            p[1] = static_cast<char>(v >> 8);
            break;
        }
        case kDoubleField: {
            uint64_t bits;
            std::memcpy(&bits, &m_double, sizeof bits);
            StoreI32(p, static_cast<uint32_t>(bits));
            StoreI32(p + 4, static_cast<uint32_t>(bits >> 32));
            break;
        }
        case kTextField: {
            // With n at most m_size - 1, the memset below writes at least one NUL and also wipes
            // the tail of a longer earlier text. "Shop" in a 16-byte field copies 4 bytes and
            // zeroes 12.
            const size_t n = std::min(std::strlen(m_text.c_str()), m_size - 1);
            std::memcpy(p, m_text.data(), n);
            std::memset(p + n, 0, m_size - n);
            break;
        }
        default:
            StoreI32(p, static_cast<uint32_t>(m_int));
            break;
    }
}

// Resets all three values whatever the type, so a plain Insert starts from empty fields.
void PRecordField::Clear() {
    m_text.clear();
    m_double = 0.0;
    m_int = 0;
}

// The pointer refers to a string inside the field. For non-text types that is m_result, which the
// other text getters also overwrite, so a caller that needs the text for longer must copy it.
const char* PRecordField::AsString() {
    switch (m_type) {
        case kTextField:
            return m_text.c_str();
        case kDateField:
            m_result = DateText(FirstOfMonth(m_int));
            return m_result.c_str();
        case kDoubleField:
            Strtools::DoubleToText(m_result, m_double, 3);
            return m_result.c_str();
        default:
            m_result = std::to_string(m_int);
            return m_result.c_str();
    }
}

void PRecordField::SetAsString(const char* text) {
    // Null counts as empty text, which sets a long or short field to 0.
    if (!text) text = "";
    switch (m_type) {
        case kTextField: m_text = text; break;
        case kDateField: m_int = ParseDate(text); break;
        case kDoubleField: m_double = Strtools::TextToDouble(text); break;
        default: m_int = TextToInt(text); break;
    }
}

double PRecordField::AsFloat() {
    switch (m_type) {
        case kDoubleField: return m_double;
        case kTextField: return Strtools::TextToDouble(m_text.c_str());
        default: return m_int;
    }
}

// Text and date fields keep their value: a date can be set as an integer, but not as a double.
void PRecordField::SetAsFloat(double value) {
    if (m_type == kDoubleField)
        m_double = value;
    else if (m_type == kLongField || m_type == kShortField)
        m_int = TruncToInt(value);
}

// Fractions are dropped, not rounded: 2.9 gives 2 and -2.9 gives -2. Text is read up to its first
// non-digit, so "12 units" gives 12.
int PRecordField::AsInteger() {
    switch (m_type) {
        case kDoubleField: return TruncToInt(m_double);
        case kTextField: return TextToInt(m_text.c_str());
        default: return m_int;
    }
}

void PRecordField::SetAsInteger(int value) {
    if (m_type == kLongField || m_type == kShortField || m_type == kDateField) m_int = value;
}

bool PRecordField::AsBoolean() { return AsInteger() != 0; }

void PRecordField::SetAsBoolean(bool value) { SetAsInteger(value ? 1 : 0); }

int PRecordField::AsDate() { return FirstOfMonth(AsInteger()); }

void PRecordField::SetAsDate(int date) { m_int = date; }

int PRecordField::AsYearMonth() { return YearMonth(m_int); }

void PRecordField::SetAsYearMonth(int value) { m_int = value; }

int PRecordField::AsMonthIndex() { return ToMonth(m_int); }

void PRecordField::SetAsMonthIndex(int) {}

const char* PRecordField::AsDateString() {
    m_result = DateText(AsDate());
    return m_result.c_str();
}

void PRecordField::SetAsDateString(const char*) {}

const char* PRecordField::AsYearMonthString() {
    m_result = DateText(AsYearMonth());
    return m_result.c_str();
}

void PRecordField::SetAsYearMonthString(const char*) {}

// Packs the parts as decimal digits: 2024, 3, 25 becomes 20240325. The parts are not
// range-checked.
void PRecordField::SetDate(int year, int month, int day) { m_int = year * 10000 + month * 100 + day; }

// ---------------------------------------------------------------------------
// PRecordTable

PRecordTable::PRecordTable(PDataRecordList& list) : m_list(list) {}

PRecordField* PRecordTable::AddField(const std::string& name, PFieldType type, size_t size, size_t offset) {
    auto field = std::make_unique<PRecordField>(name, type, size, offset);
    // Fields read and write through raw pointers without a bounds check, so this test keeps every
    // access inside the record's buffer.
    KELVO_ASSERT(offset + field->Width() <= KindDataSize(m_list.Kind()));
    // emplace would silently ignore a second field of the same name, leaving it out of reach of
    // FieldByName.
    KELVO_ASSERT(m_byName.find(name) == m_byName.end());
    PRecordField* p = field.get();
    m_fields.push_back(std::move(field));
    // The map holds plain pointers into objects owned by m_fields. They stay valid as the vector
    // grows because only the unique_ptrs move.
    m_byName.emplace(name, p);
    return p;
}

PRecordField* PRecordTable::AddFieldN(const std::string& baseName, int i, PFieldType type, size_t size,
                                      size_t offset) {
    return AddField(baseName + std::to_string(i + 1), type, size, offset);
}

// The fields keep their last values until a move, Edit or an insert sets them again.
void PRecordTable::ResetPosition() {
    m_current = -1;
    if (m_state == kEdit) m_state = kBrowse;
}

PDataRecord* PRecordTable::CurrentRecord() const {
    // The list can change through List() without the table being told, so an index past the end
    // counts as no record.
    if (m_current < 0 || m_current >= m_list.Count()) return nullptr;
    return m_list.Record(m_current);
}

PDataRecord* PRecordTable::BrowseRecord() const {
    if (m_state != kBrowse) Raise(tabletext::kNotBrowse);
    return CurrentRecord();
}

bool PRecordTable::CheckInvariants() const {
    if (m_current < -1 || m_current >= m_list.Count()) return false;
    if (m_state == kEdit && m_current < 0) return false;
    // Tested both ways: an insert without a pending record fails, and so does a pending record
    // left over in another state.
    return (m_state == kInsert) == (m_pending != nullptr);
}

void PRecordTable::LoadFields(const PDataRecord& record) {
    for (auto& field : m_fields) field->LoadFromRecord(record.Data());
}

void PRecordTable::StoreFields(PDataRecord& record) {
    for (auto& field : m_fields) field->StoreToRecord(record.Data());
}

void PRecordTable::Post() {
    if (m_state == kInsert) {
        if (!m_pending) KelvoAssertFail("AppendRecord", __FILE__, __LINE__);
        StoreFields(*m_pending);
        // The move empties m_pending, as browse state requires, so the fields have to be stored
        // before it. The new record is then the last one and becomes current.
        m_list.Append(std::move(m_pending));
        m_current = m_list.Count() - 1;
    } else if (m_state == kEdit) {
        PDataRecord* record = CurrentRecord();
        KELVO_ASSERT(record);  // upholds (2)
        StoreFields(*record);
    } else {
        Raise(tabletext::kNotEditInsert);
    }
    m_state = kBrowse;
}

void PRecordTable::Cancel() {
    if (m_state == kInsert) {
        // Starting an insert leaves m_current alone, so the record that was current before it is
        // current again.
        m_pending.reset();
    } else if (m_state == kEdit) {
        PDataRecord* record = CurrentRecord();
        KELVO_ASSERT(record);  // upholds (2)
        // An edit changes field values only and leaves the record's bytes alone until Post, so
        // reloading them undoes it.
        LoadFields(*record);
    } else {
        Raise(tabletext::kNotEditInsert);
    }
    m_state = kBrowse;
}

void PRecordTable::Edit() {
    if (m_state != kBrowse) Raise(tabletext::kAlreadyEditInsert);
    PDataRecord* record = CurrentRecord();
    if (!record) Raise(tabletext::kNoRecords);  // nothing to edit; keeps (2)
    // Loads afresh, so values set on the fields while browsing are dropped before the edit begins.
    LoadFields(*record);
    m_state = kEdit;
}

void PRecordTable::Insert() {
    if (m_state != kBrowse) Raise(tabletext::kAlreadyEditInsert);
    // The new record stays outside the list until Post, so RecordCount and the current index do
    // not change yet.
    m_pending = m_list.NewRecord();
    for (auto& field : m_fields) field->Clear();
    m_state = kInsert;
}

void PRecordTable::InsertCopy() {
    if (m_state != kBrowse) Raise(tabletext::kAlreadyEditInsert);
    PDataRecord* record = CurrentRecord();
    if (!record) Raise(tabletext::kNoRecords);  // nothing to copy
    LoadFields(*record);
    m_pending = m_list.NewRecord();
    // The copy is in the pending record at once, whereas after a plain Insert it stays zero until
    // UpdateRecord or Post.
    StoreFields(*m_pending);  // only the bytes fields cover; the rest stays zero
    m_state = kInsert;
}

// Brings the pending record up to date with the fields while the insert stays open, so
// PendingRecord shows the values entered so far. Edit state is refused as well as browse.
void PRecordTable::UpdateRecord() {
    if (m_state != kInsert) Raise(tabletext::kNotEditInsert);
    if (!m_pending) KelvoAssertFail("AppendRecord", __FILE__, __LINE__);
    StoreFields(*m_pending);
}

// Also true before the first move, because m_current starts at -1.
bool PRecordTable::Eof() { return CurrentRecord() == nullptr; }

void PRecordTable::Delete() {
    if (m_state != kBrowse) Raise(tabletext::kDeleteInEdit);
    if (!CurrentRecord()) {
        m_current = -1;
        return;
    }
    // Removing index 1 of three leaves index 1 on the former third record; removing index 2 leaves
    // no current record. The fields are not reloaded here.
    m_list.Remove(m_current);
    // The index keeps its number and so names the record that followed.
    if (m_current >= m_list.Count()) m_current = -1;
}

void PRecordTable::RequireBrowseToMove() const {
    if (m_state != kBrowse) Raise(tabletext::kMoveInEdit);
}

void PRecordTable::First() {
    RequireBrowseToMove();
    if (m_list.Count() == 0) {
        m_current = -1;
        Raise(tabletext::kNoRecords);
    }
    m_current = 0;
    LoadFields(*m_list.Record(0));
}

void PRecordTable::Next() {
    RequireBrowseToMove();
    if (m_current < -1) m_current = -1;
    // From -1 this moves to record 0, so a call after running off the end starts over. On an empty
    // list the right side is -1 and the position stays at none, without the exception that First
    // and Last throw.
    if (m_current < m_list.Count() - 1) {
        ++m_current;
        LoadFields(*m_list.Record(m_current));
    } else {
        m_current = -1;
    }
}

void PRecordTable::Last() {
    RequireBrowseToMove();
    if (m_list.Count() == 0) {
        m_current = -1;
        Raise(tabletext::kNoRecords);
    }
    m_current = m_list.Count() - 1;
    LoadFields(*m_list.Record(m_current));
}

int PRecordTable::RecordCount() { return m_list.Count(); }

PField* PRecordTable::FieldByName(const char* name) {
    if (!name) return nullptr;
    // The map's std::less<> accepts a string_view, so the lookup builds no temporary string.
    auto it = m_byName.find(std::string_view(name));
    return it == m_byName.end() ? nullptr : it->second;
}

// Numbers names as AddFieldN does: base "Floor" with i = 0 finds "Floor1".
PField* PRecordTable::IndexedFieldByName(const char* baseName, int i) {
    if (!baseName) return nullptr;
    return FieldByName((std::string(baseName) + std::to_string(i + 1)).c_str());
}

void* PRecordTable::GetRecord() { return CurrentRecord(); }

bool PRecordTable::GotoRecord(void* handle) {
    if (!handle) return false;
    // The handle is an address from GetRecord and is only compared with the list's records, not
    // read. If it is not found, the position and the fields stay as they were.
    const int i = m_list.IndexOf(static_cast<PDataRecord*>(handle));
    if (i < 0) return false;
    m_current = i;
    LoadFields(*m_list.Record(i));
    return true;
}

char PRecordTable::GetState() { return m_state; }
