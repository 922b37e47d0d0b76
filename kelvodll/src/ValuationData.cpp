// ValuationData.cpp - the valuation data set.

#include "ValuationData.h"

#include <cmath>
#include <cstring>

#include "PDate.h"
#include "SafeFile.h"
#include "Schemas.h"
#include "Strtools.h"
#include "ValFile.h"

namespace {

// Indexed by the HeadRentType word, so the order must follow the stored codes. Entry 4 is also the
// fallback HeadRentTypeName uses for a code outside 0 to 4.
const char* const kHeadRentTypeNames[5] = {
    "Annual Equity",
    "Variable Stepped",
    "Rent Received (Income Linked)",
    "Rent Receivable (ERV Linked)",
    "Fixed Stepped",
};

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The sum of a tenant's ActionPerc over the lines naming the cap type.
double ShareOf(const PDataRecord& tenant, const std::string& name) {
    // Matching lines add up: a tenant naming the cap type twice, at 60 and at 25, has a share of
    // 85. The result is a percentage, so callers divide it by 100; it is 0 when no line names the
    // type.
    double perc = 0.0;
    for (int j = 0; j < ten::kActions; ++j)
        if (tenant.Text(ten::ActionName(j), ten::ActionNameSize) == name) perc += tenant.Double(ten::ActionPerc(j));
    return perc;
}

}  // namespace

PValuationData::PValuationData(PDefaultsInterface* options) : m_pOptions(options) {}

PValuationData::~PValuationData() { Clear(); }

void PValuationData::FreeRentInfos() {
    // Tenants hold plain pointers to projections that m_rentInfos owns. They are nulled before the
    // owners go, or the records would be left pointing at freed memory.
    for (const auto& tenant : m_tenant) tenant->m_pRentInfo = nullptr;
    m_rentInfos.clear();
}

void PValuationData::Clear() {
    // Must come before the tenants are cleared, because FreeRentInfos walks m_tenant to reset
    // their pointers.
    FreeRentInfos();
    m_property.Clear();
    m_lease.Clear();
    m_tenant.Clear();
    m_cost.Clear();
    m_captype.Clear();
}

bool PValuationData::Load(const std::string& path, int* cutKind, PLoadAccount* account) {
    std::vector<unsigned char> file;
    if (cutKind) *cutKind = kLoadWhole;
    if (account) *account = PLoadAccount{};
    if (!ReadWholeFile(path, file)) return false;
    // Both reports are made from the raw bytes before any record is read, so the caller gets them
    // even when the file turns out to hold no Property record.
    if (cutKind) *cutKind = CutChunkKind(file);
    if (account) *account = AccountChunks(file);
    // The old records are dropped once the new file is wholly in memory; a failed read has already
    // returned above and left them in place.
    Clear();
    ReadRecords(file, m_property);
    // Clear has just emptied the other four lists and nothing has been read into them yet, so this
    // failure leaves all five empty.
    if (m_property.Count() == 0) return false;
    ReadRecords(file, m_lease);
    ReadRecords(file, m_tenant);
    ReadRecords(file, m_captype);
    ReadRecords(file, m_cost);
    return true;
}

bool PValuationData::Save(const std::string& path, int* folderSyncError) const {
    const PDataRecordList* const order[] = {&m_property, &m_lease, &m_tenant, &m_captype, &m_cost};
    return SafeFile::WriteFile(path, EncodeValuation(order), SafeFile::ReadBack::kNo, folderSyncError);
}

void PValuationData::NewValuation(const char* templatePath, int* cutKind, PLoadAccount* account) {
    int cut = kLoadWhole;
    PLoadAccount read{};
    const bool fromTemplate = templatePath && *templatePath && Load(templatePath, &cut, &read);
    // A template cut before its Property record gave no records, yet it is
    // as damaged as one cut later: the caller is told either way.
    if (cutKind) *cutKind = cut;
    if (account) *account = read;
    if (!fromTemplate) {
        auto property = m_property.NewRecord();
        SetPropertyDefaults(*property);
        m_property.Append(std::move(property));
    }
    // Not null on either path: Load answers true only with a Property record in the list, and
    // otherwise one has just been appended.
    PDataRecord* property = PropertyRecord();
    property->SetLong(prop::ValuationDate, Today());
    property->Data()[prop::Name] = 0;
}

