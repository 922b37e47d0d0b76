/*
 * Converts arguments to standard types, calls the zrbackup function of the same purpose and
 * converts the result back; no backup rule is decided here. Path and Text are the two directions
 * of one file name encoding, so a table's name keeps its bytes on the way through, while Bytes
 * carries checksums and generations unchanged.
 */
#include "DBBackupFolder.h"

#include <QFile>

namespace backupfolder {

namespace {

std::string Path(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString Text(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }
QByteArray Bytes(const std::string& bytes) { return QByteArray::fromStdString(bytes); }

// An empty callback stays empty instead of becoming a wrapper that would throw when called. The
// callback is captured by value, so the result does not depend on the caller's object.
zrbackup::BytesProgress Told(const BytesProgress& progress) {
  if (!progress) return {};
  return [progress](int64_t done, int64_t total) { progress(qint64(done), qint64(total)); };
}

TableFile FromShared(const zrbackup::TableFile& t) { return {Text(t.file), qint64(t.size), Bytes(t.sum)}; }

}  // namespace

QByteArray NewGeneration() { return Bytes(zrbackup::NewGeneration()); }

std::vector<TableFile> DescribeTables(const QString& folder, const BytesProgress& progress) {
  std::vector<TableFile> out;
  for (const zrbackup::TableFile& t : zrbackup::DescribeTables(Path(folder), Told(progress)))
    out.push_back(FromShared(t));
  return out;
}

QByteArray Encode(const Manifest& m) {
  zrbackup::Manifest shared;
  shared.generation = m.generation.toStdString();
  shared.made = m.made.toStdString();
  for (const TableFile& t : m.tables) shared.tables.push_back({Path(t.file), int64_t(t.size), t.sum.toStdString()});
  return Bytes(zrbackup::Encode(shared));
}

// The view carries the explicit size, so a zero byte does not cut the input short. `reason` may be
// null and is written only on failure.
std::optional<Manifest> Decode(const QByteArray& bytes, QString* reason) {
  std::string why;
  const std::optional<zrbackup::Manifest> shared =
      zrbackup::Decode(std::string_view(bytes.constData(), size_t(bytes.size())), &why);
  if (!shared) {
    if (reason) *reason = Text(why);
    return std::nullopt;
  }
  Manifest m;
  m.generation = Bytes(shared->generation);
  m.made = QString::fromLatin1(shared->made);
  for (const zrbackup::TableFile& t : shared->tables) m.tables.push_back(FromShared(t));
  return m;
}

Verdict Check(const QString& folder, const BytesProgress& progress) {
  const zrbackup::Verdict shared = zrbackup::Check(Path(folder), Told(progress));
  Verdict v;
  v.ok = shared.ok;
  v.reason = Text(shared.reason);
  for (const std::string& table : shared.tables) v.tables << Text(table);
  return v;
}

QString TargetRefusal(const QString& target) { return Text(zrbackup::TargetRefusal(Path(target))); }

void BackupInto(const QString& target, const QString& madeUtc, const std::function<void(const QString&)>& copy,
                const BytesProgress& describing, const std::function<void(const QString&)>& step) {
  zrbackup::BackupWork work;
  // `copy` must hold a function: it is wrapped untested, and an empty one throws
  // std::bad_function_call when called. It is captured by reference, as `step` is, so neither
  // wrapper may be used after this call returns.
  work.copy = [&copy](const std::string& folder) { copy(Text(folder)); };
  work.made = madeUtc.toStdString();
  work.describing = Told(describing);
  if (step) work.step = [&step](const std::string& s) { step(Text(s)); };
  zrbackup::BackupInto(Path(target), work);
}

}  // namespace backupfolder
