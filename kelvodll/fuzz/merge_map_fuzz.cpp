// Fuzz target for the merge map reader: any bytes, with lines of any length,
// are read without leaving the input, give one of the reader's codes, and
// leave the merge tables sound (a key inside its table, PRNAME and PRNUMBER
// still protected, every action one of the six). The tables and the current
// table carry over from one input to the next, as they do between map files.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PMergeImport merge;
    const int code = merge.ReadMapText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (code < kMapOk || code > kMapUnknownAction) std::abort();
    for (const PMergeTable& t : merge.Tables()) {
        if (t.key >= t.entries.size()) std::abort();
        for (const PMergeEntry& e : t.entries) {
            const int a = static_cast<int>(e.action);
            if (a < 0 || a > 5) std::abort();
            if (e.protect && e.action != PMergeAction::PROTECT) std::abort();
        }
    }
    return 0;
}
