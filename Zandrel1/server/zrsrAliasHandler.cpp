/*
 * Keeps alias names and folder paths in one sorted map and answers in engine codes, 0 meaning
 * success. Each operation holds the map's lock from its lookup to its last change, so no other
 * thread can step in between a check and the change that depends on it. Saving walks the map under
 * the shared lock; loading builds a separate list first and takes the exclusive lock only to swap
 * the contents.
 */
#include "zrsrAliasHandler.h"

#include <strings.h>

#include <mutex>

namespace {
constexpr int32_t kSettingsVersion = 1;
}

// The map treats two names as the same key when neither sorts before the other, so "Sales" and
// "SALES" are one alias.
bool TzrSimpleAliasHandler::NameLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

int32_t TzrSimpleAliasHandler::Clear() {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  m_aliases.clear();
  return 0;
}

int32_t TzrSimpleAliasHandler::Add(const std::string& alias, const std::string& path) {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  // When the name is taken, emplace leaves the stored path as it was.
  return m_aliases.emplace(alias, path).second ? 0 : zrecNameNotUnique;
}

int32_t TzrSimpleAliasHandler::Delete(const std::string& alias) {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  return m_aliases.erase(alias) != 0 ? 0 : zrecUnknownDatabase;
}

int32_t TzrSimpleAliasHandler::Modify(const std::string& alias, const std::string& newAlias,
                                      const std::string& newPath) {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  auto it = m_aliases.find(alias);
  if (it == m_aliases.end()) return zrecUnknownDatabase;
  // This must be a copy: erasing the entry below destroys the string it came from.
  std::string path = newPath.empty() ? it->second : newPath;
  if (!newAlias.empty() && newAlias != alias) {
    // A rename onto another existing alias is refused before anything
    // changes, so the old alias is kept.
    auto clash = m_aliases.find(newAlias);
    // A change of case only, "data" to "DATA", finds the alias's own entry, which is no clash.
    if (clash != m_aliases.end() && clash != it) return zrecNameNotUnique;
    // Map keys cannot be edited in place, so a rename is an erase and an insert. The erase comes
    // first because, on a change of case only, the old entry would block the new one.
    m_aliases.erase(it);
    m_aliases.emplace(newAlias, std::move(path));
    return 0;
  }
  it->second = std::move(path);
  return 0;
}

int32_t TzrSimpleAliasHandler::GetList(std::vector<TzrAliasDescriptor>& list) {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  for (const auto& [name, path] : m_aliases) list.push_back(TzrAliasDescriptor{name, path});
  return 0;
}

int32_t TzrSimpleAliasHandler::GetPath(const std::string& alias, std::string& path) {
  path.clear();
  std::shared_lock<std::shared_mutex> guard(m_lock);
  auto it = m_aliases.find(alias);
  if (it == m_aliases.end()) return zrecUnknownDatabase;
  path = it->second;
  return 0;
}

void TzrSimpleAliasHandler::WriteSettings(TzrFilerWriter& writer) const {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  writer.WriteInteger(kSettingsVersion);
  writer.WriteListBegin();
  for (auto it = m_aliases.rbegin(); it != m_aliases.rend(); ++it) {
    writer.WriteString(it->first);
    writer.WriteString(it->second);
  }
  writer.WriteListEnd();
}

TzrStatus TzrSimpleAliasHandler::ReadSettings(TzrFilerReader& reader) {
  int32_t version = 0;
  ZR_RETURN_IF_ERROR(reader.ReadInteger(version));
  if (version != kSettingsVersion) return TzrStatus::Error(zrecIncompatibleStream);
  // Read everything first: a damaged stream leaves the aliases as they were.
  std::vector<std::pair<std::string, std::string>> pairs;
  ZR_RETURN_IF_ERROR(reader.ReadListBegin());
  for (;;) {
    bool atEnd = false;
    ZR_RETURN_IF_ERROR(reader.EndOfList(atEnd));
    if (atEnd) break;
    std::string alias, path;
    ZR_RETURN_IF_ERROR(reader.ReadString(alias));
    ZR_RETURN_IF_ERROR(reader.ReadString(path));
    pairs.emplace_back(std::move(alias), std::move(path));
  }
  // Locking only now keeps other threads from waiting while the stream is read.
  std::unique_lock<std::shared_mutex> guard(m_lock);
  m_aliases.clear();
  for (auto& [alias, path] : pairs)
    m_aliases.emplace(std::move(alias), std::move(path));  // duplicates skipped
  return TzrStatus::Ok();
}
