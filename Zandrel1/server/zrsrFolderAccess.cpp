/*
 * Tests a folder by trying the operations the engine needs and turns the first obstacle into a
 * fault with a description and a remedy. zrCheckFolderAccess goes from the path itself to listing,
 * another program's hold, creating a file and finally the engine's files, each through
 * zrCheckFileAccess. A later step relies on the earlier ones having passed. Error numbers are
 * saved right after the failing call, because building the message makes further calls that may
 * overwrite errno.
 */
#include "zrsrFolderAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "zr1xJournal.h"
#include "zrsdErrors.h"
#include "zrsrTransactionCounter.h"

namespace {

constexpr const char* kAccessRemedy = "give that account read and write access to the folder and its files";

// Only these errors count as a lack of rights; a full disk or too many open files says nothing
// about the account.
bool IsWriteRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool AccessEndsWithNoCase(const std::string& name, const std::string& suffix) {
  // The name must be longer than the suffix, which keeps the start position in range and leaves
  // out a file called just ".zr1". For "a.ZR1" the comparison starts at position 1 and matches.
  return name.size() > suffix.size() &&
         strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

// The engine's own files: tables, journals, the counter file.
bool IsEngineFileName(const std::string& name) {
  // Extensions match in any case, but the counter file's name must match exactly.
  return AccessEndsWithNoCase(name, ".zr1") || AccessEndsWithNoCase(name, "." + GetJournalExtension()) ||
         name == kzrCounterFileName;
}

TzrFolderAccess AccessFault(TzrFolderFault fault, std::string what, std::string remedy) {
  return {fault, std::move(what), std::move(remedy)};
}

// "the folder P" or "the file P" cannot be <verb> by the account, with the
// system's words where the refusal is not one of rights.
std::string CannotText(const char* thing, const std::string& path, const char* verb, int error) {
  std::string text = std::string("the ") + thing + " " + path + " cannot be " + verb + " by the account " +
                     zrProcessAccountText();
  // The two plain rights errors are covered by the sentence itself; others, such as an I/O error,
  // add the system's text in brackets.
  if (error != EACCES && error != EPERM) text += std::string(" (") + std::strerror(error) + ")";
  return text;
}

TzrFolderAccess ReadOnlyMountFault(const std::string& path) {
  return AccessFault(TzrFolderFault::ReadOnlyMount, "the folder " + path + " is on a file system mounted read-only",
               "mount it read-write, or move the database to a folder that can be written");
}

struct AccessDirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::string zrProcessAccountText() {
  const uid_t uid = geteuid();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry also returns 0 but leaves found null, so both are tested. A failed lookup, for
  // instance with a buffer too small, falls back to the bare number.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

bool zrFolderRefusesWrites(const std::string& path, int* error) {
  if (error) *error = 0;
  // A nameless file, never linked into the folder: nothing to remove, and
  // the folder's time stamp stays.
  int fd = open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // errno means something only after a failure, so success is recorded as 0, which is not a
  // refusal.
  int err = fd < 0 ? errno : 0;
  // EISDIR comes from kernels that do not know O_TMPFILE and see a plain attempt to open a
  // directory for writing; EOPNOTSUPP comes from the file system. A refusal of rights does not
  // enter this branch, so its error is kept.
  if (fd < 0 && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL)) {
    // A file system without nameless files: a named one, removed at once.
    std::string name = path + "/.zrprobe-XXXXXX";
    // mkostemp replaces the X characters inside name, so the unlink below removes the file really
    // made.
    fd = mkostemp(name.data(), O_CLOEXEC);
    err = fd < 0 ? errno : 0;
    if (fd >= 0) (void)unlink(name.c_str());
  }
  if (fd >= 0) close(fd);
  if (!IsWriteRefusal(err)) return false;
  if (error) *error = err;
  return true;
}

TzrFolderAccess zrCheckFolderAccess(const std::string& path, bool askHeldElsewhere) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // ENOTDIR means that a part of the path before the last is a file.
    if (err == ENOENT || err == ENOTDIR)
      return AccessFault(TzrFolderFault::Missing, "the folder " + path + " does not exist",
                   "make it, or correct the alias's path in server.ini");
    if (err == EACCES)
      return AccessFault(TzrFolderFault::Unreachable,
                   "the folder " + path + " cannot be reached by the account " + zrProcessAccountText() +
                       ": a folder above it cannot be searched",
                   "give that account search (execute) access to each folder above it");
    return AccessFault(TzrFolderFault::Unreachable, CannotText("folder", path, "reached", err),
                 "correct the alias's path in server.ini");
  }
  if (!S_ISDIR(st.st_mode))
    return AccessFault(TzrFolderFault::NotAFolder, path + " is not a folder", "correct the alias's path in server.ini");
  // The same handle proves that the folder can be listed and later supplies the names, so it stays
  // open until the listing is done.
  std::unique_ptr<DIR, AccessDirCloser> dir(opendir(path.c_str()));
  if (!dir) return AccessFault(TzrFolderFault::CannotRead, CannotText("folder", path, "read", errno), kAccessRemedy);
  // Listing needs read access; reaching the files in it, search access.
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0)
    return AccessFault(TzrFolderFault::CannotRead, CannotText("folder", path, "read", EACCES), kAccessRemedy);
  // Another program's hold comes first: the folder's files are then that
  // program's, whoever may write them.
  if (askHeldElsewhere && TzrTransactionCounter::IsHeldOpen(path)) return zrFolderHeldElsewhere(path);
  // The error decides between two remedies: a read-only mount needs remounting, which no change of
  // rights can replace.
  if (int err = 0; zrFolderRefusesWrites(path, &err))
    return err == EROFS ? ReadOnlyMountFault(path)
                        : AccessFault(TzrFolderFault::CannotWrite, CannotText("folder", path, "written", err), kAccessRemedy);
  std::vector<std::string> files;
  while (dirent* entry = readdir(dir.get())) {
    // Copied because the next readdir may overwrite the entry.
    const std::string name = entry->d_name;
    if (IsEngineFileName(name)) files.push_back(path + "/" + name);
  }
  dir.reset();
  // A file that cannot be read comes before one that cannot be written.
  TzrFolderAccess unwritable;
  for (const std::string& file : files) {
    const TzrFolderAccess access = zrCheckFileAccess(file);
    if (access.fault == TzrFolderFault::FileCannotBeRead) return access;
    // Holds the first file that cannot be written while the search for an unreadable one goes on.
    // With a.zr1 unwritable and b.zr1 unreadable, the fault reported is b.zr1's.
    if (unwritable.ok()) unwritable = access;
  }
  return unwritable;
}

