// Zipped PISCES files (".cpi"): a zip archive whose first entry holds the
// PISCES XML, possibly behind a password.
//
// Reading takes the archive's bytes (the caller reads the file) and unpacks
// the first entry into memory (never into a file), up to kMaxFileBytes.
// Entries protected with the traditional zip password (ZipCrypto) or with
// AES are read. Written archives hold one deflated entry,
// AES-256 encrypted when a password is given, and are saved through the safe
// save: a failure leaves any previous file as it was.

#ifndef KELVO_PISCES_PISCESARCHIVE_H
#define KELVO_PISCES_PISCESARCHIVE_H

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace pisces {

// The largest PISCES file read, plain or zipped, and the largest entry
// unpacked from an archive (a PISCES file of a whole portfolio stays far
// below it).
constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

// Asked for a password each time the current one (first the empty one) fails;
// gets the current one, returns the next to try or nothing to give up.
using PasswordPrompt = std::function<std::optional<QString>(const QString& current)>;

// The first entry's bytes of the archive `archive`, or nothing (with *reason
// set to a sentence for the user) when it is no readable zip archive, holds
// no entry, its entry is too large, or no password opened it. Any bytes are
// safe to pass.
std::optional<QByteArray> ReadFirstEntry(const QByteArray& archive, const PasswordPrompt& askPassword,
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
