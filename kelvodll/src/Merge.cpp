// Merge.cpp - merge import (format and rules in Merge.h).

#include "Merge.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>

#include "Records.h"
#include "SafeFile.h"
#include "Strtools.h"
#include "ValFile.h"
#include "ValuationData.h"

namespace {

// ---------------------------------------------------------------------------
// The five tables in their initial state.

class TableBuilder {
public:
    // The key is entry 0 and deletion is on, so without a map destination records whose first
    // field matches nothing in the source are removed.
    TableBuilder(const char* name, uint16_t kind) {
        m_table.name = name;
        m_table.kind = kind;
        m_table.dataSize = KindDataSize(kind);
        m_table.key = 0;
        m_table.deleteFlag = true;
    }
    // The size argument counts for strings only. For numbers the type sets it, and ApplyAction
    // copies or clears exactly that many bytes, so type and record layout must agree.
    TableBuilder& Add(std::string name, PMergeType type, size_t offset, size_t size = 0) {
        if (type == M_DOUBLE) size = 8;
        else if (type == M_INT) size = 2;
        else if (type == M_LONG) size = 4;
        // Every field starts as unprotected OVERWRITE, which is what a merge without a map file
        // applies.
        m_table.entries.push_back({std::move(name), size, offset, type, false, PMergeAction::OVERWRITE});
        return *this;
    }
    TableBuilder& Str(std::string name, size_t offset, size_t size) { return Add(std::move(name), M_STRING, offset, size); }
    TableBuilder& Dbl(std::string name, size_t offset) { return Add(std::move(name), M_DOUBLE, offset); }
    TableBuilder& Int(std::string name, size_t offset) { return Add(std::move(name), M_INT, offset); }
    TableBuilder& Lng(std::string name, size_t offset) { return Add(std::move(name), M_LONG, offset); }
    // Acts on the entry added last, so it has to follow its Str, Dbl, Int or Lng call directly.
    TableBuilder& Protected() {
        m_table.entries.back().protect = true;
        m_table.entries.back().action = PMergeAction::PROTECT;
        return *this;
    }
    // Moves the table out; the builder is not to be used afterwards.
    PMergeTable Take() { return std::move(m_table); }

private:
    PMergeTable m_table;
};

std::string Num(const char* base, int n) { return base + std::to_string(n); }

PMergeTable PropertyTable() {
    TableBuilder t("PROPERTY", kPropertyKind);
    // Stands first because the key defaults to entry 0. Name and number are protected, so no line
    // of a map can change them.
    t.Str("PRNAME", prop::Name, prop::NameSize).Protected();
    t.Str("PRNUMBER", prop::Number, prop::NumberSize).Protected();
    t.Lng("prValDate", prop::ValuationDate);
    // The names count from 1 and the offsets from 0: prAddress1 is Address(0) and prAddress4 is
    // Address(3).
    for (int i = 0; i < 4; ++i) t.Str(Num("prAddress", i + 1), prop::Address(i), prop::AddressSize);
    t.Str("prPostcode", prop::Postcode, prop::PostcodeSize);
    t.Dbl("prSinkingFund", prop::SinkingFund).Dbl("prTaxRate", prop::TaxRate);
    t.Str("prPortfolio", prop::Portfolio, prop::ClassSize).Str("prType", prop::Type, prop::ClassSize);
    t.Str("prRegion", prop::Region, prop::ClassSize).Str("prOther", prop::Other, prop::ClassSize);
    t.Str("prFund", prop::Fund, prop::ClassSize).Str("prITPNo", prop::ITPNo, prop::ClassSize);
    t.Str("prSubRegion", prop::SubRegion, prop::ClassSize).Str("prSubSector", prop::SubSector, prop::ClassSize);
    t.Int("prAreaType", prop::AreaType).Int("prVATElected", prop::VATElected).Dbl("prTotArea", prop::TotalArea);
    t.Int("prDCFYears", prop::DCFYears).Int("prDCFQmStart", prop::DCFQmStart);
    t.Dbl("prPurchasePrice", prop::PurchasePrice).Dbl("prSalePrice", prop::SalePrice);
    t.Dbl("prFrequency", prop::Frequency).Int("prExitMethod", prop::ExitMethod);
    t.Dbl("prExitCapRate", prop::ExitCapRate).Dbl("prDiscountRate", prop::DiscountRate);
    t.Dbl("prReviewCost", prop::ReviewCost).Dbl("prRelettingCost", prop::RelettingCost).Dbl("prTaxCost", prop::TaxCost);
    t.Str("prNotes", prop::Notes, prop::NotesSize);
    for (int i = 0; i < 4; ++i) t.Str(Num("prNotes", i + 1), prop::NotesLine(i), prop::NotesLineSize);
    t.Int("prYPMethod", prop::YPMethod).Int("prCapMethod", prop::CapMethod).Int("prGrowthMethod", prop::GrowthMethod);
    t.Int("prTradIncomeBasis", prop::TradIncomeBasis).Int("prUseNominal", prop::UseNominal);
    t.Int("prExcessDualRate", prop::ExcessDualRate);
    t.Dbl("prSingleYield", prop::SingleYield).Dbl("prSingleGrowthRate", prop::SingleGrowthRate);
    t.Dbl("prNetRound", prop::NetRound).Dbl("prERVRound", prop::ERVRound).Int("prPurchCostMethod", prop::PurchCostMethod);
    t.Str("prSpareString1", prop::Sector, prop::SpareStringSize);
    t.Str("prSpareString2", prop::Country, prop::SpareStringSize);
    // Gives prSpareString3 to 5 at offsets 5444, 5476 and 5508. The first two spare names are
    // taken by Sector and Country above.
    for (int i = 0; i < 3; ++i) t.Str(Num("prSpareString", i + 3), 5444 + 32 * i, prop::SpareStringSize);
    t.Dbl("prSpareDouble1", prop::SaleCosts).Dbl("prSpareDouble2", prop::NetSay);
    for (int i = 0; i < 3; ++i) t.Dbl(Num("prSpareDouble", i + 3), 5556 + 8 * i);
    t.Int("prSpareInt1", prop::ProjectValuationFlags).Int("prSpareInt2", prop::ProjectedExitValue);
    t.Int("prSpareInt3", prop::DCFFlags);
    // Gives prSpareInt4 at 5586 and prSpareInt5 at 5588, two bytes apart as M_INT requires.
    for (int i = 0; i < 2; ++i) t.Int(Num("prSpareInt", i + 4), 5586 + 2 * i);
    t.Lng("prSpareLong1", prop::ProjectedDate);
    // Gives prSpareLong2 to 5 at 5594, 5598, 5602 and 5606.
    for (int i = 0; i < 4; ++i) t.Lng(Num("prSpareLong", i + 2), 5594 + 4 * i);
    // These names count from 0, unlike the address and note lines: PRPURCHDESC0 to PRPURCHDESC4.
    for (int n = 0; n < 5; ++n) {
        t.Str(Num("PRPURCHDESC", n), prop::PurchDesc(n), prop::PurchDescSize);
        t.Int(Num("PRPURCHTYPE", n), prop::PurchType(n));
        t.Dbl(Num("PRPURCHAMOUNT", n), prop::PurchAmount(n));
    }
    return t.Take();
}

PMergeTable TenantTable() {
    TableBuilder t("TENANT", kTenantKind);
    // TRNAME is entry 0 and so the default key: tenants are paired by name until a KEY line picks
    // another field.
    t.Str("TRNAME", ten::Name, ten::NameSize).Str("trNumber", ten::Number, ten::NumberSize);
    for (int n = 0; n < ten::kSteps; ++n) {
        // Dates and amounts of the rent steps are text fields, so MERGE tests them for empty text
        // and not for zero, and INSERT and APPEND work on them.
        t.Str(Num("TRDATE", n), ten::Date(n), ten::DateSize);
        t.Str(Num("TRAMOUNT", n), ten::Amount(n), ten::AmountSize);
    }
    t.Dbl("TRGROWTHRATE", ten::GrowthRate).Int("TRFREQUENCY", ten::Frequency);
    t.Lng("TRLEASESTARTDATE", ten::LeaseStartDate).Lng("TRLEXPDATE", ten::LeaseExpiryDate);
    t.Lng("TRRRDATE", ten::RentReviewDate).Dbl("TRCURRENTRENT", ten::CurrentRent);
    t.Str("TRNOTE", ten::Note, ten::NoteSize).Str("TRREMARKS", ten::Remarks, ten::RemarksSize);
    t.Dbl("TRGEARING", ten::Gearing).Int("TROVERRENTED", ten::Overrented);
    for (int n = 0; n < ten::kActions; ++n) {
        t.Str(Num("TRCAPTYPE", n), ten::ActionName(n), ten::ActionNameSize);
        t.Dbl(Num("TRCAPPERC", n), ten::ActionPerc(n));
    }
    for (int i = 0; i < ten::kAreas; ++i) t.Str(Num("TRFLOOR", i), ten::Floor(i), ten::FloorSize);
    for (int i = 0; i < ten::kAreas; ++i) t.Str(Num("TRDESCRIPTION", i), ten::Description(i), ten::DescriptionSize);
    for (int i = 0; i < ten::kAreas; ++i) t.Dbl(Num("TRAREA", i), ten::Area(i));
    for (int i = 0; i < ten::kAreas; ++i) t.Dbl(Num("TRRATE", i), ten::Rate(i));
    for (int i = 0; i < ten::kAreas; ++i) t.Dbl(Num("TRERV", i), ten::ERV(i));
    t.Dbl("trTotERV", ten::TotERV);
    // Gives trSpareDouble3 to 5 at 4222, 4230 and 4238; the integers below follow at 4250, 4252
    // and 4254 and the longs at 4264, 4268 and 4272.
    for (int i = 0; i < 3; ++i) t.Dbl(Num("trSpareDouble", i + 3), 4222 + 8 * i);
    t.Int("trSpareInt1", ten::UpwardsOnly).Int("trSpareInt2", ten::BreakOption);
    for (int i = 0; i < 3; ++i) t.Int(Num("trSpareInt", i + 3), 4250 + 2 * i);
    t.Lng("trSpareLong1", ten::ReletDate).Lng("trSpareLong2", ten::BreakDate);
    for (int i = 0; i < 3; ++i) t.Lng(Num("trSpareLong", i + 3), 4264 + 4 * i);
    t.Str("trSpareString1", ten::ActivityCode, ten::ActivityCodeSize).Str("trSpareString2", 4318, 32);
    return t.Take();
}

PMergeTable HeadLeaseTable() {
    TableBuilder t("HEADLEASE", kLeaseKind);
    t.Str("LNAME", lease::Name, lease::NameSize);
    t.Int("lOptions", lease::Options).Int("lTenure", lease::Tenure);
    t.Int("lHeadRentType", lease::HeadRentType).Int("lMinimumType", lease::MinimumType);
    t.Lng("lStartDate", lease::StartDate).Lng("lLexpDate", lease::ExpiryDate);
    t.Str("lFreeholder", lease::Freeholder, lease::FreeholderSize);
    t.Dbl("lFixedRate", lease::FixedRate).Dbl("lAllowance", lease::Allowance);
    t.Dbl("lMinThreshold", lease::MinThreshold).Dbl("lBasicHeadRent", lease::BasicHeadRent);
    t.Dbl("lSinkingFund", lease::SinkingFund).Dbl("lTaxRate", lease::TaxRate);
    t.Int("lTerm", lease::Term).Lng("lNextReview", lease::NextReview).Int("lFrequency", lease::Frequency);
    t.Dbl("lAdditionalCapSum", lease::AdditionalCapSum);
    t.Int("lSpareInt1", 714).Int("lSpareInt2", 716).Dbl("lSpareDouble2", 726);
    t.Lng("lSpareLong1", 734).Lng("lSpareLong2", 738);
    t.Str("lSpareString1", 746, 32).Str("lSpareString2", 778, 32);
    for (int n = 0; n <= 10; ++n) {  // head-rent steps 12 to 15 have no entry
        t.Lng(Num("LHEADDATE", n), lease::HeadDate(n));
        t.Str(Num("LHEADRENTSTR", n), lease::HeadRent(n), lease::HeadRentSize);
    }
    return t.Take();
}

PMergeTable CostTable() {
    TableBuilder t("COST", kCostKind);
    t.Str("CNAME", cost::Name, cost::NameSize).Dbl("cAmount", cost::Amount).Dbl("cDiscountRate", cost::DiscountRate);
    t.Int("cType", cost::Type).Lng("cStartDate", cost::StartDate).Lng("cEndDate", cost::EndDate);
    t.Str("cAction", cost::Action, cost::ActionSize);
    t.Int("cSpareInt1", cost::Flags).Int("cSpareInt2", 126);
    t.Dbl("cSpareDouble1", cost::FutureValue).Dbl("cSpareDouble2", 136);
    t.Str("cSpareString1", 148, 32).Str("cSpareString2", 180, 32);
    return t.Take();
}

PMergeTable CaptypeTable() {
    TableBuilder t("CAPTYPE", kCaptypeKind);
    // As in the other tables the name comes first and is the default key.
    t.Str("ACNAME", capt::Name, capt::NameSize).Dbl("ACCAP0", capt::CurrentRate);
    t.Dbl("ACCAP1", capt::ReversionaryRate).Dbl("ACEXCESSRATE", capt::ExcessRate);
    t.Int("CTTYPE", capt::Type).Str("ACLINKTO", capt::LinkTo, capt::LinkToSize).Int("ACDUALRATEONCORE", capt::Flags);
    t.Int("ACSPAREINT1", 270).Int("ACSPAREINT2", 272);
    t.Dbl("ACSPAREDOUBLE1", 274).Dbl("ACSPAREDOUBLE2", 282);
    t.Str("ACSPARESTRING1", 294, 32).Str("ACSPARESTRING2", 326, 32);
    return t.Take();
}

// ---------------------------------------------------------------------------
// Field values.

const char* const kActionNames[] = {"OVERWRITE", "MERGE", "PROTECT", "CLEAR", "INSERT", "APPEND"};

// The action named by an upper-case word; first = how many of the six names
// may match (4 on a RECORD line: OVERWRITE, MERGE, PROTECT, CLEAR).
bool ActionByWord(const std::string& word, int first, PMergeAction& action) {
    for (int i = 0; i < first; ++i)
        if (word == kActionNames[i]) {
            // The position in kActionNames is the enum value, so the names and PMergeAction must
            // keep the same order. MergeActionName relies on it too.
            action = static_cast<PMergeAction>(i);
            return true;
        }
    return false;
}

// A value in log form: "[%s]", "[%lf]", "[%d]", "[%ld]". Numbers never
// depend on the process locale.
std::string LogValue(const PMergeEntry& e, const PDataRecord& r) {
    std::string out = "[";
    switch (e.type) {
        case M_STRING: out += r.Text(e.offset, e.size); break;
        case M_DOUBLE: {
            char buf[400];
            // The longest result is 317 characters: a sign, 309 digits, a point and 6 decimals, so
            // 400 is enough for every finite value. On an error nothing is added and the log shows
            // empty brackets.
            auto res = std::to_chars(buf, buf + sizeof buf, r.Double(e.offset), std::chars_format::fixed, 6);
            out.append(buf, res.ec == std::errc() ? res.ptr : buf);
            break;
        }
        case M_INT: out += std::to_string(r.Short(e.offset)); break;
        case M_LONG: out += std::to_string(r.Long(e.offset)); break;
    }
    out += "]";
    return out;
}

// ApplyAction handles strings before it asks this, so in practice only the numeric cases are used
// by MERGE.
bool IsZero(const PMergeEntry& e, const PDataRecord& r) {
    switch (e.type) {
        case M_DOUBLE: return r.Double(e.offset) == 0.0;
        case M_INT: return r.Short(e.offset) == 0;
        case M_LONG: return r.Long(e.offset) == 0;
        default: return r.Data()[e.offset] == 0;
    }
}

// Used to pair records by key. Texts must agree in letter case as well, doubles must be exactly
// equal, and two empty keys count as the same.
bool SameValue(const PMergeEntry& e, const PDataRecord& a, const PDataRecord& b) {
    switch (e.type) {
        case M_STRING: return a.Text(e.offset, e.size) == b.Text(e.offset, e.size);
        case M_DOUBLE: return a.Double(e.offset) == b.Double(e.offset);
        case M_INT: return a.Short(e.offset) == b.Short(e.offset);
        case M_LONG: return a.Long(e.offset) == b.Long(e.offset);
    }
    return false;
}

// Applies the entry's action to exactly its field of dest.
void ApplyAction(const PMergeEntry& e, PMergeAction action, PDataRecord& dest, const PDataRecord& src) {
    if (e.type == M_STRING) {
        // Both texts are copied before dest is written, because INSERT and APPEND build the new
        // value from the old one.
        const std::string s = src.Text(e.offset, e.size);
        const std::string d = dest.Text(e.offset, e.size);
        switch (action) {
            case PMergeAction::OVERWRITE: dest.SetText(e.offset, e.size, s); break;
            case PMergeAction::MERGE:
                // An empty source text says nothing about the field, so the destination keeps its
                // value.
                if (!s.empty()) dest.SetText(e.offset, e.size, s);
                break;
            case PMergeAction::PROTECT: break;
            case PMergeAction::CLEAR: dest.SetText(e.offset, e.size, ""); break;
            case PMergeAction::INSERT: {
                std::string text = s + d;
                // Shows in the text itself that something was cut. For a field of 64 the first 51
                // characters are kept and the 12 of the marker make 63, leaving one byte for the
                // end of the string. The test for 13 keeps the unsigned subtraction from wrapping.
                if (text.size() > e.size && e.size >= 13) text = text.substr(0, e.size - 13) + "MISSING DATA";
                dest.SetText(e.offset, e.size, text);  // keeps size - 1 characters
                break;
            }
            // Text that is too long loses its end here, which is the source part, and gets no
            // marker.
            case PMergeAction::APPEND: dest.SetText(e.offset, e.size, d + s); break;
        }
        return;
    }
    switch (action) {
        case PMergeAction::OVERWRITE: std::memcpy(dest.Data() + e.offset, src.Data() + e.offset, e.size); break;
        case PMergeAction::MERGE:
            // A zero in the source counts as not filled in, so MERGE cannot set a number to 0;
            // OVERWRITE or CLEAR does that.
            if (!IsZero(e, src)) std::memcpy(dest.Data() + e.offset, src.Data() + e.offset, e.size);
            break;
        case PMergeAction::CLEAR: std::memset(dest.Data() + e.offset, 0, e.size); break;
        default: break;  // PROTECT, INSERT and APPEND leave numbers unchanged
    }
}

// Any kind not named falls to the costs, so a sixth table would need a case of its own here.
PDataRecordList& ListOfKind(PValuationData& data, uint16_t kind) {
    switch (kind) {
        case kPropertyKind: return data.Properties();
        case kTenantKind: return data.Tenants();
        case kCaptypeKind: return data.Captypes();
        case kLeaseKind: return data.Leases();
        default: return data.Costs();
    }
}

// ASCII letter case only: Windows-1252 letters above 127 pass unchanged.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

bool ContainsNoCase(const std::string& text, const char* pattern) {
    return Strtools::FindTextNoCase(text.c_str(), pattern) != nullptr;
}

std::string DefaultLogFolder() {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    // Without a usable temporary folder the log goes to /tmp, so finding the folder does not
    // throw.
    return ec ? std::string("/tmp") : tmp.string();
}

// The growth table of the Property record: six year blocks of 20 doubles.
constexpr size_t kGrowthTableOffset = prop::GrowthRate(0, 0);
// The offset of year block 6, one past the last, less that of block 0 gives 960 bytes. The check
// below stops the build if the layout of the record changes.
constexpr size_t kGrowthTableBytes = prop::GrowthRate(6, 0) - kGrowthTableOffset;
static_assert(kGrowthTableBytes == 6 * 20 * 8);

}  // namespace

