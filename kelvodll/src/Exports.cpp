// Exported functions of the calculation engine library: the only symbols the
// shared library makes visible (see KelvoDLL.map).

#include "KelvoDLL.h"
#include "Evaluator.h"
#include "Kelvo.h"
#include "PDefaults.h"

namespace {

double g_zoneARate = 0.0;

}  // namespace

extern "C" {

void SetZoneARate(double rate) { g_zoneARate = rate; }

double CalcZoneExpression(const char* text) {
    // The zoning symbol table: the one variable r bound to the zone-A rate.
    PSymbol table[] = {{"r", &g_zoneARate, symDouble}, {nullptr, nullptr, symNone}};
    double value = 0.0;
    EvaluateExpression(text, &value, table);  // null or empty text leaves 0
    return value;
}

PKelvoTessivarInterface* NewKelvo() { return new PKelvoTessivar(Defaults()); }

PDefaultsInterface* Defaults() { return TheDefaults(); }

}
