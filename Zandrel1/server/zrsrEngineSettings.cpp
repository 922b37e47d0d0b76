/*
 * Saves and loads the engine's settings, works out its memory and disk limits, and decides how a
 * database folder is named and shared. The sizing functions are plain arithmetic on values passed
 * in, while separate functions ask the system for memory and volume figures. The cache size in MB
 * is itself an input to the temporary storage size. Opening rules work on effective open modes, so
 * zrEffectiveOpenMode belongs before zrDatabaseOpenConflicts.
 */
#include "zrsrEngineSettings.h"

#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "zrsrAliasHandler.h"
#include "zrsrTableNames.h"

namespace {

constexpr int32_t kEngineSettingsVersion = 1;
constexpr uint64_t kThreeMB = 3145728;

// Indexed by the option's enumeration value, so both must keep the same order. The names are also
// what the settings stream stores: after a rename, options saved under the old name are ignored on
// reading.
const char* const kOptionNames[kzrServerEngineOptionCount] = {
    "seoReadOnly",  "seoForceFailSafe", "seoCloseInactiveFolders", "seoCloseInactiveTables",
    "seoInMemOnly", "seoIsSecure"};

}  // namespace

const char* zrServerEngineOptionName(TzrServerEngineOption option) {
  return option < kzrServerEngineOptionCount ? kOptionNames[option] : "";
}

// The order of the fields is the format; zrReadEngineSettings must read them in the same sequence.
void zrWriteEngineSettings(const TzrServerEngineSettings& s, TzrFilerWriter& writer) {
  writer.WriteInteger(kEngineSettingsVersion);
  writer.WriteString(s.serverName);
  writer.WriteInteger(s.maxRAM);
  writer.WriteInteger(s.tempStoreSize);
  writer.WriteString(s.tempStorePath);
  writer.WriteString(s.journalClassName);
  writer.WriteListBegin();
  for (int i = 0; i < kzrServerEngineOptionCount; ++i)
    if (s.options.Has(static_cast<TzrServerEngineOption>(i))) writer.WriteIdent(kOptionNames[i]);
  writer.WriteListEnd();
}

TzrStatus zrReadEngineSettings(TzrFilerReader& reader, TzrServerEngineSettings& settings) {
  // Filled on the side and moved to the caller's settings only after the whole list has been read,
  // so an early return changes nothing there.
  TzrServerEngineSettings s;
  int32_t version = 0;
  ZR_RETURN_IF_ERROR(reader.ReadInteger(version));
  if (version != kEngineSettingsVersion) return TzrStatus::Error(zrecIncompatibleStream);
  ZR_RETURN_IF_ERROR(reader.ReadString(s.serverName));
  ZR_RETURN_IF_ERROR(reader.ReadInteger(s.maxRAM));
  ZR_RETURN_IF_ERROR(reader.ReadInteger(s.tempStoreSize));
  ZR_RETURN_IF_ERROR(reader.ReadString(s.tempStorePath));
  ZR_RETURN_IF_ERROR(reader.ReadString(s.journalClassName));
  ZR_RETURN_IF_ERROR(reader.ReadListBegin());
  for (;;) {
    bool atEnd = false;
    ZR_RETURN_IF_ERROR(reader.EndOfList(atEnd));
    if (atEnd) break;
    std::string ident;
    ZR_RETURN_IF_ERROR(reader.ReadIdent(ident));
    for (int i = 0; i < kzrServerEngineOptionCount; ++i)
      if (ident == kOptionNames[i]) s.options.Set(static_cast<TzrServerEngineOption>(i));
  }
  settings = std::move(s);
  return TzrStatus::Ok();
}

int64_t zrCacheSizeMB(int32_t maxRAM, uint64_t physicalBytes) {
  // Shifting by 21 divides by 2 MB, which is half the memory in MB: 8 GB (8589934592 bytes) gives
  // 4096. When the memory size is unknown and passed as 0, the result is 0.
  return maxRAM > 0 ? maxRAM : static_cast<int64_t>(physicalBytes >> 21);
}

