/*
 * Makes, opens and closes single table files, and carries out a folder's build, delete, empty,
 * rename and lookup on them. A table is assembled in a fixed order, file first, then streams, then
 * the engines that work on both, and torn down in reverse. The folder operations begin by
 * resolving a name to a place, either a memory store with a key or a disk path, and branch on
 * whether the store is null. Before a disk file is replaced, removed or renamed, the object kept
 * open for cursors has to be let go, which fails while it is in use.
 */
#include "zrsrServerTable.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "zrsrTableNames.h"

namespace {

// Runs work, turning an engine exception into its status.
template <class Work>
TzrStatus Caught(Work work) {
  try {
    work();
  } catch (const EzrBaseException& e) {
    // Only engine exceptions become a status; exceptions of other types pass through to the
    // caller.
    return e.ToStatus();
  }
  return TzrStatus::Ok();
}

TzrStatus DurableCommit(TzrBaseTransaction& tx) {
  TzrFlushList list;
  TzrStatus s = tx.CommitCurrentLevel(&list);
  // The flush runs even after a failed commit, but the commit's error is the one reported; a flush
  // error shows only when the commit succeeded.
  TzrStatus f = list.Flush(true);
  return s.ok() ? f : s;
}

// A file name beside path that no other build uses.
std::string BuildingName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  // The process id separates processes and the atomic counter separates builds within one. The
  // first build of /data/orders.zr1 by process 4711 gives /data/orders.zr1.4711.1.building.
  // Staying in the same directory keeps the later rename within one file system.
  return path + "." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".building";
}

}  // namespace

// --- TzrServerTable --------------------------------------------------------------------------

TzrServerTable::~TzrServerTable() { (void)Close(); }

bool TzrServerTable::IsUnused() {
  {
    std::lock_guard<std::mutex> guard(m_cursorLock);
    if (!m_cursors.empty()) return false;
  }
  // A table without links counts as unused once it has no cursors. With links, a waiting request
  // or pending conversion keeps it in use even when nothing is granted.
  return !m_links || (m_links->GrantedCount() == 0 && m_links->WaitingCount() == 0 &&
                      !m_links->HasPendingConversion());
}

// Safe to repeat: the first call clears m_file, and later calls, including the destructor's,
// return at once. The definition survives, but the engine and file accessors must not be used
// afterwards.
TzrStatus TzrServerTable::Close() {
  if (!m_file) return TzrStatus::Ok();
  // The engines go before the file they were created on, and the indices before the record engine
  // whose raw pointer they were given.
  m_indices.reset();
  m_autoInc.reset();
  m_records.reset();
  m_blobs.reset();
  m_streams.reset();
  TzrStatus s = m_file->IsOpen() ? m_file->Close() : TzrStatus::Ok();
  // The buffer manager drops this file's blocks while the file object still exists, whether or not
  // closing succeeded.
  m_file->m_bufferManager->ReleaseFileBlocks(m_file.get());
  m_file.reset();
  return s;
}

namespace {
// The table file grows as its definition's first file descriptor says:
// to its initial size at the first commit, then in steps of its grow size
// (sizes below one block count as one).
void ApplyFileSizes(TzrBaseFile& file, const TzrDataDictionary& dict) {
  const TzrFileDescriptor* d = dict.File(0);
  // The clamp is done on signed values before the cast: 0 and -1 both give 1, whereas casting -1
  // directly would give 4294967295. A size of 16 stays 16.
  file.m_initialSize = uint32_t(std::max<int32_t>(1, d->initialSize));
  file.m_growSize = uint32_t(std::max<int32_t>(1, d->growSize));
}
}  // namespace

