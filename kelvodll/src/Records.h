// Records.h - engine records, their stored layouts and the record lists.
//
// A record is one kind's fixed-size data buffer plus the three values of its
// valuation-file chunk header (kind, size, flags). Every value in the data is
// little-endian at a fixed byte offset; the offsets below are both the
// in-memory layout and the stored format of the valuation file.
//
//   kind  record    data bytes  chunk size
//   0     Property  5620        5628
//   1     Tenant    4350        4358
//   2     Captype   358         366
//   3     Lease     810         818
//   5     Cost      212         220
//
// Bytes that no field covers are reserved: kept as read, zero in a new record.

#ifndef KELVO_RECORDS_H
#define KELVO_RECORDS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class PRentInfo;  // a tenant's rent projection (rent projection sources)

enum PRecordKind : uint16_t {
    kPropertyKind = 0,
    kTenantKind = 1,
    kCaptypeKind = 2,
    kLeaseKind = 3,
    kCostKind = 5,
    kDeletedKind = 0xFFFF,  // marked deleted by the merge; never written
};

constexpr size_t kChunkHeaderSize = 8;  // kind u16, size u16, flags u32

// Full data size of a kind, 0 for a kind the engine does not know.
size_t KindDataSize(uint16_t kind);

// ---------------------------------------------------------------------------
// Stored offsets (bytes from the start of the record data).
namespace prop {
constexpr size_t kSize = 5620;
constexpr size_t Name = 0, NameSize = 64;
constexpr size_t Number = 66, NumberSize = 16;
constexpr size_t ValuationDate = 92;
constexpr size_t Address(int i) { return 96 + 48 * i; }  // i = 0..3
constexpr size_t AddressSize = 48;
constexpr size_t Postcode = 288, PostcodeSize = 32;
constexpr size_t NotesLine(int i) { return 320 + 64 * i; }  // Notes1..4, i = 0..3
constexpr size_t NotesLineSize = 64;
constexpr size_t SinkingFund = 576, TaxRate = 584;
constexpr size_t Portfolio = 592, Type = 672, Region = 752, Other = 832, Fund = 912, ITPNo = 992,
                 SubRegion = 1072, SubSector = 1152, ClassSize = 80;
constexpr size_t AreaType = 1232, VATElected = 1234;
constexpr size_t ValuerRef = 1236, ValuerRefSize = 16;
constexpr size_t TotalArea = 1252;
constexpr size_t DCFYears = 1260, DCFPeriod = 1262, DCFQmStart = 1264, DCFQdays = 1266;
constexpr size_t DCFQmonths = 1268, DCFQmonthsSize = 32;
constexpr size_t PurchasePrice = 1300, SalePrice = 1308, Frequency = 1316;
constexpr size_t ExitMethod = 1324, ExitCapRate = 1326, DiscountRate = 1334, ReviewCost = 1342,
                 RelettingCost = 1350, TaxCost = 1358;
constexpr size_t Notes = 1366, NotesSize = 2048;
constexpr size_t PurchCostMethod = 3414;
constexpr size_t PurchDesc(int i) { return 3416 + 20 * i; }  // line i + 1, i = 0..4
constexpr size_t PurchDescSize = 20;
constexpr size_t PurchType(int i) { return 3616 + 2 * i; }
constexpr size_t PurchAmount(int i) { return 3636 + 8 * i; }
constexpr size_t YPMethod = 3716, CapMethod = 3718, GrowthMethod = 3720, TradIncomeBasis = 3722,
                 UseNominal = 3724, ExcessDualRate = 3726;
constexpr size_t Currency = 3728, CurrencySize = 20;
constexpr size_t SingleYield = 3748, SingleGrowthRate = 3756, NetRound = 3764, ERVRound = 3772;
constexpr size_t GrowthColumnName(int c) { return 3780 + 32 * c; }  // c = 0..19 (0..14 in use)
constexpr size_t GrowthColumnNameSize = 32;
constexpr int kGrowthColumns = 15;
// Growth table: year block y (0..5) of 20 doubles; element c = 0..14 growth
// of column c, element 15 inflation, 16..19 reserved.
constexpr size_t GrowthRate(int y, int c) { return 4420 + 160 * y + 8 * c; }
constexpr size_t GrowthYear(int y) { return GrowthRate(y, 0); }
constexpr size_t InflationYear(int y) { return 4540 + 160 * y; }
constexpr size_t Sector = 5380, Country = 5412, SpareStringSize = 32;
constexpr size_t SaleCosts = 5540, NetSay = 5548;
constexpr size_t ProjectValuationFlags = 5580, ProjectedExitValue = 5582, DCFFlags = 5584;
constexpr size_t ProjectedDate = 5590;
constexpr size_t DCFMonths = 5610;
}  // namespace prop