const char* MergeActionName(PMergeAction action) {
    const int i = static_cast<int>(action);
    // A value outside the six names gives an empty text instead of reading past the array.
    return i >= 0 && i < 6 ? kActionNames[i] : "";
}

PMergeImport::PMergeImport() {
    // The order here is the order in which Merge works through the tables and in which they appear
    // in the log.
    m_tables.push_back(PropertyTable());
    m_tables.push_back(TenantTable());
    m_tables.push_back(HeadLeaseTable());
    m_tables.push_back(CostTable());
    m_tables.push_back(CaptypeTable());
}

PMergeImport& PMergeImport::Process() {
    // One instance for the whole process, built on the first call. The tables and the log folder
    // are its state, so what a map sets stays with it after the call.
    static PMergeImport instance;
    return instance;
}

void PMergeImport::SetLogFolder(const std::string& folder) { m_logFolder = folder; }

std::string PMergeImport::LogPath() const {
    std::string folder = m_logFolder.empty() ? DefaultLogFolder() : m_logFolder;
    // Adds the slash only where it is missing, so "/tmp" and "/tmp/" both give "/tmp/merge.log".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + "merge.log";
}

const PMergeTable* PMergeImport::FindTable(std::string_view name) const {
    for (const auto& t : m_tables)
        if (EqualNoCase(t.name, name)) return &t;
    return nullptr;
}