int64_t zrTempStoreSizeMB(int32_t tempStoreSize, int64_t cacheMB,
                          const std::optional<TzrVolumeSpace>& volume) {
  if (tempStoreSize >= 0) return tempStoreSize;
  if (!volume) return 0;
  // A cache of 4096 MB allows 40960; 6 GB free (6442450944 bytes) allows 2048, so the result is
  // 2048 unless the largest file is smaller still. A negative cache is raised to 0 first, as the
  // unsigned conversion would turn it into a huge number.
  uint64_t size = std::min<uint64_t>(
      static_cast<uint64_t>(std::max<int64_t>(cacheMB, 0)) * 10,
      std::min(volume->freeBytes / kThreeMB, volume->largestFileBytes / kThreeMB));
  return static_cast<int64_t>(size);
}

std::string zrTemporaryPath(const std::string& tempStorePath) {
  const char* blanks = " \t\r\n";
  size_t first = tempStorePath.find_first_not_of(blanks);
  // A path of blanks only counts as empty and falls through to the system's folder.
  if (first != std::string::npos) {
    size_t last = tempStorePath.find_last_not_of(blanks);
    return tempStorePath.substr(first, last - first + 1);
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

uint64_t zrPhysicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for a value it cannot tell; the test keeps that from becoming a huge unsigned
  // product, and 0 stands for unknown.
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

std::optional<TzrVolumeSpace> zrVolumeSpace(const std::string& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return std::nullopt;
  TzrVolumeSpace v;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize.
  v.freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  long bits = pathconf(path.c_str(), _PC_FILESIZEBITS);
  // The bit count includes the sign: 32 bits give 2147483647 bytes. No answer, or 64 bits and
  // more, is taken as no limit, which also keeps the shift within range.
  v.largestFileBytes = bits <= 0 || bits >= 64 ? UINT64_MAX : (uint64_t{1} << (bits - 1)) - 1;
  return v;
}

TzrStatus zrFreeSpaceKB(const std::string& path, int64_t& kilobytes) {
  auto v = zrVolumeSpace(path);
  if (!v) return TzrStatus::Error(zrecUnknownOSError);
  kilobytes = static_cast<int64_t>(v->freeBytes / 1024);
  return TzrStatus::Ok();
}

int32_t zrEffectiveOpenMode(int32_t openMode, bool readOnlyFolder) {
  if (readOnlyFolder) return 0;
  return openMode == 1 ? 2 : openMode;
}

bool zrDatabaseOpenConflicts(std::span<const TzrOpenDatabaseModes> open,
                             TzrOpenDatabaseModes request) {
  if (open.empty()) return false;
  // Looking at the front is enough for exclusive use: an exclusive opening conflicts with every
  // later request, so it has no successors while all openings pass this check.
  if (open.front().shareMode == 0 || request.shareMode == 0) return true;
  for (const TzrOpenDatabaseModes& db : open) {
    // Only 2 is recognised as read-write here, so a raw open mode of 1 would slip past this test.
    if (request.shareMode == 1 && request.openMode == 2 && db.shareMode == 2) return true;
    if (request.shareMode == 2 &&
        ((db.shareMode == 2 && request.openMode == 2) || db.openMode == 0))
      return true;
  }
  return false;
}

TzrStatus zrResolveDatabaseFolder(const std::string& kind, const std::string& aliasOrPath,
                                  TzrBaseAliasHandler* handler, std::string& path,
                                  std::string& aliasName, bool& inMemory) {
  path.clear();
  aliasName.clear();
  if (strcasecmp(kind.c_str(), "Name") == 0) {
    if (!handler) return TzrStatus::Error(zrecCapabilityNotSupported);
    std::string aliasPath;
    int32_t code = handler->GetPath(aliasOrPath, aliasPath);
    if (code != 0) return TzrStatus::Error(code);
    path = aliasPath;
    aliasName = aliasOrPath;
  } else if (strcasecmp(kind.c_str(), "Path") == 0) {
    path = aliasOrPath;
  } else {
    return TzrStatus::Error(zrecCapabilityNotSupported);
  }
  // Applies to alias paths as well as to direct ones. On the earlier error returns inMemory keeps
  // the caller's value.
  inMemory = path.empty() || path[0] == '#';
  if (inMemory) return TzrStatus::Ok();
  std::string canonical;
  TzrStatus s = zrCanonicalFolderPath(path, canonical);
  if (!s.ok()) {
    // The outputs were already filled, so they are emptied again to leave no half-resolved folder
    // behind.
    path.clear();
    aliasName.clear();
    return s;
  }
  path = canonical;
  return TzrStatus::Ok();
}