namespace ten {
constexpr size_t kSize = 4350;
constexpr size_t Name = 0, NameSize = 64;
constexpr size_t Number = 100, NumberSize = 16;
constexpr size_t TotERV = 116, TotArea = 124, EffRate = 132;
constexpr size_t LeaseStartDate = 140, LeaseTerm = 144;
constexpr size_t Date(int i) { return 146 + 16 * i; }  // rent step i + 1, i = 0..9
constexpr size_t DateSize = 16;
constexpr size_t Amount(int i) { return 306 + 32 * i; }
constexpr size_t AmountSize = 32;
constexpr int kSteps = 10;
constexpr size_t GrowthRate = 646, Frequency = 654, LeaseExpiryDate = 656, RentReviewDate = 660,
                 CurrentRent = 664;
constexpr size_t Note = 672, NoteSize = 1024;
constexpr size_t Remarks = 1696, RemarksSize = 80;
constexpr size_t Gearing = 1776, Options = 1784;
constexpr int kAreas = 30;
constexpr size_t Floor(int i) { return 1786 + 16 * i; }  // area line i + 1, i = 0..29
constexpr size_t FloorSize = 16;
constexpr size_t Description(int i) { return 2266 + 32 * i; }
constexpr size_t DescriptionSize = 32;
constexpr size_t Area(int i) { return 3226 + 8 * i; }
constexpr size_t Rate(int i) { return 3466 + 8 * i; }
constexpr size_t ERV(int i) { return 3706 + 8 * i; }
constexpr size_t ExcessRate = 3946, Overrented = 3954, ExcessMethod = 3972;
constexpr int kActions = 5;
constexpr size_t ActionName(int i) { return 3974 + 32 * i; }  // share i + 1, i = 0..4
constexpr size_t ActionNameSize = 32;
constexpr size_t ActionPerc(int i) { return 4134 + 8 * i; }
constexpr size_t GearedERV = 4206, TotERV2 = 4214;
constexpr size_t UpwardsOnly = 4246, BreakOption = 4248;
constexpr size_t ReletDate = 4256, BreakDate = 4260;
constexpr size_t Void = 4276, PostVoidPeriod = 4278;
constexpr size_t ActivityCode = 4286, ActivityCodeSize = 32;
}  // namespace ten

namespace capt {
constexpr size_t kSize = 358;
constexpr size_t Name = 0, NameSize = 64;
constexpr size_t CurrentRate = 66, ReversionaryRate = 74;
constexpr size_t ProjCurrentRate = 122, ProjReversionaryRate = 130, ProjExcessRate = 138;
constexpr size_t ExcessRate = 226, Type = 234;
constexpr size_t LinkTo = 236, LinkToSize = 32;
constexpr size_t Flags = 268, VAT = 290;
}  // namespace capt

namespace lease {
constexpr size_t kSize = 810;
constexpr size_t Name = 0, NameSize = 64;
constexpr size_t HeadLeaseMark = 64;  // short, no field: not 0 marks the head lease as a second choice
constexpr size_t Options = 66, Tenure = 68, HeadRentType = 70, MinimumType = 72, ExpiryDate = 74;
constexpr size_t Freeholder = 78, FreeholderSize = 32;
constexpr size_t FixedRate = 110, Allowance = 118, MinThreshold = 126, BasicHeadRent = 134,
                 SinkingFund = 142, TaxRate = 150;
constexpr size_t StartDate = 158, Term = 162, NextReview = 164, Frequency = 168, AgreementNo = 170;
constexpr int kHeadSteps = 15;
constexpr size_t HeadDate(int i) { return 174 + 4 * i; }  // step i + 1, i = 0..14
constexpr size_t HeadRent(int i) { return 234 + 32 * i; }
constexpr size_t HeadRentSize = 32;
constexpr size_t AdditionalCapSum = 718;
}  // namespace lease

namespace cost {
constexpr size_t kSize = 212;
constexpr size_t Name = 0, NameSize = 64;
constexpr size_t Amount = 66, DiscountRate = 74, Type = 82, StartDate = 84, EndDate = 88;
constexpr size_t Action = 92, ActionSize = 32;
constexpr size_t Flags = 124, FutureValue = 128;
}  // namespace cost

// ---------------------------------------------------------------------------
// One record: chunk header values plus a data buffer of the kind's full size.
class PDataRecord {
public:
    // A factory record: kind, size = data size + 8, flags 0, data all zero.
    explicit PDataRecord(uint16_t kind);
    PDataRecord(const PDataRecord&) = delete;
    PDataRecord& operator=(const PDataRecord&) = delete;