const PMergeTable* PMergeImport::CurrentTable() const {
    // A negative m_current means that no RECORD line has chosen a table yet.
    return m_current >= 0 ? &m_tables[static_cast<size_t>(m_current)] : nullptr;
}

// ---------------------------------------------------------------------------
// Map file.

int PMergeImport::ReadMapFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    // An empty path counts as a file that cannot be opened, which Merge takes as a wish for the
    // defaults and not as an error.
    if (path.empty() || !ReadWholeFile(path, bytes)) return kMapCannotOpen;
    return ReadMapText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Splits the text into lines and words and passes each line on at once. The first line in error
// ends the reading with its code; the lines before it have already taken effect.
int PMergeImport::ReadMapText(std::string_view bytes) {
    // A byte 0xFF ends the file; only lines ended by a line feed are read.
    const size_t end = bytes.find('\xFF');
    if (end != std::string_view::npos) bytes = bytes.substr(0, end);
    size_t pos = 0;
    for (;;) {
        const size_t lf = bytes.find('\n', pos);
        if (lf == std::string_view::npos) break;
        std::string line(bytes.substr(pos, lf - pos));
        pos = lf + 1;
        // Removes the carriage return of a Windows line end, which would otherwise stick to the
        // last word and make it unknown.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t semi = line.find(';');
        // A semicolon starts a remark. A line holding only a remark yields no words and is
        // accepted as empty.
        if (semi != std::string::npos) line.erase(semi);
        // Done once here so that ReadMapLine can compare RECORD, KEY, table names and actions
        // directly. Field names have mixed case in the tables and are compared without regard to
        // case.
        for (char& c : line) c = UpperAscii(c);
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            const size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            // Blanks at the end of a line leave i equal to start, and no empty word is stored.
            if (i > start) words.emplace_back(line, start, i - start);
        }
        const int code = ReadMapLine(words);
        if (code != kMapOk) return code;
    }
    return kMapOk;
}

