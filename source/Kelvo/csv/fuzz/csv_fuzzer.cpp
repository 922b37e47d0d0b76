// The CSV reading side under libFuzzer: the input's first line up to a NUL
// byte is a column map, the rest a CSV file (without a NUL the whole input is
// the file under a fixed map). The file is split and scanned into
// valuations, which the sink drops. A map error may be refused with its
// message; nothing may crash, read outside the bytes or write past a
// tenant's steps or areas.

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "CSVValuationReader.h"
#include "Kelvo.h"

namespace {

const QByteArray kMap =
    "record property\nName\nNumber\nValuationDate\nAreaType\n"
    "record tenant\nName\nCurrentRent\nERV\nLeaseExpiryDate\nRentReviewDate\nFrequency\nGearing\nVoid\n"
    "record profile\nDate\nAmount\n"
    "record area\nFloor\nDescription\nArea\nRate\n";

class DropSink final : public csv::TCSVImportSink {
 public:
  void Error(const QString& line) override {
    if (line.isEmpty()) __builtin_trap();  // an error must say what
  }
  void Warning(const QString& line) override {
    if (line.isEmpty()) __builtin_trap();  // so must a warning
  }
  bool PropertyDone(TKelvo&, int) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QByteArray map = kMap;
  const qsizetype nul = bytes.indexOf('\0');
  if (nul >= 0) {
    map = bytes.left(nul);
    bytes = bytes.mid(nul + 1);
  }
  for (const QString& line : QString::fromLatin1(bytes).split('\n')) (void)csv::SplitLine(line);
  DropSink sink;
  csv::TCSVValuationReader reader(sink, {QString(), 5});
  try {
    reader.File().LoadMapText(map);
  } catch (const csv::ECSVError& e) {
    if (QString::fromUtf8(e.what()).isEmpty()) __builtin_trap();
    return 0;
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  reader.Process(buffer);
  if (reader.ErrorCount() < 0) __builtin_trap();
  return 0;
}
