// Kelvo.cpp - the engine object: construction, tables, new/load/save, the
// tenure and lease texts, and release. The calculation slots are in
// KelvoEngine.cpp.

#include "Kelvo.h"

#include <algorithm>
#include <cstring>

#include "Merge.h"
#include "PDate.h"
#include "RecordTable.h"
#include "Schemas.h"
#include "Strtools.h"
#include "ValuationData.h"

// The order of the steps matters: the tables are built over the record lists, so the data set is
// made in the initialiser list, where m_pDefaults is set first because it is declared first.
// NewEngineCalc receives this object while the five table pointers are still null, so
// TenantTable() must not be used from there. m_tables holds plain pointers to the tables that the
// unique_ptr members own.
PKelvoTessivar::PKelvoTessivar(PDefaultsInterface* options)
    : m_pDefaults(options), m_pData(std::make_unique<PValuationData>(options)) {
    m_pCalc = NewEngineCalc(*this);
    m_pPropertyTable = std::make_unique<PRecordTable>(m_pData->Properties());
    m_pCostTable = std::make_unique<PRecordTable>(m_pData->Costs());
    m_pCaptypeTable = std::make_unique<PRecordTable>(m_pData->Captypes());
    m_pLeaseTable = std::make_unique<PRecordTable>(m_pData->Leases());
    m_pTenantTable = std::make_unique<PRecordTable>(m_pData->Tenants());
    m_tables["Property"] = m_pPropertyTable.get();
    m_tables["Cost"] = m_pCostTable.get();
    m_tables["Captype"] = m_pCaptypeTable.get();
    m_tables["Lease"] = m_pLeaseTable.get();
    m_tables["Tenant"] = m_pTenantTable.get();
    BuildPropertySchema(*m_pPropertyTable);
    BuildCostSchema(*m_pCostTable);
    BuildCaptypeSchema(*m_pCaptypeTable);
    BuildLeaseSchema(*m_pLeaseTable);
    BuildTenantSchema(*m_pTenantTable);
}

PKelvoTessivar::~PKelvoTessivar() {
    // Calculation results refer to records: they go before the data set.
    m_pCalc.reset();
    m_pData.reset();
    m_pPropertyTable.reset();
    m_pCostTable.reset();
    m_pCaptypeTable.reset();
    m_pLeaseTable.reset();
    m_pTenantTable.reset();
}

// Must follow every replacement of the record lists: results that refer to old records are dropped
// first, then each table's current position is reset.
void PKelvoTessivar::ResetTables() {
    ForgetRecordResults(*m_pCalc);
    m_pPropertyTable->ResetPosition();
    m_pCostTable->ResetPosition();
    m_pCaptypeTable->ResetPosition();
    m_pLeaseTable->ResetPosition();
    m_pTenantTable->ResetPosition();
}

// The lookup is case-sensitive: "Tenant" finds its table, "tenant" gives null. The engine keeps
// ownership, so the pointer is valid only until Release.
PDataSet* PKelvoTessivar::GetTable(const char* name) {
    if (!name) return nullptr;
    auto it = m_tables.find(name);
    return it == m_tables.end() ? nullptr : it->second;
}

void PKelvoTessivar::NewValuation(const char* templatePath) {
    m_pData->NewValuation(templatePath, &m_loadCut, &m_loadAccount);  // about the template, when the lists came from it
    ResetTables();
}

bool PKelvoTessivar::LoadFile(const char* path) {
    // Reset ahead of the path check, so a call with a null path leaves kLoadWhole and an empty
    // account rather than the values of an earlier file.
    m_loadCut = kLoadWhole;
    m_loadAccount = PLoadAccount{};
    if (!path) return false;
    const bool ok = m_pData->Load(path, &m_loadCut, &m_loadAccount);
    ResetTables();  // the lists may have been cleared even when the load failed
    return ok;
}

bool PKelvoTessivar::SaveFile(const char* path) {
    m_saveFolderSyncError = 0;
    if (!path) return false;
    return m_pData->Save(path, &m_saveFolderSyncError);
}

bool PKelvoTessivar::MergeImport(const char* sourcePath, const char* mapPath) {
    if (!sourcePath) return false;
    const bool ok = PMergeImport::Process().Merge(*m_pData, sourcePath, mapPath ? mapPath : "");
    if (ok) ResetTables();  // records were deleted and appended; a failed merge changed nothing
    return ok;
}

int PKelvoTessivar::GetLoadCutKind() { return m_loadCut; }

int PKelvoTessivar::GetSaveFolderSyncError() { return m_saveFolderSyncError; }

void PKelvoTessivar::GetLoadAccount(PLoadAccount* out) {
    if (out) *out = m_loadAccount;
}

int PKelvoTessivar::GetTenure() { return m_pData->TenureCode(); }

// The returned pointer is to the one member buffer, so the next text call overwrites it; a caller
// that needs both texts copies the first.
const char* PKelvoTessivar::SetText(const std::string& text) {
    // Leaves room for the terminator: with the 128-byte buffer, a text of 200 characters is cut to
    // 127 and the zero goes at index 127.
    const size_t n = std::min(text.size(), sizeof m_text - 1);
    std::memcpy(m_text, text.data(), n);
    m_text[n] = '\0';
    return m_text;
}

const char* PKelvoTessivar::GetLeaseExpiryText() {
    const PDataRecord* head = m_pData->HeadLease();
    if (m_pData->HasSeveralLeases()) return SetText("Multi-tenure property");
    // Only a head lease with Tenure 1 gives a date; no head lease, or another tenure, falls
    // through to the freehold text.
    if (head && head->Short(lease::Tenure) == 1) return SetText(DateText(head->Long(lease::ExpiryDate)));
    return SetText("Freehold property");
}

const char* PKelvoTessivar::GetHeadRentText() {
    const PDataRecord* head = m_pData->HeadLease();
    if (!head || head->Short(lease::Tenure) != 1) return SetText("Freehold property");
    std::string text = PValuationData::HeadRentTypeName(*head);
    // Only head rent type 0 shows its fixed rate, in brackets after the type name; other types
    // show the name alone.
    if (head->Short(lease::HeadRentType) == 0) {
        char rate[16] = {};  // width 8 plus room for the format's additions
        Strtools::FormatNumber(rate, "3C", 8, head->Double(lease::FixedRate));
        text += " (";
        text += rate;
        text += "%)";
    }
    return SetText(text);
}

// The object must have been created with new, and neither it nor its tables and texts may be used
// afterwards.
void PKelvoTessivar::Release() { delete this; }