    uint16_t Kind() const { return m_kind; }
    uint16_t Size() const { return m_size; }    // chunk size as read or made (data + 8)
    uint32_t Flags() const { return m_flags; }
    void SetHeader(uint16_t kind, uint16_t size, uint32_t flags);
    bool Deleted() const { return m_kind == kDeletedKind; }
    void MarkDeleted() { m_kind = kDeletedKind; }

    char* Data() { return m_data.data(); }
    const char* Data() const { return m_data.data(); }
    size_t DataSize() const { return m_data.size(); }  // full size of the kind

    // Chunk size to write: the size as read, unless a data byte beyond it is
    // now non-zero (a value entered for a field the stored record lacked):
    // then the kind's full size.
    uint16_t StoredSize() const;

    // Typed access at a byte offset (little-endian). Offsets come from the
    // layout constants above and lie inside the buffer.
    int16_t Short(size_t off) const;
    int32_t Long(size_t off) const;
    double Double(size_t off) const;
    std::string Text(size_t off, size_t size) const;  // up to the first NUL, at most size - 1 chars
    void SetShort(size_t off, int16_t v);
    void SetLong(size_t off, int32_t v);
    void SetDouble(size_t off, double v);
    void SetText(size_t off, size_t size, const std::string& text);  // cut to size - 1, NUL-filled

    // Tenant records only: the tenant's current rent projection (owned by the
    // valuation data set, valid until its next RentInfos or Clear).
    PRentInfo* m_pRentInfo = nullptr;

private:
    uint16_t m_kind;
    uint16_t m_size;
    uint32_t m_flags = 0;
    std::vector<char> m_data;
};

// ---------------------------------------------------------------------------
// The records of one kind, in order, owned by the list. The deleted collection
// holds records the merge marked deleted until FreeDeleted.
class PDataRecordList {
public:
    explicit PDataRecordList(uint16_t kind) : m_kind(kind) {}
    PDataRecordList(const PDataRecordList&) = delete;
    PDataRecordList& operator=(const PDataRecordList&) = delete;

    uint16_t Kind() const { return m_kind; }
    int Count() const { return static_cast<int>(m_records.size()); }
    PDataRecord* Record(int i) const { return m_records[static_cast<size_t>(i)].get(); }
    int IndexOf(const PDataRecord* record) const;  // -1 when not in the list

    std::unique_ptr<PDataRecord> NewRecord() const { return std::make_unique<PDataRecord>(m_kind); }
    PDataRecord* Append(std::unique_ptr<PDataRecord> record);
    // A new record with the source's data bytes and this kind's full size.
    PDataRecord* AppendCopy(const PDataRecord& source);
    void Remove(int i);                  // frees the record
    void MarkDeleted(PDataRecord* record);  // moves it to the deleted collection
    void FreeDeleted();
    void Clear();

    auto begin() const { return m_records.begin(); }
    auto end() const { return m_records.end(); }

private:
    uint16_t m_kind;
    std::vector<std::unique_ptr<PDataRecord>> m_records;
    std::vector<std::unique_ptr<PDataRecord>> m_deleted;
};

// Typed reads, inline because the calculation reads record fields inside its
// loops. Little-endian whatever the host; an offset past the data throws
// std::out_of_range.
namespace record_coding {
inline uint32_t LoadLE(const char* p, int bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        if (bytes == 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        if (bytes == 2) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
    }
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
}  // namespace record_coding

inline int16_t PDataRecord::Short(size_t off) const {
    return static_cast<int16_t>(static_cast<uint16_t>(record_coding::LoadLE(&m_data.at(off + 1) - 1, 2)));
}

inline int32_t PDataRecord::Long(size_t off) const {
    return static_cast<int32_t>(record_coding::LoadLE(&m_data.at(off + 3) - 3, 4));
}

inline double PDataRecord::Double(size_t off) const {
    uint64_t bits = static_cast<uint64_t>(record_coding::LoadLE(&m_data.at(off + 7) - 7, 4)) |
                    (static_cast<uint64_t>(record_coding::LoadLE(&m_data[off + 4], 4)) << 32);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Ends the process after printing "Assertion failed: <expr>, file <file>,
// line <line>" on standard error. For broken invariants only, never for input.
[[noreturn]] void KelvoAssertFail(const char* expr, const char* file, int line);
#define KELVO_ASSERT(e) ((e) ? (void)0 : KelvoAssertFail(#e, __FILE__, __LINE__))

#endif  // KELVO_RECORDS_H
