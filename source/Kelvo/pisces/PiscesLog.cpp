/*
 * Tallies elements by name and logs an error where a declared tally disagrees.
 */
#include "PiscesLog.h"

namespace pisces {

void PiscesMap::Add(const QString& name, int times) {
  const QString key = name.toCaseFolded();
  const auto it = m_index.constFind(key);
  if (it != m_index.constEnd()) {
    m_entries[static_cast<size_t>(*it)].count += times;
    return;
  }
  // The size before the push is the new entry's position: 0 for the first name.
  m_index.insert(key, static_cast<int>(m_entries.size()));
  m_entries.push_back({name, times});
}

int PiscesMap::CountOf(const QString& name) const {
  const auto it = m_index.constFind(name.toCaseFolded());
  return it == m_index.constEnd() ? 0 : m_entries[static_cast<size_t>(*it)].count;
}

bool PiscesLog::CheckCount(const QString& name, int declared) {
  // Declaring 0 for a name never added passes.
  if (declared == m_map.CountOf(name)) return true;
  AddError(name + " checksum failed");
  return false;
}

}  // namespace pisces