// A line is RECORD, KEY or, for any other first word, a field of the current table. RECORD sets
// the table to which the lines after it refer, so the order of lines in the map matters.
int PMergeImport::ReadMapLine(const std::vector<std::string>& words) {
    if (words.empty()) return kMapOk;
    auto findEntry = [](PMergeTable& t, const std::string& word) -> int {
        for (size_t i = 0; i < t.entries.size(); ++i)
            if (EqualNoCase(t.entries[i].name, word)) return static_cast<int>(i);
        return -1;
    };

    if (words[0] == "RECORD") {
        if (words.size() < 2) return kMapUnknownRecord;
        int found = -1;
        for (size_t i = 0; i < m_tables.size(); ++i)
            if (m_tables[i].name == words[1]) found = static_cast<int>(i);
        if (found < 0) return kMapUnknownRecord;
        m_current = found;
        PMergeTable& t = m_tables[static_cast<size_t>(m_current)];
        for (size_t w = 2; w < words.size(); ++w) {
            PMergeAction action;
            // Sets the action of all unprotected fields of the table at once. It must therefore
            // stand before the field lines: "RECORD TENANT MERGE" followed by "TRNOTE APPEND"
            // merges everything but the note, while the other order would lose the APPEND.
            if (ActionByWord(words[w], 4, action)) {
                for (auto& e : t.entries)
                    if (!e.protect) e.action = action;
            } else if (words[w] == "NODELETE") {
                // Deletion can only be switched off by a map; no word switches it on again.
                t.deleteFlag = false;
            }  // other words are ignored
        }
        return kMapOk;
    }

    if (words[0] == "KEY") {
        for (size_t w = 1; w < words.size(); ++w) {
            if (m_current < 0) return kMapUnknownField;
            PMergeTable& t = m_tables[static_cast<size_t>(m_current)];
            const int i = findEntry(t, words[w]);
            if (i < 0) return kMapUnknownField;
            // A table has a single key, so of several names on the line the last one counts.
            t.key = static_cast<size_t>(i);
        }
        return kMapOk;
    }

    if (m_current < 0) return kMapFieldBeforeRecord;
    PMergeTable& t = m_tables[static_cast<size_t>(m_current)];
    // Fields are looked up in the current table only, so a tenant field named under RECORD COST is
    // unknown.
    const int i = findEntry(t, words[0]);
    if (i < 0) return kMapUnknownField;
    PMergeEntry& e = t.entries[static_cast<size_t>(i)];
    if (e.protect) return kMapOk;  // stays PROTECT; its words are not checked
    for (size_t w = 1; w < words.size(); ++w) {
        PMergeAction action;
        if (!ActionByWord(words[w], 6, action)) return kMapUnknownAction;
        // The last action on the line wins. A field named without an action keeps the one it has.
        e.action = action;
    }
    return kMapOk;
}

