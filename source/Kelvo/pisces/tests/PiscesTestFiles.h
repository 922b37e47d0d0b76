// The hand-written PISCES files the tests read, and bytes as the readers take them.

#ifndef KELVO_PISCES_TESTS_PISCESTESTFILES_H
#define KELVO_PISCES_TESTS_PISCESTESTFILES_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <cstdlib>
#include <span>

namespace pisces {

inline QByteArray Fixture(const char* name) {
  const char* dir = std::getenv("KELVO_TEST_DIR");
  QFile f(QString::fromUtf8(dir ? dir : ".") + "/fixtures/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

inline std::span<const char> Bytes(const QByteArray& b) { return {b.constData(), static_cast<size_t>(b.size())}; }

}  // namespace pisces

#endif  // KELVO_PISCES_TESTS_PISCESTESTFILES_H
