/*
 * Maps table names to file names and looks those files up on disk. The name functions work on text
 * alone, while the folder functions read the file system afresh on each call and keep nothing in
 * between. Failures come back as a status and results through reference parameters.
 */
#include "zrsrTableNames.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "zrllBlockFile.h"

namespace {

bool EndsWithExtension(std::string_view name) {
  constexpr std::string_view kSuffix = ".zr1";
  // The length test comes first because the subtraction would wrap around for a name shorter than
  // the suffix.
  return name.size() >= kSuffix.size() && strncasecmp(name.data() + name.size() - kSuffix.size(),
                                                      kSuffix.data(), kSuffix.size()) == 0;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool zrIsTemporaryTableName(std::string_view name) {
  return name.size() > 2 && name.front() == '<' && name.back() == '>';
}

std::string zrStripTableExtension(std::string_view name) {
  // Drops one suffix only: "a.zr1.zr1" becomes "a.zr1", which zrCheckTableFileName then refuses
  // for its dot.
  if (EndsWithExtension(name)) name.remove_suffix(4);
  return std::string(name);
}

TzrStatus zrCheckTableFileName(std::string_view name) {
  std::string bare = zrStripTableExtension(name);
  // A name of just ".zr1" is refused here, since nothing is left after stripping.
  if (bare.empty() || bare.size() > kzrMaxTableNameLength) return TzrStatus::Error(zrecInvalidTableName);
  for (char c : bare) {
    switch (c) {
      case '\0':
      case '"':
      case '*':
      case '.':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        return TzrStatus::Error(zrecInvalidTableName);
      default:
        break;
    }
  }
  return TzrStatus::Ok();
}

bool zrSameTableName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

TzrStatus zrFindTableFile(const std::string& folder, std::string_view table,
                          std::string_view extension, std::string& path, bool& exists) {
  std::string wanted = std::string(table) + "." + std::string(extension);
  path = JoinPath(folder, wanted);
  exists = false;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return TzrStatus::Ok();  // no directory: no file
  std::string found;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name(entry->d_name);
    if (!zrSameTableName(name, wanted)) continue;
    // A second match is an error, so the loop reads the directory to its end instead of stopping
    // at the first hit.
    if (exists)
      return TzrStatus::Error(zrecNameNotUnique, zrFormat("Two files differ only in case: %s, %s",
                                                          found.c_str(), entry->d_name));
    exists = true;
    found = entry->d_name;
  }
  if (exists) path = JoinPath(folder, found);
  return TzrStatus::Ok();
}

TzrStatus zrListTableFiles(const std::string& folder, std::vector<std::string>& names) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return TzrStatus::Error(zrecAliasDirectoryMissing);
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name(entry->d_name);
    // The length test skips a file called just ".zr1", whose table name would be empty. Names are
    // appended to whatever the vector already holds.
    if (name.size() > 4 && EndsWithExtension(name)) names.push_back(zrStripTableExtension(name));
  }
  return TzrStatus::Ok();
}

TzrStatus zrCanonicalFolderPath(const std::string& path, std::string& canonical) {
  canonical.clear();
  char buffer[PATH_MAX];
  struct stat st {};
  // realpath also succeeds for a plain file, hence the directory test on the resolved path. On
  // failure canonical stays empty.
  if (path.empty() || !realpath(path.c_str(), buffer) || stat(buffer, &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return TzrStatus::Error(zrecAliasDirectoryMissing);
  canonical = buffer;
  return TzrStatus::Ok();
}
