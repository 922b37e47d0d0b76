// zrsrEngineSettings: the in-process engine's options and settings stream,
// how it sizes the block cache and the temporary storage when it starts,
// which database openings conflict on one folder, and how a database request
// names its folder.
//
// Settings stream (after the component's own data), tagged values:
//   Int 1 (version; another value: 15498 "Incompatible stream")
//   Str ServerName; Int MaxRAM; Int TempStoreSize; Str TempStorePath;
//   Str journal class name;
//   List of Ident option names ("seoReadOnly" ... "seoIsSecure"), in
//   enumeration order, only the options set. Reading clears the options
//   first and ignores names it does not know.
//
// Thread safety: free functions and a plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zrsdDictStream.h"
#include "zrsdErrors.h"

class TzrBaseAliasHandler;

enum TzrServerEngineOption : uint8_t {
  seoReadOnly = 0,
  seoForceFailSafe = 1,
  seoCloseInactiveFolders = 2,
  seoCloseInactiveTables = 3,
  seoInMemOnly = 4,
  seoIsSecure = 5,
};
inline constexpr int kzrServerEngineOptionCount = 6;

// A set of options, one bit per option.
struct TzrServerEngineOptions {
  uint8_t bits = 0;
  bool Has(TzrServerEngineOption o) const { return (bits >> o) & 1u; }
  void Set(TzrServerEngineOption o, bool on = true) {
    bits = on ? static_cast<uint8_t>(bits | (1u << o)) : static_cast<uint8_t>(bits & ~(1u << o));
  }
  bool operator==(const TzrServerEngineOptions&) const = default;
};

const char* zrServerEngineOptionName(TzrServerEngineOption option);

struct TzrServerEngineSettings {
  std::string serverName;
  int32_t maxRAM = -1;           // in MB; 0 or less: half the physical memory
  int32_t tempStoreSize = -1;    // in MB; below 0: computed at activation
  std::string tempStorePath;     // empty: the system's temporary folder
  std::string journalClassName;  // as read; the engine installs it only when registered
  TzrServerEngineOptions options;
  bool operator==(const TzrServerEngineSettings&) const = default;
};

void zrWriteEngineSettings(const TzrServerEngineSettings& settings, TzrFilerWriter& writer);
// On failure settings are unchanged.
TzrStatus zrReadEngineSettings(TzrFilerReader& reader, TzrServerEngineSettings& settings);

// --- Activation sizing ------------------------------------------------------------

// The block cache limit in MB: maxRAM when above 0, else half the physical
// memory (physical bytes >> 21).
int64_t zrCacheSizeMB(int32_t maxRAM, uint64_t physicalBytes);

// What the volume of the temporary path can hold, when it can be read.
struct TzrVolumeSpace {
  uint64_t freeBytes;
  uint64_t largestFileBytes;
};

// The temporary storage size in MB: tempStoreSize when 0 or above; else the
// smallest of cache x 10, free bytes / 3 MB and the largest file / 3 MB; 0
// when the volume cannot be read.
int64_t zrTempStoreSizeMB(int32_t tempStoreSize, int64_t cacheMB,
                          const std::optional<TzrVolumeSpace>& volume);

// TempStorePath without surrounding blanks, or the system's temporary folder.
std::string zrTemporaryPath(const std::string& tempStorePath);
uint64_t zrPhysicalMemoryBytes();
std::optional<TzrVolumeSpace> zrVolumeSpace(const std::string& path);
// Free space on the volume of path, in kilobytes; 11047 when it cannot be read.
TzrStatus zrFreeSpaceKB(const std::string& path, int64_t& kilobytes);

// --- Opening databases ----------------------------------------------------------------

inline constexpr int32_t kzrShareExclusiveMode = 0;

struct TzrOpenDatabaseModes {
  int32_t openMode;   // 0 read-only, 2 read-write
  int32_t shareMode;  // 0 exclusive, 1 shared, 2 the third mode
};

// 1 is taken as 2; a read-only folder forces 0.
int32_t zrEffectiveOpenMode(int32_t openMode, bool readOnlyFolder);

// True when a request conflicts with the databases open on the folder
// (first = the oldest): 10253.
bool zrDatabaseOpenConflicts(std::span<const TzrOpenDatabaseModes> open,
                             TzrOpenDatabaseModes request);

// The folder a request names. kind "Name" (any case): the handler's path of
// the alias (no handler 12289, unknown 10014), aliasName = the alias; kind
// "Path": the text itself, aliasName empty; any other kind 12289. A path that
// is empty or begins with "#" names an in-memory folder and stays as it is;
// any other path must be an existing directory (10018) and becomes canonical.
TzrStatus zrResolveDatabaseFolder(const std::string& kind, const std::string& aliasOrPath,
                                  TzrBaseAliasHandler* handler, std::string& path,
                                  std::string& aliasName, bool& inMemory);
