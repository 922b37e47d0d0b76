// Fuzz target for the valuation file reader: any bytes load without reading
// out of bounds, every field of every loaded record can be shown, saving is
// stable (what a save writes loads and saves to the same bytes), and what a
// save writes never reads as a file cut inside a chunk, nor as one whose
// scans stop early or pass chunks over.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Kelvo.h"
#include "ValFile.h"
#include "ValuationData.h"

namespace {

std::vector<unsigned char> LoadAndEncode(std::span<const unsigned char> file, PKelvoTessivar& engine) {
    PValuationData& d = engine.Data();
    d.Clear();
    PDataRecordList* lists[] = {&d.Properties(), &d.Leases(), &d.Tenants(), &d.Captypes(), &d.Costs()};
    for (PDataRecordList* list : lists) ReadRecords(file, *list);
    const PDataRecordList* const order[] = {lists[0], lists[1], lists[2], lists[3], lists[4]};
    return EncodeValuation(order);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PKelvoTessivar engine(nullptr);
    const std::span<const unsigned char> input(data, size);
    (void)CutChunkKind(input);
    (void)AccountChunks(input);
    const auto first = LoadAndEncode(input, engine);
    for (const char* name : {"Property", "Tenant", "Captype", "Lease", "Cost"}) {
        PDataSet* t = engine.GetTable(name);
        for (t->Next(); !t->Eof(); t->Next())
            for (const char* field : {"Name", "ValuationDate", "CurrentRent", "Amount", "ExpiryDate"})
                if (PField* f = t->FieldByName(field)) (void)f->AsString();
    }
    const auto second = LoadAndEncode(first, engine);
    if (first != second) std::abort();
    if (CutChunkKind(first) != kLoadWhole) std::abort();
    const PLoadAccount account = AccountChunks(first);
    if (account.stopRecord != 0 || account.unkeptCount != 0) std::abort();
    return 0;
}
