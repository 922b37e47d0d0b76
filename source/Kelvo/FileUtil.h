// Small file-system helpers shared by the program's settings and start-up.
//
// Every file the program writes goes through WriteFileAtomically, a Qt edge on
// SafeFile (kelvodll/src/shared/SafeFile.h): the bytes go to a temporary file in the
// target's folder, are flushed to disk and renamed over the target, so a
// failed write leaves the old file as it was.

#ifndef KELVO_FILEUTIL_H
#define KELVO_FILEUTIL_H

#include <QByteArray>
#include <QString>

namespace kelvo {

// Adds a trailing '/' unless the path is empty or already ends with one.
QString IncludeTrailingDelimiter(const QString& path);

// Writes `bytes` to `path` through a temporary file in the same folder,
// fsync, a read-back check and rename; a replaced file keeps its mode. False
// (old file intact, temporary removed) on any failure.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes);

// Creates the folder and all missing parents. True when it exists afterwards.
bool ForceDirectories(const QString& folder);

// Copies `source` to `target` only when the source exists and the target does
// not; an existing target is never overwritten, not even by a race. True when
// the copy was made.
bool CopyFileIfMissing(const QString& source, const QString& target);

// Reads a whole regular file; false when it cannot be opened or read, is not
// a regular file (a named pipe or a device is never opened for reading, so it
// cannot hold the program up), or holds more than `maxBytes` bytes (no limit
// when negative). On failure *reason, when given, says why in a sentence and
// *bytes is unchanged.
bool ReadWholeFile(const QString& path, QByteArray* bytes, qint64 maxBytes = -1, QString* reason = nullptr);
// Why `path` cannot be opened for reading as a regular file, in a sentence
// as ReadWholeFile gives it ("No such file or directory.", "It is not a
// regular file."); empty when it can.
QString FileOpenRefusal(const QString& path);

// True when nothing exists at `path` (not even a link or a special file),
// also when a folder on the way is missing or is no folder.
bool PathMissing(const QString& path);

}  // namespace kelvo

#endif  // KELVO_FILEUTIL_H
