// Fuzz target for the expression evaluator, which reads any text a caller
// hands to the exported zoning calculation: the text ends at the first NUL
// or at the end of the input, however deeply it nests, and the evaluator's
// library-wide state is left as it was found.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Evaluator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    double r = 40, erv = 1000, current = 800;
    int32_t years = 5;
    const PSymbol table[] = {{"r", &r, symDouble},
                             {"erv", &erv, symDouble},
                             {"current", &current, symDouble},
                             {"years", &years, symLong},
                             {nullptr, nullptr, symNone}};
    const PEvaluatorState before = EvaluatorStateForTest();
    double value = 0.0;
    EvaluateExpression(text.c_str(), &value, table);
    const PEvaluatorState& after = EvaluatorStateForTest();
    if (after.position != before.position || after.table != before.table || after.depth != before.depth) std::abort();
    return 0;
}