// Shared by Create, which passes its transaction, and Open, which passes null. The record engine
// must exist before the last step, because the indices take a pointer to it.
TzrStatus TzrServerTable::AttachEngines(TzrBaseTransaction* tx) {
  ZR_RETURN_IF_ERROR(
      TzrBaseBlobEngine::CreateForDictionary(*m_dict, m_file.get(), m_file.get(), tx, m_blobs));
  ZR_RETURN_IF_ERROR(
      TzrBaseRecordEngine::CreateForDictionary(*m_dict, m_file.get(), tx, m_records));
  ZR_RETURN_IF_ERROR(
      TzrBaseAutoIncEngine::CreateForDictionary(*m_dict, m_file.get(), tx, m_autoInc));
  return Tzr1xIndicesEngine::Create(*m_dict, {m_file.get()}, tx, m_records.get(), m_indices);
}

TzrStatus TzrServerTable::Create(TzrBaseTransactionMgr& mgr, const std::string& path, bool memory,
                                 const TzrDataDictionary& definition,
                                 std::unique_ptr<TzrServerTable>& out) {
  out.reset();
  auto copy = std::make_unique<TzrServerDataDict>();
  ZR_RETURN_IF_ERROR(Caught([&] { copy->Assign(definition); }));
  return Create(mgr, path, memory, std::move(copy), out);
}

TzrStatus TzrServerTable::Create(TzrBaseTransactionMgr& mgr, const std::string& path, bool memory,
                                 std::unique_ptr<TzrServerDataDict> definition,
                                 std::unique_ptr<TzrServerTable>& out, bool deferDictionary) {
  out.reset();
  std::unique_ptr<TzrServerTable> t(new TzrServerTable);
  t->m_dict = std::move(definition);
  // A bad definition is rejected before any file object is made, so it leaves nothing on disk.
  ZR_RETURN_IF_ERROR(Caught([&] { t->m_dict->CheckValid(); }));
  t->m_file = TzrBaseFile::CreateFileObject(true, path, mgr.m_bufferManager);
  TzrBaseFile& file = *t->m_file;
  file.m_blockSizeIndex = t->m_dict->File(0)->blockSizeIndex;
  file.m_encryptionName = t->m_dict->encryptionEngine;
  file.m_streamEngineName = t->m_dict->streamEngine;
  ApplyFileSizes(file, *t->m_dict);
  if (memory) file.m_flags |= zrFileMemoryOnly;
  ZR_RETURN_IF_ERROR(file.Open(zrAccessReadWrite, zrShareExclusive, true, false));
  // Declared after t, so on every return the transaction is destroyed before the table and its
  // file.
  TzrBaseTransaction tx(&mgr, false, false);
  TzrStatus s = file.CreateHeader(&tx, t->m_dict->signature);
  if (s.ok()) s = TzrBaseStreamEngine::CreateForFile(&file, &tx, t->m_streams);
  if (s.ok()) s = t->AttachEngines(&tx);
  if (s.ok() && deferDictionary) {
    // Checked above; the upgrade SaveToTable makes happens now, so the
    // definition callers see is the same either way.
    s = Caught([&] { t->m_dict->UpgradeToVersion2(); });
    t->m_dictDeferred = true;
  } else if (s.ok()) {
    s = Caught([&] { t->m_dict->SaveToTable(*t->m_streams, &tx); });
  }
  // A failure in any step above skips the remaining ones and ends here. After the rollback, t is
  // destroyed on return, which closes the file, and out stays null.
  if (!s.ok()) {
    tx.RollbackCurrentLevel();
    return s;
  }
  ZR_RETURN_IF_ERROR(DurableCommit(tx));
  out = std::move(t);
  return TzrStatus::Ok();
}

// The flag alone is not enough, since the stream may have been written since; a "DICT" entry in
// names means nothing is pending.
bool TzrServerTable::DictionaryPending(const std::vector<std::string>& names) const {
  if (!m_dictDeferred) return false;
  for (const std::string& n : names)
    if (zrIsDictStream(n)) return false;
  return true;
}

