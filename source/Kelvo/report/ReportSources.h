// TReportSources: the named data sources a report template binds to. Each
// source names one in-memory table; a template reaches the table by the
// source name ("TenantsSource") for its bands and by the table name
// ("Tenants") in field expressions. The tables are not owned.

#ifndef KELVO_REPORT_REPORTSOURCES_H
#define KELVO_REPORT_REPORTSOURCES_H

#include <QString>
#include <utility>
#include <vector>

#include "MemTable.h"

class TReportSources final {
 public:
  void Add(const QString& sourceName, TMemTable* table) {
    m_sources.emplace_back(sourceName, table);
  }
  // Adds every source of `other`.
  void Add(const TReportSources& other) {
    m_sources.insert(m_sources.end(), other.m_sources.begin(), other.m_sources.end());
  }
  // By source name (case-insensitive); null when unknown.
  TMemTable* Source(const QString& name) const {
    for (const auto& [n, t] : m_sources)
      if (n.compare(name, Qt::CaseInsensitive) == 0) return t;
    return nullptr;
  }
  // By table name (case-insensitive); null when unknown.
  TMemTable* Table(const QString& name) const {
    for (const auto& [n, t] : m_sources)
      if (t->Name().compare(name, Qt::CaseInsensitive) == 0) return t;
    return nullptr;
  }
  const std::vector<std::pair<QString, TMemTable*>>& All() const { return m_sources; }

 private:
  std::vector<std::pair<QString, TMemTable*>> m_sources;
};

#endif  // KELVO_REPORT_REPORTSOURCES_H
