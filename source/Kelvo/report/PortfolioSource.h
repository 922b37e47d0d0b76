// The portfolio rows of a consolidation as the in-memory table "Portfolio"
// that "consport.frf" and "consgroup.frf" read through "PortfolioSource".

#ifndef KELVO_REPORT_PORTFOLIOSOURCE_H
#define KELVO_REPORT_PORTFOLIOSOURCE_H

#include <memory>

#include "MemTable.h"

class TConsData;

// A new table with the fields and rows of `data`.
std::unique_ptr<TMemTable> MakePortfolioTable(const TConsData& data);

#endif  // KELVO_REPORT_PORTFOLIOSOURCE_H