TzrStatus TzrServerTable::GetStreamNames(TzrBaseTransaction* tx, std::vector<std::string>& names) {
  ZR_RETURN_IF_ERROR(m_streams->GetStreamNames(tx, names));
  if (DictionaryPending(names)) names.push_back("DICT");  // where the file lists it
  return TzrStatus::Ok();
}

TzrStatus TzrServerTable::ReadStream(TzrBaseTransaction* tx, const std::string& name,
                                     TzrMemoryStream& stream) {
  TzrStatus s = m_streams->ReadStream(tx, name, stream);
  // The stored stream takes precedence. Only a "not found" for the dictionary stream of a deferred
  // table falls through to the definition in memory; other errors are returned unchanged.
  if (s.Code() != zrecObjectNotFound || !m_dictDeferred || !zrIsDictStream(name))
    return s;
  return Caught([&] { m_dict->SaveToMemory(stream); });
}

TzrStatus TzrServerTable::WritePendingDictionary(TzrBaseTransaction* tx) {
  if (!m_dictDeferred) return TzrStatus::Ok();
  std::vector<std::string> names;
  ZR_RETURN_IF_ERROR(m_streams->GetStreamNames(tx, names));
  // The flag is not cleared after writing. A later call stops here instead, because it finds the
  // stream among the names.
  if (!DictionaryPending(names)) return TzrStatus::Ok();
  return Caught([&] { m_dict->SaveToTable(*m_streams, tx); });
}

TzrStatus TzrServerTable::Open(TzrBufferManager& bm, const std::string& path, bool readOnly,
                               std::unique_ptr<TzrServerTable>& out) {
  out.reset();
  std::unique_ptr<TzrServerTable> t(new TzrServerTable);
  t->m_file = TzrBaseFile::CreateFileObject(true, path, &bm);
  ZR_RETURN_IF_ERROR(t->m_file->Open(readOnly ? zrAccessRead : zrAccessReadWrite,
                                     readOnly ? zrShareRead : zrShareExclusive, false, false));
  TzrBlockRef header;
  ZR_RETURN_IF_ERROR(bm.GetHeaderBlock(t->m_file.get(), nullptr, header, false));
  ZR_RETURN_IF_ERROR(TzrBaseStreamEngine::CreateForFile(t->m_file.get(), nullptr, t->m_streams));
  t->m_dict = std::make_unique<TzrServerDataDict>();
  // The definition is itself stored in a stream, so the stream engine has to come first; the file
  // sizes and the other engines then depend on the loaded definition.
  ZR_RETURN_IF_ERROR(Caught([&] { t->m_dict->LoadFromTable(*t->m_streams, nullptr); }));
  ApplyFileSizes(*t->m_file, *t->m_dict);
  ZR_RETURN_IF_ERROR(t->AttachEngines(nullptr));
  out = std::move(t);
  return TzrStatus::Ok();
}

