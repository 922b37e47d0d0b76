#include "PiscesArchive.h"

#include <zip.h>

#include <QFile>
#include <memory>

#include "SafeFile.h"

namespace pisces {

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads the whole entry; false on a read or checksum error (a wrong
// ZipCrypto password often passes the open and fails here).
bool ReadAll(zip_file_t* file, qint64 size, QByteArray* out) {
  out->resize(static_cast<qsizetype>(size));
  qint64 done = 0;
  while (done < size) {
    const zip_int64_t n = zip_fread(file, out->data() + done, static_cast<zip_uint64_t>(size - done));
    if (n <= 0) return false;
    done += n;
  }
  char extra;
  return zip_fread(file, &extra, 1) == 0;  // no more bytes than announced
}

}  // namespace

std::optional<QByteArray> ReadFirstEntry(const QString& archivePath, const PasswordPrompt& askPassword,
                                         QString* reason) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    *reason = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::nullopt;
  }
  if (zip_get_num_entries(archive.get(), 0) < 1) {
    *reason = QStringLiteral("The archive holds no file.");
    return std::nullopt;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive.get(), 0, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    *reason = QString::fromUtf8(zip_strerror(archive.get()));
    return std::nullopt;
  }
  if (st.size > static_cast<zip_uint64_t>(kMaxEntryBytes)) {
    *reason = QStringLiteral("The compressed file is larger than %1 bytes.").arg(kMaxEntryBytes);
    return std::nullopt;
  }
  QString password;
  for (;;) {
    const QByteArray pw = password.toUtf8();
    std::unique_ptr<zip_file_t, FileCloser> file(
        zip_fopen_index_encrypted(archive.get(), 0, 0, password.isEmpty() ? nullptr : pw.constData()));
    QByteArray data;
    int error = ZIP_ER_OK;
    if (file && ReadAll(file.get(), static_cast<qint64>(st.size), &data)) return data;
    error = file ? zip_error_code_zip(zip_file_get_error(file.get())) : zip_error_code_zip(zip_get_error(archive.get()));
    const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    const bool passwordFailed = error == ZIP_ER_NOPASSWD || error == ZIP_ER_WRONGPASSWD || (encrypted && error == ZIP_ER_CRC);
    if (!passwordFailed) {
      *reason = file ? QString::fromUtf8(zip_file_strerror(file.get())) : QString::fromUtf8(zip_strerror(archive.get()));
      return std::nullopt;
    }
    zip_error_clear(archive.get());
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
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return ZipResult::kNotCompressed;
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(buffer);
    return ZipResult::kNotCompressed;
  }
  zip_source_keep(buffer);  // read back after zip_close
  bool ok = false;
  if (zip_source_t* entry = zip_source_buffer(archive, data.constData(), static_cast<zip_uint64_t>(data.size()), 0)) {
    const zip_int64_t index = zip_file_add(archive, entryName.toUtf8().constData(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(entry);
    } else {
      ok = password.isEmpty() ||
           zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                   password.toUtf8().constData()) == 0;
    }
  }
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
