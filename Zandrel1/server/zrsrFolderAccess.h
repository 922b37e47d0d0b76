// zrsrFolderAccess: whether this process can serve a folder as a database
// it reads and writes, and what stands in the way.
//
// Found as the process's account actually can, never from mode bits alone:
// the folder is opened and listed, a nameless file is made in it (and
// dropped at once), and each of the engine's files in it (its tables
// "*.zr1", journals and the counter file "zrTrans.cfg") is opened for
// reading and for writing. So access lists, a file system mounted read-only
// and the account's capabilities count as the engine will meet them, and a
// root account is not told of a fault it does not have. Nothing in the
// folder changes: no file stays, none is written, no time stamp moves, and
// the locks of the engines that have it open are not touched (they are
// locks of their own open files, which other opens and closes leave alone).
//
// Thread safety: free functions without shared state.
#pragma once

#include <string>

enum class TzrFolderFault {
  None,
  Missing,           // no such folder
  NotAFolder,        // something else stands at the path
  Unreachable,       // a folder above it cannot be searched by the account
  CannotRead,        // the folder cannot be listed or its files reached
  HeldElsewhere,     // another program has it open for writing
  CannotWrite,       // no file can be made in it
  ReadOnlyMount,     // it is on a file system mounted read-only
  FileCannotBeRead,  // one of the engine's files in it
  FileCannotBeWritten,
};

struct TzrFolderAccess {
  TzrFolderFault fault = TzrFolderFault::None;
  // What is wrong, e.g. "the folder /srv/x cannot be written by the account
  // zandrel (uid 998)"; empty when nothing is.
  std::string what;
  // What the administrator does about it, e.g. "give that account read and
  // write access to the folder and its files".
  std::string remedy;
  bool ok() const { return fault == TzrFolderFault::None; }
};

// The first fault the folder at `path` has for this process, in the order
// of the enumeration (the folder itself before its files). With
// `askHeldElsewhere` a folder whose counter file carries the open-folder
// mark of an engine (TzrTransactionCounter::IsHeldOpen) is said to be held
// elsewhere: the mark of an engine of this very process counts too, so a
// caller that may have the folder open itself passes false.
TzrFolderAccess zrCheckFolderAccess(const std::string& path, bool askHeldElsewhere);

// The fault of one of the engine's files, `file`, for this process: None,
// FileCannotBeRead, FileCannotBeWritten or ReadOnlyMount (of its folder).
TzrFolderAccess zrCheckFileAccess(const std::string& file);

// The HeldElsewhere fault of the folder `path`, for a caller that knows it
// (its engine was refused the folder's counter file).
TzrFolderAccess zrFolderHeldElsewhere(const std::string& path);

// A line for the server's log on the alias `alias` of the folder `path`:
// "alias <alias>: <what>: <remedy>"; empty when the folder is fine. What a
// server says of each alias as it starts (and of an alias it takes while
// it runs, then with askHeldElsewhere false for a folder it has open).
std::string zrAliasFolderProblem(const std::string& alias, const std::string& path,
                                 bool askHeldElsewhere = true);

// Whether the system refuses to make a file in the existing folder `path`
// for want of rights or as read-only (EACCES, EPERM, EROFS; *error gets
// it). Any other failure (a full disk, say) is not a refusal of writing.
bool zrFolderRefusesWrites(const std::string& path, int* error = nullptr);

// The account this process runs as (its effective user): "zandrel (uid
// 998)", or "uid 998" when it has no name.
std::string zrProcessAccountText();
