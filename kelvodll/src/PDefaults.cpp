// The one process-wide options object.
#include "PDefaults.h"

namespace {
// Constant-initialised, so it exists before any start-up code of the library
// runs and before any engine object is made.
constinit PDefaults g_defaults;
}  // namespace

PDefaults* TheDefaults() { return &g_defaults; }