// ---------------------------------------------------------------------------
// Merge.

void PMergeImport::CleanTenantNotes(PValuationData& data) {
    for (const auto& tenant : data.Tenants()) {
        const std::string note = tenant->Text(ten::Note, ten::NoteSize);
        std::string kept;
        size_t pos = 0;
        while (pos < note.size()) {
            size_t lf = note.find('\n', pos);
            // A last line without a line feed runs to the end of the note; pos then passes the
            // size and ends the loop.
            if (lf == std::string::npos) lf = note.size();
            const std::string line = note.substr(pos, lf - pos);
            pos = lf + 1;
            // The two patterns match anywhere in the line and in any letter case, so "OPTION"
            // matches "opt".
            if (line.empty() || ContainsNoCase(line, "opt") || ContainsNoCase(line, "break")) continue;
            kept += line;
            kept += '\n';
        }
        tenant->SetText(ten::Note, ten::NoteSize, kept);
    }
}

bool PMergeImport::Merge(PValuationData& dest, const std::string& sourcePath, const std::string& mapPath) {
    // Nothing of the destination changes before the source has loaded and
    // the map has been read without error.
    PValuationData source(dest.Options());
    // Ends before the map is read or a log is begun, so a source that cannot be loaded leaves the
    // log file as it was.
    if (sourcePath.empty() || !source.Load(sourcePath)) return false;

    std::string log = "Merge Import Log File\n=====================\n";
    const std::string logPath = LogPath();
    // A log that cannot be written is skipped; the merge goes on without it.
    auto writeLog = [&] {
        // Writes the whole text gathered so far in one call. It therefore has to be called on each
        // way out after the map was read, which is why the error case below calls it as well.
        SafeFile::WriteFile(logPath, std::span(reinterpret_cast<const unsigned char*>(log.data()), log.size()));
    };

    const int code = ReadMapFile(mapPath);
    if (code == kMapCannotOpen) {
        // A missing map is no failure: the merge runs with the settings the tables hold.
        log += "Unable to find map file " + mapPath + " - using defaults\n";
    } else if (code != kMapOk) {
        log += "Error reading map file " + mapPath + "\n";
        writeLog();
        return false;
    } else {
        log += "Read map file " + mapPath + " okay\n";
    }

    dest.FreeRentInfos();  // projections refer to tenant records; rebuilt on the next calculation
    // Comes before the tables are merged, so only notes already in the destination are filtered.
    // Notes from the source arrive whole, and INSERT or APPEND joins them to the filtered text.
    CleanTenantNotes(dest);
    for (auto& table : m_tables) MergeTable(table, dest, source, log);
    writeLog();
    return true;
}

