// ValuationData.h - the data side of one valuation: the five record lists,
// the tenants' rent projections and the lookups the calculation asks for.

#ifndef KELVO_VALUATIONDATA_H
#define KELVO_VALUATIONDATA_H

#include <memory>
#include <string>
#include <vector>

#include "KelvoDLL.h"
#include "RateSearch.h"
#include "Records.h"

// Owned rent projection; the deleter is set by whoever makes it, so this
// header needs no definition of PRentInfo.
using PRentInfoPtr = std::unique_ptr<PRentInfo, void (*)(PRentInfo*)>;

class PValuationData {
public:
    // options: the process-wide options object, not owned.
    explicit PValuationData(PDefaultsInterface* options);
    PValuationData(const PValuationData&) = delete;
    PValuationData& operator=(const PValuationData&) = delete;
    ~PValuationData();  // clears as Clear

    PDataRecordList& Properties() { return m_property; }
    PDataRecordList& Tenants() { return m_tenant; }
    PDataRecordList& Costs() { return m_cost; }
    PDataRecordList& Captypes() { return m_captype; }
    PDataRecordList& Leases() { return m_lease; }
    const PDataRecordList& Properties() const { return m_property; }
    const PDataRecordList& Tenants() const { return m_tenant; }
    const PDataRecordList& Costs() const { return m_cost; }
    const PDataRecordList& Captypes() const { return m_captype; }
    const PDataRecordList& Leases() const { return m_lease; }
    PDefaultsInterface* Options() const { return m_pOptions; }
    // The rate searches' grid factors, kept for this valuation's next search.
    PRateGrid& RateGrid() { return m_rateGrid; }

    // Frees the rent projections (clearing every tenant's reference), then
    // the records, in the order Property, Lease, Tenant, Cost, Captype.
    void Clear();

    // Reads a valuation file. False when it cannot be opened or read (the
    // lists are unchanged) or holds no Property record (the lists are empty).
    // *cutKind, when given, receives CutChunkKind of the file read
    // (kLoadWhole when it could not be read), and *account AccountChunks
    // (all zero when it could not be read).
    bool Load(const std::string& path, int* cutKind = nullptr, PLoadAccount* account = nullptr);
    // Writes the valuation file safely; false on any failure, the old file
    // then intact. *folderSyncError, when given, receives 0, or for a save
    // that answered true the error of syncing the file's folder
    // (SafeFile::TempFile::FolderSyncError).
    bool Save(const std::string& path, int* folderSyncError = nullptr) const;

    // A new valuation: the template's records when templatePath is non-empty
    // and loads, else a Property record with the built-in defaults appended.
    // The first Property record then gets ValuationDate = today and an
    // empty Name (first byte NUL). *cutKind, when given, receives
    // CutChunkKind of the template file when it could be read, whether or
    // not its records were taken (one cut before its Property record gives
    // the built-in defaults and still reports the cut), else kLoadWhole;
    // *account likewise AccountChunks of the template.
    void NewValuation(const char* templatePath, int* cutKind = nullptr, PLoadAccount* account = nullptr);

    // The first Property record, or null.
    PDataRecord* PropertyRecord() const;
    bool HasSeveralLeases() const { return m_lease.Count() >= 2; }
    // The head lease (none, the only one, or by Options bit 0, the word at
    // offset 64, the Name "Normal"), or null.
    PDataRecord* HeadLease() const;
    static const char* HeadRentTypeName(const PDataRecord& lease);
    // 0 none or one lease with Tenure 0; 1 one lease with Tenure not 0; 2 several.
    int TenureCode() const;
    // 1..12 when DCFQmonths is "Jan".."Dec" in any letter case, else 0.
    int QuarterMonth() const;
    // Mean growth of the named growth columns per year (column 0 when none is named).
    void GrowthAverages(double averages[6]) const;
    // value inflated from the valuation date to month (a month index) by the
    // InflationYear rates; unchanged when month is not after the valuation date.
    double Inflate(double value, int month) const;

    // First Captype whose Name equals name exactly, or null.
    PDataRecord* CaptypeByName(const std::string& name) const;
    // First Lease whose Name equals the captype's LinkTo exactly, or null.
    PDataRecord* LeaseForCaptype(const PDataRecord& captype) const;

    // Price conversions from the purchase-cost lines (P = sum of percentage
    // lines, F = sum of fixed lines).
    double GrossFromNet(double net) const;            // net * (1 + P/100) + F
    double NetFromGross(double gross) const;          // (gross - F) / (1 + P/100): the inverse; gross - F when P is -100
    double PurchaseCostsForPrice(double gross) const; // gross - NetFromGross(gross)

    // Cap-type sums over the tenants' shares (names compared exactly).
    double CaptypeCurrentRent(const std::string& name) const;
    double CaptypeERV(const std::string& name) const;
    double CaptypeArea(const std::string& name) const;

    // Rent projections: points every tenant record at its projection, as
    // seen from the valuation date, or from the projected date when
    // `projected` and the Property asks for it (defined with the rent
    // projection sources). A tenant's projection is built anew only when
    // something it is built from changed since it was last built: its own
    // record bytes, or the Property and option values the projection reads
    // (PRentInfoInputs). The result is the same as building every one anew.
    // Two projections are kept per tenant, with the record fields they read.
    void RentInfos(bool projected);
    void PrepareRentInfo(PRentInfo& info, bool projected);
    // Frees every projection, kept ones included, and clears every tenant's
    // reference to one.
    void FreeRentInfos();

    // What a projection reads besides its tenant record. Doubles compare by
    // their bits, so a changed figure never passes for the same one.
    struct PRentInfoInputs {
        bool hasProperty = false;
        int32_t valuationDate = 0;
        int16_t growthMethod = 0;
        double singleGrowthRate = 0;
        double growthAverages[6] = {};  // GrowthMethod 1 only
        bool upwardOnly = true;         // option UpwardsOnlyRentalGrowth
        bool projecting = false;        // projected, and ProjectValuationFlags bit 0
        int32_t projectedDate = 0;      // when projecting
        bool newMethod = false;         // option NewProjectedMethod, when projecting
        bool operator==(const PRentInfoInputs& o) const;
    };

private:
    void PurchaseSums(double& percent, double& fixed) const;
    PRentInfoInputs RentInfoInputs(bool projected) const;

    // One kept projection of a tenant: valid while `tenant` (the fields of
    // the record that a projection reads, right after the build, GearedERV
    // written) and `inputs` match.
    struct PRentInfoSlot {
        std::vector<char> tenant;  // empty: not (fully) built
        PRentInfoInputs inputs;
        PRentInfoPtr info{nullptr, nullptr};
        unsigned use = 0;  // RentInfos call that last used it; the older of two is rebuilt
    };
    // Two per tenant position, so the valuation's own projections and those
    // as at another date (the DCF's exit) alternate without rebuilding.
    struct PRentInfoSlots {
        PRentInfoSlot slot[2];
    };

    PDataRecordList m_property{kPropertyKind};
    PDataRecordList m_tenant{kTenantKind};
    PDataRecordList m_cost{kCostKind};
    PDataRecordList m_captype{kCaptypeKind};
    PDataRecordList m_lease{kLeaseKind};
    std::vector<PRentInfoSlots> m_rentInfos;  // by tenant position
    unsigned m_rentInfoUse = 0;               // count of RentInfos calls
    PRateGrid m_rateGrid;
    PDefaultsInterface* m_pOptions;         // not owned
};

#endif  // KELVO_VALUATIONDATA_H
