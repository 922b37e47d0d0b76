// Chart definition files (".cht"): an XML document, written and read with
// the XML library, naming per series its type, its marks and the data set
// and fields that feed it:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <!--Kelvo Tessivar Chart-->
//       <Chart
//       Title="Rent by Cap Type">
//           <Series
//           Type="Pie"            Pie, Line or Bar (any other value reads as Bar)
//           MarksStyle="0"        0 to 8 (kchart::MarksStyle)
//           MarksVisible="True"
//           DataSource="CapTypes" the data set; empty when the series has none
//           XLabelsSource="Name"
//           YValuesSource="Current"/>   also the series' name and title
//       </Chart>
//
// A file is read in the encoding its byte-order mark or, without one, its
// declaration names: UTF-8, UTF-16, UTF-32 or Windows-1252 (also for
// ISO-8859-1 and ASCII, which it holds); another is refused. A file with
// neither is read as UTF-8 when it is valid UTF-8, else as Windows-1252, as
// the program wrote its files before. Files are written in UTF-8, with a
// declaration that says so.

#ifndef KELVO_ANALYSIS_CHARTXML_H
#define KELVO_ANALYSIS_CHARTXML_H

#include <QString>

#include "Chart.h"

class IChartData;

// Reads the definition in `path` into `chart`: false when the file cannot be
// opened, decoded (above) or parsed (the chart is then unchanged), with the
// reason, naming the line of a fault in the file, in `error` when given. A
// file without a "Chart" element loads (true) and leaves the chart as it
// was. A series with a marks
// style outside 0 to 8, or (with `data`) naming a data set or field that
// `data` does not hold, or values from a text field, refuses the file the
// same way, naming the line. Otherwise the chart's series and title are
// replaced; a series without a data set (or with no `data`) has no source
// and no points; the others are filled from `data`.
bool LoadChartFile(const QString& path, kchart::TChart& chart, const IChartData* data,
                   QString* error = nullptr);

// Writes `chart` as a definition through the XML library's safe save; false
// when it could not be written (the old file is then unchanged).
bool SaveChartFile(const QString& path, const kchart::TChart& chart);

// The type names of the files.
QString SeriesTypeName(kchart::SeriesKind kind);

#endif  // KELVO_ANALYSIS_CHARTXML_H
