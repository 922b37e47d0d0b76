// A sensitivity table as the report sources "sens.frf" reads: "HeaderSource"
// over the table "Header" (XVal1..XVal5, the ERV changes in percent, one
// row) and "DataSource" over "Data" (YVal, the yield shift in points, and
// Val1..Val5, the net values; one row per shift). A cell that could not be
// valued stays null and prints empty.

#ifndef KELVO_REPORT_SENSSOURCE_H
#define KELVO_REPORT_SENSSOURCE_H

#include "MemTable.h"
#include "ReportSources.h"

struct TSensTable;

class TSensSources final {
 public:
  explicit TSensSources(const TSensTable& table);
  TSensSources(const TSensSources&) = delete;
  TSensSources& operator=(const TSensSources&) = delete;

  const TReportSources& Sources() const { return m_sources; }

 private:
  TMemTable m_header, m_data;
  TReportSources m_sources;
};

#endif  // KELVO_REPORT_SENSSOURCE_H