bool TzrMemoryTables::Less::operator()(const std::string& a, const std::string& b) const {
  // Makes "Orders" and "ORDERS" the same key, so a lookup with either spelling finds the same
  // table.
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// --- TzrFolderTables -------------------------------------------------------------------------

TzrStatus TzrFolderTables::Locate(const std::string& name, Place& place) {
  // Resets place, then fills it in one of three ways. A temporary name keeps its full spelling as
  // key and skips the file name check; other names are checked and stripped of their extension. A
  // null store afterwards tells callers that the table is a disk file.
  place = Place{};
  if (zrIsTemporaryTableName(name)) {
    place.store = &m_temporary;
    place.key = name;
  } else {
    ZR_RETURN_IF_ERROR(zrCheckTableFileName(name));
    place.key = zrStripTableExtension(name);
    if (m_memory) {
      place.store = m_memory;
    } else {
      return zrFindTableFile(m_path, place.key, kzrTableExtension, place.path, place.exists);
    }
  }
  place.exists = place.store->tables.count(place.key) != 0;
  return TzrStatus::Ok();
}

TzrStatus TzrFolderTables::LetGo(const Place& place) {
  if (place.store || !m_open) return TzrStatus::Ok();
  auto it = m_open->tables.find(place.key);
  if (it == m_open->tables.end()) return TzrStatus::Ok();
  if (!it->second->IsUnused()) return TzrStatus::Error(zrecTableIsOpen);
  // Erasing the entry destroys the table object, whose destructor closes the file.
  m_open->tables.erase(it);
  return TzrStatus::Ok();
}

void TzrFolderTables::RemoveUnfinishedBuilds(const std::string& folderPath) {
  DIR* dir = opendir(folderPath.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const size_t table = name.find(".zr1.");  // the engine names its table files in lower case
    // A name such as orders.zr1.4711.1.building matches, while orders.zr1 does not. The 9 is the
    // length of ".building", and the size test keeps the subtraction from wrapping on shorter
    // names.
    if (table == std::string::npos || name.size() < 9 || name.compare(name.size() - 9, 9, ".building") != 0) continue;
    (void)unlink((folderPath + "/" + name).c_str());
  }
  closedir(dir);
}

TzrStatus TzrFolderTables::BuildOnDisk(const Place& place, const TzrDataDictionary& definition) {
  const std::string building = BuildingName(place.path);
  std::unique_ptr<TzrServerTable> table;
  TzrStatus s = TzrServerTable::Create(m_mgr, building, false, definition, table);
  if (table) {
    // The new file is closed before it is renamed into place, and a close error counts as a failed
    // build. The old table is replaced only by the rename; any failure removes the building file
    // instead.
    TzrStatus c = table->Close();
    if (s.ok()) s = c;
  }
  if (s.ok() && std::rename(building.c_str(), place.path.c_str()) != 0)
    s = TzrStatus::Error(zrecFileRenameFailed);
  if (!s.ok()) (void)unlink(building.c_str());
  return s;
}

TzrStatus TzrFolderTables::Build(const std::string& name, const TzrDataDictionary& definition,
                                 bool overwrite) {
  Place place;
  ZR_RETURN_IF_ERROR(Locate(name, place));
  // Tested before LetGo, so a refused build leaves the table kept open for cursors untouched.
  if (place.exists && !overwrite) return TzrStatus::Error(zrecTableAlreadyExists);
  ZR_RETURN_IF_ERROR(LetGo(place));
  if (!place.store) return BuildOnDisk(place, definition);
  std::unique_ptr<TzrServerTable> table;
  // The new table is complete before the old entry is erased, so a failed creation leaves the old
  // one in the store.
  ZR_RETURN_IF_ERROR(TzrServerTable::Create(m_mgr, place.key, true, definition, table));
  place.store->tables.erase(place.key);  // the key keeps the spelling of its first build
  place.store->tables.emplace(place.key, std::move(table));
  return TzrStatus::Ok();
}

TzrStatus TzrFolderTables::Delete(const std::string& name) {
  Place place;
  ZR_RETURN_IF_ERROR(Locate(name, place));
  if (!place.exists) return TzrStatus::Error(zrecTableDoesNotExist);
  if (place.store) {
    place.store->tables.erase(place.key);
    return TzrStatus::Ok();
  }
  ZR_RETURN_IF_ERROR(LetGo(place));
  if (unlink(place.path.c_str()) != 0) return TzrStatus::Error(zrecFileDeleteFailed);
  return TzrStatus::Ok();
}

TzrStatus TzrFolderTables::Empty(const std::string& name) {
  TzrServerDataDict definition;
  // The definition is copied out first because Build destroys the table it came from. A missing
  // table is reported here, before anything is built.
  ZR_RETURN_IF_ERROR(ReadDictionary(name, definition));
  return Build(name, definition, true);
}

TzrStatus TzrFolderTables::Rename(const std::string& oldName, const std::string& newName) {
  Place from, to;
  ZR_RETURN_IF_ERROR(Locate(oldName, from));
  ZR_RETURN_IF_ERROR(Locate(newName, to));
  if (from.store != to.store)
    return TzrStatus::Error(zrecInvalidTableName);  // temporary <-> stored
  if (!from.exists) return TzrStatus::Error(zrecTableDoesNotExist);
  const bool sameTable = zrSameTableName(from.key, to.key);  // a change of case only
  // With a change of case only, such as "Orders" to "ORDERS", the new name finds the table itself,
  // so existing is no conflict.
  if (to.exists && !sameTable) return TzrStatus::Error(zrecNameNotUnique);
  ZR_RETURN_IF_ERROR(LetGo(from));
  ZR_RETURN_IF_ERROR(LetGo(to));
  if (from.store) {
    // Extracting the node allows its key to change without moving or reopening the table;
    // reinserting it puts it at the place its new key sorts to.
    auto node = from.store->tables.extract(from.key);
    node.key() = to.key;
    from.store->tables.insert(std::move(node));
    return TzrStatus::Ok();
  }
  std::string target = to.path;
  // The lookup of the new name matched the old file, so the target is built from the new key to
  // get the requested spelling.
  if (sameTable) target = m_path + "/" + to.key + "." + std::string(kzrTableExtension);
  if (std::rename(from.path.c_str(), target.c_str()) != 0)
    return TzrStatus::Error(zrecFileRenameFailed);
  return TzrStatus::Ok();
}

TzrStatus TzrFolderTables::Exists(const std::string& name, bool& exists) {
  Place place;
  // Set before the lookup, so the caller gets false even when the name is refused.
  exists = false;
  ZR_RETURN_IF_ERROR(Locate(name, place));
  exists = place.exists;
  return TzrStatus::Ok();
}

TzrStatus TzrFolderTables::ReadDictionary(const std::string& name, TzrDataDictionary& definition,
                                          TzrStatus* refusal) {
  Place place;
  ZR_RETURN_IF_ERROR(Locate(name, place));
  if (!place.exists) return TzrStatus::Error(zrecTableDoesNotExist);
  if (place.store)
    return Caught([&] { definition.Assign(place.store->tables.at(place.key)->Dictionary()); });
  // A table already held open supplies its definition from memory, without a second open of its
  // file.
  if (m_open)
    if (auto it = m_open->tables.find(place.key); it != m_open->tables.end())
      return Caught([&] { definition.Assign(it->second->Dictionary()); });
  std::unique_ptr<TzrServerTable> table;
  const TzrStatus s = TzrServerTable::Open(*m_mgr.m_bufferManager, place.path, true, table);
  // The status is returned in any case; refusal is written only for failures other than
  // zrecCannotAccessFile and otherwise keeps its value.
  if (!s.ok() && refusal && s.Code() != zrecCannotAccessFile) *refusal = s;
  ZR_RETURN_IF_ERROR(s);
  return Caught([&] { definition.Assign(table->Dictionary()); });
}

TzrStatus TzrFolderTables::List(std::vector<std::string>& names) {
  names.clear();
  if (!m_memory) return zrListTableFiles(m_path, names);
  // Memory tables come out in the map's case-insensitive order.
  for (const auto& [key, table] : m_memory->tables) names.push_back(key);
  return TzrStatus::Ok();
}

// With "Copy" and "Copy1" taken, tries "Copy", "Copy1" and then returns "Copy2". The name is not
// reserved, and a lookup error ends the search with the last candidate left in name.
TzrStatus TzrFolderTables::UniqueName(const std::string& base, std::string& name) {
  name = base;
  for (uint32_t n = 1;; ++n) {
    bool exists = false;
    ZR_RETURN_IF_ERROR(Exists(name, exists));
    if (!exists) return TzrStatus::Ok();
    name = base + std::to_string(n);
  }
}
