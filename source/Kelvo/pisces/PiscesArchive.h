// Zipped PISCES files (".cpi"): a zip archive whose first entry holds the
// PISCES XML, possibly behind a password.
//
// Reading takes the first entry into memory (never into a file), up to
// kMaxEntryBytes. Entries protected with the traditional zip password
// (ZipCrypto) or with AES are read. Written archives hold one deflated entry,
// AES-256 encrypted when a password is given, and are saved through the safe
// save: a failure leaves any previous file as it was.

#ifndef KELVO_PISCES_PISCESARCHIVE_H
#define KELVO_PISCES_PISCESARCHIVE_H

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace pisces {

// The largest entry read, uncompressed (a PISCES file of a whole portfolio
// stays far below it).
constexpr qint64 kMaxEntryBytes = 256LL * 1024 * 1024;

// Asked for a password each time the current one (first the empty one) fails;
// gets the current one, returns the next to try or nothing to give up.
using PasswordPrompt = std::function<std::optional<QString>(const QString& current)>;

// The first entry's bytes, or nothing (with *reason set for the log) when
// the archive cannot be read, holds no entry, is too large, or no password
// opened it.
std::optional<QByteArray> ReadFirstEntry(const QString& archivePath, const PasswordPrompt& askPassword,
                                         QString* reason);

enum class ZipResult {
  kSaved,
  kNotCompressed,  // the archive could not be made in memory
  kNotSaved,       // the file could not be written; a previous file is unchanged
};

// Saves an archive holding `data` as the one entry `entryName`; encrypted
// with AES-256 when `password` is not empty.
ZipResult WriteSingleEntryArchive(const QString& archivePath, const QString& entryName, const QByteArray& data,
                                  const QString& password);

}  // namespace pisces

#endif  // KELVO_PISCES_PISCESARCHIVE_H
