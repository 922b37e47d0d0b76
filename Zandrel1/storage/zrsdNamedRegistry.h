// zrsdNamedRegistry: the engine's registries of pluggable classes (key
// engines, key field engines, filter engines), each looked up by class name.
//
// Names are compared without regard to case; the entries stay sorted by name
// and a second entry with a name already present is refused with
// zrecNameNotUnique ("Duplicate name: <name>").
//
// Thread safety: every operation takes the registry's own lock.
#pragma once

#include <strings.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zrsdErrors.h"

template <typename Class>
class TzrNamedRegistry {
 public:
  void Add(const Class& cls, const std::string& name) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), name, [](const Entry& e, const std::string& n) {
      return strcasecmp(e.name.c_str(), n.c_str()) < 0;
    });
    if (it != m_entries.end() && SameName(it->name, name))
      throw EzrBaseException(zrecNameNotUnique, zrFormat("Duplicate name: %s", name.c_str()));
    m_entries.insert(it, Entry{name, &cls});
  }

  // Removes every entry whose class satisfies pred.
  template <typename Pred>
  void RemoveIf(Pred pred) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return pred(*e.cls); }),
                    m_entries.end());
  }

  // The class registered under the name; null when there is none.
  const Class* Find(std::string_view name) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Entry& e : m_entries)
      if (SameName(e.name, name)) return e.cls;
    return nullptr;
  }

 private:
  struct Entry {
    std::string name;
    const Class* cls;
  };

  static bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
  }

  mutable std::mutex m_lock;
  std::vector<Entry> m_entries;  // sorted by name
};
