/*
 * Unpacks the first entry of a zip archive held in memory, and builds a one-entry archive in
 * memory before a single write puts it on disk. Reading opens the archive over the caller's bytes,
 * checks the entry's size, encryption and packing method, then tries passwords until ReadAll
 * returns the announced number of bytes. Writing lets libzip fill a memory buffer, copies that
 * buffer out and hands it to SafeFile, so a libzip failure never touches the target file. Much of
 * the care goes to ownership: libzip takes over a source only when the call that receives it
 * succeeds.
 */
#include "PiscesArchive.h"

#include <zip.h>

#include <QFile>
#include <algorithm>
#include <memory>

#include "Kelvo.h"
#include "NumberFormat.h"
#include "SafeFile.h"

namespace pisces {

namespace {

// Closes with zip_discard, which drops the archive without writing; it is opened read-only here,
// so there is nothing to save.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads the whole entry, announced as `size` bytes; false on a read or
// checksum error (a wrong ZipCrypto password often passes the open and fails
// here) or when it holds more or fewer bytes. The buffer grows as bytes
// arrive, so a forged size costs no memory.
bool ReadAll(zip_file_t* file, qint64 size, QByteArray* out) {
  out->clear();
  // Reserves at most 1 MiB up front, whatever size the archive announces.
  out->reserve(static_cast<qsizetype>(std::min<qint64>(size, 1 << 20)));
  char piece[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file, piece, sizeof piece);
    if (n < 0) return false;
    if (n == 0) break;
    // Checked before the append, so the buffer never holds more than `size` bytes: with 100
    // announced and 90 held, a piece of 20 ends the read.
    if (out->size() + n > size) return false;
    out->append(piece, static_cast<qsizetype>(n));
  }
  return out->size() == size;
}

// A libzip error text as a sentence for the user.
QString Sentence(const char* text) {
  QString s = QString::fromUtf8(text ? text : "").trimmed();
  if (s.isEmpty()) return QStringLiteral("Unknown error.");
  s[0] = s[0].toUpper();
  return s.endsWith(QLatin1Char('.')) ? s : s + QLatin1Char('.');
}

}  // namespace