PDataRecord* PValuationData::PropertyRecord() const {
    return m_property.Count() > 0 ? m_property.Record(0) : nullptr;
}

PDataRecord* PValuationData::HeadLease() const {
    const int n = m_lease.Count();
    if (n == 0) return nullptr;
    if (n == 1) return m_lease.Record(0);
    // With several leases each test runs over the whole list before the next is tried, so a later
    // lease with Options bit 0 wins over an earlier one that merely has HeadLeaseMark set. Within
    // one test the first lease in list order wins. A sole lease is taken above without any test.
    for (const auto& l : m_lease)
        if (l->Short(lease::Options) & 1) return l.get();
    for (const auto& l : m_lease)
        if (l->Short(lease::HeadLeaseMark) != 0) return l.get();
    for (const auto& l : m_lease)
        if (l->Text(lease::Name, lease::NameSize) == "Normal") return l.get();
    return nullptr;
}

const char* PValuationData::HeadRentTypeName(const PDataRecord& l) {
    const int type = l.Short(lease::HeadRentType);
    return kHeadRentTypeNames[type >= 0 && type <= 4 ? type : 4];
}

int PValuationData::TenureCode() const {
    const int n = m_lease.Count();
    if (n == 0) return 0;
    if (n == 1) return m_lease.Record(0)->Short(lease::Tenure) != 0 ? 1 : 0;
    return 2;
}

int PValuationData::QuarterMonth() const {
    const PDataRecord* p = PropertyRecord();
    if (!p) return 0;
    const std::string text = p->Text(prop::DCFQmonths, prop::DCFQmonthsSize);
    for (int m = 0; m < 12; ++m)
        if (Strtools::Stricmp(text.c_str(), kMonthNames[m]) == 0) return m + 1;
    return 0;
}

void PValuationData::GrowthAverages(double averages[6]) const {
    const PDataRecord* p = PropertyRecord();
    for (int y = 0; y < 6; ++y) averages[y] = 0.0;
    if (!p) return;
    int named = 0;
    for (int c = 0; c < prop::kGrowthColumns; ++c) {
        // A column takes part when its name is not empty, whatever its rates are: a named column
        // of zeros still counts in the divisor. Named columns at 2 and 4 for a year average 3, and
        // an unnamed one at 9 changes nothing.
        if (p->Data()[prop::GrowthColumnName(c)] == 0) continue;
        ++named;
        for (int y = 0; y < 6; ++y) averages[y] += p->Double(prop::GrowthRate(y, c));
    }
    // With no named column the GrowthYear figures are used as they stand, which also avoids
    // dividing by zero.
    for (int y = 0; y < 6; ++y)
        averages[y] = named > 0 ? averages[y] / named : p->Double(prop::GrowthYear(y));
}

double PValuationData::Inflate(double value, int month) const {
    const PDataRecord* p = PropertyRecord();
    if (!p) return value;
    const double t = (month - ToMonth(p->Long(prop::ValuationDate))) / 12.0;
    if (!(t > 0.0)) return value;
    // Rates are stored as percentages for six years, 0 to 5; a later year reuses the last of them.
    auto rate = [p](int k) { return p->Double(prop::InflationYear(k < 5 ? k : 5)) / 100.0; };
    const int n = static_cast<int>(t);
    // Whole years compound at their own rates and the remaining part of a year takes a fractional
    // power of the next rate. For 30 months t is 2.5 and n is 2: rates of 4, 3 and 2 give 1.04 *
    // 1.03 * 1.02^0.5, about 1.0819. For an exact number of years the last power is 1.
    double factor = 1.0;
    for (int k = 0; k < n; ++k) factor *= 1.0 + rate(k);
    factor *= std::pow(1.0 + rate(n < 5 ? n : 5), t - n);
    return value * factor;
}

