// zrsrAliasHandler: the engine's map from alias names to database folders.
//
// Alias names compare without regard to case and stay sorted; paths are kept
// as given. The session reaches a handler only through the six slots of
// TzrBaseAliasHandler (clear, add, delete, modify, get list, get path).
//
// Settings stream (after the component's own data), tagged values:
//   Int 1 (version; another value: 15498 "Incompatible stream")
//   List of (Str alias, Str path) pairs, written from the last alias in
//   sorted order to the first; reading clears the handler first and skips a
//   pair whose alias is already present.
//
// Thread safety: every slot takes the list lock, shared for reading and
// exclusive for changing.
#pragma once

#include <map>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "zrsdDictStream.h"
#include "zrsdServerEngine.h"
#include "zrsdStateComponent.h"

class TzrBaseAliasHandler : public TzrStateComponent {
 public:
  // Slots, in order. Codes: 10009 alias exists, 10014 alias unknown.
  virtual int32_t Clear() = 0;
  virtual int32_t Add(const std::string& alias, const std::string& path) = 0;
  virtual int32_t Delete(const std::string& alias) = 0;
  // newPath empty: keep the alias's path. newAlias empty or equal (exactly)
  // to alias: only the path changes.
  virtual int32_t Modify(const std::string& alias, const std::string& newAlias,
                         const std::string& newPath) = 0;
  // Appends one descriptor per alias in sorted order; list is not cleared.
  virtual int32_t GetList(std::vector<TzrAliasDescriptor>& list) = 0;
  // path is emptied first.
  virtual int32_t GetPath(const std::string& alias, std::string& path) = 0;

  virtual void WriteSettings(TzrFilerWriter& writer) const = 0;
  virtual TzrStatus ReadSettings(TzrFilerReader& reader) = 0;
};

class TzrSimpleAliasHandler final : public TzrBaseAliasHandler {
 public:
  const char* ClassName() const override { return "TzrSimpleAliasHandler"; }

  int32_t Clear() override;
  int32_t Add(const std::string& alias, const std::string& path) override;
  int32_t Delete(const std::string& alias) override;
  int32_t Modify(const std::string& alias, const std::string& newAlias,
                 const std::string& newPath) override;
  int32_t GetList(std::vector<TzrAliasDescriptor>& list) override;
  int32_t GetPath(const std::string& alias, std::string& path) override;

  void WriteSettings(TzrFilerWriter& writer) const override;
  TzrStatus ReadSettings(TzrFilerReader& reader) override;

 private:
  struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  mutable std::shared_mutex m_lock;                        // guards m_aliases
  std::map<std::string, std::string, NameLess> m_aliases;  // alias -> path
};