std::optional<QByteArray> ReadFirstEntry(const QByteArray& bytes, const PasswordPrompt& askPassword,
                                         QString* reason) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads straight from `bytes`, which must
  // therefore stay alive and unchanged until the archive is closed.
  zip_source_t* source =
      zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
  zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!opened) {
    // A failed open leaves the source with the caller, so it is freed here; after a successful
    // open the archive owns it.
    if (source) zip_source_free(source);
    *reason = Sentence(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_t, ZipCloser> archive(opened);  // frees the source with it
  if (zip_get_num_entries(archive.get(), 0) < 1) {
    *reason = QStringLiteral("The archive holds no file.");
    return std::nullopt;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  // The size has to be known, because it is both the limit checked next and the length ReadAll
  // compares with.
  if (zip_stat_index(archive.get(), 0, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    *reason = Sentence(zip_strerror(archive.get()));
    return std::nullopt;
  }
  if (st.size > static_cast<zip_uint64_t>(kMaxFileBytes)) {
    // The archive itself may be small: it is the entry's unpacked size,
    // as the archive gives it, that is refused.
    const QString entry = (st.valid & ZIP_STAT_NAME) && st.name ? QString::fromUtf8(st.name) : QString();
    *reason = QStringLiteral("The entry \"%1\" of the compressed file unpacks to %2 bytes, over the limit of %3 bytes.")
                  .arg(MessageExcerpt(entry), kelvo::FormatNumber(static_cast<double>(st.size), QStringLiteral(",0")),
                       kelvo::FormatNumber(static_cast<double>(kMaxFileBytes), QStringLiteral(",0")));
    return std::nullopt;
  }
  // An entry libzip cannot unpack is refused before any password is tried
  // (libzip 1.7 also leaks when given a password for an unknown method).
  const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  // Asking for a password would be pointless here, as none could open the entry.
  if (encrypted && !zip_encryption_method_supported(st.encryption_method, 0)) {
    *reason = QStringLiteral("The compressed file is encrypted in a way that cannot be read.");
    return std::nullopt;
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
    *reason = QStringLiteral("The compressed file is packed in a way that cannot be read.");
    return std::nullopt;
  }
  QString password;
  for (;;) {
    // Holds the UTF-8 bytes in a named variable, so the pointer passed to libzip stays valid while
    // the entry is open. The first round has an empty password and passes null instead.
    const QByteArray pw = password.toUtf8();
    std::unique_ptr<zip_file_t, FileCloser> file(
        zip_fopen_index_encrypted(archive.get(), 0, 0, password.isEmpty() ? nullptr : pw.constData()));
    QByteArray data;
    int error = ZIP_ER_OK;
    if (file && ReadAll(file.get(), static_cast<qint64>(st.size), &data)) return data;
    // A failed open records its error in the archive, a failed read in the opened entry, so the
    // source of the code depends on how far the attempt got.
    error = file ? zip_error_code_zip(zip_file_get_error(file.get())) : zip_error_code_zip(zip_get_error(archive.get()));
    // A checksum error counts as a wrong password only for an encrypted entry; in a plain one it
    // means damaged data and ends the loop.
    const bool passwordFailed = error == ZIP_ER_NOPASSWD || error == ZIP_ER_WRONGPASSWD || (encrypted && error == ZIP_ER_CRC);
    if (!passwordFailed) {
      *reason = error == ZIP_ER_OK ? QStringLiteral("The compressed file is damaged.")  // not the size announced
                                   : Sentence(file ? zip_file_strerror(file.get()) : zip_strerror(archive.get()));
      return std::nullopt;
    }
    // Clears the failed attempt's error, so that the next round does not see it again.
    zip_error_clear(archive.get());
    // Without a prompt function the first password failure ends the reading, as if the user had
    // given up.
    const std::optional<QString> next = askPassword ? askPassword(password) : std::nullopt;
    if (!next) {
      *reason = QStringLiteral("No password opened the compressed file.");
      return std::nullopt;
    }
    password = *next;
  }
}

ZipResult WriteSingleEntryArchive(const QString& archivePath, const QString& entryName, const QByteArray& data,
                                  const QString& password) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty memory source that libzip writes the finished archive into.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return ZipResult::kNotCompressed;
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(buffer);
    return ZipResult::kNotCompressed;
  }
  // Takes a second reference: zip_close and zip_discard drop the archive's own, and this one keeps
  // the buffer readable until the zip_source_free below.
  zip_source_keep(buffer);  // read back after zip_close
  bool ok = false;
  // libzip does not copy `data`; it reads it during zip_close, so the bytes must stay unchanged
  // until then.
  if (zip_source_t* entry = zip_source_buffer(archive, data.constData(), static_cast<zip_uint64_t>(data.size()), 0)) {
    const zip_int64_t index = zip_file_add(archive, entryName.toUtf8().constData(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive owns the entry source only once zip_file_add succeeds.
      zip_source_free(entry);
    } else {
      ok = password.isEmpty() ||
           zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                   password.toUtf8().constData()) == 0;
    }
  }
  // Packing and encryption happen inside zip_close, so many failures appear only here.
  if (!ok || zip_close(archive) != 0) {  // a failed close leaves the archive open
    zip_discard(archive);
    zip_source_free(buffer);
    return ZipResult::kNotCompressed;
  }
  QByteArray bytes;
  if (zip_source_open(buffer) == 0) {
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    if (size > 0) {
      bytes.resize(static_cast<qsizetype>(size));
      // A short read empties the result, so a partial archive is never saved but reported as
      // kNotCompressed.
      if (zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size)) != size) bytes.clear();
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (bytes.isEmpty()) return ZipResult::kNotCompressed;
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.constData());
  return SafeFile::WriteFile(QFile::encodeName(archivePath).toStdString(), {begin, static_cast<size_t>(bytes.size())})
             ? ZipResult::kSaved
             : ZipResult::kNotSaved;
}

}  // namespace pisces
