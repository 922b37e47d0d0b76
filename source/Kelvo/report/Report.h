// TReport: the program's report: the template loaded last (with its file
// name) and the pages prepared from it last. The preview, the designer and
// the exports all work on one TReport.

#ifndef KELVO_REPORT_REPORT_H
#define KELVO_REPORT_REPORT_H

#include <QString>

#include "ReportLayout.h"
#include "ReportTemplate.h"

class TReport final {
 public:
  // An empty template without a file; the prepared pages stay.
  void Clear();
  // Loads a template; on failure the report is left empty and `error` (when
  // given) says why. A missing file is a failure with an empty reason.
  bool LoadFromFile(const QString& path, QString* error = nullptr);
  const QString& FileName() const { return m_fileName; }
  void SetFileName(const QString& name) { m_fileName = name; }
  TReportTemplate& Template() { return m_template; }

  // Runs the template over the sources into prepared pages. False when the
  // template names a source, table or field the sources do not have
  // (CheckReportNames) or the run stopped at a bound of ReportLayout.h: no
  // pages are kept (nothing half made can be shown or exported) and `error`
  // names the file and the line ("<file>, line 9: the report runs past
  // 500,000 bands: ...").
  bool Prepare(const TReportSources& sources, QString* error = nullptr);
  const TPreparedReport& Prepared() const { return m_prepared; }

 private:
  TReportTemplate m_template;
  QString m_fileName;
  TPreparedReport m_prepared;
};

// The report's "Logo" picture from a file (when the trimmed name is not
// empty and the file exists), or hidden. Templates without a "Logo" object
// are left as they are.
void SetReportLogo(TReport& report, const QString& fileName);
void HideReportLogo(TReport& report);

#endif  // KELVO_REPORT_REPORT_H