// Works in two passes: destination records without a partner in the source are marked, then each
// source record is merged into its partner or appended. The marked records are freed only at the
// end.
void PMergeImport::MergeTable(PMergeTable& table, PValuationData& dest, PValuationData& source, std::string& log) {
    PDataRecordList& d = ListOfKind(dest, table.kind);
    PDataRecordList& s = ListOfKind(source, table.kind);
    // The same entry is used for pairing, for deletion and in the log, so a KEY line changes all
    // three.
    const PMergeEntry& key = table.entries[table.key];
    const bool isProperty = table.kind == kPropertyKind;

    // The single Property record is merged whatever its name: deleting it
    // would replace the protected name and number.
    if (!isProperty) {
        log += "\n\nRecord: " + table.name + "\n";
        if (table.deleteFlag) {
            log += "Deleting any records which are not in import - delete set\n";
            // Collected first and marked afterwards, so MarkDeleted does not run while the list is
            // being walked.
            std::vector<PDataRecord*> unmatched;
            for (const auto& dr : d) {
                bool found = false;
                for (const auto& sr : s)
                    if (SameValue(key, *dr, *sr)) {
                        found = true;
                        break;
                    }
                if (!found) unmatched.push_back(dr.get());
            }
            for (PDataRecord* r : unmatched) {
                // The key value is read for the log before the record is marked.
                log += "record with key field " + key.name + LogValue(key, *r) + "  - not found in source - deleted\n";
                d.MarkDeleted(r);
            }
        } else {
            log += "Delete flag not set - no records deleted\n";
        }
    }

    log += "\n\nMerging import records\n\n";
    for (const auto& sr : s) {
        log += "Reading source record " + key.name + "=" + LogValue(key, *sr) + "\n";
        PDataRecord* match = nullptr;
        if (isProperty) {
            // The name plays no part here, so a property merges even when the two files call it
            // differently. An empty destination list leads to a copy being appended.
            if (d.Count() > 0) match = d.Record(0);
        } else {
            for (const auto& dr : d)
                if (dr->Kind() == table.kind && SameValue(key, *dr, *sr)) {
                    match = dr.get();
                    break;
                }
        }
        if (!match) {
            log += "No matching record found in destination file, so appending " +
                   sr->Text(0, 64) + "\n";  // every kind begins with its Name (text 64)
            // The record is taken over as a whole, so field actions and protection do not apply.
            // As the list is searched anew for each source record, a second one with the same key
            // merges into this copy.
            d.AppendCopy(*sr);
            continue;
        }
        log += "Found and read matching destination record\n";
        log += "Merging individual fields\n";
        for (const auto& e : table.entries) {
            log += "Field " + e.name;
            if (e.protect) {
                // The value is only logged; the field itself is left out of the merge.
                log += " is protected - " + LogValue(e, *match);
            } else {
                log += std::string(" ") + MergeActionName(e.action);
                log += "\n\tBefore merge  Source " + LogValue(e, *sr) + " | Dest " + LogValue(e, *match);
                // Stands between the two log entries because it changes match in place; the old
                // value can no longer be shown afterwards.
                ApplyAction(e, e.action, *match, *sr);
                log += "\n\tAfter merge   Source " + LogValue(e, *sr) + " | Dest " + LogValue(e, *match);
            }
            log += "\n";
        }
        if (isProperty) {
            log += "Merging multiple growth rates based on prSingleGrowthRate setting\n";
            PMergeAction growth = PMergeAction::PROTECT;
            // The growth table has no entry of its own and follows the action of this one. The
            // comparison is exact, so the name must be spelt as in PropertyTable.
            for (const auto& e : table.entries)
                if (e.name == "prSingleGrowthRate") growth = e.action;
            // Only OVERWRITE and CLEAR reach the table. With MERGE, PROTECT, INSERT or APPEND the
            // 120 rates of the destination stay as they are, even where MERGE has replaced the
            // single rate.
            if (growth == PMergeAction::OVERWRITE)
                std::memcpy(match->Data() + kGrowthTableOffset, sr->Data() + kGrowthTableOffset, kGrowthTableBytes);
            else if (growth == PMergeAction::CLEAR)
                std::memset(match->Data() + kGrowthTableOffset, 0, kGrowthTableBytes);
        }
    }
    // Safe to do only here, once no loop over the list and no match pointer is in use any more.
    d.FreeDeleted();
}
