// zrllRoomLimitIO: a file layer standing for a small volume, so that tests
// (and the server program under its test setting) meet a full disk without
// a file system of their own.
//
// The files of one folder (not of its sub-folders, unless asked: then the
// files written through the layer in them count too) may take at most
// `limit` bytes together, counted in 4096-byte pages. A write or an allocation that
// would take pages past the limit fails with ENOSPC and writes nothing, as a
// full volume refuses it; extending a file's size without writing takes no
// room (a sparse file), as on the usual Linux file systems. Room is given
// back when a file is cut shorter or removed.
//
// The pages a file takes are followed from the writes made through this
// layer; a file first seen (every file of the folder counts, opened or not:
// made by an earlier process, say) counts the pages its data lies in
// (SEEK_DATA and SEEK_HOLE), so the limit holds for a server stopped and
// started again over the same folder. A file replaced behind the layer's
// back (renamed over) is counted afresh.
//
// Thread-safe: one lock serialises the checked operations.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "zrllBlockFile.h"

class TzrRoomLimitIO final : public TzrFileIO {
 public:
  TzrRoomLimitIO(std::string folder, uint64_t limit, bool subFolders = false);
  // The room the folder's files may take, in bytes.
  void SetLimit(uint64_t limit);
  // What they take now, in bytes.
  uint64_t Used();

  int Open(const char* path, int flags, mode_t mode) override;
  int Close(int fd) override;
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position) override;
  ssize_t PWriteV(int fd, const struct iovec* pieces, int count, off_t position) override;
  int Allocate(int fd, off_t position, off_t count) override;
  int Truncate(int fd, off_t size) override;
  int Unlink(const char* path) override;

  static constexpr uint64_t kPage = 4096;

 private:
  struct Taken {
    ino_t inode = 0;
    std::set<uint64_t> pages;  // page numbers holding data or allocated
  };
  bool Mine(const std::string& path) const;
  // The entry of an open handle of the folder (null for any other handle),
  // counted afresh when its file was replaced. REQUIRES: m_lock.
  Taken* EntryOf(int fd);
  // Reads which pages of the file at path hold data. REQUIRES: m_lock.
  void Count(const std::string& path, Taken& taken);
  uint64_t UsedLocked();  // REQUIRES: m_lock
  // Whether pages [first, last] fit; sets ENOSPC when not. REQUIRES: m_lock.
  bool Fits(const Taken& taken, uint64_t first, uint64_t last);

  const std::string m_folder;
  const bool m_subFolders;  // files below the folder's sub-folders count too
  std::mutex m_lock;
  uint64_t m_limit;                          // GUARDED_BY(m_lock)
  std::map<int, std::string> m_handles;      // GUARDED_BY(m_lock); the folder's open handles
  std::map<std::string, Taken> m_files;      // GUARDED_BY(m_lock); by path
};

// The server program's test setting: with ZANDREL_TEST_ROOM_BYTES and
// ZANDREL_TEST_ROOM_FOLDER in its environment, its files in that folder
// take at most that many bytes (with ZANDREL_TEST_ROOM_SUBFOLDERS=1, its
// files in the folder's sub-folders as well: a backup's work folders). Answers the layer set (null when the
// setting is absent), to be kept until the block layer is done.
std::unique_ptr<TzrRoomLimitIO> zrRoomLimitFromEnvironment();