TzrFolderAccess zrCheckFileAccess(const std::string& file) {
  struct stat st {};
  // Files may vanish between the listing and this check while other programs work in the folder;
  // that is no fault, here or at the ENOENT tests below.
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};  // gone meanwhile, or no file
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return {};
    return AccessFault(TzrFolderFault::FileCannotBeRead, CannotText("file", file, "read", err), kAccessRemedy);
  }
  close(fd);
  // Opened without O_CREAT or O_TRUNC, so the test neither makes nor empties a file.
  fd = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    close(fd);
    return {};
  }
  const int err = errno;
  if (err == ENOENT) return {};
  // The mount concerns the folder, so the file name is cut off: "/srv/x/a.zr1" becomes "/srv/x".
  if (err == EROFS) return ReadOnlyMountFault(file.substr(0, file.rfind('/')));
  return AccessFault(TzrFolderFault::FileCannotBeWritten, CannotText("file", file, "written", err), kAccessRemedy);
}

TzrFolderAccess zrFolderHeldElsewhere(const std::string& path) {
  return AccessFault(TzrFolderFault::HeldElsewhere,
               "the folder " + path +
                   " is open for writing in another program (another database server, or a program working on "
                   "the database on its own)",
               "stop that program, or give each database server a folder of its own");
}

std::string zrAliasFolderProblem(const std::string& alias, const std::string& path, bool askHeldElsewhere) {
  const TzrFolderAccess access = zrCheckFolderAccess(path, askHeldElsewhere);
  if (access.ok()) return std::string();
  return "alias " + alias + ": " + access.what + ": " + access.remedy;
}
