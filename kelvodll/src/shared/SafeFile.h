// Safe saving, shared by the calculation engine, the XML library and the
// program: standard library and POSIX only.
//
// A save never writes into its target. The bytes go to a new temporary file
// in the target's folder (so the last step stays within one file system):
//
//   step  what                                   on failure
//   1     create ".<name>.<pid>.<n>.tmp" beside   false, nothing made
//         the target, with the target's mode
//         (a new file: 0666 less the umask);
//         an existing target its user may not
//         write is refused (errno EACCES), as a
//         direct write would be
//   2     write every byte, flush, check errors   false, temporary removed
//   3     fsync the temporary file                false, temporary removed
//   4     close it                                false, temporary removed
//   5     rename it over the target               false, temporary removed
//         (or, for WriteNewFile, link it to a
//         name that must not exist yet)
//   6     open and fsync the folder               the save still succeeds
//                                                 (the new file is in place,
//                                                 written and synced), but
//                                                 its new name may not be on
//                                                 disk yet: the caller is
//                                                 given the error to tell
//
// So a failed save reports false, leaves the old file as it was and leaves no
// temporary file behind; a successful one leaves the complete new file.
//
// Memory: every text a save needs is made before the temporary file exists;
// from then on nothing allocates through operator new, so a std::bad_alloc
// (from the caller's writer too) cannot leave the temporary file behind.
//
// Thread safety: saves to different targets may run at the same time. The
// process umask is never changed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

namespace SafeFile {

// The steps of a save, as numbered above.
enum Step : int { kNoStep = 0, kCreate = 1, kWrite = 2, kSync = 3, kClose = 4, kRename = 5, kSyncFolder = 6 };

// Test hook: makes every following save fail at `step` (kNoStep: none) until
// it is reset with kNoStep; a failure at kSyncFolder gives EIO. Each library
// and the program hold their own copy.
void TEST_FailAt(int step);

// What a save does with a target that is a symbolic link.
enum class Links {
  kFollow,   // saves into the file the link points to; the link stays
  kReplace,  // replaces the link itself with the new file; what it pointed
             // to is never opened, written or renamed over
};

// A temporary file written beside its target. The destructor removes a
// temporary file that was not moved into place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Discard(); }

  // Step 1. False when the file cannot be made (an empty target, a missing
  // folder) or the target exists and its user may not write it (read-only to
  // that user; for the superuser, by the mode bits of its class). A target
  // that is a symbolic link is, with Links::kFollow, resolved first, so the
  // save replaces the file the link points to and the link stays; with
  // Links::kReplace the temporary file is made beside the link and takes
  // the link's place (no mode is copied from a link). May throw
  // std::bad_alloc, but only before the file exists.
  bool Create(const std::string& target, Links links = Links::kFollow);

  // The open stream (binary, buffered) between Create and Finish.
  std::FILE* stream() const { return m_stream; }
  // The temporary file's path while it exists.
  const std::string& path() const { return m_path; }

  // Steps 2 to 4: flushes, checks that no write failed, syncs and closes.
  // False (temporary removed) on any failure.
  bool Finish() noexcept;

  // Step 5 after Finish: renames the temporary file over the target, which
  // keeps nothing of the old file but its mode.
  bool Replace() noexcept;

  // Step 5 after Finish, for a target that must not exist: links the
  // temporary file to the target's name, which fails when a file of that
  // name exists (even one made a moment ago). The temporary name is removed
  // either way.
  bool LinkNew() noexcept;

  // Closes and removes the temporary file, if any.
  void Discard() noexcept;

  // After a Replace or LinkNew that answered true: 0 when the folder was
  // synced (step 6), else the system's error number of opening or syncing
  // it: the new file is complete and synced, but its name may not be on disk
  // yet. 0 before either.
  int FolderSyncError() const { return m_folderSyncError; }

 private:
  bool Fail() noexcept;  // Discard, then false
  int SyncFolder() const noexcept;  // 0, or the error number

  std::FILE* m_stream = nullptr;  // null before Create and after Finish
  std::string m_path;             // empty when no temporary file exists
  std::string m_target;
  std::string m_folder;  // the target's folder, synced after the rename
  int m_folderSyncError = 0;  // see FolderSyncError
};

// Whether the caller wants the temporary file read back and compared with the
// bytes before it replaces the target.
enum class ReadBack { kNo, kYes };

// Saves `bytes` as `path` through steps 1 to 6 (with kYes, the file's content
// is read back and compared between steps 4 and 5). False on any failure:
// `path` is then unchanged and no temporary file is left. When given,
// `folderSyncError` receives TempFile::FolderSyncError of a save that
// answered true (0 otherwise).
bool WriteFile(const std::string& path, std::span<const unsigned char> bytes,
               ReadBack check = ReadBack::kNo, int* folderSyncError = nullptr);

// Saves `bytes` as `path` only when no file of that name exists; never
// overwrites one, not even one made while this runs. True when it was saved.
bool WriteNewFile(const std::string& path, std::span<const unsigned char> bytes);

// Saves `path` through steps 1 to 6, the content written by
// `write(std::FILE*)`, which returns false to abandon the save. An exception
// from `write` removes the temporary file and passes on.
template <class Write>
bool ReplaceFile(const std::string& path, Write&& write) {
  TempFile temp;
  if (!temp.Create(path)) return false;
  if (!write(temp.stream())) return false;
  return temp.Finish() && temp.Replace();
}

}  // namespace SafeFile
