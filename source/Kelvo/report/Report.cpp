/*
 * Ties template loading, name checking and layout together, and leaves either a complete result or
 * an empty one when a step fails. The logo helpers change the loaded template, so they have to run
 * before Prepare to show in its pages.
 */
#include "Report.h"

#include <QFileInfo>

#include "FileUtil.h"

void TReport::Clear() {
  m_template = TReportTemplate();
  m_fileName.clear();
}

bool TReport::LoadFromFile(const QString& path, QString* error) {
  Clear();
  if (!QFileInfo(path).isFile()) {
    if (error) error->clear();
    return false;
  }
  QString why;
  if (!LoadReportTemplate(path, &m_template, &why)) {
    Clear();
    if (error) *error = why;
    return false;
  }
  m_fileName = path;
  return true;
}

bool TReport::Prepare(const TReportSources& sources, QString* error) {
  QString why;
  // Names are checked before layout, which skips unknown tables silently. Both failure paths
  // replace the earlier pages with an empty report.
  if (!CheckReportNames(m_template, sources, &why)) {
    m_prepared = TPreparedReport();
  } else {
    m_prepared = LayoutReport(m_template, sources, &why);
    if (why.isEmpty()) return true;
  }
  if (error) *error = m_fileName.isEmpty() ? why : m_fileName + QStringLiteral(", ") + why;
  return false;
}

void SetReportLogo(TReport& report, const QString& fileName) {
  const QString name = fileName.trimmed();
  if (name.isEmpty() || !QFileInfo(name).isFile()) return;
  QByteArray bytes;
  // Read before any object is touched, so a failed read leaves the template's logo as it was.
  if (!kelvo::ReadWholeFile(name, &bytes)) return;
  for (TReportObject* o : report.Template().FindObjects(QStringLiteral("Logo"))) {
    o->picture = bytes;
    o->visible = true;
  }
}

void HideReportLogo(TReport& report) {
  for (TReportObject* o : report.Template().FindObjects(QStringLiteral("Logo"))) o->visible = false;
}