PDataRecord* PValuationData::CaptypeByName(const std::string& name) const {
    for (const auto& c : m_captype)
        if (c->Text(capt::Name, capt::NameSize) == name) return c.get();
    return nullptr;
}

PDataRecord* PValuationData::LeaseForCaptype(const PDataRecord& captype) const {
    const std::string link = captype.Text(capt::LinkTo, capt::LinkToSize);
    for (const auto& l : m_lease)
        if (l->Text(lease::Name, lease::NameSize) == link) return l.get();
    return nullptr;
}

void PValuationData::PurchaseSums(double& percent, double& fixed) const {
    // Zeroed before the Property test, so without a Property record both price conversions return
    // their input unchanged. A line whose type is neither 1 nor 0 enters neither sum.
    percent = fixed = 0.0;
    const PDataRecord* p = PropertyRecord();
    if (!p) return;
    for (int i = 0; i < 5; ++i) {
        const int type = p->Short(prop::PurchType(i));
        if (type == 1) percent += p->Double(prop::PurchAmount(i));
        else if (type == 0) fixed += p->Double(prop::PurchAmount(i));
    }
}

// With P = 5 and F = 1000, a net price of 100000 becomes 100000 * 1.05 + 1000 = 106000, and
// NetFromGross takes it back: (106000 - 1000) / 1.05 = 100000.
double PValuationData::GrossFromNet(double net) const {
    double P, F;
    PurchaseSums(P, F);
    return net * (1.0 + P / 100.0) + F;
}

// The net price N of a gross price G with G = N * (1 + P/100) + F, so that
// net from gross and gross from net are inverses and gross = net + costs also
// with fixed sums among the lines. With P exactly -100 only the fixed sums
// can be told apart: the net price is then G - F.
double PValuationData::NetFromGross(double gross) const {
    double P, F;
    PurchaseSums(P, F);
    if (P == -100.0) return gross - F;
    return (gross - F) / (1.0 + P / 100.0);
}

// The percentage falls on the net price, not on the gross one given: with P = 5 and F = 1000, a
// gross price of 106000 carries costs of 6000, which is 5000 on the net 100000 plus the fixed
// 1000.
double PValuationData::PurchaseCostsForPrice(double gross) const { return gross - NetFromGross(gross); }

double PValuationData::CaptypeCurrentRent(const std::string& name) const {
    double sum = 0.0;
    // A rent of 50000 with a 40 percent share adds 20000. Shares are taken as entered and are not
    // scaled to total 100.
    for (const auto& t : m_tenant) sum += t->Double(ten::CurrentRent) * ShareOf(*t, name) / 100.0;
    return sum;
}

double PValuationData::CaptypeERV(const std::string& name) const {
    double sum = 0.0;
    for (const auto& t : m_tenant) sum += t->Double(ten::TotERV) * ShareOf(*t, name) / 100.0;
    return sum;
}

double PValuationData::CaptypeArea(const std::string& name) const {
    double sum = 0.0;
    for (const auto& t : m_tenant) {
        // Unlike rent and ERV, area is not weighted by the share: one line naming the type brings
        // in the tenant's area once, whatever its percentage and however many lines name it.
        bool named = false;
        for (int j = 0; j < ten::kActions && !named; ++j)
            named = t->Text(ten::ActionName(j), ten::ActionNameSize) == name;
        if (!named) continue;
        // A row with an asterisk anywhere in its Description is left out of the area.
        for (int i = 0; i < ten::kAreas; ++i)
            if (t->Text(ten::Description(i), ten::DescriptionSize).find('*') == std::string::npos)
                sum += t->Double(ten::Area(i));
    }
    return sum;
}
