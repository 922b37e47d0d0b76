// Small valuation files for the program's tests and benchmarks, built
// through TKelvo's record tables from field texts.

#ifndef KELVO_TESTS_VALFILES_H
#define KELVO_TESTS_VALFILES_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <utility>
#include <vector>

#include "Kelvo.h"

namespace valfiles {

using Fields = std::vector<std::pair<const char*, QString>>;

inline void SetFields(PDataSet* table, const Fields& fields) {
  for (const auto& [name, value] : fields) {
    PField* f = table->FieldByName(name);
    if (f) TKelvo::SetFieldString(f, value);
  }
}

// Fills `kelvo` with a new valuation (built-in defaults, valued 1 January
// 2020, no purchase costs) with these property fields and tenants.
inline void Build(TKelvo& kelvo, const Fields& property, const std::vector<Fields>& tenants = {}) {
  kelvo.NewFromTemplate(QString());
  PDataSet* p = kelvo.PropertyTable();
  p->First();
  p->Edit();
  SetFields(p, {{"ValuationDate", "01/01/2020"}, {"PurchAmount1", "0"}});
  SetFields(p, property);
  p->Post();
  for (const Fields& t : tenants) {
    kelvo.TenantTable()->Insert();
    SetFields(kelvo.TenantTable(), t);
    kelvo.TenantTable()->Post();
  }
}

// Writes such a valuation to `path`; false when it could not be saved.
inline bool Write(const QString& path, const Fields& property, const std::vector<Fields>& tenants = {}) {
  TKelvo kelvo;
  Build(kelvo, property, tenants);
  return kelvo.SaveToFile(path);
}

// Damaged and older files made from a written one. A chunk is a 2-byte
// kind, a 2-byte size (header included) and 4 flag bytes before its data;
// the chunks start after a 136-byte header.
struct Chunk {
  qsizetype at;  // offset in the file
  int kind, size;
};
inline std::vector<Chunk> Chunks(const QByteArray& file) {
  std::vector<Chunk> out;
  auto u16 = [&](qsizetype i) { return int(uchar(file[i])) | int(uchar(file[i + 1])) << 8; };
  for (qsizetype at = 136; at + 8 <= file.size() && u16(at + 2) > 0; at += u16(at + 2))
    out.push_back({at, u16(at), u16(at + 2)});
  return out;
}
inline QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
// The file cut `into` bytes inside the data of its first chunk of `kind`
// (1 tenant): damaged.
inline QByteArray CutInside(const QByteArray& file, int kind, int into = 100) {
  for (const Chunk& c : Chunks(file))
    if (c.kind == kind) return file.left(c.at + 8 + into);
  return QByteArray();
}
// The file cut `into` bytes into the header of its first chunk (the
// property record's), so that no record loads: damaged. One byte leaves its
// kind unread; four leave the kind and cut the size.
inline QByteArray CutInFirstHeader(const QByteArray& file, int into = 1) { return file.left(136 + into); }
// The file with its last chunk as an older version, whose record was
// shorter, wrote it: `dataBytes` data bytes, its size saying so; by default
// the data without its trailing zero bytes, so that it reads as the file it
// came from. Whole.
inline QByteArray OlderLastChunk(const QByteArray& file, int dataBytes = -1) {
  const Chunk last = Chunks(file).back();
  if (dataBytes < 0) {
    dataBytes = last.size - 8;
    while (dataBytes > 0 && file[last.at + 8 + dataBytes - 1] == 0) --dataBytes;
  }
  QByteArray out = file.left(last.at + 8 + dataBytes);
  out[last.at + 2] = char((dataBytes + 8) & 0xFF);
  out[last.at + 3] = char((dataBytes + 8) >> 8);
  return out;
}

// Two copies of the valuation file `from`: `cut`, cut inside its first
// tenant record (damaged), and `older`, its last record as an older version
// wrote it (whole). False when one could not be written.
inline bool WriteCutAndOlder(const QString& from, const QString& cut, const QString& older) {
  const QByteArray bytes = ReadBytes(from);
  return WriteBytes(cut, CutInside(bytes, 1)) && WriteBytes(older, OlderLastChunk(bytes));
}

// The delivered example valuation (data/example.val: a 5628-byte property
// record at 136, four 4358-byte tenants from 5764, two 366-byte
// capitalisation types from 23196 and two 220-byte costs from 23928; 24368
// bytes), and the damage a valuer made to it by hand.
inline QByteArray ExampleBytes() {
  const QByteArray src = qgetenv("KELVO_SOURCE_DIR");
  return ReadBytes(QString::fromLocal8Bit(src.isEmpty() ? QByteArray("..") : src) + "/data/example.val");
}
// `file` with the byte at `at` flipped (every bit).
inline QByteArray FlipByte(QByteArray file, qsizetype at) {
  file[at] = char(~uchar(file[at]));
  return file;
}
// `file` with the 16-bit little-endian word at `at` set to `value`.
inline QByteArray SetWord(QByteArray file, qsizetype at, int value) {
  file[at] = char(value & 0xFF);
  file[at + 1] = char((value >> 8) & 0xFF);
  return file;
}
// The example with the property record's size flipped at byte 138 (5628 =
// 0x15FC becomes 0x1503 = 5379): the scans read on at 136 + 5379 = 5515,
// inside the property's data, where they meet a size of 0. Damaged.
inline QByteArray ExampleFlippedAt138() { return FlipByte(ExampleBytes(), 138); }
// The example with its second record's size (at 5764 + 2) set to 0: no
// tenant, type or cost is read. Damaged.
inline QByteArray ExampleSecondSizeZero() { return SetWord(ExampleBytes(), 5766, 0); }

}  // namespace valfiles

#endif  // KELVO_TESTS_VALFILES_H
