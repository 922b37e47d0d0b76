// Records.cpp - engine records and record lists.

#include "Records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Keeps records as owned byte buffers with little-endian values at fixed offsets, and keeps the
// records of one kind in an ordered list. A buffer gets its kind's full size at construction and
// keeps it, while the header size may be smaller when the record was read from a shorter chunk;
// StoredSize settles which one to write. Deletion by the merge takes two steps, MarkDeleted and
// later FreeDeleted, whereas Remove and Clear free records at once. Broken invariants end the
// process through KelvoAssertFail.
size_t KindDataSize(uint16_t kind) {
    switch (kind) {
        case kPropertyKind: return prop::kSize;
        case kTenantKind: return ten::kSize;
        case kCaptypeKind: return capt::kSize;
        case kLeaseKind: return lease::kSize;
        case kCostKind: return cost::kSize;
        default: return 0;
    }
}

void KelvoAssertFail(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    std::fflush(stderr);
    std::abort();
}

namespace {

// Little-endian stores, independent of the host byte order (the loads are
// inline in the header).
void StoreLE(char* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
}

}  // namespace

PDataRecord::PDataRecord(uint16_t kind)
    : m_kind(kind),
      m_size(static_cast<uint16_t>(KindDataSize(kind) + kChunkHeaderSize)),
      m_data(KindDataSize(kind), 0) {
    // An unknown kind has data size 0 and is stopped here.
    KELVO_ASSERT(!m_data.empty());
}

// Changes the header values only; the data buffer keeps its size.
void PDataRecord::SetHeader(uint16_t kind, uint16_t size, uint32_t flags) {
    m_kind = kind;
    m_size = size;
    m_flags = flags;
}

uint16_t PDataRecord::StoredSize() const {
    const size_t full = m_data.size() + kChunkHeaderSize;
    if (m_size >= full) return static_cast<uint16_t>(full);
    // A header size below 8 would wrap around in the subtraction, so it counts as no stored data.
    const size_t have = m_size > kChunkHeaderSize ? m_size - kChunkHeaderSize : 0;
    // A cost record has 212 data bytes, 220 in full. Read with size 200, it has 192 stored bytes:
    // if bytes 192 to 211 are all zero it is written as 200 again, otherwise as 220.
    const bool extended = std::any_of(m_data.begin() + static_cast<std::ptrdiff_t>(have), m_data.end(),
                                      [](char c) { return c != 0; });
    return extended ? static_cast<uint16_t>(full) : m_size;
}

std::string PDataRecord::Text(size_t off, size_t size) const {
    // Checking the last byte with at() and stepping back covers the whole range with one test,
    // which throws std::out_of_range. The size must be at least 1.
    const char* p = &m_data.at(off + size - 1) - (size - 1);
    size_t n = 0;
    while (n + 1 < size && p[n] != 0) ++n;
    return std::string(p, n);
}

void PDataRecord::SetShort(size_t off, int16_t v) {
    StoreLE(&m_data.at(off + 1) - 1, static_cast<uint16_t>(v), 2);
}

void PDataRecord::SetLong(size_t off, int32_t v) {
    StoreLE(&m_data.at(off + 3) - 3, static_cast<uint32_t>(v), 4);
}

void PDataRecord::SetDouble(size_t off, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char* p = &m_data.at(off + 7) - 7;
    StoreLE(p, static_cast<uint32_t>(bits), 4);
    StoreLE(p + 4, static_cast<uint32_t>(bits >> 32), 4);
}

void PDataRecord::SetText(size_t off, size_t size, const std::string& text) {
    char* p = &m_data.at(off + size - 1) - (size - 1);
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(p, text.data(), n);
    // Clears to the end of the field, so nothing of a longer earlier text remains.
    std::memset(p + n, 0, size - n);
}

int PDataRecordList::IndexOf(const PDataRecord* record) const {
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].get() == record) return static_cast<int>(i);
    return -1;
}

PDataRecord* PDataRecordList::Append(std::unique_ptr<PDataRecord> record) {
    KELVO_ASSERT(record && record->DataSize() == KindDataSize(m_kind));
    m_records.push_back(std::move(record));
    return m_records.back().get();
}

PDataRecord* PDataRecordList::AppendCopy(const PDataRecord& source) {
    auto record = NewRecord();
    // A shorter source leaves the rest of the new record zero, and a longer one is cut. The
    // source's header values are not copied.
    const size_t n = std::min(record->DataSize(), source.DataSize());
    std::memcpy(record->Data(), source.Data(), n);
    return Append(std::move(record));
}

void PDataRecordList::Remove(int i) {
    m_records.erase(m_records.begin() + i);
}

void PDataRecordList::MarkDeleted(PDataRecord* record) {
    const int i = IndexOf(record);
    KELVO_ASSERT(i >= 0);
    record->MarkDeleted();
    // The record itself does not move, so pointers to it stay valid until FreeDeleted. The move
    // leaves an empty slot, which the erase takes out.
    m_deleted.push_back(std::move(m_records[static_cast<size_t>(i)]));
    m_records.erase(m_records.begin() + i);
}

void PDataRecordList::FreeDeleted() {
    for (const auto& record : m_deleted) {
        const PDataRecord* pRecord = record.get();
        if (!pRecord->Deleted()) KelvoAssertFail("pRecord->Deleted( )", __FILE__, __LINE__);
    }
    m_deleted.clear();
}

// Leaves the deleted collection alone; FreeDeleted empties that.
void PDataRecordList::Clear() {
    m_records.clear();
}
