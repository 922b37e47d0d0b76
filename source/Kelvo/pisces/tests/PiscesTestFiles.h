// The hand-written PISCES files the tests read, and bytes as the readers take them.

#ifndef KELVO_PISCES_TESTS_PISCESTESTFILES_H
#define KELVO_PISCES_TESTS_PISCESTESTFILES_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <cstdlib>
#include <span>

#include "Kelvo.h"
#include "Pisces15Reader.h"

namespace pisces {

inline QByteArray Fixture(const char* name) {
  const char* dir = std::getenv("KELVO_TEST_DIR");
  QFile f(QString::fromUtf8(dir ? dir : ".") + "/fixtures/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

inline std::span<const char> Bytes(const QByteArray& b) { return {b.constData(), static_cast<size_t>(b.size())}; }

// A reader over a file, with the options the tests use: built-in template,
// default review frequency 3 years.
struct Read {
  PiscesLog log;
  Pisces15Reader reader{log, {QString(), 3}};
  TKelvo kelvo;
  PiscesReader::LoadResult loaded;
  explicit Read(const QByteArray& bytes) : loaded(reader.Load(Bytes(bytes))) { TKelvo::SetDateSeparator('/'); }
};

}  // namespace pisces

#endif  // KELVO_PISCES_TESTS_PISCESTESTFILES_H
